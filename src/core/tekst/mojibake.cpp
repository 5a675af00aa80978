#include "core/tekst/mojibake.hpp"

#include <cstdint>

#include "core/tekst/znaki.hpp"

namespace tarvo::core::typo {

std::optional<unsigned char> cp1252_byte(char32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  switch (c) {
    case 0x20AC: return 0x80;
    case 0x201A: return 0x82;
    case 0x0192: return 0x83;
    case 0x201E: return 0x84;
    case 0x2026: return 0x85;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x02C6: return 0x88;
    case 0x2030: return 0x89;
    case 0x0160: return 0x8A;
    case 0x2039: return 0x8B;
    case 0x0152: return 0x8C;
    case 0x017D: return 0x8E;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x2022: return 0x95;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x02DC: return 0x98;
    case 0x2122: return 0x99;
    case 0x0161: return 0x9A;
    case 0x203A: return 0x9B;
    case 0x0153: return 0x9C;
    case 0x017E: return 0x9E;
    case 0x0178: return 0x9F;
    default: return std::nullopt;
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool strict_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int len;
    char32_t cp, min;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
      min = 0x10000;
    } else
      return false;
    if (i + len > s.size()) return false;
    for (int k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

bool has_mojibake_pair(std::string_view s) {
  std::size_t i = 0;
  bool lead = false;
  while (i < s.size()) {
    const char32_t c = next_cp(s, i);
    if (lead && c >= 0x80 && c <= 0xBF) return true;
    lead = c == 0xC3 || c == 0xC4 || c == 0xC5;
  }
  return false;
}

// One repair: the text read back as the UTF-8 it was before a Windows-1252 reading; nullopt when
// some character has no Windows-1252 byte or the bytes are no valid UTF-8.
std::optional<std::string> redecode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = cp1252_byte(next_cp(s, i));
    if (!b) return std::nullopt;
    bytes += static_cast<char>(*b);
  }
  if (!strict_utf8(bytes)) return std::nullopt;
  // A Polish or Western text read the wrong way comes back to letters below U+0800 and the common
  // punctuation, currency and letter-like signs; anything else means the bytes only happened to
  // form valid sequences (an intact "é" before a dash the rules put in, say).
  std::size_t i2 = 0;
  while (i2 < bytes.size()) {
    const char32_t c = next_cp(bytes, i2);
    if (c >= 0x800 && !(c >= 0x2000 && c <= 0x206F) && !(c >= 0x20A0 && c <= 0x20CF) && !(c >= 0x2100 && c <= 0x214F))
      return std::nullopt;
  }
  return bytes;
}

// The same repair with white space kept as it stands and each stretch between repaired on its own.
// White space is never what a wrong reading produces out of a Polish letter, and the later rules
// change white space freely: without this, a space or no-break space that the whitespace rule
// removes could let the repair succeed only at a second correction.
std::optional<std::string> redecode_between_spaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, start = 0;
  auto flush = [&](std::size_t end) {
    if (end == start) return true;
    auto part = redecode(s.substr(start, end - start));
    if (!part) return false;
    out += *part;
    return true;
  };
  while (i < s.size()) {
    const std::size_t at = i;
    if (!is_ws(next_cp(s, i))) continue;
    if (!flush(at)) return std::nullopt;
    out.append(s, at, i - at);
    start = i;
  }
  if (!flush(s.size())) return std::nullopt;
  return out;
}

}  // namespace tarvo::core::typo
