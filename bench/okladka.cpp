// Cover artwork: preparing a 6000 × 4000 RGB photograph for print (decode, crop, CMYK through
// FOGRA39 on several threads, total ink, print and preview JPEGs) against one plain libvips decode
// plus JPEG encode of the same picture. Target: at most 2 ×. Medians of five runs.
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/okladka/grafika.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "core/okladka/kolor_detail.hpp"
#include "core/okladka/raster_detail.hpp"

namespace fs = std::filesystem;
namespace o = tarvo::core::okladka;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double CEL = 2.0;
constexpr int RUNDY = 5;

double sekundy(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Something photograph-like: smooth gradients with fine noise, so the JPEG coders have real work.
std::string zdjecie(int w, int h) {
  std::vector<unsigned char> px(std::size_t(w) * h * 3);
  std::mt19937 los(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = px.data() + (std::size_t(y) * w + x) * 3;
      int n = int(los() % 24);
      p[0] = static_cast<unsigned char>(std::clamp(int(127 + 120 * std::sin(x / 400.0)) + n - 12, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(int(127 + 120 * std::cos(y / 300.0)) + n - 12, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp((x + y) * 255 / (w + h) + n - 12, 0, 255));
    }
  vips::VImage v(vips_image_new_from_memory_copy(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR));
  void* buf = nullptr;
  std::size_t len = 0;
  v.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 92));
  std::string s(static_cast<const char*>(buf), len);
  g_free(buf);
  return s;
}

}  // namespace

int main() {
  (void)tarvo::util::image::Image::solid(1, 1, 1, 0);
  tarvo::util::TempDir tmp("bench-okladka-");
  fs::path jpg = tmp.path() / "zdjecie.jpg";
  tarvo::util::write_atomic(jpg, zdjecie(6000, 4000));
  (void)o::_na_cmyk();  // the shared transforms are built once per process

  // The floor: one decode and one JPEG encode (the print file's quality) of the same picture.
  std::vector<double> podloga, druk, druk_450;
  for (int i = 0; i < RUNDY; ++i) {
    auto t0 = Clock::now();
    std::string bajty = tarvo::util::read_file(jpg);
    vips::VImage v = vips::VImage::new_from_buffer(bajty.data(), bajty.size(), "").copy_memory();
    void* buf = nullptr;
    std::size_t len = 0;
    v.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 95));
    g_free(buf);
    podloga.push_back(sekundy(t0));

    // A field the photograph fills at about 380 dpi (no resampling) ...
    t0 = Clock::now();
    o::Przygotowana p = o::przygotuj(jpg, {400, 266.7}, tmp.path(), "druk");
    druk.push_back(sekundy(t0));
    if (!p.plik) return 1;
    // ... and a wrap of 306 × 216 mm with bleed, above 450 dpi: cropped and resampled down.
    t0 = Clock::now();
    o::przygotuj(jpg, {306, 216}, tmp.path(), "druk450");
    druk_450.push_back(sekundy(t0));
  }
  double f = mediana(podloga), a = mediana(druk), b = mediana(druk_450);
  std::printf("okladka: 6000 x 4000 RGB photograph, medians of %d runs\n", RUNDY);
  std::printf("  plain decode + JPEG encode      %7.3f s\n", f);
  std::printf("  print road (381 dpi)            %7.3f s   ratio %.2f x   target <= %.1f x  %s\n", a, a / f, CEL,
              a / f <= CEL ? "ok" : "MISSED");
  std::printf("  print road (crop, 450 dpi cap)  %7.3f s   ratio %.2f x   target <= %.1f x  %s\n", b, b / f, CEL,
              b / f <= CEL ? "ok" : "MISSED");

  // Where the time goes, stage by stage (one run each).
  std::string bajty = tarvo::util::read_file(jpg);
  auto t0 = Clock::now();
  o::Obraz img = o::otworz_bajty(bajty);
  std::printf("  stages: open %.3f s", sekundy(t0));
  t0 = Clock::now();
  o::Obraz c = o::do_cmyk(img);
  std::printf(", CMYK %.3f s", sekundy(t0));
  t0 = Clock::now();
  o::suma_farb(c);
  std::printf(", total ink %.3f s", sekundy(t0));
  t0 = Clock::now();
  o::Przygotowana p = o::_przygotuj_raster(c, {400, 266.7}, tmp.path(), "etapy");
  std::printf(", files from CMYK (ink, preview, print JPEG) %.3f s\n", sekundy(t0));
  return 0;
}
