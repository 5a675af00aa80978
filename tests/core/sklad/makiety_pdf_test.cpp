// The page model against real typeset books: scene breaks and footnotes placed as the PDF places
// them, every line on the body's grid, and stanzas kept from standing alone at a page's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "../../support/proza.hpp"
#include "core/sklad/dociaganie.hpp"
#include "core/sklad/dociaganie_detail.hpp"
#include "core/sklad/makieta.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/przebiegi_detail.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using tarvo::util::ojson;

namespace {

using test_support::Proza;

class MakietyPdf : public ::testing::Test {
 protected:
  util::TempDir dir_{"makiety"};
  Layout lay_;
  // The book typeset once in `lay`, with no line fitting.
  fs::path bez_dociagania(Book book, const Layout& lay) {
    ExportOptions bez;
    bez.dociaganie = false;
    const fs::path pdf = dir_.path() / "bez_dociagania.pdf";
    export_pdf(book, lay, pdf, bez);
    return pdf;
  }
  // Every chapter has a model, and it sets the pages the PDF has.
  static void kazdy_jak_w_pdf(const std::vector<std::optional<std::pair<std::vector<int>, std::vector<int>>>>& makiety,
                              const Book& book) {
    ASSERT_EQ(makiety.size(), book.chapters.size());
    for (std::size_t r = 0; r < makiety.size(); ++r) {
      ASSERT_TRUE(makiety[r]) << "chapter " << r;
      EXPECT_EQ(makiety[r]->first, makiety[r]->second) << "chapter " << r;
    }
  }
  // What ends a chapter of the page-model tests: enough for a full page, whose lines tell the model
  // a page's room, and a paragraph of several lines, inside which the line pitch is measured.
  static void dopelnij(Chapter& ch, Proza& proza) {
    for (int i = 0; i < 40; ++i) ch.blocks.push_back(Block(BlockType::PARAGRAPH, "Tak " + proza.slowo() + "."));
    ch.blocks.push_back(Block(BlockType::PARAGRAPH, proza.akapit(4, 4)));
  }
};

TEST_F(MakietyPdf, ThePageModelBreaksSceneBreaksAsTheBookDoes) {
  // Chapters of one-line paragraphs with a scene break after more and more of them, so that the
  // break meets the first page's foot at every offset: the glyph just fitting (the page ends with
  // it), just not (the whole break opens the next page), and the break right at a page top.
  Proza proza(5);
  Book book;
  for (int c = 0; c < 14; ++c) {
    Chapter ch("Rozdział " + std::to_string(c + 1));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int i = 0; i < 12 + c; ++i) ch.blocks.push_back(Block(BlockType::PARAGRAPH, "Tak " + proza.slowo() + "."));
    ch.blocks.push_back(Block(BlockType::SCENE_BREAK, ""));
    dopelnij(ch, proza);
    book.chapters.push_back(std::move(ch));
  }
  const fs::path pdf = bez_dociagania(book, lay_);
  const auto makiety = _makiety_pdf(book, lay_, pdf);
  ASSERT_EQ(makiety.size(), book.chapters.size());

  // The chapters meet both ends of a page: a glyph last on one, and a break opening one.
  const auto strony = wiersze_stron(pdf, lay_.size_pt);
  int pelna = 0;
  for (const auto& w : strony) pelna = std::max(pelna, static_cast<int>(w.size()));
  int u_stopy = 0, u_gory = 0;
  for (std::size_t s = 1; s < strony.size(); ++s) {
    if (strony[s].empty() || strony[s - 1].empty()) continue;
    if (strony[s - 1].back().tekst == "* * *")
      ++u_stopy;
    else if (strony[s].front().tekst == "* * *")
      ++u_gory;
  }
  EXPECT_GE(u_stopy, 1) << "no glyph ends a page";
  EXPECT_GE(u_gory, 1) << "no break opens a page";
  for (std::size_t r = 0; r < makiety.size(); ++r) {
    ASSERT_TRUE(makiety[r]) << "chapter " << r << " of " << strony.size() << " pages, full " << pelna;
    EXPECT_EQ(makiety[r]->first, makiety[r]->second) << "chapter " << r;
  }
}

TEST_F(MakietyPdf, HeadingsSubtitlesAndSceneBreaksKeepEveryLineOnTheBodyGrid) {
  // Chapters whose headings run to one or two lines, one with a subtitle, with scene breaks (with
  // the glyph and without) after more and more paragraphs, on a trim whose text block holds a
  // part of a line more: every line stands a whole number of line steps below a full page's
  // first, so no page ends below the others and no page is reported as long.
  Proza proza(11);
  for (const char* glif : {"* * *", ""}) {
    Book book;
    for (int c = 0; c < 8; ++c) {
      Chapter ch(c % 2 ? "Rozdział " + std::to_string(c + 1) : "Rozdział o tytule na tyle długim, że zajmuje dwa wiersze");
      Block naglowek(BlockType::CHAPTER, ch.title);
      if (c == 3) naglowek.meta["podtytul"] = "Podtytuł rozdziału";
      ch.blocks.push_back(std::move(naglowek));
      for (int i = 0; i < 40; ++i) {
        if (i == 3 + 2 * c || i == 25 + c) ch.blocks.push_back(Block(BlockType::SCENE_BREAK, ""));
        ch.blocks.push_back(Block(BlockType::PARAGRAPH, proza.akapit(1, 3)));
      }
      book.chapters.push_back(std::move(ch));
    }
    Layout lay = lay_;
    lay.trim = "125x195";
    lay.scene_break_glyph = glif;
    const auto strony = wiersze_stron(bez_dociagania(book, lay), lay.size_pt);
    std::size_t pelna = 0;
    for (const auto& w : strony) pelna = std::max(pelna, w.size());
    std::map<double, int> gory;
    double krok = 0;
    for (const auto& w : strony)
      if (w.size() == pelna) ++gory[w.front().y], krok = (w.front().y - w.back().y) / static_cast<double>(pelna - 1);
    ASSERT_FALSE(gory.empty());
    const double gora = std::max_element(gory.begin(), gory.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    int poza = 0;
    for (std::size_t s = 0; s < strony.size(); ++s)
      for (const Wiersz& w : strony[s]) {
        const double k = (gora - w.y) / krok;
        if (std::fabs(k - std::round(k)) * krok > 1.0) {
          ++poza;
          ADD_FAILURE() << "glyph \"" << glif << "\", page " << s + 1 << ": line off the grid by "
                        << (k - std::round(k)) * krok << " pt: " << w.tekst;
          break;
        }
      }
    EXPECT_EQ(poza, 0);
  }
}

TEST_F(MakietyPdf, NoLineOfAStanzaStandsAloneAtAPageTopOrFoot) {
  // Stanzas of three to seven lines set apart, as a book of verse sets them, running over many
  // pages at every offset: a page never opens with a stanza's last line alone nor ends with its
  // first, while fitting is on (which leaves prose page ends to its corrections).
  Proza proza(13);
  Book book;
  Chapter ch("Wiersze");
  ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
  for (int z = 0; z < 60; ++z) {
    std::string zwrotka;
    for (int w = 0; w < 3 + z % 5; ++w) zwrotka += (w ? "\n" : "") + proza.zdanie();
    ch.blocks.push_back(Block(BlockType::PARAGRAPH, zwrotka));
  }
  book.chapters.push_back(std::move(ch));
  Layout lay = lay_;
  lay.para_spacing_em = 1.0;
  lay.indent_em = 0;
  lay.justify = false;
  const auto strony = wiersze_stron(bez_dociagania(book, lay), lay.size_pt);
  std::vector<std::string> teksty;
  for (const Block* b : akapity(book)) teksty.push_back(_znormalizuj(b->text));
  const auto akap = _akapity_wierszy(strony, teksty);
  ASSERT_GE(strony.size(), 4u);
  int samotne = 0;
  for (std::size_t s = 1; s < akap.size(); ++s) {
    if (akap[s].empty() || akap[s - 1].empty() || akap[s].front() < 0 || akap[s].front() != akap[s - 1].back()) continue;
    const int a = akap[s].front();
    const bool sam_u_gory = akap[s].size() < 2 || akap[s][1] != a;
    const bool sam_u_dolu = akap[s - 1].size() < 2 || akap[s - 1][akap[s - 1].size() - 2] != a;
    if (sam_u_gory || sam_u_dolu) {
      ++samotne;
      ADD_FAILURE() << "stanza " << a << " broken over pages " << s << "–" << s + 1 << " with a line alone";
    }
  }
  EXPECT_EQ(samotne, 0);
}

TEST_F(MakietyPdf, ThePageModelPlacesFootnotesAsTheBookDoes) {
  // Chapters of one-line paragraphs with a footnoted paragraph after more and more of them, so
  // that its note meets the first page's foot at every offset: a note of a line, one of several
  // lines that may be broken over the page, a reference in the first line of a paragraph of three,
  // two notes at once, notes on the first and the last line of a long paragraph, a note whose
  // lines go on with figures (a line of it opening with a number opens no note), and three notes of
  // several lines on one line, the last long enough to be broken after the lines of it that fit.
  Proza proza(7);
  Book book;
  for (int c = 0; c < 42; ++c) {
    Chapter ch("Rozdział " + std::to_string(c + 1));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int i = 0; i < 10 + c / 3; ++i) ch.blocks.push_back(Block(BlockType::PARAGRAPH, "Tak " + proza.slowo() + "."));
    Block b(BlockType::PARAGRAPH, "");
    switch (c % 7) {
      case 0:
        b.text = "Tak " + proza.slowo() + ".\x04";
        b.meta["przypisy"] = ojson::array({proza.zdanie()});
        break;
      case 1:
        b.text = "Tak " + proza.slowo() + ".\x04";
        b.meta["przypisy"] = ojson::array({proza.akapit(4, 4)});
        break;
      case 2:
        b.text = "Tak\x04 " + proza.akapit(3, 3);
        b.meta["przypisy"] = ojson::array({proza.zdanie()});
        break;
      case 3:
        b.text = "Tak " + proza.slowo() + ".\x04 Nie " + proza.slowo() + ".\x04";
        b.meta["przypisy"] = ojson::array({proza.zdanie(), proza.zdanie() + " " + proza.zdanie()});
        break;
      case 4:
        b.text = "Tak\x04 " + proza.akapit(6, 6) + "\x04";
        b.meta["przypisy"] = ojson::array({proza.zdanie() + " " + proza.zdanie(), proza.akapit(2, 2)});
        break;
      case 6:
        b.text = "Tak " + proza.slowo() + ".\x04\x04\x04";
        b.meta["przypisy"] = ojson::array({proza.akapit(2, 2), proza.akapit(3, 3), proza.akapit(14, 14)});
        break;
      default: {
        std::string lata;
        for (int rok = 1801; rok < 1861; ++rok) lata += " " + std::to_string(rok);
        b.text = "Tak " + proza.slowo() + ".\x04";
        b.meta["przypisy"] = ojson::array({"Lata:" + lata + "."});
      }
    }
    ch.blocks.push_back(std::move(b));
    dopelnij(ch, proza);
    book.chapters.push_back(std::move(ch));
  }
  const auto makiety = _makiety_pdf(book, lay_, bez_dociagania(book, lay_));
  ASSERT_NO_FATAL_FAILURE(kazdy_jak_w_pdf(makiety, book));
}

TEST_F(MakietyPdf, ThePageModelHoldsWhereEveryPageHasNotes) {
  // Every paragraph refers to a note of one to three lines: no page is full without notes, so the
  // body's room is known only down to where the notes end, and no page of them runs past the block.
  Proza proza(17);
  Book book;
  for (int c = 0; c < 4; ++c) {
    Chapter ch("Rozdział " + std::to_string(c + 1));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int i = 0; i < 60; ++i) {
      Block b(BlockType::PARAGRAPH, proza.akapit(1, 4) + "\x04");
      b.meta["przypisy"] = ojson::array({proza.akapit(1, 2)});
      ch.blocks.push_back(std::move(b));
    }
    book.chapters.push_back(std::move(ch));
  }
  const fs::path pdf = bez_dociagania(book, lay_);
  const auto makiety = _makiety_pdf(book, lay_, pdf);
  ASSERT_NO_FATAL_FAILURE(kazdy_jak_w_pdf(makiety, book));
  modele::Ocena o;
  o.strony = wiersze_stron(pdf, lay_.size_pt, &o.przypisy);
  std::vector<std::string> teksty;
  for (const Block* b : akapity(book)) teksty.push_back(_znormalizuj(b->text));
  o.akapity = _akapity_wierszy(o.strony, teksty);
  std::vector<int> rozdzial;
  for (std::size_t r = 0; r < book.chapters.size(); ++r) rozdzial.insert(rozdzial.end(), 60, static_cast<int>(r));
  EXPECT_EQ(modele::dlugie_strony(o, rozdzial, book.chapters.size()), std::vector<int>{});
}

}  // namespace
