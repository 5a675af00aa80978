/*
 * Places artwork in a field and judges how well it fits. umiesc enlarges the picture until it
 * covers the field and then applies the user's crop frame; umiesc_w_polu does the same against a
 * panel with bleed all round when the proportions match that. The _niedopasowanie functions
 * compare proportions, and _kontrola_kadru joins their note with its own check of coverage. Crop
 * frames are clamped by normuj_kadr before use, and nothing is kept between calls.
 */
#include "core/okladka/kadr.hpp"
#include "core/okladka/kadr_detail.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "util/number.hpp"

namespace tarvo::core::okladka {

std::string_view nazwa_poziomu(Poziom p) {
  switch (p) {
    case Poziom::blad: return "blad";
    case Poziom::uwaga: return "uwaga";
    case Poziom::info: return "info";
  }
  // Reached only by a value outside the enumeration.
  return "info";
}

// Searches through nazwa_poziomu, so both directions share one set of names. A new level must also
// join this list, or its name will not be recognised.
std::optional<Poziom> poziom_z_nazwy(std::string_view nazwa) {
  for (Poziom p : {Poziom::blad, Poziom::uwaga, Poziom::info})
    if (nazwa_poziomu(p) == nazwa) return p;
  return std::nullopt;
}

namespace fs = std::filesystem;

util::ojson Prostokat::as_dict() const {
  util::ojson o;
  o["x"] = x;
  o["y"] = y;
  o["w"] = w;
  o["h"] = h;
  return o;
}

util::ojson Kadr::as_dict() const {
  util::ojson o;
  o["skala"] = skala;
  o["dx"] = dx;
  o["dy"] = dy;
  return o;
}

namespace {

std::string przytnij_biale(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A loosely typed value as a finite number, or `def`.
double liczba(const util::ojson& k, const char* klucz, double def) {
  // The key is checked before the const [] access below, which does not create a missing entry.
  if (!k.is_object() || !k.contains(klucz)) return def;
  const util::ojson& v = k[klucz];
  double x = def;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    std::string t = przytnij_biale(v.get<std::string>());
    if (t.empty()) return def;
    // std::from_chars accepts no leading plus, so it is removed: "+1.5" reads as 1.5. A lone plus
    // is empty after this and falls back to def.
    if (t[0] == '+') t.erase(0, 1);
    if (t.empty() || (t[0] == '-' && t.size() > 1 && t[1] == '+')) return def;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    // The whole text must be a number: "1.5mm" stops early and gives def.
    if (ec != std::errc() || end != t.data() + t.size()) return def;
  } else {
    return def;
  }
  // from_chars also reads "inf" and "nan", which are turned back here.
  return std::isfinite(x) ? x : def;
}

// Non-finite values are replaced before the clamp because std::max and std::min would let a NaN in
// their first argument through.
Kadr zacisnij(double s, double dx, double dy) {
  if (!std::isfinite(s)) s = 1.0;
  if (!std::isfinite(dx)) dx = 0.0;
  if (!std::isfinite(dy)) dy = 0.0;
  return Kadr{std::min(std::max(s, SKALA_MIN), SKALA_MAX), std::min(std::max(dx, -PRZESUNIECIE_MAX), PRZESUNIECIE_MAX),
              std::min(std::max(dy, -PRZESUNIECIE_MAX), PRZESUNIECIE_MAX)};
}

}  // namespace

Kadr normuj_kadr(const util::ojson& k) {
  return zacisnij(liczba(k, "skala", 1.0), liczba(k, "dx", 0.0), liczba(k, "dy", 0.0));
}
Kadr normuj_kadr(const Kadr& k) { return zacisnij(k.skala, k.dx, k.dy); }
Kadr normuj_kadr(const std::optional<Kadr>& k) { return k ? normuj_kadr(*k) : Kadr{}; }

// Judged after clamping, with a small tolerance so that rounding noise in a stored frame does not
// count as a manual setting.
bool kadr_domyslny(const Kadr& k) {
  Kadr n = normuj_kadr(k);
  return std::fabs(n.skala - 1.0) < 0.000001 && std::fabs(n.dx) < 0.000001 && std::fabs(n.dy) < 0.000001;
}
bool kadr_domyslny(const util::ojson& k) { return kadr_domyslny(normuj_kadr(k)); }
bool kadr_domyslny(const std::optional<Kadr>& k) { return kadr_domyslny(normuj_kadr(k)); }

std::string _mm(double v) { return util::format_fixed_pl(v, 1); }

// Covers the field: a picture wider in proportion than the field takes its height, any other takes
// its width. In a 200 × 100 field, proportions of 3 give 300 × 100 at x = -50, and proportions of
// 1 give 200 × 200 at y = -50. The field's height and the proportions must be above zero, as both
// are divisors.
Prostokat umiesc(Pole pole, double proporcje, const std::optional<Kadr>& kadr) {
  auto [pw, ph] = pole;
  Kadr k = normuj_kadr(kadr);
  double w, h;
  if (proporcje > pw / ph) {
    w = ph * proporcje;
    h = ph;
  } else {
    w = pw;
    h = pw / proporcje;
  }
  w *= k.skala;
  h *= k.skala;
  // Centring uses the scaled size, so the scale works about the middle of the field and the shift
  // is added in plain millimetres.
  return Prostokat{(pw - w) / 2 + k.dx, (ph - h) / 2 + k.dy, w, h};
}

namespace {

// The bleed of a panel field (its height less the panel's) and whether a picture of `proporcje`
// fits the panel with that bleed on all four sides.
std::optional<double> spad_czterostronny(Pole cel, double proporcje, const std::optional<Pole>& netto) {
  if (!netto || netto->second <= 0) return std::nullopt;
  // A 206 mm field over a 200 mm panel leaves 3 mm a side. For a 20 mm wide panel the picture must
  // then come out 26 mm wide at the field's height.
  const double b = (cel.second - netto->second) / 2;
  if (!(b > 0)) return std::nullopt;
  if (std::fabs(proporcje * cel.second - (netto->first + 2 * b)) > TOLERANCJA_MM) return std::nullopt;
  return b;
}

}  // namespace

// Gives a rectangle only when the proportions match and the trim's left edge is known; otherwise
// the caller fits the whole field. With the trim at x = 2, a 20 mm panel and 3 mm bleed it starts
// at -1 and is 26 mm wide, so it may reach beyond the field.
std::optional<Prostokat> pole_umieszczenia(Pole pole, double proporcje, const std::optional<Pole>& netto,
                                           const OpcjeKadru& opcje) {
  const std::optional<double> b = spad_czterostronny(pole, proporcje, netto);
  if (!b || !opcje.netto_x) return std::nullopt;
  // The panel with its bleed all round, over the panel's trim.
  return Prostokat{*opcje.netto_x - *b, 0, netto->first + 2 * *b, pole.second};
}

Prostokat umiesc_w_polu(Pole pole, double proporcje, const std::optional<Kadr>& kadr, const std::optional<Pole>& netto,
                        const OpcjeKadru& opcje) {
  const std::optional<Prostokat> f = pole_umieszczenia(pole, proporcje, netto, opcje);
  if (!f) return umiesc(pole, proporcje, kadr);
  // The fit is made in the rectangle's own coordinates, and the result is then moved to its place
  // in the field.
  Prostokat r = umiesc({f->w, f->h}, proporcje, kadr);
  r.x += f->x;
  r.y += f->y;
  return r;
}

// Rectangles that only touch have no common area and give nullopt.
std::optional<Prostokat> _przeciecie(const Prostokat& r, Pole pole) {
  double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
  double x1 = std::min(r.x + r.w, pole.first), y1 = std::min(r.y + r.h, pole.second);
  if (x1 > x0 && y1 > y0) return Prostokat{x0, y0, x1 - x0, y1 - y0};
  return std::nullopt;
}

// Only the ratio of szer to wys matters, so any unit will do, but wys must not be zero. The tests
// run from the best case down: fits with bleed, has bleed on four sides, fits the trim alone,
// which is merely a warning, and last an error naming the gap.
std::optional<Uwaga> _niedopasowanie(double szer, double wys, Pole cel, const std::optional<Pole>& netto) {
  double w_cel = szer * cel.second / wys;
  if (std::fabs(w_cel - cel.first) <= TOLERANCJA_MM) return std::nullopt;
  // Made with bleed on every side, the spine's too: it has its bleed, the field cuts the rest.
  if (spad_czterostronny(cel, szer / wys, netto)) return std::nullopt;
  struct Kandydat {
    double w, p;
    const char* jak;
  };
  std::vector<Kandydat> k{{w_cel, cel.first, "ze spadem"}};
  if (netto && netto->second != 0) {
    double w_n = szer * netto->second / wys;
    if (std::fabs(w_n - netto->first) <= TOLERANCJA_MM)
      return Uwaga{Poziom::uwaga,
                   "Grafika nie ma spadu — program powiększył ją o spad, więc brzegi zostaną obcięte. Sprawdź "
                   "na podglądzie, czy napisy nie podeszły do linii cięcia."};
    k.push_back({w_n, netto->first, "bez spadu"});
  }
  // Names the nearer of the two targets, so the message shows the smaller gap; on a tie the one
  // with bleed stays. The pointer is taken after the last push_back, since growth could move the
  // elements.
  const Kandydat* b = &k[0];
  for (const auto& c : k)
    if (std::fabs(c.w - c.p) < std::fabs(b->w - b->p)) b = &c;
  // Positive when the picture is too narrow for its target, negative when it is too wide.
  double roznica = b->p - b->w;
  return Uwaga{Poziom::blad, "Grafika ma proporcje na " + _mm(b->w) + " mm szerokości (" + b->jak + "), a potrzeba " +
                                 _mm(b->p) + " mm — " + (roznica > 0 ? "brakuje" : "jest za dużo o") + " " +
                                 _mm(std::fabs(roznica)) +
                                 " mm. Zrobiona pod inny grzbiet albo format? Pobierz szablon dla grafika z aktualnym "
                                 "grzbietem."};
}

std::optional<Uwaga> _niedopasowanie_pola(double szer, double wys, Pole cel, const std::optional<Pole>& netto,
                                          const OpcjeKadru& opcje) {
  if (!opcje.grzbiet) return _niedopasowanie(szer, wys, cel, netto);
  const double w = szer * cel.second / wys;  // the art's width at the spine's height
  // The tolerance is a share of the spine's width, not a fixed length, so it shrinks with the
  // spine.
  if (std::fabs(w - cel.first) <= TOLERANCJA_GRZBIETU * cel.first) return std::nullopt;
  // Cover-fit: narrower art is enlarged and loses its ends, wider art loses its sides.
  const bool za_waska = w < cel.first;
  // What the fit cuts within the bleed (the field beyond the spine's trim, `netto`) is no loss: art
  // made with its bleed loses just that. Only the rest, inside the trim, is named.
  const double spad = netto && netto->second > 0 ? std::max(0.0, (cel.second - netto->second) / 2) : 0.0;
  // For a 20 × 206 field over a 200 mm trim, art 16 mm wide is enlarged to a height of 257.5. That
  // loses 25.75 at each end, 3 of it bleed, so 22.75 is named.
  const double obciete =
      (za_waska ? (cel.second * cel.first / w - cel.second) / 2 : (w - cel.first) / 2) - spad;
  // Smaller losses would print as zero with one decimal.
  if (obciete <= 0.05) return std::nullopt;
  return Uwaga{Poziom::blad, "Grafika grzbietu ma proporcje na " + _mm(w) + " mm szerokości, a grzbiet ma " +
                                 _mm(cel.first) + " mm — dopasowana, straci po " + _mm(obciete) + " mm " +
                                 (za_waska ? "z góry i z dołu" : "z lewej i z prawej") +
                                 ". Zrobiona pod inny grzbiet? Pobierz szablon dla grafika z aktualnym grzbietem."};
}

// Adds notes on coverage first and on proportions second, and returns the visible part of the
// picture. Only a picture outside the field gives nullopt, and then no other note is added; a gap
// at an edge is noted but still returns the rectangle.
std::optional<Prostokat> _kontrola_kadru(const Prostokat& r, Pole pole, const std::optional<Kadr>& kadr,
                                         std::vector<Uwaga>& uwagi, const std::optional<Uwaga>& zle,
                                         const OpcjeKadru& opcje) {
  std::optional<Prostokat> widac = _przeciecie(r, pole);
  // A visible strip thinner than the tolerance counts as nothing visible.
  if (!widac || widac->w < POKRYCIE_TOL_MM || widac->h < POKRYCIE_TOL_MM) {
    uwagi.push_back(
        {Poziom::blad, "Grafika jest całkiem poza okładką — przesuń ją z powrotem albo kliknij „Wypełnij”."});
    return std::nullopt;
  }
  const double t = POKRYCIE_TOL_MM;
  const Prostokat& v = *widac;
  if (v.x > t || v.y > t || v.x + v.w < pole.first - t || v.y + v.h < pole.second - t) {
    if (opcje.tlo)
      uwagi.push_back({Poziom::uwaga,
                       "Grafika nie pokrywa całego pola — odsłonięte miejsce wypełni kolor tła. Jeśli to "
                       "niezamierzone, powiększ ją albo kliknij „Wypełnij”."});
    else
      uwagi.push_back({Poziom::blad,
                       "Grafika nie pokrywa całej okładki ze spadem — przy krawędzi zostanie biały pasek. "
                       "Powiększ ją albo przesuń (albo kliknij „Wypełnij”)."});
  }
  // With the default frame the proportion note goes out unchanged. Once the user has set the frame
  // it is dropped, unless proporcje_zawsze is on and it is an error, in which case it is lowered
  // to a warning.
  if (kadr_domyslny(kadr)) {
    if (zle) uwagi.push_back(*zle);
  } else {
    if (zle && opcje.proporcje_zawsze && zle->poziom == Poziom::blad) uwagi.push_back({Poziom::uwaga, zle->tekst});
    Kadr k = normuj_kadr(kadr);
    // The scale is shown as a whole percentage: 1.254 becomes 125.
    long s = std::lrint(std::nearbyint(k.skala * 100));
    uwagi.push_back({Poziom::info, "Grafika ustawiona ręcznie (skala " + std::to_string(s) + "%, przesunięcie " +
                                       _mm(k.dx) + " × " + _mm(k.dy) +
                                       " mm) — sprawdź na podglądzie, czy napisy nie weszły za linię cięcia."});
  }
  return widac;
}

}  // namespace tarvo::core::okladka
