#pragma once
// The printer's check of a finished PDF and the colour spaces it uses.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core {


// Colour-space names (without the slash) used on the first `max_pages` pages, as kolory_stron
// names them. Throws when the file cannot be opened as a PDF.
std::set<std::string> _color_spaces(const std::filesystem::path& pdf, int max_pages = 20);

// Page numbers (from 1) of the pages that show text in a black or grey made of several process
// inks (cyan, magenta and yellow all present and close to one another, with or without black), in
// the page's content and the forms it draws. Throws when the file cannot be opened as a PDF.
std::vector<int> _multi_ink_text_pages(const std::filesystem::path& pdf);

// The printer's check of a finished PDF: {"plik", "problemy", "ostrzeżenia", "informacje",
// "gotowy"}; a missing file answers one problem and no "gotowy". Throws when the file exists but
// cannot be read or opened as a PDF.
util::ojson preflight(const std::filesystem::path& pdf, double expect_bleed_mm = 3.0);

}  // namespace tarvo::core
