#include "core/tekst/polish.hpp"
#include "core/tekst/polish_detail.hpp"
#include "core/tekst/zmiany.hpp"
#include "core/tekst/zmiany_detail.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tekst/mojibake.hpp"
#include "core/tekst/znaki.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::core::typo {

namespace {

// A word character: a letter or a number of any script, or the underscore.
bool is_word(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_mark_byte(char c) { return c >= '\x02' && c <= '\x04'; }

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size())
    if (!is_ws(next_cp(s, i))) return false;
  return true;
}

// Pattern pieces. The white-space class is written out (PCRE2's \s is a different set); the
// variant H leaves out the line feed and the carriage return, so no substitution can swallow a
// line break.
constexpr const char* kWsBody =
    "\\t\\n\\x{0B}\\x{0C}\\r\\x{1C}-\\x{1F} \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";
constexpr const char* kHwsBody =
    "\\t\\x{0B}\\x{0C}\\x{1C}-\\x{1F} \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}";
const std::string S = std::string("[") + kWsBody + "]";
const std::string NS = std::string("[^") + kWsBody + "]";
const std::string H = std::string("[") + kHwsBody + "]";
const std::string W = "[\\p{L}\\p{N}_]";
const std::string D = "\\p{Nd}";
const std::string CAPS = "A-Z\\x{104}\\x{106}\\x{118}\\x{141}\\x{143}\\x{D3}\\x{15A}\\x{179}\\x{17B}";

std::string escape_literal(std::string_view entry) {
  std::string out;
  for (char c : entry) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80 && !((b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'))) out += '\\';
    out += c;
  }
  return out;
}

std::string alternation(const std::vector<std::string>& entries, bool escape) {
  std::string out;
  for (const auto& e : entries) {
    if (!out.empty()) out += '|';
    out += escape ? escape_literal(e) : e;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Text with its inline marks set aside. The rules match on the clean text, so a mark next to a word
// changes nothing about what a rule sees; every mark is put back at the same place of the result.

struct Marked {
  std::string clean;
  std::vector<std::pair<std::size_t, char>> marks;  // byte offset in `clean`, mark; in text order
};

// (Invalid UTF-8 needs no repair here: the patterns match around it and the walks step over it.)
Marked split_marks(const std::string& t) {
  Marked m;
  if (std::find_if(t.begin(), t.end(), is_mark_byte) == t.end()) {
    m.clean = t;
    return m;
  }
  m.clean.reserve(t.size());
  for (char c : t) {
    if (is_mark_byte(c))
      m.marks.emplace_back(m.clean.size(), c);
    else
      m.clean += c;
  }
  return m;
}

std::string join_marks(Marked&& m) {
  if (m.marks.empty()) return std::move(m.clean);
  std::string out;
  out.reserve(m.clean.size() + m.marks.size());
  std::size_t last = 0;
  for (const auto& [pos, c] : m.marks) {
    out.append(m.clean, last, pos - last);
    out += c;
    last = pos;
  }
  out.append(m.clean, last, std::string::npos);
  return out;
}

// Lengths in bytes of the common beginning and the common end of two texts, on character
// boundaries and not overlapping.
std::pair<std::size_t, std::size_t> shared_ends(std::string_view a, std::string_view b) {
  const auto cont = [](std::string_view s, std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  std::size_t pre = 0;
  while (pre < a.size() && pre < b.size() && a[pre] == b[pre]) ++pre;
  while (pre > 0 && (cont(a, pre) || cont(b, pre))) --pre;
  std::size_t suf = 0;
  while (suf < a.size() - pre && suf < b.size() - pre && a[a.size() - 1 - suf] == b[b.size() - 1 - suf]) ++suf;
  while (suf > 0 && (cont(a, a.size() - suf) || cont(b, b.size() - suf))) --suf;
  return {pre, suf};
}

// One regular-expression substitution: one left-to-right pass over non-overlapping matches, every
// lookaround seeing the text as it was before the pass. The replacement is literal text and group
// references (\1, \2). A mark inside a replaced stretch keeps its place within a copied group, or
// within what the stretch and its replacement share at either end, or else stays behind the last
// group copied before it.
class Sub {
 public:
  // `needs`: texts of which at least one must occur for the pattern to match at all, a quick test
  // that spares the search in most paragraphs.
  Sub(const std::string& pattern, std::string_view templ, unsigned flags = util::Regex::NONE,
      std::vector<std::string> needs = {})
      : re_(pattern, flags), needs_(std::move(needs)) {
    pieces_.push_back({});
    for (std::size_t i = 0; i < templ.size(); ++i) {
      if (templ[i] == '\\' && i + 1 < templ.size() && templ[i + 1] >= '1' && templ[i + 1] <= '9') {
        pieces_.push_back({templ[i + 1] - '0', {}});
        pieces_.push_back({});
        ++i;
      } else {
        pieces_.back().lit += templ[i];
      }
    }
    std::erase_if(pieces_, [](const Piece& p) { return p.group < 0 && p.lit.empty(); });
  }

  // Returns whether anything was replaced.
  bool apply(Marked& m) const {
    if (!needs_.empty() && std::none_of(needs_.begin(), needs_.end(),
                                        [&](const std::string& n) { return m.clean.find(n) != std::string::npos; }))
      return false;
    const std::vector<util::Match> found = re_.find_all(m.clean);
    if (found.empty()) return false;
    std::string out;
    out.reserve(m.clean.size() + m.clean.size() / 8);
    std::vector<std::pair<std::size_t, char>> marks;
    marks.reserve(m.marks.size());
    std::size_t mi = 0, last = 0;
    struct Copied {
      std::size_t gs, ge, out;
    };
    std::vector<Copied> copied;
    for (const util::Match& x : found) {
      const std::size_t s = x.begin, e = x.end;
      const std::size_t base = out.size();
      out.append(m.clean, last, s - last);
      for (; mi < m.marks.size() && m.marks[mi].first <= s; ++mi)
        marks.emplace_back(base + (m.marks[mi].first - last), m.marks[mi].second);
      const std::size_t rstart = out.size();
      copied.clear();
      for (const Piece& p : pieces_) {
        if (p.group < 0) {
          out += p.lit;
        } else if (x.matched(p.group)) {
          const auto [gs, ge] = *x.groups[p.group];
          copied.push_back({gs, ge, out.size()});
          out.append(m.clean, gs, ge - gs);
        }
      }
      for (; mi < m.marks.size() && m.marks[mi].first < e; ++mi) {
        const std::size_t p = m.marks[mi].first;
        std::optional<std::size_t> at;
        for (const Copied& c : copied)
          if (c.gs <= p && p <= c.ge) {
            at = c.out + (p - c.gs);
            break;
          }
        if (!at) {
          // Outside the copied groups: the part the match and its replacement share at either
          // end keeps the mark (" - " becoming " \u2013 " leaves a mark beside the dash).
          const std::string_view src(m.clean.data() + s, e - s), rep(out.data() + rstart, out.size() - rstart);
          const auto [pre, suf] = shared_ends(src, rep);
          const std::size_t q = p - s;
          if (q <= pre) {
            at = rstart + q;
          } else if (q >= src.size() - suf) {
            at = out.size() - (src.size() - q);
          } else {
            at = rstart + pre;
            for (const Copied& c : copied)
              if (c.ge <= p) at = c.out + (c.ge - c.gs);
          }
        }
        if (!marks.empty()) at = std::max(*at, marks.back().first);  // marks keep their order
        marks.emplace_back(*at, m.marks[mi].second);
      }
      last = std::max(e, s);
      if (e == s && last < m.clean.size()) {  // an empty match: step over one character
        std::size_t k = last;
        next_cp(m.clean, k);
        out.append(m.clean, last, k - last);
        last = k;
      }
    }
    const std::size_t base = out.size();
    out.append(m.clean, last, std::string::npos);
    for (; mi < m.marks.size(); ++mi)
      marks.emplace_back(base + (std::max(m.marks[mi].first, last) - last), m.marks[mi].second);
    m.clean = std::move(out);
    m.marks = std::move(marks);
    return true;
  }

  // Where neighbouring matches compete for the white space between them, one pass leaves the
  // second of a pair unreplaced; passes repeat until nothing changes, so a corrected text comes
  // out of the same rule unchanged.
  void apply_fully(Marked& m) const {
    std::string before;
    for (int pass = 0; pass < 8; ++pass) {
      before = m.clean;
      if (!apply(m) || m.clean == before) return;
    }
  }

 private:
  struct Piece {
    int group = -1;
    std::string lit;
  };
  util::Regex re_;
  std::vector<std::string> needs_;
  std::vector<Piece> pieces_;
};

// Runs `steps` on the clean text of `t` and puts the marks back.
template <class F>
std::string on_clean(const std::string& t, F&& steps) {
  Marked m = split_marks(t);
  steps(m);
  return join_marks(std::move(m));
}

// Removes white space at both ends of the clean text; marks there move to the new ends.
void trim(Marked& m) {
  const std::string& s = m.clean;
  std::size_t lead = 0;
  while (lead < s.size()) {
    std::size_t k = lead;
    if (!is_ws(next_cp(s, k))) break;
    lead = k;
  }
  std::size_t tail = s.size();
  while (tail > lead) {
    std::size_t k = tail - 1;
    while (k > lead && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    std::size_t kk = k;
    if (!is_ws(next_cp(s, kk))) break;
    tail = k;
  }
  if (lead == 0 && tail == s.size()) return;
  for (auto& mk : m.marks) mk.first = std::clamp(mk.first, lead, tail) - lead;
  m.clean = s.substr(lead, tail - lead);
}

// ---------------------------------------------------------------------------------------------
// Addresses

bool starts(std::string_view s, std::size_t at, std::string_view what) { return s.substr(at, what.size()) == what; }

std::string token(std::size_t i) { return std::string(1, '\0') + std::to_string(i) + std::string(1, '\0'); }

}  // namespace

// -----------------------------------------------------------------------------------------------
// Tables

const std::vector<std::string> TWO_LETTER = {"do", "na", "od", "po", "za", "ze", "we", "ku",
                                             "co", "to", "by", "iż", "że", "bo", "aż", "ów"};
const std::vector<std::string> SKROTY_NIEROZDZ = {"np.",  "tj.",  "tzn.",  "tzw.", "m.in.", "itd.", "itp.", "ok.",
                                                  "por.", "zob.", "ds.",   "nr",   "s.",    "str.", "ul.",  "al.",
                                                  "św.",  "dr",   "prof.", "inż.", "mgr",   "godz."};
const std::vector<std::string> JEDNOSTKI = {"kg",  "g", "mg", "t",  "km", "m",  "cm", "mm", "l",  "ml", "h",
                                            "min", "s", "zł", "gr", "%",  "°C", "MB", "GB", "kB", "TB"};

// -----------------------------------------------------------------------------------------------
// Report

void TypoReport::add(const std::string& key, long long n) {
  if (n == 0) return;
  counts[key] += n;
}

long long TypoReport::total() const {
  long long sum = 0;
  for (const auto& [k, v] : counts) sum += v;
  return sum;
}

// -----------------------------------------------------------------------------------------------
// Rules

std::string r_fix_mojibake(const std::string& t) {
  // A text decoded twice the wrong way is repaired layer by layer, so a second correction of the
  // result finds nothing left to do. Every repair shortens the text, so this ends.
  std::string cur = t;
  while (has_mojibake_pair(cur)) {
    auto fixed = redecode(cur);
    if (!fixed) fixed = redecode_between_spaces(cur);
    if (!fixed || *fixed == cur) break;
    cur = std::move(*fixed);
  }
  return cur;
}

std::string r_whitespace(const std::string& t) {
  static const Sub nbsp_run("\\x{A0}{2,}", "\u00A0", util::Regex::NONE, {"\u00A0\u00A0"});
  static const Sub space_run("[ \\x{2000}-\\x{200A}]{2,}", " ");
  // White space right after an address stays: punctuation glued to an address would become part of
  // it at the next correction.
  static const Sub before_punct("(?<!" + H + ")(?<!\\x{00})" + H + "+([,.;:!?\\x{2026}])", "\\1");
  // No space goes in before an ellipsis (the ellipsis rule would take it out again) nor before «,
  // which closes a nested quotation as ” closes the outer one.
  static const Sub after_punct(
      "([,;:])(?=[^" + std::string(kWsBody) + "\\p{Nd})\\]\"'\\x{BB}\\x{AB}\\x{201D}\\x{2026}])", "\\1 ",
      util::Regex::NONE, {",", ";", ":"});
  static const Sub after_paren("\\(" + H + "++(?!\\x{00})", "(", util::Regex::NONE, {"("});
  static const Sub before_paren("(?<!" + H + ")(?<!\\x{00})" + H + "+\\)", ")", util::Regex::NONE, {")"});
  return on_clean(t, [](Marked& m) {
    std::replace(m.clean.begin(), m.clean.end(), '\t', ' ');
    nbsp_run.apply(m);
    space_run.apply(m);
    before_punct.apply(m);
    after_punct.apply(m);
    after_paren.apply(m);
    before_paren.apply(m);
    trim(m);
  });
}

std::string r_ellipsis(const std::string& t) {
  static const Sub three("\\." + H + "?\\." + H + "?\\.", "\u2026");
  static const Sub stops_after("\\x{2026}\\.+", "\u2026", util::Regex::NONE, {"\u2026."});
  static const Sub space_before("(?<!" + H + ")(?<!\\x{00})" + H + "+\\x{2026}", "\u2026", util::Regex::NONE,
                                {"\u2026"});
  return on_clean(t, [](Marked& m) {
    three.apply(m);
    stops_after.apply(m);
    space_before.apply(m);
  });
}

std::string r_quotes(const std::string& t) {
  static const Sub apostrophe("(?<=" + W + ")'(?=" + W + ")", "\u2019");
  if (t.find_first_of("\"'") == std::string::npos && t.find("\u201C") == std::string::npos &&
      t.find("\u201F") == std::string::npos && t.find("\u00AB") == std::string::npos &&
      t.find("\u00BB") == std::string::npos)
    return t;
  const std::string& safe = t;
  std::string out;
  // A paragraph whose ” closes more quotations than it opens continues one opened paragraphs
  // earlier (a long quotation's paragraphs open with no mark): its own marks sit one level deeper,
  // so Prus's »…« there stays »…«. A first walk that writes nothing finds how many.
  int lowest = 0;
  auto walk = [&](int depth, bool dry) {
    auto close = [&] { depth = dry ? depth - 1 : std::max(0, depth - 1); };
    std::optional<char32_t> prev;  // the character before, inline marks not counted
    // A dash that opens a line (and the white space after it) opens a line of dialogue: a mark
    // after it opens a quotation, as it does once the dialogue rule has put its no-break space there.
    bool line_start = true, after_line_dash = false;
    std::size_t i = 0;
    while (i < safe.size()) {
      const std::size_t at = i;
      const char32_t c = next_cp(safe, i);
      if (c >= 0x02 && c <= 0x04) {
        if (!dry) out += static_cast<char>(c);
        continue;
      }
      if (c == 0x22 || c == 0x201C || c == 0x201F || c == 0xAB || c == 0xBB) {
        // After a colon with no space ("Powiedział:"Idę".") the mark opens a quotation, with the
        // space the spacing rule would put after the colon at the next correction.
        const bool after_colon = prev && *prev == ':';
        const bool opening = !prev || *prev == 0x20 || *prev == '(' || *prev == 0xA0 || *prev == '[' ||
                             *prev == 0x2013 || *prev == 0x2014 || *prev == 0x0A || after_line_dash || after_colon;
        if (opening) {
          if (!dry) {
            if (after_colon) out += ' ';
            out += depth == 0 ? LQUO : LGUIL;
          }
          ++depth;
        } else {
          close();
          if (!dry) out += depth > 0 ? RGUIL : RQUO;
        }
      } else {
        // Polish marks already set take part in the nesting, so a quotation inside „…” is nested
        // and a corrected text comes out of a second correction unchanged.
        if (c == 0x201E) ++depth;
        if (c == 0x201D) {
          close();
          lowest = std::min(lowest, depth);
        }
        if (!dry) out.append(safe, at, i - at);
      }
      const bool dash = c == '-' || c == 0x2013 || c == 0x2014 || c == 0x2012 || c == 0x2015 || c == 0x2212;
      const bool hspace = is_ws(c) && c != 0x0A && c != 0x0D;
      if (c == 0x0A) {
        line_start = true;
        after_line_dash = false;
      } else if (dash && line_start) {
        line_start = false;
        after_line_dash = true;
      } else if (!hspace) {
        line_start = after_line_dash = false;
      }
      prev = c;
    }
  };
  walk(0, true);
  out.reserve(safe.size() + safe.size() / 16);
  walk(-lowest, false);
  return on_clean(out, [](Marked& m) { apostrophe.apply(m); });
}

std::string r_dashes(const std::string& t) {
  static const Sub spaced("(?<=" + NS + ")" + H + "+[-\\x{2014}]" + H + "+(?=" + NS + ")", " \u2013 ",
                          util::Regex::NONE, {"-", "\u2014"});
  static const Sub range("(?<=" + D + ")" + H + "?[-\\x{2013}\\x{2014}]" + H + "?(?=" + D + ")", "\u2013");
  // A dash that ends a line of verse, bound to its word so that it never opens a line alone.
  static const Sub line_end("(?<=" + NS + ")" + H + "+[-\\x{2014}]" + H + "*(?=\\n|\\z)", "\u00A0\u2013",
                            util::Regex::NONE, {"-", "\u2014"});
  return on_clean(t, [](Marked& m) {
    spaced.apply_fully(m);
    range.apply(m);
    line_end.apply(m);
  });
}

std::string r_dialogue(const std::string& t) {
  // A dash that begins a line of the text opens a line of dialogue just like one that begins it.
  // Before punctuation (a reply of "– …") or another dash the dash gets no space, which the
  // spacing and dash rules would take out again; with nothing after it on its line it gets none.
  const std::string dashes = "\\-\\x{2013}\\x{2014}\\x{2012}\\x{2015}\\x{2212}";
  // ^ in multi-line mode: at the start of the text and after every line feed.
  const std::string start = "(*LF)^" + H + "*[" + dashes + "]" + H + "*";
  static const Sub opening(start + "(?=[^" + kWsBody + ",.;:!?\\x{2026})" + dashes + "])", "\u2013\u00A0",
                           util::Regex::MULTILINE);
  static const Sub bare(start + "(?=[,.;:!?\\x{2026})" + dashes + "])", "\u2013", util::Regex::MULTILINE);
  return on_clean(t, [](Marked& m) {
    opening.apply(m);
    bare.apply(m);
  });
}

std::string r_dash_spacing(const std::string& t) {
  static const Sub spacing("(?<=[.,!?\\x{2026}])[ ]*[\\x{2013}\\x{2014}][ ]*(?=[\\p{L}\\p{Nl}\\p{No}])", " \u2013 ",
                           util::Regex::NONE, {"\u2013", "\u2014"});
  return on_clean(t, [](Marked& m) { spacing.apply(m); });
}

std::string r_dash_no_break(const std::string& t) {
  static const Sub bind("(?<=" + NS + ")[ ]+([\\x{2013}\\x{2014}])[ ]+", "\u00A0\\1 ", util::Regex::NONE,
                        {" \u2013 ", " \u2014 "});
  return on_clean(t, [](Marked& m) { bind.apply_fully(m); });
}

// The no-break rules match the spaces themselves and check the word before them in a lookbehind,
// so the search starts only at spaces rather than at every letter of the text.

// A one-letter word after a no-break space is bound too (a dialogue dash's "\u2013\u00A0A może",
// "i\u00A0w domu"): otherwise it could still end a line.
std::string r_nbsp_one_letter(const std::string& t) {
  // A literal "*" of a manuscript's emphasis ("z *Ludzi bezdomnych*") is part of the next word.
  static const Sub bind("(?<=(?<!" + W + ")[" + std::string(ONE_LETTER) +
                            "])[ ]+(?=\\*?[\\p{L}\\p{N}_\\x{201E}\\x{BB}])",
                        "\u00A0");
  return on_clean(t, [](Marked& m) { bind.apply(m); });
}

std::string r_nbsp_numbers(const std::string& t) {
  static const Sub units("(?<=" + D + ")[ ]+(" + alternation(JEDNOSTKI, true) + ")(?!" + W + ")", "\u00A0\\1");
  static const Sub thousands("(?<=" + D + ") (?=" + D + "{3}(?!" + D + "))", "\u202F");
  static const Sub percent("(?<=" + D + ")" + H + "*%", "\u00A0%", util::Regex::NONE, {"%"});
  return on_clean(t, [](Marked& m) {
    units.apply(m);
    thousands.apply(m);
    percent.apply(m);
  });
}

namespace {

// A lookbehind for one of `words` that does not continue a longer word (or follow `also_not`),
// written as one branch per word, as a lookbehind needs each branch of a fixed length.
std::string preceded_by_word(const std::vector<std::string>& words, bool escape, const std::string& not_before) {
  std::string out = "(?<=";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += '|';
    out += "(?<!" + not_before + ")" + (escape ? escape_literal(words[i]) : words[i]);
  }
  return out + ")";
}

}  // namespace

std::string r_nbsp_skroty(const std::string& t) {
  // Every entry ends with a full stop or an "r": a cheap first test before the list.
  static const Sub abbreviations("(?<=[.r])" + preceded_by_word(SKROTY_NIEROZDZ, true, W) + "[ ]+(?=" + W + ")",
                                 "\u00A0");
  static const Sub initials("(?<=(?<!" + W + ")[" + CAPS + "]\\.)[ ]+(?=[" + CAPS + "])", "\u202F");
  // A roman numeral opening a title is spaced one way whatever its letters: "I." is no initial.
  static const Sub numeral(
      "(?:^|(?<=Rozdział |ROZDZIAŁ |Część |CZĘŚĆ |Księga |KSIĘGA |Tom |TOM ))([IVXLCDM]{1,7})\\.[ \\x{202F}]+(?=\\p{Lu})",
      "\\1.\u00A0");
  return on_clean(t, [](Marked& m) {
    abbreviations.apply(m);
    initials.apply(m);
    numeral.apply(m);
  });
}

std::string r_nbsp_two_letter(const std::string& t) {
  static const Sub bind("(?<=" + W + W + ")" + preceded_by_word(TWO_LETTER, false, W) + "[ ]+(?=" + W + ")", "\u00A0",
                        util::Regex::ICASE);
  return on_clean(t, [](Marked& m) { bind.apply(m); });
}

std::string r_multiplication(const std::string& t) {
  static const Sub times("(?<=" + D + ")" + H + "?[xX]" + H + "?(?=" + D + ")", "\u00D7", util::Regex::NONE,
                         {"x", "X"});
  return on_clean(t, [](Marked& m) { times.apply(m); });
}

const std::vector<Rule> DEFAULT_RULES = {
    {"mojibake", "naprawa krzaków po złym kodowaniu", r_fix_mojibake, true},
    {"whitespace", "spacje i interpunkcja", r_whitespace, true},
    {"ellipsis", "wielokropek", r_ellipsis, true},
    {"quotes", "cudzysłowy polskie \u201E \u201D", r_quotes, true},
    {"dashes", "pauzy i zakresy", r_dashes, true},
    {"dialogue", "myślnik dialogowy", r_dialogue, false},
    {"dash_spacing", "spacje wokół pauzy wtrącenia", r_dash_spacing, true},
    {"dash_nobreak", "pauza wtrącenia nie zaczyna wiersza", r_dash_no_break, true},
    {"nbsp1", "twarda spacja po jednoliterowych", r_nbsp_one_letter, true},
    {"nbsp_num", "liczby i jednostki", r_nbsp_numbers, true},
    {"nbsp_skr", "skróty i inicjały", r_nbsp_skroty, true},
    {"nbsp2", "twarda spacja po dwuliterowych", r_nbsp_two_letter, false},
    {"mult", "znak mnożenia", r_multiplication, false},
};

// -----------------------------------------------------------------------------------------------
// Addresses

std::pair<std::string, std::vector<std::string>> _protect_urls(const std::string& text) {
  // The address pattern "(https?://\S+|www\.\S+|\S+@\S+\.\w+)" with its backtracking result, found
  // in one linear walk over each run of non-white characters (a backtracking engine is quadratic on
  // a long run without spaces).
  if (text.find('@') == std::string::npos && text.find("http") == std::string::npos &&
      text.find("www.") == std::string::npos && text.find('\0') == std::string::npos)
    return {text, {}};
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const std::string_view s = text;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t k = i;
    if (is_ws(next_cp(s, k))) {
      i = k;
      continue;
    }
    const std::size_t rs = i;
    std::size_t re = rs;
    while (re < s.size()) {
      std::size_t kk = re;
      if (is_ws(next_cp(s, kk))) break;
      re = kk;
    }
    // The last full stop followed by a word character, and the last "@" with at least one
    // character between it and that full stop.
    std::optional<std::size_t> dot;
    std::size_t at = std::string::npos;
    for (std::size_t q = re; q-- > rs;) {
      if (s[q] != '.' || q + 1 >= re) continue;
      std::size_t kk = q + 1;
      if (is_word(next_cp(s, kk))) {
        dot = q;
        break;
      }
    }
    if (dot)
      for (std::size_t q = *dot; q-- > rs;)
        if (s[q] == '@' && q + 1 < *dot) {
          at = q;
          break;
        }
    std::size_t p = rs;
    while (p < re) {
      const bool web = (starts(s, p, "http://") && p + 7 < re) || (starts(s, p, "https://") && p + 8 < re) ||
                       (starts(s, p, "www.") && p + 4 < re);
      if (web) {
        found.emplace_back(p, re);
        p = re;
        break;
      }
      if (at != std::string::npos && at > p) {
        std::size_t end = *dot + 1;
        while (end < re) {
          std::size_t kk = end;
          if (!is_word(next_cp(s, kk))) break;
          end = kk;
        }
        found.emplace_back(p, end);
        p = end;
        at = std::string::npos;  // the only address of this kind the run can hold ends here
        continue;
      }
      next_cp(s, p);
    }
    i = re;
  }
  std::pair<std::string, std::vector<std::string>> out;
  out.first.reserve(text.size());
  // A NUL the text itself holds is put aside like an address, so that it can never be taken for
  // part of a placeholder when the addresses go back.
  const auto copy = [&](std::size_t from, std::size_t to) {
    for (std::size_t nul = text.find('\0', from); nul < to; nul = text.find('\0', from)) {
      out.first.append(text, from, nul - from);
      out.first += token(out.second.size());
      out.second.emplace_back(1, '\0');
      from = nul + 1;
    }
    out.first.append(text, from, to - from);
  };
  std::size_t last = 0;
  for (const auto& [b, e] : found) {
    copy(last, b);
    out.first += token(out.second.size());
    out.second.push_back(text.substr(b, e - b));
    last = e;
  }
  copy(last, text.size());
  return out;
}

std::string _restore_urls(const std::string& text, const std::vector<std::string>& stash) {
  if (stash.empty()) return text;
  // One pass, so an address that itself holds token-like text is never expanded again.
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\0') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (j > i + 1 && j < text.size() && text[j] == '\0' && (text[i + 1] != '0' || j == i + 2) && j - i - 1 <= 18) {
        const std::size_t idx = std::stoull(text.substr(i + 1, j - i - 1));
        if (idx < stash.size()) {
          out += stash[idx];
          i = j + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

// -----------------------------------------------------------------------------------------------
// Typographer

PolishTypographer::PolishTypographer(std::shared_ptr<std::vector<Rule>> rules_in, bool strict_nbsp) {
  if (rules_in && !rules_in->empty()) {
    rules = std::move(rules_in);
  } else {
    rules = std::make_shared<std::vector<Rule>>();
    for (const Rule& r : DEFAULT_RULES) rules->push_back({r.key, r.label, r.fn, r.enabled, 0});
  }
  if (strict_nbsp) enable("nbsp2");
}

void PolishTypographer::set_enabled(const std::vector<std::string_view>& keys, bool on) {
  for (Rule& r : *rules)
    if (std::find(keys.begin(), keys.end(), r.key) != keys.end()) r.enabled = on;
}

namespace {

// Damaged letters the repair left in place (it was blocked elsewhere in the text, or is off): the
// second character of such a pair is a Windows-1252 reading of a UTF-8 continuation byte, often a
// punctuation mark or a space ("ą" shows as "Ä…"). While the other rules run, each such character
// stands as the private-use character U+F700 + its byte, which no rule treats as anything, so no
// rule can take it for an ellipsis, a quotation mark or a space and delete or change it.
constexpr char32_t kShield = 0xF700;

bool shielded(char32_t c) { return c >= kShield + 0x80 && c <= kShield + 0xBF; }

std::optional<std::string> shield_damaged_letters(const std::string& t) {
  if (t.find("\xC3\x83") == std::string::npos && t.find("\xC3\x84") == std::string::npos &&
      t.find("\xC3\x85") == std::string::npos)
    return std::nullopt;  // no Ã, Ä or Å
  std::string out;
  out.reserve(t.size());
  bool lead = false, any = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t at = i;
    const char32_t c = next_cp(t, i);
    if (shielded(c)) return std::nullopt;  // such a text could not be told apart afterwards
    const auto b = lead ? cp1252_byte(c) : std::nullopt;
    if (b && *b >= 0x80 && *b <= 0xBF && !is_word(c)) {
      util::append_utf8(out, kShield + *b);
      any = true;
    } else {
      out.append(t, at, i - at);
    }
    lead = c == 0xC3 || c == 0xC4 || c == 0xC5;
  }
  if (!any) return std::nullopt;
  return out;
}

std::string unshield(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t at = i;
    const char32_t c = next_cp(t, i);
    if (!shielded(c)) {
      out.append(t, at, i - at);
      continue;
    }
    // Back to the character the byte stands for in Windows-1252.
    const auto b = static_cast<unsigned char>(c - kShield);
    char32_t back = b;
    for (char32_t cand : {0x20ACu, 0x201Au, 0x0192u, 0x201Eu, 0x2026u, 0x2020u, 0x2021u, 0x02C6u, 0x2030u, 0x2039u,
                          0x2018u, 0x2019u, 0x201Cu, 0x201Du, 0x2022u, 0x2013u, 0x2014u, 0x02DCu, 0x2122u, 0x203Au})
      if (cp1252_byte(cand) == b) back = cand;
    util::append_utf8(out, back);
  }
  return out;
}

}  // namespace

std::string PolishTypographer::run_rules(const std::string& text, FixOptions options) {
  auto [cur, stash] = _protect_urls(util::nfc(text));
  bool shielding = false;
  for (const Rule& r : *rules) {
    if (!(r.enabled || (options.dialogue && r.key == "dialogue"))) continue;
    if (!shielding && r.key != "mojibake") {
      if (auto s = shield_damaged_letters(cur)) {
        cur = std::move(*s);
        shielding = true;
      }
    }
    std::string next = r.fn(cur);
    if (next != cur) report.add(r.key, _count_edits(cur, next));
    cur = std::move(next);
  }
  if (shielding) cur = unshield(cur);
  return _restore_urls(cur, stash);
}

std::string PolishTypographer::fix(const std::string& text, FixOptions options) {
  if (is_blank(text)) return text;
  std::string out = run_rules(text, options);
  // Two things can make a second correction differ from the first: a repair of damaged letters
  // that the later rules unblocked (a space they took out, a quote that completed a letter), and
  // an address whose extent changed because white space next to it went. Only then is the chain
  // run again, until it changes nothing; damaged text and addresses are rare, so this costs next
  // to nothing.
  const bool repairing =
      std::any_of(rules->begin(), rules->end(), [](const Rule& r) { return r.key == "mojibake" && r.enabled; });
  const auto second_look = [&](const std::string& t) {
    const auto [protected_text, stash] = _protect_urls(util::nfc(t));  // as the rules see it
    if (!stash.empty()) return true;
    return repairing && has_mojibake_pair(protected_text) && r_fix_mojibake(protected_text) != protected_text;
  };
  for (int again = 0; again < 4 && second_look(out); ++again) {
    TypoReport before = report;
    std::string next = run_rules(out, options);
    if (next == out) {
      report = std::move(before);
      break;
    }
    out = std::move(next);
  }
  return out;
}

std::vector<std::string> PolishTypographer::audit(const std::string& text) const {
  static const util::Regex hyphen_as_dash(S + "-" + S);
  // The conditions of the one-letter rule, so the check reports exactly what that rule leaves.
  static const util::Regex lone_letter("(?<=(?<!" + W + ")[" + std::string(ONE_LETTER) +
                                       "]) +(?=\\*?[\\p{L}\\p{N}_\\x{201E}\\x{BB}])");
  std::vector<std::string> out;
  const Marked m = split_marks(text);  // marks are invisible to the checks, as to the rules
  const std::string& t = m.clean;
  if (t.find('"') != std::string::npos) out.push_back("został prosty cudzysłów");
  if (hyphen_as_dash.contains(t)) out.push_back("dywiz użyty jak pauza");
  if (lone_letter.contains(t)) out.push_back("jednoliterowy wyraz bez twardej spacji");
  std::size_t lq = 0, rq = 0;
  for (std::size_t p = t.find(LQUO); p != std::string::npos; p = t.find(LQUO, p + 1)) ++lq;
  for (std::size_t p = t.find(RQUO); p != std::string::npos; p = t.find(RQUO, p + 1)) ++rq;
  if (lq != rq) out.push_back("niesparowane cudzysłowy");
  if (has_mojibake_pair(t)) out.push_back("możliwe krzaki kodowania");
  return out;
}

}  // namespace tarvo::core::typo
