#pragma once
// The internal helpers behind about.hpp, for its tests.
#include "core/serwis/about.hpp"

namespace tarvo::core {

// The version a build with a stamp of this version runs as: the stamp's version when it is a
// non-empty text, else WERSJA_ROZWOJOWA (no stamp, or an empty one).
std::string _wersja_programu(const std::optional<std::string>& wersja_stempla);

}  // namespace tarvo::core
