/*
 * Formats numbers and ranges for Polish messages; a refusal reuses the range text, and both go
 * through `liczba_pl`, so a value and its limits are written alike.
 */
#include "util/zakres.hpp"

#include <cmath>

#include "util/number.hpp"

namespace tarvo::util {

std::string liczba_pl(double v) {
  if (v == 0.0) v = 0.0;  // no sign for -0
  std::string t = format_float(std::fabs(v));
  // Has to run before the dot becomes a comma: "3.0" is cut to "3", while "2.5" stays and turns
  // into "2,5".
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  for (char& c : t)
    if (c == '.') c = ',';
  return (v < 0 ? "\u2212" : "") + t;
}

std::string opis_zakresu(const Zakres& z, std::string_view jednostka) {
  std::string out = "od " + liczba_pl(z.lowest) + " do " + liczba_pl(z.highest);
  if (!jednostka.empty()) out += " " + std::string(jednostka);
  return out;
}

std::string poza_zakresem(double v, const Zakres& z, std::string_view jednostka) {
  // NaN and both infinities end here, so the message gives the allowed range without the value.
  if (!std::isfinite(v)) return "to nie jest liczba — dozwolone " + opis_zakresu(z, jednostka);
  std::string out = liczba_pl(v);
  if (!jednostka.empty()) out += " " + std::string(jednostka);
  return out + " — dozwolone " + opis_zakresu(z, jednostka);
}

}  // namespace tarvo::util
