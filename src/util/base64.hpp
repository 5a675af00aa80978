#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvo::util {

std::string base64(std::string_view bytes);

// Decodes `text`, skipping every character outside the alphabet and "=" (line breaks, spaces, a
// stray "data:" prefix's punctuation). Throws std::invalid_argument with a Polish message when the
// padding is wrong or the decoded size would pass `max_bytes`.
std::string z_base64(std::string_view text, std::size_t max_bytes = std::string::npos);

}  // namespace tarvo::util
