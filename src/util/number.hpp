#pragma once
// Number formatting: one helper for JSON, messages and Typst numbers. Nothing here depends on the
// process locale (a decimal comma never appears).
#include <string>

namespace tarvo::util {

// Rounds to `places` decimals (negative: to tens, hundreds...), half-even on the exact binary value
// (0.125 -> 0.12, 0.375 -> 0.38, 2.675 -> 2.67 because 2.675 is really 2.67499999...). Returns the
// nearest double of the rounded decimal; NaN and infinities come back unchanged.
double round_half_even(double value, int places);

// Shortest decimal that reads back to the same double, as Python's repr writes it: at least one
// digit after the point (3.0, 0.7, 58.1, -0.0), the exponent form below 1e-4 and from 1e16 on
// (1e-05, 1.5e+20); "nan", "inf", "-inf" for the non-finite values.
std::string format_float(double value);

// Fixed notation with exactly `places` (at least 0) decimals after half-even rounding of the exact
// value ("12.50", "-0.00"); "nan", "inf", "-inf" for the non-finite values.
std::string format_fixed(double value, int places);
// The same as Polish text shows it: a decimal comma and, below zero, the minus sign U+2212
// ("−33,8"); a value that rounds to zero has no sign.
std::string format_fixed_pl(double value, int places);
// The shortest decimal (format_float) as Polish text shows it, a whole number without decimals
// ("12", "12,5", "−0,25").
std::string format_float_pl(double value);

// Rounded to `places` (half-even) and then printed by format_float: format_rounded(1.25, 1) == "1.2".
std::string format_rounded(double value, int places);

// Plain decimal for Typst sources: the shortest digits that read back, never an exponent, at least
// one decimal ("0.00001", "12.5", "3.0"). -0.0 is written "0.0"; a non-finite value (which Typst
// has no literal for) is written "0.0" so that the source stays valid.
std::string format_typst(double value);
// The same after half-even rounding to `places`.
std::string format_typst(double value, int places);

// The present moment in UTC through a strftime format ("%Y-%m-%dT%H:%M:%SZ").
std::string format_utc_now(const char* format);

}  // namespace tarvo::util
