#include <gtest/gtest.h>

#include <vips/vips8>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sklad/typst_out.hpp"
#include "core/okladka/grafika.hpp"
#include "obrazy.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "core/okladka/raster_detail.hpp"

namespace o = tarvo::core::okladka;
namespace t = tarvo::test_okladka;
namespace fs = std::filesystem;
using Bajty = std::vector<std::uint8_t>;

namespace {

std::vector<std::string> teksty(const o::Przygotowana& p) {
  std::vector<std::string> v;
  for (const auto& u : p.uwagi) v.push_back(std::string(o::nazwa_poziomu(u.poziom)) + ": " + u.tekst);
  return v;
}

// The resolution a JPEG file names, in dots per inch.
double dpi_pliku(const fs::path& p) {
  std::string b = tarvo::util::read_file(p);
  vips::VImage v = vips::VImage::new_from_buffer(b.data(), b.size(), "");
  return v.xres() * 25.4;
}

// CMYK samples of a PDF's first page as MuPDF draws it with colour management off.
o::Obraz cmyk_z_pdf(const fs::path& pdf, const fs::path& pam) {
  fs::path mutool = tarvo::util::find_program("mutool");
  tarvo::util::RunResult r = tarvo::util::run_process({mutool.string(), "draw", "-q", "-N", "-c", "cmyk", "-r", "72",
                                                       "-F", "pam", "-o", pam.string(), pdf.string(), "1"});
  EXPECT_TRUE(r.ok()) << r.err;
  std::string b = tarvo::util::read_file(pam);
  std::size_t koniec = b.find("ENDHDR\n");
  std::string naglowek = b.substr(0, koniec);
  auto pole = [&](const std::string& k) { return std::stoi(naglowek.substr(naglowek.find(k) + k.size() + 1)); };
  o::Obraz out;
  out.tryb = tarvo::util::image::TrybObrazu::cmyk;
  out.szer = pole("WIDTH");
  out.wys = pole("HEIGHT");
  EXPECT_EQ(pole("DEPTH"), 4);
  const char* p = b.data() + koniec + 7;
  out.dane.assign(p, p + std::size_t(out.szer) * out.wys * 4);
  return out;
}

}  // namespace

TEST(RasterResolution, NotesAndCap) {
  tarvo::util::TempDir tmp("raster-");
  struct {
    int px;
    double pole_mm;
    std::string nota;  // "" for none
    double dpi;
  } przypadki[] = {
      {149, 25.4,
       "blad: Grafika ma 149 dpi w rozmiarze druku — za mało, będą widoczne piksele (drukarnie wymagają 300 dpi).",
       149.0},
      {150, 25.4, "uwaga: Grafika ma 150 dpi w rozmiarze druku — drukarnie wymagają 300 dpi.", 150.0},
      {299, 25.4, "uwaga: Grafika ma 299 dpi w rozmiarze druku — drukarnie wymagają 300 dpi.", 299.0},
      {300, 25.4, "", 300.0},
      // Short of a limit by a fraction is short of it, and told in whole dpi below it.
      {299, 50.8,
       "blad: Grafika ma 149 dpi w rozmiarze druku — za mało, będą widoczne piksele (drukarnie wymagają 300 dpi).",
       149.5},
      {599, 50.8, "uwaga: Grafika ma 299 dpi w rozmiarze druku — drukarnie wymagają 300 dpi.", 299.5},
      {1180, 100.0, "uwaga: Grafika ma 299 dpi w rozmiarze druku — drukarnie wymagają 300 dpi.", 299.7},
      {450, 25.4, "", 450.0},
      {451, 25.4, "", 450.0},
  };
  int i = 0;
  for (const auto& c : przypadki) {
    o::Obraz img = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, c.px, c.px, {90, 120, 200});
    std::string nazwa = "g" + std::to_string(i++);
    o::Przygotowana p = o::_przygotuj_raster(img, {c.pole_mm, c.pole_mm}, tmp.path(), nazwa);
    ASSERT_TRUE(p.plik) << c.px;
    EXPECT_EQ(teksty(p), c.nota.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.nota}) << c.px;
    EXPECT_EQ(p.dpi, c.dpi) << c.px;
    EXPECT_EQ(*p.plik, tmp.path() / (nazwa + ".jpg"));
    EXPECT_EQ(*p.podglad, tmp.path() / (nazwa + "_podglad.jpg"));
    o::Obraz druk = o::otworz(*p.plik);
    EXPECT_EQ(druk.tryb, tarvo::util::image::TrybObrazu::cmyk);
    EXPECT_EQ(druk.szer, c.px == 451 ? 450 : c.px) << c.px;
    EXPECT_EQ(druk.icc, o::profil_bajty());
    EXPECT_NEAR(dpi_pliku(*p.plik), std::round(c.dpi == 149.5 ? 150 : c.dpi == 299.5 ? 300 : c.dpi), 0.01) << c.px;
    EXPECT_EQ(o::otworz(*p.podglad).tryb, tarvo::util::image::TrybObrazu::rgb);
    // A picture of the field's proportions under the default frame covers the whole field.
    EXPECT_EQ(*p.obszar, (o::Prostokat{0, 0, c.pole_mm, c.pole_mm}));
    EXPECT_EQ(*p.obraz_mm, *p.obszar);
    EXPECT_EQ(p.rozmiar_mm, std::make_pair(c.pole_mm, c.pole_mm));
    EXPECT_TRUE(p.tac_max && p.tac_ponad);
    EXPECT_FALSE(p.wektor);
  }
}

TEST(RasterCrop, VisiblePartOnlyAndOutside) {
  tarvo::util::TempDir tmp("raster-");
  // 1500 × 500 px into a 100 × 50 mm field: height-fit, 150 mm wide, the middle 100 mm visible.
  o::Obraz img = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 1500, 500, {255, 255, 255});
  o::Przygotowana p = o::_przygotuj_raster(img, {100, 50}, tmp.path(), "a");
  ASSERT_TRUE(p.plik);
  EXPECT_EQ(o::otworz(*p.plik).szer, 1000);
  EXPECT_EQ(*p.obraz_mm, (o::Prostokat{-25, 0, 150, 50}));
  EXPECT_EQ(*p.obszar, (o::Prostokat{0, 0, 100, 50}));
  EXPECT_DOUBLE_EQ(*p.proporcje, 3.0);
  EXPECT_EQ(p.rozmiar_mm, std::make_pair(150.0, 50.0));
  EXPECT_EQ(teksty(p)[0].rfind("blad: Grafika ma proporcje na 150,0 mm", 0), 0u);
  EXPECT_EQ(teksty(p)[1], "uwaga: Grafika ma 254 dpi w rozmiarze druku — drukarnie wymagają 300 dpi.");
  // Above 450 dpi the crop is resampled down: 3000 px over 100 mm (762 dpi) become 1772 px.
  o::Przygotowana g = o::_przygotuj_raster(
      o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 4500, 1500, {1, 2, 3}), {100, 50}, tmp.path(), "g");
  EXPECT_EQ(o::otworz(*g.plik).szer, 1772);
  EXPECT_EQ(g.dpi, 450.0);

  // Panned out of the field: nothing written, the placement still reported.
  for (double dx : {500.0, 124.8}) {
    o::Przygotowana q = o::_przygotuj_raster(img, {100, 50}, tmp.path(), "poza", {}, std::nullopt, std::nullopt, false,
                                             o::Kadr{1.0, dx, 0});
    EXPECT_FALSE(q.plik) << dx;
    EXPECT_FALSE(q.podglad);
    EXPECT_TRUE(q.obraz_mm && q.proporcje);
    ASSERT_EQ(q.uwagi.size(), 1u);
    EXPECT_EQ(q.uwagi[0].poziom, o::Poziom::blad);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "poza.jpg"));
  EXPECT_FALSE(fs::exists(tmp.path() / "poza_podglad.jpg"));

  // A visible part thinner than a working pixel still gives one pixel; earlier notes come first and
  // the caller's list is left alone.
  std::vector<o::Uwaga> przed{{o::Poziom::uwaga, "PDF ma kolory RGB"}};
  o::Obraz maly = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 10, 10, {0, 0, 0});
  o::Przygotowana r = o::_przygotuj_raster(maly, {100, 100}, tmp.path(), "waski", przed, std::nullopt, std::nullopt,
                                           false, o::Kadr{1.0, 99.65, 0});
  ASSERT_TRUE(r.plik);
  EXPECT_EQ(o::otworz(*r.plik).szer, 1);
  EXPECT_EQ(r.uwagi.front(), przed.front());
  EXPECT_EQ(przed.size(), 1u);
}

TEST(RasterPreview, SameNotesNoPrintFile) {
  tarvo::util::TempDir tmp("raster-");
  // A 4000 × 2000 original stood for by a 1000 × 500 working copy; a frame shifted by hand.
  o::Obraz pelny = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 4000, 2000, {40, 80, 120});
  o::Obraz roboczy = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 1000, 500, {40, 80, 120});
  o::Kadr k{1.5, 12, -3};
  o::Przygotowana druk =
      o::_przygotuj_raster(pelny, {300, 150}, tmp.path(), "d", {}, std::nullopt, std::nullopt, false, k);
  o::Przygotowana pod =
      o::_przygotuj_raster(roboczy, {300, 150}, tmp.path(), "p", {}, std::nullopt, std::make_pair(4000, 2000), true, k);
  EXPECT_EQ(teksty(pod), teksty(druk));
  EXPECT_EQ(pod.plik, pod.podglad);
  EXPECT_FALSE(fs::exists(tmp.path() / "p.jpg"));
  EXPECT_FALSE(pod.tac_max || pod.tac_ponad);
  EXPECT_NEAR(*pod.dpi, *druk.dpi, 2.0);
  EXPECT_EQ(pod.obraz_mm, druk.obraz_mm);
  // The preview is at most 1600 px.
  o::Obraz pv = o::otworz(*druk.podglad);
  EXPECT_LE(std::max(pv.szer, pv.wys), 1600);
}

// The one-pipeline road for plain RGB files writes the same files as the general road.
TEST(RasterPipeline, SameAsGeneralRoad) {
  tarvo::util::TempDir tmp("raster-");
  o::Obraz img = t::laty({{255, 0, 0}, {0, 128, 255}, {20, 200, 40}, {250, 250, 250}}, 300);
  img.dane[12345] = 7;
  fs::path jpg = tmp.path() / "z.jpg";
  tarvo::util::write_atomic(jpg, t::zakoduj(img, ".jpg", 0, 90));
  for (o::Pole pole : {o::Pole{100, 25}, o::Pole{50, 30}}) {
    o::Przygotowana a = o::przygotuj(jpg, pole, tmp.path(), "a", {.kadr = o::Kadr{1.2, 3, 1}});
    o::Przygotowana b = o::_przygotuj_raster(o::otworz(jpg), pole, tmp.path(), "b", {}, std::nullopt, std::nullopt,
                                             false, o::Kadr{1.2, 3, 1});
    EXPECT_EQ(teksty(a), teksty(b));
    EXPECT_EQ(a.dpi, b.dpi);
    EXPECT_EQ(a.tac_max, b.tac_max);
    EXPECT_EQ(a.tac_ponad, b.tac_ponad);
    EXPECT_EQ(a.obszar, b.obszar);
    EXPECT_EQ(tarvo::util::read_file(*a.plik), tarvo::util::read_file(*b.plik));
    EXPECT_EQ(tarvo::util::read_file(*a.podglad), tarvo::util::read_file(*b.podglad));
  }
}

// sRGB PNG → print JPEG → Typst → PDF → MuPDF with colour management off: the same CMYK bytes as
// the print JPEG holds, which are Little CMS's FOGRA39 numbers up to JPEG's rounding.
TEST(RasterRoundTrip, InkSurvivesTypst) {
  tarvo::util::TempDir tmp("raster-");
  std::vector<Bajty> kolory{{255, 0, 0}, {0, 128, 255}, {20, 200, 40}, {250, 250, 250}, {0, 0, 0}, {128, 64, 32}};
  o::Obraz img = t::laty(kolory, 64);
  fs::path png = tmp.path() / "zrodlo.png";
  tarvo::util::write_atomic(png, t::zakoduj(img, ".png"));
  // 384 × 64 px over 384 × 64 pt: one pixel per point.
  o::Pole pole{384 * 25.4 / 72, 64 * 25.4 / 72};
  o::Przygotowana p = o::przygotuj(png, pole, tmp.path(), "druk");
  ASSERT_TRUE(p.plik) << (p.uwagi.empty() ? "" : p.uwagi[0].tekst);
  o::Obraz jpeg = o::otworz(*p.plik);
  ASSERT_EQ(jpeg.szer, 384);

  fs::path typ = tmp.path() / "okladka.typ";
  tarvo::util::write_atomic(typ,
                            "#set page(width: 384pt, height: 64pt, margin: 0pt)\n"
                            "#place(top + left, image(\"druk.jpg\", width: 384pt, height: 64pt, fit: \"stretch\"))\n");
  fs::path pdf = tmp.path() / "okladka.pdf";
  tarvo::core::export_::kompiluj(typ, pdf);
  o::Obraz z_pdf = cmyk_z_pdf(pdf, tmp.path() / "strona.pam");
  ASSERT_EQ(z_pdf.szer, 384);
  ASSERT_EQ(z_pdf.wys, 64);

  Bajty we;
  for (auto& k : kolory) we.insert(we.end(), k.begin(), k.end());
  Bajty lcms = t::lcms(we);
  for (std::size_t i = 0; i < kolory.size(); ++i) {
    int x = int(i) * 64 + 32, y = 32;
    EXPECT_EQ(t::piksel(z_pdf, x, y), t::piksel(jpeg, x, y)) << i;
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(t::piksel(jpeg, x, y)[c], lcms[4 * i + c], 2) << i << " " << c;
  }
}
