#pragma once
// Cover artwork into print colour: one artwork file prepared for one field. The rooms it is made
// of (pictures, colour, total ink, crop frame, raster road, PDF road, PDF colours, thumbnails) come
// with this header, so a caller needs no other.
#include <filesystem>
#include <optional>
#include <string>

#include "core/okladka/farba.hpp"
#include "core/okladka/kadr.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/miniatury.hpp"
#include "core/okladka/obraz.hpp"
#include "core/okladka/pdf_droga.hpp"
#include "core/okladka/pdf_kolory.hpp"
#include "core/okladka/raster.hpp"

namespace tarvo::core::okladka {

// ---- Entry ----

struct OpcjePrzygotowania {
  double spad_mm = 0.0;          // PDF road only
  std::optional<Pole> netto_mm;  // field without bleed, for the proportion check
  bool podglad = false;          // preview mode
  std::optional<Kadr> kadr;
  bool proporcje_zawsze = false;
  bool tlo = false;
  std::optional<double> netto_x;  // the panel's trim left edge inside the field (OpcjeKadru)
  bool grzbiet = false;           // the field is the spine (OpcjeKadru)
};

// Prepares one artwork file for one field (cel_mm with bleed) into `katalog` (created), files named
// from `nazwa`. Missing or unreadable files give plik nullopt and one "blad" note.
Przygotowana przygotuj(const std::filesystem::path& sciezka, Pole cel_mm, const std::filesystem::path& katalog,
                       const std::string& nazwa, const OpcjePrzygotowania& opcje = {});

}  // namespace tarvo::core::okladka
