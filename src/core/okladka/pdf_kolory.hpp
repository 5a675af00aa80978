#pragma once
// The colour families a PDF uses.
#include <filesystem>
#include <set>
#include <string>

#include "core/druk/kolory_stron.hpp"

namespace tarvo::core::okladka {

using core::TRESC_MAX_BAJTOW;
using core::TRESC_MAX_OPERACJI;
using core::ZaDuzoTresci;

// The colour families of a PDF: "RGB", "CMYK", "Gray", "Spot", "Lab", "inne", "przezroczystosc",
// from the same walk as the printer's check. Throws ZaDuzoTresci for content beyond the limits,
// and other errors when the file cannot be opened or parsed.
inline std::set<std::string> kolory_pdf(const std::filesystem::path& pdf) { return kolory_stron(pdf).rodziny; }

}  // namespace tarvo::core::okladka
