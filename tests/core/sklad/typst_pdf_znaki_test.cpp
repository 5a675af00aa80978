// Watermarks, the shipped typefaces and copy marks in PDFs typeset through the real Typst worker.
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/znaki/watermark.hpp"
#include "../../support/pdf_facts.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"
#include "typst_pdf_wspolne.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using namespace tarvo::test_support;
using tarvo::util::ojson;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace tarvo::test_typst_pdf;

TEST(ExportPdf, WatermarksAreDrawn) {
  tarvo::util::TempDir tmp("typeset");
  Book book;
  std::vector<Block> blocks = {heading("Jeden", 1)};
  for (int i = 0; i < 12; ++i)
    blocks.emplace_back(BlockType::PARAGRAPH, tarvo::util::join(std::vector<std::string>(80, "słowo"), " ") + ".");
  book.chapters.emplace_back("R", blocks);
  Layout lay;
  lay.dociaganie = false;
  tarvo::util::write_atomic(tmp.path() / "znak.png", image_bytes(3000, 1000, ".png"));
  ExportOptions opts;
  ImageWatermark wm;
  wm.path = (tmp.path() / "znak.png").string();
  wm.scale_pct = 50.0;
  opts.image_watermark = wm;
  opts.keep_source = true;
  fs::create_directories(tmp.path() / "out");
  Export e = typeset(book, lay, tmp.path() / "out" / "obraz.pdf", opts);
  ASSERT_GE(e.pages.size(), 2u);
  EXPECT_EQ(e.result["znak_wodny_obraz"], true);
  EXPECT_EQ(e.result["ostrzeżenia"], ojson::array({"Obraz znaku wodnego zmniejszono do 2400 × 800 px."}));
  for (const auto& p : e.pages) {
    ASSERT_EQ(p.images.size(), 1u);
    EXPECT_NEAR(p.images[0].w(), 72.5 * PT, 0.5);
    EXPECT_NEAR((p.images[0].y0 + p.images[0].y1) / 2, p.height / 2, 1.0);
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "out" / "_znak_wodny.png"));

  // Without keep_source the call's prepared watermark never lands beside the output; the one
  // kept above belongs to the earlier call and stays.
  fs::remove(tmp.path() / "out" / "_znak_wodny.png");
  opts.keep_source = false;
  opts.image_watermark->first_page_only = true;
  opts.image_watermark->position = "gora";
  e = typeset(book, lay, tmp.path() / "out" / "pierwsza.pdf", opts);
  EXPECT_EQ(e.pages[0].images.size(), 1u);
  EXPECT_NEAR(e.pages[0].images[0].y0, 0.0, 1.0);
  for (std::size_t i = 1; i < e.pages.size(); ++i) EXPECT_TRUE(e.pages[i].images.empty());
  EXPECT_FALSE(fs::exists(tmp.path() / "out" / "_znak_wodny.png"));

  // The text watermark stands turned on every page.
  ExportOptions text;
  text.watermark = "Egzemplarz dla Jana #7";
  e = typeset(book, lay, tmp.path() / "out" / "tekst.pdf", text);
  for (const auto& p : e.pages) {
    bool turned = false;
    for (const auto& l : p.lines)
      if (!l.horizontal && norm(l.text).find(norm("Egzemplarz dla Jana #7")) != std::string::npos) turned = true;
    EXPECT_TRUE(turned);
  }
}

// The Polish letters, quotes, dashes, ellipsis and no-break spaces are drawn in every shipped
// family, from the family's own font, which is embedded.
TEST(ExportPdf, EveryShippedFamilyDrawsPolish) {
  tarvo::util::TempDir tmp("typeset");
  const std::string sample = "Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ „cytat” – myśl — koniec… 10\u00a0zł";
  Book book;
  book.chapters.emplace_back("R", std::vector<Block>{Block(BlockType::PARAGRAPH, sample)});
  Layout lay;
  lay.dociaganie = false;
  lay.running_head = "brak";
  for (const auto& [family, _] : BOOK_FONTS) {
    SCOPED_TRACE(family);
    lay.font = family;
    const fs::path out = tmp.path() / "probka.pdf";
    Export e = typeset(book, lay, out);
    EXPECT_EQ(e.result["font"], family);
    EXPECT_EQ(e.result["ostrzeżenia"], ojson::array());
    ASSERT_EQ(e.pages.size(), 1u);
    const Line* line = nullptr;
    for (const auto& l : e.pages[0].lines)
      if (l.text.rfind("Zażółć", 0) == 0) line = &l;
    ASSERT_NE(line, nullptr) << e.pages[0].text();
    // A no-break space reads back as a space; it kept "10 zł" on one line.
    EXPECT_EQ(line->text, tarvo::util::replace_all(sample, "\u00a0", " "));
    std::string compact = family;
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    for (const auto& f : line->fonts) {
      std::string name = f.substr(f.find('+') == std::string::npos ? 0 : f.find('+') + 1);
      name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
      if (family != "New Computer Modern") { EXPECT_EQ(name.rfind(compact.substr(0, 6), 0), 0u) << f; }
    }
    EXPECT_EQ(fonts_not_embedded(out), std::vector<std::string>{});
  }
}

// A marked copy: the invisible marks placed in the book reach the typeset PDF's text layer, so a
// text copied out of the PDF still names the copy.
TEST(ExportPdf, CopyMarksReachTheTextLayer) {
  tarvo::util::TempDir tmp("typst-pdf-znak");
  Book book;
  book.meta.title = "Znakowana";
  Chapter ch{"Rozdział pierwszy", {}};
  for (int i = 0; i < 6; ++i)
    ch.blocks.emplace_back(BlockType::PARAGRAPH,
                           "Wokulski szedł powoli przez Krakowskie Przedmieście, patrząc na sklepy i ludzi, "
                           "którzy mijali go obojętnie, jakby nikt nie wiedział, dokąd i po co idzie.");
  book.chapters.push_back(ch);
  const std::string code = make_code("Jan Kowalski", "Z-1", "klucz-testowy");
  ASSERT_GT(embed_fingerprint(book, code, 120), 0);
  Layout lay;
  lay.dociaganie = false;
  Export e = typeset(book, lay, tmp.path() / "znak.pdf");
  std::string text;
  for (const auto& p : e.pages) text += p.text();
  EXPECT_EQ(extract_fingerprint(text), std::vector<std::string>{code});
}
