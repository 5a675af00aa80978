/*
 * Measures total ink by summing the four samples of each CMYK pixel and counting how many pixels
 * have each sum. A picture above the pixel bound is first shrunk by area averaging, so both the
 * peak and the shares then come from averaged pixels. Running totals over the counts give the
 * share above every whole percent in one pass, and later limit queries are plain lookups. The text
 * builder at the end only words figures it is given; comparing them with a limit is left to its
 * caller.
 */
#include "core/druk/pomiar_farb.hpp"

#include <algorithm>
#include <cmath>

#include "util/number.hpp"
#include "util/parallel.hpp"

namespace tarvo::core {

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
      // The upper bound is capped at `n` because rounding in `(j + 1) * s` could reach past the
      // last pixel. Shrinking 5 pixels to 2 gives s = 2.5 and weights 0.4, 0.4, 0.2 for the first,
      // sharing pixel 2 with the second.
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
  // Each call has its own row buffer and writes only output rows j0 to j1, so ranges can run in
  // parallel. Rows are blended vertically first, then across.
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
  util::parallel_for(std::size_t(std::max(nh, 0)), 64,
                     [&](unsigned, std::size_t a, std::size_t b) { wiersze(int(a), int(b)); });
  return out;
}

}  // namespace

PomiarFarb zmierz_farby_cmyk(const std::uint8_t* cmyk, int szer, int wys) {
  std::uint64_t n = std::uint64_t(std::max(szer, 0)) * std::uint64_t(std::max(wys, 0));
  PomiarFarb wynik;
  if (n == 0) return wynik;
  std::vector<std::uint8_t> probka;
  const std::uint8_t* d = cmyk;
  std::uint64_t ile = n;
  if (n > TAC_PROBKA_PX) {
    // Scaling both sides by the square root keeps the proportions: 4000 × 2000 gives k = 0.5 and a
    // 2000 × 1000 sample.
    double k = std::sqrt(double(TAC_PROBKA_PX) / double(n));
    int nw = std::max(1, int(szer * k)), nh = std::max(1, int(wys * k));
    probka = pudelko(d, szer, wys, 4, nw, nh);
    d = probka.data();
    ile = std::uint64_t(nw) * nh;
  }
  std::vector<std::uint64_t> ile_sum(4 * 255 + 1, 0);
  int mx = 0;
  for (std::uint64_t i = 0; i < ile; ++i) {
    int s = d[4 * i] + d[4 * i + 1] + d[4 * i + 2] + d[4 * i + 3];
    mx = std::max(mx, s);
    ++ile_sum[std::size_t(s)];
  }
  // Pixels whose sum is above each level, counted from the top.
  std::vector<std::uint64_t> ponad(ile_sum.size() + 1, 0);
  for (std::size_t s = ile_sum.size(); s-- > 0;) ponad[s] = ponad[s + 1] + ile_sum[s];
  wynik.max = util::round_half_even(mx / 255.0 * 100.0, 1);
  wynik.powyzej.resize(401);
  for (int pr = 0; pr <= 400; ++pr) {
    // A sample of 255 is 100%, so 300% is a sum of 765. Rounding down loses nothing, as sums are
    // whole: 1% is 2.55, and the sums above it start at 3. At 400% the lookup reads the extra zero
    // entry at 1021.
    const int prog = pr * 255 / 100;
    wynik.powyzej[std::size_t(pr)] =
        util::round_half_even(double(ponad[std::size_t(prog) + 1]) / double(ile) * 100.0, 1);
  }
  return wynik;
}

double PomiarFarb::ponad(int limit) const {
  if (limit < 0 || std::size_t(limit) >= powyzej.size()) return 0.0;
  return powyzej[std::size_t(limit)];
}

namespace {

// Percent for people: one decimal with a decimal comma, none when it is zero ("19,7", "395").
std::string procent(double v) {
  std::string t = util::format_fixed(v, 1);
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) return t.substr(0, t.size() - 2);
  for (char& c : t)
    if (c == '.') c = ',';
  return t;
}

}  // namespace

std::string nota_sumy_farb(int limit, bool powlekany, double ponad, double max) {
  const std::string l = std::to_string(limit);
  return "Suma farb przekracza " + l + "% (limit dla papieru " + (powlekany ? "powlekanego" : "niepowlekanego") +
         ") na " + procent(ponad) + "% powierzchni, najwięcej " + procent(max) +
         "% — farba może się odbijać i długo schnąć. Poproś grafika o plik z sumą farb najwyżej " + l + "%.";
}

}  // namespace tarvo::core
