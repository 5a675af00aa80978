// A book typeset by Typst from the Lalka manuscript, given bleed boxes as the export does, then
// converted to PDF/X-3 by the real Ghostscript and checked with qpdf, MuPDF and our own preflight.
#include <gtest/gtest.h>

#include <mupdf/fitz.h>

#include "core/sklad/typst_out.hpp"
#include "core/druk/prepress.hpp"
#include "../../support/prepress_pdf_fixtures.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "core/druk/preflight_detail.hpp"

namespace tarvo::core {
namespace {

using namespace fixtures;
using util::ojson;

// The text of every page through MuPDF.
std::string page_text(const fs::path& pdf, int* pages) {
  // Declared outside the try block, so the pages read before an error stay in it; a caller judges
  // success by the page count, not by this text.
  std::string text;
  *pages = -1;
  // A context of its own for each call, with the default store size and no locking callbacks, so
  // it must stay on this one thread.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_document* doc = nullptr;
  // MuPDF's try is built on setjmp, and a local changed inside it may hold a stale value after an
  // error jumps out. Marking doc keeps the pointer reliable for the drop below.
  fz_var(doc);
  fz_try(ctx) {
    // Without the registered handlers MuPDF recognises no file format, so this has to come before
    // the open.
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, pdf.c_str());
    *pages = fz_count_pages(ctx, doc);
    for (int i = 0; i < *pages; ++i) {
      fz_page* page = fz_load_page(ctx, doc, i);
      fz_stext_page* st = fz_new_stext_page_from_page(ctx, page, nullptr);
      fz_buffer* buf = fz_new_buffer_from_stext_page(ctx, st);
      // The string belongs to the buffer, so it is copied into the text before the buffer is
      // dropped on the next line.
      text += fz_string_from_buffer(ctx, buf);
      fz_drop_buffer(ctx, buf);
      fz_drop_stext_page(ctx, st);
      fz_drop_page(ctx, page);
    }
  }
  // Runs after success and after an error alike; when the open itself failed, doc is still null
  // and the drop does nothing.
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  // The error is swallowed here and shows only as a count of -1, which fails the page assertions
  // in the tests.
  fz_catch(ctx) { *pages = -1; }
  fz_drop_context(ctx);
  return text;
}

TEST(PrepressTypstBook, TypesetBookBecomesPdfx3) {
  fs::path corpus = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  // The manuscript is optional on a machine, so its absence skips the test instead of failing it.
  if (!fs::exists(corpus)) GTEST_SKIP() << "no manuscript at " << corpus;
  std::string manuscript = slurp(corpus);
  std::size_t from = manuscript.find("W początkach roku 1878");
  ASSERT_NE(from, std::string::npos);
  // The excerpt ends at the first blank line at least 12000 bytes past its start, so no paragraph
  // and no multi-byte Polish letter is cut in half. With no such blank line, the length passed to
  // substr runs past the end and is clamped there.
  std::size_t to = manuscript.find("\n\n", from + 12000);

  util::TempDir dir("prepress-typst");
  util::write_atomic(dir.path() / "lalka.txt", manuscript.substr(from, to - from));
  util::write_atomic(dir.path() / "rycina.svg",
                     "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='60'>"
                     "<rect width='100' height='60' fill='#2e8b57'/><circle cx='50' cy='30' r='20' fill='#ffd700'/>"
                     "</svg>");
  // Trim 148 × 210 mm with 3 mm bleed on every side; the band at the top runs into the bleed.
  util::write_atomic(dir.path() / "ksiazka.typ",
                     "#set page(width: 154mm, height: 216mm, margin: (x: 21mm, y: 24mm))\n"
                     "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 10.5pt)\n"
                     "#set par(justify: true, first-line-indent: 1em)\n"
                     "#show heading: set text(fill: rgb(\"#8a1c1c\"))\n"
                     "#place(top + left, dx: -21mm, dy: -24mm, rect(width: 154mm, height: 14mm,"
                     " fill: gradient.linear(rgb(\"#8a1c1c\"), rgb(\"#1c3f8a\"))))\n"
                     "= I. Jak wygląda firma J. Mincel i S. Wokulski przez szkło butelek?\n"
                     "#align(center, image(\"rycina.svg\", width: 40mm))\n"
                     "#for p in read(\"lalka.txt\").split(\"\\n\\n\") [#p #parbreak()]\n");
  fs::path typeset = dir.path() / "ksiazka.pdf";
  export_::kompiluj(dir.path() / "ksiazka.typ", typeset);
  // The sheet is 154 × 216 mm, and 3 mm off each side leaves 154 - 6 = 148 by 216 - 6 = 210 mm for
  // the trim.
  ojson boxes = set_boxes(typeset, 3.0);
  ASSERT_TRUE(boxes.value("ok", false)) << boxes.dump();
  EXPECT_EQ(boxes["trimbox_mm"].dump(), "[148.0,210.0]");

  int typeset_pages = 0;
  std::string typeset_text = page_text(typeset, &typeset_pages);
  // Several pages are required, so that the checks made page by page below cover more than a title
  // page.
  ASSERT_GE(typeset_pages, 4);
  ojson before = preflight(typeset);
  // The same preflight that must pass at the end has to refuse the file here; otherwise the final
  // verdict would prove nothing about the conversion.
  EXPECT_FALSE(before["gotowy"].get<bool>()) << before.dump();  // Typst writes RGB
  EXPECT_EQ(before["informacje"]["przestrzeń"], "RGB");

  fs::path out = dir.path() / "ksiazka-druk.pdf";
  ojson r = to_pdfx(typeset, out, "Lalka — tom I", "FOGRA39", 3.0);
  // A failed conversion is reported as a key in the answer, so it is ruled out before the trim box
  // and the output file are read.
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  EXPECT_EQ(r["trimbox"].dump(), "[148.0,210.0]");

  QPDF q;
  q.processFile(out.c_str());
  EXPECT_TRUE(q.getPDFVersion() == "1.3" || q.getPDFVersion() == "1.4") << q.getPDFVersion();
  std::string raw = slurp(out);
  // Object streams belong to PDF 1.5 and later, so one would contradict the version checked above.
  // The search works on raw bytes because a stream's dictionary is written uncompressed even when
  // its data is not.
  EXPECT_EQ(raw.find("/ObjStm"), std::string::npos);
  QPDFObjectHandle intents = q.getRoot().getKey("/OutputIntents");
  // An assertion that stops the test, since the next line reads item 0.
  ASSERT_EQ(intents.getArrayNItems(), 1);
  EXPECT_EQ(intents.getArrayItem(0).getKey("/S").getName(), "/GTS_PDFX");
  QPDFObjectHandle info = q.getTrailer().getKey("/Info");
  EXPECT_EQ(info.getKey("/GTS_PDFXVersion").getUTF8Value(), "PDF/X-3:2002");
  // In the Info dictionary this value is a PDF name, not a boolean, hence the slash in the
  // comparison.
  EXPECT_EQ(info.getKey("/Trapped").getName(), "/False");
  EXPECT_TRUE(info.getKey("/CreationDate").isString());
  EXPECT_TRUE(info.getKey("/ModDate").isString());
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), "Lalka — tom I");
  // On every page the boxes must nest: trim within bleed, bleed within media. The two shape checks
  // come first because the comparisons read the boxes as rectangles.
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    QPDFObjectHandle d = page.getObjectHandle();
    ASSERT_TRUE(d.getKey("/TrimBox").isRectangle());
    ASSERT_TRUE(d.getKey("/BleedBox").isRectangle());
    EXPECT_TRUE(inside(rect(d.getKey("/TrimBox")), rect(d.getKey("/BleedBox"))));
    EXPECT_TRUE(inside(rect(d.getKey("/BleedBox")), rect(d.getKey("/MediaBox"))));
  }
  // Matching on a part of the name catches a device space and a calibrated one alike.
  for (const auto& name : _color_spaces(out, 1000)) EXPECT_EQ(name.find("RGB"), std::string::npos) << name;

  ojson check = preflight(out);
  // Comparing the dumped list with an empty one makes a failure print the problems themselves.
  EXPECT_EQ(check["problemy"].dump(), "[]");
  EXPECT_EQ(check["ostrzeżenia"].dump(), "[]");
  EXPECT_EQ(check["informacje"]["przestrzeń"], "CMYK");
  EXPECT_EQ(check["informacje"]["fonty_osadzone"], "tak");
  EXPECT_EQ(check["informacje"]["spad_mm"], 3.0);
  EXPECT_EQ(check["informacje"]["stron"], typeset_pages);
  EXPECT_TRUE(check["gotowy"].get<bool>());

  // The words survive the conversion, Polish letters included.
  int pages = 0;
  std::string text = page_text(out, &pages);
  EXPECT_EQ(pages, typeset_pages);
  // Each word is looked for before and after the conversion, which tells a word lost by the
  // conversion from one that was never readable in the typeset file.
  for (const char* word : {"Wokulski", "początkach", "jadłodajni"}) {
    EXPECT_NE(typeset_text.find(word), std::string::npos) << word;
    EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

// Ink of one page as MuPDF draws it in CMYK with colour management off: the exact values.
struct Ink {
  long cmy = 0;       // pixels with any cyan, magenta or yellow
  long k_only = 0;    // pixels with black and nothing else
  // These pixels are counted in k_only as well, so the two figures must not be added.
  long mid_grey = 0;  // black only, between 20 % and 80 %
};

// Pages count from 1, as mutool counts them. A missing tool, a failed run or an unexpected format
// throws, so no empty count can pass for a page without colour.
Ink ink_of_page(const fs::path& pdf, int page, const fs::path& dir) {
  const fs::path pam = dir / ("strona-" + std::to_string(page) + ".pam");
  const fs::path mutool = util::find_program("mutool");
  if (mutool.empty()) throw std::runtime_error("mutool not installed");
  // At 72 dpi one pixel is one point, so the pixel thresholds in the tests can be worked out from
  // sizes on the page.
  util::RunResult r = util::run_process({mutool.string(), "draw", "-N", "-c", "cmyk", "-r", "72", "-o", pam.string(),
                                         pdf.string(), std::to_string(page)});
  if (!r.started || r.exit_code != 0) throw std::runtime_error("mutool draw failed: " + r.err);
  const std::string data = slurp(pam);
  // A PAM file has a text header closed by this line, with the raw samples right behind it; the 7
  // added below is the length of the marker.
  const std::size_t start = data.find("ENDHDR\n");
  if (start == std::string::npos || data.find("DEPTH 4") == std::string::npos)
    throw std::runtime_error("not a CMYK PAM");
  Ink ink;
  // Four bytes make a pixel, in the order C, M, Y, K; the bound leaves out an incomplete pixel at
  // the end.
  for (std::size_t i = start + 7; i + 3 < data.size(); i += 4) {
    // Plain char may be signed, and a sample of 200 would then read as -56 and fail the range test
    // for grey.
    const auto c = static_cast<unsigned char>(data[i]), m = static_cast<unsigned char>(data[i + 1]),
               y = static_cast<unsigned char>(data[i + 2]), k = static_cast<unsigned char>(data[i + 3]);
    // One trace of colour puts the pixel here whatever its black. Bare paper, with all four at
    // zero, is counted nowhere.
    if (c || m || y)
      ++ink.cmy;
    else if (k) {
      ++ink.k_only;
      // Of 255, 20 % is 51 and 80 % is 204, both excluded; a 50 % grey lands near 128.
      if (k > 51 && k < 204) ++ink.mid_grey;
    }
  }
  return ink;
}

// Black and grey text and rules come out of the conversion in black ink alone; colour (a red rule,
// an RGB picture) still goes through the profile.
TEST(PrepressTypstBook, BlackAndGreyAreBlackInkOnly) {
  if (util::find_program("gs").empty() || util::find_program("mutool").empty())
    GTEST_SKIP() << "no Ghostscript or MuPDF";
  util::TempDir dir("prepress-ink");
  util::write_atomic(dir.path() / "rycina.svg",
                     "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='60'>"
                     "<rect width='100' height='60' fill='#2e8b57'/></svg>");
  std::string akapit;
  for (int i = 0; i < 20; ++i) akapit += "Pan Ignacy Rzecki prowadził sklep przy Krakowskim Przedmieściu. ";
  // Each page isolates one case: black text, then grey with a thin black rule, then colour.
  util::write_atomic(dir.path() / "ksiazka.typ",
                     "#set page(width: 148mm, height: 210mm, margin: 20mm)\n"
                     "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 10.5pt)\n"
                     "#set par(justify: true)\n" +
                         akapit +
                         "\n#pagebreak()\n"
                         "#line(length: 100%, stroke: 3pt + luma(50%))\n"
                         "#text(fill: luma(40%), size: 14pt)[Szary podpis pod kreską]\n"
                         "#v(1em)\n#line(length: 100%, stroke: 0.5pt)\n"
                         "#pagebreak()\n"
                         "#line(length: 100%, stroke: 3pt + rgb(\"#c0392b\"))\n"
                         "#image(\"rycina.svg\", width: 40mm)\n");
  fs::path typeset = dir.path() / "ksiazka.pdf";
  export_::kompiluj(dir.path() / "ksiazka.typ", typeset);
  fs::path out = dir.path() / "druk.pdf";
  // The page is set at its trim size and no boxes were added, so the bleed is zero.
  ojson r = to_pdfx(typeset, out, "Próba", "FOGRA39", 0.0);
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  int pages = 0;
  page_text(out, &pages);
  // The page numbers used below have a fixed meaning only if the book has exactly three pages.
  ASSERT_EQ(pages, 3);

  const Ink text = ink_of_page(out, 1, dir.path());
  EXPECT_EQ(text.cmy, 0) << "four-colour black in the text";
  // A blank page would also have no colour, so the black has to be there too.
  EXPECT_GT(text.k_only, 1000);
  const Ink rule = ink_of_page(out, 2, dir.path());
  EXPECT_EQ(rule.cmy, 0) << "four-colour grey in the rule";
  // The rule is 108 mm long, about 306 points, and 3 points thick: some 918 pixels. Grey turned
  // into solid black would fail here.
  EXPECT_GT(rule.mid_grey, 500) << "the grey stays grey";
  const Ink colour = ink_of_page(out, 3, dir.path());
  // The picture alone is about 113 by 68 points, or 7,700 pixels, so a conversion that turned
  // everything to black would fail.
  EXPECT_GT(colour.cmy, 1000);
  // The working copy of the source is gone.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("szary"), std::string::npos) << e.path();
}

// A book of many chapters, each opening a page and listed in the outline and the structure tree:
// pages reached through long chains of references come out in black ink as every other page.
TEST(PrepressTypstBook, EveryChapterOpeningIsBlackInkOnly) {
  if (util::find_program("gs").empty() || util::find_program("mutool").empty())
    GTEST_SKIP() << "no Ghostscript or MuPDF";
  util::TempDir dir("prepress-rozdzialy");
  std::string source =
      "#set page(width: 131mm, height: 201mm, margin: 21mm, header: context align(right)[Lalka])\n"
      "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 10.5pt)\n"
      "#show heading.where(level: 1): it => { pagebreak(weak: true); it }\n"
      "#outline()\n";
  // Every level 1 heading starts a page, so 25 chapters and the page of the outline make the 26
  // expected below.
  for (int i = 1; i <= 25; ++i)
    source += "= Rozdział " + std::to_string(i) +
              "\nPan Ignacy Rzecki prowadził sklep przy Krakowskim Przedmieściu.\n"
              "#line(length: 100%, stroke: 0.5pt + luma(50%))\n";
  util::write_atomic(dir.path() / "ksiazka.typ", source);
  fs::path typeset = dir.path() / "ksiazka.pdf";
  export_::kompiluj(dir.path() / "ksiazka.typ", typeset);
  // The boxes are set as the export sets them; qpdf's rewrite puts the catalogue first.
  ASSERT_TRUE(set_boxes(typeset, 3.0).value("ok", false));
  fs::path out = dir.path() / "druk.pdf";
  ojson r = to_pdfx(typeset, out, "Rozdziały", "FOGRA39", 3.0);
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  int pages = 0;
  page_text(out, &pages);
  ASSERT_EQ(pages, 26);
  // The loop takes in the outline page as well as the chapter openings.
  for (int p = 1; p <= pages; ++p) {
    const Ink ink = ink_of_page(out, p, dir.path());
    EXPECT_EQ(ink.cmy, 0) << "four-colour black on page " << p;
    // The bound is low because a chapter here is one sentence and a thin rule.
    EXPECT_GT(ink.k_only, 100) << p;
  }
  EXPECT_EQ(preflight(out)["problemy"].dump(), "[]");
}

}  // namespace
}  // namespace tarvo::core
