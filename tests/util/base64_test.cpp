/*
 * Checks base64 encoding and decoding against fixed pairs that cover each padding length, empty
 * input and bytes that are not text.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using tarvo::util::base64;
using tarvo::util::z_base64;

TEST(Base64, RoundTripsAndSkipsForeignCharacters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="}};
  for (const auto& [raw, enc] : cases) {
    EXPECT_EQ(base64(raw), enc);
    EXPECT_EQ(z_base64(enc), raw);
  }
  EXPECT_EQ(z_base64("Zm9v\r\nYmFy"), "foobar");
  EXPECT_EQ(z_base64(" Zm 9v YmE= "), "fooba");
}

TEST(Base64, RefusesWrongPaddingAndTooMuch) {
  // A lone fifth character, too little or too much padding, and padding in the middle or at the
  // start.
  for (const char* bad : {"Zm9vY", "Zg=", "Zg===", "Zm=9v", "=Zm9v"})
    EXPECT_THROW(z_base64(bad), std::invalid_argument) << bad;
  // The limit counts decoded bytes and is inclusive: three pass, four throw.
  EXPECT_EQ(z_base64("Zm9v", 3), "foo");
  EXPECT_THROW(z_base64("Zm9vYg==", 3), std::invalid_argument);
}
