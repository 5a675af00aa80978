#pragma once
// The prepared graphic and the raster road that makes one from a picture.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/kadr.hpp"
#include "core/okladka/obraz.hpp"

namespace tarvo::core::okladka {

// ---- Prepared graphic ----

struct Przygotowana {
  std::optional<std::filesystem::path> plik;      // the file to place for print (preview: = podglad)
  std::optional<std::filesystem::path> podglad;   // RGB preview JPEG, nazwa + "_podglad.jpg"
  bool wektor = false;                            // plik is the PDF kept as vector
  std::optional<double> dpi;                      // effective resolution, 1 decimal
  std::optional<double> tac_max;
  std::optional<double> tac_ponad;
  std::optional<std::pair<double, double>> rozmiar_mm;
  std::vector<Uwaga> uwagi;
  std::optional<Prostokat> obszar;                // where plik goes in the field (stretched, clipped)
  std::optional<Prostokat> obraz_mm;              // the whole placed picture
  std::optional<double> proporcje;                // of the whole source picture
};

// The raster road: crop by the frame, resolution notes, 450 dpi cap, CMYK, total ink, the preview
// JPEG and (outside preview) the print JPEG nazwa + ".jpg" with the FOGRA39 profile and its dpi.
// `uwagi` are copied ahead of this road's notes; `oryginal` is the full-resolution size `img`
// stands for (nullopt: its own).
Przygotowana _przygotuj_raster(const Obraz& img, Pole cel, const std::filesystem::path& katalog,
                               const std::string& nazwa, const std::vector<Uwaga>& uwagi = {},
                               const std::optional<Pole>& netto = std::nullopt,
                               std::optional<std::pair<int, int>> oryginal = std::nullopt,
                               bool podglad = false, const std::optional<Kadr>& kadr = std::nullopt,
                               const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
