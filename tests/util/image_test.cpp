#include "../support/png_chunks.hpp"
#include "util/image.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>
#include <atomic>
#include <thread>
#include <vector>
#include <zlib.h>

using namespace tarvo::util::image;

namespace {

std::string save(const vips::VImage& img, const char* suffix, vips::VOption* opts = nullptr) {
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(suffix, &buf, &len, opts);
  std::string s(static_cast<char*>(buf), len);
  g_free(buf);
  return s;
}

using tarvo::test_support::be32;
using tarvo::test_support::chunk;

// A PNG that declares width x height but carries only a few bytes of pixel data.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(s, "IHDR", ihdr);
  std::string zeros(64, '\0'), packed(128, '\0');
  uLongf len = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size());
  packed.resize(len);
  chunk(s, "IDAT", packed);
  chunk(s, "IEND", "");
  return s;
}

}  // namespace

TEST(Image, FormatsModesAndConversion) {
  Image rgb = Image::solid(6, 4, 3, 120);
  std::string png = rgb.to_png();
  Header h = read_header(png);
  EXPECT_EQ(h.width, 6);
  EXPECT_EQ(h.height, 4);
  EXPECT_EQ(h.format, "png");
  EXPECT_EQ(h.mode, tarvo::util::image::TrybObrazu::rgb);

  Image jpeg = Image::decode(rgb.to_jpeg());
  EXPECT_EQ(jpeg.format(), "jpeg");
  EXPECT_TRUE(jpeg.simple_mode());

  Image grey = Image::decode(Image::solid(3, 3, 1, 9).to_png());
  EXPECT_EQ(grey.mode(), tarvo::util::image::TrybObrazu::szary);

  // CMYK TIFF: not a simple mode; converted to RGBA it is.
  vips::VImage cmyk = (vips::VImage::black(5, 5, vips::VImage::option()->set("bands", 4)) + 40)
                          .cast(VIPS_FORMAT_UCHAR)
                          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  Image tiff = Image::decode(save(cmyk, ".tif"));
  EXPECT_EQ(tiff.format(), "tiff");
  EXPECT_EQ(tiff.mode(), tarvo::util::image::TrybObrazu::cmyk);
  EXPECT_FALSE(tiff.simple_mode());
  Image rgba = tiff.to_rgba();
  EXPECT_EQ(rgba.mode(), tarvo::util::image::TrybObrazu::rgba);
  EXPECT_EQ(Image::decode(rgba.to_png()).mode(), tarvo::util::image::TrybObrazu::rgba);

  // 16-bit grey.
  vips::VImage g16 = (vips::VImage::black(4, 4) + 3000)
                         .cast(VIPS_FORMAT_USHORT)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
  EXPECT_EQ(Image::decode(save(g16, ".png")).mode(), tarvo::util::image::TrybObrazu::szary16);

  // BMP goes through the general converter, which is allowed for BMP only.
  Image bmp = Image::decode(save(rgb.vips(), ".bmp"));
  EXPECT_EQ(bmp.format(), "bmp");
  EXPECT_EQ(bmp.width(), 6);
}

TEST(Image, BadPicturesAreRefusedBeforeDecoding) {
  EXPECT_THROW(read_header("to nie jest obrazek"), ImageError);
  EXPECT_THROW(read_header(""), ImageError);
  // A tiny file that claims 60000 x 60000 pixels never gets its pixels decoded.
  std::string huge = png_header_only(60000, 60000);
  try {
    read_header(huge);
    FAIL();
  } catch (const ImageError& e) { EXPECT_NE(std::string(e.what()).find("za duży"), std::string::npos) << e.what(); }
  EXPECT_THROW(Image::decode(huge), ImageError);
  EXPECT_THROW(read_header(Image::solid(100, 100, 3, 1).to_png(), 9999), ImageError);

  // A damaged PNG has a header but no decodable pixels. Pseudo-random grey keeps every row's data
  // in the compressed stream, so a cut halfway through the IDAT chunk leaves rows that cannot be
  // read whatever the encoder chooses (a flat picture can fit in the first bytes of its stream).
  std::vector<std::uint8_t> grey(64 * 64);
  std::uint32_t state = 12345;
  for (auto& px : grey) px = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  vips::VImage noise = vips::VImage::new_from_memory(grey.data(), grey.size(), 64, 64, 1, VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
  std::string png = save(noise, ".png");
  const std::size_t idat = png.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const std::size_t idat_len = (std::uint32_t(std::uint8_t(png[idat - 4])) << 24) |
                               (std::uint32_t(std::uint8_t(png[idat - 3])) << 16) |
                               (std::uint32_t(std::uint8_t(png[idat - 2])) << 8) | std::uint8_t(png[idat - 1]);
  ASSERT_GT(idat_len, 1000u);
  std::string cut = png.substr(0, idat + 4 + idat_len / 2);
  EXPECT_NO_THROW(read_header(cut));
  EXPECT_THROW(Image::decode(cut), ImageError);

  // A flat picture cut short fails inside libvips' tile cache, which often only warns and blacks
  // the tile out: the error must reach the caller every time, from any thread.
  std::string flat = Image::solid(64, 64, 3, 77).to_png();
  const std::string flat_cut = flat.substr(0, flat.find("IDAT") + 4 + 24);
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 60; ++i) try {
          Image::decode(flat_cut);
          ++accepted;
        } catch (const ImageError&) {}
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 0);

  // Formats outside the raster set (an SVG, a PDF) are not opened at all.
  EXPECT_THROW(read_header("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>"), ImageError);
  EXPECT_THROW(read_header("%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF"), ImageError);
}

// A mode goes out as its short name and comes back from it; any other text is no mode.
TEST(Image, ModeNames) {
  using tarvo::util::image::TrybObrazu;
  const std::pair<TrybObrazu, const char*> names[] = {
      {TrybObrazu::rgb, "RGB"},       {TrybObrazu::rgba, "RGBA"},    {TrybObrazu::szary, "L"},
      {TrybObrazu::szary_alfa, "LA"}, {TrybObrazu::paleta, "P"},     {TrybObrazu::bitowy, "1"},
      {TrybObrazu::cmyk, "CMYK"},     {TrybObrazu::szary16, "I;16"}, {TrybObrazu::zmiennoprzecinkowy, "F"},
      {TrybObrazu::inny, "other"}};
  for (const auto& [mode, name] : names) {
    EXPECT_EQ(tarvo::util::image::nazwa_trybu(mode), name);
    EXPECT_EQ(tarvo::util::image::tryb_z_nazwy(name), mode) << name;
  }
  for (const char* text : {"", "rgb", "I16", "I;16 ", "Gray", "CMY"})
    EXPECT_EQ(tarvo::util::image::tryb_z_nazwy(text), std::nullopt) << text;
}
