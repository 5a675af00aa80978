#pragma once
// The cover's Typst source and the designer template's.
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/geometria.hpp"
#include "core/okladka/grafika.hpp"
#include "core/okladka/ustawienia.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// 100 % black for everything the program draws itself.
inline constexpr const char* K100 = "cmyk(0%, 0%, 0%, 100%)";
// Length of one crop-mark line.
inline constexpr double ZNACZNIK_MM = 4.0;

// ---- the Typst source ----

// One prepared slot: its field (bleed included) and the prepared graphic.
struct Slot {
  Prost pole;
  Przygotowana graf;
};
// Slot name -> prepared slot, in placing order.
using Grafiki = std::vector<std::pair<std::string, Slot>>;

// ---- designer template ----

}  // namespace tarvo::core::okladka
