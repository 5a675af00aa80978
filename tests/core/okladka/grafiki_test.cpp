// Which files the cover takes as artwork: real pictures from several writers, whatever the byte
// order or where a TIFF keeps its directory, and PDFs; other files are refused by name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/okladka/sklad.hpp"
#include "obrazy.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core::okladka;
using namespace tarvo::test_okladka;

namespace {

// An uncompressed RGB TIFF written field by field: the pixels first, the directory after them (as
// many writers put it), in big-endian ("MM") or little-endian ("II") order.
std::string tiff_recznie(int w, int h, bool big_endian) {
  std::string s;
  auto u16 = [&](unsigned v) {
    if (big_endian) {
      s += char(v >> 8);
      s += char(v & 0xff);
    } else {
      s += char(v & 0xff);
      s += char(v >> 8);
    }
  };
  // The two halves follow the same order as the bytes within them, so an offset of 27662 (0x6C0E)
  // becomes 00 00 6C 0E for MM and 0E 6C 00 00 for II.
  auto u32 = [&](unsigned long v) {
    if (big_endian) {
      u16(unsigned(v >> 16));
      u16(unsigned(v & 0xffff));
    } else {
      u16(unsigned(v & 0xffff));
      u16(unsigned(v >> 16));
    }
  };
  const unsigned long dane = std::size_t(w) * h * 3;
  s += big_endian ? "MM" : "II";
  u16(42);
  // For 96 × 96 the pixels take 27648 bytes, so the sample sizes lie at 27656 and the directory at
  // 27662. TIFF wants the directory at an even offset, which holds while w · h · 3 is even.
  const unsigned long ifd = 8 + dane + 6;  // after the pixels and the three sample sizes
  u32(ifd);
  for (unsigned long i = 0; i < dane; ++i) s += char((i * 37) % 251);
  const unsigned long bity = 8 + dane;
  u16(8);
  u16(8);
  u16(8);
  struct Pole {
    unsigned tag, typ;
    unsigned long ile, wartosc;
  };
  // TIFF wants the entries in ascending order of tag. Each has a four-byte slot for its value; the
  // three sample sizes of 258 need six bytes, so the slot holds their offset instead. 278 equals
  // the height, which makes the picture a single strip, starting at 8.
  const Pole pola[] = {{256, 4, 1, unsigned(w)}, {257, 4, 1, unsigned(h)}, {258, 3, 3, bity}, {259, 3, 1, 1},
                       {262, 3, 1, 2},          {273, 4, 1, 8},          {277, 3, 1, 3},    {278, 4, 1, unsigned(h)},
                       {279, 4, 1, dane},       {284, 3, 1, 1}};
  u16(unsigned(std::size(pola)));
  for (const Pole& p : pola) {
    u16(p.tag);
    u16(p.typ);
    u32(p.ile);
    // A lone 16-bit value fills the front of its slot in both byte orders. Through u32, a 1 in an
    // MM file would become 00 00 00 01 and be read as 0.
    if (p.typ == 3 && p.ile == 1) {
      u16(unsigned(p.wartosc));
      u16(0);
    } else {
      u32(p.wartosc);
    }
  }
  // A zero offset to the next directory ends the chain.
  u32(0);
  return s;
}

std::string vips_tiff(const Obraz& o, const char* kompresja) {
  (void)util::image::Image::solid(1, 1, 1, 0);
  void* buf = nullptr;
  std::size_t len = 0;
  jako_vips(o).write_to_buffer(".tif", &buf, &len, vips::VImage::option()->set("compression", kompresja));
  // The bytes are copied before g_free releases the buffer; the length is passed because TIFF data
  // contains zero bytes.
  std::string s(static_cast<const char*>(buf), len);
  g_free(buf);
  return s;
}

// Noise, so that no writer can pack it into a few kilobytes.
Obraz szum(int bok, util::image::TrybObrazu tryb) {
  Obraz o = laty({std::vector<std::uint8_t>(std::size_t(Obraz::kanaly(tryb)), 0)}, bok, tryb);
  std::uint32_t x = 12345;
  for (auto& v : o.dane) {
    // The fixed seed gives the same picture on each run. The top byte is taken because the low
    // bits of such a generator repeat after a short cycle.
    x = x * 1103515245u + 12345u;
    v = std::uint8_t(x >> 24);
  }
  return o;
}

}  // namespace

TEST(OkladkaGrafiki, RealPicturesAndPdfsAreArtworkOtherFilesAreNot) {
  util::TempDir dir("grafiki");
  const Obraz rgb = szum(96, util::image::TrybObrazu::rgb), cmyk = szum(96, util::image::TrybObrazu::cmyk);
  struct Case {
    std::string nazwa, bajty;
    bool grafika;
  };
  // tekst.tif opens with a genuine II signature, so looking at the first four bytes alone would
  // let it through. Its zero byte is added separately because a literal would end there.
  std::vector<Case> cases = {
      {"vips.jpg", zakoduj(rgb, ".jpg"), true},
      {"vips-cmyk.jpg", zakoduj(cmyk, ".jpg"), true},
      {"vips.png", zakoduj(rgb, ".png"), true},
      {"vips-lzw.tif", vips_tiff(rgb, "lzw"), true},
      {"vips-cmyk-deflate.tif", vips_tiff(cmyk, "deflate"), true},
      {"recznie-mm.tif", tiff_recznie(96, 96, true), true},
      {"recznie-ii.tif", tiff_recznie(96, 96, false), true},
      {"okladka.pdf", "%PDF-1.4\n1 0 obj << >> endobj\n", true},
      {"tekst.tif", std::string("II*") + std::string(1, '\0') + "to nie jest obraz", false},
      {"notatki.txt", std::string(10000, 'a'), false},
  };
  {
    // Ghostscript's CMYK TIFF.
    const fs::path gs = dir.path() / "gs.tif";
    const std::string cmd = "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=tiff32nc -r72 -g120x120 -sOutputFile=" +
                            gs.string() + " -c '0.2 0.4 0.6 0.1 setcmykcolor 0 0 120 120 rectfill showpage'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    cases.push_back({"gs.tif", util::read_file(gs), true});
  }
  for (const char* f : {"vips_cmyk_lzw.tif"}) {
    const fs::path p = fs::path(TARVO_SOURCE_DIR) / ".." / "shared" / "faults" / "okladka" / f;
    if (fs::exists(p)) cases.push_back({f, util::read_file(p), true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nazwa);
    const fs::path p = dir.path() / c.nazwa;
    util::write_atomic(p, c.bajty);
    if (c.grafika && util::ends_with(c.nazwa, ".tif")) {
      ASSERT_GT(c.bajty.size(), 4096u) << "a directory beyond the first kilobytes";
    }
    Okladka o;
    o.przod = p.string();
    const auto bledy = sprawdz_grafiki(o);
    if (c.grafika) {
      EXPECT_TRUE(bledy.empty()) << (bledy.empty() ? "" : bledy[0]);
      // For a TIFF, passing the check is not enough: the picture must open as well.
      if (util::ends_with(c.nazwa, ".tif")) {
        EXPECT_NO_THROW((void)otworz(p));
      }
    } else {
      ASSERT_EQ(bledy.size(), 1u);
      EXPECT_EQ(bledy[0], "Grafika „" + c.nazwa + "” nie jest obrazem ani PDF-em — wskaż plik JPG, PNG, TIFF albo PDF.");
    }
  }
}
