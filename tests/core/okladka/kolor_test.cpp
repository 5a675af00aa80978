#include <gtest/gtest.h>

#include <vips/vips8>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/okladka/grafika.hpp"
#include "obrazy.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "core/okladka/obraz_detail.hpp"

namespace o = tarvo::core::okladka;
namespace t = tarvo::test_okladka;
namespace fs = std::filesystem;
using Bajty = std::vector<std::uint8_t>;

TEST(KolorOpen, TransparencyPaletteAndDepth) {
  // RGBA: alpha 0 turns white, opaque keeps its colour, half alpha blends with white.
  std::string rgba{
      "\x10\x20\x30\x00"
      "\x10\x20\x30\xff"
      "\x00\x00\x00\x80",
      12};
  o::Obraz a = o::otworz_bajty(t::png(3, 1, 6, 8, rgba));
  ASSERT_EQ(a.tryb, tarvo::util::image::TrybObrazu::rgb);
  EXPECT_EQ(t::piksel(a, 0, 0), (Bajty{255, 255, 255}));
  EXPECT_EQ(t::piksel(a, 1, 0), (Bajty{0x10, 0x20, 0x30}));
  for (int c : t::piksel(a, 2, 0)) EXPECT_NEAR(c, 127, 1);

  // Palette with a transparency entry: flattened; without one: its colours.
  std::string plte{
      "\xff\x00\x00"
      "\x00\x00\xff",
      6};
  std::string idx{"\x00\x01", 2};
  o::Obraz p = o::otworz_bajty(t::png(2, 1, 3, 8, idx, plte, std::string("\x00", 1)));
  EXPECT_EQ(t::piksel(p, 0, 0), (Bajty{255, 255, 255}));
  EXPECT_EQ(t::piksel(p, 1, 0), (Bajty{0, 0, 255}));
  o::Obraz p2 = o::otworz_bajty(t::png(2, 1, 3, 8, idx, plte));
  EXPECT_EQ(t::piksel(p2, 0, 0), (Bajty{255, 0, 0}));

  // An RGB PNG's transparent colour is an ordinary colour.
  std::string rgb{
      "\x11\x22\x33"
      "\x44\x55\x66",
      6};
  o::Obraz r = o::otworz_bajty(t::png(2, 1, 2, 8, rgb, "", std::string("\x00\x11\x00\x22\x00\x33", 6)));
  EXPECT_EQ(t::piksel(r, 0, 0), (Bajty{0x11, 0x22, 0x33}));
  // The same for grey.
  o::Obraz g = o::otworz_bajty(t::png(2, 1, 0, 8, std::string("\x40\x80", 2), "", std::string("\x00\x40", 2)));
  EXPECT_EQ(t::piksel(g, 0, 0), (Bajty{0x40, 0x40, 0x40}));

  // 16-bit grey keeps its upper eight bits.
  std::string g16{
      "\xff\xff"
      "\x80\x00"
      "\x00\x00",
      6};
  o::Obraz s = o::otworz_bajty(t::png(3, 1, 0, 16, g16));
  ASSERT_EQ(s.tryb, tarvo::util::image::TrybObrazu::rgb);
  EXPECT_EQ(t::piksel(s, 0, 0), (Bajty{255, 255, 255}));
  EXPECT_EQ(t::piksel(s, 1, 0), (Bajty{128, 128, 128}));
  EXPECT_EQ(t::piksel(s, 2, 0), (Bajty{0, 0, 0}));
  // Grey with alpha.
  o::Obraz la = o::otworz_bajty(t::png(2, 1, 4, 8, std::string("\x20\x00\x20\xff", 4)));
  EXPECT_EQ(t::piksel(la, 0, 0), (Bajty{255, 255, 255}));
  EXPECT_EQ(t::piksel(la, 1, 0), (Bajty{0x20, 0x20, 0x20}));
}

TEST(KolorOpen, ExifOrientationAndCmykJpeg) {
  // 40 × 20, left half red: orientation 6 (turn 90° clockwise) gives 20 × 40 with red on top.
  o::Obraz z = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 40, 20, {0, 0, 255});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) std::copy_n(Bajty{255, 0, 0}.data(), 3, z.dane.data() + (y * 40 + x) * 3);
  o::Obraz r = o::otworz_bajty(t::zakoduj(z, ".jpg", 6));
  ASSERT_EQ(r.szer, 20);
  ASSERT_EQ(r.wys, 40);
  EXPECT_GT(t::piksel(r, 10, 5)[0], 200);
  EXPECT_GT(t::piksel(r, 10, 35)[2], 200);

  // A CMYK JPEG (libvips writes the Adobe marker) opens with its own true ink numbers and profile.
  o::Obraz c = t::laty({{0, 0, 0, 0}, {255, 0, 0, 0}, {10, 50, 200, 30}}, 16, tarvo::util::image::TrybObrazu::cmyk);
  c.icc = tarvo::util::read_file(t::profil_fogra());
  o::Obraz w = o::otworz_bajty(t::zakoduj(c, ".jpg"));
  ASSERT_EQ(w.tryb, tarvo::util::image::TrybObrazu::cmyk);
  EXPECT_EQ(w.icc, c.icc);
  EXPECT_EQ(t::piksel(w, 8, 8), (Bajty{0, 0, 0, 0}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(t::piksel(w, 24, 8)[i], c.piksel(24, 8)[i], 1);
    EXPECT_NEAR(t::piksel(w, 40, 8)[i], c.piksel(40, 8)[i], 1);
  }
  // do_cmyk leaves CMYK numbers as they are.
  EXPECT_EQ(o::do_cmyk(w).dane, w.dane);
}

TEST(KolorOpen, Tiff) {
  (void)tarvo::util::image::Image::solid(1, 1, 1, 0);
  auto tiff = [](vips::VImage v) {
    void* buf = nullptr;
    std::size_t len = 0;
    v.write_to_buffer(".tif", &buf, &len);
    std::string s(static_cast<const char*>(buf), len);
    g_free(buf);
    return s;
  };
  // CMYK TIFF: its own numbers.
  o::Obraz c = o::otworz_bajty(
      tiff(t::jako_vips(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 3, 2, {5, 60, 120, 250}))));
  ASSERT_EQ(c.tryb, tarvo::util::image::TrybObrazu::cmyk);
  EXPECT_EQ(t::piksel(c, 2, 1), (Bajty{5, 60, 120, 250}));
  // 16-bit RGB TIFF: the upper eight bits of each sample.
  vips::VImage v16 =
      (vips::VImage::black(2, 2, vips::VImage::option()->set("bands", 3)) + std::vector<double>{65535, 32768, 255})
          .cast(VIPS_FORMAT_USHORT)
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
  o::Obraz r = o::otworz_bajty(tiff(v16));
  ASSERT_EQ(r.tryb, tarvo::util::image::TrybObrazu::rgb);
  EXPECT_EQ(t::piksel(r, 1, 1), (Bajty{255, 128, 0}));
}

TEST(KolorOpen, RefusedAndBroken) {
  // Over twice the pixel limit: refused from the header, before any pixel is decoded.
  std::string ihdr_only = t::png(800'000'001, 1, 0, 8, std::string(1, '\0'));
  EXPECT_THROW(o::otworz_bajty(ihdr_only), tarvo::util::image::ImageError);
  EXPECT_THROW(o::otworz_bajty("to nie jest obraz"), tarvo::util::image::ImageError);
  std::string j = t::zakoduj(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 64, 64, {1, 2, 3}), ".jpg");
  EXPECT_THROW(o::otworz_bajty(j.substr(0, j.size() / 2)), tarvo::util::image::ImageError);
  EXPECT_THROW(o::otworz("/nie/ma/takiego.png"), tarvo::util::FileError);
}

TEST(KolorCmyk, MatchesLittleCmsOnTheShippedProfile) {
  std::vector<Bajty> kolory{{0, 0, 0},   {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                            {0, 0, 255}, {18, 52, 86},    {200, 180, 20}, {128, 128, 128}};
  Bajty we;
  for (auto& k : kolory) we.insert(we.end(), k.begin(), k.end());
  Bajty oczekiwane = t::lcms(we);
  // Large enough to be split over several threads.
  o::Obraz duzy = t::laty(kolory, 200);
  o::Obraz c = o::do_cmyk(duzy);
  ASSERT_EQ(c.tryb, tarvo::util::image::TrybObrazu::cmyk);
  for (std::size_t i = 0; i < kolory.size(); ++i) {
    Bajty want(oczekiwane.begin() + 4 * i, oczekiwane.begin() + 4 * i + 4);
    EXPECT_EQ(t::piksel(c, int(i) * 200 + 7, 150), want) << i;
  }
  // Soft proof through the other transform.
  o::Obraz sp = o::soft_proof(c);
  Bajty z_powrotem = t::lcms(oczekiwane, true);
  for (std::size_t i = 0; i < kolory.size(); ++i)
    EXPECT_EQ(t::piksel(sp, int(i) * 200, 0), Bajty(z_powrotem.begin() + 3 * i, z_powrotem.begin() + 3 * i + 3));
  EXPECT_THROW(o::soft_proof(duzy), o::BladKoloru);

  // Grey is converted as its RGB repetition; RGBA is flattened on white first.
  o::Obraz l = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::szary, 2, 2, {77});
  EXPECT_EQ(o::do_cmyk(l).dane,
            o::do_cmyk(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 2, 2, {77, 77, 77})).dane);
  o::Obraz rgba = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgba, 2, 1, {10, 20, 30, 0});
  EXPECT_EQ(o::do_cmyk(rgba).dane,
            o::do_cmyk(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 2, 1, {255, 255, 255})).dane);
}

TEST(KolorCmyk, EmbeddedProfiles) {
  std::vector<Bajty> kolory{{200, 30, 40}, {20, 160, 90}};
  o::Obraz bez = t::laty(kolory, 4);
  o::Obraz z = bez;
  // A wide-gamut RGB profile made here.
  cmsCIExyY biel{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE prim{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* krzywe[3] = {g, g, g};
  cmsHPROFILE adobe = cmsCreateRGBProfile(&biel, &prim, krzywe);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(adobe, nullptr, &n);
  z.icc.resize(n);
  cmsSaveProfileToMem(adobe, z.icc.data(), &n);
  cmsCloseProfile(adobe);
  cmsHPROFILE szary = cmsCreateGrayProfile(cmsD50_xyY(), g);
  std::string icc_szary(0, '\0');
  cmsSaveProfileToMem(szary, nullptr, &n);
  icc_szary.resize(n);
  cmsSaveProfileToMem(szary, icc_szary.data(), &n);
  cmsCloseProfile(szary);
  cmsFreeToneCurve(g);

  Bajty we{200, 30, 40, 20, 160, 90};
  o::Obraz c = o::do_cmyk(z);
  EXPECT_NE(c.dane, o::do_cmyk(bez).dane);
  Bajty want = t::lcms(we, false, z.icc);
  EXPECT_EQ(t::piksel(c, 0, 0), Bajty(want.begin(), want.begin() + 4));
  EXPECT_EQ(t::piksel(c, 4, 0), Bajty(want.begin() + 4, want.end()));
  // A damaged profile and a grey one count as no profile.
  o::Obraz zly = bez;
  zly.icc = "to nie jest profil ICC, tylko tekst udający profil";
  EXPECT_EQ(o::do_cmyk(zly).dane, o::do_cmyk(bez).dane);
  o::Obraz sz = bez;
  sz.icc = icc_szary;
  EXPECT_EQ(o::do_cmyk(sz).dane, o::do_cmyk(bez).dane);
  // The profile survives opening from a file.
  o::Obraz otw = o::otworz_bajty(t::zakoduj(z, ".png"));
  EXPECT_EQ(otw.icc, z.icc);
  EXPECT_DOUBLE_EQ(o::_pt_mm(72), 25.4);
  EXPECT_DOUBLE_EQ(o::_pt_mm(0), 0.0);
}

TEST(KolorTac, WorkedSums) {
  using P = std::pair<double, double>;
  EXPECT_EQ(o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 10, 10, {0, 0, 0, 0})), P(0.0, 0.0));
  EXPECT_EQ(o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 10, 10, {255, 255, 255, 255})),
            P(400.0, 100.0));
  EXPECT_EQ(o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 10, 10, {255, 255, 255, 0})),
            P(300.0, 0.0));
  EXPECT_EQ(o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 10, 10, {255, 255, 255, 1})),
            P(300.4, 100.0));
  o::Obraz m = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 20, 20, {0, 0, 0, 0});
  std::fill_n(m.dane.begin(), 4, 255);
  EXPECT_EQ(o::suma_farb(m), P(400.0, 0.2));  // 0.25 % to the even tenth
  std::fill_n(m.dane.begin() + 40, 8, 255);
  EXPECT_EQ(o::suma_farb(m), P(400.0, 0.8));  // 0.75 %
  EXPECT_EQ(o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 0, 0, {})), P(0.0, 0.0));
  // RGB is measured as it would print.
  Bajty k = t::lcms({0, 0, 0});
  double s = (k[0] + k[1] + k[2] + k[3]) / 255.0 * 100;
  EXPECT_NEAR(o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 4, 4, {0, 0, 0})).first, s, 0.051);
}

// The share above any paper's limit, from the same sample as suma_farb.
TEST(KolorTac, ShareAboveEveryLimit) {
  // 100 rows: 20 at 395.3 % (C M Y full, K 243), 30 at 320 %, 50 without ink.
  o::Obraz m = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 10, 100, {0, 0, 0, 0});
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 10; ++x) {
      std::uint8_t* p = m.dane.data() + (std::size_t(y) * 10 + x) * 4;
      if (y < 20)
        std::copy_n(std::vector<std::uint8_t>{255, 255, 255, 243}.begin(), 4, p);
      else
        std::copy_n(std::vector<std::uint8_t>{255, 255, 255, 51}.begin(), 4, p);
    }
  tarvo::core::PomiarFarb f = o::zmierz_farby(m);
  ASSERT_EQ(f.powyzej.size(), 401u);
  EXPECT_EQ(f.max, 395.3);
  EXPECT_EQ(f.ponad(o::PROG_TAC), o::suma_farb(m).second);
  struct {
    int limit;
    double ponad;
  } progi[] = {{0, 50.0}, {300, 50.0}, {319, 50.0}, {320, 20.0}, {330, 20.0}, {395, 20.0}, {396, 0.0}, {400, 0.0}};
  for (const auto& p : progi) EXPECT_EQ(f.ponad(p.limit), p.ponad) << p.limit;
  EXPECT_EQ(f.ponad(401), 0.0);
  EXPECT_TRUE(o::zmierz_farby(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 0, 0, {})).powyzej.empty());
  EXPECT_EQ(tarvo::core::nota_sumy_farb(330, true, 19.7, 395),
            "Suma farb przekracza 330% (limit dla papieru powlekanego) na 19,7% powierzchni, najwięcej 395% — farba "
            "może się odbijać i długo schnąć. Poproś grafika o plik z sumą farb najwyżej 330%.");
}

TEST(KolorTac, LargePicturesAreSampled) {
  // 2000 × 1000 is measured whole: a single heavy pixel counts fully.
  o::Obraz a = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 2000, 1000, {0, 0, 0, 0});
  std::fill_n(a.dane.begin(), 4, 255);
  EXPECT_EQ(o::suma_farb(a).first, 400.0);
  // Alternate columns of full and no ink: measured whole every other pixel is above the limit; the
  // 1732 × 1154 sample of a 6000 × 4000 picture averages them.
  o::Obraz b = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 6000, 4000, {0, 0, 0, 0});
  for (std::size_t i = 0; i < b.dane.size(); i += 8) std::fill_n(b.dane.begin() + i, 4, 255);
  auto [mx, ponad] = o::suma_farb(b);
  EXPECT_LT(mx, 300.0);
  EXPECT_EQ(ponad, 0.0);
  o::Obraz mala = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 2000, 1000, {0, 0, 0, 0});
  for (std::size_t i = 0; i < mala.dane.size(); i += 8) std::fill_n(mala.dane.begin() + i, 4, 255);
  EXPECT_EQ(o::suma_farb(mala), std::make_pair(400.0, 50.0));
  // 6000 × 4000 (1732 × 1154 sample) with one full-ink pixel.
  o::Obraz c = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 6000, 4000, {0, 0, 0, 0});
  std::fill_n(c.dane.begin() + (2000 * 6000 + 3000) * 4, 4, 255);
  EXPECT_LT(o::suma_farb(c).first, 50.0);
  // Uniform ink stays exact through the sampling.
  EXPECT_EQ(
      o::suma_farb(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 3000, 1000, {200, 100, 50, 25})).first,
      tarvo::util::round_half_even(375 / 255.0 * 100, 1));
}

// The profile is looked for at every use until it is found: run in a copy of the test program
// that has no resource folder, which then gets the profile put in place.
TEST(KolorProfile, MissingThenPutInPlace) {
  if (const char* dir = std::getenv("TARVO_TEST_BEZ_PROFILU")) {
    o::Obraz rgb = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 2, 2, {10, 20, 30});
    for (int i = 0; i < 2; ++i) {
      try {
        o::profil_bajty();
        ADD_FAILURE() << "no error";
      } catch (const o::BrakProfilu& e) {
        EXPECT_STREQ(e.what(), "Brak profilu FOGRA39L_coated.icc w zasobach programu.");
        EXPECT_EQ(e.error(), ENOENT);
      }
      EXPECT_THROW(o::do_cmyk(rgb), o::BrakProfilu);
      EXPECT_THROW(o::soft_proof(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 1, 1, {0})), o::BrakProfilu);
      EXPECT_THROW(o::suma_farb(rgb), o::BrakProfilu);
    }
    EXPECT_EQ(o::do_cmyk(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 1, 1, {1, 2, 3, 4})).dane,
              (Bajty{1, 2, 3, 4}));
    fs::create_directories(fs::path(dir) / "zasoby" / "icc");
    fs::copy_file(t::profil_fogra(), fs::path(dir) / "zasoby" / "icc" / "FOGRA39L_coated.icc");
    EXPECT_EQ(o::do_cmyk(rgb).dane.size(), 16u);
    EXPECT_FALSE(o::profil_bajty().empty());
    return;
  }
  tarvo::util::TempDir tmp("bez-profilu-");
  fs::path kopia = tmp.path() / "tarvo_tests";
  std::error_code ec;
  fs::create_hard_link(fs::path(TARVO_BUILD_DIR) / "tarvo_tests", kopia, ec);
  if (ec) fs::copy_file(fs::path(TARVO_BUILD_DIR) / "tarvo_tests", kopia);
  tarvo::util::RunOptions ro;
  ro.env_set["TARVO_TEST_BEZ_PROFILU"] = tmp.path().string();
  tarvo::util::RunResult r =
      tarvo::util::run_process({kopia.string(), "--gtest_filter=KolorProfile.MissingThenPutInPlace"}, ro);
  EXPECT_TRUE(r.ok()) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}
