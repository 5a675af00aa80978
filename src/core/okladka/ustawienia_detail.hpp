#pragma once
// The internal helpers behind ustawienia.hpp, for its tests and the modules that share them.
#include "core/okladka/ustawienia.hpp"

namespace tarvo::core::okladka {

// Trim (width, height): szer × wys when both are positive, else the trim of `format` (145 × 205
// for an unknown name).
std::pair<double, double> _format(const Okladka& o);

}  // namespace tarvo::core::okladka
