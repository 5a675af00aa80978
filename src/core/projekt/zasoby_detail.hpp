#pragma once
// The internal helpers behind zasoby.hpp, for its tests and the modules that share them.
#include "core/projekt/zasoby.hpp"

namespace tarvo::core {

// The per-user application folder: ~/.config/tarvo (Linux), ~/Library/Application Support/Tarvo
// (macOS), ~/AppData/Roaming/Tarvo (Windows); always from the home folder, never from variables
// naming the configuration or roaming folder.
std::filesystem::path _katalog_aplikacji();

}  // namespace tarvo::core
