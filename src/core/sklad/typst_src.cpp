// Escaping, inline marks, tables, image sizes and block rendering of the Typst source.
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "core/znaki/watermark.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/number.hpp"
#include "util/text.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core::export_ {

using util::ojson;

namespace {

// Characters Typst's markup ends a line at.
constexpr bool typst_newline(char32_t c) {
  return c == U'\n' || c == 0x0B || c == 0x0C || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr bool inline_mark(char32_t c) { return c == 0x02 || c == 0x03 || c == 0x04; }

// Escaped wherever they stand: markup, code, math, raw, labels, references, the no-break tilde,
// comments and links (the slash) and smart quotes.
constexpr bool always_escaped(char32_t c) {
  switch (c) {
    case U'\\':
    case U'#':
    case U'[':
    case U']':
    case U'*':
    case U'_':
    case U'`':
    case U'$':
    case U'<':
    case U'>':
    case U'@':
    case U'~':
    case U'/':
    case U'"':
    case U'\'': return true;
    default: return false;
  }
}

bool numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

// The character `skip` places after i, passing over inline marks (they may vanish later and make
// their neighbours adjacent); 0 past the end.
char32_t ahead(const std::u32string& t, std::size_t i, int skip) {
  for (std::size_t j = i + 1; j < t.size(); ++j) {
    if (inline_mark(t[j])) continue;
    if (--skip == 0) return t[j];
  }
  return 0;
}

void put(std::string& out, char32_t c) {
  if (c < 0x80)
    out += static_cast<char>(c);
  else
    out += util::to_utf8(c);
}

// Replaces each non-empty span between two consecutive `mark`s by `open` + span + "];". Marks pair
// up in order (first opens, next closes); an empty pair and a lone mark stay for the caller.
std::string pair_marks(const std::string& s, char mark, std::string_view open) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t pos = 0;
  for (;;) {
    std::size_t a = s.find(mark, pos);
    std::size_t b = a == std::string::npos ? a : s.find(mark, a + 1);
    if (b == std::string::npos) {
      out.append(s, pos, std::string::npos);
      return out;
    }
    if (b == a + 1) {
      out.append(s, pos, b + 1 - pos);
    } else {
      out.append(s, pos, a - pos);
      out += open;
      out.append(s, a + 1, b - a - 1);
      out += "];";
    }
    pos = b + 1;
  }
}

std::string text_of(const ojson& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string meta_text(const Block& b, std::string_view key) { return util::get_string(b.meta, key, ""); }

const ojson* meta_list(const Block& b, std::string_view key) {
  if (!b.meta.is_object()) return nullptr;
  auto it = b.meta.find(key);
  return it != b.meta.end() && it->is_array() ? &*it : nullptr;
}

// A whole number from the model: JSON integers, and floats without a fraction.
std::optional<long long> whole_number(const ojson& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(std::min<std::uint64_t>(v.get<std::uint64_t>(), LLONG_MAX));
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<long long>(d);
  }
  return std::nullopt;
}

// Every Typst line break of converted text replaced: a heading ends at the first one and a list
// item at the first unindented one, so a soft line break inside them would split the block.
std::string replace_newlines(std::string_view s, std::string_view with) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t c = util::next_cp(s, pos);
    if (typst_newline(c)) {
      if (c == U'\r' && pos < s.size() && s[pos] == '\n') ++pos;
      out += with;
    } else {
      out.append(s, at, pos - at);
    }
  }
  return out;
}

// A line break of the manuscript (a soft break: verse, an address) stays a line break; Typst would
// take a bare one for a space.
std::string soft_breaks(std::string_view s) { return replace_newlines(s, " \\\n"); }

std::string heading_breaks(std::string_view s, bool displayed) {
  bool broken = false;
  std::string out;
  out.reserve(s.size() + 32);
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const char32_t c = util::next_cp(s, pos);
    if (!typst_newline(c)) {
      out.append(s, at, pos - at);
      continue;
    }
    if (c == U'\r' && pos < s.size() && s[pos] == '\n') ++pos;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // A part that ends with its own punctuation needs no full stop of ours.
    const std::u32string before = util::to_u32(out);
    const bool punctuated = !before.empty() && std::u32string_view(U".:;!?,\u2026\u2013\u2014").find(before.back()) !=
                                                   std::u32string_view::npos;
    const std::string sep = punctuated ? " " : ". ";
    out += displayed ? "#[" + sep + "]<tarvo-miekki>" : sep;
    while (pos < s.size() && s[pos] == ' ') ++pos;
    broken = true;
  }
  // Inside a content block: a label at a heading's own level would end the heading there.
  return displayed && broken ? "#[" + out + "]" : out;
}

// Non-blank lines of a text split at LF, untrimmed.
std::vector<std::string> nonblank_lines(const std::string& text) {
  std::vector<std::string> out;
  for (auto& line : util::split(text, "\n"))
    if (!pusty_tekst(line)) out.push_back(std::move(line));
  return out;
}

// Length in bytes of the first grapheme cluster of `text` (0 for the empty text).
std::size_t first_grapheme(const std::string& text) {
  if (text.empty()) return 0;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
  if (U_FAILURE(err) || !it) {
    std::size_t pos = 0;
    util::next_cp(text, pos);
    return pos;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  it->setText(u);
  int32_t end16 = it->next();
  if (end16 == icu::BreakIterator::DONE) end16 = u.length();
  // Walk the same number of UTF-16 units through the UTF-8 text.
  std::size_t pos = 0;
  int32_t units = 0;
  while (pos < text.size() && units < end16) {
    char32_t c = util::next_cp(text, pos);
    units += c > 0xFFFF ? 2 : 1;
  }
  return pos;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string esc(std::string_view text) {
  const std::u32string t = util::to_u32(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  bool line_start = true;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (typst_newline(c) || inline_mark(c)) {
      // After a mark a content block may open (#emph[ …), which Typst reads like a line start.
      put(out, c);
      line_start = true;
      continue;
    }
    if (line_start) {
      if (c == U' ' || c == U'\t') {
        put(out, c);
        continue;
      }
      line_start = false;
      if (c == U'-' || c == U'+' || c == U'=') {
        out += '\\';
        put(out, c);
        continue;
      }
      if (util::is_digit(c)) {
        std::size_t j = i;
        while (j < t.size() && util::is_digit(t[j])) put(out, t[j++]);
        if (j < t.size() && t[j] == U'.') {
          out += "\\.";
          i = j;
        } else {
          i = j - 1;
        }
        continue;
      }
    }
    if (always_escaped(c)) {
      out += '\\';
      put(out, c);
    } else if (c == U'-') {
      // "--", "---", "-?" and "-" before a figure (outside a word) are shorthands for dashes, a
      // soft hyphen and the minus sign.
      char32_t n = ahead(t, i, 1);
      const bool in_word = i > 0 && util::is_alnum(t[i - 1]);
      if (n == U'-' || n == U'?' || (n != 0 && numeric(n) && !in_word)) out += '\\';
      out += '-';
    } else if (c == U'.') {
      if (ahead(t, i, 1) == U'.' && ahead(t, i, 2) == U'.') out += '\\';
      out += '.';
    } else {
      put(out, c);
    }
  }
  return out;
}

std::string esc_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t c = util::next_cp(text, pos);
    switch (c) {
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029) {
      static const char* hex = "0123456789abcdef";
      std::string h;
      for (char32_t v = c; v; v >>= 4) h.insert(h.begin(), hex[v & 0xF]);
      out += "\\u{" + (h.empty() ? std::string("0") : h) + "}";
    } else if (c == 0xFFFD && !(pos - at == 3 && text.compare(at, 3, "\xEF\xBF\xBD") == 0)) {
      out += "\xEF\xBF\xBD";  // an ill-formed sequence
    } else {
      out.append(text, at, pos - at);
    }
  }
  return out;
}

namespace {

bool word_boundary(char32_t c) {
  return c == U' ' || c == U'\n' || c == U'\t' || c == 0xA0 || c == 0x202F || u_isUWhiteSpace(c);
}

// Code points of the word that starts at `from`, inline marks and copy marks (which have no
// width) not counted; `end` is where it ends.
std::size_t word_length(std::string_view s, std::size_t from, std::size_t* end) {
  std::size_t pos = from, n = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    const char32_t c = util::next_cp(s, pos);
    if (word_boundary(c)) {
      pos = at;
      break;
    }
    if (c >= 0x20 && !is_mark_symbol(c)) ++n;
  }
  *end = pos;
  return n;
}

// Length in bytes of a contents entry's leading number with the white space after it ("IX. ",
// "12) "), 0 when the entry does not open with one: the entry's wrapped lines hang under the word
// after it.
std::size_t numer_pozycji(std::string_view t) {
  std::size_t i = 0;
  const bool digits = i < t.size() && util::is_digit(static_cast<unsigned char>(t[i]));
  if (digits) {
    while (i < t.size() && util::is_digit(static_cast<unsigned char>(t[i]))) ++i;
  } else {
    while (i < t.size() && std::string_view("IVXLCDM").find(t[i]) != std::string_view::npos) ++i;
    if (i == 0 || i > 7) return 0;
  }
  if (i >= t.size() || (t[i] != '.' && t[i] != ')')) return 0;
  const std::size_t end_of_number = ++i;
  while (i < t.size()) {
    std::size_t at = i;
    const char32_t c = util::next_cp(t, i);
    if (!word_boundary(c)) {
      i = at;
      break;
    }
  }
  // A number with nothing after it is the title itself.
  if (i == end_of_number || i >= t.size()) return 0;
  return i;
}

}  // namespace

std::size_t _najdluzszy_wyraz(const Layout& lay) {
  return std::max<std::size_t>(20, static_cast<std::size_t>(lay.measure_chars() * 0.75));
}

std::string _lamliwe(std::string_view s, std::size_t limit) {
  if (limit == 0 || util::cp_length(s) <= limit) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t end = pos;
    const std::size_t n = word_length(s, pos, &end);
    if (end == pos) {
      const std::size_t at = pos;
      util::next_cp(s, pos);
      out.append(s, at, pos - at);
      continue;
    }
    if (n <= limit) {
      out.append(s, pos, end - pos);
      pos = end;
      continue;
    }
    // Too long for any line: a soft hyphen between any two letters or digits lets Typst break the
    // word where the line ends instead of running it off the page. (A zero-width space would be
    // drawn as a glyph and read back as a copy mark.) Escapes and marks are never split, since only
    // letters and digits stand on both sides.
    char32_t prev = 0;
    while (pos < end) {
      const std::size_t at = pos;
      const char32_t c = util::next_cp(s, pos);
      if (prev && u_isalnum(static_cast<UChar32>(prev)) && u_isalnum(static_cast<UChar32>(c))) out += "\xC2\xAD";
      out.append(s, at, pos - at);
      prev = c;
    }
  }
  return out;
}

std::vector<std::string> _za_dlugie_wyrazy(const Book& book, const Layout& lay) {
  constexpr std::size_t NOT = 10;
  const std::size_t limit = _najdluzszy_wyraz(lay);
  std::vector<std::string> out;
  std::size_t found = 0;
  auto scan = [&](std::string_view text, const std::string& where) {
    if (util::cp_length(text) <= limit) return;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = pos;
      const std::size_t n = word_length(text, pos, &end);
      if (end == pos) {
        util::next_cp(text, pos);
        continue;
      }
      if (n > limit && ++found <= NOT) {
        std::string word;
        for (char c : text.substr(pos, end - pos))
          if (static_cast<unsigned char>(c) >= 0x20) word += c;
        out.push_back("Wyraz dłuższy niż wiersz (" + util::count_pl(static_cast<long long>(n), "znak", "znaki", "znaków") +
                      ") złamano na szerokości łamu: " + where + ", „" + util::cp_truncate(word, 30) + "…”.");
      }
      pos = end;
    }
  };
  for (std::size_t c = 0; c < book.chapters.size(); ++c) {
    const Chapter& ch = book.chapters[c];
    const std::string chapter =
        ch.title.empty() ? "rozdział " + std::to_string(c + 1) : "rozdział „" + util::cp_truncate(ch.title, 40) + "”";
    int akapit = 0;
    for (const Block& b : ch.blocks) {
      if (b.type == BlockType::CHAPTER || b.type == BlockType::PART) continue;
      ++akapit;
      const std::string where = chapter + ", akapit " + std::to_string(akapit);
      scan(b.text, where);
      if (const ojson* notes = meta_list(b, "przypisy"))
        for (const ojson& n : *notes) scan(text_of(n), where + " (przypis)");
    }
  }
  if (found > NOT)
    out.push_back("…i jeszcze " + util::count_pl(static_cast<long long>(found - NOT), "taki wyraz", "takie wyrazy", "takich wyrazów") + ".");
  return out;
}

std::string _inline(std::string_view text, const ojson* przypisy, std::size_t najdluzszy) {
  std::string s = _lamliwe(esc(fingerprint_for_pdf(text)), najdluzszy);
  // The space after a dialogue dash is narrow and never breaks; a no-break space binds it, since
  // joiners around a spacing would reach the PDF's text and every copy of it.
  s = util::replace_all(s, "\xE2\x80\x93\xC2\xA0", "\xE2\x80\x93\xE2\x80\xAF");
  s = pair_marks(s, '\x02', "#emph[");
  s = pair_marks(s, '\x03', "#strong[");
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\x02' || c == '\x03'; }), s.end());
  if (s.find('\x04') == std::string::npos) return s;

  std::string out;
  out.reserve(s.size() + 64);
  std::size_t next = 0;
  const std::size_t count = przypisy && przypisy->is_array() ? przypisy->size() : 0;
  for (char c : s) {
    if (c != '\x04') {
      out += c;
      continue;
    }
    if (next < count) {
      std::string note = text_of((*przypisy)[next++]);
      if (!note.empty()) out += "#footnote[" + _inline(note, nullptr, najdluzszy) + "];";
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

std::string _tabela(const ojson& wiersze) {
  static const ojson empty = ojson::array();
  const ojson& rows = wiersze.is_array() ? wiersze : empty;
  std::size_t n = 0;
  for (const auto& row : rows)
    if (row.is_array()) n = std::max(n, row.size());
  std::vector<std::string> cells;
  bool header = true;
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < n; ++k) {
      std::string conv = row.is_array() && k < row.size() ? _inline(text_of(row[k])) : std::string();
      // The strong function rather than *…*: a delimiter pair cannot hold a paragraph break.
      cells.push_back(header && !conv.empty() ? "[#strong[" + conv + "]]" : "[" + conv + "]");
    }
    header = false;
  }
  return "#block(above: 1.2em, below: 1.2em, width: 100%)[#set par(justify: false, first-line-indent: 0em)\n"
         "#text(size: 0.88em, table(columns: " +
         std::to_string(n) + ", stroke: 0.4pt + luma(55%), inset: 4pt, align: left + top,\n" + util::join(cells, ", ") +
         "))]\n";
}

std::pair<double, double> rozmiar_obrazka(const Ilustracja& il, const Layout& lay) {
  auto given = [](double v) { return std::isfinite(v) && v > 0 ? std::optional<double>(v) : std::nullopt; };
  const double px_w = il.px_w > 0 ? il.px_w : 1.0;
  const double px_h = il.px_h > 0 ? il.px_h : 1.0;
  const double szer = given(il.szer_mm).value_or(util::in_to_mm(px_w / 300.0));
  const double wys = given(il.wys_mm).value_or(szer * px_h / std::max(px_w, 1.0));
  const double h = Trim(lay.trim).height_mm();
  const double max_wys = (h - lay.margin_top_mm - lay.margin_bottom_mm) * 0.8;
  double skala = 1.0;
  if (szer != 0) skala = std::min(skala, lay.text_width_mm() / szer);
  if (wys != 0) skala = std::min(skala, max_wys / wys);
  skala = std::max(skala, 0.0);
  return {szer * skala, wys * skala};
}

// ---------------------------------------------------------------------------------------------

std::string _render_block(const Block& b, const Layout& lay, bool first_in_chapter,
                          const std::optional<Korekta>& korekta, std::string_view plik) {
  const ojson* przypisy = meta_list(b, "przypisy");
  const std::size_t najdluzszy = _najdluzszy_wyraz(lay);
  switch (b.type) {
    case BlockType::TABLE: {
      const ojson* rows = meta_list(b, "wiersze");
      return rows && !rows->empty() ? _tabela(*rows) : std::string();
    }
    case BlockType::IMAGE: {
      const Ilustracja* il = b.obraz();
      if (plik.empty() || !il) return {};
      // A width Typst can set even for a degenerate picture.
      const double w = std::max(rozmiar_obrazka(*il, lay).first, 0.1);
      std::string caption;
      if (!il->podpis.empty())
        caption = ", caption: text(size: 0.9em, style: \"italic\")[" + _inline(il->podpis) + "]";
      return "#block(above: 1.4em, below: 1.4em, width: 100%, align(center, figure(image(\"" + esc_str(plik) +
             "\", width: " + util::format_fixed(w, 1) + "mm, alt: \"" + esc_str(il->alt) +
             "\"), numbering: none, gap: 0.6em" + caption + ")))\n";
    }
    case BlockType::TITLE_PAGE: {
      std::string out =
          "#v(28%)\n#align(center, text(size: 2.1em, tracking: 0.06em, kap_tyt[" + _inline(b.text) + "]))";
      if (std::string sub = esc(meta_text(b, "podtytul")); !sub.empty())
        out += "\n#v(0.8em)\n#align(center, text(size: 1.15em, style: \"italic\")[" + sub + "])";
      if (std::string who = esc(meta_text(b, "autor")); !who.empty())
        out += "\n#v(2.2em)\n#align(center, text(size: 1.15em, tracking: 0.04em)[" + who + "])";
      return out + "\n";
    }
    case BlockType::COLOPHON: {
      std::vector<std::string> lines;
      for (const auto& line : nonblank_lines(b.text)) lines.push_back(esc(line));
      return "#v(1fr)\n#align(center, text(size: 0.82em, fill: luma(25%))[" + util::join(lines, "\\\n") +
             "])\n#v(6%)\n";
    }
    case BlockType::DEDYKACJA: {
      std::vector<std::string> lines;
      for (const auto& line : nonblank_lines(b.text)) lines.push_back(_inline(line));
      return "#v(1fr)\n#align(center, par(first-line-indent: 0em, justify: false, text(style: \"italic\")[" +
             util::join(lines, " \\\n") + "]))\n#v(2.2fr)\n";
    }
    case BlockType::MOTTO: {
      std::vector<std::string> lines;
      for (const auto& line : nonblank_lines(b.text)) lines.push_back(_inline(line));
      std::string podpis;
      if (std::string autor = meta_text(b, "autor"); !autor.empty())
        podpis = "#v(0.6em)\n#align(right)[— " + _inline(autor) + "]\n";
      return "#v(1fr)\n#align(right, block(width: 68%)[#set par(first-line-indent: 0em, justify: false)\n"
             "#text(style: \"italic\")[" +
             util::join(lines, " \\\n") + "]\n" + podpis + "])\n#v(2.4fr)\n";
    }
    case BlockType::SPIS: {
      std::string out =
          "#v(2.5em)\n#align(center, text(size: 1.3em, tracking: 0.06em, kap_tyt[Spis treści]))\n#v(2.2em)\n";
      if (const ojson* pozycje = meta_list(b, "pozycje")) {
        for (const auto& p : *pozycje) {
          std::optional<long long> nr;
          if (p.is_array() && p.size() == 2 && p[1].is_string()) nr = whole_number(p[0]);
          if (!nr) throw std::invalid_argument("Nieprawidłowa pozycja spisu treści: " + util::dump_line(p));
          const std::string& tytul = p[1].get_ref<const std::string&>();
          const std::size_t n = numer_pozycji(tytul);
          const std::string numer = n ? "[" + _inline(util::rstrip(tytul.substr(0, n))) + "]" : std::string("none");
          out += "#pozycja_spisu(" + numer + ", [" + heading_breaks(_inline(tytul.substr(n)), false) + "], <rozdzial-" +
                 std::to_string(*nr) + ">)\n#v(0.35em)\n";
        }
      }
      return out;
    }
    case BlockType::SCENE_BREAK: return "#scene()\n";
    case BlockType::PAGE_BREAK: return "#pagebreak(weak: true)\n";
    case BlockType::CHAPTER: {
      const bool sub = b.level >= 2;
      std::string out = std::string(sub ? "==" : "=") + " " + heading_breaks(_inline(b.text), true);
      if (!sub && b.meta.is_object()) {
        auto it = b.meta.find("nr_spisu");
        if (it != b.meta.end())
          if (auto nr = whole_number(*it)) out += " <rozdzial-" + std::to_string(*nr) + ">";
      }
      out += "\n";
      if (sub) return out;
      if (std::string t = meta_text(b, "podtytul"); !t.empty()) out += "#podtytul[" + _inline(t) + "]\n";
      if (std::string t = meta_text(b, "pagina"); !t.empty()) out += "#metadata[" + _inline(t) + "] <tarvo-pagina>\n";
      if (lay.chapter_ornament) out += "#ozdobnik()\n";
      return out;
    }
    case BlockType::PART: return "= " + heading_breaks(_inline(b.text), true) + "\n";
    case BlockType::QUOTE:
      return "#block(inset: (left: 2em, right: 2em), text(style: \"italic\")[" +
             soft_breaks(_inline(b.text, przypisy, najdluzszy)) + "])\n";
    case BlockType::VERSE:
      return "#block(inset: (left: 1.5em))[" + soft_breaks(_inline(b.text, przypisy, najdluzszy)) + "]\n";
    case BlockType::LIST_ITEM:
      // Continuation lines indented, so that they stay inside the item.
      return "- " + replace_newlines(_inline(b.text, przypisy, najdluzszy), " \\\n  ") + "\n";
    case BlockType::PARAGRAPH:
    case BlockType::DIALOGUE: break;
  }

  std::string body = soft_breaks(_inline(b.text, przypisy, najdluzszy));
  if (ustawione(b.meta, "przedtekst")) return "#align(center, par(first-line-indent: 0em)[" + body + "])\n#v(0.6em)\n";
  // No drop cap when the paragraph opens with an inline mark: the initial would tear the mark's
  // pair apart.
  if (first_in_chapter && lay.dropcap && util::cp_length(b.text) > 2 &&
      !inline_mark(static_cast<unsigned char>(b.text[0]))) {
    const std::size_t g = first_grapheme(b.text);
    body = "#inicjal[" + esc(b.text.substr(0, g)) + "][" +
           soft_breaks(_inline(std::string_view(b.text).substr(g), przypisy, najdluzszy)) + "];";
  }
  if (korekta) {
    body = "#text(tracking: " + util::format_typst(lay.tracking_em + korekta->first, 4) +
           "em, spacing: " + util::format_typst(lay.word_spacing * korekta->second, 1) + "%)[" + body + "];";
  }
  return body + "\n";
}

}  // namespace tarvo::core::export_
