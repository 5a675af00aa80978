#pragma once
// The colour difference the print checks speak of: CIE ΔE 1976 between two L*a*b* colours, as
// Little CMS computes it.
#include <lcms2.h>

#include <array>

namespace tarvo::test_support {

inline double delta_e76(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const cmsCIELab x{a[0], a[1], a[2]}, y{b[0], b[1], b[2]};
  return cmsDeltaE(&x, &y);
}

}  // namespace tarvo::test_support
