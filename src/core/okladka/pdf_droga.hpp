#pragma once
// PDF artwork: cutting the chosen page to trim plus bleed, rendering it, the CMYK images inside,
// and the PDF road that keeps a CMYK file as vector or sends it down the raster road.
// Only the cover's own rooms call it, so its declarations are in pdf_droga_detail.hpp.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/kadr.hpp"
#include "core/okladka/obraz.hpp"
#include "core/okladka/raster.hpp"
