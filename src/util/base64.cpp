/*
 * Converts bytes to padded Base64 and back. The encoder turns each three bytes into four
 * characters and pads a shorter tail; the decoder collects six bits per character, emits a byte
 * whenever eight are ready, and judges the padding once the text ends.
 */
#include "util/base64.hpp"

namespace tarvo::util {

namespace {
constexpr char ALFABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int wartosc(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended where char is signed, which would
    // spoil the neighbouring bits.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += ALFABET[v >> 18 & 63];
    out += ALFABET[v >> 12 & 63];
    out += ALFABET[v >> 6 & 63];
    out += ALFABET[v & 63];
  }
  // One byte left: "M" (0x4D) gives the indices 19 and 16, hence "TQ==".
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += ALFABET[v >> 18 & 63];
    out += ALFABET[v >> 12 & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += ALFABET[v >> 18 & 63];
    out += ALFABET[v >> 12 & 63];
    out += ALFABET[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string z_base64(std::string_view text, std::size_t max_bytes) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  std::size_t znakow = 0, dopelnienie = 0;
  for (unsigned char c : text) {
    if (c == '=') {
      ++dopelnienie;
      continue;
    }
    int v = wartosc(c);
    if (v < 0) continue;
    if (dopelnienie) throw std::invalid_argument("niepoprawne dane Base64: znaki po dopełnieniu „=”");
    ++znakow;
    // No more than 12 bits are ever pending here, so the mask drops only bits already written out.
    acc = (acc << 6 | unsigned(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Tested before the append, so out never grows past max_bytes.
      if (out.size() >= max_bytes) throw std::invalid_argument("plik jest za duży");
      out += char(acc >> bits & 0xFF);
    }
  }
  const std::size_t reszta = znakow % 4;
  // A lone leftover character holds six bits, too few for a byte. Otherwise the group must fill up
  // to four: "TQ==" passes with 2 + 2, while "TQ" and "TQ=" are refused.
  if (reszta == 1 || (reszta && reszta + dopelnienie != 4) || (!reszta && dopelnienie))
    throw std::invalid_argument("niepoprawne dopełnienie danych Base64");
  return out;
}

}  // namespace tarvo::util
