// Colour-space search and the printer's preflight check, on PDFs written to pass or to fail each check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/druk/prepress.hpp"
#include "../../support/prepress_pdf_fixtures.hpp"
#include "../okladka/pdfy.hpp"
#include "core/druk/kolory_stron.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "core/druk/preflight_detail.hpp"

namespace tarvo::core {
namespace {

using namespace fixtures;
using util::ojson;
using Names = std::set<std::string>;

// Starts with the closing parenthesis of a sentence that the test's rgb() opens, so the colour
// space names go between the two halves.
const std::string RGB_PROBLEM_TAIL =
    "). Drukarnia przekonwertuje go po swojemu i czerń tekstu wyjdzie czterofarbowa zamiast jednofarbowej.";
// The default suits a fault on page 1 alone; a caller expecting several pages passes the plural
// wording itself, e.g. "na stronach 1, 2".
std::string no_font(const std::string& font, const std::string& pages = "na stronie 1") {
  return "Font „" + font + "” nie jest osadzony " + pages +
         " — drukarnia podstawi własny krój. Poproś o PDF z osadzonymi fontami (np. PDF/X-1a).";
}
const std::string NO_BLEED =
    "Brak spadu: TrimBox pokrywa się ze stroną. Grafika dochodząca do krawędzi zostawi biały pasek po przycięciu.";
const std::string NOT_PDFX = "Plik nie jest oznaczony jako PDF/X — część drukarń tego wymaga.";

// Page size in points: a 148 x 210 mm trimmed page with 3 mm of bleed on each side, so 148 + 2·3 =
// 154 and 210 + 2·3 = 216.
const double W = pt(154), H = pt(216);

// Margins in millimetres become a PDF box in points, [left bottom right top]. The right and top
// margins are subtracted from the page size, so a negative margin gives a box that reaches outside
// the page.
std::vector<double> inset(double left, double bottom, double right, double top) {
  return {pt(left), pt(bottom), W - pt(right), H - pt(top)};
}

// A file a printer takes: CMYK only, an embedded font, 3 mm bleed, the PDF/X output intent. Each
// test spoils one thing through `spoil`.
struct Good {
  // Must stay the first member: font and resources are initialised from it, and members are
  // initialised in the order they are declared.
  PdfBuilder b;
  QPDFObjectHandle font = b.embedded_font();
  // Text in pure black ink (K only) and a line stroked in two light inks, so the page has colour
  // in CMYK without multi-ink text.
  std::string content = "BT /F1 10 Tf 0 0 0 1 k 60 500 Td (Tekst) Tj ET 0.2 0.1 0 0 K 60 450 m 300 450 l S";
  QPDFObjectHandle resources = resources_with(b, font);
  // An empty optional leaves the page without a TrimBox.
  std::optional<std::vector<double>> trim = inset(3, 3, 3, 3);
  bool intent = true;
  bool object_streams = false;

  // Reads the fields only now, so all changes to them must come before this call. The page is
  // appended to the builder: pages a test has added to `b` earlier come before it, and a second
  // call would add the page again.
  fs::path write(const fs::path& path) {
    b.page(W, H, content, resources, trim);
    if (intent) b.pdfx_intent();
    b.save(path, object_streams);
    return path;
  }
};

// Returned as a whole list, so a comparison checks the order of the messages and that there are no
// extra ones.
std::vector<std::string> problems(const ojson& report) { return report["problemy"].get<std::vector<std::string>>(); }
std::vector<std::string> warnings(const ojson& report) { return report["ostrzeżenia"].get<std::vector<std::string>>(); }

TEST(PrepressPreflight, MissingFile) {
  util::TempDir dir("prepress");
  fs::path p = dir.path() / "nie-ma.pdf";
  // Comparing the dumped text fixes the key order too, and shows that the report on a missing file
  // has no "gotowy" key at all.
  EXPECT_EQ(preflight(p).dump(), ojson({{"plik", p.string()},
                                        {"problemy", {"Nie ma takiego pliku."}},
                                        {"ostrzeżenia", ojson::array()},
                                        {"informacje", ojson::object()}})
                                     .dump());
}

TEST(PrepressPreflight, ReadyFile) {
  util::TempDir dir("prepress");
  Good g;
  fs::path p = g.write(dir.path() / "gotowy.pdf");
  ojson r = preflight(p);
  ojson info = r["informacje"];
  EXPECT_EQ(problems(r), std::vector<std::string>{});
  EXPECT_EQ(warnings(r), std::vector<std::string>{});
  EXPECT_TRUE(r["gotowy"].get<bool>());
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  // Iteration follows the order in which the check inserted the keys, so this pins the order a
  // reader of the report sees. It also shows that ink coverage was measured; its value is not
  // compared here.
  EXPECT_EQ(keys, (std::vector<std::string>{"rozmiar_kb", "przestrzenie", "przestrzeń", "pdfx", "stron", "strona_mm",
                                            "fonty_osadzone", "suma_farb_max", "spad_mm", "netto_mm"}));
  // The size is in units of 1024 bytes, rounded to one decimal with ties going to the even digit.
  EXPECT_EQ(info["rozmiar_kb"], util::round_half_even(static_cast<double>(fs::file_size(p)) / 1024, 1));
  EXPECT_EQ(info["przestrzenie"].dump(), R"(["DeviceCMYK"])");
  EXPECT_EQ(info["przestrzeń"], "CMYK");
  EXPECT_EQ(info["pdfx"], "tak");
  EXPECT_EQ(info["stron"], 1);
  // Dumped text is compared so that the numbers must be floating point: an integer 154 would
  // compare equal as a number but print without ".0".
  EXPECT_EQ(info["strona_mm"].dump(), "[154.0,216.0]");
  EXPECT_EQ(info["fonty_osadzone"], "tak");
  EXPECT_EQ(info["spad_mm"], 3.0);
  // The trimmed size is the page less the bleed on both sides: 154 - 2·3 = 148 and 216 - 2·3 =
  // 210.
  EXPECT_EQ(info["netto_mm"].dump(), "[148.0,210.0]");

  std::vector<std::string> top;
  for (auto it = r.begin(); it != r.end(); ++it) top.push_back(it.key());
  // The verdict comes last, after the lists it sums up.
  EXPECT_EQ(top, (std::vector<std::string>{"plik", "problemy", "ostrzeżenia", "informacje", "gotowy"}));
}

// Each file fails one check, and only that one.
TEST(PrepressPreflight, EachCheckFails) {
  util::TempDir dir("prepress");
  // `spoil` changes a fresh Good before it is written; `problemy` is the complete list of problems
  // expected, not just one of them.
  struct Case {
    std::string name;
    std::function<void(Good&)> spoil;
    std::vector<std::string> problemy;
  };
  // Takes the names as the message prints them, already joined with ", " when there are several.
  auto rgb = [](const std::string& names) { return "W pliku został RGB (" + names + RGB_PROBLEM_TAIL; };
  const std::vector<Case> cases = {
      {"rgb-image",
       [](Good& g) {
         // The resources are rebuilt rather than extended, so the good font has to be passed in
         // again or the page's text would lose it.
         g.resources = resources_with(g.b, g.font, {{"/Im1", g.b.image("/DeviceRGB", 3)}});
         g.content += " q 10 0 0 10 0 0 cm /Im1 Do Q";
       },
       {rgb("DeviceRGB")}},
      {"rgb-in-form",
       [](Good& g) {
         // Only the inner form sets an RGB colour. The outer form just draws it and the page just
         // draws the outer one, so a search that stops at the page's own content, or one form
         // down, misses it.
         QPDFObjectHandle inner = g.b.form("0.9 0.1 0.1 rg 0 0 10 10 re f");
         QPDFObjectHandle outer_res = QPDFObjectHandle::newDictionary();
         outer_res.replaceKey("/XObject", g.b.parse("<< >>"));
         outer_res.getKey("/XObject").replaceKey("/Fm2", inner);
         QPDFObjectHandle outer = g.b.form("/Fm2 Do", outer_res);  // RGB two forms deep
         g.resources = resources_with(g.b, g.font, {{"/Fm1", outer}});
         g.content += " /Fm1 Do";
       },
       {rgb("DeviceRGB")}},
      {"icc-rgb",
       [](Good& g) {
         g.resources = resources_with(g.b, g.font);
         QPDFObjectHandle cs = QPDFObjectHandle::newDictionary();
         cs.replaceKey("/Cs1", g.b.icc_space(3));  // no /Alternate: only /N says it is RGB
         g.resources.replaceKey("/ColorSpace", cs);
         g.content += " /Cs1 cs 1 0 0 sc 0 0 10 10 re f";
       },
       {rgb("ICCBasedRGB")}},
      {"icc-rgb-image",
       [](Good& g) {
         // The page content is left as it was, so the image is listed in the resources but not
         // drawn, and it still counts. Both names appear because the ICC space gives DeviceRGB as
         // its alternate.
         g.resources = resources_with(g.b, g.font, {{"/Im1", g.b.image(g.b.icc_space(3, "/DeviceRGB"), 3)}});
       },
       {rgb("DeviceRGB, ICCBasedRGB")}},
      {"font-not-embedded", [](Good& g) { g.resources = resources_with(g.b, g.b.named_font()); },
       {no_font("Helvetica")}},
      // One embedded font (a barcode's, say) vouches for no other: the one a form uses is named.
      {"one-font-of-two-not-embedded",
       [](Good& g) {
         // The form has its own resources, where /F1 is the font without a program, while /F1 on
         // the page is the embedded one. The same name must therefore be looked up in the
         // resources of the content that uses it.
         QPDFObjectHandle fres = resources_with(g.b, g.b.named_font());
         g.resources = resources_with(g.b, g.font, {{"/Fm1", g.b.form("BT /F1 9 Tf 0 0 Td (ISBN) Tj ET", fres)}});
         g.content += " /Fm1 Do";
       },
       {no_font("Helvetica")}},
      {"no-trim-box", [](Good& g) { g.trim.reset(); }, {NO_BLEED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new document for each case, so that one fault cannot carry over into the next.
    Good g;
    c.spoil(g);
    ojson r = preflight(g.write(dir.path() / (c.name + ".pdf")));
    EXPECT_EQ(problems(r), c.problemy);
    // The output intent is still there and the bleed is either 3 mm or reported as a problem, so
    // no warning should accompany the problem.
    EXPECT_EQ(warnings(r), std::vector<std::string>{});
    EXPECT_FALSE(r["gotowy"].get<bool>());
  }
}

// Each font without its program is named with the pages that use it, wherever a page reaches it
// (its resources, a tiling pattern's); a Type 3 font is its own glyphs.
TEST(PrepressPreflight, FontsNotEmbeddedAreNamedWithTheirPages) {
  util::TempDir dir("prepress");
  Good g;
  QPDFObjectHandle helvetica = g.b.named_font();
  QPDFObjectHandle times = g.b.parse("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
  QPDFObjectHandle type3 = g.b.parse(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >>"
      " /Encoding << /Differences [] >> /FirstChar 0 /LastChar 0 /Widths [0] >>");
  // Times is reachable only through this dictionary, which belongs to the pattern and not to a
  // page.
  QPDFObjectHandle pattern_res = resources_with(g.b, times);
  QPDFObjectHandle pattern = g.b.stream("BT /F1 5 Tf (x) Tj ET",
                                        "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                                        "/YStep 10 >>");
  pattern.getDict().replaceKey("/Resources", pattern_res);
  QPDFObjectHandle res2 = resources_with(g.b, helvetica);
  // A separate dictionary from res2, though the font is the same: with a shared one the pattern
  // added below would be reachable from page 1 as well, and Times-Roman would be reported there
  // too.
  QPDFObjectHandle res3 = resources_with(g.b, helvetica);
  res3.replaceKey("/Pattern", g.b.parse("<< >>"));
  res3.getKey("/Pattern").replaceKey("/P1", pattern);
  QPDFObjectHandle res4 = resources_with(g.b, type3);
  // These three are added before write(), so they are pages 1 to 3: Helvetica alone, Helvetica
  // with the pattern, and the Type 3 font.
  g.b.page(W, H, "BT /F1 10 Tf (a) Tj ET", res2, inset(3, 3, 3, 3));
  g.b.page(W, H, "BT /F1 10 Tf (b) Tj ET /Pattern cs /P1 scn 0 0 50 50 re f", res3, inset(3, 3, 3, 3));
  g.b.page(W, H, "BT /F1 10 Tf (c) Tj ET", res4, inset(3, 3, 3, 3));
  ojson r = preflight(g.write(dir.path() / "fonty.pdf"));  // the good page is the last, page 4
  // One message per font, with its pages gathered in ascending order. Pages 3 and 4 add nothing,
  // and the wording changes between one page and several.
  EXPECT_EQ(problems(r), (std::vector<std::string>{no_font("Helvetica", "na stronach 1, 2"),
                                                   no_font("Times-Roman", "na stronie 2")}));
  EXPECT_EQ(r["informacje"]["fonty_osadzone"], "nie");
  EXPECT_FALSE(r["gotowy"].get<bool>());
}

TEST(PrepressPreflight, ObjectStreamsHideNothing) {
  // Font descriptors and the output intent compressed into object streams are still found.
  util::TempDir dir("prepress");
  Good g;
  // Must be set before write(), which passes it on to the save.
  g.object_streams = true;
  fs::path p = g.write(dir.path() / "obiekty.pdf");
  std::string raw = slurp(p);
  // These three assertions prove the premise: the file really has object streams, and neither
  // marker is readable in its raw bytes. Without them the test could pass on an uncompressed file,
  // where a plain byte search would be enough.
  ASSERT_NE(raw.find("/ObjStm"), std::string::npos);
  ASSERT_EQ(raw.find("/FontFile"), std::string::npos);
  ASSERT_EQ(raw.find("GTS_PDFX"), std::string::npos);
  ojson r = preflight(p);
  EXPECT_EQ(problems(r), std::vector<std::string>{});
  EXPECT_EQ(warnings(r), std::vector<std::string>{});
  EXPECT_EQ(r["informacje"]["fonty_osadzone"], "tak");
  EXPECT_EQ(r["informacje"]["pdfx"], "tak");
  EXPECT_TRUE(r["gotowy"].get<bool>());
}

TEST(PrepressPreflight, WithoutPdfxMarkStillReady) {
  util::TempDir dir("prepress");
  Good g;
  g.intent = false;
  g.content += " BT /F1 10 Tf 60 400 Td (GTS_PDFX) Tj ET";  // the word alone marks nothing
  ojson r = preflight(g.write(dir.path() / "bez-pdfx.pdf"));
  // A missing mark is a warning and not a problem, so the file below is still ready; the "pdfx"
  // key is left out rather than set to "nie".
  EXPECT_EQ(warnings(r), std::vector<std::string>{NOT_PDFX});
  EXPECT_FALSE(r["informacje"].contains("pdfx"));
  EXPECT_TRUE(r["gotowy"].get<bool>());
}

TEST(PrepressPreflight, BleedMeasuredOnTheNarrowestSide) {
  util::TempDir dir("prepress");
  // `spad` is the bleed the report should give in millimetres, that of the narrowest side: margins
  // of 3, 3, 3 and 1 give 1.0.
  struct Case {
    std::vector<double> trim;
    double spad;
    std::vector<std::string> problemy, ostrzezenia;
  };
  // The cases sit around the limits. 2.95 mm passes as 3 while 2.9 mm brings the warning; 0.01 mm
  // counts as no bleed, which is a problem and replaces the warning. The message uses a decimal
  // comma and drops a zero fraction: "2,9" but "1".
  const std::vector<Case> cases = {
      {inset(2.95, 2.95, 2.95, 2.95), 2.95, {}, {}},
      {inset(2.9, 2.9, 2.9, 2.9), 2.9, {}, {"Spad wynosi 2,9 mm, a drukarnie proszą zwykle o 3 mm."}},
      {inset(3, 3, 3, 1), 1.0, {}, {"Spad wynosi 1 mm, a drukarnie proszą zwykle o 3 mm."}},
      {inset(0.01, 0.01, 0.01, 0.01), 0.01, {NO_BLEED}, {}},
      {inset(-1, -1, -1, -1), -1.0, {NO_BLEED}, {}},  // trim box larger than the page
      {inset(5, 5, 5, 5), 5.0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spad);
    Good g;
    g.trim = c.trim;
    ojson r = preflight(g.write(dir.path() / "spad.pdf"));
    // The comparison is exact, so an error left by converting millimetres to points and back would
    // show here.
    EXPECT_EQ(r["informacje"]["spad_mm"], c.spad);
    EXPECT_EQ(problems(r), c.problemy);
    EXPECT_EQ(warnings(r), c.ostrzezenia);
  }
  // Without a TrimBox the page counts as trimmed to its own edge.
  Good g;
  g.trim.reset();
  ojson r = preflight(g.write(dir.path() / "bez.pdf"));
  // The key is present with the value zero, and the net size equals the full page.
  EXPECT_EQ(r["informacje"]["spad_mm"], 0.0);
  EXPECT_EQ(r["informacje"]["netto_mm"].dump(), "[154.0,216.0]");
  // A smaller expectation silences the warning.
  Good h;
  h.trim = inset(2, 2, 2, 2);
  // The second argument is the bleed to expect, in millimetres; exactly 2 mm against an expected 2
  // mm is enough.
  EXPECT_EQ(warnings(preflight(h.write(dir.path() / "dwa.pdf"), 2.0)), std::vector<std::string>{});
}

TEST(PrepressColourSpaces, WhereColoursAreFound) {
  util::TempDir dir("prepress");
  // `names` is the exact set the search should return, and `przestrzen` the single verdict that
  // preflight draws from it.
  struct Case {
    std::string name;
    std::function<void(PdfBuilder&)> build;
    Names names;
    std::string przestrzen;
  };
  auto res = [](PdfBuilder& b, const std::string& text) { return b.parse(text); };
  // Any RGB decides the verdict: the page with both RGB and CMYK is reported as "RGB". Grey alone
  // gives "szarość", and a page that names no colour gives "nieokreślona".
  const std::vector<Case> cases = {
      {"rg-only", [](PdfBuilder& b) { b.page(W, H, "1 0 0 rg 0 0 10 10 re f"); }, {"DeviceRGB"}, "RGB"},
      {"rgb-and-cmyk",
       [](PdfBuilder& b) { b.page(W, H, "1 0 0 RG 0 0 1 0 k 0 0 10 10 re B"); },
       {"DeviceCMYK", "DeviceRGB"},
       "RGB"},
      {"gray",
       [res](PdfBuilder& b) { b.page(W, H, "/CS0 cs 0.5 sc", res(b, "<< /ColorSpace << /CS0 /DeviceGray >> >>")); },
       {"DeviceGray"},
       "szarość"},
      {"nothing", [](PdfBuilder& b) { b.page(W, H, "0 0 10 10 re f"); }, {}, "nieokreślona"},
      // Operator glued to the next token, and inside a string (which is text, not an operator).
      {"tokens", [](PdfBuilder& b) { b.page(W, H, "1 0 0 rg/GS1 gs BT (0 0 0 1 k) Tj ET"); }, {"DeviceRGB"}, "RGB"},
      {"device-name-in-content",
       [](PdfBuilder& b) { b.page(W, H, "/DeviceRGB cs 1 0 0 sc 0 0 9 9 re f"); },
       {"DeviceRGB"},
       "RGB"},
      {"inline-image",
       [](PdfBuilder& b) { b.page(W, H, "q 9 0 0 9 0 0 cm BI /W 1 /H 1 /CS /RGB /BPC 8 ID \x01\x02\x03 EI Q"); },
       {"DeviceRGB"},
       "RGB"},
      {"contents-array",
       [](PdfBuilder& b) {
         // The page's stream is wrapped in an array with a second one. The only colour is in the
         // second stream, and the q of the first is closed there, so the streams make sense only
         // when read together.
         QPDFObjectHandle page = b.page(W, H, "q");
         QPDFObjectHandle arr = QPDFObjectHandle::newArray();
         arr.appendItem(page.getKey("/Contents"));
         arr.appendItem(b.stream("0 0 1 rg 0 0 5 5 re f Q"));
         page.replaceKey("/Contents", arr);
       },
       {"DeviceRGB"},
       "RGB"},
      {"shading",
       [res](PdfBuilder& b) {
         // The content has no colour operator; the space is named only inside the shading
         // dictionary.
         b.page(W, H, "/Sh1 sh",
                res(b,
                    "<< /Shading << /Sh1 << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]"
                    " /Function << /FunctionType 2 /Domain [0 1] /N 1 >> >> >> >>"));
       },
       {"DeviceRGB"},
       "RGB"},
      {"indexed-and-separation",
       [res](PdfBuilder& b) {
         // Neither space is selected by the content. Each one is reported under its own name along
         // with the DeviceCMYK it is built on, and that base decides the verdict.
         b.page(W, H, "0 0 1 1 re f",
                res(b,
                    "<< /ColorSpace << /I1 [/Indexed /DeviceCMYK 1 <0000000011111111>]"
                    " /S1 [/Separation /Zloto /DeviceCMYK << /FunctionType 2 /Domain [0 1] /N 1 >>] >> >>"));
       },
       {"DeviceCMYK", "Indexed", "Separation"},
       "CMYK"},
      {"icc-cmyk",
       [](PdfBuilder& b) {
         // The profile has four components and no alternate is passed, so CMYK has to be concluded
         // from the component count.
         QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
         r.replaceKey("/ColorSpace", QPDFObjectHandle::newDictionary());
         r.getKey("/ColorSpace").replaceKey("/C1", b.icc_space(4));
         b.page(W, H, "/C1 cs 0 0 0 1 sc", r);
       },
       {"ICCBased", "ICCBasedCMYK"},
       "CMYK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfBuilder b;
    c.build(b);
    fs::path p = dir.path() / (c.name + ".pdf");
    b.save(p);
    EXPECT_EQ(_color_spaces(p), c.names);
    ojson info = preflight(p)["informacje"];
    EXPECT_EQ(info["przestrzeń"], c.przestrzen);
    // With no colour found the list is left out of the report instead of being empty.
    EXPECT_EQ(info.contains("przestrzenie"), !c.names.empty());
  }
}

TEST(PrepressColourSpaces, OnlyTheFirstPagesAndBoundedDepth) {
  util::TempDir dir("prepress");
  PdfBuilder b;
  for (int i = 0; i < 20; ++i) b.page(W, H, "0 0 0 1 k");
  b.page(W, H, "1 0 0 rg");  // page 21
  fs::path p = dir.path() / "dlugi.pdf";
  b.save(p);
  // By default the search stops before page 21, so its RGB goes unseen; asking for 21 pages brings
  // it in.
  EXPECT_EQ(_color_spaces(p), Names{"DeviceCMYK"});
  EXPECT_EQ(_color_spaces(p, 21), (Names{"DeviceCMYK", "DeviceRGB"}));

  // A resource that refers to itself ends at the depth limit.
  PdfBuilder c;
  // Has to be an indirect object, since only a reference lets a dictionary contain itself in a
  // PDF.
  QPDFObjectHandle loop = c.pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
  loop.replaceKey("/Self", loop);
  // Sits beside the loop so that the test can tell a search that ends with its findings from one
  // that gives up and returns nothing.
  loop.replaceKey("/CS", QPDFObjectHandle::newName("/DeviceGray"));
  QPDFObjectHandle r = QPDFObjectHandle::newDictionary();
  r.replaceKey("/ColorSpace", loop);
  c.page(W, H, "", r);
  fs::path q = dir.path() / "petla.pdf";
  c.save(q);
  EXPECT_EQ(_color_spaces(q), Names{"DeviceGray"});
}

TEST(PrepressPreflight, BlackAndGreyTextInSeveralInks) {
  // `content` becomes the whole content of the judged page; `flagged` says whether its text should
  // be reported.
  struct Case {
    std::string content;
    bool flagged;
  };
  const std::string text = " 60 500 Td (Tekst) Tj ET";
  // Grey is told from colour by how close C, M and Y are. In 0.45 0.38 0.37 they differ by 0.08 at
  // most and the text is flagged; in the brown 0.3 0.6 0.8 they differ by 0.5 and it is not. What
  // counts is the colour in force when visible text is drawn, not the colours merely set on the
  // page.
  const std::vector<Case> cases = {
      {"BT /F1 10 Tf 0 0 0 1 k" + text, false},
      {"BT /F1 10 Tf 0 g" + text, false},
      {"BT /F1 10 Tf 0.722 0.675 0.671 0.882 k" + text, true},      // four-colour black
      {"BT /F1 10 Tf 0.45 0.38 0.37 0.05 k" + text, true},          // grey through a profile
      {"BT /F1 10 Tf 0.5 0.45 0.45 0 k" + text, true},              // grey of three inks
      {"BT /F1 10 Tf 0 1 1 0 k" + text, false},                     // red
      {"BT /F1 10 Tf 1 0.8 0 0.3 k" + text, false},                 // navy
      {"BT /F1 10 Tf 0.3 0.6 0.8 0.4 k" + text, false},             // brown
      {"/Cm cs 0.7 0.67 0.67 0.88 scn BT /F1 10 Tf" + text, true},  // an ICC-based CMYK space
      {"/Cm cs 0 0 0 1 scn BT /F1 10 Tf" + text, false},
      {"BT /F1 10 Tf 3 Tr 0.7 0.67 0.67 0.88 k" + text, false},                         // invisible text (an OCR layer)
      {"BT /F1 10 Tf 1 Tr 0 0 0 1 k 0.7 0.67 0.67 0.88 K" + text, true},                // outlined text
      {"0.7 0.67 0.67 0.88 k 60 450 300 2 re f BT /F1 10 Tf 0 0 0 1 k" + text, false},  // a rule only
      {"q 0.7 0.67 0.67 0.88 k Q BT /F1 10 Tf" + text, false},                          // the state is restored
      {"0.7 0.67 0.67 0.88 k /Fm1 Do", true},                                           // text inside a form
  };
  for (const Case& c : cases) {
    util::TempDir dir("prepress");
    Good g;
    // The extra colour space and the form are put on the page in each case, though few cases use
    // them; being listed must not cause a report.
    QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary();
    spaces.replaceKey("/Cm", g.b.icc_space(4));
    g.resources.replaceKey("/ColorSpace", spaces);
    // Sets no colour of its own, so its text takes the fill colour in force at the Do that draws
    // it.
    QPDFObjectHandle form = g.b.form("BT /F1 10 Tf 10 10 Td (W formie) Tj ET", resources_with(g.b, g.font));
    QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
    xo.replaceKey("/Fm1", form);
    g.resources.replaceKey("/XObject", xo);
    // The judged page comes second, after a page in black ink.
    g.b.page(W, H, "BT /F1 10 Tf 0 0 0 1 k 60 500 Td (Pierwsza) Tj ET", g.resources, g.trim);
    // Replaces the good content instead of adding to it, so the case's text is the only text
    // written directly on page 2.
    g.content = c.content;
    const ojson r = preflight(g.write(dir.path() / "tekst.pdf"));
    const std::vector<std::string> expected =
        c.flagged ? std::vector<std::string>{"Czarny albo szary tekst jest złożony z kilku farb (C, M, Y i K) na "
                                             "stronie 2. Farby nie spasują się idealnie i litery wyjdą nieostre — "
                                             "czerń i szarość tekstu powinny być samą czernią (K)."}
                  : std::vector<std::string>{};
    EXPECT_EQ(problems(r), expected) << c.content;
    EXPECT_EQ(r["gotowy"].get<bool>(), !c.flagged) << c.content;
  }
}

TEST(PrepressPreflight, MultiInkTextPagesAreListed) {
  util::TempDir dir("prepress");
  PdfBuilder b;
  QPDFObjectHandle font = b.embedded_font();
  // Odd pages are in black ink alone and even pages in four-ink black, so 14 pages give seven to
  // report.
  for (int i = 1; i <= 14; ++i)
    b.page(W, H, std::string("BT /F1 10 Tf ") + (i % 2 ? "0 0 0 1" : "0.72 0.67 0.67 0.88") + " k 60 500 Td (T) Tj ET",
           resources_with(b, font));
  const fs::path p = dir.path() / "strony.pdf";
  b.save(p);
  // Page numbers count from 1 and come in ascending order.
  EXPECT_EQ(_multi_ink_text_pages(p), (std::vector<int>{2, 4, 6, 8, 10, 12, 14}));
  const std::vector<std::string> found = problems(preflight(p));
  // Stops the test here when the list is empty, because front() on an empty vector is undefined.
  ASSERT_FALSE(found.empty());
  // The full stop right after 14 shows that the list is printed whole, not cut short.
  EXPECT_NE(found.front().find("na stronach 2, 4, 6, 8, 10, 12, 14."), std::string::npos) << found.front();
}

TEST(PrepressPreflight, UnreadableFilesFail) {
  util::TempDir dir("prepress");
  fs::path junk = dir.path() / "smieci.pdf";
  // The name ends in .pdf, so only the content can give the file away.
  util::write_atomic(junk, "to nie jest PDF");
  // The check says so in Polish, naming the file, and calls it not ready.
  ojson r = preflight(junk);
  EXPECT_FALSE(r["gotowy"].get<bool>());
  EXPECT_EQ(problems(r), std::vector<std::string>{"Plik „" + junk.string() +
                                                  "” nie jest PDF-em. Wskaż plik PDF książki (np. zapisany przez "
                                                  "Tarvo „…_druk.pdf”)."});
  // The search itself throws on such a file; it is preflight that turns the failure into a
  // message.
  EXPECT_ANY_THROW(_color_spaces(junk));
}

TEST(PrepressPreflight, DocumentWithoutPages) {
  util::TempDir dir("prepress");
  fs::path p = dir.path() / "pusty.pdf";
  PdfBuilder().save(p);
  ojson r = preflight(p);
  EXPECT_EQ(r["informacje"]["stron"], 0);
  EXPECT_FALSE(r["informacje"].contains("strona_mm"));
  EXPECT_FALSE(r["informacje"].contains("spad_mm"));
  auto w = warnings(r);
  // Guards the indexing below, which would read past the end of a shorter list.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], NOT_PDFX);
  // rfind with position 0 is a prefix test; the reason after the colon is left open.
  EXPECT_EQ(w[1].rfind("Nie udało się odczytać stron: ", 0), 0u);
  EXPECT_EQ(w[2].rfind("Nie udało się odczytać ramek strony: ", 0), 0u);
  // Nothing on it uses a font, so nothing has to be embedded.
  EXPECT_EQ(problems(r), std::vector<std::string>{});
}

// Pages that would take hours to draw: forms drawn beyond the walk's count are refused at once,
// and a page within every count but slow to draw is stopped at the drawing's bound; either is a
// problem, never a check that does not end.
TEST(PrepressPreflight, PagesTooCostlyToDraw) {
  util::TempDir dir("prepress");
  fs::path wolna = dir.path() / "wolna.pdf";
  test_okladka::wolna_strona(wolna, 4, 1000);
  ojson r = preflight(wolna);
  EXPECT_FALSE(r["gotowy"].get<bool>());
  const auto p = problems(r);
  // Looks for the note among the problems without requiring it to be the only one, as the file may
  // have other faults.
  EXPECT_NE(std::find(p.begin(), p.end(), nota_rysowania()), p.end()) << r.dump(2);

  const fs::path L5 = fs::path(TARVO_SOURCE_DIR) / ".." / "shared" / "faults" / "okladka" / "formbomb_cmyk_L5.pdf";
  // The shared file may be absent from a checkout. The skip comes after the first half, whose
  // expectations have by then been checked.
  if (!fs::exists(L5)) GTEST_SKIP() << "no shared fixture " << L5;
  r = preflight(L5);
  EXPECT_FALSE(r["gotowy"].get<bool>());
  // Exactly one problem is expected here, and the next line checks only how it begins.
  ASSERT_EQ(problems(r).size(), 1u) << r.dump(2);
  EXPECT_EQ(problems(r)[0].rfind("Strona PDF-a rysuje za dużo", 0), 0u) << r.dump(2);
}

// A page of PDF's largest size is measured more coarsely, not left unmeasured (at 72 dpi it would
// be 207 million pixels, beyond the render ceiling).
TEST(PrepressPreflight, InkOfTheLargestPageIsMeasured) {
  util::TempDir dir("prepress");
  fs::path p = dir.path() / "duza.pdf";
  PdfBuilder b;
  // The whole page is filled at 10 + 50 + 90 + 0 = 150% ink, then its lower left quarter is
  // painted over at 4 · 100 = 400%. The area is large enough to survive coarse sampling.
  b.page(14400, 14400, "0.1 0.5 0.9 0 k 0 0 14400 14400 re f 1 1 1 1 k 0 0 7200 7200 re f");
  b.save(p);
  ojson r = preflight(p);
  // The figure is the maximum and not a mean, which would be 0.25 · 400 + 0.75 · 150 = 212.5.
  EXPECT_EQ(r["informacje"]["suma_farb_max"], 400.0) << r.dump(2);
  // Only the warning about a failed measurement is ruled out; this bare page has no output intent,
  // so others are to be expected.
  for (const auto& w : warnings(r)) EXPECT_EQ(w.find("Nie udało się zmierzyć"), std::string::npos) << w;
}

}  // namespace
}  // namespace tarvo::core
