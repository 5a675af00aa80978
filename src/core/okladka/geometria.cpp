/*
 * Lays a cover out from its settings as rectangles in millimetres. uklad fixes the net spread
 * first, then places the panels from left to right, each from the already rounded edge of its
 * neighbour, and finally grows the page and the bleed box outwards from the net spread. Rounding
 * sits in the constructor of Prost, and the as_dict methods export the finished values.
 */
#include "core/okladka/geometria.hpp"
#include "core/okladka/geometria_detail.hpp"

#include <algorithm>

#include "core/druk/prepress.hpp"
#include "util/number.hpp"

namespace tarvo::core::okladka {

// 0.0625 is stored exactly, so it is a true tie and becomes 0.062.
double _r(double v) { return util::round_half_even(v, 3); }

Prost::Prost(double x, double y, double w, double h) : x_(_r(x)), y_(_r(y)), w_(_r(w)), h_(_r(h)) {}

// The sum of two rounded values can carry binary noise again, as 0.1 + 0.2 does, so it is rounded
// once more.
double Prost::prawo() const { return _r(x_ + w_); }
double Prost::dol() const { return _r(y_ + h_); }

Prost Prost::wciecie(double lewo, double gora, double prawo, double dol) const {
  return Prost(x_ + lewo, y_ + gora, w_ - lewo - prawo, h_ - gora - dol);
}

util::ojson Prost::as_dict() const {
  util::ojson d = util::ojson::object();
  d["x"] = x_;
  d["y"] = y_;
  d["w"] = w_;
  d["h"] = h_;
  return d;
}

util::ojson Uklad::as_dict() const {
  util::ojson d = util::ojson::object();
  d["strona"] = strona.as_dict();
  d["netto"] = netto.as_dict();
  d["spad"] = spad.as_dict();
  d["tyl"] = tyl.as_dict();
  d["przod"] = przod.as_dict();
  d["grzbiet"] = grzbiet.as_dict();
  d["bezpieczna_tyl"] = bezpieczna_tyl.as_dict();
  d["bezpieczna_przod"] = bezpieczna_przod.as_dict();
  util::ojson flaps = util::ojson::array();
  for (const auto& f : skrzydla) flaps.push_back(f.as_dict());
  d["skrzydla"] = flaps;
  d["zagiecia"] = zagiecia;
  d["oprawa"] = oprawa;
  d["uwagi"] = uwagi;
  return d;
}

Uklad uklad(const Parametry& p) {
  Uklad u;
  // Without marks the band is 0 wide and the page coincides with the bleed box.
  const double m = p.znaczniki ? ZNACZNIKI_MM : 0.0;
  const double s = std::max(0.0, p.grzbiet);
  double bleed = 0.0;
  std::vector<double> folds;

  if (twarda(p.oprawa)) {
    if (p.skrzydelko != 0.0)
      u.uwagi.push_back("Oprawa twarda nie ma skrzydełek — pominięte (skrzydełka tylko w miękkiej).");
    const double z = p.zawiniecie, r = p.rowek, n = p.naddatek;
    bleed = 3.0;
    // The overhang counts once in the width, as the board has none on the spine side, and twice in
    // the height. With the default allowances, a 140 × 200 panel and a 20 mm spine, a board is 143
    // × 206 and the net spread 366 × 246.
    const double pw = p.szer + n;
    const double ph = p.wys + 2 * n;
    u.netto = Prost(m + 3.0, m + 3.0, 2 * z + 2 * pw + 2 * r + s, 2 * z + ph);
    u.tyl = Prost(u.netto.x() + z, u.netto.y() + z, pw, ph);
    u.grzbiet = Prost(u.tyl.prawo() + r, u.tyl.y(), s, ph);
    u.przod = Prost(u.grzbiet.prawo() + r, u.tyl.y(), pw, ph);
    folds = {u.tyl.x(), u.tyl.prawo(), u.grzbiet.x(), u.grzbiet.prawo(), u.przod.x(), u.przod.prawo()};
    u.bezpieczna_tyl = u.tyl.wciecie(BEZPIECZNA_MM, BEZPIECZNA_MM, BEZPIECZNA_MM, BEZPIECZNA_MM);
    u.bezpieczna_przod = u.przod.wciecie(BEZPIECZNA_MM, BEZPIECZNA_MM, BEZPIECZNA_MM, BEZPIECZNA_MM);
  } else {
    bleed = p.spad;
    const double f = std::max(0.0, p.skrzydelko);
    // Two 80 mm flaps, two 140 mm panels and a 20 mm spine give 460 mm.
    u.netto = Prost(m + bleed, m + bleed, 2 * f + 2 * p.szer + s, p.wys);
    u.tyl = Prost(u.netto.x() + f, u.netto.y(), p.szer, p.wys);
    u.grzbiet = Prost(u.tyl.prawo(), u.netto.y(), s, p.wys);
    u.przod = Prost(u.grzbiet.prawo(), u.netto.y(), p.szer, p.wys);
    const bool flaps = f > 0;
    if (flaps) {
      u.skrzydla = {Prost(u.netto.x(), u.netto.y(), f, p.wys), Prost(u.przod.prawo(), u.netto.y(), f, p.wys)};
      folds.push_back(u.tyl.x());
    }
    // The pushes follow the order of x, so the list stays sorted: two folds without flaps, four
    // with them.
    folds.push_back(u.grzbiet.x());
    folds.push_back(u.grzbiet.prawo());
    if (flaps) folds.push_back(u.przod.prawo());
    const double B = BEZPIECZNA_MM, Z = OD_ZAGIECIA_MM;
    // An outer edge is a cut edge without flaps and a fold with them.
    u.bezpieczna_tyl = u.tyl.wciecie(flaps ? Z : B, B, Z, B);
    u.bezpieczna_przod = u.przod.wciecie(Z, B, flaps ? Z : B, B);
  }

  // Depends on netto and bleed, so it comes after both branches. A 366 mm net spread with 3 mm
  // bleed and the 6 mm band needs a page of 384 mm.
  u.strona = Prost(0, 0, u.netto.w() + 2 * (bleed + m), u.netto.h() + 2 * (bleed + m));
  u.spad = Prost(u.netto.x() - bleed, u.netto.y() - bleed, u.netto.w() + 2 * bleed, u.netto.h() + 2 * bleed);
  for (double x : folds) u.zagiecia.push_back(_r(x));
  u.oprawa = p.oprawa;
  return u;
}

}  // namespace tarvo::core::okladka
