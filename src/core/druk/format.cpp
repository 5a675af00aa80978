/*
 * Resolves a trim key by an exact, case-sensitive scan of TRIM_SIZES; the throwing constructor and
 * trim_size both go through Trim::znajdz, so they accept the same keys.
 */
#include "core/druk/format.hpp"

namespace tarvo::core {

std::string nieznany_format(std::string_view key) {
  std::string known;
  // Keys are joined in table order, with no separator before the first.
  for (const auto& [name, size] : TRIM_SIZES) known += (known.empty() ? "" : ", ") + name;
  return "Nieznany format bloku „" + std::string(key) + "” — dostępne: " + known + ".";
}

std::optional<Trim> Trim::znajdz(std::string_view key) {
  for (const auto& [name, size] : TRIM_SIZES)
    if (name == key) return Trim(name, size);
  return std::nullopt;
}

Trim::Trim(std::string_view key) {
  std::optional<Trim> t = znajdz(key);
  if (!t) throw NieznanyFormat(nieznany_format(key));
  *this = std::move(*t);
}

std::optional<TrimSize> trim_size(std::string_view key) {
  if (std::optional<Trim> t = Trim::znajdz(key)) return t->size();
  return std::nullopt;
}

}  // namespace tarvo::core
