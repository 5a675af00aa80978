/*
 * Turns encoded or in-memory pictures into plain 8-bit RGB or CMYK records, using libvips for the
 * work. Encoded bytes are decoded and in-memory pictures are wrapped as libvips images; both then
 * pass through one normalising step that turns them upright, reduces the depth, removes alpha and
 * copies the pixels out together with the ICC profile. libvips failures in that step leave as
 * ImageError with the library's message. The wrapping borrows the caller's memory, so the source
 * record has to live until the pixels are copied.
 */
#include "core/okladka/obraz.hpp"
#include "core/okladka/obraz_detail.hpp"

#include <vips/vips8>

#include <mutex>

#include "core/okladka/grafika_wspolne.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core::okladka {

namespace fs = std::filesystem;
using namespace detail;

int Obraz::kanaly(TrybObrazu tryb) {
  switch (tryb) {
    case TrybObrazu::szary:
    case TrybObrazu::szary16: return 1;
    case TrybObrazu::szary_alfa: return 2;
    case TrybObrazu::rgb: return 3;
    case TrybObrazu::rgba:
    case TrybObrazu::cmyk: return 4;
    default: return 0;
  }
}

std::size_t Obraz::bajty_piksela() const {
  return tryb == TrybObrazu::szary16 ? 2 : static_cast<std::size_t>(kanaly(tryb));
}

Obraz Obraz::jednolity(TrybObrazu tryb, int szer, int wys, const std::vector<std::uint8_t>& kolor) {
  Obraz o;
  o.tryb = tryb;
  o.szer = szer;
  o.wys = wys;
  std::size_t n = o.bajty_piksela();
  o.dane.resize(std::size_t(szer) * wys * n);
  // The colour repeats over the samples of each pixel, a shorter one wrapping round; an empty one
  // gives zeros, which is black in RGB but no ink in CMYK. An unknown mode has n = 0 and no data,
  // so the modulo is not reached.
  for (std::size_t i = 0; i < o.dane.size(); ++i) o.dane[i] = kolor.empty() ? 0 : kolor[(i % n) % kolor.size()];
  return o;
}

namespace detail {

void vips_gotowe() {
  static std::once_flag once;
  // util::image starts libvips with its settings (no operation cache, quiet log).
  std::call_once(once, [] { (void)util::image::Image::solid(1, 1, 1, 0); });
}

std::string powod(const vips::VError& e) {
  std::string s = e.what();
  // libvips appends messages to one buffer, so it is emptied here to keep this error out of the
  // next one's text.
  vips_error_clear();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "błąd biblioteki obrazów" : s;
}

vips::VImage do_vips(const Obraz& o) {
  vips_gotowe();
  int n = Obraz::kanaly(o.tryb);
  if (n == 0) throw BladKoloru("Nieznany tryb obrazu: " + std::string(util::image::nazwa_trybu(o.tryb)));
  VipsBandFormat f = o.tryb == TrybObrazu::szary16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
  // new_from_memory wraps o.dane without copying it: the picture must outlive the returned image
  // and everything still computed from it.
  vips::VImage v =
      vips::VImage::new_from_memory(const_cast<std::uint8_t*>(o.dane.data()), o.dane.size(), o.szer, o.wys, n, f);
  VipsInterpretation in = o.tryb == TrybObrazu::cmyk      ? VIPS_INTERPRETATION_CMYK
                          : o.tryb == TrybObrazu::szary16 ? VIPS_INTERPRETATION_GREY16
                          : n <= 2                        ? VIPS_INTERPRETATION_B_W
                                                          : VIPS_INTERPRETATION_sRGB;
  return v.copy(vips::VImage::option()->set("interpretation", in));
}

// The pixels are taken as they are, with no conversion, so the caller must pass an image whose
// bands and sample depth already match tryb.
Obraz z_vips(const vips::VImage& v, TrybObrazu tryb, std::string icc) {
  Obraz o;
  o.tryb = tryb;
  o.szer = v.width();
  o.wys = v.height();
  o.icc = std::move(icc);
  // One copy out of the image library's memory, none through a temporary buffer.
  vips::VImage m = v.copy_memory();
  const auto* p = static_cast<const std::uint8_t*>(m.data());
  o.dane.assign(p, p + VIPS_IMAGE_SIZEOF_IMAGE(m.get_image()));
  return o;
}

std::string icc_z(const vips::VImage& v) {
  // get_blob throws when the field is missing, so a picture without a profile is answered first
  // with an empty string.
  if (v.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
  std::size_t len = 0;
  const void* p = v.get_blob(VIPS_META_ICC_NAME, &len);
  return std::string(static_cast<const char*>(p), len);
}

}  // namespace detail

namespace {

// A PNG of colour type grey or RGB whose tRNS names one transparent colour: libvips makes that an
// alpha channel, but such a colour counts as an ordinary colour here.
bool png_z_kolorem_przezroczystym(std::string_view b) {
  // 33 bytes are the 8-byte signature and the whole IHDR chunk (4 length, 4 type, 13 data, 4 CRC);
  // the colour type is byte 9 of its data, at 8 + 8 + 9 = 25.
  if (b.size() < 33 || b.substr(1, 3) != "PNG") return false;
  unsigned char typ = static_cast<unsigned char>(b[25]);
  if (typ != 0 && typ != 2) return false;
  std::size_t i = 8;
  while (i + 8 <= b.size()) {
    std::uint32_t len = (std::uint32_t(static_cast<unsigned char>(b[i])) << 24) |
                        (std::uint32_t(static_cast<unsigned char>(b[i + 1])) << 16) |
                        (std::uint32_t(static_cast<unsigned char>(b[i + 2])) << 8) |
                        std::uint32_t(static_cast<unsigned char>(b[i + 3]));
    std::string_view typ_bloku = b.substr(i + 4, 4);
    if (typ_bloku == "tRNS") return true;
    // tRNS has to stand before the image data, so the search can end at the first IDAT.
    if (typ_bloku == "IDAT" || typ_bloku == "IEND") return false;
    // The length counts the data alone; 12 adds the length, type and CRC fields. IHDR with 13
    // moves i from 8 to 33.
    i += 12 + std::size_t(len);
  }
  return false;
}

}  // namespace

namespace detail {

Obraz normuj(vips::VImage v, bool kolor_przezroczysty_zwykly) {
  try {
    if (v.get_typeof(VIPS_META_ORIENTATION) != 0) v = v.autorot();
    std::string icc = icc_z(v);
    VipsBandFormat f = v.format();
    if (f == VIPS_FORMAT_USHORT) {
      // With shift the high byte is kept, so 32768 becomes 128; a plain cast would clip it to 255.
      v = v.cast(VIPS_FORMAT_UCHAR, vips::VImage::option()->set("shift", true));
    } else if (f != VIPS_FORMAT_UCHAR) {
      // Integers and floats of other depths: each value × 1/256, clipped to 0..255.
      v = (v.cast(VIPS_FORMAT_INT) / 256).cast(VIPS_FORMAT_UCHAR);
    }
    // CMYK has to be settled before the alpha step, which would take its fourth band, black, for
    // transparency. Bands past the fourth are dropped.
    bool cmyk = v.interpretation() == VIPS_INTERPRETATION_CMYK && v.bands() >= 4;
    if (cmyk) {
      if (v.bands() > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
      return z_vips(v, TrybObrazu::cmyk, icc);
    }
    int b = v.bands();
    if (b == 2 || b >= 4) {
      if (kolor_przezroczysty_zwykly) {
        // Dropping the last band without blending keeps the pixels of the named colour as they
        // were.
        v = v.extract_band(0, vips::VImage::option()->set("n", b - 1));
      } else {
        // flatten takes the last band as alpha, so extra bands go first to leave alpha in that
        // place.
        if (b > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
        // Blends onto white: a sample of 0 with alpha 128 becomes 255 × 127 / 255 = 127.
        v = v.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0})->set("max_alpha", 255.0));
        if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
      }
      b = v.bands();
    }
    if (b == 1) v = vips::VImage::bandjoin(std::vector<vips::VImage>{v, v, v});
    if (v.bands() > 3) v = v.extract_band(0, vips::VImage::option()->set("n", 3));
    return z_vips(v.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)), TrybObrazu::rgb,
                  icc);
  } catch (const vips::VError& e) { throw util::image::ImageError("Nie można odczytać obrazka: " + powod(e)); }
}

}  // namespace detail

Obraz otworz_bajty(std::string_view bajty) {
  util::image::Image img = util::image::Image::decode(bajty, SUFIT_PIKSELI);
  // The raw bytes are examined because, once decoded, a tRNS colour looks like any other alpha
  // channel.
  return normuj(img.vips(), png_z_kolorem_przezroczystym(bajty));
}

Obraz otworz(const fs::path& sciezka) { return otworz_bajty(util::read_file(sciezka)); }

Obraz otworz_z_obrazu(const Obraz& img) {
  if (img.tryb == TrybObrazu::cmyk || Obraz::kanaly(img.tryb) == 0)
    throw BladKoloru("Obrazu w trybie " + std::string(util::image::nazwa_trybu(img.tryb)) +
                     " nie da się zapisać jako PNG.");
  vips::VImage v = do_vips(img);
  // The null free function leaves the profile owned by img; normuj copies it into the result
  // before this call returns.
  if (!img.icc.empty()) v.set(VIPS_META_ICC_NAME, nullptr, const_cast<char*>(img.icc.data()), img.icc.size());
  try {
    return normuj(v.copy_memory(), false);
  } catch (const vips::VError& e) { throw util::image::ImageError("Nie można odczytać obrazka: " + powod(e)); }
}

double _pt_mm(double v) { return util::pt_to_mm(v); }

}  // namespace tarvo::core::okladka
