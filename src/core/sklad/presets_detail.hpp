#pragma once
// The internal helpers behind presets.hpp, for its tests and the modules that share them.
#include "core/sklad/presets.hpp"

namespace tarvo::core {

// Inner margin in mm for a page count: the thicker the block, the more room at the spine.
double _gutter_for(long long pages);

}  // namespace tarvo::core
