// The cover's Typst source and the designer template's source.
#include <cctype>
#include <cmath>
#include <optional>
#include <limits>

#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/model/isbn.hpp"
#include "core/model/model.hpp"
#include "core/okladka/kod.hpp"
#include "core/okladka/zrodlo.hpp"
#include "core/okladka/zrodlo_detail.hpp"
#include "core/druk/prepress.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "core/okladka/ustawienia_detail.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core::okladka {

using util::ojson;

namespace {

// A length in the source: three decimals and the unit.
std::string L(double v) { return util::format_fixed(v, 3) + "mm"; }

// The line starts at (dx, dy) and runs right for angle 0 or down for 90, so callers pass its left
// or upper end.
std::string mark(double dx, double dy, double length, int angle) {
  return "#place(top + left, dx: " + L(dx) + ", dy: " + L(dy) + ", line(length: " + util::format_fixed(length, 1) +
         "mm, angle: " + std::to_string(angle) + "deg, stroke: 0.25pt + " + K100 + "))\n";
}

// Zero margins make the page corner the origin, so the layout's millimetres can go straight into
// every top-left #place offset.
std::string page_line(const Uklad& u) {
  return "#set page(width: " + L(u.strona.w()) + ", height: " + L(u.strona.h()) + ", margin: 0pt, fill: none)\n";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair of hexadecimal digits (or the one left at the end); -1 when empty or not hexadecimal.
int hex_pair(const std::string& s, std::size_t at) {
  // Three-digit shorthand is not expanded: "abc" gives 171 for "ab" at 0, 12 for the lone "c" at 2
  // and -1 at 4, which the caller turns into white.
  if (at >= s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 2 && i < s.size(); ++i) {
    int d = hex_digit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

// The fill is pasted in as Typst code, so it must be a complete colour expression such as the one
// _cmyk_z_hex returns.
std::string _prostokat(const Prost& p, const std::string& wypelnienie) {
  return "#place(top + left, dx: " + L(p.x()) + ", dy: " + L(p.y()) + ", rect(width: " + L(p.w()) +
         ", height: " + L(p.h()) + ", fill: " + wypelnienie + ", stroke: none))\n";
}

// The box clips at the field while the picture inside is placed from the field's own corner, so a
// negative obszar offset crops its left or top. "stretch" forces both sides, so obszar must
// already have the picture's proportions or it prints distorted.
std::string _obraz(const Prost& p, const std::string& plik, const Prostokat& obszar) {
  return "#place(top + left, dx: " + L(p.x()) + ", dy: " + L(p.y()) + ", box(width: " + L(p.w()) +
         ", height: " + L(p.h()) + ", clip: true, place(top + left, dx: " + L(obszar.x) + ", dy: " + L(obszar.y) +
         ", image(\"" + export_::esc_str(plik) + "\", width: " + L(obszar.w) + ", height: " + L(obszar.h) +
         ", fit: \"stretch\"))))\n";
}

// The marks stand at the trim and fold positions but are drawn outside the bleed box, so no line
// enters the artwork. The page has to extend at least ZNACZNIK_MM beyond the bleed on each side
// for them to show whole.
std::string _znaczniki(const Uklad& u) {
  const double len = ZNACZNIK_MM;
  const Prost& n = u.netto;
  const Prost& s = u.spad;
  std::string out;
  for (double x : {n.x(), n.prawo()}) {
    out += mark(x, s.y() - len, len, 90);
    out += mark(x, s.dol(), len, 90);
  }
  for (double y : {n.y(), n.dol()}) {
    out += mark(s.x() - len, y, len, 0);
    out += mark(s.prawo(), y, len, 0);
  }
  // Fold marks are shorter than cut marks and stay clear of the bleed: with a 4 mm mark they are
  // 2.4 mm long and leave a 1.6 mm gap, which tells the two apart.
  for (double x : u.zagiecia) {
    out += mark(x, s.y() - len, 0.6 * len, 90);
    out += mark(x, s.dol() + 0.4 * len, 0.6 * len, 90);
  }
  return out;
}

namespace {

// The FOGRA39 numbers of a "#rrggbb" text, nullopt for white and anything unreadable.
std::optional<Obraz> cmyk_koloru(const ojson& hexa) {
  if (!hexa.is_string()) return std::nullopt;
  std::string s = util::strip(hexa.get<std::string>());
  std::size_t i = 0;
  while (i < s.size() && s[i] == '#') ++i;
  // The leading "#" is optional, and characters after the sixth digit are ignored.
  s = s.substr(i);
  const int r = hex_pair(s, 0), g = hex_pair(s, 2), b = hex_pair(s, 4);
  // White leaves before the profile conversion, so it comes out as exactly no ink in _cmyk_z_hex.
  if (r < 0 || g < 0 || b < 0 || (r == 255 && g == 255 && b == 255)) return std::nullopt;
  Obraz px =
      Obraz::jednolity(TrybObrazu::rgb, 1, 1,
                       {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
  return do_cmyk(std::move(px));
}

}  // namespace

std::string _cmyk_z_hex(const ojson& hexa) {
  std::optional<Obraz> cmyk = cmyk_koloru(hexa);
  if (!cmyk) return "cmyk(0%, 0%, 0%, 0%)";
  std::string out = "cmyk(";
  for (int c = 0; c < 4; ++c) {
    if (c) out += ", ";
    // Channel bytes become percentages: 255 / 2.55 gives 100.0% and 128 / 2.55 gives 50.2%.
    out += util::format_fixed(cmyk->dane[static_cast<std::size_t>(c)] / 2.55, 1) + "%";
  }
  return out + ")";
}

std::string _ekran_z_hex(const ojson& hexa) {
  std::optional<Obraz> cmyk = cmyk_koloru(hexa);
  // White or unreadable input is proofed as zero ink, so it takes the same route to the screen as
  // any other colour.
  if (!cmyk) cmyk = Obraz::jednolity(TrybObrazu::cmyk, 1, 1, {0, 0, 0, 0});
  const Obraz rgb = soft_proof(*cmyk);
  return "rgb(" + std::to_string(rgb.dane[0]) + ", " + std::to_string(rgb.dane[1]) + ", " +
         std::to_string(rgb.dane[2]) + ")";
}

// Typst paints in source order, so the sequence here is the stacking order: background, graphics,
// barcode, then marks. Moving the barcode ahead of the graphics would let a picture cover it. The
// background colour is used only when no spread graphic is set.
std::string _zrodlo(const Okladka& o, const Uklad& u, const Grafiki& grafiki, bool podglad,
                    const std::string& katalog_rel) {
  std::string src = "// okładka — Tarvo\n";
  src += page_line(u);
  src += "#set text(font: \"" + export_::esc_str(export_::ZAPASOWY) + "\")\n";
  if (podglad) src += "#place(top + left, rect(width: 100%, height: 100%, fill: rgb(255, 255, 255), stroke: none))\n";
  // The preview shows the background as it prints, like the soft-proofed pictures on it.
  if (o.rozkladowka.empty()) src += _prostokat(u.spad, podglad ? _ekran_z_hex(o.kolor_tla) : _cmyk_z_hex(o.kolor_tla));
  // Only the file's name is joined to katalog_rel, so the prepared files must lie directly in that
  // folder. A slot without a file for this mode, or without a computed area, is left out.
  for (const auto& [slot, s] : grafiki) {
    const auto& file = podglad ? s.graf.podglad : s.graf.plik;
    if (!file || !s.graf.obszar) continue;
    src += _obraz(s.pole, katalog_rel + "/" + file->filename().string(), *s.graf.obszar);
  }
  // When the ISBN yields no EAN the code is left out silently and the rest of the cover is still
  // produced.
  if (o.kod) {
    if (auto ean = kod::ean_z_isbn(o.isbn)) {
      auto [x, y] = pozycja_kodu(o, u);
      src += kod::typst_kod(*ean, isbn::check(o.isbn).formatted, x, y, o.kod_skala, o.kod_tlo);
    }
  }
  if (o.znaczniki) src += _znaczniki(u);
  return src;
}

// ---------------------------------------------------------------- designer template

std::string _mm_szablonu(double v) {
  // Rounding comes before the test for a whole number, so 147.98 becomes "148.0" and then "148",
  // while 12.5 becomes "12,5".
  std::string t = util::format_fixed(v, 1);
  if (util::ends_with(t, ".0")) return t.substr(0, t.size() - 2);
  return util::replace_all(t, ".", ",");
}

long long _px_300dpi(double v) {
  // A width of 216 mm is 216 / 25.4 × 300 = 2551.18, so 2551 pixels.
  const double px = util::round_half_even(util::mm_to_in(v) * 300, 0);
  // Only a value inside long long's range may be converted; the settings check keeps real covers far inside.
  constexpr double hi = 9.2233720368547748e18;  // 2^63
  // NaN fails both comparisons below, so it has to be caught first or it would reach the cast,
  // which is undefined for it.
  if (std::isnan(px)) return 0;
  if (px >= hi) return std::numeric_limits<long long>::max();
  if (px <= -hi) return std::numeric_limits<long long>::min();
  return static_cast<long long>(px);
}

namespace {

// The legend in _zrodlo_szablonu names these colours in words, so a change here needs the same
// change there.
const char* CZERWONY = "cmyk(0%, 100%, 100%, 0%)";
const char* ZIELONY = "cmyk(80%, 0%, 100%, 0%)";
const char* NIEBIESKI = "cmyk(100%, 50%, 0%, 0%)";
const char* PURPUROWY = "cmyk(0%, 100%, 0%, 0%)";
const char* BR = " \\ ";  // a Typst line break inside a paragraph

std::string mm(double v) { return _mm_szablonu(v); }
long long px(double v) { return _px_300dpi(v); }

std::string ramka_szablonu(const Prost& p, const char* kolor, const char* kreska = "solid") {
  return "#place(top + left, dx: " + L(p.x()) + ", dy: " + L(p.y()) + ", rect(width: " + L(p.w()) +
         ", height: " + L(p.h()) + ", fill: none, stroke: (paint: " + kolor + ", thickness: 0.9pt, dash: \"" + kreska +
         "\")))\n";
}

// The text is inserted as Typst markup, which lets callers pass #text, bold and BR; anything typed
// by the user must go through esc first.
std::string opis(const Prost& p, const std::string& tekst, int rozmiar = 9) {
  return "#place(top + left, dx: " + L(p.x()) + ", dy: " + L(p.y()) + ", box(width: " + L(p.w()) +
         ", height: " + L(p.h()) + ")[#align(center + horizon, text(size: " + std::to_string(rozmiar) +
         "pt, fill: " + K100 + ")[" + tekst + "])])\n";
}

}  // namespace

// The geometry is taken from `u` and the spine figures and paper name from `gz`, so both must come
// from the same settings or the captions will disagree with the drawing.
std::string _zrodlo_szablonu(const Okladka& o, const Uklad& u, const ojson& gz) {
  std::string src = page_line(u);
  src += "#set text(lang: \"pl\")\n";
  src += _prostokat(u.spad, "cmyk(0%, 0%, 0%, 4%)");
  // Painting the trim area with no ink over the 4% grey leaves the tint only in the strip outside
  // the cut line.
  src += _prostokat(u.netto, "cmyk(0%, 0%, 0%, 0%)");
  src += ramka_szablonu(u.spad, CZERWONY);
  src += ramka_szablonu(u.netto, K100);
  src += ramka_szablonu(u.bezpieczna_tyl, ZIELONY, "dashed");
  src += ramka_szablonu(u.bezpieczna_przod, ZIELONY, "dashed");
  for (double x : u.zagiecia) {
    src += "#place(top + left, dx: " + L(x) + ", dy: " + L(u.spad.y()) + ", line(length: " + L(u.spad.h()) +
           ", angle: 90deg, stroke: (paint: " + NIEBIESKI + ", thickness: 0.9pt, dash: \"dashed\")))\n";
  }

  // A case's turn-ins fold over the boards' top and bottom edges (their sides are folds above).
  const bool twarda_oprawa = twarda(o.oprawa);
  if (twarda_oprawa)
    for (double y : {u.tyl.y(), u.tyl.y() + u.tyl.h()})
      src += "#place(top + left, dx: " + L(u.spad.x()) + ", dy: " + L(y) + ", line(length: " + L(u.spad.w()) +
             ", stroke: (paint: " + PURPUROWY + ", thickness: 0.9pt, dash: \"dotted\")))\n";

  // This is the trim of the book itself; u.netto further down is the whole spread, so the two
  // sizes in the summary differ.
  auto [tw, th] = _format(o);
  const double spine = util::get_double(gz, "mm", 0.0);
  const std::string czysty = clean_meta_text(o.tytul);
  const std::string tytul = czysty.empty() ? "Okładka" : czysty;
  // A binding key missing from BINDINGS is printed as it stands, while an unknown cover material
  // adds nothing to the line.
  const std::string* binding = BINDINGS.find(o.oprawa);
  std::string line3 =
      export_::esc(util::get_string(gz, "papier", "")) + ", " + export_::esc(binding ? *binding : o.oprawa);
  if (const Paper* m = COVER_STOCKS.find(o.material)) line3 += ", " + export_::esc(m->nazwa);
  std::string line4 = "grzbiet *" + mm(spine) + " mm*";
  if (util::get_bool(gz, "z_drukarni", false)) line4 += " (wg drukarni)";
  // Each entry is Typst markup, with asterisks for bold. The title is escaped before it is
  // wrapped, so an asterisk in it cannot end the bold early.
  const std::vector<std::string> summary = {
      "*" + export_::esc(tytul) + "*",
      "format " + mm(tw) + " × " + mm(th) + " mm · " + util::pages_pl(o.stron),
      line3,
      line4,
      "rozkładówka netto " + mm(u.netto.w()) + " × " + mm(u.netto.h()) + " mm",
      "ze spadem " + mm(u.netto.x() - u.spad.x()) + " mm: *" + mm(u.spad.w()) + " × " + mm(u.spad.h()) + " mm*",
      "= *" + std::to_string(px(u.spad.w())) + " × " + std::to_string(px(u.spad.h())) + " px* przy 300 dpi",
  };
  std::vector<std::string> legend = {
      "czerwona — spad: grafika musi do niej dochodzić",
      "czarna — linia cięcia",
      "zielona przerywana — strefa bezpieczna: tu napisy",
      "niebieska przerywana — zagięcia",
  };
  // Added under the same condition as the dotted lines, so the legend never explains a line that
  // is not drawn.
  if (twarda_oprawa) legend.push_back("purpurowa kropkowana — zawinięcie na tekturę (góra i dół)");

  src += opis(u.tyl.wciecie(8, 12, 8, 12),
              std::string("#text(size: 13pt)[TYŁ]") + BR + mm(u.tyl.w()) + " × " + mm(u.tyl.h()) +
                  " mm #v(6mm) #text(size: 8pt)[" + util::join(summary, BR) + "]",
              10);
  src += opis(u.przod.wciecie(8, 12, 8, 12),
              std::string("#text(size: 13pt)[PRZÓD]") + BR + mm(u.przod.w()) + " × " + mm(u.przod.h()) +
                  " mm #v(6mm) #text(size: 8pt)[" + util::join(legend, BR) + "]",
              10);
  // A spine under 4 mm gets no caption of its own; its width still appears in the summary on the
  // back. With reflow the rotated text is centred by its turned size.
  if (u.grzbiet.w() >= 4) {
    const Prost& g = u.grzbiet;
    src += "#place(top + left, dx: " + L(g.x()) + ", dy: " + L(g.y()) + ", box(width: " + L(g.w()) +
           ", height: " + L(g.h()) +
           ")[#align(center + horizon, rotate(90deg, reflow: true, text(size: 8pt, fill: " + K100 + ")[grzbiet " +
           mm(spine) + " mm]))])\n";
  }
  for (const auto& f : u.skrzydla) src += opis(f, std::string("skrzydełko") + BR + mm(f.w()) + " mm", 9);
  src += _znaczniki(u);
  return src;
}

}  // namespace tarvo::core::okladka
