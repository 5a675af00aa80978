/*
 * Checks how doubles are rounded and turned into text: Python's repr, fixed decimals,
 * exponent-free Typst numbers and Polish notation with a decimal comma. Tables pair each input
 * with its expected text, and the rounding table tests round_half_even and format_fixed on the
 * same inputs. The recurring traps are ties, values whose binary form lies just beside the written
 * decimal, negative zero, and non-finite numbers. The last test checks the shape of UTC
 * timestamps.
 */
#include "util/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::util {
namespace {

struct FloatCase {
  double value;
  const char* repr;
};

// Expected strings are Python's repr of the same doubles.
TEST(FormatFloat, MatchesPythonRepr) {
  // The cases sit on both sides of the two switches to exponent form: 0.0001 is written out but
  // 1e-05 is not, and 9999999999999998.0 is written out but 1e16 is not.
  const FloatCase cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {0.7, "0.7"},
      {58.1, "58.1"},
      {-0.05, "-0.05"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.0001234, "0.0001234"},
      {-1e-07, "-1e-07"},
      {2.5e-05, "2.5e-05"},
      {1.5e20, "1.5e+20"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.0, "1234567890123456.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {2.675, "2.675"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e22, "1e+22"},
      {1e23, "1e+23"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.repr) << c.repr;
  EXPECT_EQ(format_float(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");
}

// The two results part ways for negative places: 1234.5 with -1 rounds to 1230.0, but the fixed
// text clamps places to 0 and gives "1234", a tie going to the even digit.
struct RoundCase {
  double value;
  int places;
  double rounded;     // Python round(value, places)
  const char* fixed;  // Python f"{value:.{max(places, 0)}f}"
};

TEST(RoundHalfEven, ExactBinaryValueAndEvenTies) {
  const RoundCase cases[] = {
      {0.125, 2, 0.12, "0.12"},  // exact tie, 2 is even
      {0.375, 2, 0.38, "0.38"},  // exact tie, 8 is even
      {2.675, 2, 2.67, "2.67"},  // really 2.67499999...
      {1.005, 2, 1.0, "1.00"},   // really 1.00499999...
      {1.35, 1, 1.4, "1.4"},     // really 1.35000000000000008...
      {1.25, 1, 1.2, "1.2"},        {0.045, 2, 0.04, "0.04"},       {0.285, 2, 0.28, "0.28"},
      {1.115, 2, 1.11, "1.11"},     {2.5e-05, 5, 3e-05, "0.00003"}, {2.5, 0, 2.0, "2"},
      {3.5, 0, 4.0, "4"},           {-2.5, 0, -2.0, "-2"},          {0.5, 0, 0.0, "0"},
      {99.5, 0, 100.0, "100"},                                   // carry into a new digit
      {0.9999, 2, 1.0, "1.00"},     {-0.001, 2, -0.0, "-0.00"},  // the sign stays, as in Python
      {1234.5, -1, 1230.0, "1234"}, {1250.0, -2, 1200.0, "1250"},   {1350.0, -2, 1400.0, "1350"},
      {5.0, -1, 0.0, "5"},          {15.0, -1, 20.0, "15"},         {10.75 * 25.4 / 72, 3, 3.792, "3.792"},
  };
  for (const auto& c : cases) {
    const double r = round_half_even(c.value, c.places);
    EXPECT_EQ(r, c.rounded) << c.value << " to " << c.places;
    // -0.0 equals 0.0, so the comparison above would miss a lost sign, as for -0.001 rounded to 2
    // places.
    EXPECT_EQ(std::signbit(r), std::signbit(c.rounded)) << c.value;
    EXPECT_EQ(format_fixed(c.value, c.places), c.fixed) << c.value << " to " << c.places;
  }
}

TEST(RoundHalfEven, LeavesUnroundableValuesAlone) {
  // Neighbouring doubles near 1e300 are far more than 0.01 apart, so there is nothing to round.
  // The next two ask for more places than the value can use, and must not overflow or turn to zero
  // on the way.
  EXPECT_EQ(round_half_even(1e300, 2), 1e300);
  EXPECT_EQ(round_half_even(0.1, 40), 0.1);
  EXPECT_EQ(round_half_even(5e-324, 400), 5e-324);
  EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<double>::quiet_NaN(), 2)));
  EXPECT_EQ(round_half_even(-std::numeric_limits<double>::infinity(), 2), -std::numeric_limits<double>::infinity());
}

TEST(FormatFixed, PadsAndWritesEveryDigit) {
  EXPECT_EQ(format_fixed(12.5, 2), "12.50");
  EXPECT_EQ(format_fixed(0.0, 3), "0.000");
  EXPECT_EQ(format_fixed(7.0, 0), "7");
  EXPECT_EQ(format_fixed(7.25, -3), "7");  // negative places print no decimals
  EXPECT_EQ(format_fixed(1e20, 1), "100000000000000000000.0");
  // Twenty places reach past the shortest form and show the digits of the stored binary value, not
  // padding zeros.
  EXPECT_EQ(format_fixed(0.1, 20), "0.10000000000000000555");
  EXPECT_EQ(format_fixed(std::numeric_limits<double>::infinity(), 2), "inf");
}

TEST(FormatRounded, RoundsThenPrintsShortest) {
  EXPECT_EQ(format_rounded(1.25, 1), "1.2");
  EXPECT_EQ(format_rounded(58.0999, 1), "58.1");
  EXPECT_EQ(format_rounded(2.0, 2), "2.0");
  EXPECT_EQ(format_rounded(110.19999999, 1), "110.2");
  // Places count from the decimal point, not from the first nonzero digit: seven places leave
  // 0.0000123, which then prints in repr's exponent form.
  EXPECT_EQ(format_rounded(0.000012345, 7), "1.23e-05");
}

// Compared with format_float, the exponent is written out as zeros, negative zero loses its sign
// and NaN becomes 0.0, so the output stays a plain number.
TEST(FormatTypst, NeverAnExponent) {
  const FloatCase cases[] = {
      {1e-05, "0.00001"},
      {12.5, "12.5"},
      {3.0, "3.0"},
      {-0.0, "0.0"},
      {-2.25, "-2.25"},
      {1.5e20, "150000000000000000000.0"},
      {1.234e-7, "0.0000001234"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_typst(c.value), c.repr);
  EXPECT_EQ(format_typst(std::numeric_limits<double>::quiet_NaN()), "0.0");
  // The optional second argument rounds first, with ties to even, so 0.125 gives 0.12.
  EXPECT_EQ(format_typst(0.125, 2), "0.12");
  EXPECT_EQ(format_typst(210.0 - 15.0 * 2, 1), "180.0");
}

}  // namespace
}  // namespace tarvo::util

TEST(FormatFixedPl, DecimalCommaAndMinusSign) {
  // The sign is U+2212, not the ASCII hyphen, so searching the output for "-" finds nothing.
  EXPECT_EQ(tarvo::util::format_fixed_pl(-33.8, 1), "\u221233,8");
  EXPECT_EQ(tarvo::util::format_fixed_pl(12.25, 2), "12,25");
  EXPECT_EQ(tarvo::util::format_fixed_pl(10, 1), "10,0");
  EXPECT_EQ(tarvo::util::format_fixed_pl(-0.04, 1), "0,0");  // no sign on a rounded zero
  EXPECT_EQ(tarvo::util::format_fixed_pl(-0.0, 0), "0");
}

TEST(FormatFloatPl, ShortestWithCommaAndNoEmptyDecimals) {
  // Whole numbers drop the ",0" that format_fixed_pl keeps: 3.0 gives "3" here, while 10 with one
  // place gives "10,0" there.
  for (const auto& [v, t] : std::vector<std::pair<double, std::string>>{
           {3.0, "3"}, {12.34, "12,34"}, {0.25, "0,25"}, {-1.0, "\u22121"}, {-0.0, "0"}, {2.96, "2,96"}})
    EXPECT_EQ(tarvo::util::format_float_pl(v), t) << v;
}

TEST(Number, PresentMomentInUtc) {
  // The clock moves between runs, so only the pattern is checked: digits in the right places and
  // the literal characters of the format kept.
  EXPECT_TRUE(std::regex_match(tarvo::util::format_utc_now("%Y-%m-%dT%H:%M:%SZ"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_TRUE(std::regex_match(tarvo::util::format_utc_now("D:%Y%m%d%H%M%SZ"), std::regex(R"(D:\d{14}Z)")));
}
