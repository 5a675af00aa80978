#pragma once
// The internal helpers behind raster.hpp, for its tests and the modules that share them.
#include "core/okladka/raster.hpp"

namespace tarvo::core::okladka {

// The raster road: crop by the frame, resolution notes, 450 dpi cap, CMYK, total ink, the preview
// JPEG and (outside preview) the print JPEG nazwa + ".jpg" with the FOGRA39 profile and its dpi.
// `uwagi` are copied ahead of this road's notes; `oryginal` is the full-resolution size `img`
// stands for (nullopt: its own).
Przygotowana _przygotuj_raster(const Obraz& img, Pole cel, const std::filesystem::path& katalog,
                               const std::string& nazwa, const std::vector<Uwaga>& uwagi = {},
                               const std::optional<Pole>& netto = std::nullopt,
                               std::optional<std::pair<int, int>> oryginal = std::nullopt, bool podglad = false,
                               const std::optional<Kadr>& kadr = std::nullopt, const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
