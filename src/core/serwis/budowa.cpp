/*
 * Supplies the build stamp from two compile-time macros; lacking either, it stays empty.
 */
#include "core/serwis/budowa_detail.hpp"

namespace tarvo::core::_budowa {

const std::optional<Stempel>& stempel() {
#if defined(TARVO_BUDOWA_PRODUKT) && defined(TARVO_BUDOWA_WERSJA)
  // Built once, even when threads race here.
  static const std::optional<Stempel> s = Stempel{TARVO_BUDOWA_PRODUKT, TARVO_BUDOWA_WERSJA};
#else
  static const std::optional<Stempel> s;
#endif
  return s;
}

}  // namespace tarvo::core::_budowa
