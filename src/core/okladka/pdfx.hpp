#pragma once
// Compiling the cover with Typst and finishing it as PDF/X-3.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/okladka/geometria.hpp"
#include "util/files.hpp"

namespace tarvo::core::okladka {

// ---- compile and PDF/X-3 ----

// Name start of the cover's work folders.
inline constexpr std::string_view ROBOCZY = ".tarvo-okladka-";
// A layout rectangle as a PDF box [left, bottom, right, top] for a page `H` mm high.
std::array<double, 4> ramka(const Prost& p, double H);

}  // namespace tarvo::core::okladka
