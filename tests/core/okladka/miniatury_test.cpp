/*
 * Exercises the ways an artwork file is taken in: reduced proxies, JPEG thumbnails, plain copying,
 * and przygotuj, which writes its results into a folder. Inputs are made in a TempDir, so expected
 * sizes follow from dimensions written in each test. Proxies are asked for by path and
 * modification time, which makes the order of saving, waiting and rereading matter. Failure takes
 * a different form on each way: thumbnails give an empty optional, przygotuj a blad note, and
 * kopiuj throws.
 */
#include <gtest/gtest.h>

#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/okladka/grafika.hpp"
#include "obrazy.hpp"
#include "pdfy.hpp"
#include "util/files.hpp"
#include "core/okladka/miniatury_detail.hpp"

namespace o = tarvo::core::okladka;
namespace t = tarvo::test_okladka;
namespace fs = std::filesystem;
using P = std::pair<int, int>;

namespace {

// A large JPEG written by libvips without holding it in memory.
void duzy_jpeg(const fs::path& p, int w, int h, int orientacja = 0) {
  (void)tarvo::util::image::Image::solid(1, 1, 1, 0);
  // Adding 90 turns the samples into floats, so they are cast back to 8 bits before saving.
  vips::VImage v = (vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR);
  // Retags the bands as sRGB without touching the pixel values.
  v = v.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // An orientation of 0 leaves the tag out altogether.
  if (orientacja) v.set(VIPS_META_ORIENTATION, orientacja);
  v.jpegsave(p.c_str(), vips::VImage::option()->set("Q", 70));
}

// Measures the thumbnail by opening its bytes, which also proves that they form a readable
// picture.
P rozmiar_jpeg(const std::string& b) {
  o::Obraz x = o::otworz_bajty(b);
  return {x.szer, x.wys};
}

}  // namespace

TEST(Miniatury, ProxySizesAndTrueSizes) {
  tarvo::util::TempDir tmp("miniatury-");
  struct {
    int w, h, orientacja;
    P proxy, prawdziwy;
  } przypadki[] = {
      {9600, 7200, 0, {2400, 1800}, {9600, 7200}},
      {6000, 4000, 0, {2400, 1600}, {6000, 4000}},
      {4000, 3000, 6, {1800, 2400}, {3000, 4000}},
  };
  int i = 0;
  // The longer side is brought down to 2400: 9600 × 7200 is divided by 4, 6000 × 4000 by 2.5.
  // Orientation 6 swaps the sides first, so 4000 × 3000 counts as 3000 × 4000 and gives 1800 ×
  // 2400.
  for (const auto& c : przypadki) {
    fs::path p = tmp.path() / ("d" + std::to_string(i++) + ".jpg");
    duzy_jpeg(p, c.w, c.h, c.orientacja);
    o::Proxy x = o::_miniatura(p.string(), o::mtime_ns(p));
    EXPECT_EQ(P(x.first->szer, x.first->wys), c.proxy) << c.w;
    EXPECT_EQ(x.second, c.prawdziwy) << c.w;
    EXPECT_EQ(x.first->tryb, tarvo::util::image::TrybObrazu::rgb);
  }
  // A small PNG keeps its size; a transparent one turns white.
  fs::path png = tmp.path() / "m.png";
  // The red is fully transparent, so any red left in the proxy would mean that the alpha was
  // dropped instead of laid over white.
  o::Obraz m = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgba, 1000, 800, {255, 0, 0, 0});
  tarvo::util::write_atomic(png, t::zakoduj(m, ".png"));
  o::Proxy x = o::_miniatura(png.string(), o::mtime_ns(png));
  EXPECT_EQ(P(x.first->szer, x.first->wys), P(1000, 800));
  EXPECT_EQ(t::piksel(*x.first, 10, 10), (std::vector<std::uint8_t>{255, 255, 255}));
  std::optional<std::string> jpg = o::miniatura_calej(png);
  ASSERT_TRUE(jpg);
  EXPECT_EQ(jpg->rfind("\xff\xd8", 0), 0u);
  // The thumbnail is 900 wide: 1000 × 800 times 0.9 gives 900 × 720.
  EXPECT_EQ(rozmiar_jpeg(*jpg), P(900, 720));

  // The same file gives the cached proxy itself; saved again, it is read anew.
  EXPECT_EQ(o::_miniatura(png.string(), o::mtime_ns(png)).first, x.first);
  // The pause lets the second save get a later modification time; with equal times the old proxy
  // could be returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tarvo::util::write_atomic(
      png, t::zakoduj(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 500, 400, {1, 2, 3}), ".png"));
  o::Proxy y = o::_miniatura(png.string(), o::mtime_ns(png));
  EXPECT_NE(y.first, x.first);
  EXPECT_EQ(y.second, P(500, 400));
}

TEST(Miniatury, PdfThumbnailsAndFailures) {
  tarvo::util::TempDir tmp("miniatury-");
  fs::path pdf = tmp.path() / "OKLADKA.PDF";
  // The trim box measures 360 × 160 pt inside a 400 × 200 pt page, 20 pt in from each edge, so the
  // two thumbnails below have different proportions.
  t::jedna_strona(pdf, "0 0 0 1 k 0 0 400 200 re f", "<< >>", "/MediaBox [0 0 400 200] /TrimBox [20 20 380 180]");
  std::optional<std::string> a = o::miniatura_calej(pdf, 0);
  std::optional<std::string> b = o::miniatura_calej(pdf, 7.0556);  // 20 pt
  ASSERT_TRUE(a && b);
  // Without bleed the trim box is shown: 360 × 160 times 2.5. With 20 pt added on each side it is
  // the full page, 400 × 200 times 2.25, hence 900 × 450.
  EXPECT_EQ(rozmiar_jpeg(*a), P(900, 400));
  EXPECT_EQ(rozmiar_jpeg(*b), P(900, 450));
  // Asking for 0 again after the other bleed must give the first bytes, so a result for one bleed
  // may not stand in for another.
  EXPECT_EQ(o::miniatura_calej(pdf, 0), a);

  fs::path tekst = tmp.path() / "tekst.jpg";
  tarvo::util::write_atomic(tekst, "to nie jest obraz");
  // Unreadable content and an absent file both come back as an empty optional, with no exception
  // for the caller to catch.
  EXPECT_FALSE(o::miniatura_calej(tekst));
  EXPECT_FALSE(o::miniatura_calej(tmp.path() / "nie-ma.png"));
  fs::path tajny = tmp.path() / "tajny.pdf";
  t::jedna_strona(tajny, "", "<< >>", "/MediaBox [0 0 10 10]", {}, "haslo");
  EXPECT_FALSE(o::miniatura_calej(tajny));
  // No temporary folder of the PDF thumbnails stays behind.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().rfind("tarvo-min-", 0) == 0 && fs::exists(e.path() / "p.pdf"))
        << e.path();
}

TEST(Miniatury, CopyLeavesTheSameFileAlone) {
  tarvo::util::TempDir tmp("miniatury-");
  fs::path a = tmp.path() / "a.png", b = tmp.path() / "b.png", link = tmp.path() / "link.png";
  tarvo::util::write_atomic(a, "zawartość");
  fs::create_symlink(a, link);
  // An unchanged write time shows that the file was not rewritten, which equal contents alone
  // could not tell.
  auto przed = fs::last_write_time(a);
  o::kopiuj(a, a);
  o::kopiuj(a, link);
  // The same file under a link and a differently spelled path: comparing path strings would not
  // recognise it.
  o::kopiuj(link, tmp.path() / "." / "a.png");
  EXPECT_EQ(fs::last_write_time(a), przed);
  EXPECT_EQ(tarvo::util::read_file(a), "zawartość");
  o::kopiuj(a, b);
  EXPECT_EQ(tarvo::util::read_file(b), "zawartość");
  EXPECT_ANY_THROW(o::kopiuj(tmp.path() / "nie-ma", b));
}

TEST(Przygotuj, EntryRoads) {
  tarvo::util::TempDir tmp("przyg-");
  // Neither level of this folder exists yet; przygotuj must create both even when the artwork is
  // absent.
  fs::path kat = tmp.path() / "nowy" / "katalog";
  o::Przygotowana brak = o::przygotuj(tmp.path() / "zgubiony.png", {100, 50}, kat, "g");
  EXPECT_TRUE(fs::is_directory(kat));
  EXPECT_FALSE(brak.plik);
  EXPECT_EQ(brak.uwagi,
            (std::vector<o::Uwaga>{{o::Poziom::blad, "Nie ma pliku grafiki: zgubiony.png. Wskaż go ponownie."}}));
  EXPECT_TRUE(fs::is_empty(kat));

  fs::path tekst = tmp.path() / "tekst.png";
  tarvo::util::write_atomic(tekst, "to nie jest obraz");
  // Preview and print modes must report an unreadable file in the same words.
  for (bool podglad : {false, true}) {
    o::Przygotowana z = o::przygotuj(tekst, {100, 50}, kat, "t", {.podglad = podglad});
    EXPECT_EQ(z.uwagi, (std::vector<o::Uwaga>{{o::Poziom::blad,
                                               "Nie mogę otworzyć tekst.png — to nie jest JPG, PNG ani TIFF "
                                               "albo plik jest uszkodzony."}}));
  }
  // An empty file, and a PNG whose header claims more than twice the pixel limit.
  fs::path pusty = tmp.path() / "pusty.jpg";
  tarvo::util::write_atomic(pusty, "");
  EXPECT_EQ(o::przygotuj(pusty, {100, 50}, kat, "e").uwagi.at(0).tekst.rfind("Nie mogę otworzyć pusty.jpg", 0), 0u);
  fs::path ogromny = tmp.path() / "ogromny.png";
  // The header claims 800,000,001 pixels in one row, but the data holds a single RGB pixel, so the
  // file stays tiny.
  tarvo::util::write_atomic(ogromny, t::png(800'000'001, 1, 2, 8, std::string(3, '\0')));
  for (bool podglad : {false, true})
    EXPECT_EQ(o::przygotuj(ogromny, {100, 50}, kat, "o", {.podglad = podglad})
                  .uwagi.at(0)
                  .tekst.rfind("Nie mogę otworzyć ogromny.png", 0),
              0u);
  // A truncated JPEG too, on the one-pipeline road.
  fs::path ucinek = tmp.path() / "ucinek.jpg";
  std::string j = t::zakoduj(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 300, 300, {10, 90, 200}), ".jpg");
  tarvo::util::write_atomic(ucinek, j.substr(0, j.size() / 3));
  EXPECT_EQ(o::przygotuj(ucinek, {100, 50}, kat, "u").uwagi.at(0).tekst.rfind("Nie mogę otworzyć ucinek.jpg", 0), 0u);
  // None of the failed attempts may leave a partial output behind.
  EXPECT_TRUE(fs::is_empty(kat));

  // A CMYK picture goes to print with its own numbers.
  fs::path cmyk = tmp.path() / "cmyk.jpg";
  o::Obraz c = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 300, 150, {12, 34, 56, 78});
  tarvo::util::write_atomic(cmyk, t::zakoduj(c, ".jpg"));
  // 300 × 150 pixels on 25.4 × 12.7 mm is exactly 300 dpi.
  o::Przygotowana pc = o::przygotuj(cmyk, {25.4, 12.7}, kat, "c");
  ASSERT_TRUE(pc.plik);
  o::Obraz druk_c = o::otworz(*pc.plik);
  // One step of difference is allowed because JPEG is lossy; a conversion through RGB would be
  // expected to shift the inks much further.
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(druk_c.piksel(150, 75)[k], c.piksel(150, 75)[k], 1) << k;
  for (const char* f : {"c.jpg", "c_podglad.jpg"}) fs::remove(kat / f);

  // Capitals in the extension take the PDF road.
  fs::path pdf = tmp.path() / "SKAN.PDF";
  // The page is 283.465 × 141.732 pt, which is 100 × 50 mm, the very size asked for below.
  t::jedna_strona(pdf, "0 0 0 1 k", "<< >>", "/MediaBox [0 0 283.465 141.732]");
  o::Przygotowana w = o::przygotuj(pdf, {100, 50}, kat, "w");
  EXPECT_TRUE(w.wektor);
  EXPECT_EQ(w.plik, kat / "w.pdf");

  // An EXIF-turned JPEG is upright with its true size in both modes.
  fs::path obr = tmp.path() / "obr.jpg";
  // Orientation 6 turns 400 × 300 into 300 × 400, so the ratio is 0.75, the same as the 30 × 40 mm
  // field.
  o::Obraz poziomy = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 400, 300, {200, 100, 50});
  tarvo::util::write_atomic(obr, t::zakoduj(poziomy, ".jpg", 6));
  o::Przygotowana d = o::przygotuj(obr, {30, 40}, kat, "d");
  o::Przygotowana p = o::przygotuj(obr, {30, 40}, kat, "p", {.podglad = true});
  EXPECT_DOUBLE_EQ(*d.proporcje, 0.75);
  EXPECT_DOUBLE_EQ(*p.proporcje, 0.75);
  EXPECT_EQ(d.uwagi, p.uwagi);
  EXPECT_EQ(o::otworz(*d.plik).szer, 300);
  // Preview mode must not write the print file under its name.
  EXPECT_FALSE(fs::exists(kat / "p.jpg"));
}
