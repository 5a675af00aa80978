/*
 * Checks PDF opening, text extraction, layout analysis and rendering against real files. The
 * fixture typesets one two-page sample for the whole suite, and the tests that need it open their
 * own Document on it. Variants of the sample (rotated, encrypted, damaged) are written beside it
 * under other names, so the sample stays a fixed reference. Extracted text is compared through
 * page_text, which passes a page through analyse_layout and flattens the result. The last test
 * needs no PDF: it hands analyse_layout characters placed by hand.
 */
#include "util/pdf.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "../core/okladka/pdfy.hpp"
#include "../support/typeset.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"

namespace tarvo::util::pdf {
namespace {

using test_support::typeset;
using ::testing::HasSubstr;

// Flattens a page in the order analyse_layout returns it. A line ends in one newline and a box in
// one more, so comparing two results compares the words, the grouping into boxes and the reading
// order at once.
std::string page_text(const TextPage& page) {
  std::string out;
  for (const TextBox& b : analyse_layout(page)) {
    for (const LayoutLine& l : b.lines) out += l.text + "\n";
    out += "\n";
  }
  return out;
}

class PdfDocument : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. dir_ must exist before sample_, because typeset
  // writes into its path. The source gives page one a heading and a justified paragraph, and page
  // two a pair of columns split by an explicit column break.
  static void SetUpTestSuite() {
    dir_ = new TempDir("pdf");
    sample_ = new fs::path(typeset(dir_->path(), "probka", std::string(test_support::TYPST_PAGE_A6) + R"(
#set document(title: "  Lalka ", author: "Bolesław Prus")
#set par(justify: true)
#text(size: 16pt, weight: "bold")[Sklep]

Pan Ignacy wszedł do sklepu, w którym officyna i ﬁgury stały obok siebie, a subiekci uwijali
się przy ladzie, jakby od tego zależało ich życie.

#pagebreak()
#columns(2)[Lewa kolumna zaczyna się tutaj i ciągnie przez kilka wierszy aż do samego końca.
#colbreak()
Prawa kolumna zaczyna się tam i również ciągnie się przez kilka wierszy do końca.]
)"));
  }
  // The suite owns both objects through raw pointers, so no test may delete or reassign them.
  static void TearDownTestSuite() {
    delete sample_;
    delete dir_;
  }
  // Static, so shared by the whole suite. A test may add files to the folder under new names but
  // must not overwrite the sample, since later tests still read it.
  static TempDir* dir_;
  static fs::path* sample_;
};
TempDir* PdfDocument::dir_ = nullptr;
fs::path* PdfDocument::sample_ = nullptr;

TEST_F(PdfDocument, PagesSizesAndInformation) {
  const Document doc = Document::open(*sample_);
  EXPECT_EQ(doc.page_count(), 2);
  EXPECT_FALSE(doc.repaired());
  // Page indexes count from zero, so this is the second page. A6 is 105 × 148 mm; at 72 points to
  // an inch of 25.4 mm that makes about 297.64 × 419.53 points.
  const PageSize size = doc.page_size(1);
  EXPECT_NEAR(size.width, 105 * 72 / 25.4, 0.01);
  EXPECT_NEAR(size.height, 148 * 72 / 25.4, 0.01);
  EXPECT_EQ(doc.info("Title"), "  Lalka ");        // as stored; callers trim
  EXPECT_EQ(doc.info("Author"), "Bolesław Prus");  // a UTF-16 string decoded
  // An entry the document does not hold gives no value, which callers can tell from an empty one.
  EXPECT_EQ(doc.info("Subject"), std::nullopt);
  try {
    (void)doc.text_page(2);
    // FAIL returns from the test, so a call that does not throw cannot pass unnoticed.
    FAIL() << "page 3 of 2 was read";
  } catch (const PdfError& e) {
    // Index 2 is one past the end of a two-page document. The message counts pages from one for
    // the reader, hence page 3.
    EXPECT_EQ(e.kind(), PdfError::Kind::page);
    EXPECT_THAT(e.what(), HasSubstr("Nie ma strony 3"));
  }
}

TEST_F(PdfDocument, CharactersCarryBoxesSizesAndPdfFontNames) {
  const Document doc = Document::open(*sample_);
  const TextPage page = doc.text_page(0);
  ASSERT_FALSE(page.chars.empty());
  EXPECT_EQ(page.chars.front().c, U'S');
  const Char& heading = page.chars.front();
  EXPECT_DOUBLE_EQ(heading.size, 16.0);
  EXPECT_NEAR(heading.box.height(), 16.0, 1e-3);  // descent to descent + size
  // The subset prefix the PDF gives its fonts stays part of the name.
  EXPECT_TRUE(Regex("^[A-Z]{6}\\+LibertinusSerif-Bold$").full_match(heading.font)) << heading.font;
  // The heading "Sklep" has no capital P, so the first one found opens the paragraph "Pan Ignacy".
  const auto body = std::find_if(page.chars.begin(), page.chars.end(), [](const Char& c) { return c.c == U'P'; });
  ASSERT_NE(body, page.chars.end());
  EXPECT_DOUBLE_EQ(body->size, 11.0);
  EXPECT_TRUE(Regex("^[A-Z]{6}\\+LibertinusSerif-Regular$").full_match(body->font)) << body->font;
  // y grows upwards: the heading stands above the body, both inside the page.
  EXPECT_GT(heading.box.y0, body->box.y1);
  EXPECT_LT(heading.box.y1, page.height);
  EXPECT_GT(body->box.x0, 0);
  // The origin lies on the baseline: above the bottom of the box by the descent, and below its
  // top.
  EXPECT_LT(body->origin.y, body->box.y1);
  EXPECT_GT(body->origin.y, body->box.y0);
}

TEST_F(PdfDocument, LayoutGroupsLinesAndReadsColumnsInOrder) {
  const Document doc = Document::open(*sample_);
  const std::vector<TextBox> first = analyse_layout(doc.text_page(0));
  // One box for the heading and one for the paragraph. The size is asserted, not just expected,
  // because the lines below index into the result.
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(first[0].lines.size(), 1u);
  EXPECT_EQ(first[0].lines[0].text, "Sklep");
  // Justified lines: one space per gap even where the page draws a space and stretches the gap;
  // expanded ligatures stay inside their word.
  std::string body;
  // The sample's source spells "ﬁgury" with the single ligature character U+FB01; the text must
  // come back with a separate f and i or a search for the plain word would miss it.
  for (const LayoutLine& l : first[1].lines) body += l.text;
  EXPECT_THAT(body, HasSubstr("Pan Ignacy wszedł do sklepu, w którym officyna i figury stały"));
  EXPECT_EQ(body.find("  "), std::string::npos) << body;
  for (std::size_t i = 1; i < first[1].lines.size(); ++i)
    EXPECT_GT(first[1].lines[i - 1].box.y1, first[1].lines[i].box.y1);  // top line first

  const std::string columns = page_text(doc.text_page(1));
  const std::size_t left = columns.find("Lewa kolumna"), right = columns.find("Prawa kolumna");
  ASSERT_NE(left, std::string::npos) << columns;
  ASSERT_NE(right, std::string::npos) << columns;
  EXPECT_LT(left, right);
  // This fragment ends the left column only; the right one ends in "do końca.", so a hit cannot
  // come from there. If the fragment is missing, find gives npos, the largest size_t, and the
  // comparison fails too.
  EXPECT_LT(columns.find("mego końca."), right) << columns;  // the whole left column first
}

TEST_F(PdfDocument, RendersWholePagesAndParts) {
  const Document doc = Document::open(*sample_);
  const PageSize size = doc.page_size(0);
  RenderOptions ro;
  ro.scale = 2.0;
  ro.gray = true;
  const Pixmap grey = doc.render(0, ro);
  EXPECT_EQ(grey.components, 1);
  // The page is not a whole number of pixels wide (297.64 × 2 = 595.28), so rounding either way is
  // accepted.
  EXPECT_NEAR(grey.width, size.width * 2, 1.0);
  EXPECT_NEAR(grey.height, size.height * 2, 1.0);
  // One byte per pixel and no padding at the row ends, so the sample count is exactly width ×
  // height.
  ASSERT_EQ(grey.samples.size(), std::size_t(grey.width) * std::size_t(grey.height));
  EXPECT_EQ(grey.samples.front(), 255);                                        // white margin
  EXPECT_LT(*std::min_element(grey.samples.begin(), grey.samples.end()), 80);  // black type
  // Only the eight-byte PNG signature is compared; the encoded pixels are not checked here.
  EXPECT_EQ(grey.png().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // The top 40 points hold the heading; the same area rendered alone is 40 × 2 pixels high.
  RenderOptions part;
  part.scale = 2.0;
  // Rect takes x0, y0, x1, y1 in points with y growing upwards, so the top strip runs from height
  // − 40 to height, about 379.53 to 419.53.
  part.clip = Rect{0, size.height - 40, size.width, size.height};
  const Pixmap top = doc.render(0, part);
  // Without the gray option a pixel has three components, and a clip does not change that.
  EXPECT_EQ(top.components, 3);
  EXPECT_NEAR(top.height, 80, 1.0);
  EXPECT_LT(*std::min_element(top.samples.begin(), top.samples.end()), 80);

  // With alpha the unpainted margin is transparent, the type opaque.
  RenderOptions clear;
  clear.gray = true;
  clear.alpha = true;
  const Pixmap see_through = doc.render(0, clear);
  // Grey and alpha alternate, so the odd indexes hold the alpha values: samples[1] belongs to the
  // first pixel, and the loop below steps by two from there.
  ASSERT_EQ(see_through.components, 2);
  EXPECT_EQ(see_through.samples[1], 0);
  std::uint8_t most = 0;
  for (std::size_t i = 1; i < see_through.samples.size(); i += 2) most = std::max(most, see_through.samples[i]);
  EXPECT_EQ(most, 255);
  EXPECT_EQ(see_through.png().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  RenderOptions huge;
  huge.scale = 100.0;
  // At scale 100 the page would need roughly 29764 × 41953 pixels, about 1.25 thousand million,
  // far over this ceiling of one million.
  huge.max_pixels = 1'000'000;
  try {
    (void)doc.render(0, huge);
    FAIL() << "a render over the ceiling was made";
  } catch (const PdfError& e) { EXPECT_EQ(e.kind(), PdfError::Kind::too_large); }
}

// Drawing that would take hours ends at its bound with its own kind of error; the same document
// still renders a page that draws in time.
TEST_F(PdfDocument, RenderEndsAtItsTimeBound) {
  const fs::path slow = dir_->path() / "wolna.pdf";
  test_okladka::wolna_strona(slow, 4, 1000);  // a million fills of the whole page
  const Document doc = Document::open(slow);
  RenderOptions bounded;
  bounded.max_seconds = 0.3;
  try {
    (void)doc.render(0, bounded);
    FAIL() << "the render was not stopped";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::too_slow);
    // The message names the file without its folder and writes 0.3 with a decimal comma, as Polish
    // does.
    EXPECT_THAT(e.what(), HasSubstr("wolna.pdf trwa ponad 0,3 s"));
  }
  // A bound the page stays well within must not disturb the render.
  bounded.max_seconds = 30;
  const Pixmap ok = Document::open(*sample_).render(0, bounded);
  EXPECT_GT(ok.width, 0);
}

// Each thread opens its own Document, and none is passed between threads. The reference text is
// made before the first thread starts.
TEST_F(PdfDocument, SeparateDocumentsReadOnSeparateThreads) {
  const std::string expected = page_text(Document::open(*sample_).text_page(0));
  std::vector<std::string> got(6);
  std::vector<std::thread> threads;
  // The thread captures t by value, because the loop changes it while threads run. got has its
  // full size beforehand and each thread writes only its own element, so no lock is needed.
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      const Document doc = Document::open(*sample_);
      for (int round = 0; round < 5; ++round) got[t] = page_text(doc.text_page(0));
      // Ending with a render lets one thread draw while others may still be extracting text.
      RenderOptions ro;
      ro.scale = 0.5;
      (void)doc.render(1, ro);
    });
  // Joining comes before reading got; until then the threads may still be writing to it.
  for (std::thread& th : threads) th.join();
  for (const std::string& g : got) EXPECT_EQ(g, expected);
}

TEST_F(PdfDocument, RotationIsApplied) {
  const fs::path rotated = dir_->path() / "obrot.pdf";
  // Only page one is turned. Page two keeps the original size and serves as the reference, so page
  // one must have its width and height swapped.
  test_support::qpdf({sample_->string(), "--rotate=+90:1", rotated.string()});
  const Document doc = Document::open(rotated);
  const PageSize a = doc.page_size(0), b = doc.page_size(1);
  EXPECT_NEAR(a.width, b.height, 0.01);
  EXPECT_NEAR(a.height, b.width, 0.01);
  const TextPage page = doc.text_page(0);
  EXPECT_NEAR(page.width, a.width, 0.01);
  // Boxes must be in the coordinates of the turned page. The heading lies in the top 40 points of
  // the upright page, above y = 379, while the turned page is only about 298 high, so an
  // untransformed box would fail. Half a point is allowed for glyphs that overhang an edge.
  for (const Char& c : page.chars) {
    EXPECT_GE(c.box.x0, -0.5);
    EXPECT_LE(c.box.x1, page.width + 0.5);
    EXPECT_GE(c.box.y0, -0.5);
    EXPECT_LE(c.box.y1, page.height + 0.5);
  }
}

TEST_F(PdfDocument, PasswordsAndDamage) {
  const fs::path dir = dir_->path();
  const fs::path locked = dir / "haslo.pdf", open_pw = dir / "wlasciciel.pdf";
  // qpdf takes the user password, then the owner password, then the key length in bits.
  test_support::qpdf({"--encrypt", "tajne", "wlasciciel", "256", "--", sample_->string(), locked.string()});
  test_support::qpdf({"--encrypt", "", "wlasciciel", "256", "--", sample_->string(), open_pw.string()});

  // The text of the untouched sample, which each readable variant below must reproduce exactly.
  const std::string original = page_text(Document::open(*sample_).text_page(0));
  // An empty user password opens; the information is decrypted too.
  const Document opened = Document::open(open_pw);
  EXPECT_EQ(page_text(opened.text_page(0)), original);
  EXPECT_EQ(opened.info("Author"), "Bolesław Prus");
  EXPECT_EQ(page_text(Document::open(locked, "tajne").text_page(0)), original);

  std::string bytes = read_file(*sample_);
  // A cross-reference pointing nowhere is rebuilt.
  const std::size_t sx = bytes.rfind("startxref");
  ASSERT_NE(sx, std::string::npos);
  // Everything before the last startxref is kept, so the objects are intact and only the way to
  // find them is broken. That is why the full text can still be expected.
  test_support::write_bytes(dir / "xref.pdf", bytes.substr(0, sx) + "startxref\n999999\n%%EOF\n");
  const Document repaired = Document::open(dir / "xref.pdf");
  EXPECT_TRUE(repaired.repaired());
  EXPECT_EQ(page_text(repaired.text_page(0)), original);

  test_support::write_bytes(dir / "pusty.pdf", "");
  test_support::write_bytes(dir / "tekst.pdf", "To nie jest PDF, tylko zwykły tekst.\n");
  // A folder with a PDF's name exists as a path but cannot be read as a file, and must give an
  // ordinary PdfError.
  fs::create_directory(dir / "folder.pdf");
  struct Case {
    fs::path path;
    PdfError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {locked, PdfError::Kind::encrypted, "zabezpieczony hasłem"},
      {dir / "brak.pdf", PdfError::Kind::unreadable, "Nie ma pliku: "},
      {dir / "pusty.pdf", PdfError::Kind::unreadable, "Plik PDF jest pusty"},
      {dir / "tekst.pdf", PdfError::Kind::unreadable, "Nie można odczytać pliku PDF"},
      {dir / "folder.pdf", PdfError::Kind::unreadable, "folder"},
  };
  for (const Case& c : cases) {
    try {
      (void)Document::open(c.path);
      // ADD_FAILURE, unlike FAIL, does not return, so the remaining cases still run.
      ADD_FAILURE() << c.path << " opened";
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.path;
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.path;
    }
  }
  // A wrong password throws just as a missing one does; only the exception type is checked.
  EXPECT_THROW((void)Document::open(locked, "zle"), PdfError);
}

TEST(PdfLayout, WordGapsLinesAndBlankLines) {
  // Characters placed by hand: "ab" then a gap of 3 points, "cd" (a new word), a line far below,
  // and a line holding only spaces.
  auto ch = [](char32_t c, double x, double y, double w = 5, double size = 10) {
    Char out;
    out.c = c;
    out.size = size;
    // x and y are the lower left corner. With the default width of 5 and size of 10, a character
    // at x = 10 spans 10 to 15, and its origin lies 2 points above the bottom edge.
    out.box = {x, y, x + w, y + size};
    out.origin = {x, y + 2};
    return out;
  };
  TextPage page;
  page.width = 300;
  page.height = 300;
  // "b" ends at 20 and "c" starts at 23, a gap of 3 that becomes a space. "d" is raised by 0.4 and
  // must still join the line. The two spaces at y = 100 form no box, which leaves two boxes for
  // three rows.
  page.chars = {ch(U'a', 10, 200), ch(U'b', 15, 200),   ch(U'c', 23, 200), ch(U'd', 28, 200.4),
                ch(U'e', 10, 150), ch(U'f', 15.2, 150), ch(U' ', 10, 100), ch(U' ', 15, 100)};
  const std::vector<TextBox> boxes = analyse_layout(page);
  ASSERT_EQ(boxes.size(), 2u);
  ASSERT_EQ(boxes[0].lines.size(), 1u);
  EXPECT_EQ(boxes[0].lines[0].text, "ab cd");
  // The values are indexes into page.chars. The space in "ab cd" was inserted by the layout, so it
  // has no index: five characters of text, four entries.
  EXPECT_EQ(boxes[0].lines[0].chars, (std::vector<std::size_t>{0, 1, 2, 3}));
  // The line's box encloses all its characters, so the raised "d" sets the top: 200.4 + 10.
  EXPECT_DOUBLE_EQ(boxes[0].lines[0].box.y1, 210.4);
  EXPECT_EQ(boxes[1].lines[0].text, "ef");  // 0.2 points is below the word margin (0.1 × 10)
}

}  // namespace
}  // namespace tarvo::util::pdf
