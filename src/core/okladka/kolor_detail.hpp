#pragma once
// The internal helpers behind kolor.hpp, for its tests and the modules that share them.
#include "core/okladka/kolor.hpp"

namespace tarvo::core::okladka {

void* _na_cmyk();  // sRGB → FOGRA39, perceptual

}  // namespace tarvo::core::okladka
