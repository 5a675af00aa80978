#pragma once
// PCRE2 with UTF and UCP, JIT-compiled, with match limits so no pattern runs away on a long
// paragraph. Never std::regex. Offsets in Match are byte offsets into the UTF-8 subject; use
// text.hpp (cp_index) to turn them into code-point positions where a result must count code points.
//
// Pattern syntax is PCRE2's: \w, \d, \s, \b and case-insensitive matching follow Unicode
// properties (so Polish letters are word characters and Ł matches ł); write code points as
// \x{0104}; \z is the very end of the subject, while \Z and $ also match before a final "\n".
// One compiled Regex may be used from several threads at once.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::util {

struct Match {
  std::size_t begin = 0, end = 0;                                          // whole match, bytes
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;  // [0] is the whole match
  std::string_view subject;                                                // the caller's subject (not copied)
  std::string str(std::size_t group = 0) const;                            // "" for a group that did not take part
  bool matched(std::size_t group) const;
  std::string str(std::string_view name) const;  // by group name; "" when unknown or unset
  // Group names and numbers of the pattern (shared with it, kept alive by the match).
  std::shared_ptr<const std::vector<std::pair<std::string, int>>> names;
};

class Regex {
 public:
  enum Flags : unsigned { NONE = 0, ICASE = 1, MULTILINE = 2, DOTALL = 4, EXTENDED = 8 };
  // Throws std::invalid_argument with PCRE2's message for a bad pattern.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `from` (the text before `from` is still seen by
  // look-behind and \b). A match limit hit counts as no match.
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Whole subject must match.
  bool full_match(std::string_view subject) const;
  // Every non-overlapping match from left to right. An empty match is allowed right after a
  // non-empty one; after an empty match the search moves on by one code point.
  std::vector<Match> find_all(std::string_view subject) const;
  // Replaces every match (as find_all finds them) with `fn(match)`; `count` (if given) receives the
  // number of replacements.
  std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                      std::size_t* count = nullptr) const;
  // Replacement template: $0..$9 (one digit), ${12} or ${name} for any group, $$ for a dollar; a
  // group that did not take part gives "". Throws std::invalid_argument for a malformed template
  // or an unknown group.
  std::string replace(std::string_view subject, std::string_view templ, std::size_t* count = nullptr) const;
  // Pieces between matches; the text of every capturing group of a match is put between the
  // pieces it separates ("" for a group that did not take part).
  std::vector<std::string> split(std::string_view subject) const;
  int group_index(std::string_view name) const;  // -1 when unknown
  std::size_t group_count() const;               // capturing groups, without the whole match

  // `text` with every ASCII character that is not a letter, a digit or "_" escaped, so the pattern
  // matches the text literally.
  static std::string escape(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::util
