#pragma once
// The internal helpers behind obraz.hpp, for its tests and the modules that share them.
#include "core/okladka/obraz.hpp"

namespace tarvo::core::okladka {

// Points to millimetres.
double _pt_mm(double v);

}  // namespace tarvo::core::okladka
