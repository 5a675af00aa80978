/*
 * Checks the conversions between millimetres, points, inches and pixels against values worked out
 * from 72 points and 25.4 mm to the inch. A table covers single conversions and the two constants,
 * then a loop converts there and back.
 */
#include "util/jednostki.hpp"

#include <gtest/gtest.h>

namespace tarvo::util {
namespace {

TEST(Jednostki, LengthsAndResolutions) {
  struct Case {
    const char* what;
    double got, want;
  };
  const Case cases[] = {
      {"an inch in points", mm_to_pt(25.4), 72.0},
      {"an inch in millimetres", pt_to_mm(72.0), 25.4},
      {"A5 width", mm_to_pt(148.0), 148.0 / 25.4 * 72.0},
      {"a 3 mm bleed", mm_to_pt(3.0), 3.0 * 72.0 / 25.4},
      {"half an inch", mm_to_in(12.7), 0.5},
      {"two inches", in_to_mm(2.0), 50.8},
      {"300 dpi as pixels per point", px_per_pt(300.0), 300.0 / 72.0},
      {"the factor per millimetre", PT_PER_MM, 72.0 / 25.4},
      {"the factor per point", MM_PER_PT, 25.4 / 72.0},
  };
  // EXPECT_DOUBLE_EQ allows a few units in the last place, as multiplying and dividing in another
  // order can round differently.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.got, c.want) << c.what;
  for (double mm : {0.0, 0.1, 2.0, 125.0, 330.2}) EXPECT_NEAR(pt_to_mm(mm_to_pt(mm)), mm, 1e-12) << mm;
}

}  // namespace
}  // namespace tarvo::util
