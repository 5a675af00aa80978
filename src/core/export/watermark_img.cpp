#include "core/export/watermark_img.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <vips/vips8>

#include "util/files.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

namespace {

// A watermark file larger than this is not read at all.
constexpr std::size_t MAX_BAJTOW = 256u << 20;

const char* const RASTRY[] = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp", ".tif", ".tiff"};

void init_vips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tarvo") != 0) throw std::runtime_error("Nie udało się uruchomić biblioteki obrazów.");
  });
}

std::string nazwa(const fs::path& p) { return p.filename().string(); }

[[noreturn]] void nieczytelny(const fs::path& src, const std::string& powod) {
  throw std::runtime_error("Nie da się odczytać obrazu „" + nazwa(src) + "”" +
                           (powod.empty() ? std::string(".") : ": " + powod));
}

struct Blob {
  VipsBlob* b;
  explicit Blob(const std::string& bytes) : b(vips_blob_copy(bytes.data(), bytes.size())) {}
  ~Blob() { vips_area_unref(VIPS_AREA(b)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
};

// Opens the picture with the loader its content calls for, reading only the header. Only the
// plain raster loaders are accepted: libvips would otherwise hand anything (PDF, SVG, PostScript)
// to a loader of its own choice. BMP has no loader of its own here and goes through ImageMagick,
// so it is let through only when the bytes really begin like a BMP.
vips::VImage otworz(const fs::path& src, const std::string& bytes, const Blob& blob) {
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  vips_error_clear();
  std::string l = loader ? loader : "";
  // Random access, because turning the picture upright reads it out of order.
  auto opt = [] { return vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM); };
  if (l == "VipsForeignLoadPngBuffer") return vips::VImage::pngload_buffer(blob.b, opt());
  if (l == "VipsForeignLoadJpegBuffer") return vips::VImage::jpegload_buffer(blob.b, opt());
  if (l == "VipsForeignLoadWebpBuffer") return vips::VImage::webpload_buffer(blob.b, opt());
  if (l == "VipsForeignLoadNsgifBuffer" || l == "VipsForeignLoadGifBuffer")
    return vips::VImage::gifload_buffer(blob.b, opt());
  if (l == "VipsForeignLoadTiffBuffer") return vips::VImage::tiffload_buffer(blob.b, opt());
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M')
    return vips::VImage::magickload_buffer(blob.b);
  nieczytelny(src, "to nie jest obraz PNG, JPEG, WebP, GIF, BMP ani TIFF");
}

vips::VImage do_rgba(vips::VImage img) {
  if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR)
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  if (img.bands() == 3) img = img.bandjoin_const({255});
  if (img.bands() > 4) img = img.extract_band(0, vips::VImage::option()->set("n", 4));
  return img;
}

std::string rozmiar(int w, int h) { return std::to_string(w) + " × " + std::to_string(h) + " px"; }

}  // namespace

std::pair<fs::path, std::vector<std::string>> prepare(const fs::path& src, const fs::path& out_dir,
                                                      double opacity) {
  std::vector<std::string> uwagi;
  const std::string ext = util::to_lower(src.extension().string());

  if (ext == ".svg") {
    fs::path out = out_dir / "_znak_wodny.svg";
    util::write_atomic(out, util::read_file_limited(src, MAX_BAJTOW));
    if (opacity < 0.99)
      uwagi.push_back("Krycie znaku wodnego nie działa dla pliku SVG — przezroczystość trzeba ustawić "
                      "w samym pliku SVG.");
    return {out, uwagi};
  }
  if (std::find(std::begin(RASTRY), std::end(RASTRY), ext) == std::end(RASTRY))
    throw std::runtime_error("Nieobsługiwany format znaku wodnego: " + ext);

  bool za_duzy_plik = false;
  std::string bytes = util::read_file_limited(src, MAX_BAJTOW, &za_duzy_plik);
  if (za_duzy_plik)
    throw std::runtime_error("Plik znaku wodnego „" + nazwa(src) + "” jest za duży (ponad " +
                             std::to_string(MAX_BAJTOW >> 20) + " MB).");
  init_vips();
  std::string png;
  try {
    Blob blob(bytes);
    vips::VImage img = otworz(src, bytes, blob);
    const std::uint64_t pikseli = std::uint64_t(img.width()) * std::uint64_t(img.height());
    if (pikseli > ZNAK_WODNY_MAX_PIKSELI)
      throw std::runtime_error("Obraz znaku wodnego „" + nazwa(src) + "” jest za duży: " +
                               rozmiar(img.width(), img.height()) + " (najwyżej " +
                               std::to_string(ZNAK_WODNY_MAX_PIKSELI) + " pikseli).");
    // Upright as every viewer shows it.
    img = do_rgba(img.autorot());

    const int w = img.width(), h = img.height();
    if (std::max(w, h) > ZNAK_WODNY_MAX_PX) {
      int nw = w >= h ? ZNAK_WODNY_MAX_PX : std::max(1, int(std::lround(double(w) * ZNAK_WODNY_MAX_PX / h)));
      int nh = w >= h ? std::max(1, int(std::lround(double(h) * ZNAK_WODNY_MAX_PX / w))) : ZNAK_WODNY_MAX_PX;
      // Premultiplied, so that transparent pixels do not bleed their colour into the edges.
      img = img.premultiply()
                .resize(double(nw) / w, vips::VImage::option()
                                            ->set("vscale", double(nh) / h)
                                            ->set("kernel", VIPS_KERNEL_LANCZOS3))
                .unpremultiply()
                .cast(VIPS_FORMAT_UCHAR);
      uwagi.push_back("Obraz znaku wodnego zmniejszono do " + rozmiar(img.width(), img.height()) + ".");
    }

    // NaN counts as fully opaque; the validation of the settings reports it.
    double krycie = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
    if (krycie < 1.0) {
      vips::VImage alfa = (img[3] * krycie + 0.5).cast(VIPS_FORMAT_UCHAR);
      img = img.extract_band(0, vips::VImage::option()->set("n", 3)).bandjoin(alfa);
    }
    img = img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));

    VipsBlob* out = img.pngsave_buffer(vips::VImage::option()->set("strip", true));
    std::size_t len = 0;
    const void* data = vips_blob_get(out, &len);
    png.assign(static_cast<const char*>(data), len);
    vips_area_unref(VIPS_AREA(out));
  } catch (const vips::VError& e) {
    nieczytelny(src, util::strip(e.what()));
  }
  fs::path out = out_dir / "_znak_wodny.png";
  util::write_atomic(out, png);
  return {out, uwagi};
}

}  // namespace tarvo::core::export_
