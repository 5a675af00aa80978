#include "core/przebieg/podglad.hpp"

#include <gtest/gtest.h>

#include <vips/vips8>

#include "core/sklad/typst_out.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "core/sklad/presets.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;

namespace {

Book ksiazka() {
  Book b;
  b.meta.title = "Próba";
  b.meta.author = "Ala Kot";
  for (const char* t : {"Pierwszy", "Drugi"}) {
    Chapter ch(t);
    ch.blocks.emplace_back(BlockType::CHAPTER, t);
    for (int i = 0; i < 30; ++i)
      ch.blocks.emplace_back(BlockType::PARAGRAPH,
                             "Deszcz padał od rana na dachy kamienic, a w oknach paliło się żółte światło lamp.");
    b.chapters.push_back(ch);
  }
  return b;
}

}  // namespace

TEST(Podglad, TypesetsACopyWithChaptersAndTrim) {
  tarvo::util::TempDir tmp("podglad");
  const Book book = ksiazka();
  const Book przed = book;
  Answers a;
  a.target = "druk";
  podglad::Podglad p = podglad::sklad(book, a, tmp.path() / "nowy");
  EXPECT_EQ(p.pdf, tmp.path() / "nowy" / "podglad.pdf");
  ASSERT_GE(p.stron, 2);
  ASSERT_EQ(p.rozdzialy.size(), 2u);
  EXPECT_EQ(p.rozdzialy[0].first, "Pierwszy");
  EXPECT_EQ(p.rozdzialy[1].first, "Drugi");
  EXPECT_LT(p.rozdzialy[0].second, p.rozdzialy[1].second);
  EXPECT_EQ(book.chapters[0].blocks.size(), przed.chapters[0].blocks.size());
  // The print file has bleed: the picture shows the trimmed page only.
  EXPECT_GT(p.przyciecie_pt[0], 0.0);
  EXPECT_GT(p.przyciecie_pt[3], 0.0);

  const std::string jpeg = podglad::strona_obraz(p, 1);
  tarvo::util::image::Image img = tarvo::util::image::Image::decode(jpeg);
  EXPECT_EQ(img.width(), 460);
  // 145 × 205 mm trimmed: the height follows the trim's proportions.
  EXPECT_NEAR(img.height(), 460.0 * 205.0 / 145.0, 3.0);
  EXPECT_EQ(img.bands(), 3);
  // The stamp tints the middle of the page red.
  std::vector<double> px = img.vips().getpoint(img.width() / 2, img.height() / 2);
  EXPECT_GT(px[0], px[1] + 20) << px[0] << " " << px[1];
  EXPECT_EQ(tarvo::util::image::Image::decode(podglad::strona_obraz(p, 1, 200)).width(), 200);

  for (long long nr : {0LL, -1LL, p.stron + 1}) {
    try {
      podglad::strona_obraz(p, nr);
      ADD_FAILURE() << nr;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "Strona " + std::to_string(nr) + " jest poza podglądem.");
    }
  }
}

TEST(Podglad, EbookTargetUsesTheScreenLayout) {
  tarvo::util::TempDir tmp("podglad");
  Answers a;
  a.target = "ebook";
  podglad::Podglad p = podglad::sklad(ksiazka(), a, tmp.path());
  EXPECT_EQ(p.przyciecie_pt, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_THROW(podglad::sklad(ksiazka(), Answers{.trim = "9x9"}, tmp.path() / "zly"), std::exception);
}

// A page count known from the last preview picks the margin; when the book then ends in another
// band, the first image still comes from one typesetting and the background one sets it right.
TEST(Podglad, AMissedBandIsSetRightInTheBackgroundNotBeforeTheFirstImage) {
  tarvo::util::TempDir tmp("podglad");
  const Book book = ksiazka();
  struct Przypadek {
    const char* nazwa;
    bool dociaganie;
  };
  for (const Przypadek& c : {Przypadek{"z dociąganiem", true}, Przypadek{"bez dociągania", false}}) {
    SCOPED_TRACE(c.nazwa);
    Answers a;
    a.target = "druk";
    a.overrides = tarvo::util::ojson{{"dociaganie", c.dociaganie}};
    a.pages_estimate = 10;
    const podglad::Podglad pierwszy = podglad::sklad(book, a, tmp.path() / c.nazwa / "1");
    ASSERT_GT(pierwszy.stron, 0);
    ASSERT_LT(pierwszy.stron, 150);
    EXPECT_FALSE(pierwszy.pasmo_chybione);  // the estimate's band, and no sample for two chapters
    // The last preview said 501 pages: a count just over a band's edge, as a sample may guess it.
    podglad::Podglad poprzedni = pierwszy;
    poprzedni.stron = 501;
    const podglad::Podglad szybki = podglad::sklad(book, a, tmp.path() / c.nazwa / "2", {.poprzedni = &poprzedni});
    EXPECT_EQ(szybki.skladow, 1);
    EXPECT_EQ(szybki.uklad.margin_inner_mm, gutter_for(501));
    EXPECT_TRUE(szybki.pasmo_chybione);
    EXPECT_FALSE(szybki.dopasowany);
    ASSERT_TRUE(podglad::do_dopasowania(szybki));
    // Another type size keeps the text block, and so the known count's band; another trim does not.
    Answers wiekszy = a;
    wiekszy.overrides["size_pt"] = 12.0;
    EXPECT_EQ(
        podglad::sklad(book, wiekszy, tmp.path() / c.nazwa / "4", {.poprzedni = &poprzedni}).uklad.margin_inner_mm,
        gutter_for(501));
    Answers inny = a;
    inny.trim = "125x195";
    EXPECT_EQ(podglad::sklad(book, inny, tmp.path() / c.nazwa / "5", {.poprzedni = &poprzedni}).uklad.margin_inner_mm,
              gutter_for(10));

    const podglad::Podglad gotowy = podglad::dopasuj(book, a, szybki, tmp.path() / c.nazwa / "3");
    EXPECT_EQ(gotowy.uklad.margin_inner_mm, gutter_for(szybki.stron));
    EXPECT_TRUE(gotowy.dopasowany);
    EXPECT_FALSE(gotowy.pasmo_chybione);
    EXPECT_FALSE(podglad::do_dopasowania(gotowy));
    EXPECT_GT(gotowy.stron, 0);
    // Without fitting and on the right band nothing follows in the background.
    EXPECT_EQ(podglad::do_dopasowania(pierwszy), c.dociaganie);
  }
}
