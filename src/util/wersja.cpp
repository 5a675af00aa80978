#include "util/wersja.hpp"

namespace tarvo::util {

namespace {

constexpr const char* wersja_stempla_albo_rozwojowa(const char* stempel) {
  return stempel && *stempel ? stempel : WERSJA_ROZWOJOWA;
}

}  // namespace

// Constant-initialised, so that other files may read it while they are initialised themselves.
// The build gives the stamp's version to this file as well as to the stamp itself.
#ifdef TARVO_BUDOWA_WERSJA
constinit const std::string WERSJA = wersja_stempla_albo_rozwojowa(TARVO_BUDOWA_WERSJA);
#else
constinit const std::string WERSJA = wersja_stempla_albo_rozwojowa(nullptr);
#endif

}  // namespace tarvo::util
