/*
 * Works out the printed body of a book (spine, size, weight) and turns a typeset PDF into a
 * PDF/X-3 for the printer, then checks the result. Fixed tables of papers, bindings and cover
 * stocks feed `spine_width`; `book_body` adds weights to that spine, and `compare_papers` repeats
 * it for each paper in the table. On the PDF side `to_pdfx` prepares grey, runs Ghostscript on a
 * temporary output, completes the document information and sets page boxes before the target is
 * replaced. `preflight` only reads: it gathers colour spaces, fonts, output intent and boxes into
 * problems and warnings. The lookup tables are the only state kept between calls. Lengths are in
 * millimetres in the interface and in points inside the PDF code.
 */
#include "core/prepress.hpp"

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

#include "core/zasoby.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace {

using util::ojson;
using util::round_half_even;

// Shortest general form with at most six significant digits, as paper names and notes write
// numbers (2.0 -> "2", 95.5 -> "95.5"); independent of the process locale.
std::string general6(double v) {
  // Six significant digits means a large value turns to an exponent: 1234567 gives "1.23457e+06".
  // The result is not null-terminated, so the string is cut at `r.ptr`.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// A data-sheet family: one paper per (grammage, sheet thickness in µm) pair.
void z_karty(std::vector<Tabela<Paper>::Entry>& out, const std::string& prefix, const std::string& rodzina,
             std::initializer_list<std::pair<int, int>> pary, bool powlekany = false) {
  // Bulk is thickness over grammage, so {70, 105} gives 105 / 70 = 1.5 and {70, 124} gives 1.771.
  // The measured thickness is stored as well and `grubosc_mm` prefers it, so the rounding of the
  // bulk never reaches the spine.
  for (auto [g, t] : pary) {
    Paper p;
    p.nazwa = rodzina + " " + std::to_string(g) + " g";
    p.gramatura = g;
    p.volumen = round_half_even(static_cast<double>(t) / g, 3);
    p.powlekany = powlekany;
    p.grubosc_um = t;
    out.emplace_back(prefix + "-" + std::to_string(g), std::move(p));
  }
}

// `dla` ("miekka" or "twarda") decides which bindings `materialy` offers the stock for; another
// spelling would leave it out of both lists. The defaults describe a coated stock with bulk 1.05.
void material(std::vector<Tabela<Paper>::Entry>& out, const std::string& klucz, const std::string& nazwa,
              int g, const std::string& dla, bool powlekany = true, double volumen = 1.05) {
  Paper p;
  p.nazwa = nazwa;
  p.gramatura = g;
  p.volumen = volumen;
  p.powlekany = powlekany;
  p.dla = dla;
  out.emplace_back(klucz, std::move(p));
}

// Leaves `grubosc_um` unset, so the thickness of these papers is computed from grammage and bulk.
Paper staly(const char* nazwa, double g, double v, bool powlekany) {
  Paper p;
  p.nazwa = nazwa;
  p.gramatura = g;
  p.volumen = v;
  p.powlekany = powlekany;
  return p;
}

// Two kinds of entry meet here: papers given by bulk, and data-sheet families given by measured
// sheet thickness, whose keys are the prefix plus the grammage, as in "amber-80".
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
  z_karty(e, "kreda-mat", "Kreda matowa (Arctic Matt)",
          {{90, 87}, {115, 113}, {130, 129}, {150, 150}, {170, 172}}, true);
  z_karty(e, "kreda-blysk", "Kreda satynowa (Arctic Silk+)",
          {{90, 82}, {115, 107}, {130, 125}, {150, 145}, {170, 165}}, true);
  return Tabela<Paper>(std::move(e));
}

// The number is the millimetres added to the block for glue, sewing or rounding, and the flag
// marks a hard binding, for which `spine_width` adds two boards on top. An empty note adds no
// remark to the result.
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

// "karton-300" and "okleina-kreda-150" are named elsewhere as defaults, in
// `domyslny_material_table` and `book_body`, so the loops that generate these keys must keep
// producing them.
Tabela<Paper> build_cover_stocks() {
  std::vector<Tabela<Paper>::Entry> e;
  for (int g : {250, 300, 350, 230})
    material(e, "karton-" + std::to_string(g), "Karton kredowy " + std::to_string(g) + " g", g, "miekka");
  for (int g : {230, 250, 300})
    material(e, "gc1-" + std::to_string(g),
             "Karton GC1 " + std::to_string(g) + " g (biały, powlekany z jednej strony)", g, "miekka", true, 1.3);
  for (int g : {250, 300})
    material(e, "gc2-" + std::to_string(g), "Karton GC2 " + std::to_string(g) + " g (kremowy spód)", g,
             "miekka", true, 1.35);
  for (int g : {250, 300, 350}) {
    material(e, "kreda-mat-" + std::to_string(g), "Kreda matowa " + std::to_string(g) + " g", g, "miekka");
    material(e, "kreda-blysk-" + std::to_string(g), "Kreda błyszcząca " + std::to_string(g) + " g", g,
             "miekka", true, 0.95);
  }
  for (int g : {250, 300})
    material(e, "offset-okl-" + std::to_string(g), "Karton offsetowy " + std::to_string(g) + " g (niepowlekany)",
             g, "miekka", false, 1.2);
  for (int g : {170, 200})
    material(e, "kreda-okl-" + std::to_string(g), "Kreda " + std::to_string(g) + " g (okładka zeszytowa)", g,
             "miekka", true, 0.8);
  for (int g : {115, 130, 150, 170})
    material(e, "okleina-kreda-" + std::to_string(g), "Okleina: kreda " + std::to_string(g) + " g + folia", g,
             "twarda", true, 0.8);
  material(e, "okleina-offset-120", "Okleina: papier offsetowy 120 g", 120, "twarda", false, 1.2);
  material(e, "okleina-plotno", "Okleina: płótno introligatorskie", 125, "twarda", false, 2.0);
  material(e, "okleina-skorka", "Okleina: skórka ekologiczna", 220, "twarda", false, 2.0);
  return Tabela<Paper>(std::move(e));
}

// Thrown by `own_number` when a value cannot be read as a number; a readable number outside the
// limits gets `RANGE_MSG` from `wlasny_papier` instead.
const char* const NUMBERS_MSG = "Podaj liczby: gramaturę i volumen albo grubość kartki.";
const char* const RANGE_MSG =
    "Podaj grubość kartki (20–1000 µm) albo gramaturę (30–400 g) i volumen (0,5–3,5).";

// A number from a loosely typed value: null and empty text are 0; text must spell a number with
// a decimal point or an exponent (no decimal comma, not blanks only).
double own_number(const ojson& v) {
  // Zero stands for "not given": it lies outside the ranges `wlasny_papier` accepts, so an empty
  // field simply fails to qualify.
  if (v.is_null()) return 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& raw = v.get_ref<const std::string&>();
    if (raw.empty()) return 0.0;
    std::string s = util::strip(raw);
    std::string_view sv = s;
    // `from_chars` does not accept a leading plus, so one is dropped. With "+-5" the plus stays
    // and the text is refused, as a number may have one sign only.
    if (sv.size() > 1 && sv[0] == '+' && sv[1] != '-' && sv[1] != '+') sv.remove_prefix(1);
    double out = 0.0;
    auto r = std::from_chars(sv.data(), sv.data() + sv.size(), out, std::chars_format::general);
    // The whole text must be consumed: "1.5" passes, while "1,5" stops at the comma and "80 g" at
    // the blank, and both end in the exception below.
    if (!sv.empty() && r.ec == std::errc() && r.ptr == sv.data() + sv.size()) return out;
    if (!sv.empty() && r.ec == std::errc::result_out_of_range && r.ptr == sv.data() + sv.size())
      return out;  // too large or too small to hold: out of every range anyway
  }
  throw std::invalid_argument(NUMBERS_MSG);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace detail {

// A table inside a function is built on the first call, and C++ lets one thread build it while
// others wait. This frees callers from the initialisation order of globals in different source
// files.
const Tabela<Paper>& papers_table() {
  static const Tabela<Paper> t = build_papers();
  return t;
}

// The two keys are exactly the strings `Paper::tac` chooses between; renaming one means changing
// both places.
const Tabela<int>& tac_limits_table() {
  static const Tabela<int> t({{"powlekany", 330}, {"niepowlekany", 300}});
  return t;
}

const Tabela<Oprawa>& oprawy_table() {
  static const Tabela<Oprawa> t = build_oprawy();
  return t;
}

// Derived from `oprawy_table`, so a new binding gets its display name here without a second entry:
// "szyta" becomes "oprawa miękka szyta nićmi". Calling the function rather than a global ensures
// the source table exists first.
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

// Each value must be a cover stock key whose `dla` equals the key on its left, because
// `material_dla` returns it without checking.
const Tabela<std::string>& domyslny_material_table() {
  static const Tabela<std::string> t({{"miekka", "karton-300"}, {"twarda", "okleina-kreda-150"}});
  return t;
}

}  // namespace detail

// A measured thickness wins over the computed one, and a stored zero counts as unset. With 105 µm
// the sheet is 0.105 mm; without a measurement 80 g at bulk 1.25 gives 80 × 1.25 / 1000 = 0.1 mm.
double Paper::grubosc_mm() const {
  if (grubosc_um && *grubosc_um != 0.0) return round_half_even(*grubosc_um / 1000.0, 4);
  return round_half_even(gramatura * volumen / 1000.0, 4);
}

// Picks the ink limit by coating alone: 330 for coated stock, 300 for uncoated.
int Paper::tac() const { return TAC_LIMITS.at(powlekany ? "powlekany" : "niepowlekany"); }

// All three values are converted before a choice is made, so unreadable text in a field that would
// not be used still raises the error. Thickness is tried first, then grammage with bulk; one of
// the two routes has to be within range.
Paper wlasny_papier(const ojson& gramatura, const ojson& volumen, const ojson& grubosc_um) {
  double g = own_number(gramatura);
  double v = own_number(volumen);
  double t = own_number(grubosc_um);
  Paper p;
  if (t >= 20 && t <= 1000) {
    p.nazwa = "Własny papier (" + general6(t) + " µm)";
    // Weight still needs a grammage when only the thickness is known, so 80 g is assumed. A
    // grammage given beside a thickness is taken without the 30–400 check.
    p.gramatura = g != 0.0 ? g : 80.0;
    // The bulk may stay zero because `grubosc_mm` uses the thickness stored on the next line.
    p.volumen = 0.0;
    p.grubosc_um = t;
    return p;
  }
  // Both limits are inclusive and both numbers must qualify. A 90 g paper with bulk 2 passes and
  // yields a sheet of 0.18 mm.
  if (g >= 30 && g <= 400 && v >= 0.5 && v <= 3.5) {
    p.nazwa = "Własny papier (" + general6(g) + " g, vol " + general6(v) + ")";
    p.gramatura = g;
    p.volumen = v;
    return p;
  }
  throw std::invalid_argument(RANGE_MSG);
}

// An unknown binding key counts as soft, which also decides the list and the default material it
// gets below.
bool twarda(std::string_view oprawa) {
  const Oprawa* o = OPRAWY.find(oprawa);
  return o && o->twarda;
}

// Splits the cover stocks by the kind of binding only, so all soft bindings share one list of keys
// and all hard ones the other.
std::vector<std::string> materialy(std::string_view oprawa) {
  const char* dla = twarda(oprawa) ? "twarda" : "miekka";
  std::vector<std::string> out;
  for (const auto& [k, p] : COVER_STOCKS)
    if (p.dla == dla) out.push_back(k);
  return out;
}

// Keeps the chosen material when it suits the binding and otherwise falls back to the default.
// Switching from a soft to a hard binding with "karton-300" chosen therefore gives
// "okleina-kreda-150".
std::string material_dla(std::string_view oprawa, std::string_view klucz) {
  auto lista = materialy(oprawa);
  if (std::find(lista.begin(), lista.end(), klucz) != lista.end()) return std::string(klucz);
  return DOMYSLNY_MATERIAL.at(twarda(oprawa) ? "twarda" : "miekka");
}

// ---------------------------------------------------------------------------------------------

SpineResult spine_width(long long pages, const Paper& paper, std::string_view binding, double board_mm) {
  // The spine is sheets times sheet thickness plus the binding's allowance. For 200 pages on
  // "offset-80", glued: 100 sheets × 0.1 mm = 10 mm, plus 0.7 mm of glue, gives 10.7 mm.
  SpineResult r;
  if (pages % 2 != 0) {
    // The padded count of the largest odd number has no signed value; the note counts unsigned
    // and the block keeps the last whole sheet.
    const bool top = pages == std::numeric_limits<long long>::max();
    r.uwagi.push_back("Skład ma " + util::pages_pl(pages) + ", a kartka ma dwie — blok dobito do " +
                      (top ? std::to_string(static_cast<unsigned long long>(pages) + 1) : std::to_string(pages + 1)) +
                      ". Drukarnie zwykle proszą o objętość podzielną przez 4 albo 8 (arkusz drukarski), "
                      "więc zapytaj swoją, zanim zamówisz nakład.");
    pages = top ? pages - 1 : pages + 1;
  }
  // Compared after the padding above, so 31 pages have already become 32 and get no such remark.
  if (pages < 32 && binding != "zeszytowa")
    r.uwagi.push_back("Poniżej ok. 32 stron oprawa klejona bywa niemożliwa — zapytaj drukarnię o zszywkę.");
  // The count is even by now, so the division loses nothing.
  long long sheets = pages / 2;
  double block = static_cast<double>(sheets) * paper.grubosc_mm();
  double allowance = 0.0;
  if (const Oprawa* o = OPRAWY.find(binding)) {
    // The binding's remark goes in before the board and staple remarks, so the general advice
    // stands first in the list.
    allowance = o->dodatki_mm;
    if (!o->uwaga.empty()) r.uwagi.push_back(o->uwaga);
    if (o->twarda) {
      // One board lies on the front and one on the back, hence twice its thickness. A rounded hard
      // spine with 2.5 mm board gets 2.5 + 5 = 7.5 mm in total.
      allowance += 2 * board_mm;
      r.uwagi.push_back("Oprawa twarda: doliczono 2 × " + general6(board_mm) +
                        " mm tektury. Grzbiet okładki twardej projektuje się pod konkretną introligatornię — "
                        "wymiar zawsze potwierdź przed drukiem.");
    }
    if (binding == "zeszytowa" && pages > 80)
      r.uwagi.push_back(util::pages_pl(pages) +
                        " to dużo na zszywki — zapytaj drukarnię albo wybierz oprawę klejoną.");
  } else {
    // The allowance stays zero for an unknown key; the caller still gets a figure, with this
    // remark attached.
    r.uwagi.push_back("Nieznany typ oprawy „" + std::string(binding) + "” — policzono sam blok.");
  }
  // Rounded once from the unrounded sum, not added up from the two rounded parts stored below, so
  // rounding errors do not pile up.
  double spine = round_half_even(block + allowance, 2);
  if (spine < 3) r.uwagi.push_back("Grzbiet poniżej 3 mm — nie zmieści się na nim tekst.");
  r.mm = spine;
  r.blok_mm = round_half_even(block, 2);
  r.dodatki_mm = round_half_even(allowance, 2);
  r.kartek = sheets;
  return r;
}

// Adds first and rounds afterwards. With 12.04 g and 3.04 g the total is 15.1 g, though the parts
// shown in `as_dict` read 12.0 and 3.0.
double BookBody::masa_g() const { return round_half_even(masa_bloku_g + masa_okladki_g, 1); }

// The masses are kept unrounded in the struct and rounded only on the way out; the spine arrives
// already rounded to two decimals from `spine_width`.
ojson BookBody::as_dict() const {
  ojson d = ojson::object();
  d["stron"] = stron;
  d["wymiary_mm"] = ojson::array({szerokosc_mm, wysokosc_mm, grzbiet_mm});
  d["grzbiet_mm"] = grzbiet_mm;
  d["masa_g"] = masa_g();
  d["w_tym_blok_g"] = round_half_even(masa_bloku_g, 1);
  d["w_tym_okladka_g"] = round_half_even(masa_okladki_g, 1);
  d["papier"] = papier;
  d["oprawa"] = oprawa;
  d["uwagi"] = uwagi;
  return d;
}

BookBody book_body(long long pages, double trim_w, double trim_h, const Paper& paper, std::string_view binding,
                   const std::optional<Paper>& cover, double flap_mm, double board_mm) {
  SpineResult s = spine_width(pages, paper, binding, board_mm);
  // Each length is divided by 1000 before multiplying, so the figures agree to the last digit.
  double sheet_area = (trim_w / 1000) * (trim_h / 1000);
  // Sheets × area in m² × grammage. For 200 pages of 148 × 210 mm at 80 g: 100 × 0.03108 × 80 =
  // 248.64 g. The sheet count comes from the spine result, so the padded page is weighed too.
  double block_mass = static_cast<double>(s.kartek) * sheet_area * paper.gramatura;
  // Without a cover the weight is taken as for "karton-300", whatever the binding. The reference
  // points into the caller's optional or the table, so no paper is copied.
  const Paper& material = cover ? *cover : COVER_STOCKS.at("karton-300");
  // The cover is one flat piece: front, back, spine and two flaps. With trim 148 × 210 mm, spine
  // 10.7 mm and no flaps it is 306.7 × 210 mm, about 0.0644 m², or 19.3 g at 300 g/m².
  double cover_area = (2 * trim_w + s.mm + 2 * flap_mm) / 1000 * (trim_h / 1000);
  double cover_mass = cover_area * material.gramatura;
  BookBody b;
  b.uwagi = s.uwagi;
  if (twarda(binding)) {
    // Two panels of trim size and a strip as wide as the spine, times the board thickness, all in
    // metres. At 148 × 210 mm with a 15 mm spine and 2.5 mm board this is about 0.000163 m³, or
    // 114 g. It comes on top of the covering material weighed above.
    double board_volume =
        (2 * (trim_w / 1000) * (trim_h / 1000) + (s.mm / 1000) * (trim_h / 1000)) * (board_mm / 1000);
    cover_mass += board_volume * 700000;  // board density 700 kg/m³, in g/m³
    b.uwagi.push_back("Masa oprawy twardej liczona przy gęstości tektury 700 kg/m³ — potwierdź u introligatora.");
  }
  // An odd count is reported padded by one, in step with `spine_width`; the largest value is
  // exempt because adding one would overflow.
  b.stron = pages % 2 != 0 && pages < std::numeric_limits<long long>::max() ? pages + 1 : pages;
  b.szerokosc_mm = trim_w;
  b.wysokosc_mm = trim_h;
  b.grzbiet_mm = s.mm;
  b.masa_bloku_g = block_mass;
  b.masa_okladki_g = cover_mass;
  b.papier = paper.nazwa;
  // A binding missing from the table is shown by its raw key, next to the remark `spine_width` has
  // already made.
  const std::string* name = BINDINGS.find(binding);
  b.oprawa = name ? *name : std::string(binding);
  return b;
}

std::vector<ojson> compare_papers(long long pages, double trim_w, double trim_h, std::string_view binding,
                                  double board_mm) {
  // Every row uses the same default cover and no flaps, so the rows differ only through the inner
  // paper and the spine it gives.
  std::vector<ojson> rows;
  rows.reserve(PAPERS.size());
  for (const auto& [key, paper] : PAPERS) {
    BookBody b = book_body(pages, trim_w, trim_h, paper, binding, std::nullopt, 0.0, board_mm);
    ojson row = ojson::object();
    row["klucz"] = key;
    row["papier"] = paper.nazwa;
    row["kartka_mm"] = paper.grubosc_mm();
    row["grzbiet_mm"] = b.grzbiet_mm;
    row["masa_g"] = b.masa_g();
    rows.push_back(std::move(row));
  }
  // The stable sort leaves papers with equal spines in the order of the table, so the list does
  // not shuffle between calls.
  std::stable_sort(rows.begin(), rows.end(), [](const ojson& a, const ojson& b) {
    return a["grzbiet_mm"].get<double>() < b["grzbiet_mm"].get<double>();
  });
  return rows;
}

// ---------------------------------------------------------------------------------------------
// Page boxes and PDF/X-3

namespace {

namespace fs = std::filesystem;

// PDF lengths are in points, 72 to the inch of 25.4 mm; a 3 mm bleed is about 8.504 pt.
constexpr double PT_PER_MM = 72.0 / 25.4;

double mm_of(double pt) { return pt / 72 * 25.4; }

// Four numbers of a rectangle, lower left first whatever corner order the file wrote.
struct Box {
  // After `box_of` has built it, x0 ≤ x1 and y0 ≤ y1, which the margin and size subtractions below
  // rely on.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Throws on a missing or malformed box, with `what` naming it in the message. PDF lets a rectangle
// be given by either pair of opposite corners, so the smaller and larger coordinates are sorted
// out here.
Box box_of(QPDFObjectHandle arr, const char* what) {
  if (!arr.isRectangle()) throw std::runtime_error(std::string(what) + " nie jest prostokątem");
  auto r = arr.getArrayAsRectangle();
  return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
}

QPDFObjectHandle box_array(const Box& b) {
  return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(b.x0, b.y0, b.x1, b.y1));
}

void open_pdf(QPDF& pdf, const fs::path& path) {
  // Stops qpdf from printing warnings about damage it can repair; damage it cannot repair still
  // arrives as an exception.
  pdf.setSuppressWarnings(true);
  const std::string name = path.string();
  // qpdf reads objects from the source as they are needed, so the source must stay intact for as
  // long as `pdf` is in use.
  pdf.processFile(name.c_str());
}

// A temporary file beside a target, removed unless released.
class TempFile {
 public:
  explicit TempFile(fs::path p) : path_(std::move(p)) {}
  ~TempFile() {
    if (!path_.empty()) {
      // The error code overload is used because a destructor must not throw, and a file that was
      // never created or is already gone is no failure.
      std::error_code ec;
      fs::remove(path_, ec);
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const fs::path& path() const { return path_; }
  // To be called after the file has been moved to its final place; an empty path tells the
  // destructor to leave things alone.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// A bare name such as "book.pdf" has an empty parent, which stands for the current folder.
fs::path folder_of(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Writes the document beside `target` and renames it over the target only once it is complete.
void save_over(QPDF& pdf, const fs::path& target) {
  TempFile tmp(util::unique_sibling(folder_of(target), "pdf-", ".pdf"));
  {
    // The writer keeps the name it is given until it has written.
    const std::string name = tmp.path().string();
    QPDFWriter w(pdf, name.c_str());
    w.write();
  }
  // Releasing comes after placing: if the move throws, the destructor still removes the temporary
  // file.
  util::place_file(tmp.path(), target);
  tmp.release();
}

std::string bleed_message(double bleed_mm) {
  return "Spad " + util::format_float(bleed_mm) + " mm większy niż strona.";
}

// A bleed fits a page when it is not negative and leaves a trim box of positive size.
bool bleed_fits(const Box& mb, double b) {
  if (!std::isfinite(b) || b < 0) return false;
  return mb.x1 - b > mb.x0 + b && mb.y1 - b > mb.y0 + b;
}

// The shape `to_pdfx` returns for an expected failure: "plik" is null and the reason stands under
// "błąd", a key the successful result does not have.
ojson failed_conversion(const std::string& message) {
  ojson r = ojson::object();
  r["plik"] = nullptr;
  r["błąd"] = message;
  return r;
}

// A PostScript literal string: backslash and parentheses escaped, bytes outside printable ASCII
// (line ends included) in octal, so the text stays one string on one line.
std::string ps_literal(std::string_view bytes) {
  std::string out = "(";
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '(' || c == ')') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      // Always three octal digits, so a digit that follows is not drawn into the escape: a line
      // feed before "1" becomes "\0121", which reads back as two characters.
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += ')';
  return out;
}

// A text for the document information: ASCII as a literal string; anything else as UTF-16BE hex
// with a byte-order mark, which is how a PDF text string carries characters beyond PDFDocEncoding.
std::string ps_text(std::string_view utf8) {
  // Broken UTF-8 is repaired first, so the conversion to code points below has well-formed input.
  // "Żar" comes out as <FEFF017B00610072>.
  std::string text = util::fix_utf8(utf8);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ps_literal(text);
  std::string out = "<FEFF";
  char buf[8];
  for (char32_t cp : util::to_u32(text)) {
    // Characters above U+FFFF need a surrogate pair. For U+1F4D6 the offset is 0xF4D6: its upper
    // bits give D83D, its lower ten bits DCD6.
    if (cp >= 0x10000) {
      char32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(0xD800 + (v >> 10)));
      out += buf;
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cp));
    }
    out += buf;
  }
  out += '>';
  return out;
}

// Creates a file that did not exist before (never follows or replaces another file).
void write_new_file(const fs::path& path, const std::string& bytes) {
  // O_EXCL makes the call fail if the name exists, even as a symbolic link. Mode 0600 keeps the
  // script readable by the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("Nie da się zapisać pliku " + path.string() + ": " + util::describe_errno(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // One write may take fewer bytes than asked for, so the loop continues from `done`; a call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before `close`, which may overwrite errno and hide the real cause.
      int e = errno;
      ::close(fd);
      throw std::runtime_error("Nie da się zapisać pliku " + path.string() + ": " + util::describe_errno(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some filesystems report a failed write only on closing, so this result counts as well.
  if (::close(fd) != 0)
    throw std::runtime_error("Nie da się zapisać pliku " + path.string() + ": " + util::describe_errno(errno));
}

// The last `n` code points of a program's output.
std::string tail(const std::string& text, std::size_t n) {
  // Cut by code points after repair, so the message never begins in the middle of a multi-byte
  // character. It keeps the end because programs usually state the fatal error last.
  std::string t = util::fix_utf8(text);
  std::size_t len = util::cp_length(t);
  return len <= n ? t : util::cp_substr(t, len - n);
}

// The document information a PDF/X-3 file must carry, added where Ghostscript left it out.
void complete_pdfx_info(const fs::path& path) {
  QPDF pdf;
  open_pdf(pdf, path);
  QPDFObjectHandle trailer = pdf.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  bool changed = false;
  // A missing dictionary is created as an indirect object, since the trailer's /Info entry has to
  // be a reference.
  if (!info.isDictionary()) {
    info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
    changed = true;
  }
  // Taken once, so that creation and modification dates agree when both are missing. Dates already
  // present are kept.
  std::string now = QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time());
  if (!info.getKey("/CreationDate").isString()) {
    info.replaceKey("/CreationDate", QPDFObjectHandle::newString(now));
    changed = true;
  }
  if (!info.getKey("/ModDate").isString()) {
    info.replaceKey("/ModDate", QPDFObjectHandle::newString(now));
    changed = true;
  }
  if (!info.getKey("/GTS_PDFXVersion").isString()) {
    info.replaceKey("/GTS_PDFXVersion", QPDFObjectHandle::newString("PDF/X-3:2002"));
    changed = true;
  }
  QPDFObjectHandle trapped = info.getKey("/Trapped");
  // PDF/X wants a definite answer, so a missing key, "/Unknown" or a value of another type becomes
  // /False; /True is respected.
  if (!trapped.isName() || (trapped.getName() != "/True" && trapped.getName() != "/False")) {
    info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
    changed = true;
  }
  // The file is rewritten only when something was added; otherwise it stays byte for byte as
  // Ghostscript wrote it.
  if (changed) save_over(pdf, path);
}

// Whether the bleed fits every page of `src`; a file qpdf cannot read is left to Ghostscript.
bool bleed_fits_source(const fs::path& src, double bleed_mm) {
  // Converted to points once. A negative or non-finite bleed is refused before the source is
  // opened, so the leniency towards unreadable files does not cover it.
  double b = bleed_mm * PT_PER_MM;
  if (!std::isfinite(b) || b < 0) return false;
  try {
    QPDF pdf;
    open_pdf(pdf, src);
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages())
      if (!bleed_fits(box_of(page.getMediaBox(), "MediaBox"), b)) return false;
  } catch (const std::exception&) {
  }
  return true;
}

}  // namespace

ojson set_boxes(const fs::path& pdf, double bleed_mm, const std::optional<fs::path>& out) {
  // Without `out`, or with an empty path, the source itself is replaced.
  fs::path target = out && !out->empty() ? *out : pdf;
  double b = bleed_mm * PT_PER_MM;
  ojson answer = ojson::object();
  std::optional<Box> last_trim;
  {
    QPDF doc;
    open_pdf(doc, pdf);
    // Boxes are written on the page itself; an inherited MediaBox would otherwise stay implicit.
    QPDFPageDocumentHelper pages(doc);
    pages.pushInheritedAttributesToPage();
    for (auto& page : pages.getAllPages()) {
      Box mb = box_of(page.getMediaBox(), "MediaBox");
      // Returning here leaves the disk untouched: earlier pages were changed only in memory, and
      // saving happens after the last page has passed.
      if (!bleed_fits(mb, b)) {
        answer["ok"] = false;
        answer["błąd"] = bleed_message(bleed_mm);
        return answer;
      }
      // The bleed is taken off each side of the page. A page of 154 × 216 mm with 3 mm of bleed
      // gets a trim of 148 × 210 mm.
      Box trim{mb.x0 + b, mb.y0 + b, mb.x1 - b, mb.y1 - b};
      QPDFObjectHandle dict = page.getObjectHandle();
      dict.replaceKey("/TrimBox", box_array(trim));
      // Bleed and crop both take the full page, so the bleed area is neither cut nor hidden by a
      // narrower box the page had before.
      dict.replaceKey("/BleedBox", box_array(mb));
      dict.replaceKey("/CropBox", box_array(mb));
      // The answer reports the trim of the last page only; in a document of mixed sizes the others
      // differ. With no pages the "trimbox_mm" key is left out.
      last_trim = trim;
    }
    save_over(doc, target);
  }
  answer["ok"] = true;
  if (last_trim)
    answer["trimbox_mm"] = ojson::array({round_half_even(mm_of(last_trim->x1 - last_trim->x0), 1),
                                         round_half_even(mm_of(last_trim->y1 - last_trim->y0), 1)});
  answer["spad_mm"] = bleed_mm;
  return answer;
}

// The program's own profile comes first, then the candidates in their listed order. The error code
// overload turns a path that cannot be examined into a skipped one instead of an exception.
std::optional<fs::path> _icc() {
  if (auto own = profil_icc("FOGRA39L_coated.icc")) return own;
  for (std::string_view c : ICC_CANDIDATES) {
    std::error_code ec;
    if (fs::is_regular_file(fs::path(c), ec)) return fs::path(c);
  }
  return std::nullopt;
}

// Builds a small PostScript program that Ghostscript runs before the book. It sets the document
// information, loads the ICC profile into a stream object, describes the printing condition and
// hangs that description on the catalog. The objects must be defined before they are filled or
// referred to, so the order of the lines matters. Title, condition and path go through the
// escaping helpers, so a parenthesis in a title cannot end the string early.
std::string _pdfx_definition(const fs::path& icc, const std::string& title, const std::string& condition) {
  // RegistryName of the FOGRA39 characterisation in the ICC's registry of printing conditions.
  const char* registry = "http://www.color.org";
  std::string cond = ps_text(condition);
  std::string s;
  s += "%!\n";
  s += "[ /Title " + ps_text(title) + " /GTS_PDFXVersion (PDF/X-3:2002) /Trapped /False /DOCINFO pdfmark\n";
  // The profile's stream is declared here, and the next line gives it /N 4, the four components of
  // CMYK, so `icc` has to be a CMYK profile.
  s += "[ /_objdef {icc_PDFX} /type /stream /OBJ pdfmark\n";
  s += "[ {icc_PDFX} <</N 4>> /PUT pdfmark\n";
  // The script opens the profile by itself while it runs, which is why `to_pdfx` must grant
  // Ghostscript read access to this very path.
  s += "[ {icc_PDFX} " + ps_literal(icc.generic_string()) + " (r) file /PUT pdfmark\n";
  s += "[ /_objdef {OutputIntent_PDFX} /type /dict /OBJ pdfmark\n";
  s += "[ {OutputIntent_PDFX} <<\n";
  s += "  /Type /OutputIntent /S /GTS_PDFX\n";
  s += "  /OutputCondition " + cond + "\n";
  s += "  /OutputConditionIdentifier " + cond + "\n";
  s += "  /RegistryName (" + std::string(registry) + ")\n";
  s += "  /DestOutputProfile {icc_PDFX}\n";
  s += ">> /PUT pdfmark\n";
  s += "[ {Catalog} <</OutputIntents [ {OutputIntent_PDFX} ]>> /PUT pdfmark\n";
  return s;
}

namespace {

// True only for the two-element form [/ICCBased stream] whose profile has one component; RGB and
// CMYK profiles, with three and four, are left alone.
bool icc_grey(QPDFObjectHandle space) {
  if (!space.isArray() || space.getArrayNItems() != 2) return false;
  QPDFObjectHandle kind = space.getArrayItem(0);
  QPDFObjectHandle profile = space.getArrayItem(1);
  if (!kind.isName() || kind.getName() != "/ICCBased" || !profile.isStream()) return false;
  QPDFObjectHandle n = profile.getDict().getKey("/N");
  return n.isInteger() && n.getIntValue() == 1;
}

// Resource dictionaries are the only ones whose /ColorSpace is itself a dictionary (an image's,
// a shading's or a group's names one space), so pictures keep their own colour.
int grey_resources_to_device(QPDFObjectHandle obj, int depth, std::set<QPDFObjGen>& seen) {
  // Depth is tested before the object is recorded in `seen`. An indirect object cut off here is
  // therefore not marked as done, and the loop over all objects in `_grey_as_device_grey` can
  // still start from it.
  if (depth > 12 || !obj.isInitialized()) return 0;
  // Only indirect objects can be shared or form a cycle, so only they are recorded; a direct one
  // lives inside a single parent.
  if (obj.isIndirect() && !seen.insert(obj.getObjGen()).second) return 0;
  int changed = 0;
  if (obj.isArray()) {
    for (int i = 0; i < obj.getArrayNItems(); ++i) changed += grey_resources_to_device(obj.getArrayItem(i), depth + 1, seen);
    return changed;
  }
  QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
  if (!dict.isDictionary()) return 0;
  for (const std::string& key : dict.getKeys()) {
    QPDFObjectHandle value = dict.getKey(key);
    if (key == "/ColorSpace" && value.isDictionary()) {
      // `getKeys` returns a set of its own, so replacing entries during the loop is allowed. The
      // resource name stays and only its meaning changes, so content streams that select it need
      // no edit.
      for (const std::string& name : value.getKeys())
        if (icc_grey(value.getKey(name))) {
          value.replaceKey(name, QPDFObjectHandle::newName("/DeviceGray"));
          ++changed;
        }
    }
    // /Parent is skipped because it leads back up the page tree and would use up the depth on
    // other pages.
    if (key != "/Parent") changed += grey_resources_to_device(value, depth + 1, seen);
  }
  return changed;
}

}  // namespace

// True means `dst` now holds the changed copy; false tells the caller to go on with `src`, which
// is not modified in either case.
bool _grey_as_device_grey(const fs::path& src, const fs::path& dst) {
  QPDF pdf;
  try {
    open_pdf(pdf, src);
    std::set<QPDFObjGen> seen;
    int changed = 0;
    // One `seen` set serves all starting points, so an object reached through several others is
    // handled and counted once.
    for (QPDFObjectHandle obj : pdf.getAllObjects()) changed += grey_resources_to_device(obj, 0, seen);
    // With nothing to change no copy is written, sparing a full rewrite of a large book.
    if (changed == 0) return false;
    const std::string name = dst.string();
    QPDFWriter w(pdf, name.c_str());
    w.write();
    return true;
  } catch (const std::exception&) {
    // Ghostscript reads the file as it is and says what is wrong with it.
    return false;
  }
}

ojson to_pdfx(const fs::path& src, const fs::path& out, const std::string& title, const std::string& condition,
              double bleed_mm) {
  // Absolute paths: nothing the user named can be taken for an option of Ghostscript.
  fs::path src_p = fs::absolute(src);
  // `parent_path` of an absolute path is not empty, so the temporary files below have a definite
  // folder beside the output.
  fs::path out_p = fs::absolute(out);
  // The program and the profile are looked up before anything is written; their absence is an
  // answer for the user, not an exception.
  fs::path gs = util::find_program("gs");
  if (gs.empty()) return failed_conversion("Brak Ghostscriptu — bez niego nie da się zrobić PDF/X ani CMYK-a.");
  auto icc = _icc();
  if (!icc) return failed_conversion("Brak profilu ICC FOGRA39 — dołącz go do instalatora.");
  fs::path icc_p = fs::absolute(*icc);
  // The bleed is tested on the source so that an impossible value is refused at once and not after
  // a long conversion. A bleed of 0 means that no boxes are to be set.
  if (bleed_mm != 0 && !bleed_fits_source(src_p, bleed_mm)) return failed_conversion(bleed_message(bleed_mm));

  std::string doc_title = title.empty() ? src_p.stem().string() : title;
  fs::path dir = out_p.parent_path();
  // This and the two temporary files below are removed on every way out of the function, including
  // exceptions; only `written` is released at the end.
  TempFile def(util::unique_sibling(dir, "pdfx_def-", ".ps"));
  write_new_file(def.path(), _pdfx_definition(icc_p, doc_title, condition));
  // Ghostscript writes beside the target; the target is replaced only by a finished file, so a
  // source that is also the output is read whole before it is replaced.
  TempFile written(util::unique_sibling(dir, "pdfx-", ".pdf"));
  // Black and grey as ICC-based grey would go through the CMYK profile and come out as
  // four-colour black; as DeviceGray Ghostscript sets them in K alone.
  TempFile grey(util::unique_sibling(dir, "pdfx_szary-", ".pdf"));
  const fs::path input = _grey_as_device_grey(src_p, grey.path()) ? grey.path() : src_p;

  // The definition script stands before the book, so the output intent exists when the pages are
  // processed. -dSAFER denies PostScript programs access to files, hence the separate read
  // permission for the profile that the script opens. With a single output name for all pages, a
  // percent sign in the folder name has to be doubled.
  std::vector<std::string> argv = {
      gs.string(),
      "-dPDFX",
      "-dBATCH",
      "-dNOPAUSE",
      "-dSAFER",
      "--permit-file-read=" + icc_p.string(),
      "-dNOOUTERSAVE",
      "-q",
      "-sDEVICE=pdfwrite",
      "-dPDFSETTINGS=/prepress",
      "-sColorConversionStrategy=CMYK",
      "-dProcessColorModel=/DeviceCMYK",
      "-dEmbedAllFonts=true",
      "-dSubsetFonts=true",
      "-dCompatibilityLevel=1.4",
      "-sICCPROFILE=" + icc_p.string(),
      // Ghostscript reads "%d" in an output name as a page number.
      "-sOutputFile=" + util::replace_all(written.path().string(), "%", "%%"),
      def.path().string(),
      input.string(),
  };
  util::RunOptions opts;
  // Half an hour at most; running out of time is raised as an exception, whereas other Ghostscript
  // failures come back as a result with "błąd".
  opts.timeout = std::chrono::seconds(1800);
  util::RunResult run = util::run_process(argv, opts);
  {
    std::error_code ec;
    // The script has done its work once Ghostscript ends, so it goes early. The destructor will
    // find nothing to delete, which it tolerates.
    fs::remove(def.path(), ec);
  }
  if (run.timed_out) throw std::runtime_error("Ghostscript nie skończył konwersji w ciągu 1800 s.");
  std::error_code ec;
  // A clean exit code is not enough: the output must also exist, as the steps below open it.
  if (run.exit_code != 0 || !run.started || !fs::exists(written.path(), ec)) {
    // Takes the first text that is not empty: the error stream, then standard output, then the
    // launcher's own message for a program that did not start.
    std::string text = !run.err.empty() ? run.err : !run.out.empty() ? run.out : run.error;
    return failed_conversion(tail(text, 400));
  }

  // Information and boxes are both completed on the temporary file, so the target never appears in
  // a half-finished state.
  complete_pdfx_info(written.path());
  // Stays null when no bleed was asked for or when `set_boxes` refused the converted pages.
  ojson trimbox = nullptr;
  if (bleed_mm != 0) {
    ojson boxes = set_boxes(written.path(), bleed_mm);
    if (boxes.value("ok", false) && boxes.contains("trimbox_mm")) trimbox = boxes["trimbox_mm"];
  }
  // The earlier output is replaced only here, after all changes are done; the size reported below
  // is that of the file in its final place.
  util::place_file(written.path(), out_p);
  written.release();

  ojson r = ojson::object();
  r["plik"] = out.string();
  r["standard"] = "PDF/X-3";
  r["profil"] = icc_p.filename().string();
  r["trimbox"] = trimbox;
  r["spad_mm"] = bleed_mm != 0 ? ojson(bleed_mm) : ojson(nullptr);
  r["rozmiar_kb"] = round_half_even(static_cast<double>(fs::file_size(out_p)) / 1024, 1);
  return r;
}

// ---------------------------------------------------------------------------------------------
// Colour spaces and preflight

namespace {

// Matches by substring, so "/DeviceN" counts through "Device" along with the three plain device
// spaces.
bool colour_space_name(const std::string& name) {
  for (const char* part : {"Device", "ICCBased", "Indexed", "Separation"})
    if (name.find(part) != std::string::npos) return true;
  return false;
}

std::string without_slashes(const std::string& name) {
  std::size_t i = name.find_first_not_of('/');
  return i == std::string::npos ? std::string() : name.substr(i);
}

// Collects names into a set owned by the caller, which must outlive the scan. `resources` records
// what a page offers, `content` what its operators use. One scan serves all pages, so a form
// shared by several pages is read once.
class ColourScan {
 public:
  explicit ColourScan(std::set<std::string>& names) : names_(names) {}

  // Colour-space names inside one object, references followed, depths 0 to 6.
  void walk(QPDFObjectHandle obj, int depth = 0) {
    // There is no record of visited objects here; the depth limit alone ends a chain of references
    // that loops.
    if (depth > 6 || !obj.isInitialized()) return;
    if (obj.isName()) {
      std::string n = obj.getName();
      if (colour_space_name(n)) names_.insert(without_slashes(n));
    } else if (obj.isArray()) {
      int n = obj.getArrayNItems();
      // An ICC-based space says what it is only by its number of components.
      if (n >= 2 && obj.getArrayItem(0).isName() && obj.getArrayItem(0).getName() == "/ICCBased") {
        QPDFObjectHandle profile = obj.getArrayItem(1);
        if (profile.isStream()) {
          QPDFObjectHandle comps = profile.getDict().getKey("/N");
          if (comps.isInteger()) {
            // Tells grey, RGB and CMYK profiles apart, which the bare name "ICCBased" does not.
            // The loop below still adds that bare name as well.
            long long c = comps.getIntValue();
            if (c == 1) names_.insert("ICCBasedGray");
            if (c == 3) names_.insert("ICCBasedRGB");
            if (c == 4) names_.insert("ICCBasedCMYK");
          }
        }
      }
      // Nested spaces are found this way: [/Indexed /DeviceRGB 255 ...] yields both "Indexed" and
      // "DeviceRGB".
      for (int i = 0; i < n; ++i) walk(obj.getArrayItem(i), depth + 1);
    } else if (obj.isDictionary() || obj.isStream()) {
      QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
      for (const auto& key : dict.getKeys()) walk(dict.getKey(key), depth + 1);
    }
  }

  // The colour spaces a resource dictionary offers: its own, its images', its shadings' and
  // patterns', and those of the forms and tiling patterns it draws (their contents included).
  void resources(QPDFObjectHandle res, int level) {
    // The level grows with each form or pattern inside another, so deep nesting stops here even
    // when all the objects are distinct.
    if (!res.isDictionary() || level > 8) return;
    walk(res.getKey("/ColorSpace"));
    QPDFObjectHandle xobjects = res.getKey("/XObject");
    if (xobjects.isDictionary()) {
      for (const auto& key : xobjects.getKeys()) {
        QPDFObjectHandle xo = xobjects.getKey(key);
        if (!xo.isStream()) continue;
        QPDFObjectHandle dict = xo.getDict();
        walk(dict.getKey("/ColorSpace"));
        // Only forms carry resources and drawing operators of their own; for an image the colour
        // space read above is enough.
        if (dict.getKey("/Subtype").isName() && dict.getKey("/Subtype").getName() == "/Form") nested(xo, level);
      }
    }
    QPDFObjectHandle shadings = res.getKey("/Shading");
    if (shadings.isDictionary())
      for (const auto& key : shadings.getKeys()) shading(shadings.getKey(key));
    QPDFObjectHandle patterns = res.getKey("/Pattern");
    if (patterns.isDictionary()) {
      for (const auto& key : patterns.getKeys()) {
        QPDFObjectHandle pat = patterns.getKey(key);
        // A tiling pattern is a stream with its own contents, a shading pattern a plain
        // dictionary; both are brought to a dictionary, and only the stream is followed further.
        QPDFObjectHandle dict = pat.isStream() ? pat.getDict() : pat;
        if (!dict.isDictionary()) continue;
        shading(dict.getKey("/Shading"));
        if (pat.isStream()) nested(pat, level);
      }
    }
  }

  // Colour operators of a content stream (or array of streams): rg/RG give DeviceRGB, k/K
  // DeviceCMYK; device spaces named by cs/CS and inline images count as well.
  void content(QPDFObjectHandle stream_or_array) {
    Ops ops(*this);
    try {
      QPDFObjectHandle::parseContentStream(stream_or_array, &ops);
    } catch (const std::exception&) {
      // A content stream that cannot be read adds nothing.
    }
  }

 private:
  // Receives the tokens of a content stream in order. Since operands come before their operator,
  // names are judged as they arrive, without waiting for `cs` or `CS`.
  struct Ops : QPDFObjectHandle::ParserCallbacks {
    explicit Ops(ColourScan& s) : scan(s) {}
    void handleObject(QPDFObjectHandle obj) override {
      // BI opens the dictionary of an inline image and ID closes it before the pixel data, so
      // `inline_image` is true only while that dictionary is read.
      if (obj.isOperator()) {
        std::string op = obj.getOperatorValue();
        if (op == "rg" || op == "RG") scan.names_.insert("DeviceRGB");
        else if (op == "k" || op == "K") scan.names_.insert("DeviceCMYK");
        else if (op == "BI") inline_image = true;
        else if (op == "ID") inline_image = false;
        return;
      }
      if (obj.isName()) name(obj.getName());
      else if (inline_image && obj.isArray())
        for (int i = 0; i < obj.getArrayNItems(); ++i)
          if (obj.getArrayItem(i).isName()) name(obj.getArrayItem(i).getName());
    }
    void name(const std::string& n) {
      if (n == "/DeviceRGB" || n == "/DeviceCMYK" || n == "/DeviceGray") scan.names_.insert(n.substr(1));
      // The short names /RGB, /CMYK, /G and /I mean colour spaces only inside an inline image;
      // elsewhere they may be ordinary resource names.
      if (!inline_image) return;
      if (n == "/RGB") scan.names_.insert("DeviceRGB");
      else if (n == "/CMYK") scan.names_.insert("DeviceCMYK");
      else if (n == "/G") scan.names_.insert("DeviceGray");
      else if (n == "/I" || n == "/Indexed") scan.names_.insert("Indexed");
    }
    void handleEOF() override {}
    ColourScan& scan;
    bool inline_image = false;
  };

  void shading(QPDFObjectHandle sh) {
    // Mesh shadings are streams, the others plain dictionaries; both keep /ColorSpace in the
    // dictionary.
    QPDFObjectHandle dict = sh.isStream() ? sh.getDict() : sh;
    if (dict.isDictionary()) walk(dict.getKey("/ColorSpace"));
  }

  void nested(QPDFObjectHandle stream, int level) {
    // The object number is what marks a stream as visited, so one without a number is not
    // followed.
    if (!stream.isIndirect()) return;
    if (!seen_.insert(stream.getObjGen()).second) return;  // each form once; cycles end here
    resources(stream.getDict().getKey("/Resources"), level + 1);
    content(stream);
  }

  std::set<std::string>& names_;
  // Shared by forms and patterns of all pages scanned, which also prevents endless recursion when
  // a form draws itself.
  std::set<QPDFObjGen> seen_;
};

// Any font descriptor with an embedded font program, wherever it is stored (object streams too).
bool font_program_in(QPDFObjectHandle obj, int depth) {
  // The three keys are the places where a font descriptor keeps an embedded program, depending on
  // the font format.
  QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
  if (!dict.isDictionary()) return false;
  if (dict.hasKey("/FontFile") || dict.hasKey("/FontFile2") || dict.hasKey("/FontFile3")) return true;
  if (depth >= 3) return false;
  // Only descriptors and descendant fonts written directly inside this dictionary are followed;
  // indirect ones are visited by the loop in `has_embedded_font` anyway.
  QPDFObjectHandle fd = dict.getKey("/FontDescriptor");
  if (fd.isDictionary() && !fd.isIndirect() && font_program_in(fd, depth + 1)) return true;
  QPDFObjectHandle desc = dict.getKey("/DescendantFonts");
  if (desc.isArray() && !desc.isIndirect())
    for (int i = 0; i < desc.getArrayNItems(); ++i) {
      QPDFObjectHandle f = desc.getArrayItem(i);
      if (!f.isIndirect() && font_program_in(f, depth + 1)) return true;
    }
  return false;
}

// Stops at the first embedded font, so true means that at least one is there, not that all fonts
// are embedded.
bool has_embedded_font(QPDF& pdf) {
  for (auto& obj : pdf.getAllObjects())
    if (font_program_in(obj, 0)) return true;
  return false;
}

// One matching intent among several is enough; entries that are not dictionaries are passed over.
bool has_pdfx_intent(QPDF& pdf) {
  QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
  if (!intents.isArray()) return false;
  for (int i = 0; i < intents.getArrayNItems(); ++i) {
    QPDFObjectHandle s = intents.getArrayItem(i).isDictionary() ? intents.getArrayItem(i).getKey("/S")
                                                                : QPDFObjectHandle::newNull();
    if (s.isName() && s.getName() == "/GTS_PDFX") return true;
  }
  return false;
}

// Page count and the first page's size through the page renderer. Plain C locals only: MuPDF's
// error handling jumps.
struct PageFacts {
  // The flags say which numbers are valid: a document may be counted and then fail on loading its
  // first page, and the count is still usable.
  bool counted = false;
  int count = 0;
  bool sized = false;
  float w = 0, h = 0;
  char error[512] = {0};
};

bool read_pages(const char* path, PageFacts* f) {
  // No locks are supplied, so this context must stay on the calling thread; it is created and
  // dropped within the call.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) {
    std::snprintf(f->error, sizeof f->error, "%s", "brak pamięci");
    return false;
  }
  // Without callbacks MuPDF does not print its messages; the error reaches the caller through
  // `f->error`.
  fz_set_warning_callback(ctx, nullptr, nullptr);
  fz_set_error_callback(ctx, nullptr, nullptr);
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  // The outcome is carried in a flag because leaving an fz_try block with `return` would upset
  // MuPDF's stack of error handlers.
  bool ok = true;
  // fz_var keeps the pointers' current values valid after an error jump, so the cleanup below
  // drops what was really opened.
  fz_var(doc);
  fz_var(page);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, path);
    f->count = fz_count_pages(ctx, doc);
    f->counted = true;
    // An empty document goes down the same path as a read error, after the count of 0 has been
    // recorded.
    if (f->count < 1) fz_throw(ctx, FZ_ERROR_GENERIC, "dokument nie ma stron");
    page = fz_load_page(ctx, doc, 0);
    fz_rect r = fz_bound_page(ctx, page);
    f->w = r.x1 - r.x0;
    f->h = r.y1 - r.y0;
    f->sized = true;
  }
  // Runs after success and failure alike. The drop functions accept null, so it does not matter
  // how far the block above got.
  fz_always(ctx) {
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    // The message belongs to the context, so it is copied before the context is dropped.
    std::snprintf(f->error, sizeof f->error, "%s", fz_caught_message(ctx));
    ok = false;
  }
  fz_drop_context(ctx);
  return ok;
}

}  // namespace

std::set<std::string> _color_spaces(const fs::path& pdf, int max_pages) {
  std::set<std::string> names;
  QPDF doc;
  open_pdf(doc, pdf);
  auto pages = QPDFPageDocumentHelper(doc).getAllPages();
  // A negative limit is read as no pages; converted to an unsigned size as it is, it would become
  // a huge number.
  if (max_pages < 0) max_pages = 0;
  if (pages.size() > static_cast<std::size_t>(max_pages)) pages.erase(pages.begin() + max_pages, pages.end());
  ColourScan scan(names);
  for (auto& page : pages) {
    // Guarded page by page, so damaged resources on one page do not hide the colours of the
    // others. `getAttribute` also finds resources inherited from the page tree.
    try {
      scan.resources(page.getAttribute("/Resources", false), 0);
    } catch (const std::exception&) {
    }
  }
  for (auto& page : pages) scan.content(page.getObjectHandle().getKey("/Contents"));
  return names;
}

ojson preflight(const fs::path& pdf, double expect_bleed_mm) {
  ojson report = ojson::object();
  report["plik"] = pdf.string();
  std::vector<std::string> problemy, ostrzezenia;
  ojson info = ojson::object();
  // Assembles the report in one place for both exits. "gotowy" appears only after a full check, so
  // a missing file has no verdict.
  auto finish = [&](bool with_verdict) {
    report["problemy"] = problemy;
    report["ostrzeżenia"] = ostrzezenia;
    report["informacje"] = info;
    if (with_verdict) report["gotowy"] = problemy.empty();
    return report;
  };
  std::error_code ec;
  if (!fs::exists(pdf, ec)) {
    problemy.push_back("Nie ma takiego pliku.");
    return finish(false);
  }
  // The whole file is read for its size and for the byte search that may be needed further down.
  std::string bytes = util::read_file(pdf);
  info["rozmiar_kb"] = round_half_even(static_cast<double>(bytes.size()) / 1024, 1);

  std::set<std::string> spaces = _color_spaces(pdf);
  std::vector<std::string> rgb, cmyk;
  for (const auto& n : spaces) {
    if (n.find("RGB") != std::string::npos) rgb.push_back(n);
    if (n.find("CMYK") != std::string::npos) cmyk.push_back(n);
  }
  if (!spaces.empty()) info["przestrzenie"] = std::vector<std::string>(spaces.begin(), spaces.end());
  // RGB outweighs CMYK: a file with both is reported as "RGB". With neither, the presence of some
  // other space gives "szarość", and an empty set "nieokreślona".
  info["przestrzeń"] = !cmyk.empty() && rgb.empty() ? "CMYK"
                       : !rgb.empty()                ? "RGB"
                       : !spaces.empty()             ? "szarość"
                                                     : "nieokreślona";
  // RGB is listed as a problem and so blocks the verdict, whereas a missing PDF/X mark below is
  // only a warning.
  if (!rgb.empty())
    problemy.push_back("W pliku został RGB (" + util::join(rgb, ", ") +
                       "). Drukarnia przekonwertuje go po swojemu i czerń tekstu wyjdzie czterofarbowa zamiast "
                       "jednofarbowej.");

  // Output intents and font descriptors are read from the document's objects, so what sits in
  // compressed object streams is found too; the byte search serves only when that fails.
  bool pdfx = false, fonts = false;
  // If either reading throws, both answers are taken from the byte search, so a half-finished
  // result is not mixed with it.
  try {
    QPDF doc;
    open_pdf(doc, pdf);
    pdfx = has_pdfx_intent(doc);
    fonts = has_embedded_font(doc);
  } catch (const std::exception&) {
    pdfx = bytes.find("GTS_PDFX") != std::string::npos;
    fonts = bytes.find("/FontFile") != std::string::npos;
  }
  if (pdfx) info["pdfx"] = "tak";
  else ostrzezenia.push_back("Plik nie jest oznaczony jako PDF/X — część drukarń tego wymaga.");

  PageFacts facts;
  // Count and size are filled in separately, so a document that fails on its first page still
  // reports how many pages it has.
  bool pages_ok = read_pages(pdf.c_str(), &facts);
  if (facts.counted) info["stron"] = facts.count;
  if (facts.sized)
    info["strona_mm"] = ojson::array({round_half_even(mm_of(facts.w), 1), round_half_even(mm_of(facts.h), 1)});
  if (!pages_ok) ostrzezenia.push_back(std::string("Nie udało się odczytać stron: ") + facts.error);

  if (fonts) info["fonty_osadzone"] = "tak";
  else problemy.push_back("Żaden font nie jest osadzony — drukarnia podstawi własny krój.");

  try {
    QPDF doc;
    open_pdf(doc, pdf);
    auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    if (pages.empty()) throw std::runtime_error("dokument nie ma stron");
    QPDFObjectHandle page = pages.front().getObjectHandle();
    Box mb = box_of(pages.front().getMediaBox(), "MediaBox");
    QPDFObjectHandle own_trim = page.getKey("/TrimBox");
    // /TrimBox is not inherited in PDF, so only the page's own entry counts. Without one the trim
    // equals the page, the bleed comes out as 0 and is reported as a problem.
    Box tb = own_trim.isNull() ? mb : box_of(own_trim, "TrimBox");
    // The narrowest of the four margins decides, since a bleed missing on one side is enough to
    // spoil the cut. It turns negative when the trim reaches outside the page.
    double bleed = std::min({tb.x0 - mb.x0, tb.y0 - mb.y0, mb.x1 - tb.x1, mb.y1 - tb.y1});
    // Rounded to hundredths before the comparisons, which allow 0.05 mm of slack: with 3 mm
    // expected, 2.96 passes and 2.9 gets a warning.
    double spad = round_half_even(mm_of(bleed), 2);
    info["spad_mm"] = spad;
    info["netto_mm"] = ojson::array({round_half_even(mm_of(tb.x1 - tb.x0), 1), round_half_even(mm_of(tb.y1 - tb.y0), 1)});
    if (spad <= 0.01)
      problemy.push_back("Brak spadu: TrimBox pokrywa się ze stroną. Grafika dochodząca do krawędzi zostawi biały "
                         "pasek po przycięciu.");
    else if (spad + 0.05 < expect_bleed_mm)
      ostrzezenia.push_back("Spad wynosi " + util::format_float(spad) + " mm, a drukarnie proszą zwykle o " +
                            util::format_float(expect_bleed_mm) + " mm.");
  } catch (const std::exception& e) {
    // Boxes that cannot be read add a warning, not a problem, so this alone does not change the
    // verdict.
    ostrzezenia.push_back(std::string("Nie udało się odczytać ramek strony: ") + e.what());
  }
  return finish(true);
}

}  // namespace tarvo::core
