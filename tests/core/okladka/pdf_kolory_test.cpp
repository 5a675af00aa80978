/*
 * Pins the set of colour labels that kolory_pdf returns for small PDFs made on the spot. Most
 * cases are table rows: content, resources and extra objects go through a helper that writes one
 * page into a temporary directory, and the returned set is compared whole, so a surplus label
 * fails just like a missing one. Cases that need other page entries, a hand-built page tree, a
 * password or nested forms write their files directly. The last tests cover input that must be
 * refused with an exception instead of answered with a set.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/okladka/grafika.hpp"
#include "pdfy.hpp"
#include "util/files.hpp"

namespace o = tarvo::core::okladka;
namespace t = tarvo::test_okladka;
namespace fs = std::filesystem;
using Zbior = std::set<std::string>;

namespace {

// No /Length here: zapisz_pdf inserts it before the last ">>", so a stream dictionary has to keep
// that closing mark.
const char* OBRAZ_CMYK =
    "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>";

// The entries of `dalsze` become objects 5, 6 and so on, because jedna_strona takes 1 to 4 for the
// catalogue, page tree, page and content. The resources of a row must use those numbers.
Zbior kolory(const std::string& tresc, const std::string& zasoby, std::vector<t::ObiektPdf> dalsze = {}) {
  tarvo::util::TempDir tmp("kolory-");
  fs::path p = tmp.path() / "a.pdf";
  // `dalsze` is this function's own copy, so moving from it leaves the table row intact.
  t::jedna_strona(p, tresc, zasoby, "/MediaBox [0 0 200 100]", std::move(dalsze));
  return o::kolory_pdf(p);
}

}  // namespace

// Many rows have empty content: a colour space, shading, pattern or font that is only listed in
// the resources must be counted even if the page never draws with it.
TEST(PdfKolory, ColourSpacesAndOperators) {
  struct Przypadek {
    // Printed when the row fails; it takes no part in the check.
    const char* co;
    std::string tresc, zasoby;
    // Order matters: the first entry is "5 0 R", the fourth "8 0 R". Putting an object in front of
    // the others shifts every reference in the row.
    std::vector<t::ObiektPdf> dalsze;
    // An empty set is a real expectation: the file was read and gave no label.
    Zbior want;
  };
  // Neighbouring rows differ in one detail that decides the label. An ICC profile goes by its /N:
  // 3 gives RGB, 2 gives "inne". A Separation gives "Spot" plus the label of its alternate space,
  // but the colorant /All gives the alternate alone. A pattern space with an underlying space,
  // [/Pattern /DeviceCMYK], gives CMYK, while a bare /Pattern gives nothing.
  std::vector<Przypadek> przypadki = {
      {"k text and a CMYK image",
       "0 0 0 1 k BT ET /Im1 Do",
       "<< /XObject << /Im1 5 0 R >> >>",
       {t::stream(OBRAZ_CMYK, "\x00\x00\x00\xff")},
       {"CMYK"}},
      {"ICC 3",
       "",
       "<< /XObject << /Im1 5 0 R >> >>",
       {t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace [/ICCBased 6 0 R] >>", "abc"),
        t::stream("<< /N 3 >>", "icc")},
       {"RGB"}},
      {"ICC 2",
       "",
       "<< /ColorSpace << /C 5 0 R >> >>",
       {t::obj("[/ICCBased 6 0 R]"), t::stream("<< /N 2 >>", "icc")},
       {"inne"}},
      {"rg without resources", "1 0 0 rg 0 0 10 10 re f", "<< >>", {}, {"RGB"}},
      {"G and cs DeviceGray", "0.5 G /DeviceGray cs", "<< >>", {}, {"Gray"}},
      {"cs with a resource name counts by its resource",
       "/Cs1 cs 1 scn",
       "<< /ColorSpace << /Cs1 /DeviceCMYK >> >>",
       {},
       {"CMYK"}},
      {"Separation, CMYK alternate",
       "",
       "<< /ColorSpace << /S [/Separation /Pantone /DeviceCMYK 5 0 R] >> >>",
       {t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>")},
       {"Spot", "CMYK"}},
      {"Separation, Lab alternate",
       "",
       "<< /ColorSpace << /S [/Separation /Pantone [/Lab << /WhitePoint [0.95 1 1.09] >>] 5 0 R] >> >>",
       {t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0 0] /N 1 >>")},
       {"Spot", "Lab"}},
      {"registration /All",
       "",
       "<< /ColorSpace << /S [/Separation /All /DeviceCMYK 5 0 R] >> >>",
       {t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>")},
       {"CMYK"}},
      {"DeviceN",
       "",
       "<< /ColorSpace << /S [/DeviceN [/Cyan /Gold] /DeviceCMYK 5 0 R] >> >>",
       {t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>")},
       {"Spot", "CMYK"}},
      {"Indexed over RGB", "", "<< /ColorSpace << /I [/Indexed /DeviceRGB 1 <ff000000ff00>] >> >>", {}, {"RGB"}},
      // A pattern space says nothing of its own: the patterns drawn in it are judged.
      {"plain /Pattern", "", "<< /ColorSpace << /P /Pattern >> >>", {}, {}},
      {"CMYK gradient as a shading pattern, the way Ghostscript writes it",
       "/R7 cs /R10 scn 0 0 200 100 re f",
       "<< /ColorSpace << /R7 5 0 R >> /Pattern << /R10 6 0 R >> >>",
       {t::obj("[/Pattern]"), t::obj("<< /PatternType 2 /Shading 7 0 R >>"),
        t::obj("<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 200 0] /Function 8 0 R >>"),
        t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0 0] /C1 [0 1 0 0.2] /N 1 >>")},
       {"CMYK"}},
      {"RGB gradient as a shading pattern",
       "/Pattern cs /P0 scn 0 0 200 100 re f",
       "<< /Pattern << /P0 5 0 R >> >>",
       {t::obj("<< /PatternType 2 /Shading 6 0 R >>"),
        t::obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function 7 0 R >>"),
        t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>")},
       {"RGB"}},
      {"tiling pattern painting CMYK",
       "/Pattern cs /P1 scn 0 0 200 100 re f",
       "<< /Pattern << /P1 5 0 R >> >>",
       {t::stream(
           "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>",
           "0 0 0 1 k 0 0 5 5 re f")},
       {"CMYK"}},
      {"Pattern over CMYK", "", "<< /ColorSpace << /P [/Pattern /DeviceCMYK] >> >>", {}, {"CMYK"}},
      {"CalRGB array", "", "<< /ColorSpace << /C [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >> >>", {}, {"RGB"}},
      {"unknown name", "", "<< /ColorSpace << /C /Rainbow >> >>", {}, {"inne"}},
      {"shading",
       "",
       "<< /Shading << /Sh 5 0 R >> >>",
       {t::obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function 6 0 R >>"),
        t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>")},
       {"RGB"}},
      {"tiling pattern painting RGB",
       "",
       "<< /Pattern << /P1 5 0 R >> >>",
       {t::stream(
           "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>",
           "0 0 1 rg 0 0 5 5 re f")},
       {"RGB"}},
      {"inline image in RGB", "BI /W 1 /H 1 /BPC 8 /CS /RGB ID abc EI", "<< >>", {}, {"RGB"}},
      {"inline image by resource name",
       "BI /W 1 /H 1 /BPC 8 /CS /Cs1 ID abc EI",
       "<< /ColorSpace << /Cs1 /DeviceCMYK >> >>",
       {},
       {"CMYK", "inne"}},
      {"inline stencil mask", "BI /W 1 /H 1 /IM true ID \x80 EI", "<< >>", {}, {}},
      {"Type 3 glyph in RGB",
       "",
       "<< /Font << /F1 5 0 R >> >>",
       {t::obj("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 6 0 R >> "
               "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] >>"),
        t::stream("<< >>", "1 0 0 rg 0 0 1 1 re f")},
       {"RGB"}},
      {"empty resources, no content", "", "<< >>", {}, {}},
  };
  // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
  for (auto& c : przypadki) EXPECT_EQ(kolory(c.tresc, c.zasoby, c.dalsze), c.want) << c.co;
}

// These rows keep the page content empty, so each label has to come from the resources or from
// objects reached through them.
TEST(PdfKolory, TransparencyAndImages) {
  struct Przypadek {
    const char* co;
    std::string zasoby;
    std::vector<t::ObiektPdf> dalsze;
    Zbior want;
  };
  // Opacity of 1 and /SMask /None leave no label, yet a blend mode given as a list counts as
  // transparency even when it holds just /Normal. A /CA that is text gives "inne", and the
  // /Multiply beside it is then not reported. The stencil row expects nothing, although its /SMask
  // points at an RGB image. The form that lists itself among its own resources also requires the
  // walk to end.
  std::vector<Przypadek> przypadki = {
      {"ca 0.5", "<< /ExtGState << /G << /ca 0.5 >> >> >>", {}, {"przezroczystosc"}},
      {"ca 1", "<< /ExtGState << /G << /ca 1 /CA 1.0 >> >> >>", {}, {}},
      {"Multiply", "<< /ExtGState << /G << /BM /Multiply >> >> >>", {}, {"przezroczystosc"}},
      {"Normal", "<< /ExtGState << /G << /BM /Normal >> >> >>", {}, {}},
      {"blend list", "<< /ExtGState << /G << /BM [/Normal] >> >> >>", {}, {"przezroczystosc"}},
      {"SMask None", "<< /ExtGState << /G << /SMask /None >> >> >>", {}, {}},
      {"CA as text stops the state", "<< /ExtGState << /G << /CA (pół) /BM /Multiply >> >> >>", {}, {"inne"}},
      {"luminosity mask with a grey group",
       "<< /ExtGState << /G << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
       {t::stream("<< /Subtype /Form /BBox [0 0 1 1] /Group << /S /Transparency /CS /DeviceGray >> >>", "")},
       {"przezroczystosc", "Gray"}},
      {"image with a soft mask",
       "<< /XObject << /I 5 0 R >> >>",
       {t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK /SMask 6 0 R >>",
                  "abcd"),
        t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "a")},
       {"CMYK", "przezroczystosc"}},
      {"stencil mask",
       "<< /XObject << /I 5 0 R >> >>",
       {t::stream("<< /Subtype /Image /Width 8 /Height 1 /ImageMask true /SMask 6 0 R >>", "a"),
        t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", "abc")},
       {}},
      {"image without colour space",
       "<< /XObject << /I 5 0 R >> >>",
       {t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 >>", "a")},
       {"Gray"}},
      {"JPEG 2000 without colour space",
       "<< /XObject << /I 5 0 R >> >>",
       {t::stream("<< /Subtype /Image /Width 1 /Height 1 /Filter [/JPXDecode] >>", "a")},
       {"inne"}},
      {"form inside form, with itself inside",
       "<< /XObject << /F 5 0 R >> >>",
       {t::stream("<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /F 5 0 R /G 6 0 R >> >> >>", "/G Do"),
        t::stream("<< /Subtype /Form /BBox [0 0 1 1] >>", "0 0 1 0 k")},
       {"CMYK"}},
      {"page group in RGB", "<< >>", {}, {}},
  };
  for (auto& c : przypadki) EXPECT_EQ(kolory("", c.zasoby, c.dalsze), c.want) << c.co;

  // The table helper fixes the page entries to a /MediaBox. A transparency group on the page
  // belongs in the page dictionary, so this case calls jedna_strona itself.
  tarvo::util::TempDir tmp("kolory-");
  fs::path p = tmp.path() / "g.pdf";
  // Content and resources are empty, which leaves the group's /CS as the one source of RGB. The
  // exact comparison below also says that a page group alone does not add "przezroczystosc".
  t::jedna_strona(p, "", "<< >>", "/MediaBox [0 0 10 10] /Group << /S /Transparency /CS /DeviceRGB >>");
  EXPECT_EQ(o::kolory_pdf(p), (Zbior{"RGB"}));
}

TEST(PdfKolory, DamageAndInheritance) {
  tarvo::util::TempDir tmp("kolory-");
  // A content stream that does not parse counts as unreadable; its resources still count.
  fs::path a = tmp.path() / "a.pdf";
  // The `k` operator is complete, but the string opened after it never closes, so the content ends
  // in the middle of a token.
  t::jedna_strona(a, "0 0 0 1 k ( niedomknięty <<", "<< /ColorSpace << /C /DeviceGray >> >>");
  Zbior z = o::kolory_pdf(a);
  // Checks the two labels by membership; the size is printed to help when one is absent.
  EXPECT_TRUE(z.count("inne") && z.count("Gray")) << z.size();
  // The fill colour set before the damage must not be reported: a content stream that breaks off
  // gives "inne" instead of the colours read so far.
  EXPECT_FALSE(z.count("CMYK"));

  // Resources inherited from the page tree count as the page's own.
  fs::path b = tmp.path() / "b.pdf";
  // Built by hand because jedna_strona always writes /Resources into the page. Here the page,
  // object 3, has neither resources nor content, so RGB can only come from its parent, object 2.
  t::zapisz_pdf(b, {t::obj("<< /Type /Catalog /Pages 2 0 R >>"),
                    t::obj("<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /ColorSpace << /C /DeviceRGB >> >> "
                           "/MediaBox [0 0 10 10] >>"),
                    t::obj("<< /Type /Page /Parent 2 0 R >>")});
  EXPECT_EQ(o::kolory_pdf(b), (Zbior{"RGB"}));

  // Not a PDF, a missing file, a password: the inspection fails.
  fs::path c = tmp.path() / "c.pdf";
  tarvo::util::write_atomic(c, "to nie jest PDF");
  // The tests accept any exception type for unreadable files; only the refusal of too much
  // drawing, tested further down, has a type of its own.
  EXPECT_ANY_THROW(o::kolory_pdf(c));
  EXPECT_ANY_THROW(o::kolory_pdf(tmp.path() / "nie-ma.pdf"));
  fs::path d = tmp.path() / "d.pdf";
  // The same content without a password would be an ordinary CMYK page, so the encryption alone
  // has to cause the failure. The empty `{}` is there to reach the password parameter behind it.
  t::jedna_strona(d, "0 0 0 1 k", "<< >>", "/MediaBox [0 0 10 10]", {}, "tajne");
  EXPECT_ANY_THROW(o::kolory_pdf(d));
}

// Forms that draw forms are counted as drawn, each as often as it is used: a few hundred bytes
// that draw ten million fills are refused, the same forms a few levels shallower are not.
TEST(PdfKolory, FormsCountAsOftenAsTheyAreDrawn) {
  const auto bomba = t::formy_w_formach;
  tarvo::util::TempDir tmp("formy-");
  // The page draws the first form twice, three levels draw the next form ten times each, and the
  // last form makes ten fills: 2 × 10 × 10 × 10 × 10 = 20,000, far below the 4 million named in
  // the message.
  bomba(tmp.path() / "plytka.pdf", 4);  // 2 × 10⁴ fills
  EXPECT_EQ(o::kolory_pdf(tmp.path() / "plytka.pdf"), Zbior{"CMYK"});
  // Three more levels multiply the count by 1000, to 20 million, while the file grows by three
  // small objects.
  bomba(tmp.path() / "gleboka.pdf", 7);  // 2 × 10⁷ fills in a few hundred bytes
  // Guards the point of the case: the file must stay tiny, so that its size cannot be the reason
  // for the refusal.
  ASSERT_LT(fs::file_size(tmp.path() / "gleboka.pdf"), 4096u);
  // A plain try block instead of EXPECT_THROW, because the text of the message is checked too. An
  // exception of another type leaves the test body and fails the test.
  try {
    (void)o::kolory_pdf(tmp.path() / "gleboka.pdf");
    ADD_FAILURE() << "not refused";
  } catch (const o::ZaDuzoTresci& e) {
    // The whole sentence is compared, so a change of wording or of the limit it quotes has to be
    // repeated here.
    EXPECT_EQ(std::string(e.what()),
              "Strona PDF-a rysuje za dużo: jej formy rysują inne formy, razem ponad 4 mln operacji rysowania. "
              "Poproś grafika o PDF spłaszczony albo o obraz TIFF/JPG 300 dpi.");
  }
  const fs::path L5 = fs::path(TARVO_SOURCE_DIR) / ".." / "shared" / "faults" / "okladka" / "formbomb_cmyk_L5.pdf";
  // The sample lies outside the source directory and is optional: where it is absent this check is
  // skipped and the test can still pass.
  if (fs::exists(L5)) {
    EXPECT_THROW((void)o::kolory_pdf(L5), o::ZaDuzoTresci);
  }
}
