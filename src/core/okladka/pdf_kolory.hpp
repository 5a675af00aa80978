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

// `src` with every RGB form (colours, pictures, shadings, patterns, at any depth of forms) turned
// into the FOGRA39 CMYK that Little CMS gives for it, written to `dst`; false, and nothing
// written, when no page uses RGB. Errors of the PDF library (a damaged file, a failed write) are
// thrown.
bool rgb_przez_fogre(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace tarvo::core::okladka
