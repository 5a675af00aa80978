#include "core/okladka/kod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "util/files.hpp"
#include "util/process.hpp"

namespace k = tarvo::core::okladka::kod;
namespace fs = std::filesystem;

TEST(KodEan, IsbnToEan) {
  EXPECT_FALSE(k::ean_z_isbn(""));
  EXPECT_FALSE(k::ean_z_isbn("   "));
  EXPECT_EQ(k::ean_z_isbn("978-83-01-00000-4").value_or("?"), "9788301000004");
  // ISBN-10 becomes its ISBN-13 with a new check digit.
  EXPECT_EQ(k::ean_z_isbn("83-01-00000-7").value_or("?"), "9788301000004");
  EXPECT_EQ(k::ean_z_isbn("0-306-40615-2").value_or("?"), "9780306406157");
  EXPECT_FALSE(k::ean_z_isbn("978-83-01-00000-2"));
  EXPECT_FALSE(k::ean_z_isbn("12345"));
}
