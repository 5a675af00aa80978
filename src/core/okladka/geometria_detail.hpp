#pragma once
// The internal helpers behind geometria.hpp, for its tests.
#include "core/okladka/geometria.hpp"

namespace tarvo::core::okladka {

// `v` rounded to 3 decimals, ties to even on the stored value.
double _r(double v);

}  // namespace tarvo::core::okladka
