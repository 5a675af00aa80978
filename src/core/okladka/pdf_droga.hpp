#pragma once
// PDF artwork: cutting the chosen page to trim plus bleed, rendering it, the CMYK images inside,
// and the PDF road that keeps a CMYK file as vector or sends it down the raster road.
#include <filesystem>
#include <optional>
#include <set>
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
// The first page rendered at `dpi` straight into DeviceCMYK, "CMYK", nothing painted being no ink:
// CMYK content keeps its numbers and grey goes to K alone.
Obraz _render_pdf_cmyk(const std::filesystem::path& pdf, double dpi);
// Whether a page of these colour families (kolory_pdf) is rendered in CMYK rather than in RGB and
// converted through FOGRA39: whenever it has CMYK, grey or spot content, or no RGB-like content.
bool _render_w_cmyk(const std::set<std::string>& kolory);
// The first page as it will print, "CMYK", at `skala` pixels per point: rendered in CMYK or in RGB
// and converted, as _render_w_cmyk decides.
Obraz _render_pdf_druk(const std::filesystem::path& pdf, double skala, const std::set<std::string>& kolory);
// The decoded CMYK images named directly in the pages' resources, true ink values.
std::vector<Obraz> _obrazy_cmyk_pdf(const std::filesystem::path& pdf);
// The PDF road: vector when only CMYK, Gray and Spot; otherwise rendered and sent down the raster
// road with a note.
Przygotowana _przygotuj_pdf(const std::filesystem::path& sciezka, Pole cel, const std::filesystem::path& katalog,
                            const std::string& nazwa, double spad_mm,
                            const std::optional<Pole>& netto = std::nullopt, bool podglad = false,
                            const std::optional<Kadr>& kadr = std::nullopt, const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
