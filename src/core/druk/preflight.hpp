#pragma once
// The printer's check of a finished PDF and the colour spaces it uses.
#include <filesystem>
#include <set>
#include <string>

#include "util/json.hpp"

namespace tarvo::core {


// Colour-space names (without the slash) used on the first `max_pages` pages: from colour-space,
// image, shading and pattern resources (form XObjects followed), and from the colour operators of
// the content streams. An ICC-based space also gives "ICCBasedGray", "ICCBasedRGB" or
// "ICCBasedCMYK" by its number of components. Throws when the file cannot be opened as a PDF.
std::set<std::string> _color_spaces(const std::filesystem::path& pdf, int max_pages = 20);

// The printer's check of a finished PDF: {"plik", "problemy", "ostrzeżenia", "informacje",
// "gotowy"}; a missing file answers one problem and no "gotowy". Throws when the file exists but
// cannot be read or opened as a PDF.
util::ojson preflight(const std::filesystem::path& pdf, double expect_bleed_mm = 3.0);

}  // namespace tarvo::core
