// The files setup puts into the resource folder: every shipped family under its own name, the
// Polish dictionary and a FOGRA39 profile that Little CMS can use for sRGB -> CMYK.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <lcms2.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/zasoby.hpp"

namespace fs = std::filesystem;
using tarvo::core::katalog_zasobow;

namespace {

// Owns the library handle, so it is released on each way out of the test, including the early
// return of a failed ASSERT. A failed start leaves the handle null, which the test checks before
// using it.
struct FreeType {
  FT_Library lib = nullptr;
  FreeType() { FT_Init_FreeType(&lib); }
  ~FreeType() { FT_Done_FreeType(lib); }
};

}  // namespace

// The folder name has to equal the family name stored inside the font files, since a document asks
// for a font by that inner name. Each family also needs static cuts, the Polish characters and a
// licence file.
TEST(ZasobyPliki, EveryShippedFamilyIsInItsFolderUnderItsOwnName) {
  // New Computer Modern is built into Typst and has no files here.
  const std::vector<std::string> rodziny = {"EB Garamond",
                                            "Crimson Pro",
                                            "Cormorant Garamond",
                                            "Libertinus Serif",
                                            "Vollkorn",
                                            "Gentium Book Plus",
                                            "Libre Baskerville",
                                            "Source Serif 4",
                                            "Literata",
                                            "Lora",
                                            "Spectral",
                                            "Alegreya",
                                            "PT Serif",
                                            "Noto Serif",
                                            "Merriweather",
                                            "Source Sans 3",
                                            "Andika",
                                            "Nunito",
                                            "Atkinson Hyperlegible",
                                            "Playfair Display"};
  // The 32-bit literal holds one element per character, 23 in all: nine letters in both cases and
  // five punctuation marks. Each can therefore be passed to FreeType directly as a code point.
  const std::u32string polskie = U"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ„”–—…";
  FreeType ft;
  ASSERT_NE(ft.lib, nullptr);
  for (const auto& rodzina : rodziny) {
    SCOPED_TRACE(rodzina);
    fs::path dir = katalog_zasobow() / "fonty" / rodzina;
    // The iterator below throws on a missing folder, so its absence is reported here with the
    // path.
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int fonts = 0;
    bool regular = false, italic = false, bold = false, licence = false;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name == "OFL.txt" || name == "copyright") licence = true;
      // The licence is noted before this filter, because its file is not a font and would be
      // skipped.
      if (e.path().extension() != ".ttf" && e.path().extension() != ".otf") continue;
      FT_Face face = nullptr;
      ASSERT_EQ(FT_New_Face(ft.lib, e.path().c_str(), 0, &face), 0) << name;
      EXPECT_EQ(std::string(face->family_name), rodzina) << name;
      EXPECT_FALSE(FT_HAS_MULTIPLE_MASTERS(face)) << name << " is a variable font";
      // Glyph index 0 means that the font has no glyph for the character and would show a
      // placeholder box.
      for (char32_t c : polskie) EXPECT_NE(FT_Get_Char_Index(face, c), 0u) << name << " U+" << std::hex << (unsigned)c;
      std::string style = face->style_name;
      // The style must match exactly, so "Bold Italic" sets none of the three flags. It still
      // counts towards the minimum of four files.
      regular |= style == "Regular";
      italic |= style == "Italic";
      bold |= style == "Bold";
      // A face belongs to the library and is closed before the next file is opened.
      FT_Done_Face(face);
      ++fonts;
    }
    EXPECT_GE(fonts, 4);
    EXPECT_TRUE(regular && italic && bold) << "regular, italic and bold cuts expected";
    EXPECT_TRUE(licence) << "no licence file";
  }
}

TEST(ZasobyPliki, PolishDictionary) {
  for (const char* name : {"pl_PL.aff", "pl_PL.dic"}) {
    fs::path p = katalog_zasobow() / "slownik" / name;
    ASSERT_TRUE(fs::is_regular_file(p)) << p;
    // A file that exists but is cut short or nearly empty would pass the check above, so a lower
    // limit on the size in bytes is set too.
    EXPECT_GT(fs::file_size(p), 100000u) << p;
  }
}

TEST(ZasobyPliki, Fogra39ProfileConvertsSrgbToCmyk) {
  fs::path p = katalog_zasobow() / "icc" / "FOGRA39L_coated.icc";
  // Little CMS reports a file that is missing or not a profile by returning null.
  cmsHPROFILE cmyk = cmsOpenProfileFromFile(p.c_str(), "r");
  ASSERT_NE(cmyk, nullptr) << p;
  // The output class marks a printing profile. Together with the CMYK colour space it shows that
  // the profile can be the target of the conversion below.
  EXPECT_EQ(cmsGetDeviceClass(cmyk), cmsSigOutputClass);
  EXPECT_EQ(cmsGetColorSpace(cmyk), cmsSigCmykData);
  for (int intent : {INTENT_PERCEPTUAL, INTENT_RELATIVE_COLORIMETRIC})
    EXPECT_TRUE(cmsIsIntentSupported(cmyk, intent, LCMS_USED_AS_OUTPUT)) << intent;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, cmyk, TYPE_CMYK_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  ASSERT_NE(t, nullptr);
  unsigned char rgb[3][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
  // Each pixel gives four bytes in the order C, M, Y, K, where 0 is no ink and 255 is full ink.
  unsigned char out[3][4];
  cmsDoTransform(t, rgb, out, 3);
  // Paper white takes no ink; black stays within the 300 % ink limit and is mostly K; pure red is
  // magenta and yellow without cyan.
  EXPECT_EQ(out[0][0] + out[0][1] + out[0][2] + out[0][3], 0);
  // On the 0 to 255 scale 300 % is 3 * 255 = 765, and the extra 3 leaves room for rounding in the
  // channels.
  EXPECT_LE(out[1][0] + out[1][1] + out[1][2] + out[1][3], 3 * 255 + 3);
  EXPECT_GT(out[1][3], 240);
  EXPECT_GT(out[2][1], 200);
  EXPECT_GT(out[2][2], 200);
  EXPECT_LT(out[2][0], 20);
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(cmyk);
}
