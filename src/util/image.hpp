#pragma once
// Raster pictures through libvips, for untrusted input: only known raster loaders, and a pixel
// ceiling checked on the header before any pixel is decoded.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

namespace vips {
class VImage;
}

namespace tarvo::util::image {

// About a quarter of a gigabyte of RGB: larger pictures are refused before decoding.
inline constexpr std::uint64_t MAX_PIXELS = 89'478'485;

// Why a picture cannot be used (unknown format, damaged, too large). Polish message.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A picture's pixel mode. Its text form, for messages and JSON, is the usual short name: "RGB",
// "RGBA", "L", "LA" (8 bits per sample), "P" (palette), "1" (bi-level), "CMYK", "I;16" (16-bit
// grey), "F" (float) or "other".
enum class TrybObrazu { rgb, rgba, szary, szary_alfa, paleta, bitowy, cmyk, szary16, zmiennoprzecinkowy, inny };
std::string_view nazwa_trybu(TrybObrazu t);
// The mode of a short name; none for any other text.
std::optional<TrybObrazu> tryb_z_nazwy(std::string_view nazwa);

struct Header {
  int width = 0, height = 0, bands = 0;
  std::string format;  // "png", "jpeg", "gif", "tiff", "webp", "heif", "jxl", "bmp"
  TrybObrazu mode = TrybObrazu::inny;
  int orientation = 1;  // EXIF orientation 1-8 (1 when absent)
};

// Starts libvips once per process (quiet, no cache); every user of vips calls it first.
void ensure_vips();

// Watches one pass of pixels through libvips loaders over outside data. A loader that fails under
// libvips' tile cache is often reported only as a warning, its tile blacked out; failed() tells.
// Watched passes run one at a time, so that a warning belongs to the pass that is running, and on
// one libvips worker unless `one_worker` is false (more than one can crash on a failing loader).
class LoaderWatch {
 public:
  explicit LoaderWatch(bool one_worker = true);
  ~LoaderWatch();
  LoaderWatch(const LoaderWatch&) = delete;
  LoaderWatch& operator=(const LoaderWatch&) = delete;
  // A loader failed since the watch began (valid once the pass has returned).
  bool failed() const;

 private:
  std::unique_lock<std::mutex> one_at_a_time_;
  int workers_;
  std::uint64_t before_;
};

// Every pixel of a lazily loaded picture, in memory. Throws ImageError when the loader fails
// anywhere, also where libvips itself would only warn.
vips::VImage pull_pixels(const vips::VImage& lazy);

// The format ("jpeg", "png", …, as in Header) of a file that begins with `head`, when one of the
// accepted loaders takes it; "" otherwise. A few kilobytes of the file's start are enough, except
// for a TIFF whose directory lies further on: format_of_file reads as far as the loader needs.
std::string format_of(std::string_view head);
std::string format_of_file(const std::filesystem::path& path);

// Reads only the header. Throws ImageError for data no allowed loader reads, or over `max_pixels`.
Header read_header(std::string_view bytes, std::uint64_t max_pixels = MAX_PIXELS);

class Image {
 public:
  // Decodes every pixel (so damage anywhere is found). Throws ImageError.
  static Image decode(std::string_view bytes, std::uint64_t max_pixels = MAX_PIXELS);
  // A plain image of one colour, for tests and generated pictures: bands 1 (grey), 3 or 4.
  static Image solid(int width, int height, int bands, std::uint8_t value);

  Image(const Image&);
  Image& operator=(const Image&);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  ~Image();

  int width() const;
  int height() const;
  int bands() const;
  const std::string& format() const { return format_; }  // as in Header, "" for made images
  int orientation() const { return orientation_; }
  TrybObrazu mode() const;
  // True colour with or without alpha, or 8-bit grey with or without alpha.
  bool simple_mode() const;

  Image to_rgba() const;     // 8-bit sRGB with alpha (CMYK through the embedded or a default profile)
  Image autorotate() const;  // applies the EXIF orientation and drops it

  std::string to_png() const;
  std::string to_jpeg(int quality = 90) const;

  vips::VImage& vips();
  const vips::VImage& vips() const;

 private:
  Image();
  std::unique_ptr<vips::VImage> img_;
  std::string format_;
  int orientation_ = 1;
  int bits_ = 8;
  bool palette_ = false;
};

}  // namespace tarvo::util::image
