#pragma once
// The one place where the dimensions of a cover spread are computed: the print file, the preview
// and its drag fields, the checks, the barcode position and the designer template all take their
// rectangles from the Uklad made here.
//
// Millimetres from the top-left corner of the PDF page (marks band included), y downwards. Every
// coordinate, size and fold position is rounded to 3 decimals (half-even on the exact value) when
// it is made, so all published numbers have at most three decimals.
#include <string>
#include <vector>

#include "core/druk/papiery.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// Width of the crop-marks band on each side of the bleed box when marks are on.
inline constexpr double ZNACZNIKI_MM = 6.0;
// Safe-zone inset from a cut edge (on hard covers from every edge of the board).
inline constexpr double BEZPIECZNA_MM = 5.0;
// Safe-zone inset from a fold (soft covers).
inline constexpr double OD_ZAGIECIA_MM = 3.0;

// An immutable rectangle; each field is rounded when it is made.
class Prost {
 public:
  Prost() = default;
  Prost(double x, double y, double w, double h);

  double x() const { return x_; }
  double y() const { return y_; }
  double w() const { return w_; }
  double h() const { return h_; }
  double prawo() const;
  double dol() const;
  // Inset by the four amounts (negative amounts enlarge; a negative size is not prevented).
  Prost wciecie(double lewo, double gora, double prawo, double dol) const;
  // {"x", "y", "w", "h"}.
  util::ojson as_dict() const;

  bool operator==(const Prost&) const = default;
  auto operator<=>(const Prost&) const = default;

 private:
  double x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

// What the layout is made from; filled only by uklad_okladki from the cover settings.
struct Parametry {
  double szer = 0.0;     // trim width of one panel
  double wys = 0.0;      // trim height
  double grzbiet = 0.0;  // spine width (negative counts as 0)
  std::string oprawa = "klejona";
  double spad = 3.0;                     // soft covers only; hard covers use 3.0
  double skrzydelko = 0.0;               // flap width, soft covers only; 0 = none
  double tektura = DOMYSLNA_TEKTURA_MM;  // carried along; the spine already holds it
  double zawiniecie = 20.0;              // turn-in, hard covers
  double rowek = 10.0;                   // groove between board and spine, hard covers
  double naddatek = 3.0;                 // board overhang over the block, hard covers
  bool znaczniki = true;                 // whether the page carries the marks band
};

struct Uklad {
  Prost strona;  // the whole page, at (0, 0)
  Prost netto;   // the net spread (trim box)
  Prost spad;    // the bleed box
  Prost tyl;
  Prost przod;
  Prost grzbiet;
  std::vector<Prost> skrzydla;  // left flap first; empty without flaps and on hard covers
  Prost bezpieczna_tyl;
  Prost bezpieczna_przod;
  std::vector<double> zagiecia;  // x of the vertical folds, left to right
  std::string oprawa = "klejona";
  std::vector<std::string> uwagi;

  // The eight rectangles first, then "skrzydla", "zagiecia", "oprawa", "uwagi".
  util::ojson as_dict() const;
};

// The layout of a soft cover (flaps, back, spine, front) or, for a hard binding, a case with
// turn-ins, boards and grooves. Pure.
Uklad uklad(const Parametry& p);

}  // namespace tarvo::core::okladka
