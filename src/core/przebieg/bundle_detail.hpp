#pragma once
// The internal helpers behind bundle.hpp, for its tests.
#include "core/przebieg/bundle.hpp"

namespace tarvo::core {

// One Calibre conversion of `epub` into `out` ("mobi" or "azw3" by the suffix of `out`), through a
// temporary file beside `out`, its text records uncompressed, at NICE_CALIBRE: {"plik",
// "rozmiar_kb"} after success; {"plik": "", "błąd": reason} when Calibre is missing, fails or runs
// longer than `timeout_s`.
util::ojson _kindle(const std::filesystem::path& epub, const std::filesystem::path& out,
                    int timeout_s = LIMIT_CALIBRE_S);

}  // namespace tarvo::core
