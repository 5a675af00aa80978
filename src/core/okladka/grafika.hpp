#pragma once
// Cover artwork into print colour: opening pictures into a known colour state, the FOGRA39
// conversions and soft proof (Little CMS), total ink, the crop frame and placement, raster and PDF
// preparation of one picture for one field, the colour families of a PDF, and preview thumbnails.
//
// Field-relative geometry: millimetres from a field's top-left corner, y downwards; proportions
// are width ÷ height.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/files.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// ---- Constants ----
inline constexpr int PROG_TAC = 300;                 // total ink limit, percent
inline constexpr int DPI_DOBRE = 300;                // printers' resolution; PDF rasterising for print
inline constexpr int DPI_MIN = 150;                  // below: an error
inline constexpr int DPI_MAX = 450;                  // above: resampled down to it
inline constexpr double TOLERANCJA_MM = 2.0;         // proportion tolerance
inline constexpr int PODGLAD_PX = 1600;              // longest side of a preview JPEG
inline constexpr std::uint64_t TAC_PROBKA_PX = 2'000'000;
inline constexpr int PROXY_PX = 2400;                // longest side of the preview working copy
inline constexpr int DPI_PODGLADU_PDF = 110;
inline constexpr double SKALA_MIN = 0.1;             // crop-frame scale bounds
inline constexpr double SKALA_MAX = 8.0;
inline constexpr double PRZESUNIECIE_MAX = 2000.0;   // crop-frame offsets, mm
inline constexpr double POKRYCIE_TOL_MM = 0.3;
// Decoded pictures, PDF renders and images taken out of PDFs above twice this are refused.
inline constexpr std::uint64_t LIMIT_PIKSELI = 400'000'000;
inline constexpr std::uint64_t SUFIT_PIKSELI = 2 * LIMIT_PIKSELI;

inline constexpr const char* BRAK_PROFILU = "Brak profilu FOGRA39L_coated.icc w zasobach programu.";

// The FOGRA39 profile file is missing (a file-not-found error, errno ENOENT).
class BrakProfilu : public util::FileError {
 public:
  BrakProfilu();
};

// A colour engine failure (a profile it cannot read, a transform it cannot apply).
class BladKoloru : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Pictures ----

// A picture in memory: rows top to bottom, samples interleaved, no padding. Modes and their
// samples per pixel: "L" 1, "LA" 2, "RGB" 3, "RGBA" 4, "CMYK" 4 (0 = no ink) with 8 bits each;
// "I;16" 1 sample of 16 bits (native byte order, 2 bytes).
struct Obraz {
  std::string tryb = "RGB";
  int szer = 0, wys = 0;
  std::vector<std::uint8_t> dane;
  std::string icc;   // embedded ICC profile, empty when none

  static int kanaly(std::string_view tryb);   // samples per pixel, 0 for an unknown mode
  std::size_t bajty_piksela() const;
  // A picture of one colour; `kolor` holds one value per sample (8-bit modes).
  static Obraz jednolity(std::string tryb, int szer, int wys, const std::vector<std::uint8_t>& kolor);
  const std::uint8_t* piksel(int x, int y) const { return dane.data() + (std::size_t(y) * szer + x) * bajty_piksela(); }
};

// ---- Colour management ----

const std::string& profil_bajty();            // the FOGRA39 profile's bytes; cached
std::filesystem::path _sciezka_profilu();      // throws BrakProfilu; not cached
// Little CMS handles (cmsHPROFILE / cmsHTRANSFORM), cached for the process, shared read-only.
void* _fogra();
void* _srgb();
void* _na_cmyk();    // sRGB → FOGRA39, perceptual
void* _na_ekran();   // FOGRA39 → sRGB, relative colorimetric

// Opens an encoded picture (a file, or bytes in memory) as "RGB" or "CMYK": upright by EXIF, alpha
// flattened on white, 16-bit and float scaled to 8 bits, the embedded profile kept. Decoding
// errors (util::image::ImageError, util::FileError) reach the caller.
Obraz otworz(const std::filesystem::path& sciezka);
Obraz otworz_bajty(std::string_view bajty);
// The same rules for a picture already in memory (modes "L", "LA", "RGB", "RGBA", "I;16"); "CMYK"
// and unknown modes fail (BladKoloru).
Obraz otworz_z_obrazu(const Obraz& img);
// FOGRA39 CMYK. A "CMYK" picture comes back as it is (moved). An embedded RGB profile is used when
// it can be; otherwise the picture counts as sRGB.
Obraz do_cmyk(Obraz img);
// How the FOGRA39 numbers look on screen: "RGB". Fails (BladKoloru) for anything but "CMYK".
Obraz soft_proof(const Obraz& img_cmyk);
// Points to millimetres.
double _pt_mm(double v);

// ---- Total ink ----

// (highest C+M+Y+K in percent, percent of the area above PROG_TAC), each rounded to 1 decimal;
// measured on a box-filtered sample of about TAC_PROBKA_PX pixels. A picture without pixels gives
// (0, 0).
std::pair<double, double> suma_farb(const Obraz& img_cmyk);

// ---- Notes, rectangles, crop frame ----

// A note about a graphic; poziom is "blad", "uwaga" or "info".
struct Uwaga {
  std::string poziom;
  std::string tekst;
  bool operator==(const Uwaga&) const = default;
};

// (x, y, w, h) in mm from a field's top-left corner; may reach beyond the field.
struct Prostokat {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Prostokat&) const = default;
  util::ojson as_dict() const;   // {"x", "y", "w", "h"}
};

// A field's (width, height) in mm.
using Pole = std::pair<double, double>;

// The user's crop frame. Always normalised by normuj_kadr before use.
struct Kadr {
  double skala = 1.0;
  double dx = 0.0;
  double dy = 0.0;
  bool operator==(const Kadr&) const = default;
  util::ojson as_dict() const;   // {"skala", "dx", "dy"} in this order
};

// Options of the coverage check.
struct OpcjeKadru {
  bool proporcje_zawsze = false;   // a proportion error survives a manual frame, as "uwaga"
  bool tlo = false;                // a bare part of the field shows the background colour
};

// Any value (a map with some of skala/dx/dy, or anything else) into a bounded, finite frame.
Kadr normuj_kadr(const util::ojson& k);
Kadr normuj_kadr(const Kadr& k);
Kadr normuj_kadr(const std::optional<Kadr>& k);
bool kadr_domyslny(const util::ojson& k);
bool kadr_domyslny(const Kadr& k);
bool kadr_domyslny(const std::optional<Kadr>& k);

// Length for people: one decimal, decimal comma ("288,4", "20,0", "-2,5").
std::string _mm(double v);

// The whole placed picture: cover-fit, magnified by skala, centred and shifted. Unrounded.
Prostokat umiesc(Pole pole, double proporcje, const std::optional<Kadr>& kadr = std::nullopt);
// The part of `r` inside the field, nullopt when nothing is inside.
std::optional<Prostokat> _przeciecie(const Prostokat& r, Pole pole);
// Nullopt when the proportions fit, else the note ("uwaga" no bleed, or "blad").
std::optional<Uwaga> _niedopasowanie(double szer, double wys, Pole cel,
                                     const std::optional<Pole>& netto = std::nullopt);
// Appends the coverage, proportion and manual-frame notes to `uwagi`; gives the visible part, or
// nullopt when the picture is practically wholly outside the field.
std::optional<Prostokat> _kontrola_kadru(const Prostokat& r, Pole pole, const std::optional<Kadr>& kadr,
                                         std::vector<Uwaga>& uwagi, const std::optional<Uwaga>& zle,
                                         const OpcjeKadru& opcje = {});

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

// ---- PDF artwork ----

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

// The colour families of a PDF: "RGB", "CMYK", "Gray", "Spot", "Lab", "inne", "przezroczystosc".
// Throws when the file cannot be opened or parsed.
std::set<std::string> kolory_pdf(const std::filesystem::path& pdf);

// ---- Entry ----

struct OpcjePrzygotowania {
  double spad_mm = 0.0;                 // PDF road only
  std::optional<Pole> netto_mm;         // field without bleed, for the proportion check
  bool podglad = false;                 // preview mode
  std::optional<Kadr> kadr;
  bool proporcje_zawsze = false;
  bool tlo = false;
};

// Prepares one artwork file for one field (cel_mm with bleed) into `katalog` (created), files named
// from `nazwa`. Missing or unreadable files give plik nullopt and one "blad" note.
Przygotowana przygotuj(const std::filesystem::path& sciezka, Pole cel_mm, const std::filesystem::path& katalog,
                       const std::string& nazwa, const OpcjePrzygotowania& opcje = {});

// ---- Thumbnails ----

// A file's modification time in nanoseconds (throws util::FileError).
long long mtime_ns(const std::filesystem::path& p);

// The cached preview working copy (at most PROXY_PX on its longer side, upright, "RGB" or "CMYK",
// shared and read-only) and the picture's true upright (width, height) in pixels.
using Proxy = std::pair<std::shared_ptr<const Obraz>, std::pair<int, int>>;
Proxy _miniatura(const std::string& sciezka, long long mtime);
// A picture brought to "RGB" or "CMYK", independent of its source.
Obraz otworz_z_obrazu_pelnego(const Obraz& img);
// The whole artwork as JPEG bytes (quality 80, at most 900 px): a raster soft-proofed, a PDF's
// first page cut to trim plus bleed. Cached.
std::string _miniatura_calej(const std::string& sciezka, long long mtime, double spad_mm);
// The same for a path; nullopt on any error.
std::optional<std::string> miniatura_calej(const std::filesystem::path& sciezka, double spad_mm = 0.0);
// Copies a file's contents unless both paths name the same file.
void kopiuj(const std::filesystem::path& zrodlo, const std::filesystem::path& cel);

}  // namespace tarvo::core::okladka
