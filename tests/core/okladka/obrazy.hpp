#pragma once
// Pictures for the cover artwork tests: hand-made PNGs of every colour type, JPEGs written by
// libvips (EXIF orientation, CMYK with the Adobe marker), and FOGRA39 numbers computed here with
// Little CMS against the shipped profile.
#include <lcms2.h>
#include <vips/vips8>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/okladka/grafika.hpp"
#include "../../support/png_chunks.hpp"
#include "util/files.hpp"
#include "util/image.hpp"

namespace tarvo::test_okladka {

namespace fs = std::filesystem;
using core::okladka::Obraz;

// A PNG from raw scanlines (no filter byte: added here). `typ` is the PNG colour type.
inline std::string png(int w, int h, int typ, int bity, const std::string& wiersze, const std::string& plte = "",
                       const std::string& trns = "") {
  using test_support::be32;
  using test_support::chunk;
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += static_cast<char>(bity);
  ihdr += static_cast<char>(typ);
  ihdr += std::string(3, '\0');
  chunk(s, "IHDR", ihdr);
  if (!plte.empty()) chunk(s, "PLTE", plte);
  if (!trns.empty()) chunk(s, "tRNS", trns);
  std::size_t wiersz = wiersze.size() / h;
  std::string surowe;
  for (int y = 0; y < h; ++y) surowe += '\0' + wiersze.substr(y * wiersz, wiersz);
  uLongf n = compressBound(surowe.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(surowe.data()), surowe.size());
  z.resize(n);
  chunk(s, "IDAT", z);
  chunk(s, "IEND", "");
  return s;
}

inline vips::VImage jako_vips(const Obraz& o) {
  int n = Obraz::kanaly(o.tryb);
  vips::VImage v(vips_image_new_from_memory_copy(o.dane.data(), o.dane.size(), o.szer, o.wys, n, VIPS_FORMAT_UCHAR));
  return v.copy(vips::VImage::option()->set("interpretation", o.tryb == util::image::TrybObrazu::cmyk
                                                                  ? VIPS_INTERPRETATION_CMYK
                                                              : n <= 2 ? VIPS_INTERPRETATION_B_W
                                                                       : VIPS_INTERPRETATION_sRGB));
}

// Encodes with libvips: ".jpg" or ".png"; `orientacja` > 1 writes that EXIF orientation.
inline std::string zakoduj(const Obraz& o, const char* format, int orientacja = 0, int q = 95) {
  (void)util::image::Image::solid(1, 1, 1, 0);  // starts libvips with the program's settings
  vips::VImage v = jako_vips(o).copy();
  if (orientacja > 1) v.set(VIPS_META_ORIENTATION, orientacja);
  if (!o.icc.empty()) vips_image_set_blob_copy(v.get_image(), VIPS_META_ICC_NAME, o.icc.data(), o.icc.size());
  void* buf = nullptr;
  std::size_t len = 0;
  auto opt = vips::VImage::option();
  if (std::string(format) == ".jpg") opt->set("Q", q);
  v.write_to_buffer(format, &buf, &len, opt);
  std::string s(static_cast<const char*>(buf), len);
  g_free(buf);
  return s;
}

// A picture of patches: `kolory` in a row, each `bok` × `bok` pixels.
inline Obraz laty(const std::vector<std::vector<std::uint8_t>>& kolory, int bok,
                  util::image::TrybObrazu tryb = util::image::TrybObrazu::rgb) {
  Obraz o;
  o.tryb = tryb;
  std::size_t n = Obraz::kanaly(tryb);
  o.szer = bok * static_cast<int>(kolory.size());
  o.wys = bok;
  o.dane.resize(std::size_t(o.szer) * o.wys * n);
  for (int y = 0; y < o.wys; ++y)
    for (int x = 0; x < o.szer; ++x)
      for (std::size_t c = 0; c < n; ++c) o.dane[(std::size_t(y) * o.szer + x) * n + c] = kolory[x / bok][c];
  return o;
}

inline fs::path profil_fogra() { return fs::path(TARVO_BUILD_DIR) / "zasoby" / "icc" / "FOGRA39L_coated.icc"; }

// Samples through a transform built here: from `zrodlo` (sRGB when empty) to FOGRA39, perceptual, or
// (odwrotnie) FOGRA39 → sRGB relative colorimetric; 8 bits, no flags.
inline std::vector<std::uint8_t> lcms(const std::vector<std::uint8_t>& we, bool odwrotnie = false,
                                      const std::string& zrodlo = "") {
  cmsHPROFILE f = cmsOpenProfileFromFile(profil_fogra().c_str(), "r");
  cmsHPROFILE s = zrodlo.empty() ? cmsCreate_sRGBProfile()
                                 : cmsOpenProfileFromMem(zrodlo.data(), static_cast<cmsUInt32Number>(zrodlo.size()));
  cmsHTRANSFORM t = odwrotnie ? cmsCreateTransform(f, TYPE_CMYK_8, s, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0)
                              : cmsCreateTransform(s, TYPE_RGB_8, f, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  std::size_t px = we.size() / (odwrotnie ? 4 : 3);
  std::vector<std::uint8_t> wy(px * (odwrotnie ? 3 : 4));
  cmsDoTransform(t, we.data(), wy.data(), static_cast<cmsUInt32Number>(px));
  cmsDeleteTransform(t);
  cmsCloseProfile(f);
  cmsCloseProfile(s);
  return wy;
}

inline std::vector<std::uint8_t> piksel(const Obraz& o, int x, int y) {
  const std::uint8_t* p = o.piksel(x, y);
  return std::vector<std::uint8_t>(p, p + o.bajty_piksela());
}

}  // namespace tarvo::test_okladka
