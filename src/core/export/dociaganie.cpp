/*
 * Builds the parts of the line-fitting report: the report of a run without passes, and single
 * leftovers whose description comes from a linear search of RODZAJE by kind.
 */
#include "core/export/dociaganie.hpp"

#include <string>

namespace tarvo::core::export_ {

std::string_view opis_rodzaju(std::string_view rodzaj) {
  for (const auto& [k, opis] : RODZAJE)
    if (k == rodzaj) return opis;
  return {};
}

util::ojson pusty_raport() {
  return util::ojson{{std::string(POPRAWIONE), 0}, {std::string(ZOSTALO), util::ojson::array()}};
}

util::ojson pozostalosc(long long strona, std::string_view rodzaj) {
  return util::ojson{{"strona", strona}, {"rodzaj", std::string(rodzaj)}, {"opis", std::string(opis_rodzaju(rodzaj))}};
}

}  // namespace tarvo::core::export_
