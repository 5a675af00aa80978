#pragma once
// The internal helpers behind miniatury.hpp, for its tests and the modules that share them.
#include "core/okladka/miniatury.hpp"

namespace tarvo::core::okladka {

Proxy _miniatura(const std::string& sciezka, long long mtime);

}  // namespace tarvo::core::okladka
