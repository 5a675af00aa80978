#include "core/okladka/farba.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/okladka/kolor.hpp"
#include "util/number.hpp"

namespace tarvo::core::okladka {

namespace fs = std::filesystem;

namespace {

// Area-average resampling (the box filter), each sample pixel the weighted mean of the source pixels
// it covers; rounded to whole levels.
std::vector<std::uint8_t> pudelko(const std::uint8_t* src, int w, int h, int ch, int nw, int nh) {
  struct Waga {
    int od;
    std::vector<float> w;
  };
  auto wagi = [](int n, int nn) {
    std::vector<Waga> out(nn);
    double s = double(n) / nn;
    for (int j = 0; j < nn; ++j) {
      double a = j * s, b = (j + 1) * s;
      int i0 = int(std::floor(a)), i1 = std::min(n, int(std::ceil(b)));
      out[j].od = i0;
      for (int i = i0; i < i1; ++i) {
        double lo = std::max(a, double(i)), hi = std::min(b, double(i + 1));
        out[j].w.push_back(float((hi - lo) / s));
      }
    }
    return out;
  };
  std::vector<Waga> wx = wagi(w, nw), wy = wagi(h, nh);
  std::vector<std::uint8_t> out(std::size_t(nw) * nh * ch);
  auto wiersze = [&](int j0, int j1) {
    std::vector<float> rz(std::size_t(w) * ch);
    for (int j = j0; j < j1; ++j) {
      std::fill(rz.begin(), rz.end(), 0.f);
      const Waga& v = wy[j];
      for (std::size_t k = 0; k < v.w.size(); ++k) {
        const std::uint8_t* r = src + std::size_t(v.od + k) * w * ch;
        float g = v.w[k];
        for (std::size_t i = 0; i < rz.size(); ++i) rz[i] += g * r[i];
      }
      std::uint8_t* o = out.data() + std::size_t(j) * nw * ch;
      for (int x = 0; x < nw; ++x) {
        const Waga& u = wx[x];
        for (int c = 0; c < ch; ++c) {
          float s = 0;
          for (std::size_t k = 0; k < u.w.size(); ++k) s += u.w[k] * rz[std::size_t(u.od + k) * ch + c];
          o[std::size_t(x) * ch + c] = static_cast<std::uint8_t>(std::clamp(std::lround(s), 0L, 255L));
        }
      }
    }
  };
  unsigned n = std::max(1u, std::min({8u, std::thread::hardware_concurrency(), unsigned(std::max(1, nh / 64))}));
  std::vector<std::thread> th;
  int kaw = (nh + int(n) - 1) / int(n);
  for (unsigned i = 0; i < n; ++i) {
    int a = int(i) * kaw, b = std::min(nh, a + kaw);
    if (a < b) th.emplace_back(wiersze, a, b);
  }
  for (auto& t : th) t.join();
  return out;
}

}  // namespace

std::pair<double, double> suma_farb(const Obraz& img_cmyk) {
  const Obraz* p = &img_cmyk;
  Obraz przerobiony;
  if (img_cmyk.tryb != "CMYK") {
    przerobiony = do_cmyk(img_cmyk);
    p = &przerobiony;
  }
  const Obraz& c = *p;
  std::uint64_t n = std::uint64_t(c.szer) * c.wys;
  if (n == 0) return {0.0, 0.0};
  std::vector<std::uint8_t> probka;
  const std::uint8_t* d = c.dane.data();
  std::uint64_t ile = n;
  if (n > TAC_PROBKA_PX) {
    double k = std::sqrt(double(TAC_PROBKA_PX) / double(n));
    int nw = std::max(1, int(c.szer * k)), nh = std::max(1, int(c.wys * k));
    probka = pudelko(d, c.szer, c.wys, 4, nw, nh);
    d = probka.data();
    ile = std::uint64_t(nw) * nh;
  }
  const int prog = PROG_TAC * 255 / 100;
  int mx = 0;
  std::uint64_t ponad = 0;
  for (std::uint64_t i = 0; i < ile; ++i) {
    int s = d[4 * i] + d[4 * i + 1] + d[4 * i + 2] + d[4 * i + 3];
    mx = std::max(mx, s);
    if (s > prog) ++ponad;
  }
  return {util::round_half_even(mx / 255.0 * 100.0, 1), util::round_half_even(double(ponad) / double(ile) * 100.0, 1)};
}

}  // namespace tarvo::core::okladka
