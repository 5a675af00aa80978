#pragma once
// PDF artwork: cutting the chosen page to trim plus bleed, rendering it, the CMYK images inside,
// and the PDF road that keeps a CMYK file as vector or sends it down the raster road.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/kadr.hpp"
#include "core/okladka/obraz.hpp"
#include "core/okladka/raster.hpp"

namespace tarvo::core::okladka {

}  // namespace tarvo::core::okladka
