#pragma once
// The internal helpers behind kontrola.hpp, for its tests and the modules that share them.
#include "core/okladka/kontrola.hpp"

namespace tarvo::core::okladka {

// A check record {"poziom", "tekst"}.
util::ojson _k(Poziom poziom, const std::string& tekst);

}  // namespace tarvo::core::okladka
