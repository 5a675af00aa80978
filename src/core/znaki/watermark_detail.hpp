#pragma once
// The internal helpers behind watermark.hpp, for its tests.
#include "core/znaki/watermark.hpp"

namespace tarvo::core {

// The mark of `code` as zero-width characters (what embed_fingerprint inserts).
std::string _mark(std::string_view code);

}  // namespace tarvo::core
