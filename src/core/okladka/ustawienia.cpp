// The cover settings record, its stored map and the values derived from it.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/okladka/kod.hpp"
#include "core/okladka/kadr.hpp"
#include "core/okladka/ustawienia.hpp"
#include "core/okladka/ustawienia_detail.hpp"
#include "core/druk/prepress.hpp"
#include "core/sklad/odpowiedzi.hpp"
#include "core/sklad/presets.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::okladka {

using util::ojson;

// Stored maps of covers come from hand-edited project files and from the window's form, which
// sends numbers as text: every field reads loosely.
const std::vector<util::Pole<Okladka>>& okladka_pola() {
  using util::Zakres;
  static const std::vector<util::Pole<Okladka>> pola = [] {
    const Zakres dlugosc{0.0, MAX_STRONA_PDF_MM};
    const Zakres bok{FORMAT_MIN_MM, FORMAT_MAX_MM};
    const auto& tektura = *util::pole(answers_pola(), "board_mm");
    std::vector<util::Pole<Okladka>> t = {
        {"format", &Okladka::format, {}, "--format"},
        {"szer", &Okladka::szer, bok, "--szer", "własny format (z --wys)", "mm"},
        {"wys", &Okladka::wys, bok, "--wys", {}, "mm"},
        {"stron", &Okladka::stron, Zakres{1.0, double(MAX_STRON_OKLADKI)}, "--stron"},
        {"papier", &Okladka::papier, {}, "--papier"},
        {"papier_wlasny", &Okladka::papier_wlasny},
        {"oprawa", &Okladka::oprawa, {}, "--oprawa"},
        {"material", &Okladka::material},
        {"skrzydelko", &Okladka::skrzydelko, dlugosc, "--skrzydelka", {}, "mm"},
        {"spad", &Okladka::spad, dlugosc, "--spad"},
        {"tektura", &Okladka::tektura, tektura.zakres, tektura.opcja, tektura.pomoc, tektura.miejsce},
        {"zawiniecie", &Okladka::zawiniecie, dlugosc},
        {"rowek", &Okladka::rowek, dlugosc},
        {"naddatek", &Okladka::naddatek, dlugosc},
        {"grzbiet_drukarni", &Okladka::grzbiet_drukarni, dlugosc, "--grzbiet", "grzbiet wg drukarni (wygrywa)", "mm"},
        {"rozkladowka", &Okladka::rozkladowka, {}, "--rozkladowka", "jedna grafika na całą okładkę (JPG/PNG/TIFF/PDF)"},
        {"przod", &Okladka::przod, {}, "--przod"},
        {"tyl", &Okladka::tyl, {}, "--tyl"},
        {"grzbiet_grafika", &Okladka::grzbiet_grafika, {}, "--grzbiet-grafika"},
        {"kolor_tla", &Okladka::kolor_tla},
        {"kadr",
         &Okladka::kadr,
         {},
         {},
         {},
         {},
         util::Mapa::dowolna,
         nullptr,
         [](Okladka& o, const ojson& d) {
           // Only the four slots with maps, each frame normalised.
           if (!d.is_object()) return;
           auto it = d.find("kadr");
           if (it == d.end()) return;
           o.kadr = ojson::object();
           if (!it->is_object()) return;
           for (const auto& [slot, frame] : it->items()) {
             if (std::find(GRAFIKI.begin(), GRAFIKI.end(), slot) == GRAFIKI.end() || !frame.is_object()) continue;
             o.kadr[slot] = normuj_kadr(frame).as_dict();
           }
         }},
        {"isbn", &Okladka::isbn, {}, "--isbn"},
        {"kod", &Okladka::kod, {}, "--kod", "dodaj kod kreskowy EAN-13"},
        {"kod_skala", &Okladka::kod_skala},
        {"kod_tlo", &Okladka::kod_tlo},
        {"kod_x", &Okladka::kod_x},
        {"kod_y", &Okladka::kod_y},
        // A yes/no whose default is yes: its option says no.
        {"znaczniki", &Okladka::znaczniki, {}, "--bez-znacznikow"},
        {"tytul", &Okladka::tytul, {}, "--tytul", "tylko do nazwy i metadanych pliku"},
        {"jezyk",
         &Okladka::jezyk,
         {},
         {},
         {},
         {},
         util::Mapa::dowolna,
         nullptr,
         [](Okladka& o, const ojson& d) {
           if (!d.is_object()) return;
           auto it = d.find("jezyk");
           if (it == d.end()) return;
           // Typst refuses a language that is no ISO 639 code; anything else keeps Polish.
           std::string j = util::to_lower(util::strip(util::detail::tekst_luzny(*it)));
           if ((j.size() == 2 || j.size() == 3) &&
               std::all_of(j.begin(), j.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
             o.jezyk = j;
         }},
    };
    for (auto& f : t) f.czytanie = util::Czytanie::luzne;
    return t;
  }();
  return pola;
}

Okladka Okladka::from_dict(const ojson& d) { return util::z_json<Okladka>(okladka_pola(), d); }

ojson Okladka::as_dict() const { return util::do_json(okladka_pola(), *this); }

const std::string& Okladka::sciezka(const std::string& slot) const {
  static const std::string none;
  if (slot == "rozkladowka") return rozkladowka;
  if (slot == "przod") return przod;
  if (slot == "tyl") return tyl;
  if (slot == "grzbiet_grafika") return grzbiet_grafika;
  return none;
}

std::pair<double, double> _format(const Okladka& o) {
  if (o.szer > 0 && o.wys > 0) return {o.szer, o.wys};
  const Trim t(o.format);
  return {t.width_mm(), t.height_mm()};
}

ojson grzbiet(const Okladka& o) {
  std::vector<std::string> notes;
  Paper paper;
  if (o.papier == "wlasny") {
    const ojson& pw = o.papier_wlasny;
    auto entry = [&](const char* key) -> ojson {
      if (pw.is_object()) {
        if (auto it = pw.find(key); it != pw.end()) return *it;
      }
      return 0;
    };
    try {
      paper = wlasny_papier(entry("gramatura"), entry("volumen"), entry("grubosc_um"));
    } catch (const std::invalid_argument& e) {
      paper = PAPERS.at(DOMYSLNY_PAPIER);
      notes.push_back(std::string("Własny papier: ") + e.what() + " Policzono jak dla offsetu 80 g.");
    }
  } else {
    const Paper* p = PAPERS.find(o.papier);
    paper = p ? *p : PAPERS.at(DOMYSLNY_PAPIER);
  }
  // A count beyond any book (a loosely read map saturates) must not overflow when it is made even.
  const long long pages = std::clamp<long long>(o.stron, 1, MAX_STRON_OKLADKI);
  const SpineResult sr = spine_width(pages, paper, o.oprawa, o.tektura);
  const bool z_drukarni = o.grzbiet_drukarni > 0;
  for (const auto& n : sr.uwagi) notes.push_back(n);
  ojson g = ojson::object();
  g["mm"] = z_drukarni ? util::round_half_even(o.grzbiet_drukarni, 2) : sr.mm;
  g["wyliczony_mm"] = sr.mm;
  g["blok_mm"] = sr.blok_mm;
  g["dodatki_mm"] = sr.dodatki_mm;
  g["z_drukarni"] = z_drukarni;
  g["papier"] = paper.nazwa;
  g["kartka_mm"] = paper.grubosc_mm();
  g["uwagi"] = notes;
  return g;
}

Uklad uklad_okladki(const Okladka& o, const ojson& gz) {
  const ojson spine = gz.is_object() && !gz.empty() ? gz : grzbiet(o);
  auto [w, h] = _format(o);
  Parametry p;
  p.szer = w;
  p.wys = h;
  p.grzbiet = util::get_double(spine, "mm", 0.0);
  p.oprawa = o.oprawa;
  p.spad = o.spad;
  p.skrzydelko = o.skrzydelko;
  p.tektura = o.tektura;
  p.zawiniecie = o.zawiniecie;
  p.rowek = o.rowek;
  p.naddatek = o.naddatek;
  p.znaczniki = o.znaczniki;
  return uklad(p);
}

std::pair<double, double> pozycja_kodu(const Okladka& o, const Uklad& u) {
  auto [w, h] = kod::rozmiar_mm(o.kod_skala);
  const Prost& tyl = u.tyl;
  const Prost& zone = u.bezpieczna_tyl;
  double x, y;
  if (!o.kod_x || !o.kod_y) {
    x = tyl.prawo() - KOD_OD_KRAWEDZI_MM - w;
    y = tyl.dol() - KOD_OD_KRAWEDZI_MM - h;
  } else {
    x = tyl.x() + *o.kod_x;
    y = tyl.dol() - *o.kod_y - h;
  }
  // A field larger than the zone is pinned to its left or top edge.
  x = std::min(std::max(x, zone.x()), std::max(zone.x(), zone.prawo() - w));
  y = std::min(std::max(y, zone.y()), std::max(zone.y(), zone.dol() - h));
  return {util::round_half_even(x, 3), util::round_half_even(y, 3)};
}

}  // namespace tarvo::core::okladka

namespace tarvo::core::okladka {

namespace {

// A length for people: at most three decimals, a decimal comma, the minus sign; beyond any cover
// only its order.
std::string dlugosc(double v) {
  if (!(std::fabs(v) < 1e6)) return v < 0 ? "poniżej −1 000 000" : "ponad 1 000 000";
  std::string s = util::format_rounded(v, 3);
  if (util::ends_with(s, ".0")) s.resize(s.size() - 2);
  std::string out;
  for (char c : s) {
    if (c == '.')
      out += ',';
    else if (c == '-')
      out += "−";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> sprawdz_okladke(const Okladka& o) {
  std::vector<std::string> out;
  const std::string strona_pdf = dlugosc(MAX_STRONA_PDF_MM) + " mm (200 cali)";
  struct Dlugosc {
    const char* nazwa;
    const char* pole;     // the field, whose table holds the range
    bool ujemna_to_brak;  // negative means "not given", as 0 does
  };
  auto zakres = [](const char* pole) { return *util::pole(okladka_pola(), pole)->zakres; };
  auto liczba = [&](const char* pole) {
    return o.*std::get<double Okladka::*>(util::pole(okladka_pola(), pole)->member);
  };
  const bool hard = twarda(o.oprawa);
  std::vector<Dlugosc> lengths = {{"Grzbiet wg drukarni", "grzbiet_drukarni", true}};
  // The board's limits are the answers' own, so every face refuses the same thicknesses.
  if (const std::string b = sprawdz_odpowiedz(*util::pole(answers_pola(), "board_mm"), o.tektura); !b.empty())
    out.push_back("Grubość tektury: " + b + ".");
  if (hard) {
    lengths.push_back({"Zawinięcie", "zawiniecie", false});
    lengths.push_back({"Rowek", "rowek", false});
    lengths.push_back({"Naddatek tektury", "naddatek", false});
  } else {
    lengths.push_back({"Spad", "spad", false});
    lengths.push_back({"Skrzydełko", "skrzydelko", false});
  }
  for (const auto& d : lengths) {
    const double v = liczba(d.pole);
    const util::Zakres z = zakres(d.pole);
    if (!std::isfinite(v))
      out.push_back(std::string(d.nazwa) + ": to nie jest liczba milimetrów.");
    else if (v < z.lowest && !d.ujemna_to_brak)
      out.push_back(std::string(d.nazwa) + ": " + dlugosc(v) + " mm — wartość nie może być ujemna.");
    else if (v > z.highest)
      out.push_back(std::string(d.nazwa) + ": " + dlugosc(v) + " mm — więcej, niż zmieści strona PDF (najwyżej " +
                    strona_pdf + ").");
  }
  // Only both sides positive make an own trim; one alone is ignored, and the named trim holds.
  const util::Zakres szer = zakres("szer"), wys = zakres("wys");
  if (!(o.szer > 0 && o.wys > 0) && !Trim::znajdz(o.format)) out.push_back(nieznany_format(o.format));
  if (o.szer > 0 && o.wys > 0 && !(szer.contains(o.szer) && wys.contains(o.wys)))
    out.push_back("Własny format " + dlugosc(o.szer) + " × " + dlugosc(o.wys) + " mm: każdy bok musi mieć od " +
                  dlugosc(szer.lowest) + " do " + dlugosc(szer.highest) + " mm.");
  if (!out.empty()) return out;

  // Every part is sane on its own: the whole page may still be more than PDF can hold.
  const Uklad u = uklad_okladki(o);
  // A flap folds in under the front: wider than the front, it would stick out past the book.
  if (!hard && o.skrzydelko > u.przod.w() + 0.05)
    out.push_back("Skrzydełko: " + dlugosc(o.skrzydelko) + " mm — szersze niż przód okładki (" + dlugosc(u.przod.w()) +
                  " mm). Skrzydełko może mieć najwyżej szerokość przodu.");
  const Prost strona = u.strona;
  if (!(strona.w() <= MAX_STRONA_PDF_MM && strona.h() <= MAX_STRONA_PDF_MM))
    out.push_back("Okładka wyszłaby na " + dlugosc(strona.w()) + " × " + dlugosc(strona.h()) +
                  " mm, a strona PDF może mieć najwyżej " + strona_pdf +
                  " — zmniejsz grzbiet, skrzydełka, zawinięcie albo format.");
  return out;
}

void wymagaj_okladki(const Okladka& o) {
  const auto bledy = sprawdz_okladke(o);
  if (!bledy.empty()) throw BledneUstawienia(util::join(bledy, " "));
}

}  // namespace tarvo::core::okladka
