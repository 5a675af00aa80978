#pragma once
// The code-point walk shared by the typographic rules and the edit count.
#include <cstddef>
#include <string_view>

namespace tarvo::core::typo {

// Decodes one code point of UTF-8 at `i` and moves `i` past it (at least one byte, never past the
// end; a malformed sequence gives some code point, which is all the walks below need).
inline char32_t next_cp(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return s[i++] & 0x7F;
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (i + len > s.size()) len = 1;
  char32_t cp = len == 4 ? (b0 & 0x07) : len == 3 ? (b0 & 0x0F) : len == 2 ? (b0 & 0x1F) : 0xFFFD;
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// White space of the rules and of the edit count: exactly these 29 code points (line breaks and
// both no-break spaces included).
inline bool is_ws(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace tarvo::core::typo
