// The print check and the cover read a PDF's colours through one walk: on every file they must
// agree whether RGB, CMYK or grey is on the pages.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "../okladka/pdfy.hpp"
#include "core/druk/preflight.hpp"
#include "core/druk/preflight_detail.hpp"
#include "core/okladka/pdf_kolory.hpp"

namespace tarvo::core {
namespace {

namespace t = test_okladka;
namespace fs = std::filesystem;
using Zbior = std::set<std::string>;

// The print check's colour-space names as the cover's families, for the three that both name.
Zbior families_of_names(const Zbior& names) {
  // Matching is by part of the name, so a device space and a calibrated one fall into the same
  // family: DeviceRGB and CalRGB both give RGB. A name with none of the three is dropped, and the
  // set removes repeats.
  Zbior out;
  for (const auto& n : names)
    for (const char* f : {"RGB", "CMYK", "Gray"})
      if (n.find(f) != std::string::npos) out.insert(f);
  return out;
}

// Here the families are matched whole, not by part of a name. Anything else the cover reports is
// left out, so that both sides are compared on the same three words.
Zbior process_families(const Zbior& kolory) {
  Zbior out;
  for (const char* f : {"RGB", "CMYK", "Gray"})
    if (kolory.count(f)) out.insert(f);
  return out;
}

// Three outputs, as an RGB space needs: black at 0, red at 1, and linear between them because N is
// 1, so 0.5 gives 0.5 0 0.
const char* FUNKCJA3 = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0 0] /N 1 >>";
// The same ramp with four outputs for CMYK, from no ink to full cyan. The number of outputs must
// match the space that the function feeds.
const char* FUNKCJA4 = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>";

TEST(KoloryPdf, PrintCheckAndCoverAgree) {
  struct Case {
    const char* what;
    std::string content, resources;
    // These extra objects are numbered from 5 in the order given, so 5 0 R in the resources means
    // the first and 6 0 R the second. Inserting one in the middle shifts the references after it.
    std::vector<t::ObiektPdf> more;
    Zbior want;
    // It stands last with a default, so a case names its page entries only when it needs more than
    // the plain box, such as a transparency group or annotations.
    std::string page = "/MediaBox [0 0 200 100]";
  };
  // A space counts when it is merely declared in the resources: the indexed and ink cases have no
  // content at all. An ICC profile goes by its four components and not by its RGB alternate, while
  // an ink goes by its alternate space. Colour set by an operator counts without any resource.
  const std::vector<Case> cases = {
      {"calibrated RGB",
       "/C cs 1 0 0 sc 0 0 9 9 re f",
       "<< /ColorSpace << /C [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >> >>",
       {},
       {"RGB"}},
      {"Type 3 glyph drawn in RGB",
       "BT /F1 1 Tf (a) Tj ET",
       "<< /Font << /F1 5 0 R >> >>",
       {t::obj("<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << /a 6 0 R >> "
               "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 /Widths [1] >>"),
        t::stream("<< >>", "1 0 0 rg 0 0 1 1 re f")},
       {"RGB"}},
      {"soft mask drawn in RGB",
       "/G0 gs 0 0 0 1 k 0 0 9 9 re f",
       "<< /ExtGState << /G0 << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
       {t::stream("<< /Subtype /Form /BBox [0 0 9 9] >>", "0 1 0 rg 0 0 9 9 re f")},
       {"RGB", "CMYK"}},
      {"page blended in RGB",
       "0 0 0 1 k 0 0 9 9 re f",
       "<< >>",
       {},
       {"RGB", "CMYK"},
       "/MediaBox [0 0 200 100] /Group << /S /Transparency /CS /DeviceRGB >>"},
      {"ICC CMYK profile with an RGB alternate",
       "/C cs 0 0 0 1 sc 0 0 9 9 re f",
       "<< /ColorSpace << /C [/ICCBased 5 0 R] >> >>",
       {t::stream("<< /N 4 /Alternate /DeviceRGB >>", "icc")},
       {"CMYK"}},
      {"shading pattern in CMYK",
       "/Pattern cs /P0 scn 0 0 200 100 re f",
       "<< /Pattern << /P0 5 0 R >> >>",
       {t::obj("<< /PatternType 2 /Shading 6 0 R >>"),
        t::obj("<< /ShadingType 2 /ColorSpace /DeviceCMYK /Coords [0 0 200 0] /Function 7 0 R >>"), t::obj(FUNKCJA4)},
       {"CMYK"}},
      {"shading pattern in RGB",
       "/Pattern cs /P0 scn 0 0 200 100 re f",
       "<< /Pattern << /P0 5 0 R >> >>",
       {t::obj("<< /PatternType 2 /Shading 6 0 R >>"),
        t::obj("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function 7 0 R >>"), t::obj(FUNKCJA3)},
       {"RGB"}},
      {"tiling pattern painting RGB",
       "/Pattern cs /P1 scn 0 0 200 100 re f",
       "<< /Pattern << /P1 5 0 R >> >>",
       {t::stream(
           "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /Resources << >> >>",
           "0 0 1 rg 0 0 5 5 re f")},
       {"RGB"}},
      {"indexed over RGB", "", "<< /ColorSpace << /I [/Indexed /DeviceRGB 1 <ff000000ff00>] >> >>", {}, {"RGB"}},
      {"spot ink with an RGB alternate",
       "",
       "<< /ColorSpace << /S [/Separation /Zloto /DeviceRGB 5 0 R] >> >>",
       {t::obj(FUNKCJA3)},
       {"RGB"}},
      {"two inks over CMYK",
       "",
       "<< /ColorSpace << /S [/DeviceN [/Cyan /Zloto] /DeviceCMYK 5 0 R] >> >>",
       {t::obj(FUNKCJA4)},
       {"CMYK"}},
      {"RGB picture inside a form",
       "/F0 Do",
       "<< /XObject << /F0 5 0 R >> >>",
       {t::stream("<< /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /I0 6 0 R >> >> >>", "/I0 Do"),
        t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", "abc")},
       {"RGB"}},
      {"inline picture in RGB", "BI /W 1 /H 1 /BPC 8 /CS /RGB ID abc EI", "<< >>", {}, {"RGB"}},
      {"grey by its operator only", "0.5 g 0 0 9 9 re f", "<< >>", {}, {"Gray"}},
      // Annotations are not the page's print: neither walk reads their appearances.
      {"annotation appearance in RGB",
       "0 0 0 1 k 0 0 9 9 re f",
       "<< >>",
       {t::obj("<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /F 4 /AP << /N 6 0 R >> >>"),
        t::stream("<< /Subtype /Form /BBox [0 0 9 9] >>", "1 0 0 rg 0 0 9 9 re f")},
       {"CMYK"},
       "/MediaBox [0 0 200 100] /Annots [5 0 R]"},
  };
  util::TempDir dir("kolory-");
  for (const Case& c : cases) {
    // Every case runs the same two checks, so a failure needs the name of its case in the message.
    SCOPED_TRACE(c.what);
    // One file name serves all the cases, so each page has to be written before either walk reads
    // it.
    const fs::path p = dir.path() / "a.pdf";
    t::jedna_strona(p, c.content, c.resources, c.page, c.more);
    // Both walks are held to the expected set and not just to each other, so a mistake they share
    // still fails. A failure here does not stop the cover's check below, which shows whether one
    // walk is wrong or both.
    EXPECT_EQ(families_of_names(_color_spaces(p)), c.want);
    EXPECT_EQ(process_families(okladka::kolory_pdf(p)), c.want);
  }
}

}  // namespace
}  // namespace tarvo::core
