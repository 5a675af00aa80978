#pragma once
// Total ink of a CMYK picture.
#include <string>
#include <utility>
#include <vector>

#include "core/druk/pomiar_farb.hpp"
#include "core/okladka/obraz.hpp"

namespace tarvo::core::okladka {

// (highest C+M+Y+K in percent, percent of the area above PROG_TAC), each rounded to 1 decimal;
// measured on a box-filtered sample of about TAC_PROBKA_PX pixels. A picture without pixels gives
// (0, 0).
std::pair<double, double> suma_farb(const Obraz& img_cmyk);

// The measure of zmierz_farby_cmyk (core/druk/pomiar_farb.hpp) for a picture in any mode, turned
// into print colour first.
PomiarFarb zmierz_farby(const Obraz& img_cmyk);

}  // namespace tarvo::core::okladka
