#pragma once
// Cover artwork in memory: the picture record, opening encoded pictures into a known colour state,
// and the limits every artwork room shares.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/image.hpp"

namespace tarvo::core::okladka {

// ---- Constants ----
inline constexpr int PROG_TAC = 300;          // total ink limit, percent
inline constexpr int DPI_DOBRE = 300;         // printers' resolution; PDF rasterising for print
inline constexpr int DPI_MIN = 150;           // below: an error
inline constexpr int DPI_MAX = 450;           // above: resampled down to it
inline constexpr double TOLERANCJA_MM = 2.0;  // proportion tolerance
inline constexpr int PODGLAD_PX = 1600;       // longest side of a preview JPEG
inline constexpr int PROXY_PX = 2400;  // longest side of the preview working copy
inline constexpr int DPI_PODGLADU_PDF = 110;
inline constexpr double SKALA_MIN = 0.1;  // crop-frame scale bounds
inline constexpr double SKALA_MAX = 8.0;
inline constexpr double PRZESUNIECIE_MAX = 2000.0;  // crop-frame offsets, mm
inline constexpr double POKRYCIE_TOL_MM = 0.3;
// Decoded pictures, PDF renders and images taken out of PDFs above twice this are refused.
inline constexpr std::uint64_t LIMIT_PIKSELI = 400'000'000;
inline constexpr std::uint64_t SUFIT_PIKSELI = 2 * LIMIT_PIKSELI;

// A colour engine failure (a profile it cannot read, a transform it cannot apply).
class BladKoloru : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Pictures ----

// A picture in memory: rows top to bottom, samples interleaved, no padding. Modes and their
// samples per pixel: "L" 1, "LA" 2, "RGB" 3, "RGBA" 4, "CMYK" 4 (0 = no ink) with 8 bits each;
// "I;16" 1 sample of 16 bits (native byte order, 2 bytes).
using util::image::TrybObrazu;

struct Obraz {
  TrybObrazu tryb = TrybObrazu::rgb;
  int szer = 0, wys = 0;
  std::vector<std::uint8_t> dane;
  std::string icc;  // embedded ICC profile, empty when none

  static int kanaly(TrybObrazu tryb);  // samples per pixel, 0 for an unknown mode
  std::size_t bajty_piksela() const;
  // A picture of one colour; `kolor` holds one value per sample (8-bit modes).
  static Obraz jednolity(TrybObrazu tryb, int szer, int wys, const std::vector<std::uint8_t>& kolor);
  const std::uint8_t* piksel(int x, int y) const { return dane.data() + (std::size_t(y) * szer + x) * bajty_piksela(); }
};

// Opens an encoded picture (a file, or bytes in memory) as "RGB" or "CMYK": upright by EXIF, alpha
// flattened on white, 16-bit and float scaled to 8 bits, the embedded profile kept. Decoding
// errors (util::image::ImageError, util::FileError) reach the caller.
Obraz otworz(const std::filesystem::path& sciezka);
Obraz otworz_bajty(std::string_view bajty);
// The same rules for a picture already in memory (modes "L", "LA", "RGB", "RGBA", "I;16"); "CMYK"
// and unknown modes fail (BladKoloru).
Obraz otworz_z_obrazu(const Obraz& img);

}  // namespace tarvo::core::okladka
