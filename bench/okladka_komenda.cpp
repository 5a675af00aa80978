// Cover benchmark: `tarvo okladka` for a 300-page book with one full-spread photo of 3682 × 2492 px
// (300 dpi over the bleed box), run as the user runs it (a new process), against one fresh Typst
// compile of the same cover source plus the PDF/X-3 finishing. Target: under 3 ×.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/sklad/typst_out.hpp"
#include "core/okladka/sklad.hpp"
#include "core/okladka/sklad_detail.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/process.hpp"
#include "core/okladka/zrodlo_detail.hpp"
#include "core/okladka/pdfx_detail.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A photo-like picture: noise over smooth gradients, so the JPEG carries real detail.
std::string photo(int w, int h) {
  util::image::Image::solid(1, 1, 3, 0);  // starts the image library
  std::vector<vips::VImage> bands;
  for (int i = 0; i < 3; ++i) {
    vips::VImage noise = vips::VImage::gaussnoise(w, h, vips::VImage::option()->set("mean", 0.0)->set("sigma", 28.0));
    vips::VImage ramp = vips::VImage::xyz(w, h)[i % 2] * (200.0 / (i % 2 ? h : w));
    bands.push_back((noise + ramp + 30.0 * i).cast(VIPS_FORMAT_UCHAR));
  }
  vips::VImage rgb =
      vips::VImage::bandjoin(bands).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t size = 0;
  rgb.write_to_buffer(".jpg", &buf, &size, vips::VImage::option()->set("Q", 90));
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  util::TempDir dir("bench-okladka");
  const fs::path pic = dir.path() / "rozkladowka.jpg";
  util::write_atomic(pic, photo(3682, 2492));
  if (getenv("BENCH_KEEP")) util::write_atomic(getenv("BENCH_KEEP"), util::read_file(pic));
  const std::string tarvo = std::string(TARVO_BUILD_DIR) + "/tarvo";
  const int runs = 3;

  // The command as the user runs it: a fresh process, its own compiler worker.
  std::vector<double> cmd;
  for (int i = 0; i < runs; ++i) {
    util::RunOptions opt;
    opt.cwd = dir.path();
    opt.timeout = std::chrono::minutes(5);
    const auto t0 = Clock::now();
    auto r = util::run_process({tarvo, "okladka", "--stron", "300", "--rozkladowka", pic.string(), "--wyjscie",
                                (dir.path() / "okladka.pdf").string()},
                               opt);
    cmd.push_back(seconds_since(t0));
    if (!r.ok()) {
      std::fprintf(stderr, "tarvo okladka failed (%d, %s): %s%s\n", r.signal, r.error.c_str(), r.err.c_str(),
                   r.out.c_str());
      return 1;
    }
  }

  // The floor: the same cover source compiled by a fresh compiler (a freshly started worker that has
  // compiled nothing yet, as the Typst benchmark counts it), then finished as PDF/X-3.
  core::okladka::Okladka o;
  o.stron = 300;
  o.rozkladowka = pic.string();
  const auto gz = core::okladka::grzbiet(o);
  const auto u = core::okladka::uklad_okladki(o, gz);
  const fs::path work = dir.path() / "praca";
  fs::create_directories(work);
  const auto grafiki = core::okladka::_przygotuj(o, u, work, false);
  const std::string src = core::okladka::_zrodlo(o, u, grafiki, false, ".");
  util::write_atomic(work / "okladka.typ", src);
  std::vector<double> floor;
  for (int i = 0; i < runs; ++i) {
    core::export_::stop_worker();
    core::export_::start_worker();
    const auto t0 = Clock::now();
    core::export_::kompiluj(work / "okladka.typ", work / "okladka.pdf");
    core::okladka::_pdfx(work / "okladka.pdf", u, "");
    floor.push_back(seconds_since(t0));
  }

  const double c = median(cmd), f = median(floor);
  const double ratio = c / f;
  std::printf("tarvo okladka (300 pages, 3682 x 2492 px spread photo): %.3f s (median of %d)\n", c, runs);
  std::printf("one fresh compile of its cover source + PDF/X-3 finishing: %.3f s\n", f);
  std::printf("ratio %.2f  (target < 3.00)  %s\n", ratio, ratio < 3.0 ? "OK" : "MISSED");
  return ratio < 3.0 ? 0 : 1;
}
