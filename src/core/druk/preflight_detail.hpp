#pragma once
// The internal helpers behind preflight.hpp, for its tests.
#include "core/druk/preflight.hpp"

namespace tarvo::core {

// Colour-space names (without the slash) used on the first `max_pages` pages, as kolory_stron
// names them. Throws when the file cannot be opened as a PDF.
std::set<std::string> _color_spaces(const std::filesystem::path& pdf, int max_pages = 20);

// Page numbers (from 1) of the pages that show text in a black or grey made of several process
// inks (cyan, magenta and yellow all present and close to one another, with or without black), in
// the page's content and the forms it draws. Throws when the file cannot be opened as a PDF.
std::vector<int> _multi_ink_text_pages(const std::filesystem::path& pdf);

// The test behind it: cyan, magenta and yellow (0..1) all present and close to one another.
bool _neutral_in_several_inks(double c, double m, double y);

}  // namespace tarvo::core
