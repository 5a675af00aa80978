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
  std::optional<std::filesystem::path> plik;     // the file to place for print (preview: = podglad)
  std::optional<std::filesystem::path> podglad;  // RGB preview JPEG, nazwa + "_podglad.jpg"
  bool wektor = false;                           // plik is the PDF kept as vector
  std::optional<double> dpi;                     // effective resolution, 1 decimal
  std::optional<double> tac_max;
  std::optional<double> tac_ponad;
  // Percent of the area above each whole percent of total ink, 0 to 400 (PomiarFarb::powyzej);
  // measured when tac_max is, so that any paper's limit can be judged.
  std::vector<double> tac_powyzej;
  std::optional<std::pair<double, double>> rozmiar_mm;
  std::vector<Uwaga> uwagi;
  std::optional<Prostokat> obszar;    // where plik goes in the field (stretched, clipped)
  std::optional<Prostokat> obraz_mm;  // the whole placed picture
  std::optional<double> proporcje;    // of the whole source picture
};

}  // namespace tarvo::core::okladka
