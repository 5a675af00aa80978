#pragma once
// PDF artwork: cutting the chosen page to trim plus bleed, rendering it, the CMYK images inside,
// and the PDF road that keeps a CMYK file as vector or sends it down the raster road.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/kadr.hpp"
#include "core/okladka/obraz.hpp"
#include "core/okladka/raster.hpp"

namespace tarvo::core::okladka {

// Cuts the first page to its TrimBox plus the bleed (clamped to the MediaBox) into `cel`, every
// other box removed; gives the shown (width, height) in mm, 1 decimal.
std::pair<double, double> _przytnij_pdf(const std::filesystem::path& zrodlo, const std::filesystem::path& cel,
                                        double spad_mm);
// The first page rendered at `dpi` on white, "RGB".
Obraz _render_pdf(const std::filesystem::path& pdf, double dpi);
// The decoded CMYK images named directly in the pages' resources, true ink values.
std::vector<Obraz> _obrazy_cmyk_pdf(const std::filesystem::path& pdf);
// The PDF road: vector when only CMYK, Gray and Spot; otherwise rendered and sent down the raster
// road with a note.
Przygotowana _przygotuj_pdf(const std::filesystem::path& sciezka, Pole cel, const std::filesystem::path& katalog,
                            const std::string& nazwa, double spad_mm,
                            const std::optional<Pole>& netto = std::nullopt, bool podglad = false,
                            const std::optional<Kadr>& kadr = std::nullopt, const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
