#include "util/zip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "util/files.hpp"

using namespace tarvo::util;

namespace {

std::uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

std::uint32_t u32(const std::string& s, std::size_t at) { return u16(s, at) | (std::uint32_t(u16(s, at + 2)) << 16); }

void put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

TEST(Zip, RoundTripKeepsOrderMethodsAndNames) {
  ZipWriter w;
  w.add("mimetype", "application/epub+zip", ZipMethod::Store);
  w.add("treść/rozdział.xml", std::string(5000, 'a') + "ąę");
  w.add("empty.txt", "");
  std::string bytes = w.bytes();

  // An EPUB reader wants "mimetype" as the very first entry, stored, without extra fields.
  ASSERT_EQ(u32(bytes, 0), 0x04034b50u);
  EXPECT_EQ(u16(bytes, 8), 0);   // compression method: stored
  EXPECT_EQ(u16(bytes, 26), 8);  // name length
  EXPECT_EQ(u16(bytes, 28), 0);  // extra field length
  EXPECT_EQ(bytes.substr(30, 8), "mimetype");
  EXPECT_EQ(bytes.substr(38, 20), "application/epub+zip");

  ZipReader r = ZipReader::from_bytes(bytes);
  ASSERT_EQ(r.names().size(), 3u);
  EXPECT_EQ(r.names()[0], "mimetype");
  EXPECT_EQ(r.names()[1], "treść/rozdział.xml");
  EXPECT_EQ(r.read("treść/rozdział.xml"), std::string(5000, 'a') + "ąę");
  EXPECT_EQ(r.read("empty.txt"), "");
  EXPECT_EQ(r.find("MIMETYPE"), "mimetype");  // part names ignore ASCII case
  EXPECT_FALSE(r.try_read("brak.xml").has_value());
  EXPECT_THROW(r.read("brak.xml"), ZipError);

  // The same entries give the same bytes (fixed time stamps).
  EXPECT_EQ(w.bytes(), bytes);
}

TEST(Zip, SavesAndOpensFiles) {
  TempDir dir;
  ZipWriter w;
  w.add("a.txt", "abc");
  w.save(dir.path() / "x.zip");
  ZipReader r(dir.path() / "x.zip");
  EXPECT_EQ(r.read("a.txt"), "abc");
  EXPECT_THROW(ZipReader(dir.path() / "nie-ma.zip"), ZipError);
}

TEST(Zip, DamagedArchivesFailCleanly) {
  EXPECT_THROW(ZipReader::from_bytes("to nie jest archiwum"), ZipError);
  EXPECT_THROW(ZipReader::from_bytes(""), ZipError);

  ZipWriter w;
  std::string payload;
  for (int i = 0; i < 20000; ++i) payload += std::to_string(i * 7919 % 10007) + ",";
  w.add("data.txt", payload);
  std::string bytes = w.bytes();

  // Cut in the middle: the central directory is gone.
  EXPECT_THROW(ZipReader::from_bytes(bytes.substr(0, bytes.size() / 2)), ZipError);

  // Flipped bytes inside the compressed data: the entry cannot be read, the archive still opens.
  std::string flipped = bytes;
  for (std::size_t i = 100; i < 140; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  ZipReader r = ZipReader::from_bytes(flipped);
  std::string err;
  EXPECT_FALSE(r.try_read("data.txt", &err).has_value());
  EXPECT_FALSE(err.empty());
}

TEST(Zip, CapsStopBombs) {
  ZipLimits small;
  small.max_entry_size = 1 << 20;
  small.ratio_free_size = 64 << 10;
  small.max_ratio = 50;
  small.max_total_size = 3 << 20;

  ZipWriter w;
  w.add("big.bin", std::string(2 << 20, '\0'));     // over the entry cap
  w.add("bomb.bin", std::string(512 << 10, '\0'));  // inflates about 1000 times
  w.add("plain.bin", std::string(32 << 10, '\0'));  // small enough not to be judged by ratio
  std::string bytes = w.bytes();
  ZipReader r = ZipReader::from_bytes(bytes, small);
  std::string err;
  EXPECT_FALSE(r.try_read("big.bin", &err));
  EXPECT_NE(err.find("za duży"), std::string::npos) << err;
  EXPECT_FALSE(r.try_read("bomb.bin", &err));
  EXPECT_NE(err.find("podejrzanie"), std::string::npos) << err;
  EXPECT_EQ(r.try_read("plain.bin")->size(), 32u << 10);

  // All entries together may not unpack more than the total cap.
  ZipLimits total = small;
  total.max_ratio = 1e9;
  total.max_total_size = 1000 << 10;
  ZipReader t = ZipReader::from_bytes(bytes, total);
  EXPECT_TRUE(t.try_read("bomb.bin"));
  EXPECT_TRUE(t.try_read("plain.bin"));
  EXPECT_FALSE(t.try_read("bomb.bin", &err));
  EXPECT_NE(err.find("zbyt wielu"), std::string::npos) << err;
}

TEST(Zip, DeclaredSizeThatLiesIsNotTrusted) {
  ZipWriter w;
  w.add("a.bin", std::string(100000, 'x'));
  std::string bytes = w.bytes();
  // Claim 100 bytes in both headers: the reader must not hand out a silently cut entry.
  ASSERT_EQ(u32(bytes, 0), 0x04034b50u);
  put32(bytes, 22, 100);
  std::size_t cd = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  put32(bytes, cd + 24, 100);
  ZipReader r = ZipReader::from_bytes(bytes);
  std::string err;
  auto got = r.try_read("a.bin", &err);
  EXPECT_FALSE(got.has_value());
  EXPECT_FALSE(err.empty());
}
