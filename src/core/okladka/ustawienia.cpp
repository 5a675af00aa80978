// The cover settings record, its stored map and the values derived from it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "core/okladka/kod.hpp"
#include "core/okladka/kadr.hpp"
#include "core/okladka/ustawienia.hpp"
#include "core/okladka/ustawienia_detail.hpp"
#include "core/druk/prepress.hpp"
#include "core/sklad/presets.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::okladka {

using util::ojson;

namespace {

// A decimal number with a point (blanks around it and an exponent allowed); "12,5", "inf" and
// "nan" are no numbers here.
std::optional<double> number_in_text(const std::string& s) {
  std::size_t a = 0, b = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  std::size_t i = a;
  if (i < b && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < b && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < b && s[i] == '.') {
    ++i;
    while (i < b && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < b && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < b && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < b && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != b) return std::nullopt;
  const std::string t = s.substr(a, b - a);
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (!std::isfinite(v)) return std::nullopt;   // 1e999 overflows: no usable number
  return v;
}

// A number from a number, a boolean or a text holding one; none otherwise (non-finite included).
std::optional<double> as_number(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) return number_in_text(v.get<std::string>());
  return std::nullopt;
}

bool truth(const ojson& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

bool empty_value(const ojson& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0.0) ||
         (v.is_string() && v.get_ref<const std::string&>().empty()) || ((v.is_array() || v.is_object()) && v.empty());
}

void read_decimal(const ojson& v, double& field) {
  if (v.is_boolean() && v.get<bool>()) {
    field = 1.0;
  } else if (empty_value(v)) {
    field = 0.0;
  } else if (auto n = as_number(v)) {
    field = *n;
  }
}

void read_whole(const ojson& v, long long& field) {
  if (v.is_number_integer()) {
    // Unsigned values beyond the range saturate.
    field = v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(
                                                                         std::numeric_limits<long long>::max())
                ? std::numeric_limits<long long>::max()
                : v.get<long long>();
    return;
  }
  auto n = as_number(v);
  if (!n) return;
  double t = std::trunc(*n);
  constexpr double hi = 9.2233720368547748e18;   // 2^63: the first double beyond long long
  if (t >= hi) field = std::numeric_limits<long long>::max();
  else if (t <= -hi) field = std::numeric_limits<long long>::min();
  else field = static_cast<long long>(t);
}

void read_position(const ojson& v, std::optional<double>& field) {
  if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) {
    field.reset();
    return;
  }
  if (auto n = as_number(v)) field = *n;
  // else it stays unset, its default
}

std::string text_of(const ojson& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return util::format_float(v.get<double>());
  return util::dump_line(v);
}

}  // namespace

Okladka Okladka::from_dict(const ojson& d) {
  Okladka o;
  if (!d.is_object()) return o;
  auto text = [&](const char* key, std::string& field) {
    if (auto it = d.find(key); it != d.end()) field = text_of(*it);
  };
  auto decimal = [&](const char* key, double& field) {
    if (auto it = d.find(key); it != d.end()) read_decimal(*it, field);
  };
  auto yes_no = [&](const char* key, bool& field) {
    if (auto it = d.find(key); it != d.end()) field = truth(*it);
  };
  auto position = [&](const char* key, std::optional<double>& field) {
    if (auto it = d.find(key); it != d.end()) read_position(*it, field);
  };
  text("format", o.format);
  decimal("szer", o.szer);
  decimal("wys", o.wys);
  if (auto it = d.find("stron"); it != d.end()) read_whole(*it, o.stron);
  text("papier", o.papier);
  if (auto it = d.find("papier_wlasny"); it != d.end()) o.papier_wlasny = it->is_object() ? *it : ojson::object();
  text("oprawa", o.oprawa);
  text("material", o.material);
  decimal("skrzydelko", o.skrzydelko);
  decimal("spad", o.spad);
  decimal("tektura", o.tektura);
  decimal("zawiniecie", o.zawiniecie);
  decimal("rowek", o.rowek);
  decimal("naddatek", o.naddatek);
  decimal("grzbiet_drukarni", o.grzbiet_drukarni);
  text("rozkladowka", o.rozkladowka);
  text("przod", o.przod);
  text("tyl", o.tyl);
  text("grzbiet_grafika", o.grzbiet_grafika);
  text("kolor_tla", o.kolor_tla);
  if (auto it = d.find("kadr"); it != d.end()) {
    o.kadr = ojson::object();
    if (it->is_object()) {
      for (const auto& [slot, frame] : it->items()) {
        if (std::find(GRAFIKI.begin(), GRAFIKI.end(), slot) == GRAFIKI.end() || !frame.is_object()) continue;
        o.kadr[slot] = normuj_kadr(frame).as_dict();
      }
    }
  }
  text("isbn", o.isbn);
  yes_no("kod", o.kod);
  decimal("kod_skala", o.kod_skala);
  yes_no("kod_tlo", o.kod_tlo);
  position("kod_x", o.kod_x);
  position("kod_y", o.kod_y);
  yes_no("znaczniki", o.znaczniki);
  text("tytul", o.tytul);
  if (auto it = d.find("jezyk"); it != d.end()) {
    // Typst refuses a language that is no ISO 639 code; anything else keeps Polish.
    std::string j = util::to_lower(util::strip(text_of(*it)));
    if ((j.size() == 2 || j.size() == 3) &&
        std::all_of(j.begin(), j.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      o.jezyk = j;
  }
  return o;
}

ojson Okladka::as_dict() const {
  ojson d = ojson::object();
  d["format"] = format;
  d["szer"] = szer;
  d["wys"] = wys;
  d["stron"] = stron;
  d["papier"] = papier;
  d["papier_wlasny"] = papier_wlasny.is_object() ? papier_wlasny : ojson::object();
  d["oprawa"] = oprawa;
  d["material"] = material;
  d["skrzydelko"] = skrzydelko;
  d["spad"] = spad;
  d["tektura"] = tektura;
  d["zawiniecie"] = zawiniecie;
  d["rowek"] = rowek;
  d["naddatek"] = naddatek;
  d["grzbiet_drukarni"] = grzbiet_drukarni;
  d["rozkladowka"] = rozkladowka;
  d["przod"] = przod;
  d["tyl"] = tyl;
  d["grzbiet_grafika"] = grzbiet_grafika;
  d["kolor_tla"] = kolor_tla;
  d["kadr"] = kadr.is_object() ? kadr : ojson::object();
  d["isbn"] = isbn;
  d["kod"] = kod;
  d["kod_skala"] = kod_skala;
  d["kod_tlo"] = kod_tlo;
  d["kod_x"] = kod_x ? ojson(*kod_x) : ojson(nullptr);
  d["kod_y"] = kod_y ? ojson(*kod_y) : ojson(nullptr);
  d["znaczniki"] = znaczniki;
  d["tytul"] = tytul;
  d["jezyk"] = jezyk;
  return d;
}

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
  auto t = trim_size(o.format);
  if (!t) t = trim_size("145x205");
  return {t->width_mm, t->height_mm};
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
      paper = PAPERS.at("offset-80");
      notes.push_back(std::string("Własny papier: ") + e.what() + " Policzono jak dla offsetu 80 g.");
    }
  } else {
    const Paper* p = PAPERS.find(o.papier);
    paper = p ? *p : PAPERS.at("offset-80");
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
    if (c == '.') out += ',';
    else if (c == '-') out += "−";
    else out += c;
  }
  return out;
}

}  // namespace

std::vector<std::string> sprawdz_okladke(const Okladka& o) {
  std::vector<std::string> out;
  const std::string strona_pdf = dlugosc(MAX_STRONA_PDF_MM) + " mm (200 cali)";
  struct Dlugosc {
    const char* nazwa;
    double v;
    bool ujemna_to_brak;   // negative means "not given", as 0 does
  };
  const bool hard = twarda(o.oprawa);
  std::vector<Dlugosc> lengths = {{"Grzbiet wg drukarni", o.grzbiet_drukarni, true},
                                  {"Grubość tektury", o.tektura, false}};
  if (hard) {
    lengths.push_back({"Zawinięcie", o.zawiniecie, false});
    lengths.push_back({"Rowek", o.rowek, false});
    lengths.push_back({"Naddatek tektury", o.naddatek, false});
  } else {
    lengths.push_back({"Spad", o.spad, false});
    lengths.push_back({"Skrzydełko", o.skrzydelko, false});
  }
  for (const auto& d : lengths) {
    if (!std::isfinite(d.v))
      out.push_back(std::string(d.nazwa) + ": to nie jest liczba milimetrów.");
    else if (d.v < 0 && !d.ujemna_to_brak)
      out.push_back(std::string(d.nazwa) + ": " + dlugosc(d.v) + " mm — wartość nie może być ujemna.");
    else if (d.v > MAX_STRONA_PDF_MM)
      out.push_back(std::string(d.nazwa) + ": " + dlugosc(d.v) + " mm — więcej, niż zmieści strona PDF (najwyżej " +
                    strona_pdf + ").");
  }
  // Only both sides positive make an own trim; one alone is ignored.
  if (o.szer > 0 && o.wys > 0 &&
      !(o.szer >= FORMAT_MIN_MM && o.szer <= FORMAT_MAX_MM && o.wys >= FORMAT_MIN_MM && o.wys <= FORMAT_MAX_MM))
    out.push_back("Własny format " + dlugosc(o.szer) + " × " + dlugosc(o.wys) + " mm: każdy bok musi mieć od " +
                  dlugosc(FORMAT_MIN_MM) + " do " + dlugosc(FORMAT_MAX_MM) + " mm.");
  if (!out.empty()) return out;

  // Every part is sane on its own: the whole page may still be more than PDF can hold.
  const Prost strona = uklad_okladki(o).strona;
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
