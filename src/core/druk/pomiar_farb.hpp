#pragma once
// Total ink of CMYK samples: the measure the print check and the cover's artwork checks share.
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::core {

// Pictures above this many pixels are measured on a box-filtered sample of about this size.
inline constexpr std::uint64_t TAC_PROBKA_PX = 2'000'000;

// The highest C+M+Y+K and the share of the area above every limit: `powyzej[p]` is the percent of
// the area whose total ink is above p percent, p from 0 to 400, each 1 decimal. Empty `powyzej`
// for a picture without pixels.
struct PomiarFarb {
  double max = 0.0;
  std::vector<double> powyzej;
  double ponad(int limit) const;  // powyzej[limit], 0 when not measured or out of range
};

// The measure of `szer` × `wys` CMYK pixels (4 samples each, 0 = no ink, rows without padding).
PomiarFarb zmierz_farby_cmyk(const std::uint8_t* cmyk, int szer, int wys);

// The warning about total ink above a paper's limit (TAC_LIMITS), worded the same for the cover's
// checks and the print check: the limit, the share of the area above it and the peak.
std::string nota_sumy_farb(int limit, bool powlekany, double ponad, double max);

}  // namespace tarvo::core
