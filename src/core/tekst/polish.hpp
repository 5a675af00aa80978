#pragma once
// Polish typography: a table of switchable correction rules run in a fixed order, a per-rule count
// of the places each rule changed, and an audit of what the rules cannot settle by themselves.
//
// Texts are UTF-8. Every rule leaves the inline marks (U+0002 italic, U+0003 bold, U+0004 footnote
// anchor) where they stand and looks through them, so a mark beside a word never changes what a rule
// does with that word. No rule removes a line feed from inside a text: soft line breaks of dialogue
// and verse survive, and a dash that begins a line is treated like one that begins the text.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core::typo {

// Typographic characters (also used by the typesetting output).
inline constexpr std::string_view NBSP = "\u00A0";    // no-break space
inline constexpr std::string_view NNBSP = "\u202F";   // narrow no-break space
inline constexpr std::string_view SHY = "\u00AD";     // soft hyphen
inline constexpr std::string_view HYPHEN = "\u2010";  // hyphen
inline constexpr std::string_view DIVIS = "-";        // hyphen-minus
inline constexpr std::string_view NDASH = "\u2013";   // en dash: dialogue, parenthetical, ranges
inline constexpr std::string_view MDASH = "\u2014";   // em dash
inline constexpr std::string_view ELLIPSIS = "\u2026";
inline constexpr std::string_view LQUO = "\u201E";   // „
inline constexpr std::string_view RQUO = "\u201D";   // ”
inline constexpr std::string_view LGUIL = "\u00BB";  // » opens a nested quotation
inline constexpr std::string_view RGUIL = "\u00AB";  // « closes it
inline constexpr std::string_view APOS = "\u2019";   // ’

// Word tables the no-break rules are built from (extending one extends its rule).
inline constexpr std::string_view ONE_LETTER = "aiouwzAIOUWZ";
extern const std::vector<std::string> TWO_LETTER;
extern const std::vector<std::string> SKROTY_NIEROZDZ;
extern const std::vector<std::string> JEDNOSTKI;

using RuleFn = std::function<std::string(const std::string&)>;

struct Rule {
  std::string key;
  std::string label;
  RuleFn fn;
  bool enabled = true;
  long long hits = 0;  // kept for callers; the typographer neither reads nor changes it
};

struct TypoReport {
  // Corrections per rule key, in the order the keys first received a count; never holds 0.
  nlohmann::ordered_map<std::string, long long> counts;
  std::vector<std::string> warnings;

  void add(const std::string& key, long long n);
  long long total() const;
};

// The thirteen rules in application order. Typographers work on copies of these records.
extern const std::vector<Rule> DEFAULT_RULES;

// The rule functions, in the order of DEFAULT_RULES.
std::string r_fix_mojibake(const std::string& t);
std::string r_whitespace(const std::string& t);
std::string r_ellipsis(const std::string& t);
std::string r_quotes(const std::string& t);
std::string r_dashes(const std::string& t);
std::string r_dialogue(const std::string& t);
std::string r_dash_spacing(const std::string& t);
std::string r_dash_no_break(const std::string& t);
std::string r_nbsp_one_letter(const std::string& t);
std::string r_nbsp_numbers(const std::string& t);
std::string r_nbsp_skroty(const std::string& t);
std::string r_nbsp_two_letter(const std::string& t);
std::string r_multiplication(const std::string& t);

struct FixOptions {
  bool dialogue = false;  // also run the "dialogue" rule, whatever its switch
};

class PolishTypographer {
 public:
  // A non-empty `rules` list is used as it is (switching rules later changes the caller's records);
  // none or an empty list gives fresh copies of DEFAULT_RULES. `strict_nbsp` switches "nbsp2" on.
  explicit PolishTypographer(std::shared_ptr<std::vector<Rule>> rules = nullptr, bool strict_nbsp = false);

  template <class... Keys>
  void enable(const Keys&... keys) {
    set_enabled({std::string_view(keys)...}, true);
  }
  template <class... Keys>
  void disable(const Keys&... keys) {
    set_enabled({std::string_view(keys)...}, false);
  }
  void set_enabled(const std::vector<std::string_view>& keys, bool on);

  // Corrects one text (a block, a footnote, a caption, a cell) and adds this call's counts to
  // `report`. A rule that throws ends the call; counts of earlier rules stay.
  std::string fix(const std::string& text, FixOptions options = {});
  // Polish notes on what the rules leave for a person to check; reads no state, changes nothing.
  std::vector<std::string> audit(const std::string& text) const;

  std::shared_ptr<std::vector<Rule>> rules;
  TypoReport report;

 private:
  std::string run_rules(const std::string& text, FixOptions options);
};

}  // namespace tarvo::core::typo
