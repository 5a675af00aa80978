/*
 * Checks how a family's x-height is found and how a type size is scaled from it. The fixture
 * patches one shipped face into test fonts, writes them to a temporary directory and points
 * TARVO_FONTY there before the test body runs. wysokosc_x is then asked for the ratio by family
 * name, and stopien_wyrownany for the matched size.
 */
#include "core/kroje.hpp"

#include <gtest/gtest.h>

#include "../support/env_var.hpp"
#include "util/files.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>


namespace fs = std::filesystem;
using namespace tarvo::core;

namespace {

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // matched again. The pattern must not be empty.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Correct for ASCII only. Font name records can hold the family as UTF-16 as well as in single
// bytes, so write_variant patches both forms.
std::string utf16be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += '\0', out += c;
  return out;
}

unsigned be16(const std::string& s, std::size_t at) {
  // Without the casts, a byte of 0x80 or more would be sign-extended where char is signed.
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}
unsigned long be32(const std::string& s, std::size_t at) {
  return (static_cast<unsigned long>(be16(s, at)) << 16) | be16(s, at + 2);
}

// A copy of a shipped face under another family name of the same length, optionally with its OS/2
// table marked as version 1 (which has no sxHeight), so the glyph "x" has to be measured.
void write_variant(const std::string& font, const fs::path& out, const std::string& family,
                   bool old_os2) {
  std::string bytes = font;
  // Equal lengths keep the table offsets and name lengths in the font valid.
  replace_all(bytes, "EB Garamond", family);
  replace_all(bytes, utf16be("EB Garamond"), utf16be(family));
  if (old_os2) {
    unsigned tables = be16(bytes, 4);
    for (unsigned i = 0; i < tables; ++i) {
      // The directory follows a 12-byte header in 16-byte records, each with its tag first and the
      // table's offset at byte 8.
      std::size_t rec = 12 + 16 * i;
      if (bytes.compare(rec, 4, "OS/2") == 0) {
        std::size_t off = be32(bytes, rec + 8);
        bytes[off] = 0, bytes[off + 1] = 1;
      }
    }
  }
  std::ofstream(out, std::ios::binary) << bytes;
}

class KrojeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path shipped = fs::path(TARVO_BUILD_DIR) / "zasoby" / "fonty" / "EB Garamond" /
                       "EBGaramond_400Regular.ttf";
    if (!fs::exists(shipped)) GTEST_SKIP() << "no shipped EB Garamond in " << shipped;
    dir_ = tmp_.path();
    fs::create_directories(dir_ / "sub");
    std::string font = read_bytes(shipped);
    // This family exists only in the subdirectory, so finding it proves that the search descends.
    write_variant(font, dir_ / "sub" / "garamonx.ttf", "EB Garamonx", true);
    write_variant(font, dir_ / "garamony.ttf", "EB Garamony", false);
    std::ofstream(dir_ / "zepsuty.ttf") << "not a font";
    fonts_ = std::make_unique<tarvo::test_support::EnvVar>("TARVO_FONTY", dir_.c_str());
  }
  tarvo::util::TempDir tmp_{"kroje"};
  std::unique_ptr<tarvo::test_support::EnvVar> fonts_;
  fs::path dir_;
};

}  // namespace

TEST_F(KrojeTest, XHeightFromOs2OrFromTheGlyph) {
  ASSERT_TRUE(wysokosc_x("EB Garamony").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("EB Garamony"), 0.400);   // sxHeight 400 of 1000
  ASSERT_TRUE(wysokosc_x("EB Garamonx").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("EB Garamonx"), 0.405);   // top of "x": 405 of 1000
  EXPECT_FALSE(wysokosc_x("Nie Ma Takiego Kroju").has_value());
  EXPECT_DOUBLE_EQ(*wysokosc_x("New Computer Modern"), 0.431);
}

TEST_F(KrojeTest, AnswerIsCachedPerFamily) {
  ASSERT_DOUBLE_EQ(*wysokosc_x("EB Garamony"), 0.400);
  // The first lookup must precede the removal, so that the second can only be answered from
  // memory.
  fs::remove(dir_ / "garamony.ttf");
  EXPECT_DOUBLE_EQ(*wysokosc_x("EB Garamony"), 0.400);
}

TEST_F(KrojeTest, SizeMatching) {
  struct Case {
    const char* family;
    double size, expected;
  };
  // The figures fit size × 0.46 / x-height, rounded to the nearest quarter: 9 × 0.46 / 0.400 =
  // 10.35 gives 10.25.
  const Case cases[] = {
      {"New Computer Modern", 10.5, 11.25},   // 11.21 to the quarter
      {"EB Garamony", 9.0, 10.25},            // 10.35
      {"EB Garamony", 10.0, 11.5},            // 11.5 exactly, the cap as well
      {"EB Garamony", 12.0, 13.5},            // 13.8 capped at +1.5
      {"EB Garamonx", 10.0, 11.25},           // 11.36
      {"Nie Ma Takiego Kroju", 10.3, 10.3},   // unknown: unchanged, not even rounded
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(stopien_wyrownany(c.family, c.size), c.expected) << c.family << " " << c.size;
}

TEST_F(KrojeTest, HighXHeightLeavesTheSizeAlone) {
  fs::path literata = fs::path(TARVO_BUILD_DIR) / "zasoby" / "fonty" / "Literata";
  if (!fs::exists(literata)) GTEST_SKIP() << "no shipped Literata";
  ASSERT_TRUE(wysokosc_x("Literata").has_value());
  EXPECT_GE(*wysokosc_x("Literata"), WYSOKOSC_X_WZORCOWA);
  // 10.3 is no multiple of a quarter, so exact equality also rules out rounding.
  EXPECT_EQ(stopien_wyrownany("Literata", 10.3), 10.3);
}
