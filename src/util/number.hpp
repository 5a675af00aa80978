#pragma once
// Number formatting: one helper for JSON, messages and Typst numbers.
#include <string>

namespace tarvo::util {

// Rounds to `places` decimals, half-even on the exact binary value (0.125 -> 0.12, 2.675 -> 2.67
// because 2.675 is really 2.67499999...). Returns the nearest double of the rounded decimal.
double round_half_even(double value, int places);

// Shortest decimal that reads back to the same double, with at least one digit after the point
// for a fractional-typed value: 3.0, 0.7, 58.1, 1e-05 (the exponent form as Python writes it).
std::string format_float(double value);

// Fixed notation with exactly `places` decimals after half-even rounding ("12.50").
std::string format_fixed(double value, int places);

// Rounded to `places` (half-even) and then printed by format_float: round_str(1.25, 1) == "1.2".
std::string format_rounded(double value, int places);

// Plain decimal for Typst sources: never an exponent, no trailing zeros beyond one decimal
// ("0.00001", "12.5", "3.0").
std::string format_typst(double value);

}  // namespace tarvo::util
