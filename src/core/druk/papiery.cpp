/*
 * Builds the fixed tables of papers, bindings and cover materials, and turns a user's loosely
 * typed figures into a paper. Builders fill entry lists in display order, and the accessors in
 * `detail` keep each finished table in a function-local static that the header's constants read
 * through. Tables refer to one another by key text, so a renamed key must be followed through the
 * defaults and lookups. Thickness and ink limit are worked out from a paper's fields on request,
 * and a binding's hard or soft kind decides which cover materials fit it.
 */
#include "core/druk/papiery.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <mupdf/fitz.h>
// qpdf: smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace {

using detail::general6;
using util::ojson;
using util::round_half_even;

// A data-sheet family: one paper per (grammage, sheet thickness in µm) pair.
void z_karty(std::vector<Tabela<Paper>::Entry>& out, const std::string& prefix, const std::string& rodzina,
             std::initializer_list<std::pair<int, int>> pary, bool powlekany = false) {
  for (auto [g, t] : pary) {
    Paper p;
    p.nazwa = rodzina + " " + std::to_string(g) + " g";
    p.gramatura = g;
    // µm divided by g/m², so 124 µm at 70 g gives 1.771.
    p.volumen = round_half_even(static_cast<double>(t) / g, 3);
    p.powlekany = powlekany;
    // The sheet's own thickness is kept because the rounded volumen can miss it: 165 µm at 170 g
    // gives 0.971, and 170 × 0.971 would come back as 0.1651 mm instead of 0.165.
    p.grubosc_um = t;
    // The grammage completes the key, so a family can list each grammage once; for a repeated key
    // the table's lookup would keep the first entry while iteration showed both.
    out.emplace_back(prefix + "-" + std::to_string(g), std::move(p));
  }
}

void material(std::vector<Tabela<Paper>::Entry>& out, const std::string& klucz, const std::string& nazwa, int g,
              const std::string& dla, bool powlekany = true, double volumen = 1.05) {
  Paper p;
  p.nazwa = nazwa;
  p.gramatura = g;
  p.volumen = volumen;
  p.powlekany = powlekany;
  p.dla = dla;
  out.emplace_back(klucz, std::move(p));
}

Paper staly(const char* nazwa, double g, double v, bool powlekany) {
  Paper p;
  p.nazwa = nazwa;
  p.gramatura = g;
  p.volumen = v;
  p.powlekany = powlekany;
  return p;
}

// The key "offset-80" must stay, because DOMYSLNY_PAPIER names it.
Tabela<Paper> build_papers() {
  std::vector<Tabela<Paper>::Entry> e;
  e.emplace_back("offset-80", staly("Offsetowy 80 g", 80, 1.25, false));
  e.emplace_back("offset-90", staly("Offsetowy 90 g", 90, 1.28, false));
  e.emplace_back("offset-100", staly("Offsetowy 100 g", 100, 1.25, false));
  e.emplace_back("vol-70-1.8", staly("Objętościowy 70 g vol 1.8", 70, 1.8, false));
  e.emplace_back("vol-80-2.0", staly("Objętościowy 80 g vol 2.0", 80, 2.0, false));
  e.emplace_back("vol-90-1.6", staly("Objętościowy 90 g vol 1.6", 90, 1.6, false));
  e.emplace_back("kreda-130", staly("Kreda 130 g", 130, 0.73, true));
  e.emplace_back("kreda-170", staly("Kreda 170 g", 170, 0.765, true));
  z_karty(e, "munken-cream15", "Munken Print Cream 15", {{70, 105}, {80, 120}, {90, 135}, {100, 150}});
  z_karty(e, "munken-cream18", "Munken Print Cream 18", {{70, 124}, {80, 144}, {90, 162}});
  z_karty(e, "munken-premium13", "Munken Premium Cream 13", {{80, 104}, {90, 117}, {100, 130}});
  z_karty(e, "holmen-cream16", "Holmen Book Cream 1.6", {{60, 92}, {70, 108}, {80, 123}});
  z_karty(e, "holmen-cream20", "Holmen Book Cream 2.0", {{60, 116}, {70, 136}, {80, 154}, {90, 174}});
  z_karty(e, "ecco-cream20", "Ecco Book Cream vol 2.0", {{70, 136}, {80, 160}});
  z_karty(e, "amber", "Offset Amber Graphic", {{70, 89}, {80, 99}, {90, 110}, {100, 122}, {120, 145}});
  z_karty(e, "kreda-mat", "Kreda matowa (Arctic Matt)", {{90, 87}, {115, 113}, {130, 129}, {150, 150}, {170, 172}},
          true);
  z_karty(e, "kreda-blysk", "Kreda satynowa (Arctic Silk+)", {{90, 82}, {115, 107}, {130, 125}, {150, 145}, {170, 165}},
          true);
  return Tabela<Paper>(std::move(e));
}

// Entries are filled by position: name, allowance in mm, hard cover, note. Several notes quote the
// allowance in words, so both change together; for "twarda-okragla" the 2.5 is the note's 1 mm for
// sewing plus 1.5 mm for rounding.
Tabela<Oprawa> build_oprawy() {
  return Tabela<Oprawa>({
      {"klejona",
       {"miękka klejona (broszura)", 0.7, false,
        "Doliczono 0,7 mm na klej — drukarnie podają 0,5–1 mm, potwierdź u swojej."}},
      {"klejona-pur",
       {"miękka klejona klejem PUR", 0.5, false,
        "Klej PUR: doliczono 0,5 mm — cieńsza i mocniejsza warstwa niż zwykły klej."}},
      {"szyta", {"miękka szyta nićmi", 1.0, false, "Szycie nićmi pogrubia grzbiet bardziej niż klejenie."}},
      {"zintegrowana",
       {"zintegrowana (miękka, grubszy karton, blok szyty)", 1.2, false,
        "Oprawa zintegrowana: doliczono 1,2 mm (szycie i grubszy karton) — potwierdź u introligatora."}},
      {"zeszytowa",
       {"zeszytowa (zszywki)", 0.0, false,
        "Oprawa zeszytowa (zszywki): grzbiet to tylko zagięcie — nic się na nim nie zmieści. Zszywa się "
        "zwykle do ok. 64–80 stron, a liczba stron musi być podzielna przez 4."}},
      {"twarda", {"twarda, blok klejony, grzbiet prosty", 0.0, true, ""}},
      {"twarda-szyta", {"twarda, blok szyty nićmi, grzbiet prosty", 1.0, true, ""}},
      {"twarda-okragla",
       {"twarda, blok szyty, grzbiet zaokrąglony", 2.5, true,
        "Grzbiet zaokrąglony: doliczono 1 mm na szycie i 1,5 mm na zaokrąglenie — ta wartość najbardziej "
        "zależy od introligatorni."}},
  });
}

// Must keep "karton-300" and "okleina-kreda-150", the keys domyslny_material_table() hands out as
// defaults.
Tabela<Paper> build_cover_stocks() {
  std::vector<Tabela<Paper>::Entry> e;
  // The order of grammages is the order materialy() returns, so 230 g comes after the heavier
  // boards here.
  for (int g : {250, 300, 350, 230})
    material(e, "karton-" + std::to_string(g), "Karton kredowy " + std::to_string(g) + " g", g, "miekka");
  for (int g : {230, 250, 300})
    material(e, "gc1-" + std::to_string(g), "Karton GC1 " + std::to_string(g) + " g (biały, powlekany z jednej strony)",
             g, "miekka", true, 1.3);
  for (int g : {250, 300})
    material(e, "gc2-" + std::to_string(g), "Karton GC2 " + std::to_string(g) + " g (kremowy spód)", g, "miekka", true,
             1.35);
  // Both finishes are added per grammage, so matt and gloss alternate in the list.
  for (int g : {250, 300, 350}) {
    material(e, "kreda-mat-" + std::to_string(g), "Kreda matowa " + std::to_string(g) + " g", g, "miekka");
    material(e, "kreda-blysk-" + std::to_string(g), "Kreda błyszcząca " + std::to_string(g) + " g", g, "miekka", true,
             0.95);
  }
  for (int g : {250, 300})
    material(e, "offset-okl-" + std::to_string(g), "Karton offsetowy " + std::to_string(g) + " g (niepowlekany)", g,
             "miekka", false, 1.2);
  for (int g : {170, 200})
    material(e, "kreda-okl-" + std::to_string(g), "Kreda " + std::to_string(g) + " g (okładka zeszytowa)", g, "miekka",
             true, 0.8);
  for (int g : {115, 130, 150, 170})
    material(e, "okleina-kreda-" + std::to_string(g), "Okleina: kreda " + std::to_string(g) + " g + folia", g, "twarda",
             true, 0.8);
  material(e, "okleina-offset-120", "Okleina: papier offsetowy 120 g", 120, "twarda", false, 1.2);
  material(e, "okleina-plotno", "Okleina: płótno introligatorskie", 125, "twarda", false, 2.0);
  material(e, "okleina-skorka", "Okleina: skórka ekologiczna", 220, "twarda", false, 2.0);
  return Tabela<Paper>(std::move(e));
}

const char* const NUMBERS_MSG = "Podaj liczby: gramaturę i volumen albo grubość kartki.";
// These bounds repeat the conditions in wlasny_papier() and must change with them.
const char* const RANGE_MSG = "Podaj grubość kartki (20–1000 µm) albo gramaturę (30–400 g) i volumen (0,5–3,5).";

// A number from a loosely typed value: null and empty text are 0; text must spell a number with
// a decimal point or an exponent (no decimal comma, not blanks only).
double own_number(const ojson& v) {
  if (v.is_null()) return 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& raw = v.get_ref<const std::string&>();
    // Tested before stripping, so "" counts as 0 while a text of blanks strips to nothing and is
    // refused below.
    if (raw.empty()) return 0.0;
    std::string s = util::strip(raw);
    std::string_view sv = s;
    // from_chars takes no leading plus, so one is dropped. "+-5" keeps its plus and fails instead
    // of passing as -5.
    if (sv.size() > 1 && sv[0] == '+' && sv[1] != '-' && sv[1] != '+') sv.remove_prefix(1);
    double out = 0.0;
    // from_chars ignores the locale and stops at the first character that does not fit, so
    // comparing the end pointer rejects "2,0" and "80g".
    auto r = std::from_chars(sv.data(), sv.data() + sv.size(), out, std::chars_format::general);
    if (!sv.empty() && r.ec == std::errc() && r.ptr == sv.data() + sv.size()) return out;
    if (!sv.empty() && r.ec == std::errc::result_out_of_range && r.ptr == sv.data() + sv.size())
      return out;  // too large or too small to hold: out of every range anyway
  }
  // Booleans, arrays and objects end here too, not just unreadable text.
  throw std::invalid_argument(NUMBERS_MSG);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace detail {

// Shortest general form with at most six significant digits, as paper names and notes write
// numbers (2.0 -> "2", 95.5 -> "95.5"); independent of the process locale.
std::string general6(double v) {
  // Six significant digits with sign and exponent fit well within 64 bytes, so the error code is
  // not checked. The text has no terminating zero; `r.ptr` marks its end.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

const Tabela<Paper>& papers_table() {
  static const Tabela<Paper> t = build_papers();
  return t;
}

const Tabela<int>& tac_limits_table() {
  static const Tabela<int> t({{"powlekany", 330}, {"niepowlekany", 300}});
  return t;
}

const Tabela<Oprawa>& oprawy_table() {
  static const Tabela<Oprawa> t = build_oprawy();
  return t;
}

// Derived from oprawy_table(), so keys and order match it and a new binding needs adding only
// there: "szyta" becomes "oprawa miękka szyta nićmi".
const Tabela<std::string>& bindings_table() {
  static const Tabela<std::string> t = [] {
    std::vector<Tabela<std::string>::Entry> e;
    for (const auto& [k, o] : oprawy_table()) e.emplace_back(k, "oprawa " + o.nazwa);
    return Tabela<std::string>(std::move(e));
  }();
  return t;
}

const Tabela<Paper>& cover_stocks_table() {
  static const Tabela<Paper> t = build_cover_stocks();
  return t;
}

const Tabela<std::string>& domyslny_material_table() {
  static const Tabela<std::string> t({{"miekka", "karton-300"}, {"twarda", "okleina-kreda-150"}});
  return t;
}

}  // namespace detail

double Paper::grubosc_mm() const {
  // A thickness of 0 counts as not given and falls through to the product below, where 90 g at
  // 1.28 gives 0.1152 mm.
  if (grubosc_um && *grubosc_um != 0.0) return round_half_even(*grubosc_um / 1000.0, 4);
  return round_half_even(gramatura * volumen / 1000.0, 4);
}

int Paper::tac() const { return TAC_LIMITS.at(powlekany ? "powlekany" : "niepowlekany"); }

Paper wlasny_papier(const ojson& gramatura, const ojson& volumen, const ojson& grubosc_um) {
  // All three values are parsed before a choice is made, so an unreadable grammage throws even
  // when the thickness alone would do.
  double g = own_number(gramatura);
  double v = own_number(volumen);
  double t = own_number(grubosc_um);
  Paper p;
  // Thickness goes first, bounds included. One outside the range is passed over, not refused: 5 µm
  // with 80 g and volumen 1.25 still gives a paper from the last two.
  if (t >= 20 && t <= 1000) {
    p.nazwa = "Własny papier (" + general6(t) + " µm)";
    // The grammage does not affect thickness here, since `grubosc_um` is set and wins; 80 stands
    // in when none was given. For the same reason volumen can stay 0.
    p.gramatura = g != 0.0 ? g : 80.0;
    p.volumen = 0.0;
    p.grubosc_um = t;
    return p;
  }
  if (g >= 30 && g <= 400 && v >= 0.5 && v <= 3.5) {
    p.nazwa = "Własny papier (" + general6(g) + " g, vol " + general6(v) + ")";
    p.gramatura = g;
    p.volumen = v;
    return p;
  }
  throw std::invalid_argument(RANGE_MSG);
}

bool twarda(std::string_view oprawa) {
  // An unknown key finds nothing and counts as soft, so materialy() then lists the soft-cover
  // materials.
  const Oprawa* o = OPRAWY.find(oprawa);
  return o && o->twarda;
}

std::vector<std::string> materialy(std::string_view oprawa) {
  const char* dla = twarda(oprawa) ? "twarda" : "miekka";
  std::vector<std::string> out;
  for (const auto& [k, p] : COVER_STOCKS)
    if (p.dla == dla) out.push_back(k);
  return out;
}

// A material that exists but belongs to the other kind of cover is replaced as well: "karton-300"
// asked for with "twarda" gives "okleina-kreda-150".
std::string material_dla(std::string_view oprawa, std::string_view klucz) {
  auto lista = materialy(oprawa);
  if (std::find(lista.begin(), lista.end(), klucz) != lista.end()) return std::string(klucz);
  return DOMYSLNY_MATERIAL.at(twarda(oprawa) ? "twarda" : "miekka");
}

}  // namespace tarvo::core
