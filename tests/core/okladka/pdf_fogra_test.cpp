// A page mixing CMYK with RGB prints every RGB form in the FOGRA39 CMYK that Little CMS gives for
// it, as the raster road would: colours set by cs/scn in device and ICC-based RGB, shadings,
// coloured and uncoloured tiling patterns, 16-bit and Indexed pictures.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/delta_e.hpp"
#include "core/druk/pdfx.hpp"
#include "core/okladka/pdf_droga_detail.hpp"
#include "core/okladka/pdf_kolory.hpp"
#include "obrazy.hpp"
#include "pdfy.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core::okladka;
namespace t = tarvo::test_okladka;

namespace {

// CIE L*a*b* of FOGRA39 CMYK samples (0…255).
std::array<double, 3> lab(const std::vector<std::uint8_t>& cmyk) {
  cmsHPROFILE f = cmsOpenProfileFromFile(t::profil_fogra().c_str(), "r");
  cmsHPROFILE l = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM tr = cmsCreateTransform(f, TYPE_CMYK_8, l, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCIELab v{};
  cmsDoTransform(tr, cmyk.data(), &v, 1);
  cmsDeleteTransform(tr);
  cmsCloseProfile(f);
  cmsCloseProfile(l);
  return {v.L, v.a, v.b};
}

std::string srgb_profil() {
  cmsHPROFILE s = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(s, nullptr, &n);
  std::string b(n, '\0');
  cmsSaveProfileToMem(s, b.data(), &n);
  cmsCloseProfile(s);
  return b;
}

std::string bajt(double v) { return std::string(1, static_cast<char>(std::lround(v * 255))); }

}  // namespace

TEST(OkladkaPdfFogra, EveryRgbFormOfAMixedPageGoesThroughFogra39) {
  struct Lata {
    const char* co;
    double r, g, b;
  };
  // Each patch is 20 pt wide, in this order from the left; the last 40 pt are CMYK black.
  const std::vector<Lata> laty = {
      {"DeviceRGB przez cs/scn", 0.0, 1.0, 1.0},
      {"ICCBased sRGB przez cs/scn", 0.1333, 0.5451, 0.1333},
      {"cieniowanie osiowe RGB (środek)", 0.5, 0.0, 0.5},
      {"wzór kafelkowy z rg", 0.0, 0.6, 0.2},
      {"wzór bez koloru nad RGB", 1.0, 0.6, 0.0},
      {"obraz RGB 16 bitów", 0.5451, 0.2706, 0.0745},
      {"obraz Indexed nad RGB", 0.8784, 0.6745, 0.5490},
      {"rg", 0.2, 0.4, 0.8},
      {"cieniowanie osiowe, funkcja PostScript", 0.9, 0.2, 0.4},
      {"cieniowanie funkcją dwóch zmiennych (PostScript)", 0.3, 0.7, 0.9},
      {"siatka trójkątów, kolory w wierzchołkach", 0.9, 0.8, 0.1},
  };
  std::string img16;
  for (double v : {laty[5].r, laty[5].g, laty[5].b}) {
    const long w = std::lround(v * 65535);
    img16 += static_cast<char>(w >> 8);
    img16 += static_cast<char>(w & 0xff);
  }
  const std::string paleta = bajt(0) + bajt(0) + bajt(0) + bajt(laty[6].r) + bajt(laty[6].g) + bajt(laty[6].b);
  const std::string tresc =
      "/DeviceRGB cs 0 1 1 scn 0 0 20 40 re f "
      "/CS0 cs 0.1333 0.5451 0.1333 scn 20 0 20 40 re f "
      "q 40 0 20 40 re W n /Sh0 sh Q "
      "/Pattern cs /P0 scn 60 0 20 40 re f "
      "/CSP cs 1 0.6 0 /P1 scn 80 0 20 40 re f "
      "q 20 0 0 40 100 0 cm /Im16 Do Q "
      "q 20 0 0 40 120 0 cm /ImIdx Do Q "
      "0.2 0.4 0.8 rg 140 0 20 40 re f "
      "q 160 0 20 40 re W n /Sh1 sh Q "
      "q 180 0 20 40 re W n 20 0 0 40 180 0 cm /Sh2 sh Q "
      "q 200 0 20 40 re W n /Sh3 sh Q "
      "0 0 0 1 k 220 0 40 40 re f";
  const std::string zasoby =
      "<< /ColorSpace << /CS0 [/ICCBased 5 0 R] /CSP [/Pattern /DeviceRGB] >> "
      "/Shading << /Sh0 6 0 R /Sh1 11 0 R /Sh2 12 0 R /Sh3 15 0 R >> /Pattern << /P0 7 0 R /P1 8 0 R >> "
      "/XObject << /Im16 9 0 R /ImIdx 10 0 R >> >>";
  std::vector<t::ObiektPdf> dalsze = {
      t::stream("<< /N 3 >>", srgb_profil()),
      t::obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [40 0 60 0] "
             "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"),
      t::stream("<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                "/Resources << >> >>",
                "0 0.6 0.2 rg 0 0 10 10 re f"),
      t::stream("<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
                "/Resources << >> >>",
                "0 0 10 10 re f"),
      t::stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB >>",
                img16),
      t::stream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                "/ColorSpace [/Indexed /DeviceRGB 1 <" +
                    [&] {
                      std::string h;
                      for (unsigned char c : paleta) {
                        const char* d = "0123456789ABCDEF";
                        h += d[c >> 4];
                        h += d[c & 15];
                      }
                      return h;
                    }() +
                    ">] >>",
                std::string(1, '\1')),
      t::obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [160 0 180 0] /Function 13 0 R >>"),
      // Without a matrix of its own, as writers leave it: drawn where the page's matrix puts it.
      t::obj("<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Function 14 0 R >>"),
      // Constant, but only after arithmetic, a branch and stack moves the calculator must get right.
      t::stream("<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>",
                "{ pop 0.45 2 mul 0.4 0.2 sub 1 2 lt { 0.4 } { 0.1 } ifelse }"),
      t::stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
                "{ add 0 mul 0.3 add 0.7 0.9 3 1 roll 3 -1 roll }"),
      t::stream("<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
                "/Decode [200 220 0 40 0 1 0 1 0 1] >>",
                [&] {
                  // Two triangles over the patch, every vertex in the patch's colour.
                  std::string m;
                  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}})
                    m += std::string(1, '\0') + bajt(x) + bajt(y) + bajt(laty[10].r) + bajt(laty[10].g) +
                         bajt(laty[10].b);
                  return m;
                }()),
  };
  util::TempDir tmp("fogra-");
  const fs::path pdf = tmp.path() / "mieszany.pdf";
  t::jedna_strona(pdf, tresc, zasoby, "/MediaBox [0 0 260 40]", std::move(dalsze));
  const auto kolory = kolory_pdf(pdf);
  ASSERT_TRUE(kolory.count("RGB") && kolory.count("CMYK"));

  auto sprawdz = [&](const Obraz& o) {
    ASSERT_EQ(o.tryb, util::image::TrybObrazu::cmyk);
    ASSERT_EQ(o.szer, 520);
    for (std::size_t i = 0; i < laty.size(); ++i) {
      const Lata& l = laty[i];
      SCOPED_TRACE(l.co);
      const std::vector<std::uint8_t> rgb = {static_cast<std::uint8_t>(std::lround(l.r * 255)),
                                             static_cast<std::uint8_t>(std::lround(l.g * 255)),
                                             static_cast<std::uint8_t>(std::lround(l.b * 255))};
      const auto wzor = lab(t::lcms(rgb));
      const auto jest = lab(t::piksel(o, static_cast<int>(40 * i + 20), 40));
      EXPECT_LE(tarvo::test_support::delta_e76(wzor, jest), 3.0);
    }
    // The CMYK keeps its numbers: K alone.
    EXPECT_EQ(t::piksel(o, 480, 40), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  };
  {
    SCOPED_TRACE("okładka");
    sprawdz(_render_pdf_druk(pdf, 2.0, kolory));
  }
  // The same page made ready for the printer: Ghostscript alone strays by up to 18 and leaves
  // the two-input shading in RGB; with the exact rewrite first, nothing RGB is left.
  SCOPED_TRACE("dodruku");
  const fs::path pdfx = tmp.path() / "mieszany_x.pdf";
  const util::ojson r = core::to_pdfx(pdf, pdfx, "Mieszany", "FOGRA39", 0.0, rgb_przez_fogre);
  ASSERT_TRUE(r["plik"].is_string()) << r.dump();
  const auto po = kolory_pdf(pdfx);
  EXPECT_FALSE(po.count("RGB")) << r.dump();
  for (const auto& p : r.value("problemy", util::ojson::array())) EXPECT_EQ(p.get<std::string>().find("RGB"), std::string::npos) << p;
  sprawdz(_render_pdf_druk(pdfx, 2.0, po));
}
