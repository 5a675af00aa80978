#include "core/znaki/watermark_img.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <vips/vips8>

#include "util/files.hpp"
#include "util/image.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

namespace {

// A watermark file larger than this is not read at all.
constexpr std::size_t MAX_BAJTOW = 256u << 20;

const char* const RASTRY[] = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp", ".tif", ".tiff"};

std::string rozmiar(int w, int h) { return std::to_string(w) + " × " + std::to_string(h) + " px"; }

// Scaled so that the longer side is ZNAK_WODNY_MAX_PX, premultiplied so that transparent pixels do
// not bleed their colour into the edges.
vips::VImage zmniejsz(const vips::VImage& img) {
  const int w = img.width(), h = img.height();
  const int nw = w >= h ? ZNAK_WODNY_MAX_PX : std::max(1, int(std::lround(double(w) * ZNAK_WODNY_MAX_PX / h)));
  const int nh = w >= h ? std::max(1, int(std::lround(double(h) * ZNAK_WODNY_MAX_PX / w))) : ZNAK_WODNY_MAX_PX;
  return img.premultiply()
      .resize(double(nw) / w,
              vips::VImage::option()->set("vscale", double(nh) / h)->set("kernel", VIPS_KERNEL_LANCZOS3))
      .unpremultiply()
      .cast(VIPS_FORMAT_UCHAR);
}

}  // namespace

std::pair<fs::path, std::vector<std::string>> prepare(const fs::path& src, const fs::path& out_dir, double opacity) {
  std::vector<std::string> uwagi;
  const std::string ext = util::to_lower(src.extension().string());
  const std::string nazwa = src.filename().string();

  if (ext == ".svg") {
    fs::path out = out_dir / "_znak_wodny.svg";
    util::write_atomic(out, util::read_file_limited(src, MAX_BAJTOW));
    if (opacity < 0.99)
      uwagi.push_back(
          "Krycie znaku wodnego nie działa dla pliku SVG — przezroczystość trzeba ustawić "
          "w samym pliku SVG.");
    return {out, uwagi};
  }
  if (std::find(std::begin(RASTRY), std::end(RASTRY), ext) == std::end(RASTRY))
    throw std::runtime_error("Nieobsługiwany format znaku wodnego: " + ext);

  bool za_duzy = false;
  const std::string bytes = util::read_file_limited(src, MAX_BAJTOW, &za_duzy);
  if (za_duzy)
    throw std::runtime_error("Plik znaku wodnego „" + nazwa + "” jest za duży (ponad " +
                             std::to_string(MAX_BAJTOW >> 20) + " MB).");
  std::string png;
  try {
    // The picture layer reads the header first and refuses too many pixels before decoding; the
    // picture is then made upright, as every viewer shows it.
    util::image::Image img = util::image::Image::decode(bytes).autorotate().to_rgba();
    vips::VImage& v = img.vips();
    if (std::max(v.width(), v.height()) > ZNAK_WODNY_MAX_PX) {
      v = zmniejsz(v);
      uwagi.push_back("Obraz znaku wodnego zmniejszono do " + rozmiar(v.width(), v.height()) + ".");
    }
    // NaN counts as fully opaque; the validation of the settings reports it.
    const double krycie = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
    if (krycie < 1.0)
      v = v.extract_band(0, vips::VImage::option()->set("n", 3))
              .bandjoin((v[3] * krycie + 0.5).cast(VIPS_FORMAT_UCHAR))
              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    png = img.to_png();
  } catch (const util::image::ImageError& e) {
    throw std::runtime_error("„" + nazwa + "”: " + e.what());
  } catch (const vips::VError& e) { throw std::runtime_error("„" + nazwa + "”: " + util::strip(e.what())); }
  fs::path out = out_dir / "_znak_wodny.png";
  util::write_atomic(out, png);
  return {out, uwagi};
}

}  // namespace tarvo::core::export_
