/*
 * Opens raster pictures with libvips, refuses unaccepted formats and oversized dimensions from the
 * header alone, and hands callers either that header or a fully decoded Image. open_lazy is the
 * common gate: read_header stops after it, while Image::decode goes on to pull_pixels, which runs
 * the loader under a LoaderWatch. Warnings counted by quiet_log, together with a process-wide
 * mutex, let the watch tie a loader failure that was only logged to the pass that caused it.
 * to_rgba and autorotate leave their source alone and return a new Image.
 */
#include "util/image.hpp"

#include <glib.h>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tarvo::util::image {

namespace {

// A loader that fails under libvips' tile cache is reported there as the warning "error in tile
// X x Y" with the tile blacked out; whether the error also reaches the caller depends on which
// worker thread asked for the tile first. The warnings are counted so that a pull can tell.
std::atomic<std::uint64_t> tile_failures{0};

// Drops the messages it is registered for and counts only those that report a failed tile. The
// count only grows, so LoaderWatch compares it with an earlier value instead of resetting it; it
// is atomic because libvips may log from worker threads.
void quiet_log(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  if (message && std::string_view(message).starts_with("error in tile")) tile_failures.fetch_add(1);
}

}  // namespace

void ensure_vips() {
  // call_once marks the flag as done only when the lambda returns normally, so a failed start
  // throws to its caller and the next call tries again.
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("tarvo") != 0) throw ImageError("Nie można uruchomić biblioteki obrazów (libvips).");
    // Pictures come from manuscripts: keep nothing cached between calls and say nothing on stderr.
    vips_cache_set_max(0);
    // Error and critical levels are not in the mask, so they still reach GLib's default handler.
    g_log_set_handler(
        "VIPS",
        static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
        quiet_log, nullptr);
  });
}

namespace {

bool contains_icase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    // std::tolower is undefined for negative values, which a plain char can hold for bytes above
    // 0x7F; hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

// The format of `bytes` when one of the raster loaders we accept reads it; "" otherwise. General
// converters (ImageMagick) are let through only for BMP, which libvips cannot read itself.
std::string allowed_loader(const char* loader, std::string_view head) {
  // The lookup ran while the caller's argument was evaluated, so this drops the message a failed
  // lookup leaves behind before it can turn up in a later vips_reason.
  vips_error_clear();
  if (!loader) return "";
  std::string_view l(loader);
  // libvips answers with a class name, so a part of it is matched without regard to case:
  // "VipsForeignLoadJpegBuffer" gives "jpeg", and "VipsForeignLoadNsgifBuffer" still matches
  // "Gif".
  static const std::pair<const char*, const char*> table[] = {{"Jpeg", "jpeg"}, {"Png", "png"},   {"Gif", "gif"},
                                                              {"Tiff", "tiff"}, {"Webp", "webp"}, {"Heif", "heif"},
                                                              {"Jxl", "jxl"}};
  for (const auto& [k, v] : table)
    if (contains_icase(l, k)) return v;
  if (contains_icase(l, "Magick") && head.size() >= 2 && head[0] == 'B' && head[1] == 'M') return "bmp";
  return "";
}

std::string allowed_format(std::string_view bytes) {
  return allowed_loader(vips_foreign_find_load_buffer(bytes.data(), bytes.size()), bytes);
}

// Falls back to `def` both when the field is absent (type 0) and when it cannot be read as an
// integer; the error of the second case is cleared so that it does not leak into another message.
int int_meta(const vips::VImage& img, const char* field, int def) {
  if (img.get_typeof(field) == 0) return def;
  try {
    return img.get_int(field);
  } catch (const vips::VError&) {
    vips_error_clear();
    return def;
  }
}

// The text is copied out before the clearing, because vips_error_buffer points at libvips' own
// buffer. Trailing newlines are trimmed so the reason can end a one-line message.
std::string vips_reason(const vips::VError& e) {
  std::string s = e.what();
  if (s.empty()) s = vips_error_buffer();
  vips_error_clear();
  if (s.empty()) s = "uszkodzone dane";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Checks run from cheap to costly: format, header, dimensions, pixel count. The returned picture
// still reads from `bytes`, which libvips does not copy, so the caller must keep them alive until
// the pixels are pulled or the picture is dropped.
vips::VImage open_lazy(std::string_view bytes, std::string& format, std::uint64_t max_pixels) {
  ensure_vips();
  format = allowed_format(bytes);
  if (format.empty()) throw ImageError("Nieznany lub nieobsługiwany format obrazka.");
  vips::VImage img;
  try {
    // With fail_on set to error, a damaged picture makes the loader fail instead of yielding
    // whatever it could decode.
    img = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                        vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
  } catch (const vips::VError& e) { throw ImageError("Nie można odczytać obrazka: " + vips_reason(e)); }
  // The product is taken in 64 bits, where two int dimensions cannot overflow, and negatives are
  // clamped before the unsigned cast. With the default ceiling 10000×9000 = 90,000,000 is refused,
  // and 10000×8900 = 89,000,000 passes.
  std::uint64_t px =
      static_cast<std::uint64_t>(std::max(img.width(), 0)) * static_cast<std::uint64_t>(std::max(img.height(), 0));
  if (img.width() <= 0 || img.height() <= 0) throw ImageError("Obrazek nie ma wymiarów.");
  if (px > max_pixels)
    throw ImageError("Obrazek jest za duży (" + std::to_string(img.width()) + "×" + std::to_string(img.height()) +
                     " pikseli).");
  return img;
}

// The decoded band format alone is not enough: libvips unpacks palette and bi-level pictures to
// 8-bit samples, so `bits` and `palette` bring in what the file's header said. The order counts,
// since a palette picture would otherwise pass as RGB or grey.
TrybObrazu mode_of(const vips::VImage& img, int bits, bool palette) {
  VipsBandFormat f = img.format();
  VipsInterpretation in = img.interpretation();
  int b = img.bands();
  if (f == VIPS_FORMAT_UCHAR || f == VIPS_FORMAT_CHAR) {
    if (palette) return TrybObrazu::paleta;
    if (in == VIPS_INTERPRETATION_CMYK) return TrybObrazu::cmyk;
    if (bits == 1 && b == 1) return TrybObrazu::bitowy;
    // Reached by 2- or 4-bit pictures without a palette, and by 1-bit ones with several bands.
    if (bits < 8) return TrybObrazu::inny;
    if (in == VIPS_INTERPRETATION_B_W || in == VIPS_INTERPRETATION_GREY16) {
      if (b == 1) return TrybObrazu::szary;
      if (b == 2) return TrybObrazu::szary_alfa;
    }
    if (in == VIPS_INTERPRETATION_sRGB || in == VIPS_INTERPRETATION_RGB) {
      if (b == 3) return TrybObrazu::rgb;
      if (b == 4) return TrybObrazu::rgba;
    }
    // With no colour interpretation to go by, the band count decides.
    if (in == VIPS_INTERPRETATION_MULTIBAND) {
      if (b == 1) return TrybObrazu::szary;
      if (b == 2) return TrybObrazu::szary_alfa;
      if (b == 3) return TrybObrazu::rgb;
      if (b == 4) return TrybObrazu::rgba;
    }
    return TrybObrazu::inny;
  }
  if (f == VIPS_FORMAT_USHORT || f == VIPS_FORMAT_SHORT) return TrybObrazu::szary16;
  if (f == VIPS_FORMAT_FLOAT || f == VIPS_FORMAT_DOUBLE) return TrybObrazu::zmiennoprzecinkowy;
  return TrybObrazu::inny;
}

}  // namespace

std::string_view nazwa_trybu(TrybObrazu t) {
  switch (t) {
    case TrybObrazu::rgb: return "RGB";
    case TrybObrazu::rgba: return "RGBA";
    case TrybObrazu::szary: return "L";
    case TrybObrazu::szary_alfa: return "LA";
    case TrybObrazu::paleta: return "P";
    case TrybObrazu::bitowy: return "1";
    case TrybObrazu::cmyk: return "CMYK";
    case TrybObrazu::szary16: return "I;16";
    case TrybObrazu::zmiennoprzecinkowy: return "F";
    case TrybObrazu::inny: return "other";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn when a new mode lacks a name.
  return "other";
}

std::optional<TrybObrazu> tryb_z_nazwy(std::string_view nazwa) {
  // The loop relies on `inny` being the last enumerator; a mode added after it would not be found
  // by name.
  for (int i = 0; i <= static_cast<int>(TrybObrazu::inny); ++i)
    if (nazwa_trybu(static_cast<TrybObrazu>(i)) == nazwa) return static_cast<TrybObrazu>(i);
  return std::nullopt;
}

// The lazy picture is dropped without its pixels being asked for, so damage further on in the data
// goes unnoticed here; Image::decode finds it.
Header read_header(std::string_view bytes, std::uint64_t max_pixels) {
  std::string format;
  vips::VImage img = open_lazy(bytes, format, max_pixels);
  Header h;
  h.width = img.width();
  h.height = img.height();
  h.bands = img.bands();
  h.format = format;
  h.orientation = int_meta(img, VIPS_META_ORIENTATION, 1);
  // The mere presence of "palette-bit-depth" marks a palette picture; its value is not used.
  h.mode = mode_of(img, int_meta(img, "bits-per-sample", 8), img.get_typeof("palette-bit-depth") != 0);
  return h;
}

namespace {
// Held for the whole life of a LoaderWatch. It is not recursive, so a thread that has a watch open
// must not start another, for instance by calling pull_pixels.
std::mutex watched_passes;
}  // namespace

// A failing loader under more than one worker can also trip an assertion in libvips' thread pool
// that ends the process, so a watched pass runs on one worker unless its caller needs them all.
LoaderWatch::LoaderWatch(bool one_worker)
    : one_at_a_time_(watched_passes), workers_(vips_concurrency_get()), before_(tile_failures.load()) {
  // The setting is global to the process. The lock is the first member, so it is already held when
  // the old worker count and the failure count are read.
  if (one_worker) vips_concurrency_set(1);
}
// The body runs before the members are destroyed, so the worker count is restored while the lock
// is still held and the next watch saves the right value.
LoaderWatch::~LoaderWatch() { vips_concurrency_set(workers_); }
// The workers have ended when a pass returns, so their warnings are counted by then.
bool LoaderWatch::failed() const { return tile_failures.load() != before_; }

// copy_memory runs the whole pipeline and can fail in two ways: by throwing, or by returning a
// picture with blacked-out tiles and only a logged warning. Both end in an ImageError with the
// same prefix.
vips::VImage pull_pixels(const vips::VImage& lazy) {
  constexpr std::string_view prefix = "Nie można odczytać obrazka: ";
  LoaderWatch watch;
  vips::VImage pixels;
  try {
    pixels = lazy.copy_memory();
  } catch (const vips::VError& e) { throw ImageError(std::string(prefix) + vips_reason(e)); }
  if (watch.failed()) {
    vips_error_clear();
    throw ImageError(std::string(prefix) + "uszkodzone dane");
  }
  return pixels;
}

// img_ is set in every Image except one that has been moved from; such an object may only be
// destroyed or move-assigned, as the other methods dereference the pointer.
Image::Image() : img_(std::make_unique<vips::VImage>()) {}
// Copying a VImage adds a reference to the same libvips picture, so this is cheap and does not
// duplicate pixels.
Image::Image(const Image& o)
    : img_(std::make_unique<vips::VImage>(*o.img_)),
      format_(o.format_),
      orientation_(o.orientation_),
      bits_(o.bits_),
      palette_(o.palette_) {}
Image& Image::operator=(const Image& o) {
  if (this != &o) {
    *img_ = *o.img_;
    format_ = o.format_;
    orientation_ = o.orientation_;
    bits_ = o.bits_;
    palette_ = o.palette_;
  }
  return *this;
}
// The moves and the destructor are defaulted here and not in the header, where VImage is
// incomplete and unique_ptr could not delete it.
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

Image Image::decode(std::string_view bytes, std::uint64_t max_pixels) {
  std::string format;
  vips::VImage lazy = open_lazy(bytes, format, max_pixels);
  Image out;
  out.format_ = format;
  out.orientation_ = int_meta(lazy, VIPS_META_ORIENTATION, 1);
  out.bits_ = int_meta(lazy, "bits-per-sample", 8);
  out.palette_ = lazy.get_typeof("palette-bit-depth") != 0;
  // Pulls every pixel through the decoder now, while `bytes` is alive; damage shows up here.
  *out.img_ = pull_pixels(lazy);
  return out;
}

Image Image::solid(int width, int height, int bands, std::uint8_t value) {
  ensure_vips();
  Image out;
  vips::VImage img = vips::VImage::black(width, height, vips::VImage::option()->set("bands", bands)) + value;
  // Adding a constant makes libvips produce float samples; without the cast back, mode() would
  // report a float picture.
  img = img.cast(VIPS_FORMAT_UCHAR);
  // mode_of reads the interpretation together with the band count, so this is what makes 1 band
  // come out as grey, 3 as RGB and 4 as RGBA.
  img = img.copy(
      vips::VImage::option()->set("interpretation", bands <= 2 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
  *out.img_ = img.copy_memory();
  return out;
}

int Image::width() const { return img_->width(); }
int Image::height() const { return img_->height(); }
int Image::bands() const { return img_->bands(); }

TrybObrazu Image::mode() const { return mode_of(*img_, bits_, palette_); }

bool Image::simple_mode() const {
  const TrybObrazu m = mode();
  return m == TrybObrazu::rgb || m == TrybObrazu::rgba || m == TrybObrazu::szary || m == TrybObrazu::szary_alfa;
}

Image Image::to_rgba() const {
  Image out(*this);
  try {
    vips::VImage x = *img_;
    // A CMYK picture with its own profile is converted through it first; one without is left to
    // the colourspace call below.
    if (x.interpretation() == VIPS_INTERPRETATION_CMYK && x.get_typeof(VIPS_META_ICC_NAME) != 0) {
      x = x.icc_import(vips::VImage::option()->set("embedded", true)->set("pcs", VIPS_PCS_XYZ));
    }
    // Four CMYK bands are four inks, so the fourth must not be taken for alpha; only a fifth band
    // counts as one.
    bool alpha = x.has_alpha() && x.interpretation() != VIPS_INTERPRETATION_CMYK;
    if (x.interpretation() == VIPS_INTERPRETATION_CMYK && x.bands() == 5) alpha = true;
    x = x.colourspace(VIPS_INTERPRETATION_sRGB);
    if (x.format() != VIPS_FORMAT_UCHAR) x = x.cast(VIPS_FORMAT_UCHAR);
    // Grey without alpha goes from 1 band to 3 in the sRGB step and gets an opaque fourth here;
    // grey with alpha already arrives with 4.
    if (!alpha && x.bands() == 3) x = x.bandjoin_const({255});
    if (x.bands() > 4) x = x.extract_band(0, vips::VImage::option()->set("n", 4));
    *out.img_ = x.copy_memory();
    // The copy brought the source's values along; a leftover palette flag would make mode() answer
    // `paleta` for an RGBA result.
    out.bits_ = 8;
    out.palette_ = false;
  } catch (const vips::VError& e) { throw ImageError("Nie można przekształcić obrazka: " + vips_reason(e)); }
  return out;
}

Image Image::autorotate() const {
  Image out(*this);
  try {
    *out.img_ = img_->autorot().copy_memory();
  } catch (const vips::VError& e) { throw ImageError("Nie można obrócić obrazka: " + vips_reason(e)); }
  // The pixels are now upright, so a caller that reads orientation() must not turn them again.
  // From orientation 6, a 400×300 picture comes back as 300×400.
  out.orientation_ = 1;
  return out;
}

std::string Image::to_png() const {
  try {
    void* buf = nullptr;
    size_t len = 0;
    // "strip" leaves the metadata out of the file; to_jpeg does not set it. The buffer is
    // allocated by libvips and has to be released with g_free.
    img_->write_to_buffer(".png", &buf, &len, vips::VImage::option()->set("strip", true));
    std::string s(static_cast<const char*>(buf), len);
    g_free(buf);
    return s;
  } catch (const vips::VError& e) { throw ImageError("Nie można zapisać obrazka PNG: " + vips_reason(e)); }
}

std::string Image::to_jpeg(int quality) const {
  try {
    void* buf = nullptr;
    size_t len = 0;
    img_->write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", quality));
    std::string s(static_cast<const char*>(buf), len);
    g_free(buf);
    return s;
  } catch (const vips::VError& e) { throw ImageError("Nie można zapisać obrazka JPEG: " + vips_reason(e)); }
}

// Replacing the picture through this reference does not update format_, orientation_, bits_ or
// palette_, and mode() depends on the last two.
vips::VImage& Image::vips() { return *img_; }
const vips::VImage& Image::vips() const { return *img_; }

std::string format_of(std::string_view head) {
  ensure_vips();
  return allowed_format(head);
}

std::string format_of_file(const std::filesystem::path& path) {
  ensure_vips();
  // Only the BMP test needs these two bytes. When the file cannot be opened or is shorter, head[0]
  // is 0 and the test fails.
  char head[2] = {0, 0};
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fread(head, 1, 2, f) != 2) head[0] = 0;
    std::fclose(f);
  }
  return allowed_loader(vips_foreign_find_load(path.c_str()), std::string_view(head, 2));
}

}  // namespace tarvo::util::image
