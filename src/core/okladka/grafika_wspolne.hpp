#pragma once
// What the artwork rooms share among themselves: the image library's views of a picture, the
// colour step of the raster road, the resampler and JPEG writer, qpdf's dictionary access, and the
// PDF test on a name. Internal to src/core/okladka.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include <lcms2.h>
#include <vips/vips8>

// qpdf: smart pointers are std::shared_ptr throughout.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "core/druk/qpdf_plik.hpp"
#include "core/okladka/kadr.hpp"
#include "core/okladka/obraz.hpp"
#include "core/okladka/raster.hpp"
#include "util/pdf.hpp"

namespace tarvo::core::okladka {

struct OpcjePrzygotowania;

namespace detail {

// ---- pictures and the image library ----

// Starts the image library once, with util::image's settings.
void vips_gotowe();
// The library's error text, its error buffer cleared.
std::string powod(const vips::VError& e);
// A vips view of the picture's samples (no copy: valid while `o` lives).
vips::VImage do_vips(const Obraz& o);
Obraz z_vips(const vips::VImage& v, TrybObrazu tryb, std::string icc = {});
// The embedded ICC profile, empty when none.
std::string icc_z(const vips::VImage& v);
// Steps 2-8 of opening a decoded picture: upright, flattened, 8-bit, RGB or CMYK, profile kept.
Obraz normuj(vips::VImage v, bool kolor_przezroczysty_zwykly);

// ---- colour ----

// The transform for an RGB picture's embedded profile when it is a usable RGB profile (the caller
// deletes it), else nullptr: the picture then counts as sRGB. Failures are dropped silently.
cmsHTRANSFORM transform_profilu(const std::string& icc);
// Any picture but "CMYK" into FOGRA39 CMYK.
Obraz cmyk_z(const Obraz& img);

// ---- raster ----

// Resampled to exactly (nw, nh), Lanczos by default.
Obraz przeskaluj(const Obraz& o, int nw, int nh, VipsKernel kernel = VIPS_KERNEL_LANCZOS3);
// Fitted within bok × bok keeping the proportions; never enlarged.
Obraz miniatura(const Obraz& o, int bok);
std::string jpeg_v(vips::VImage v, int q, const std::string* icc = nullptr, int dpi = 0);
std::string jpeg(const Obraz& o, int q, const std::string* icc = nullptr, int dpi = 0);

inline constexpr const char* NIE_OTWIERA = " — to nie jest JPG, PNG ani TIFF albo plik jest uszkodzony.";

// The print road for a plain 8-bit RGB picture without an EXIF turn: decoding, cropping, resampling
// and the CMYK conversion in one pipeline, without the whole RGB picture ever held in memory. Gives
// nullopt for any other picture (and when the profile is missing, so that the general road reports
// things in its own order); the result is the same as the general road's.
std::optional<Przygotowana> przygotuj_potokiem(const std::filesystem::path& sciezka, Pole cel,
                                               const std::filesystem::path& katalog, const std::string& nazwa,
                                               const OpcjePrzygotowania& o, const OpcjeKadru& ok);

// ---- PDF ----

using QH = QPDFObjectHandle;

using core::detail::klucz;
using core::detail::liczba_pdf;
using core::detail::otworz_qpdf;
using core::detail::pod_slownik;
using core::detail::slownik;
std::array<double, 4> prostokat_pdf(QH h);
// A rendered page as "RGB".
Obraz z_pixmapy(const util::pdf::Pixmap& px);

// ---- names ----

bool konczy_sie_pdf(const std::string& s);

}  // namespace detail
}  // namespace tarvo::core::okladka
