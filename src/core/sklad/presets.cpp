/*
 * Holds the field tables of the settings records and derives a page layout from the user's
 * answers. The tables drive conversion to and from JSON, the numeric limits and the storing of
 * overrides, so a field's name, member and range sit in one row. build_layout applies its rules in
 * a fixed order, later steps reading or replacing what earlier ones wrote; user overrides pass
 * check_override before set_field stores them. wizard_summary audits the finished layout and
 * replays the overrides to collect the refusals that build_layout drops. The wizard's questions
 * and the tuning controls are built here as JSON too.
 */
#include "core/sklad/presets.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <locale.h>
#include <stdlib.h>

#include "core/model/isbn.hpp"
#include "core/sklad/kroje.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

// Lookup in a table kept as ordered pairs. The pointer leads into the table itself, so it lives as
// long as the table does; null means the key is not there.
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
  // Text goes out bare, without JSON quotes, because the messages put their own marks around it
  // where they want them.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_float()) return fmt_num(v.get<double>());
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_boolean() || v.is_null()) return v.dump();
  return util::dump_line(v);
}

// A decimal number with a point, an optional sign and an optional exponent, blanks around it
// allowed. Locale-independent; commas and words such as "inf" are not numbers.
std::optional<double> parse_decimal(std::string_view raw) {
  // Reads by hand first and converts afterwards: the scan decides what counts as a number, so the
  // forms strtod would also take, such as hexadecimal or "inf", never reach it.
  std::string s = util::strip(raw);
  std::size_t i = 0, n = s.size();
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::size_t start = i;
  // Counts digits on both sides of the point together, so ".5" and "5." are numbers while "." and
  // a lone sign are not.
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
    // An exponent mark must be followed by digits: "1e3" passes, "1e" and "1e+" do not.
    if (j == exp_start) return std::nullopt;
    i = j;
  }
  // Anything left over refuses the whole text: "1,5" stops at the comma and "12 mm" at the blank.
  if (i != n) return std::nullopt;
  // strtod_l with the C locale: the user's locale must not turn the decimal point into a comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string body = s.substr(start);
  // The text starts after the sign, which is put back below. A number too large, such as "1e999",
  // comes out as infinity, and check_override refuses that later.
  double v = strtod_l(body.c_str(), nullptr, c_locale);
  return neg ? -v : v;
}

// An override value as a number: numbers as they are, true/false as 1/0, text read as a decimal.
std::optional<double> override_number(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_decimal(v.get_ref<const std::string&>());
  // Null, lists and maps are not numbers; the caller reports them as such.
  return std::nullopt;
}

// Lists the allowed values for a refusal message, in table order.
std::string join_keys(const std::vector<std::pair<std::string, std::string>>& table) {
  std::string out;
  for (const auto& [k, v] : table) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

// Which check an override gets. Trim, Align and Mode are text fields with a closed set of values,
// so they are kept apart from plain Text.
enum class Kind { Number, Bool, Text, Trim, WholeLines, Align, Mode };

// The order matters: the fields tested by name come before the tests by member type, otherwise
// trim and the two running head fields would pass as free text. Bool is what remains, so an
// unknown name would land there too; check_override turns such names away before asking.
Kind field_kind(std::string_view key) {
  if (layout_limit(key)) return Kind::Number;
  if (key == "trim") return Kind::Trim;
  if (key == "orphan_widow_lines") return Kind::WholeLines;
  if (key == "running_head_align") return Kind::Align;
  if (key == "running_head") return Kind::Mode;
  const auto* f = util::pole(layout_pola(), key);
  if (f && std::holds_alternative<std::string Layout::*>(f->member)) return Kind::Text;
  // bleed_mm is the one number without limits; it is derived, but a number is its only sound form.
  if (f && std::holds_alternative<double Layout::*>(f->member)) return Kind::Number;
  return Kind::Bool;
}

// Reads a whole number without rounding: 2 and 2.0 are accepted, 2.5, true and "2" are not.
std::optional<long long> whole_number(const ojson& v) {
  // Must come first, because the JSON library counts unsigned values as integers as well. The cap
  // at 1000 keeps a huge value from overflowing long long, and it is still far above the 5 lines
  // allowed.
  if (v.is_number_unsigned())
    return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 1000));
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound of 1e15 keeps the cast within the range of long long.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return static_cast<long long>(d);
  }
  return std::nullopt;
}

// Checks one entry; on acceptance fills `num` (for number fields) and returns an empty message.
std::string check_override(std::string_view key, const ojson& value, double* num) {
  const std::string k(key);
  // Comes before field_kind, which has no answer for an unknown name.
  if (!contains(LAYOUT_FIELDS, key)) return "Nieznane ustawienie: " + k;
  const std::string invalid = k + "=" + value_text(value) + " — nieprawidłowa wartość — pominięte";
  switch (field_kind(key)) {
    case Kind::Number: {
      auto n = override_number(value);
      if (!n) return k + ": „" + value_text(value) + "” nie jest liczbą";
      // Both ends of the range are allowed: a leading of 1.0 or 2.5 stands, 2.6 is refused. The
      // finite test is needed because NaN compares false with either bound and would slip through.
      if (const Limit* lim = layout_limit(key)) {
        if (!std::isfinite(*n) || *n < lim->lowest || *n > lim->highest)
          return k + "=" + fmt_num(*n) + " poza zakresem " + fmt_num(lim->lowest) + "–" + fmt_num(lim->highest) +
                 " — pominięte";
      } else if (!std::isfinite(*n)) {
        return invalid;
      }
      // The pointer is null when only the verdict is wanted, as in override_accepted.
      if (num) *num = *n;
      return {};
    }
    case Kind::Align:
      if (!value.is_string() || !is_running_head_align(value.get_ref<const std::string&>()))
        return "running_head_align: „" + value_text(value) + "” — dozwolone: " + join_keys(RUNNING_HEAD_ALIGN);
      return {};
    case Kind::Mode:
      if (!value.is_string() || !running_head_description(value.get_ref<const std::string&>()))
        return "running_head: „" + value_text(value) + "” — dozwolone: " + join_keys(RUNNING_HEAD_MODES);
      return {};
    case Kind::Trim:
      if (!value.is_string() || !Trim::znajdz(value.get_ref<const std::string&>())) return invalid;
      return {};
    case Kind::WholeLines: {
      auto n = whole_number(value);
      // From 1 to 5 lines, both included.
      if (!n || *n < 1 || *n > 5) return invalid;
      return {};
    }
    case Kind::Text:
      // Any text is accepted, including a typeface name that no table here knows.
      if (!value.is_string()) return invalid;
      return {};
    case Kind::Bool:
      if (!value.is_boolean()) return invalid;
      return {};
  }
  // Each case above returns; this line gives the function a result for a value outside the enum.
  return invalid;
}

// Sets an accepted entry through the field table: numbers as checked, whole lines, texts, switches.
void set_field(Layout& lay, const std::string& key, const ojson& v, double num) {
  // Expects an entry check_override has accepted. The reads below rely on it: whole_number is
  // dereferenced without a test, and get would throw on a value of the wrong type.
  const auto* f = util::pole(layout_pola(), key);
  if (!f) return;
  std::visit(
      [&](auto m) {
        // A row without a member has nothing to assign, so the visit does nothing for it.
        if constexpr (!std::is_same_v<decltype(m), std::monostate>) {
          using T = std::decay_t<decltype(lay.*m)>;
          if constexpr (std::is_same_v<T, double>)
            lay.*m = num;
          else if constexpr (std::is_same_v<T, long long>)
            lay.*m = *whole_number(v);
          else if constexpr (std::is_same_v<T, std::string>)
            lay.*m = v.get<std::string>();
          else if constexpr (std::is_same_v<T, bool>)
            lay.*m = v.get<bool>();
        }
      },
      f->member);
}

bool has(const std::vector<std::string>& list, std::string_view v) { return contains(list, v); }

// Rounds to one decimal, ties to even; used for margins and line lengths.
double round1(double v) { return util::round_half_even(v, 1); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Field tables

const std::vector<util::Pole<ImageWatermark>>& image_watermark_pola() {
  // A row gives the field's name, its member, its range if it has one and its command-line word.
  // The same rows serve writing and reading JSON, so renaming one changes the stored form.
  static const std::vector<util::Pole<ImageWatermark>> pola = {
      {"path", &ImageWatermark::path, {}, "--znak-wodny"},
      {"opacity", &ImageWatermark::opacity, {}, "--znak-krycie"},
      {"scale_pct", &ImageWatermark::scale_pct, {}, "--znak-skala"},
      {"rotation_deg", &ImageWatermark::rotation_deg, {}, "--znak-obrot"},
      {"position", &ImageWatermark::position, {}, "--znak-pozycja"},
      {"every_page", &ImageWatermark::every_page},
      {"first_page_only", &ImageWatermark::first_page_only, {}, "--znak-pierwsza-strona"},
  };
  return pola;
}

const std::vector<util::Pole<Protection>>& protection_pola() {
  static const std::vector<util::Pole<Protection>> pola = {
      {"watermark_visible", &Protection::watermark_visible},
      {"watermark_text", &Protection::watermark_text},
      {"fingerprint_invisible", &Protection::fingerprint_invisible},
      {"footer_on_every_page", &Protection::footer_on_every_page},
      {"pdf_no_print", &Protection::pdf_no_print},
  };
  return pola;
}

namespace {
using util::Zakres;
}  // namespace

// The fine-tuning fields carry their range and their command-line word.
const std::vector<util::Pole<Layout>>& layout_pola() {
  // A range given here is found by limits_in_order only if the field is named there as well,
  // because that list is written by hand.
  static const std::vector<util::Pole<Layout>> pola = {
      {"trim", &Layout::trim},
      {"font", &Layout::font},
      {"size_pt", &Layout::size_pt, Zakres{6.0, 30.0}, "--stopien-pisma"},
      {"margin_top_mm", &Layout::margin_top_mm, Zakres{5.0, 60.0}, "--margines-gorny"},
      {"margin_bottom_mm", &Layout::margin_bottom_mm, Zakres{5.0, 60.0}, "--margines-dolny"},
      {"margin_inner_mm", &Layout::margin_inner_mm, Zakres{5.0, 60.0}, "--margines-wewnetrzny"},
      {"margin_outer_mm", &Layout::margin_outer_mm, Zakres{5.0, 60.0}, "--margines-zewnetrzny"},
      {"justify", &Layout::justify},
      {"hyphenate", &Layout::hyphenate},
      {"orphan_widow_lines", &Layout::orphan_widow_lines},
      {"dociaganie", &Layout::dociaganie},
      {"chapter_starts_recto", &Layout::chapter_starts_recto},
      {"running_head", &Layout::running_head},
      {"running_head_align", &Layout::running_head_align},
      {"heading_font", &Layout::heading_font},
      {"page_numbers", &Layout::page_numbers},
      {"bleed_mm", &Layout::bleed_mm},
      {"dropcap", &Layout::dropcap},
      {"chapter_ornament", &Layout::chapter_ornament},
      {"scene_break_glyph", &Layout::scene_break_glyph},
      {"leading", &Layout::leading, Zakres{1.0, 2.5}, "--interlinia"},
      {"para_spacing_em", &Layout::para_spacing_em, Zakres{0.0, 2.0}, "--odstep-akapitow"},
      {"indent_em", &Layout::indent_em, Zakres{0.0, 4.0}, "--wciecie"},
      {"first_para_indent", &Layout::first_para_indent},
      {"chapter_space_before_em", &Layout::chapter_space_before_em, Zakres{0.0, 20.0}, "--swiatlo-nad-tytulem"},
      {"chapter_space_after_em", &Layout::chapter_space_after_em, Zakres{0.0, 10.0}, "--swiatlo-pod-tytulem"},
      {"subhead_space_before_em", &Layout::subhead_space_before_em, Zakres{0.0, 8.0}},
      {"subhead_space_after_em", &Layout::subhead_space_after_em, Zakres{0.0, 6.0}},
      {"scene_space_em", &Layout::scene_space_em, Zakres{0.0, 6.0}, "--swiatlo-sceny"},
      {"word_spacing", &Layout::word_spacing, Zakres{0.7, 1.6}, "--odstep-wyrazow"},
      {"tracking_em", &Layout::tracking_em, Zakres{-0.05, 0.25}, "--swiatlo-liter"},
  };
  return pola;
}

std::vector<std::pair<std::string, Limit>> Layout::limits_in_order() {
  // The order is this list's own, not the table's. Each name needs a row that has a range, since
  // both are dereferenced at once.
  std::vector<std::pair<std::string, Limit>> out;
  for (const char* name :
       {"leading", "para_spacing_em", "indent_em", "chapter_space_before_em", "chapter_space_after_em",
        "subhead_space_before_em", "subhead_space_after_em", "scene_space_em", "word_spacing", "tracking_em", "size_pt",
        "margin_top_mm", "margin_bottom_mm", "margin_inner_mm", "margin_outer_mm"})
    out.emplace_back(name, *util::pole(layout_pola(), name)->zakres);
  return out;
}

const std::vector<util::Pole<Answers>>& answers_pola() {
  // Only board_mm has a range here, so it is the only answer answers_out_of_range can report. Most
  // rows point at a member; image_watermark has none and brings its own pair of functions for
  // writing and reading.
  static const std::vector<util::Pole<Answers>> pola = {
      {"target", &Answers::target, {}, "--cel"},
      {"channel", &Answers::channel, {}, "--kanal"},
      {"genre", &Answers::genre, {}, "--gatunek"},
      {"audience", &Answers::audience, {}, "--odbiorca"},
      {"trim", &Answers::trim, {}, "--format"},
      {"pages_estimate", &Answers::pages_estimate, {}, "--stron"},
      {"dialogue_heavy", &Answers::dialogue_heavy, {}, "--malo-dialogow"},
      {"dropcap", &Answers::dropcap, {}, "--inicjal"},
      {"protection", &Answers::protection, {}, "--nabywca"},
      {"strict_typography", &Answers::strict_typography, {}, "--ostra-typografia"},
      {"author", &Answers::author, {}, "--autor", "imię i nazwisko autora"},
      {"title", &Answers::title, {}, "--tytul"},
      {"isbn", &Answers::isbn, {}, "--isbn", "nieobowiązkowy; sprawdzany sumą kontrolną"},
      {"publisher", &Answers::publisher, {}, "--wydawca"},
      {"typesetter", &Answers::typesetter},
      {"year", &Answers::year, {}, "--rok"},
      {"rights", &Answers::rights},
      {"title_page",
       &Answers::title_page,
       {},
       "--strona-tytulowa",
       "dodaj stronę tytułową (tytuł, autor) na początku książki"},
      {"colophon",
       &Answers::colophon,
       {},
       "--strona-redakcyjna",
       "dodaj stronę redakcyjną (copyright, wydawca, ISBN) na początku książki"},
      {"dedykacja", &Answers::dedykacja},
      {"motto", &Answers::motto},
      {"motto_autor", &Answers::motto_autor},
      {"spis", &Answers::spis},
      {"spis_tytuly", &Answers::spis_tytuly, {}, {}, {}, {}, util::Mapa::teksty},
      {"otwarcie", &Answers::otwarcie},
      {"ozdobnik", &Answers::ozdobnik},
      {"przerwa_sceny", &Answers::przerwa_sceny},
      {"struktura", &Answers::struktura},
      {"bez_rozdzialow", &Answers::bez_rozdzialow},
      {"running_head",
       &Answers::running_head,
       {},
       "--zywa-pagina",
       "co stoi u góry strony; „brak” zdejmuje żywą paginę"},
      {"overrides", &Answers::overrides},
      {"image_watermark",
       std::monostate{},
       {},
       "--znak-wodny",
       "PNG, JPG lub SVG kładziony na każdej stronie",
       "PLIK",
       util::Mapa::dowolna,
       [](const Answers& a) { return to_json(a.image_watermark); },
       [](Answers& a, const ojson& m) {
         // The reading function receives the whole map, not just its own value. If the key is
         // missing or holds something other than a map, the watermark already in the answers is
         // left alone.
         if (m.is_object() && m.contains("image_watermark") && m["image_watermark"].is_object())
           a.image_watermark = image_watermark_from_json(m["image_watermark"]);
       }},
      {"targets", &Answers::targets, {}, "--format-wyjscia"},
      {"paper_key", &Answers::paper_key, {}, "--papier"},
      {"binding", &Answers::binding, {}, "--oprawa"},
      {"cover_stock",
       &Answers::cover_stock,
       {},
       "--karton",
       "materiał okładki: karton (miękka) albo okleina (twarda); pusty = domyślny dla oprawy"},
      {"flap_mm", &Answers::flap_mm, {}, "--skrzydelka", {}, "mm"},
      {"board_mm", &Answers::board_mm, Zakres{1.0, 4.0}, "--tektura", "tektura oprawy twardej (1–4 mm)", "mm"},
      {"auto_cover", &Answers::auto_cover},
      {"cover_blurb", &Answers::cover_blurb},
      {"cover_front_image", &Answers::cover_front_image},
      {"cover_back_image", &Answers::cover_back_image},
      {"cover_spread_image", &Answers::cover_spread_image},
  };
  return pola;
}

// ---------------------------------------------------------------------------------------------
// Table lookups

const std::string* running_head_description(std::string_view mode) { return find_in(RUNNING_HEAD_MODES, mode); }

bool is_running_head_align(std::string_view align) { return find_in(RUNNING_HEAD_ALIGN, align) != nullptr; }

const BookFont* book_font(std::string_view family) { return find_in(BOOK_FONTS, family); }

// Null means the field has no limits, which field_kind uses to tell limited numbers from the rest.
const Limit* layout_limit(std::string_view field) { return find_in(Layout::LIMITS, field); }

// ---------------------------------------------------------------------------------------------
// ImageWatermark

std::vector<std::string> ImageWatermark::validate() const {
  std::vector<std::string> out;
  // Without a watermark in use there is nothing to check, so leftover settings raise no messages.
  if (!active()) return out;
  std::error_code ec;
  fs::path p(path);
  // With the error code this call does not throw; a path that cannot be examined is reported like
  // a missing file.
  if (!fs::exists(p, ec)) {
    out.push_back("Nie ma pliku znaku wodnego: " + path);
  } else {
    std::string suffix = p.filename().extension().string();
    // Compared in lower case, so "LOGO.PNG" is treated like "logo.png". The extension keeps its
    // dot.
    if (!contains(SUPPORTED, util::to_lower(suffix))) {
      // Sorts a copy, so the shared list keeps its order and only the message is alphabetical.
      std::vector<std::string> sorted = SUPPORTED;
      std::sort(sorted.begin(), sorted.end());
      out.push_back("Format " + suffix + " nieobsługiwany. Dozwolone: " + util::join(sorted, ", "));
    }
  }
  // Zero is refused and 1 allowed. The negated form also catches NaN, here and for the scale
  // below.
  if (!(opacity > 0.0 && opacity <= 1.0)) out.push_back("Krycie znaku wodnego musi być z przedziału 0–1.");
  if (!(scale_pct >= 5.0 && scale_pct <= 100.0))
    out.push_back("Skala znaku wodnego musi mieścić się w 5–100% szerokości strony.");
  if (position != "srodek" && position != "gora" && position != "dol")
    out.push_back("Pozycja znaku wodnego: srodek, gora albo dol.");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Layout

bool Layout::override_accepted(std::string_view key, const ojson& value) {
  return check_override(key, value, nullptr).empty();
}

// Each entry is judged on its own: a refused one leaves its field as it was and adds a message,
// while the others are still applied. An empty result means that nothing was refused.
std::vector<std::string> Layout::apply_overrides(const ojson& overrides) {
  std::vector<std::string> rejected;
  // Anything but a map, null included, counts as no overrides and gives no message.
  if (!overrides.is_object()) return rejected;
  for (auto it = overrides.begin(); it != overrides.end(); ++it) {
    // Filled for number fields only; set_field ignores it for all other types.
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

double Layout::text_width_mm() const {
  // The column is what the trimmed page leaves between the two side margins: a page 148 mm wide
  // with margins of 18 and 14.1 mm has 115.9 mm.
  return Trim(trim).width_mm() - margin_inner_mm - margin_outer_mm;
}

double Layout::measure_chars() const {
  // Takes an average character as half an em wide. At 10.75 pt the em is about 3.79 mm, so a
  // column of 115.9 mm holds about 61 characters.
  double em = util::pt_to_mm(size_pt);
  return round1(text_width_mm() / (em * 0.5));
}

// Only reports, never changes a value. build_layout aims at 48 to 72 characters in a line, while
// complaints start below 45 and above 75, so a layout that just misses the target stays quiet.
std::vector<std::string> Layout::audit() const {
  std::vector<std::string> out;
  double m = measure_chars();
  if (m < 45)
    out.push_back("Wiersz za krótki (~" + fmt_num(m) + " znaków) — zmniejsz stopień pisma albo marginesy.");
  else if (m > 75)
    out.push_back("Wiersz za długi (~" + fmt_num(m) + " znaków) — zwiększ stopień pisma albo marginesy.");
  if (leading < 1.25) out.push_back("Interlinia poniżej 1,25 — tekst będzie się zlewał.");
  // Separate from the test above, so a line over 65 characters with leading under 1.25 gets both
  // notes.
  if (m > 65 && leading < 1.4) out.push_back("Długi wiersz przy ciasnej interlinii — oko gubi wers.");
  if (margin_inner_mm < margin_outer_mm)
    out.push_back("Margines wewnętrzny mniejszy od zewnętrznego — tekst wejdzie w grzbiet.");
  // Either one alone marks a new paragraph. The genre rules set a spacing only together with a
  // zero indent, so this note usually points to an override.
  if (para_spacing_em > 0 && indent_em > 0)
    out.push_back(
        "Wcięcie akapitowe i odstęp między akapitami naraz — w składzie książki stosuje się jedno "
        "albo drugie, nie oba.");
  if (tracking_em > 0.05) out.push_back("Duże światło międzyliterowe w tekście ciągłym psuje rytm czytania.");
  if (word_spacing > 1.3 && justify)
    out.push_back("Szerokie odstępy międzywyrazowe przy justowaniu dadzą „rzeki” białych plam.");
  if (chapter_space_after_em > chapter_space_before_em)
    out.push_back("Światło pod tytułem rozdziału większe niż nad nim — tytuł odklei się od rozdziału.");
  return out;
}

// ---------------------------------------------------------------------------------------------
// Map forms

ojson to_json(const ImageWatermark& w) { return util::do_json(image_watermark_pola(), w); }
// Reads through the same table that to_json writes with, so the names agree in both directions;
// the pairs below work alike.
ImageWatermark image_watermark_from_json(const ojson& m) {
  return util::z_json<ImageWatermark>(image_watermark_pola(), m);
}
ojson to_json(const Protection& p) { return util::do_json(protection_pola(), p); }
Protection protection_from_json(const ojson& m) { return util::z_json<Protection>(protection_pola(), m); }
ojson to_json(const Layout& l) { return util::do_json(layout_pola(), l); }
Layout layout_from_json(const ojson& m) { return util::z_json<Layout>(layout_pola(), m); }
ojson to_json(const Answers& a) { return util::do_json(answers_pola(), a); }
Answers answers_from_json(const ojson& m) { return util::z_json<Answers>(answers_pola(), m); }

// ---------------------------------------------------------------------------------------------
// The wizard's questions and the fine-tuning controls

namespace {

// The stored value comes first and the label second; opcje_pytania in the answers' code depends on
// that order.
ojson pair(const std::string& value, const std::string& label) { return ojson::array({value, label}); }

ojson question(const char* key, const char* q, const char* type) {
  ojson m = ojson::object();
  m["key"] = key;
  m["q"] = q;
  m["type"] = type;
  return m;
}

ojson choice(const char* key, const char* q, std::initializer_list<std::pair<const char*, const char*>> opts,
             bool multi = false) {
  ojson m = ojson::object();
  m["key"] = key;
  m["q"] = q;
  // Written only when true, so a question without this key takes a single choice.
  if (multi) m["multi"] = true;
  ojson o = ojson::array();
  for (const auto& [v, l] : opts) o.push_back(pair(v, l));
  m["opts"] = std::move(o);
  return m;
}

ojson tunable(const char* key, const char* label, const char* unit, double step, const char* hint = nullptr) {
  ojson m = ojson::object();
  m["key"] = key;
  m["label"] = label;
  m["unit"] = unit;
  m["step"] = step;
  // Left out altogether when there is no hint, rather than stored as null.
  if (hint) m["hint"] = hint;
  return m;
}

}  // namespace

// Array order is the order of the questions, and each key is the name of a row in answers_pola.
// Values offered here are compared as plain text in build_layout, so a renamed option would
// quietly fall into a default branch there.
ojson build_wizard() {
  ojson w = ojson::array();
  ojson q1 = question("author", "Imię i nazwisko autora", "text");
  q1["hint"] = "Trafia na stronę tytułową, do metadanych pliku i — jeśli wybierzesz — do żywej paginy.";
  w.push_back(q1);
  w.push_back(question("title", "Tytuł książki", "text"));
  ojson q3 = question("isbn", "ISBN", "text");
  // Marks a question that may be left blank; the questions that do not carry this key say nothing
  // about it.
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
  w.push_back(
      choice("target", "Co składamy?", {{"druk", "Plik do drukarni"}, {"ebook", "E-book"}, {"oba", "Oba naraz"}}));
  // The one question that takes several answers, which is why the channels are searched as a list
  // later on.
  w.push_back(choice("channel", "Gdzie to trafi?",
                     {{"empik", "Empik / Virtualo"},
                      {"kdp", "Amazon KDP"},
                      {"drukarnia", "Drukarnia offsetowa"},
                      {"wlasna", "Sprzedaż własna"}},
                     true));
  // "powiesc" and "dziecieca" have no branch in build_layout: they keep what the audience set.
  w.push_back(choice("genre", "Rodzaj publikacji",
                     {{"powiesc", "Powieść / proza"},
                      {"poradnik", "Poradnik"},
                      {"poezja", "Poezja"},
                      {"dziecieca", "Dla dzieci"},
                      {"naukowa", "Naukowa"}}));
  // "dorosly" is likewise not tested by name when the typeface is chosen; it takes the final else.
  w.push_back(choice("audience", "Dla kogo?",
                     {{"dorosly", "Dorosły czytelnik"},
                      {"mlodziez", "Młodzież"},
                      {"senior", "Senior / słabowidzący"},
                      {"dziecko", "Dziecko"}}));
  ojson q10 = ojson::object();
  q10["key"] = "trim";
  q10["q"] = "Format bloku";
  ojson trims = ojson::array();
  // Built from the size table, so a new trim size appears here by itself; its name doubles as its
  // label.
  for (const auto& [name, size] : TRIM_SIZES) trims.push_back(pair(name, name));
  q10["opts"] = std::move(trims);
  w.push_back(q10);
  w.push_back(question("pages_estimate", "Szacowana objętość (stron)", "int"));
  w.push_back(question("dialogue_heavy", "Dużo dialogów?", "bool"));
  w.push_back(question("dropcap", "Inicjał na początku rozdziału?", "bool"));
  w.push_back(question("protection", "Znakowanie egzemplarzy (ochrona przed wyciekiem)?", "bool"));
  w.push_back(question("strict_typography", "Ostra typografia (twarde spacje też po dwuliterowych)?", "bool"));
  ojson q16 = ojson::object();
  q16["key"] = "running_head";
  q16["q"] = "Co w żywej paginie?";
  ojson modes = ojson::array();
  // The modes come from the table that check_override also consults, so what is offered and what
  // is accepted cannot drift apart.
  for (const auto& [mode, desc] : RUNNING_HEAD_MODES) modes.push_back(pair(mode, desc));
  q16["opts"] = std::move(modes);
  q16["hint"] =
      "Domyślnie autor na stronach parzystych, tytuł rozdziału na nieparzystych. „brak” zdejmuje "
      "to zupełnie.";
  w.push_back(q16);
  return w;
}

// The keys are names of Layout fields, the same ones overrides use. Ranges are not repeated here;
// they stay with the field table. The two subhead spacings have limits but no control in this
// list.
ojson build_tunables() {
  ojson t = ojson::array();
  t.push_back(tunable("leading", "Interlinia", "× stopnia pisma", 0.02,
                      "Odstęp między wierszami. 1,4–1,5 dla prozy; przy długim wierszu daj więcej."));
  t.push_back(tunable("para_spacing_em", "Odstęp między akapitami", "em", 0.05,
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

double gutter_for(long long pages) {
  // The bounds are strict: 149 pages give 16 mm, 150 give 18, and 700 or more give 25. An estimate
  // of 0 falls into the first band.
  if (pages < 150) return 16.0;
  if (pages < 300) return 18.0;
  if (pages < 500) return 21.0;
  if (pages < 700) return 23.0;
  return 25.0;
}

Layout build_layout(const Answers& a) {
  // Starts from the record's own defaults; whatever no step touches keeps them.
  Layout lay;
  // 1. What the answers give directly.
  lay.trim = a.trim;
  lay.dropcap = a.dropcap;
  lay.chapter_ornament = a.ozdobnik;
  // Only an unset choice takes the three asterisks; one that was made is kept as it is.
  lay.scene_break_glyph = a.przerwa_sceny ? *a.przerwa_sceny : std::string("* * *");

  // 2. Typeface by audience.
  if (a.audience == "dziecko") {
    lay.font = "Andika", lay.size_pt = 14.0, lay.leading = 1.55;
    // The only audience set ragged and without hyphenation; poetry does the same by genre.
    lay.hyphenate = false, lay.justify = false;
  } else if (a.audience == "senior") {
    lay.font = "Atkinson Hyperlegible", lay.size_pt = 13.0, lay.leading = 1.55;
  } else if (a.audience == "mlodziez") {
    lay.font = "Lora", lay.size_pt = 11.5, lay.leading = 1.48;
  } else {
    // Adults, and any audience not named above.
    lay.font = "Literata", lay.size_pt = 10.75, lay.leading = 1.42;
  }

  // 3. Genre.
  if (a.genre == "poradnik") {
    // Only adults get this face, so the typefaces picked for children, seniors and young readers
    // hold for guides too.
    if (a.audience == "dorosly") lay.font = "Libre Baskerville";
    lay.size_pt = std::max(lay.size_pt, 10.5);
    // Paragraphs are told apart by space instead of an indent; keeping both would draw a note from
    // audit.
    lay.indent_em = 0.0;
    lay.first_para_indent = false;
    lay.para_spacing_em = 0.6;
  } else if (a.genre == "poezja") {
    lay.justify = false;
    lay.hyphenate = false;
    // Stanzas flush, a blank line between them.
    lay.indent_em = 0.0;
    lay.para_spacing_em = 1.0;
    lay.chapter_starts_recto = false;
    // Only a default for the genre: the user's own choice in step 10 replaces it.
    lay.running_head = "tytul";
  } else if (a.genre == "naukowa") {
    // Replaces the face for every audience, while size and leading stay as the audience set them.
    lay.font = "Source Serif 4";
    lay.running_head = "tytul_rozdzial";
  }

  // 4. Margins from the trim; the gutter grows with the thickness of the block.
  const Trim t(a.trim);
  // Based on the estimate, the only page count known at this point; the preview sets it again once
  // the real count is known. The outer margin below grows with the width: 148 mm × 0.095 gives
  // 14.1 mm, never under 12 and never over 16.
  lay.margin_inner_mm = gutter_for(a.pages_estimate);
  // Never wider than the narrowest gutter, so that no page count brings the spine margin below it.
  lay.margin_outer_mm = std::min(round1(std::max(12.0, t.width_mm() * 0.095)), gutter_for(0));
  // A page 240 mm high gets 20.4 mm at the top and 20.4 × 1.15, so 23.5 mm, at the bottom. Below
  // about 176 mm of height the minimum of 15 mm takes over. These margins do not affect the line
  // length.
  lay.margin_top_mm = round1(std::max(15.0, t.height_mm() * 0.085));
  lay.margin_bottom_mm = round1(lay.margin_top_mm * 1.15);

  // 5. Fit the size to a line of 48 to 72 characters, in quarter points, at most 12 rounds.
  for (int round = 0; round < 12; ++round) {
    // Measured afresh each round, as the size has changed. A line of 75 characters at 10 pt goes
    // to about 73.2 at 10.25 and 71.4 at 10.5, where the loop stops. Twelve rounds move the size
    // by 3 pt at most, so an extreme page may end outside the target.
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
    // Step 4 can leave the outer margin at 12 mm, and this lifts it to 12.7, which shortens the
    // line slightly after the size was fitted. An override in step 11 may still set another value.
    lay.margin_outer_mm = std::max(lay.margin_outer_mm, 12.7);
    lay.margin_top_mm = std::max(lay.margin_top_mm, 12.7);
    lay.margin_bottom_mm = std::max(lay.margin_bottom_mm, 12.7);
  }

  // 9. Dialogue: widow and orphan control, and an indent that marks each speech.
  if (a.dialogue_heavy) {
    lay.orphan_widow_lines = 2;
    // Applies only where no space separates paragraphs, so guides (0.6 em) and poetry (1 em) stay
    // flush.
    if (lay.para_spacing_em == 0.0) lay.indent_em = std::max(lay.indent_em, 1.0);
  }

  // 10. Running head: the user's choice, never a mode that needs a missing author.
  if (a.running_head) lay.running_head = *a.running_head;
  // An author made of blanks counts as missing. Each author mode falls back to the mode that keeps
  // its other half, even when the user picked it; the remaining modes are untouched.
  if (util::strip(a.author).empty()) {
    if (lay.running_head == "autor_rozdzial")
      lay.running_head = "tytul_rozdzial";
    else if (lay.running_head == "autor_tytul")
      lay.running_head = "tytul";
  }

  // 11. The user's fine-tuning wins over everything derived; refusals are reported by the summary.
  lay.apply_overrides(a.overrides);

  // 12. Match the size to the face's x-height, unless the user chose a size.
  bool user_size = a.overrides.is_object() && a.overrides.contains("size_pt");
  // Has to follow the overrides, because they may change the typeface this depends on. The line
  // length is not fitted again afterwards.
  if (!user_size) lay.size_pt = stopien_wyrownany(lay.font, lay.size_pt);
  return lay;
}

Protection build_protection(const Answers& a) {
  Protection p;
  // Without protection the record's defaults are returned untouched.
  if (a.protection) {
    p.watermark_visible = true;
    p.fingerprint_invisible = true;
    // The footer is added only when the book is also sold through the "wlasna" channel.
    p.footer_on_every_page = has(a.channel, "wlasna");
  }
  return p;
}

ojson wizard_summary(const Answers& a, const Layout& lay) {
  // Notes gather in a fixed order: the audit, refused overrides, the watermark, the ISBN, then
  // remarks on channel and format.
  std::vector<std::string> notes = lay.audit();
  // The layout passed in is constant, and its refusals were not kept, so the overrides are applied
  // to a throwaway layout just for the messages.
  Layout fresh;
  for (auto& m : fresh.apply_overrides(a.overrides)) notes.push_back(std::move(m));
  for (auto& m : a.image_watermark.validate()) notes.push_back(std::move(m));

  isbn::IsbnCheck isbn = isbn::check(a.isbn);
  // A valid number may still come with a message, and that is passed on as well.
  if (!isbn.valid || !isbn.message.empty()) notes.push_back("ISBN: " + isbn.message);

  if (has(a.channel, "empik") && a.target == "druk")
    notes.push_back("Empik dystrybuuje e-booki — do sprzedaży cyfrowej potrzebny jest EPUB.");
  if (has(a.channel, "kdp") && a.trim != "6x9in" && a.trim != "5x8in" && a.trim != "5.5x8.5in")
    notes.push_back("Format " + a.trim + " nie jest typowy dla KDP — sprawdź listę dostępnych rozmiarów.");
  // Not an error: the mark is still used in both outputs, but in the e-book it appears once
  // instead of on each page.
  if (a.image_watermark.active() && (a.target == "ebook" || a.target == "oba"))
    notes.push_back(
        "Znak wodny z pliku działa w PDF-ie. EPUB nie ma stron, więc w e-booku trafia raz, na "
        "stronę redakcyjną.");

  ojson out = ojson::object();
  out["layout"] = to_json(lay);
  const std::string* desc = running_head_description(lay.running_head);
  // A mode missing from the table is shown under its own name instead of failing.
  out["żywa_pagina"] = desc ? *desc : lay.running_head;
  ojson i = ojson::object();
  // A blank number is reported only as not given; the other three fields are then absent, so a
  // reader must look at "podany" first.
  if (util::strip(a.isbn).empty()) {
    i["podany"] = false;
  } else {
    i["podany"] = true;
    i["poprawny"] = isbn.valid;
    i["zapis"] = isbn.formatted;
    i["rodzaj"] = isbn.kind;
  }
  out["isbn"] = std::move(i);
  // The same measure the audit judged, so the figure shown agrees with the notes on line length.
  out["znaków_w_wierszu"] = lay.measure_chars();
  out["kolumna_mm"] = round1(lay.text_width_mm());
  ojson u = ojson::array();
  for (auto& n : notes) u.push_back(std::move(n));
  out["uwagi"] = std::move(u);
  return out;
}

}  // namespace tarvo::core
