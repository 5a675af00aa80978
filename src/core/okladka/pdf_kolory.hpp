#pragma once
// The colour families a PDF uses.
#include <filesystem>
#include <set>
#include <string>

namespace tarvo::core::okladka {

// The colour families of a PDF: "RGB", "CMYK", "Gray", "Spot", "Lab", "inne", "przezroczystosc".
// Throws when the file cannot be opened or parsed.
std::set<std::string> kolory_pdf(const std::filesystem::path& pdf);

}  // namespace tarvo::core::okladka
