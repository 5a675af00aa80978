#include "util/number.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace tarvo::util {

namespace {

// Digits of a finite, non-negative double after the point in its exact decimal expansion
// (a binary fraction always ends: at most 1074 digits).
int exact_fraction_digits(double a) {
  if (a == 0) return 0;
  int e = 0;
  const double m = std::frexp(a, &e);  // a = m * 2^e, 0.5 <= m < 1
  const auto mant = static_cast<std::uint64_t>(std::ldexp(m, 53));
  const int lsb = e - 53 + std::countr_zero(mant);
  return lsb < 0 ? -lsb : 0;
}

// The exact value of a finite, non-negative double in fixed notation ("0.125", "3").
std::string exact_fixed(double a) {
  char buf[1600];  // 309 integer digits + 1074 decimals at most
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, exact_fraction_digits(a));
  return std::string(buf, r.ptr);
}

// Rounds the exact expansion of `a` (finite, >= 0) half-even to `places` decimals and writes it
// with max(places, 0) decimals, no exponent.
std::string round_exact(double a, int places) {
  const std::string fixed = exact_fixed(a);
  const auto dot = fixed.find('.');
  const std::string int_part = dot == std::string::npos ? fixed : fixed.substr(0, dot);
  const std::string digits = int_part + (dot == std::string::npos ? std::string() : fixed.substr(dot + 1));
  long nip = static_cast<long>(int_part.size());
  const long k = nip + places;  // digits kept

  std::string kept;
  if (k >= 0) {
    if (k >= static_cast<long>(digits.size())) {
      kept = digits + std::string(static_cast<std::size_t>(k) - digits.size(), '0');
    } else {
      kept = digits.substr(0, static_cast<std::size_t>(k));
      const char next = digits[static_cast<std::size_t>(k)];
      bool up = next > '5';
      if (next == '5') {
        const bool rest_nonzero = digits.find_first_not_of('0', static_cast<std::size_t>(k) + 1) != std::string::npos;
        const bool last_odd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
        up = rest_nonzero || last_odd;
      }
      if (up) {
        long i = static_cast<long>(kept.size()) - 1;
        for (; i >= 0 && kept[static_cast<std::size_t>(i)] == '9'; --i) kept[static_cast<std::size_t>(i)] = '0';
        if (i >= 0) {
          ++kept[static_cast<std::size_t>(i)];
        } else {
          kept.insert(kept.begin(), '1');
          ++nip;
        }
      }
    }
  }
  // else: the value is below half a unit of the rounding place, so it rounds to zero.

  std::string ip, fp;
  if (places >= 0) {
    if (kept.empty()) kept.assign(static_cast<std::size_t>(nip + places), '0');
    ip = kept.substr(0, static_cast<std::size_t>(nip));
    fp = kept.substr(static_cast<std::size_t>(nip));
  } else {
    ip = kept + std::string(static_cast<std::size_t>(-places), '0');
  }
  const auto nz = ip.find_first_not_of('0');
  ip = nz == std::string::npos ? "0" : ip.substr(nz);
  return places > 0 ? ip + "." + fp : ip;
}

double parse_decimal(std::string_view s) {
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Shortest round-trip digits of a finite double: sign, digits without leading/trailing zeros
// (or "0"), and the decimal point position (value = 0.DIGITS * 10^point).
struct Shortest {
  bool negative;
  std::string digits;
  int point;
};

Shortest shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  Shortest out{false, {}, 0};
  if (!s.empty() && s.front() == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') out.digits += c;
  int exp10 = 0;
  std::string_view es = s.substr(e + 1);
  if (!es.empty() && es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp10);
  out.point = exp10 + 1;
  return out;
}

std::string positional(const Shortest& s) {
  const int n = s.point;
  const int len = static_cast<int>(s.digits.size());
  std::string out = s.negative ? "-" : "";
  if (n <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-n), '0') + s.digits;
  } else if (n >= len) {
    out += s.digits + std::string(static_cast<std::size_t>(n - len), '0') + ".0";
  } else {
    out += s.digits.substr(0, static_cast<std::size_t>(n)) + "." + s.digits.substr(static_cast<std::size_t>(n));
  }
  return out;
}

std::string non_finite(double v) {
  if (std::isnan(v)) return "nan";
  return v < 0 ? "-inf" : "inf";
}

}  // namespace

double round_half_even(double value, int places) {
  if (!std::isfinite(value)) return value;
  const double a = std::fabs(value);
  if (places >= 0 && exact_fraction_digits(a) <= places) return value;  // nothing to round off
  const double r = parse_decimal(round_exact(a, places));
  return std::signbit(value) ? -r : r;
}

std::string format_float(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  const Shortest s = shortest(value);
  // Python switches to the exponent form when the point lies more than 4 places left of the first
  // digit or more than 16 right of it.
  if (s.point > -4 && s.point <= 16) return positional(s);
  std::string out = s.negative ? "-" : "";
  out += s.digits.substr(0, 1);
  if (s.digits.size() > 1) out += "." + s.digits.substr(1);
  const int exp10 = s.point - 1;
  out += exp10 < 0 ? "e-" : "e+";
  const std::string ed = std::to_string(std::abs(exp10));
  if (ed.size() < 2) out += '0';
  out += ed;
  return out;
}

std::string format_fixed(double value, int places) {
  if (!std::isfinite(value)) return non_finite(value);
  if (places < 0) places = 0;
  const std::string body = round_exact(std::fabs(value), places);
  return std::signbit(value) ? "-" + body : body;
}

std::string format_fixed_pl(double value, int places) {
  if (!std::isfinite(value)) return non_finite(value);
  if (places < 0) places = 0;
  std::string body = round_exact(std::fabs(value), places);
  for (char& c : body)
    if (c == '.') c = ',';
  const bool zero = body.find_first_not_of("0,") == std::string::npos;
  return value < 0 && !zero ? "\u2212" + body : body;
}

std::string format_float_pl(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  std::string body = format_float(std::fabs(value));
  if (body.ends_with(".0")) body.resize(body.size() - 2);
  for (char& c : body)
    if (c == '.') c = ',';
  return value < 0 && body != "0" ? "\u2212" + body : body;
}

std::string format_rounded(double value, int places) { return format_float(round_half_even(value, places)); }

std::string format_typst(double value) {
  if (!std::isfinite(value) || value == 0) return "0.0";
  return positional(shortest(value));
}

std::string format_typst(double value, int places) { return format_typst(round_half_even(value, places)); }

std::string format_utc_now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

}  // namespace tarvo::util
