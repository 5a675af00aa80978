/*
 * Checks that prepare turns raster pictures into an 8-bit RGBA PNG no longer than 2400 px a side,
 * copies SVG unchanged, and throws on input it refuses. A test creates the output folder, writes
 * its input into the fixture's temporary directory, calls prepare and inspects the returned file
 * and warnings. Raster results are decoded again to compare size, bands and pixels.
 */
#include "core/znaki/watermark_img.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <vips/vips8>
#include <zlib.h>

#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core::export_;

namespace {

// The temporary stream is destroyed at the end of the statement, so the file is flushed and closed
// before prepare opens it.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string read(const fs::path& p) { return tarvo::util::read_file(p); }

// `img` encoded in the format of `suffix` (".png", ".jpg", ".bmp", ...).
std::string encode(const vips::VImage& img, const char* suffix) {
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(suffix, &buf, &len);
  // The bytes are copied first because the buffer comes from GLib's allocator and must go back
  // through g_free.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// From the bytes, so that libvips's cache never answers for an earlier file of the same name.
vips::VImage decode(const fs::path& p) {
  std::string bytes = read(p);
  // libvips decodes lazily and keeps pointing into `bytes`, which dies on return; copy_memory
  // forces the pixels into memory of their own first.
  return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

// A plain picture: `bands` bands of `value`, the last one `alpha` when given.
vips::VImage plain(int w, int h, std::vector<double> values) {
  // The number of values sets the number of bands, and each value is added to its own band of a
  // black image. The sum is no longer 8-bit, hence the cast back.
  vips::VImage img = vips::VImage::black(w, h, vips::VImage::option()->set("bands", int(values.size())));
  return (img + values).cast(VIPS_FORMAT_UCHAR);
}

// PNG stores its integers with the high byte first: 20000 is 0x4E20 and goes out as 00 00 4E 20.
void be32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PNG whose header announces `w` × `h` pixels; the image data is junk, so decoding it would fail.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr = "IHDR";
  be32(ihdr, w);
  be32(ihdr, h);
  // The explicit length keeps the three zero bytes, which would otherwise end the string early.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  // The length counts only the data, 4 + 4 + 5 = 13, while the checksum below also covers the
  // chunk type. Both checksums are right, so the header itself reads as valid.
  be32(png, 13);
  png += ihdr;
  be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size())));
  std::string idat = "IDAT" + std::string(64, 'x');
  be32(png, 64);
  png += idat;
  be32(png, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(idat.data()), idat.size())));
  return png;
}

class WatermarkImgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (VIPS_INIT("tarvo-test") != 0) GTEST_FAIL() << "libvips";
  }
  fs::path in(const std::string& name) { return tmp_.path() / name; }
  fs::path out() { return tmp_.path() / "wynik"; }
  // Not called by gtest; each test calls it before prepare.
  void SetUpOut() { fs::create_directories(out()); }
  tarvo::util::TempDir tmp_{"znak"};
};

}  // namespace

TEST_F(WatermarkImgTest, BigRasterIsScaledDownWithOpacityInItsAlpha) {
  SetUpOut();
  write(in("duzy.PNG"), encode(plain(3000, 1500, {200, 100, 50}), ".png"));
  // The longer side sets the scale: 2400 / 3000 = 0.8, so 1500 becomes 1200. The upper-case
  // extension must be accepted too.
  auto [file, warnings] = prepare(in("duzy.PNG"), out(), 0.5);
  EXPECT_EQ(file, out() / "_znak_wodny.png");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Obraz znaku wodnego zmniejszono do 2400 × 1200 px.");
  vips::VImage img = decode(file);
  EXPECT_EQ(img.width(), 2400);
  EXPECT_EQ(img.height(), 1200);
  ASSERT_EQ(img.bands(), 4);
  std::vector<double> px = img.getpoint(1200, 600);
  // Resampling may shift a flat colour by a level of rounding, so the colours get a tolerance
  // while alpha must match exactly.
  EXPECT_NEAR(px[0], 200, 1);
  EXPECT_NEAR(px[1], 100, 1);
  EXPECT_NEAR(px[2], 50, 1);
  EXPECT_EQ(px[3], 128);  // 255 × 0.5, rounded
}

TEST_F(WatermarkImgTest, RasterKindsBecomeRgba) {
  SetUpOut();
  struct Case {
    const char* name;
    vips::VImage img;
    const char* suffix;
    double opacity;
    int w, h;
    double alpha;  // expected alpha of the middle pixel
  };
  // Opacity multiplies an alpha the picture already has: 200 × 0.5 = 100. Without one, 255 × 0.25
  // = 63.75 rounds to 64. The tall picture shrinks by 2400 / 2500, so its width of 100 becomes 96.
  // In the 16-bit one, 255 × 257 = 65535 is full scale, and the result must still be 8-bit.
  const Case cases[] = {
      {"szary.jpg", plain(300, 200, {90}), ".jpg", 1.0, 300, 200, 255},
      {"szary-alfa.png", plain(120, 80, {90, 200}), ".png", 0.5, 120, 80, 100},
      {"wysoki.webp", plain(100, 2500, {10, 20, 30}), ".webp", 0.25, 96, 2400, 64},
      {"ruchomy.gif", plain(40, 30, {255, 0, 0}), ".gif", 1.0, 40, 30, 255},
      {"skan.tiff",
       (plain(50, 60, {0, 0, 255}).cast(VIPS_FORMAT_USHORT) * 257)
           .cast(VIPS_FORMAT_USHORT)
           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16)),
       ".tif", 1.0, 50, 60, 255},
      {"stary.bmp", plain(30, 20, {0, 255, 0}), ".bmp", 0.0, 30, 20, 0},
      {"wielkie.JPEG", plain(64, 48, {128, 128, 128}), ".jpg", 1.7, 64, 48, 255},  // above 1 counts as 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(in(c.name), encode(c.img, c.suffix));
    auto [file, warnings] = prepare(in(c.name), out(), c.opacity);
    EXPECT_EQ(file.filename(), "_znak_wodny.png");
    // A warning is expected exactly when the longer side exceeds 2400, which here is only the 2500
    // px high picture.
    EXPECT_EQ(warnings.empty(), std::max(c.img.width(), c.img.height()) <= 2400);
    vips::VImage img = decode(file);
    EXPECT_EQ(img.width(), c.w);
    EXPECT_EQ(img.height(), c.h);
    // Has to stop the test on failure, because the alpha is read below as the fourth element.
    ASSERT_EQ(img.bands(), 4);
    EXPECT_EQ(img.format(), VIPS_FORMAT_UCHAR);
    EXPECT_EQ(img.getpoint(c.w / 2, c.h / 2)[3], c.alpha);
  }
}

TEST_F(WatermarkImgTest, PictureTurnedByItsExifOrientation) {
  SetUpOut();
  vips::VImage img = plain(200, 100, {50, 60, 70}).copy();
  // Orientation 6 asks the viewer for a quarter turn, so 200 × 100 stored pixels must come out as
  // 100 × 200.
  img.set("orientation", 6);
  write(in("z-aparatu.jpg"), encode(img, ".jpg"));
  auto [file, warnings] = prepare(in("z-aparatu.jpg"), out(), 1.0);
  vips::VImage r = decode(file);
  EXPECT_EQ(r.width(), 100);
  EXPECT_EQ(r.height(), 200);
}

TEST_F(WatermarkImgTest, SvgIsCopiedAsItIs) {
  SetUpOut();
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)";
  write(in("logo.SVG"), svg);
  auto [file, warnings] = prepare(in("logo.SVG"), out(), 1.0);
  EXPECT_EQ(file, out() / "_znak_wodny.svg");
  EXPECT_EQ(read(file), svg);
  EXPECT_TRUE(warnings.empty());
  // Opacity cannot be put into a copied SVG, so 0.5 must bring a warning that names the format. At
  // 0.99 none is expected: nearly full opacity counts as full.
  std::tie(file, warnings) = prepare(in("logo.SVG"), out(), 0.5);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("SVG"), std::string::npos);
  EXPECT_TRUE(prepare(in("logo.SVG"), out(), 0.99).second.empty());
}

TEST_F(WatermarkImgTest, Refusals) {
  SetUpOut();
  write(in("znak.pdf"), "%PDF-1.4\n");
  write(in("znak"), "x");
  write(in("udaje.png"), "%PDF-1.4\n%%EOF\n");
  write(in("wektor.png"), R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)");
  write(in("bomba.png"), png_header_only(20000, 20000));
  struct Case {
    const char* name;
    const char* message_start;
  };
  // The first two names are refused by extension, and without one the message ends after the
  // colon. The next two have an accepted extension but the wrong content, the fifth announces 400
  // million pixels, and the last was never written.
  const Case cases[] = {
      {"znak.pdf", "Nieobsługiwany format znaku wodnego: .pdf"},
      {"znak", "Nieobsługiwany format znaku wodnego: "},
      {"udaje.png", "„udaje.png”: Nieznany lub nieobsługiwany format obrazka."},
      {"wektor.png", "„wektor.png”: Nieznany lub nieobsługiwany format obrazka."},  // only raster loaders
      {"bomba.png", "„bomba.png”: Obrazek jest za duży (20000×20000 pikseli)."},
      {"nie-ma.png", "Nie udało się odczytać pliku"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      prepare(in(c.name), out(), 0.5);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // rfind from position 0 can match only at the start, so this is a prefix test and the
      // message may go on with further detail.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }
  // Checked after the whole loop: no refused input may leave a file behind, not even a partial
  // one.
  EXPECT_TRUE(fs::is_empty(out()));
}
