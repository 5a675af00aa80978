// Loose reading of stored values for the field tables.
#include "util/pola.hpp"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "util/number.hpp"

namespace tarvo::util::detail {

namespace {

// A decimal number with a point (blanks around it and an exponent allowed); "12,5", "inf" and
// "nan" are no numbers here.
std::optional<double> number_in_text(const std::string& s) {
  // The half-open range [a, b) shrinks from both sides until it holds no outer blanks; a text of
  // blanks alone ends with a == b and fails the digit check.
  std::size_t a = 0, b = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  std::size_t i = a;
  if (i < b && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "+" do
  // not.
  std::size_t digits = 0;
  while (i < b && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < b && s[i] == '.') {
    ++i;
    while (i < b && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < b && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < b && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < b && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (exp == 0) return std::nullopt;
  }
  // Leftover characters refuse the whole text; "12,5" stops at the comma with i two places past a.
  if (i != b) return std::nullopt;
  const std::string t = s.substr(a, b - a);
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (!std::isfinite(v)) return std::nullopt;  // 1e999 overflows: no usable number
  return v;
}

// The text "0" is not empty here, as only a text of length zero counts.
bool empty_value(const ojson& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0.0) ||
         (v.is_string() && v.get_ref<const std::string&>().empty()) || ((v.is_array() || v.is_object()) && v.empty());
}

}  // namespace

// Null, arrays and objects give no number, which callers take as "leave the field alone".
std::optional<double> liczba_luzna(const ojson& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (v.is_string()) return number_in_text(v.get<std::string>());
  return std::nullopt;
}

// A text is judged by its length alone, so "0" and "false" are both true.
bool prawda(const ojson& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::string tekst_luzny(const ojson& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) return format_float(v.get<double>());
  return dump_line(v);
}

void czytaj_luzno(const ojson& v, std::string& field) { field = tekst_luzny(v); }

// Unusable values such as "abc" or [1] match no branch and leave the field as it was.
void czytaj_luzno(const ojson& v, double& field) {
  if (v.is_boolean() && v.get<bool>()) {
    field = 1.0;
  } else if (empty_value(v)) {
    field = 0.0;
  } else if (auto n = liczba_luzna(v)) {
    field = *n;
  }
}

void czytaj_luzno(const ojson& v, long long& field) {
  // Integers are copied directly, since a detour through double would lose digits above 2^53.
  if (v.is_number_integer()) {
    // Unsigned values beyond the range saturate.
    field = v.is_number_unsigned() &&
                    v.get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                ? std::numeric_limits<long long>::max()
                : v.get<long long>();
    return;
  }
  auto n = liczba_luzna(v);
  if (!n) return;
  double t = std::trunc(*n);
  // Casting a double outside the range of long long is undefined, so both ends are caught before
  // the cast. "7.9" becomes 7 and "-7.9" becomes -7.
  constexpr double hi = 9.2233720368547748e18;  // 2^63: the first double beyond long long
  if (t >= hi)
    field = std::numeric_limits<long long>::max();
  else if (t <= -hi)
    field = std::numeric_limits<long long>::min();
  else
    field = static_cast<long long>(t);
}

void czytaj_luzno(const ojson& v, bool& field) { field = prawda(v); }

// Null and "" unset the field, while a text that holds no number keeps the earlier value.
void czytaj_luzno(const ojson& v, std::optional<double>& field) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) {
    field.reset();
    return;
  }
  if (auto n = liczba_luzna(v)) field = *n;
}

// Anything but an object is replaced by an empty one, so the field ends up as a map.
void czytaj_luzno(const ojson& v, ojson& field) { field = v.is_object() ? v : ojson::object(); }

}  // namespace tarvo::util::detail
