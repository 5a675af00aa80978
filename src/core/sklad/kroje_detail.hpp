#pragma once
// The internal helpers behind kroje.hpp, for its tests.
#include "core/sklad/kroje.hpp"

namespace tarvo::core {

// Why a font file may not be used, from its OS/2 embedding permission (fsType); empty when it may
// be embedded as a subset. `indeks` is the face in a collection.
std::string _powod_osadzania(const std::filesystem::path& plik, long indeks = 0);
// The Polish letters the face does not map, in POLSKIE_ZNAKI order (all of them when the file
// cannot be read).
std::string _brakujace_polskie(const std::filesystem::path& plik, long indeks = 0);

}  // namespace tarvo::core
