/*
 * Turns strings into a form where invisible differences show, and runs typographer rules one at a
 * time or together on prepared text. check_rule takes a rule function directly, while only and
 * everything build whole typographers. The other helpers supply input: damage makes wrongly
 * decoded text, and read_corpus followed by paragraphs yields pieces of a long novel.
 */
#pragma once
// Helpers shared by the typographer's tests: readable failures, one-rule typographers, damaged
// text and the corpus novel's paragraphs.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tekst/polish.hpp"

namespace tarvo::test_polish {

using namespace tarvo::core::typo;


// Non-ASCII and control characters as \uXXXX, so a failing case shows what differs.
inline std::string show(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = b;
    int len = 1;
    if (b >= 0xF0) {
      len = 4;
      cp = b & 7;
    } else if (b >= 0xE0) {
      len = 3;
      cp = b & 15;
    } else if (b >= 0xC0) {
      len = 2;
      cp = b & 31;
    }
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += len;
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out;
}

struct Case {
  std::string in, out;
};

inline void check_rule(RuleFn fn, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.in));
    EXPECT_EQ(show(fn(c.in)), show(c.out));
  }
}

// A typographer that runs exactly one rule.
inline PolishTypographer only(const std::string& key) {
  PolishTypographer t;
  // A key that matches no rule leaves them all switched off, so a mistyped key gives a typographer
  // without rules rather than an error.
  for (Rule& r : *t.rules) r.enabled = r.key == key;
  return t;
}

inline PolishTypographer everything() {
  PolishTypographer t(nullptr, true);
  t.enable("dialogue", "mult");
  return t;
}

// UTF-8 bytes read as Windows-1252 (bytes without a character there read as the C1 control).
inline std::string damage(const std::string& s) {
  static const char32_t high[32] = {0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021,
                                    0x2C6,  0x2030, 0x160,  0x2039, 0x152,  0x8D,   0x17D,  0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
  std::string out;
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    // Outside 0x80–0x9F the byte value is already the code point. The pair C4 85 becomes U+00C4
    // and U+2026, written out as C3 84 E2 80 A6.
    const char32_t cp = b >= 0x80 && b < 0xA0 ? high[b - 0x80] : b;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

inline std::string read_corpus() {
  std::ifstream in(std::string(TARVO_CORPUS_DIR) + "/lalka-tom-1-rozdzialy-1-10.txt", std::ios::binary);
  // A missing corpus gives an empty string and so no paragraphs; a loop over them would then check
  // nothing.
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    // Four newlines in a row make an empty piece, which is dropped; with three, the odd one stays
    // at the front of the next paragraph.
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}


}  // namespace tarvo::test_polish
