#pragma once
// Total ink of a CMYK picture.
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/obraz.hpp"

namespace tarvo::core::okladka {

// (highest C+M+Y+K in percent, percent of the area above PROG_TAC), each rounded to 1 decimal;
// measured on a box-filtered sample of about TAC_PROBKA_PX pixels. A picture without pixels gives
// (0, 0).
std::pair<double, double> suma_farb(const Obraz& img_cmyk);

// The same measure with the share of the area above every limit: `powyzej[p]` is the percent of
// the area whose total ink is above p percent, p from 0 to 400, 1 decimal (powyzej[PROG_TAC] is
// suma_farb's second figure). Empty `powyzej` for a picture without pixels.
struct PomiarFarb {
  double max = 0.0;
  std::vector<double> powyzej;
  double ponad(int limit) const;  // powyzej[limit], 0 when not measured or out of range
};
PomiarFarb zmierz_farby(const Obraz& img_cmyk);

// The warning about total ink above a paper's limit (TAC_LIMITS), worded the same for the cover's
// checks and the print check: the limit, the share of the area above it and the peak.
std::string nota_sumy_farb(int limit, bool powlekany, double ponad, double max);

}  // namespace tarvo::core::okladka
