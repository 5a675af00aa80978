#pragma once
// The internal helpers behind pdf_droga.hpp, for its tests and the modules that share them.
#include "core/okladka/pdf_droga.hpp"

namespace tarvo::core::okladka {

// Cuts the first page to its TrimBox plus the bleed (clamped to the MediaBox) into `cel`, every
// other box removed; gives the shown (width, height) in mm, 1 decimal.
std::pair<double, double> _przytnij_pdf(const std::filesystem::path& zrodlo, const std::filesystem::path& cel,
                                        double spad_mm);

// The first page as it will print, "CMYK", at `skala` pixels per point: rendered in CMYK or in RGB
// and converted, as _render_w_cmyk decides. Rendered in CMYK, the page's RGB fills, strokes and
// 8-bit images go through FOGRA39 first (in a copy), as they would on the raster road.
Obraz _render_pdf_druk(const std::filesystem::path& pdf, double skala, const std::set<std::string>& kolory);
// A copy of the first page's document beside `pdf` whose every RGB form (colours of any RGB space,
// uncoloured patterns, Indexed palettes, 8- and 16-bit pictures, shadings by functions, forms and
// tiling patterns) went through FOGRA39, the rest untouched. The caller removes it.
std::filesystem::path _z_rgb_przez_fogre(const std::filesystem::path& pdf);
// A PostScript calculator function (the program with its braces) run on `wejscie`: what is left on
// its stack, none for a program it cannot run (an unknown operator, a stack fault, a loop too long).
std::optional<std::vector<double>> _funkcja_ps(const std::string& program, const std::vector<double>& wejscie);
// The decoded CMYK images named directly in the pages' resources, true ink values.
std::vector<Obraz> _obrazy_cmyk_pdf(const std::filesystem::path& pdf);
// The PDF road: vector when only CMYK, Gray and Spot; otherwise rendered and sent down the raster
// road with a note.
Przygotowana _przygotuj_pdf(const std::filesystem::path& sciezka, Pole cel, const std::filesystem::path& katalog,
                            const std::string& nazwa, double spad_mm, const std::optional<Pole>& netto = std::nullopt,
                            bool podglad = false, const std::optional<Kadr>& kadr = std::nullopt,
                            const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
