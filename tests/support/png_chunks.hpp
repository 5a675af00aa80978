#pragma once
// Hand-made PNG pieces for tests that need a file which lies about its picture.
#include <zlib.h>

#include <cstdint>
#include <string>

namespace tarvo::test_support {

inline void be32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One chunk: length, type, data and the CRC over type and data.
inline void chunk(std::string& s, const std::string& type, const std::string& data) {
  be32(s, static_cast<std::uint32_t>(data.size()));
  std::string body = type + data;
  s += body;
  be32(s, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace tarvo::test_support
