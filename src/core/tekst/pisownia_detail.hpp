#pragma once
// The internal helpers behind pisownia.hpp, for its tests.
#include "core/tekst/pisownia.hpp"

namespace tarvo::core {

// For tests: take the dictionary from `folder` alone (nullopt: back to the resource folders). The
// loaded dictionary is forgotten either way.
void _ustaw_folder_slownika(std::optional<std::filesystem::path> folder);

}  // namespace tarvo::core
