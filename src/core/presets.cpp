/*
 * Turns the answers of a publishing wizard into a page layout and copy-protection settings, and
 * reports on the result. Answers are read from a JSON map, build_layout derives a Layout from them
 * step by step, and wizard_summary measures and audits that Layout and gathers the remarks shown
 * to the user. User overrides go through one shared check, so asking whether a value is acceptable
 * and applying it give the same verdict. Lookups of trims, running heads and limits return nothing
 * for an unknown name, while measuring a layout with an unknown trim throws std::out_of_range. The
 * JSON writers and readers come in pairs that must use the same keys.
 */
#include "core/presets.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <locale.h>
#include <stdlib.h>

#include "core/isbn.hpp"
#include "core/kroje.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

// Linear search; the first entry with the key wins. The result points into the table itself, so
// the table must outlive the pointer, which holds for the constant tables searched here but would
// not for a temporary.
template <class T>
const T* find_in(const std::vector<std::pair<std::string, T>>& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return &v;
  return nullptr;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Numbers in messages: shortest form with a decimal point; infinities and NaN spelled out.
std::string fmt_num(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return util::format_float(v);
}

// An override value as the user gave it, for messages.
std::string value_text(const ojson& v) {
  // Taken without dump(), which would wrap the text in JSON quotes and escape it inside a message
  // that already has its own quotation marks.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return fmt_num(v.get<double>());
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_boolean() || v.is_null())
    return v.dump();
  // Arrays and objects are what is left here, as every scalar kind is handled above.
  return util::dump_line(v);
}

// A decimal number with a point, an optional sign and an optional exponent, blanks around it
// allowed. Locale-independent; commas and words such as "inf" are not numbers.
std::optional<double> parse_decimal(std::string_view raw) {
  // The text is matched against the whole grammar by hand before strtod_l sees it, because
  // strtod_l alone would also take "inf", "nan" and hexadecimal forms and would quietly stop at
  // trailing characters.
  std::string s = util::strip(raw);
  std::size_t i = 0, n = s.size();
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::size_t start = i;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." and a lone
  // sign are not.
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t exp_start = j;
    while (j < n && s[j] >= '0' && s[j] <= '9') ++j;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused as a whole,
    // not read as 1.
    if (j == exp_start) return std::nullopt;
    i = j;
  }
  // Anything left over refuses the text. For "1,5" the scan stops at the comma with i = 1 and n =
  // 3, so the answer is none and not 1.
  if (i != n) return std::nullopt;
  // strtod_l with the C locale: the user's locale must not turn the decimal point into a comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // The sign is cut off here and put back on return. An exponent too large for a double comes out
  // as infinity, which check_override then turns down with its finiteness test.
  std::string body = s.substr(start);
  double v = strtod_l(body.c_str(), nullptr, c_locale);
  return neg ? -v : v;
}

// An override value as a number: numbers as they are, true/false as 1/0, text read as a decimal.
std::optional<double> override_number(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>());
  // Null, arrays and objects have no numeric reading; the caller reports them as not being a
  // number.
  return std::nullopt;
}

std::string join_keys(const std::vector<std::pair<std::string, std::string>>& table) {
  std::string out;
  for (const auto& [k, v] : table) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// The kinds of value a layout field can take; each has its own branch in check_override.
enum class Kind { Number, Bool, Text, Trim, WholeLines, Align, Mode };

// Expects a key already found in LAYOUT_FIELDS, since whatever matches nothing here is taken for a
// true/false switch. A new text field must therefore be added to `texts`, and a new number needs
// an entry in Layout::LIMITS, or the check will accept only booleans for it.
Kind field_kind(std::string_view key) {
  if (layout_limit(key)) return Kind::Number;
  if (key == "trim") return Kind::Trim;
  if (key == "orphan_widow_lines") return Kind::WholeLines;
  if (key == "running_head_align") return Kind::Align;
  if (key == "running_head") return Kind::Mode;
  static const std::vector<std::string> texts = {"font", "heading_font", "scene_break_glyph"};
  if (contains(texts, key)) return Kind::Text;
  // bleed_mm is the one number without limits; it is derived, but a number is its only sound form.
  if (key == "bleed_mm") return Kind::Number;
  return Kind::Bool;
}

// Reads a JSON number without a fractional part: 2 and 2.0 both give 2, while 2.5, text and
// booleans give none.
std::optional<long long> whole_number(const ojson& v) {
  // Must come before the signed test, because the JSON library also reports unsigned numbers as
  // integers. Capping at 1000 keeps the cast from overflowing, and a capped value is still far
  // above the limit of 5 that the caller applies.
  if (v.is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 1000));
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // A double outside the range of long long must not be cast, as the result would be undefined;
    // the 1e15 bound keeps well inside it and inside the range where doubles hold whole numbers
    // exactly.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return static_cast<long long>(d);
  }
  return std::nullopt;
}

// Checks one entry; on acceptance fills `num` (for number fields) and returns an empty message.
std::string check_override(std::string_view key, const ojson& value, double* num) {
  const std::string k(key);
  // This comes first because field_kind would class an unknown key as a switch, and set_field
  // would ignore it without a word.
  if (!contains(LAYOUT_FIELDS, key)) return "Nieznane ustawienie: " + k;
  const std::string invalid = k + "=" + value_text(value) + " — nieprawidłowa wartość — pominięte";
  switch (field_kind(key)) {
    case Kind::Number: {
      auto n = override_number(value);
      if (!n) return k + ": „" + value_text(value) + "” nie jest liczbą";
      if (const Limit* lim = layout_limit(key)) {
        // The finiteness test is needed besides the two comparisons: NaN compares false with both
        // bounds and would pass as being in range. The bounds themselves are allowed values.
        if (!std::isfinite(*n) || *n < lim->lowest || *n > lim->highest)
          return k + "=" + fmt_num(*n) + " poza zakresem " + fmt_num(lim->lowest) + "–" +
                 fmt_num(lim->highest) + " — pominięte";
      } else if (!std::isfinite(*n)) {
        return invalid;
      }
      // `num` is null when the caller only wants the verdict, as override_accepted does.
      if (num) *num = *n;
      return {};
    }
    case Kind::Align:
      // The type test has to stand first, as get_ref throws when the value is not a string; the
      // short-circuit keeps it from being reached.
      if (!value.is_string() || !is_running_head_align(value.get_ref<const std::string&>()))
        return "running_head_align: „" + value_text(value) + "” — dozwolone: " +
               join_keys(RUNNING_HEAD_ALIGN);
      return {};
    case Kind::Mode:
      if (!value.is_string() || !running_head_description(value.get_ref<const std::string&>()))
        return "running_head: „" + value_text(value) + "” — dozwolone: " +
               join_keys(RUNNING_HEAD_MODES);
      return {};
    case Kind::Trim:
      if (!value.is_string() || !trim_size(value.get_ref<const std::string&>())) return invalid;
      return {};
    case Kind::WholeLines: {
      auto n = whole_number(value);
      // From 1 to 5 lines inclusive. `n` is tested before it is dereferenced, because whole_number
      // gives none for text and fractions.
      if (!n || *n < 1 || *n > 5) return invalid;
      return {};
    }
    case Kind::Text:
      if (!value.is_string()) return invalid;
      return {};
    case Kind::Bool:
      if (!value.is_boolean()) return invalid;
      return {};
  }
  return invalid;
}

// Stores one value that check_override has already accepted. Without that check v.get would throw
// on a wrong type and *whole_number(v) would dereference an empty optional. Number fields take
// `num`, not `v`, because the value may have arrived as text such as "1.4". A key without a branch
// here changes nothing, so a field added to LAYOUT_FIELDS needs a branch as well.
void set_field(Layout& lay, const std::string& key, const ojson& v, double num) {
  // Kept as a lambda so that the conversion to text runs just in the branches of text fields; done
  // up front it would throw for numbers and booleans.
  auto text = [&] { return v.get<std::string>(); };
  if (key == "trim") lay.trim = text();
  else if (key == "font") lay.font = text();
  else if (key == "size_pt") lay.size_pt = num;
  else if (key == "margin_top_mm") lay.margin_top_mm = num;
  else if (key == "margin_bottom_mm") lay.margin_bottom_mm = num;
  else if (key == "margin_inner_mm") lay.margin_inner_mm = num;
  else if (key == "margin_outer_mm") lay.margin_outer_mm = num;
  else if (key == "justify") lay.justify = v.get<bool>();
  else if (key == "hyphenate") lay.hyphenate = v.get<bool>();
  else if (key == "orphan_widow_lines") lay.orphan_widow_lines = *whole_number(v);
  else if (key == "dociaganie") lay.dociaganie = v.get<bool>();
  else if (key == "chapter_starts_recto") lay.chapter_starts_recto = v.get<bool>();
  else if (key == "running_head") lay.running_head = text();
  else if (key == "running_head_align") lay.running_head_align = text();
  else if (key == "heading_font") lay.heading_font = text();
  else if (key == "page_numbers") lay.page_numbers = v.get<bool>();
  else if (key == "bleed_mm") lay.bleed_mm = num;
  else if (key == "dropcap") lay.dropcap = v.get<bool>();
  else if (key == "chapter_ornament") lay.chapter_ornament = v.get<bool>();
  else if (key == "scene_break_glyph") lay.scene_break_glyph = text();
  else if (key == "leading") lay.leading = num;
  else if (key == "para_spacing_em") lay.para_spacing_em = num;
  else if (key == "indent_em") lay.indent_em = num;
  else if (key == "first_para_indent") lay.first_para_indent = v.get<bool>();
  else if (key == "chapter_space_before_em") lay.chapter_space_before_em = num;
  else if (key == "chapter_space_after_em") lay.chapter_space_after_em = num;
  else if (key == "subhead_space_before_em") lay.subhead_space_before_em = num;
  else if (key == "subhead_space_after_em") lay.subhead_space_after_em = num;
  else if (key == "scene_space_em") lay.scene_space_em = num;
  else if (key == "word_spacing") lay.word_spacing = num;
  else if (key == "tracking_em") lay.tracking_em = num;
}

bool has(const std::vector<std::string>& list, std::string_view v) { return contains(list, v); }

// Ties go to the even digit, so 0.25 becomes 0.2 and 0.75 becomes 0.8.
double round1(double v) { return util::round_half_even(v, 1); }

// Loose readers for the map forms.
std::vector<std::string> get_texts(const ojson& m, std::string_view key,
                                   std::vector<std::string> def) {
  // The default stands in when the map is no object, or the key is absent or not an array. A
  // present array replaces it completely, even an empty one, and its non-text elements are
  // dropped: ["kdp", 5] gives ["kdp"].
  if (!m.is_object()) return def;
  auto it = m.find(std::string(key));
  if (it == m.end() || !it->is_array()) return def;
  std::vector<std::string> out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Keeps apart "not given" and "given as none": an absent key or a value of the wrong type yields
// the default, while an explicit null yields an empty optional.
std::optional<std::string> get_opt_text(const ojson& m, std::string_view key,
                                        std::optional<std::string> def) {
  if (!m.is_object()) return def;
  auto it = m.find(std::string(key));
  if (it == m.end()) return def;
  if (it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return def;
}

// The writing side of get_opt_text: an empty optional becomes null, not a left-out key, so that
// reading it back does not bring the default in.
ojson opt_text(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

ojson texts_json(const std::vector<std::string>& v) {
  ojson out = ojson::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// Copies the text entries of an object and leaves out the others; anything but an object gives an
// empty object, so the result can be iterated without a type check.
ojson text_map(const ojson& m) {
  ojson out = ojson::object();
  if (!m.is_object()) return out;
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it.value().is_string()) out[it.key()] = it.value();
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Table lookups

std::optional<TrimSize> trim_size(std::string_view name) {
  if (const TrimSize* t = find_in(TRIM_SIZES, name)) return *t;
  return std::nullopt;
}

// Null for an unknown mode. check_override uses that as its validity test, and wizard_summary
// falls back to showing the raw mode.
const std::string* running_head_description(std::string_view mode) {
  return find_in(RUNNING_HEAD_MODES, mode);
}

bool is_running_head_align(std::string_view align) {
  return find_in(RUNNING_HEAD_ALIGN, align) != nullptr;
}

const BookFont* book_font(std::string_view family) { return find_in(BOOK_FONTS, family); }

// Null means that the field has no limits. field_kind relies on it to recognise numbers, and
// check_override to choose between a range check and a plain finiteness check.
const Limit* layout_limit(std::string_view field) { return find_in(Layout::LIMITS, field); }

// ---------------------------------------------------------------------------------------------
// ImageWatermark

std::vector<std::string> ImageWatermark::validate() const {
  std::vector<std::string> out;
  // An inactive watermark is not checked at all, so leftover values in its other fields raise no
  // remarks.
  if (!active()) return out;
  std::error_code ec;
  fs::path p(path);
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // absent and gives the same message.
  if (!fs::exists(p, ec)) {
    out.push_back("Nie ma pliku znaku wodnego: " + path);
  } else {
    std::string suffix = p.filename().extension().string();
    // The extension keeps its leading dot and is lower-cased for the search, so entries of
    // SUPPORTED must be written in lower case with the dot. The message shows the extension as the
    // user's file has it.
    if (!contains(SUPPORTED, util::to_lower(suffix))) {
      // A sorted copy, so the message lists the formats alphabetically whatever the order of the
      // table, which stays untouched.
      std::vector<std::string> sorted = SUPPORTED;
      std::sort(sorted.begin(), sorted.end());
      out.push_back("Format " + suffix + " nieobsługiwany. Dozwolone: " + util::join(sorted, ", "));
    }
  }
  // Written as a negated range so that NaN is reported too; `opacity <= 0.0 || opacity > 1.0`
  // would let it through. Zero is refused, 1 is allowed. The scale test below uses the same form.
  if (!(opacity > 0.0 && opacity <= 1.0))
    out.push_back("Krycie znaku wodnego musi być z przedziału 0–1.");
  if (!(scale_pct >= 5.0 && scale_pct <= 100.0))
    out.push_back("Skala znaku wodnego musi mieścić się w 5–100% szerokości strony.");
  if (position != "srodek" && position != "gora" && position != "dol")
    out.push_back("Pozycja znaku wodnego: srodek, gora albo dol.");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Layout

bool Layout::override_accepted(std::string_view key, const ojson& value) {
  // An empty message means acceptance. This runs the very check apply_overrides runs but stores
  // nothing, so it can be asked without a Layout.
  return check_override(key, value, nullptr).empty();
}

// Applies the entries one by one and returns a message for each refused one. A refusal leaves its
// field as it was and does not stop the others: with a good "leading" and an unknown key, the
// leading is set and one message comes back. Anything but an object counts as no overrides.
std::vector<std::string> Layout::apply_overrides(const ojson& overrides) {
  std::vector<std::string> rejected;
  if (!overrides.is_object()) return rejected;
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    // Reset for each entry, because check_override fills it for number fields alone.
    double num = 0.0;
    std::string msg = check_override(it.key(), it.value(), &num);
    if (!msg.empty()) {
      rejected.push_back(std::move(msg));
      continue;
    }
    set_field(*this, it.key(), it.value(), num);
  }
  return rejected;
}

// Width left for text once both side margins are taken off the trim. It throws for a trim missing
// from the table, and so do measure_chars, audit and wizard_summary, which depend on it.
double Layout::text_width_mm() const {
  auto t = trim_size(trim);
  if (!t) throw std::out_of_range("Nieznany format bloku: „" + trim + "”.");
  return t->width_mm - margin_inner_mm - margin_outer_mm;
}

// Estimates the characters in a full line by taking an average character as half an em wide. With
// a column of 110 mm at 10.75 pt, the em is 10.75 * 25.4 / 72 = 3.79 mm, a character 1.896 mm, and
// the line holds 58.0 characters.
double Layout::measure_chars() const {
  double em = size_pt * 25.4 / 72;
  return round1(text_width_mm() / (em * 0.5));
}

// Advice only: nothing in the layout is changed, and several remarks can apply at once. A line of
// 68 characters with leading 1.2 gets both the remark on low leading and the one on a long line
// set tight.
std::vector<std::string> Layout::audit() const {
  std::vector<std::string> out;
  double m = measure_chars();
  // Exactly 45 and exactly 75 pass without remark. The band is wider than the 48 to 72 that
  // build_layout aims for, which leaves room for later changes of margins or size.
  if (m < 45)
    out.push_back("Wiersz za krótki (~" + fmt_num(m) +
                  " znaków) — zmniejsz stopień pisma albo marginesy.");
  else if (m > 75)
    out.push_back("Wiersz za długi (~" + fmt_num(m) +
                  " znaków) — zwiększ stopień pisma albo marginesy.");
  if (leading < 1.25) out.push_back("Interlinia poniżej 1,25 — tekst będzie się zlewał.");
  if (m > 65 && leading < 1.4) out.push_back("Długi wiersz przy ciasnej interlinii — oko gubi wers.");
  if (margin_inner_mm < margin_outer_mm)
    out.push_back("Margines wewnętrzny mniejszy od zewnętrznego — tekst wejdzie w grzbiet.");
  if (para_spacing_em > 0 && indent_em > 0)
    out.push_back(
        "Wcięcie akapitowe i odstęp między akapitami naraz — w składzie książki stosuje się jedno "
        "albo drugie, nie oba.");
  if (tracking_em > 0.05)
    out.push_back("Duże światło międzyliterowe w tekście ciągłym psuje rytm czytania.");
  // Tied to justification because stretching lines to full width widens the word spaces further;
  // ragged text does not have that effect.
  if (word_spacing > 1.3 && justify)
    out.push_back("Szerokie odstępy międzywyrazowe przy justowaniu dadzą „rzeki” białych plam.");
  if (chapter_space_after_em > chapter_space_before_em)
    out.push_back("Światło pod tytułem rozdziału większe niż nad nim — tytuł odklei się od rozdziału.");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Map forms

ojson to_json(const ImageWatermark& w) {
  ojson m = ojson::object();
  m["path"] = w.path;
  m["opacity"] = w.opacity;
  m["scale_pct"] = w.scale_pct;
  m["rotation_deg"] = w.rotation_deg;
  m["position"] = w.position;
  m["every_page"] = w.every_page;
  m["first_page_only"] = w.first_page_only;
  return m;
}

// `d` stays untouched and supplies the fallback for every field, so the defaults are written once,
// in the struct. The other readers below work the same way.
ImageWatermark image_watermark_from_json(const ojson& m) {
  ImageWatermark d, w;
  w.path = util::get_string(m, "path", d.path);
  w.opacity = util::get_double(m, "opacity", d.opacity);
  w.scale_pct = util::get_double(m, "scale_pct", d.scale_pct);
  w.rotation_deg = util::get_double(m, "rotation_deg", d.rotation_deg);
  w.position = util::get_string(m, "position", d.position);
  w.every_page = util::get_bool(m, "every_page", d.every_page);
  w.first_page_only = util::get_bool(m, "first_page_only", d.first_page_only);
  return w;
}

ojson to_json(const Protection& p) {
  ojson m = ojson::object();
  m["watermark_visible"] = p.watermark_visible;
  m["watermark_text"] = p.watermark_text;
  m["fingerprint_invisible"] = p.fingerprint_invisible;
  m["footer_on_every_page"] = p.footer_on_every_page;
  m["pdf_no_print"] = p.pdf_no_print;
  return m;
}

Protection protection_from_json(const ojson& m) {
  Protection d, p;
  p.watermark_visible = util::get_bool(m, "watermark_visible", d.watermark_visible);
  p.watermark_text = util::get_string(m, "watermark_text", d.watermark_text);
  p.fingerprint_invisible = util::get_bool(m, "fingerprint_invisible", d.fingerprint_invisible);
  p.footer_on_every_page = util::get_bool(m, "footer_on_every_page", d.footer_on_every_page);
  p.pdf_no_print = util::get_bool(m, "pdf_no_print", d.pdf_no_print);
  return p;
}

// The same map is embedded in the wizard's summary under "layout". A new field needs a line here
// and one in layout_from_json, with the same key.
ojson to_json(const Layout& l) {
  ojson m = ojson::object();
  m["trim"] = l.trim;
  m["font"] = l.font;
  m["size_pt"] = l.size_pt;
  m["margin_top_mm"] = l.margin_top_mm;
  m["margin_bottom_mm"] = l.margin_bottom_mm;
  m["margin_inner_mm"] = l.margin_inner_mm;
  m["margin_outer_mm"] = l.margin_outer_mm;
  m["justify"] = l.justify;
  m["hyphenate"] = l.hyphenate;
  m["orphan_widow_lines"] = l.orphan_widow_lines;
  m["dociaganie"] = l.dociaganie;
  m["chapter_starts_recto"] = l.chapter_starts_recto;
  m["running_head"] = l.running_head;
  m["running_head_align"] = l.running_head_align;
  m["heading_font"] = l.heading_font;
  m["page_numbers"] = l.page_numbers;
  m["bleed_mm"] = l.bleed_mm;
  m["dropcap"] = l.dropcap;
  m["chapter_ornament"] = l.chapter_ornament;
  m["scene_break_glyph"] = l.scene_break_glyph;
  m["leading"] = l.leading;
  m["para_spacing_em"] = l.para_spacing_em;
  m["indent_em"] = l.indent_em;
  m["first_para_indent"] = l.first_para_indent;
  m["chapter_space_before_em"] = l.chapter_space_before_em;
  m["chapter_space_after_em"] = l.chapter_space_after_em;
  m["subhead_space_before_em"] = l.subhead_space_before_em;
  m["subhead_space_after_em"] = l.subhead_space_after_em;
  m["scene_space_em"] = l.scene_space_em;
  m["word_spacing"] = l.word_spacing;
  m["tracking_em"] = l.tracking_em;
  return m;
}

// Restores a stored layout field by field. Values are taken as stored, without the range check
// that apply_overrides makes, so a running head or trim unknown to the tables can come out of
// here; the lookups that use them later handle that case.
Layout layout_from_json(const ojson& m) {
  using namespace util;
  Layout d, l;
  l.trim = get_string(m, "trim", d.trim);
  l.font = get_string(m, "font", d.font);
  l.size_pt = get_double(m, "size_pt", d.size_pt);
  l.margin_top_mm = get_double(m, "margin_top_mm", d.margin_top_mm);
  l.margin_bottom_mm = get_double(m, "margin_bottom_mm", d.margin_bottom_mm);
  l.margin_inner_mm = get_double(m, "margin_inner_mm", d.margin_inner_mm);
  l.margin_outer_mm = get_double(m, "margin_outer_mm", d.margin_outer_mm);
  l.justify = get_bool(m, "justify", d.justify);
  l.hyphenate = get_bool(m, "hyphenate", d.hyphenate);
  l.orphan_widow_lines = get_int(m, "orphan_widow_lines", d.orphan_widow_lines);
  l.dociaganie = get_bool(m, "dociaganie", d.dociaganie);
  l.chapter_starts_recto = get_bool(m, "chapter_starts_recto", d.chapter_starts_recto);
  l.running_head = get_string(m, "running_head", d.running_head);
  l.running_head_align = get_string(m, "running_head_align", d.running_head_align);
  l.heading_font = get_string(m, "heading_font", d.heading_font);
  l.page_numbers = get_bool(m, "page_numbers", d.page_numbers);
  l.bleed_mm = get_double(m, "bleed_mm", d.bleed_mm);
  l.dropcap = get_bool(m, "dropcap", d.dropcap);
  l.chapter_ornament = get_bool(m, "chapter_ornament", d.chapter_ornament);
  l.scene_break_glyph = get_string(m, "scene_break_glyph", d.scene_break_glyph);
  l.leading = get_double(m, "leading", d.leading);
  l.para_spacing_em = get_double(m, "para_spacing_em", d.para_spacing_em);
  l.indent_em = get_double(m, "indent_em", d.indent_em);
  l.first_para_indent = get_bool(m, "first_para_indent", d.first_para_indent);
  l.chapter_space_before_em = get_double(m, "chapter_space_before_em", d.chapter_space_before_em);
  l.chapter_space_after_em = get_double(m, "chapter_space_after_em", d.chapter_space_after_em);
  l.subhead_space_before_em = get_double(m, "subhead_space_before_em", d.subhead_space_before_em);
  l.subhead_space_after_em = get_double(m, "subhead_space_after_em", d.subhead_space_after_em);
  l.scene_space_em = get_double(m, "scene_space_em", d.scene_space_em);
  l.word_spacing = get_double(m, "word_spacing", d.word_spacing);
  l.tracking_em = get_double(m, "tracking_em", d.tracking_em);
  return l;
}

ojson to_json(const Answers& a) {
  ojson m = ojson::object();
  m["target"] = a.target;
  m["channel"] = texts_json(a.channel);
  m["genre"] = a.genre;
  m["audience"] = a.audience;
  m["trim"] = a.trim;
  m["pages_estimate"] = a.pages_estimate;
  m["dialogue_heavy"] = a.dialogue_heavy;
  m["dropcap"] = a.dropcap;
  m["protection"] = a.protection;
  m["strict_typography"] = a.strict_typography;
  m["author"] = a.author;
  m["title"] = a.title;
  m["isbn"] = a.isbn;
  m["publisher"] = a.publisher;
  m["typesetter"] = a.typesetter;
  m["year"] = a.year;
  m["rights"] = a.rights;
  m["title_page"] = a.title_page;
  m["colophon"] = a.colophon;
  m["dedykacja"] = a.dedykacja;
  m["motto"] = a.motto;
  m["motto_autor"] = a.motto_autor;
  m["spis"] = a.spis;
  // Whatever is not an object is written as an empty one, so a reader of the map finds an object
  // under this key in any case. "struktura" and "overrides" are treated alike.
  m["spis_tytuly"] = a.spis_tytuly.is_object() ? a.spis_tytuly : ojson::object();
  m["otwarcie"] = a.otwarcie;
  m["ozdobnik"] = a.ozdobnik;
  // None is written as null and means that no choice was made; build_layout then uses its own "* *
  // *". An empty text is a different answer and is kept as such.
  m["przerwa_sceny"] = opt_text(a.przerwa_sceny);
  m["struktura"] = a.struktura.is_object() ? a.struktura : ojson::object();
  m["bez_rozdzialow"] = a.bez_rozdzialow;
  m["running_head"] = opt_text(a.running_head);
  m["overrides"] = a.overrides.is_object() ? a.overrides : ojson::object();
  m["image_watermark"] = to_json(a.image_watermark);
  m["targets"] = texts_json(a.targets);
  m["paper_key"] = a.paper_key;
  m["binding"] = a.binding;
  m["cover_stock"] = a.cover_stock;
  m["flap_mm"] = a.flap_mm;
  m["board_mm"] = a.board_mm;
  m["auto_cover"] = a.auto_cover;
  m["cover_blurb"] = a.cover_blurb;
  m["cover_front_image"] = a.cover_front_image;
  m["cover_back_image"] = a.cover_back_image;
  m["cover_spread_image"] = a.cover_spread_image;
  return m;
}

Answers answers_from_json(const ojson& m) {
  using namespace util;
  Answers d, a;
  a.target = get_string(m, "target", d.target);
  a.channel = get_texts(m, "channel", d.channel);
  a.genre = get_string(m, "genre", d.genre);
  a.audience = get_string(m, "audience", d.audience);
  a.trim = get_string(m, "trim", d.trim);
  a.pages_estimate = get_int(m, "pages_estimate", d.pages_estimate);
  a.dialogue_heavy = get_bool(m, "dialogue_heavy", d.dialogue_heavy);
  a.dropcap = get_bool(m, "dropcap", d.dropcap);
  a.protection = get_bool(m, "protection", d.protection);
  a.strict_typography = get_bool(m, "strict_typography", d.strict_typography);
  a.author = get_string(m, "author", d.author);
  a.title = get_string(m, "title", d.title);
  a.isbn = get_string(m, "isbn", d.isbn);
  a.publisher = get_string(m, "publisher", d.publisher);
  a.typesetter = get_string(m, "typesetter", d.typesetter);
  a.year = get_string(m, "year", d.year);
  a.rights = get_string(m, "rights", d.rights);
  a.title_page = get_bool(m, "title_page", d.title_page);
  a.colophon = get_bool(m, "colophon", d.colophon);
  a.dedykacja = get_string(m, "dedykacja", d.dedykacja);
  a.motto = get_string(m, "motto", d.motto);
  a.motto_autor = get_string(m, "motto_autor", d.motto_autor);
  a.spis = get_string(m, "spis", d.spis);
  // Filtered to text values on the way in, unlike "struktura" and "overrides", which keep values
  // of other types.
  a.spis_tytuly = text_map(get_object(m, "spis_tytuly"));
  a.otwarcie = get_string(m, "otwarcie", d.otwarcie);
  a.ozdobnik = get_bool(m, "ozdobnik", d.ozdobnik);
  a.przerwa_sceny = get_opt_text(m, "przerwa_sceny", d.przerwa_sceny);
  a.struktura = get_object(m, "struktura");
  a.bez_rozdzialow = get_bool(m, "bez_rozdzialow", d.bez_rozdzialow);
  a.running_head = get_opt_text(m, "running_head", d.running_head);
  // Not checked here: refused entries stay in the answers, which lets wizard_summary name them
  // each time it runs.
  a.overrides = get_object(m, "overrides");
  // Each test protects the next: contains() first makes sure that the key is there, because
  // operator[] on a const object has undefined behaviour for a missing key. Without an object the
  // watermark keeps its default state.
  if (m.is_object() && m.contains("image_watermark") && m["image_watermark"].is_object())
    a.image_watermark = image_watermark_from_json(m["image_watermark"]);
  a.targets = get_texts(m, "targets", d.targets);
  a.paper_key = get_string(m, "paper_key", d.paper_key);
  a.binding = get_string(m, "binding", d.binding);
  a.cover_stock = get_string(m, "cover_stock", d.cover_stock);
  a.flap_mm = get_double(m, "flap_mm", d.flap_mm);
  a.board_mm = get_double(m, "board_mm", d.board_mm);
  a.auto_cover = get_bool(m, "auto_cover", d.auto_cover);
  a.cover_blurb = get_string(m, "cover_blurb", d.cover_blurb);
  a.cover_front_image = get_string(m, "cover_front_image", d.cover_front_image);
  a.cover_back_image = get_string(m, "cover_back_image", d.cover_back_image);
  a.cover_spread_image = get_string(m, "cover_spread_image", d.cover_spread_image);
  return a;
}

// ---------------------------------------------------------------------------------------------
// The wizard's questions and the fine-tuning controls

namespace {

// The stored value comes first and the label shown to the user second; the question builders all
// use this order.
ojson pair(const std::string& value, const std::string& label) { return ojson::array({value, label}); }

ojson question(const char* key, const char* q, const char* type) {
  ojson m = ojson::object();
  m["key"] = key;
  m["q"] = q;
  m["type"] = type;
  return m;
}

// A question with a fixed list of options. "multi" is written only when true, so its absence means
// a single choice.
ojson choice(const char* key, const char* q,
             std::initializer_list<std::pair<const char*, const char*>> opts, bool multi = false) {
  ojson m = ojson::object();
  m["key"] = key;
  m["q"] = q;
  if (multi) m["multi"] = true;
  ojson o = ojson::array();
  for (const auto& [v, l] : opts) o.push_back(pair(v, l));
  m["opts"] = std::move(o);
  return m;
}

// Describes one adjustable number. `key` has to be a Layout field name, so that the value can be
// sent back as an override under it. "hint" is left out altogether when there is none.
ojson tunable(const char* key, const char* label, const char* unit, double step,
              const char* hint = nullptr) {
  ojson m = ojson::object();
  m["key"] = key;
  m["label"] = label;
  m["unit"] = unit;
  m["step"] = step;
  if (hint) m["hint"] = hint;
  return m;
}

}  // namespace

// Builds the questions in the order they are listed. Each "key" is one that answers_from_json
// reads, so the replies can be stored under it unchanged; renaming a key here without changing the
// reader would silently bring the default back.
ojson build_wizard() {
  ojson w = ojson::array();
  ojson q1 = question("author", "Imię i nazwisko autora", "text");
  q1["hint"] =
      "Trafia na stronę tytułową, do metadanych pliku i — jeśli wybierzesz — do żywej paginy.";
  w.push_back(q1);
  w.push_back(question("title", "Tytuł książki", "text"));
  ojson q3 = question("isbn", "ISBN", "text");
  // Marked on the ISBN, publisher and year questions; the others carry no "wymagane" key at all.
  q3["wymagane"] = false;
  q3["hint"] =
      "Nieobowiązkowy. Zostaw puste, jeśli go nie masz — nigdzie się wtedy nie pojawi. Wpisany "
      "jest sprawdzany sumą kontrolną i trafia do metadanych wszystkich plików oraz na stronę "
      "redakcyjną.";
  w.push_back(q3);
  ojson q4 = question("publisher", "Wydawca", "text");
  q4["wymagane"] = false;
  w.push_back(q4);
  ojson q5 = question("year", "Rok wydania", "text");
  q5["wymagane"] = false;
  w.push_back(q5);
  w.push_back(choice("target", "Co składamy?",
                     {{"druk", "Plik do drukarni"}, {"ebook", "E-book"}, {"oba", "Oba naraz"}}));
  // The answer is a list, as several channels can be chosen together. The option values are
  // compared literally further down: "kdp" and "drukarnia" in build_layout, "wlasna" in
  // build_protection, "empik" and "kdp" in wizard_summary.
  w.push_back(choice("channel", "Gdzie to trafi?",
                     {{"empik", "Empik / Virtualo"},
                      {"kdp", "Amazon KDP"},
                      {"drukarnia", "Drukarnia offsetowa"},
                      {"wlasna", "Sprzedaż własna"}},
                     true));
  // "poradnik", "poezja" and "naukowa" have branches of their own in build_layout; the other two
  // values keep what the audience set.
  w.push_back(choice("genre", "Rodzaj publikacji",
                     {{"powiesc", "Powieść / proza"},
                      {"poradnik", "Poradnik"},
                      {"poezja", "Poezja"},
                      {"dziecieca", "Dla dzieci"},
                      {"naukowa", "Naukowa"}}));
  w.push_back(choice("audience", "Dla kogo?",
                     {{"dorosly", "Dorosły czytelnik"},
                      {"mlodziez", "Młodzież"},
                      {"senior", "Senior / słabowidzący"},
                      {"dziecko", "Dziecko"}}));
  ojson q10 = ojson::object();
  q10["key"] = "trim";
  q10["q"] = "Format bloku";
  ojson trims = ojson::array();
  // The name serves as both value and label. Taking the options from TRIM_SIZES means that a trim
  // picked here is one trim_size can find, so build_layout does not throw for it.
  for (const auto& [name, size] : TRIM_SIZES) trims.push_back(pair(name, name));
  q10["opts"] = std::move(trims);
  w.push_back(q10);
  w.push_back(question("pages_estimate", "Szacowana objętość (stron)", "int"));
  w.push_back(question("dialogue_heavy", "Dużo dialogów?", "bool"));
  w.push_back(question("dropcap", "Inicjał na początku rozdziału?", "bool"));
  w.push_back(question("protection", "Znakowanie egzemplarzy (ochrona przed wyciekiem)?", "bool"));
  w.push_back(
      question("strict_typography", "Ostra typografia (twarde spacje też po dwuliterowych)?", "bool"));
  ojson q16 = ojson::object();
  q16["key"] = "running_head";
  q16["q"] = "Co w żywej paginie?";
  ojson modes = ojson::array();
  // Drawn from the table that check_override also consults, so the options offered and the modes
  // accepted cannot drift apart.
  for (const auto& [mode, desc] : RUNNING_HEAD_MODES) modes.push_back(pair(mode, desc));
  q16["opts"] = std::move(modes);
  q16["hint"] =
      "Domyślnie autor na stronach parzystych, tytuł rozdziału na nieparzystych. „brak” zdejmuje "
      "to zupełnie.";
  w.push_back(q16);
  return w;
}

// Lists the numeric Layout fields offered for fine-tuning. The step is only the increment of the
// control; the allowed range is not given here but enforced by check_override through
// Layout::LIMITS.
ojson build_tunables() {
  ojson t = ojson::array();
  t.push_back(tunable("leading", "Interlinia", "× stopnia pisma", 0.02,
                      "Odstęp między wierszami. 1,4–1,5 dla prozy; przy długim wierszu daj więcej."));
  t.push_back(tunable(
      "para_spacing_em", "Odstęp między akapitami", "em", 0.05,
      "W powieści zwykle 0 — akapit wyróżnia wcięcie. W poradniku 0,5–0,8 zamiast wcięcia."));
  t.push_back(tunable("indent_em", "Wcięcie akapitowe", "em", 0.1,
                      "1–1,5 em to norma. Ustaw 0, jeśli wolisz odstępy między akapitami."));
  t.push_back(tunable("word_spacing", "Odstęp międzywyrazowy", "×", 0.02,
                      "Zmieniaj ostrożnie — przy justowaniu szybko robią się „rzeki” białych plam."));
  t.push_back(tunable("tracking_em", "Światło międzyliterowe", "em", 0.005,
                      "W tekście ciągłym zostaw 0. Przydaje się tylko w tytułach."));
  t.push_back(tunable("chapter_space_before_em", "Światło nad tytułem rozdziału", "em", 0.5));
  t.push_back(tunable("chapter_space_after_em", "Światło pod tytułem rozdziału", "em", 0.2));
  t.push_back(tunable("scene_space_em", "Światło wokół przerwy scenowej", "em", 0.1));
  t.push_back(tunable("size_pt", "Stopień pisma", "pt", 0.25));
  t.push_back(tunable("margin_inner_mm", "Margines wewnętrzny", "mm", 0.5));
  t.push_back(tunable("margin_outer_mm", "Margines zewnętrzny", "mm", 0.5));
  t.push_back(tunable("margin_top_mm", "Margines górny", "mm", 0.5));
  t.push_back(tunable("margin_bottom_mm", "Margines dolny", "mm", 0.5));
  return t;
}

// ---------------------------------------------------------------------------------------------
// Layout from answers

double _gutter_for(long long pages) {
  // Thicker blocks open less flat, so the inner margin grows in steps. Each bound belongs to the
  // higher step: 149 pages give 16 mm, 150 give 18, 699 give 23 and 700 give 25. Zero and negative
  // counts fall in the first step, which build_layout uses to obtain the narrowest gutter.
  if (pages < 150) return 16.0;
  if (pages < 300) return 18.0;
  if (pages < 500) return 21.0;
  if (pages < 700) return 23.0;
  return 25.0;
}

// The order of the steps matters: later ones overwrite or build on earlier ones, from audience
// through genre, margins and size to the user's overrides. Throws std::out_of_range when the trim
// is unknown.
Layout build_layout(const Answers& a) {
  Layout lay;
  // 1. What the answers give directly.
  lay.trim = a.trim;
  lay.dropcap = a.dropcap;
  lay.chapter_ornament = a.ozdobnik;
  lay.scene_break_glyph = a.przerwa_sceny ? *a.przerwa_sceny : std::string("* * *");

  // 2. Typeface by audience.
  if (a.audience == "dziecko") {
    lay.font = "Andika", lay.size_pt = 14.0, lay.leading = 1.55;
    lay.hyphenate = false, lay.justify = false;
  } else if (a.audience == "senior") {
    lay.font = "Atkinson Hyperlegible", lay.size_pt = 13.0, lay.leading = 1.55;
  } else if (a.audience == "mlodziez") {
    lay.font = "Lora", lay.size_pt = 11.5, lay.leading = 1.48;
  } else {
    lay.font = "Literata", lay.size_pt = 10.75, lay.leading = 1.42;
  }

  // 3. Genre.
  if (a.genre == "poradnik") {
    // Only the adult face is replaced; a guide for children, young people or seniors keeps the
    // face chosen for those readers.
    if (a.audience == "dorosly") lay.font = "Libre Baskerville";
    lay.size_pt = std::max(lay.size_pt, 10.5);
    // Paragraphs are set apart by space instead of an indent. Having both above zero is what
    // audit() objects to.
    lay.indent_em = 0.0;
    lay.first_para_indent = false;
    lay.para_spacing_em = 0.6;
  } else if (a.genre == "poezja") {
    lay.justify = false;
    lay.hyphenate = false;
    lay.indent_em = 0.0;
    lay.chapter_starts_recto = false;
    lay.running_head = "tytul";
  } else if (a.genre == "naukowa") {
    // Replaces the face for every audience, while the size and leading chosen for the audience
    // stay.
    lay.font = "Source Serif 4";
    lay.running_head = "tytul_rozdzial";
  }

  // 4. Margins from the trim; the gutter grows with the thickness of the block.
  auto t = trim_size(a.trim);
  if (!t) throw std::out_of_range("Nieznany format bloku: „" + a.trim + "”.");
  // The gutter comes from the estimated page count, not from the trim: an estimate of 320 pages
  // gives 21 mm. It has to be set before step 5, because the line length measured there depends on
  // it.
  lay.margin_inner_mm = _gutter_for(a.pages_estimate);
  // Never wider than the narrowest gutter, so that no page count brings the spine margin below it.
  lay.margin_outer_mm = std::min(round1(std::max(12.0, t->width_mm * 0.095)), _gutter_for(0));
  // A share of the page height with a floor of 15 mm: a page 220 mm high gets 18.7 mm.
  lay.margin_top_mm = round1(std::max(15.0, t->height_mm * 0.085));
  // Taken from the already rounded top margin, which keeps the text block slightly above the
  // middle of the page: 18.7 * 1.15 = 21.505, rounded to 21.5.
  lay.margin_bottom_mm = round1(lay.margin_top_mm * 1.15);

  // 5. Fit the size to a line of 48 to 72 characters, in quarter points, at most 12 rounds.
  for (int round = 0; round < 12; ++round) {
    // Larger type means fewer characters, so a long line raises the size and a short one lowers
    // it. A column of 140 mm at 10.75 pt holds 73.8 characters, at 11 pt 72.2 and at 11.25 pt
    // 70.6, where the loop stops. Twelve rounds move the size by 3 pt at most, even if the target
    // is not reached.
    double m = lay.measure_chars();
    if (m > 72)
      lay.size_pt = util::round_half_even(lay.size_pt + 0.25, 2);
    else if (m < 48)
      lay.size_pt = util::round_half_even(lay.size_pt - 0.25, 2);
    else
      break;
  }

  // 6. A long line needs more leading.
  if (lay.measure_chars() > 66) lay.leading = std::max(lay.leading, 1.45);

  // 7. Bleed for anything that goes to print.
  if (a.target == "druk" || a.target == "oba" || has(a.channel, "kdp") || has(a.channel, "drukarnia"))
    lay.bleed_mm = 3.0;

  // 8. KDP's minimum margins (the gutter is left alone and the size is not fitted again).
  if (has(a.channel, "kdp")) {
    // Step 4 can leave the outer margin at 12.0 mm on narrow trims: at 120 mm the share is 11.4
    // and the floor applies. This raises it to 12.7 and shortens the line a little after the size
    // was fitted.
    lay.margin_outer_mm = std::max(lay.margin_outer_mm, 12.7);
    lay.margin_top_mm = std::max(lay.margin_top_mm, 12.7);
    lay.margin_bottom_mm = std::max(lay.margin_bottom_mm, 12.7);
  }

  // 9. Dialogue: widow and orphan control, and an indent that marks each speech.
  if (a.dialogue_heavy) {
    lay.orphan_widow_lines = 2;
    // The indent is added only when paragraphs have no space between them. A guide, with 0.6 em of
    // spacing, keeps its indent of 0, so the two ways of marking a paragraph are not mixed.
    if (lay.para_spacing_em == 0.0) lay.indent_em = std::max(lay.indent_em, 1.0);
  }

  // 10. Running head: the user's choice, never a mode that needs a missing author.
  if (a.running_head) lay.running_head = *a.running_head;
  // An author made of blanks counts as missing. The test follows the assignment above so that it
  // also covers a mode the user picked: "autor_rozdzial" becomes "tytul_rozdzial", and the part
  // that does not need the author survives.
  if (util::strip(a.author).empty()) {
    if (lay.running_head == "autor_rozdzial") lay.running_head = "tytul_rozdzial";
    else if (lay.running_head == "autor_tytul") lay.running_head = "tytul";
  }

  // 11. The user's fine-tuning wins over everything derived; refusals are reported by the summary.
  lay.apply_overrides(a.overrides);

  // 12. Match the size to the face's x-height, unless the user chose a size.
  bool user_size = a.overrides.is_object() && a.overrides.contains("size_pt");
  // Has to come after the overrides, since they may have changed the face and the matching goes by
  // the final one. The line length can shift as a result, which is why wizard_summary measures the
  // finished layout again.
  if (!user_size) lay.size_pt = stopien_wyrownany(lay.font, lay.size_pt);
  return lay;
}

// Without the protection answer the result is a default Protection. With it, the visible watermark
// and the invisible fingerprint go on together, and the footer on every page is added only if
// "wlasna" is among the channels.
Protection build_protection(const Answers& a) {
  Protection p;
  if (a.protection) {
    p.watermark_visible = true;
    p.fingerprint_invisible = true;
    p.footer_on_every_page = has(a.channel, "wlasna");
  }
  return p;
}

// Expects the Layout built from the same answers. Remarks are collected in a fixed order: layout
// audit, refused overrides, image watermark, ISBN, then conflicts between channel, target and
// trim. It throws for an unknown trim, as audit() has to measure the line.
ojson wizard_summary(const Answers& a, const Layout& lay) {
  std::vector<std::string> notes = lay.audit();
  // build_layout drops the messages of apply_overrides, so the overrides are applied once more to
  // a throwaway Layout just to collect them. The verdict depends on key and value alone, not on
  // the state of the layout, so the messages match what happened there.
  Layout fresh;
  for (auto& m : fresh.apply_overrides(a.overrides)) notes.push_back(std::move(m));
  // This looks at the disk, so the same answers can give different remarks once the watermark file
  // is moved or deleted.
  for (auto& m : a.image_watermark.validate()) notes.push_back(std::move(m));

  isbn::IsbnCheck isbn = isbn::check(a.isbn);
  // A valid ISBN can carry a message too, and it is passed on as well.
  if (!isbn.valid || !isbn.message.empty()) notes.push_back("ISBN: " + isbn.message);

  if (has(a.channel, "empik") && a.target == "druk")
    notes.push_back("Empik dystrybuuje e-booki — do sprzedaży cyfrowej potrzebny jest EPUB.");
  if (has(a.channel, "kdp") && a.trim != "6x9in" && a.trim != "5x8in" && a.trim != "5.5x8.5in")
    notes.push_back("Format " + a.trim +
                    " nie jest typowy dla KDP — sprawdź listę dostępnych rozmiarów.");
  if (a.image_watermark.active() && (a.target == "ebook" || a.target == "oba"))
    notes.push_back(
        "Znak wodny z pliku działa w PDF-ie. EPUB nie ma stron, więc w e-booku trafia raz, na "
        "stronę redakcyjną.");

  ojson out = ojson::object();
  out["layout"] = to_json(lay);
  const std::string* desc = running_head_description(lay.running_head);
  // A mode without a description is shown under its own name, so the entry is present even for a
  // mode the table does not know.
  out["żywa_pagina"] = desc ? *desc : lay.running_head;
  ojson i = ojson::object();
  // A blank ISBN is reported with "podany" alone; the keys for validity, formatted text and kind
  // exist only when something was entered, so a reader must look at "podany" first.
  if (util::strip(a.isbn).empty()) {
    i["podany"] = false;
  } else {
    i["podany"] = true;
    i["poprawny"] = isbn.valid;
    i["zapis"] = isbn.formatted;
    i["rodzaj"] = isbn.kind;
  }
  out["isbn"] = std::move(i);
  // Measured on the finished layout, after overrides and size matching, so it can lie outside the
  // 48 to 72 characters aimed for while building.
  out["znaków_w_wierszu"] = lay.measure_chars();
  out["kolumna_mm"] = round1(lay.text_width_mm());
  ojson u = ojson::array();
  for (auto& n : notes) u.push_back(std::move(n));
  out["uwagi"] = std::move(u);
  return out;
}

}  // namespace tarvo::core
