// Checks of typeset pages: lone lines read from PDFs typeset by Typst, and the leftovers of a
// line-fitting report.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/tekst/kontrola_detail.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Each page: its lines, one paragraph each, then a page break.
struct Source {
  // An empty inner list still takes up a page, because typeset puts a break between neighbouring
  // entries: with {A, {}, B} the text of B lands on page 3.
  std::vector<std::vector<std::string>> pages;
  std::string header;     // Typst content of the running head; empty for none
  std::string numbering;  // page numbering pattern; empty for none
};

// A page of `n` distinct lines.
std::vector<std::string> full(int page, int n) {
  // Page and line number make each text unique within a document, so no line made here repeats
  // from page to page and gets dropped the way the recurring "Tak." does further down.
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i)
    lines.push_back("Strona " + std::to_string(page) + ", wiersz " + std::to_string(i) + ".");
  return lines;
}

class Sklad : public ::testing::Test {
 protected:
  tarvo::util::TempDir dir_{"sklad"};

  // Builds the Typst source as one string, compiles it in the fixture's temporary directory and
  // returns the path of the PDF. `name` is the stem of both files, so a second call with the same
  // name in one test writes over the first pair. The texts go into the source unescaped, so they
  // must not contain characters that Typst reads as markup.
  fs::path typeset(const Source& s, const std::string& name = "k") {
    // The text area is 130 − 2 × 12 = 106 mm high. The longest page used here, 12 lines and
    // "Tak.", has to fit in it, or Typst would break the page by itself and shift the page numbers
    // the tests expect.
    std::string typ = "#set page(width: 110mm, height: 130mm, margin: 12mm";
    if (!s.header.empty()) typ += ", header: [" + s.header + "]";
    if (!s.numbering.empty()) typ += ", numbering: \"" + s.numbering + "\"";
    typ += ")\n#set text(size: 10pt, lang: \"pl\")\n#set par(spacing: 0.6em)\n";
    for (std::size_t p = 0; p < s.pages.size(); ++p) {
      // The break goes before each page but the first; one after the last page would add an empty
      // page at the end.
      if (p > 0) typ += "#pagebreak()\n";
      // The blank line ends the paragraph. Without it Typst would join neighbouring texts into one
      // running paragraph and the line counts would be lost.
      for (const auto& line : s.pages[p]) typ += line + "\n\n";
    }
    fs::path src = dir_.path() / (name + ".typ"), pdf = dir_.path() / (name + ".pdf");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the compiler reads it.
    std::ofstream(src) << typ;
    export_::kompiluj(src, pdf);
    return pdf;
  }
};

// The whole result expected from sklad when it finds lone lines: an array with one note for the
// document, not one per page. `count` is passed separately from `pages` because the list of pages
// can be shorter than the number found.
ojson note(const std::vector<long long>& pages, long long count) {
  return ojson::array({ojson{{"rodzaj", "jeden_wiersz"},
                             {"liczba", count},
                             {"strony", pages},
                             {"opis",
                              "Na stronie został jeden wiersz tekstu (koniec rozdziału). Można skrócić lub "
                              "wydłużyć rozdział o kilka słów albo zmienić odstęp między wierszami."}}});
}

}  // namespace

TEST_F(Sklad, ReadsTheLinesOfEveryPage) {
  // The middle page is empty on purpose: it must stay in the result as an empty entry, so that
  // index + 1 remains the page number.
  fs::path pdf = typeset({{full(1, 3), {}, {"Sam jeden."}}, "", ""});
  auto strony = _wiersze_stron(pdf);
  ASSERT_EQ(strony.size(), 3u);
  EXPECT_EQ(strony[0], full(1, 3));
  EXPECT_TRUE(strony[1].empty());
  EXPECT_EQ(strony[2], std::vector<std::string>{"Sam jeden."});
}

TEST_F(Sklad, LoneLineAfterAFullPage) {
  // Page 7 keeps one line after a page of 10; page 3 follows a page of 9 and is not reported.
  Source s;
  // The two lone pages differ in the page before them, 9 lines against 10, which pins the limit
  // from both sides. Page 8, the last, has four lines and stays out of the note as well.
  s.pages = {full(1, 12), full(2, 9),  {"Koniec pierwszego."}, full(4, 12),
             full(5, 12), full(6, 10), {"Koniec drugiego."},   full(8, 4)};
  EXPECT_EQ(sklad(typeset(s)), note({7}, 1));
}

TEST_F(Sklad, RunningHeadAndFolioAreNotText) {
  Source s;
  s.pages = {full(1, 11), full(2, 11), {"Ostatni wiersz rozdziału."}, full(4, 11)};
  s.header = "Tytuł książki";
  s.numbering = "1";
  fs::path pdf = typeset(s);
  auto strony = _wiersze_stron(pdf);
  ASSERT_EQ(strony.size(), 4u);
  // The plain reading keeps the head and the folio, so page 3 has three lines here. Leaving one of
  // them as text is the work of sklad, checked on the next line.
  EXPECT_EQ(strony[2], (std::vector<std::string>{"Tytuł książki", "Ostatni wiersz rozdziału.", "3"}));
  EXPECT_EQ(sklad(pdf), note({3}, 1));

  // Roman folios are not text either.
  s.numbering = "i";
  EXPECT_EQ(sklad(typeset(s, "rzymskie")), note({3}, 1));

  // A folio between dashes is text, so the page keeps two lines.
  s.numbering = "– 1 –";
  // Page 3 now ends with "– 3 –", which counts as a second line beside the closing one, so it is
  // no longer a lone line.
  EXPECT_EQ(sklad(typeset(s, "kreski")), ojson::array());
}

TEST_F(Sklad, RecurringShortLinesAndRomanLettersAreNotText) {
  // "Tak." stands on pages 1, 2 and 3; page 3 has nothing else. Page 5 holds only "mil".
  Source s;
  // Pages 2 and 4 are long enough to make the next page reportable, so the empty result must come
  // from the lines themselves: "Tak." is dropped as recurring and "mil" consists of Roman numeral
  // letters. Both pages are left with no text line rather than one.
  auto p1 = full(1, 12), p2 = full(2, 12), p4 = full(4, 12);
  p1.push_back("Tak.");
  p2.push_back("Tak.");
  s.pages = {p1, p2, {"Tak."}, p4, {"mil"}};
  EXPECT_EQ(sklad(typeset(s)), ojson::array());
}

TEST_F(Sklad, CountsAllListsTwenty) {
  Source s;
  // Each round adds a page of 10 lines, the fewest that count as full, and a page with one line.
  // The lone pages are therefore 2, 4, … 50: 25 in the count, while the list ends at 2 × 19 + 2 =
  // 40.
  for (int i = 0; i < 25; ++i) {
    s.pages.push_back(full(2 * i + 1, 10));
    s.pages.push_back({"Koniec rozdziału " + std::to_string(i + 1) + "."});
  }
  std::vector<long long> first20;
  for (int i = 0; i < 20; ++i) first20.push_back(2 * i + 2);
  EXPECT_EQ(sklad(typeset(s)), note(first20, 25));
}

TEST_F(Sklad, OnePageAndUnreadableFiles) {
  // A single line on the only page has no full page before it, so there is nothing to report.
  EXPECT_EQ(sklad(typeset({{{"Jedyny wiersz."}}, "", ""})), ojson::array());

  std::vector<std::string> uwagi;
  EXPECT_EQ(sklad(dir_.path() / "nie-ma.pdf", &uwagi), ojson::array());
  fs::path text = dir_.path() / "tekst.pdf";
  std::ofstream(text) << "To nie jest PDF, tylko zwykły tekst.\n";
  EXPECT_EQ(sklad(text, &uwagi), ojson::array());
  // Each failed call appends its own message, so the missing file and the text file leave two
  // equal entries in the shared list.
  EXPECT_EQ(uwagi, (std::vector<std::string>{"PDF nieczytelny — nie sprawdzono stron składu.",
                                             "PDF nieczytelny — nie sprawdzono stron składu."}));
  // The reader underneath throws on such a file, whereas sklad returns an empty array and leaves a
  // message if it was given a list.
  EXPECT_THROW(_wiersze_stron(text), std::runtime_error);
  EXPECT_EQ(sklad(text), ojson::array());  // without a list of notes, too
}

// ---- Leftovers of line fitting --------------------------------------------------------------------

// Line fitting reads each page once for itself and for the checks: what it hands them is what
// they would read.
TEST_F(Sklad, LineFittingsReadingIsTheChecksOwn) {
  // Page 2 has one line after a page of 12, which gives the checks something to report. The empty
  // page 4, the head and the folios cover the places where two separate readings could differ.
  Source glowka{{full(1, 12), {"Sam jeden."}, full(3, 12), {}, {"Ostatni."}}, "Tytuł książki", "1"};
  Source rzymskie = glowka;
  rzymskie.numbering = "i";
  for (const auto& [nazwa, s] : {std::pair{"glowka", glowka}, std::pair{"rzymskie", rzymskie}}) {
    SCOPED_TRACE(nazwa);
    const fs::path pdf = typeset(s, nazwa);
    std::vector<std::vector<std::string>> odczyt;
    export_::wiersze_stron(pdf, 10.0, nullptr, &odczyt);
    EXPECT_EQ(odczyt, _wiersze_stron(pdf));
    // sklad accepts either a path or lines already read, and both ways must lead to the same
    // notes.
    EXPECT_EQ(sklad(odczyt), sklad(pdf));
    // Two empty results would also be equal, so this makes sure that the comparison above had a
    // note to compare.
    EXPECT_FALSE(sklad(odczyt).empty());
  }
}

TEST(ZDociagania, NothingWithoutLeftovers) {
  // Null, an object without "zostalo" and a report with an empty list all give an empty array, so
  // a caller needs no check of its own before asking.
  EXPECT_EQ(z_dociagania(nullptr), ojson::array());
  EXPECT_EQ(z_dociagania(ojson::object()), ojson::array());
  EXPECT_EQ(z_dociagania(export_::pusty_raport()), ojson::array());
  EXPECT_EQ(export_::pusty_raport(), ojson::parse(R"({"poprawione": 0, "zostalo": []})"));
}

TEST(ZDociagania, OneNotePerKindInOrderOfFirstOccurrence) {
  ojson raport = export_::pusty_raport();
  // The number of corrected places has no effect on the notes, which are built from "zostalo".
  raport["poprawione"] = 4;
  // "lustro" comes first, third and fourth, so it heads the notes with three places. Its pages 12,
  // 3, 12 are sorted and named once each: 3, 12.
  for (auto [strona, rodzaj] : std::vector<std::pair<int, const char*>>{
           {12, "lustro"}, {5, "wdowa"}, {3, "lustro"}, {12, "lustro"}, {9, "kolumna"}})
    raport["zostalo"].push_back(export_::pozostalosc(strona, rodzaj));
  // With two arguments pozostalosc sets "proba" to true: the place counts as one that fitting
  // tried to correct.
  EXPECT_EQ(raport["zostalo"][1], ojson::parse(R"({"strona": 5, "rodzaj": "wdowa",
      "opis": "Ostatni wiersz akapitu sam na górze strony (wdowa).", "proba": true})"));

  // The advice is written out in full here to pin its wording; the tests below compare with the
  // constant RADA.
  const std::string rada =
      " Tarvo próbował to poprawić sam, niewidoczną zmianą odstępów, ale się nie dało. Zwykle pomaga dopisanie "
      "albo skreślenie kilku słów w akapicie na tej lub poprzedniej stronie.";
  ojson notes = z_dociagania(raport);
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], (ojson{{"rodzaj", "lustro"},
                             {"liczba", 3},
                             {"strony", {3, 12}},  // the count is of places, each page named once
                             {"opis", "Ten sam wyraz stoi na końcu dwóch wierszy jeden pod drugim (lustro)." + rada}}));
  EXPECT_EQ(notes[1], (ojson{{"rodzaj", "wdowa"},
                             {"liczba", 1},
                             {"strony", {5}},
                             {"opis", "Ostatni wiersz akapitu został sam na górze strony (wdowa)." + rada}}));
  // "kolumna" gets the general sentence instead of one of its own, followed by the same advice.
  EXPECT_EQ(notes[2]["opis"], "Do obejrzenia." + rada);
}

TEST(ZDociagania, WhatFittingNeverTriedIsNotSaidToHaveBeenTried) {
  // Notes are grouped by kind together with the "proba" flag. Five leftovers of two kinds thus
  // give four notes: "sierota" tried on pages 4 and 11, untried on 7, then "przeniesienie" untried
  // on 9 and tried on 12.
  ojson raport = export_::pusty_raport();
  raport["zostalo"].push_back(export_::pozostalosc(4, "sierota", true));
  raport["zostalo"].push_back(export_::pozostalosc(7, "sierota", false));
  raport["zostalo"].push_back(export_::pozostalosc(9, "przeniesienie", false));
  raport["zostalo"].push_back(export_::pozostalosc(11, "sierota", true));
  // A report stored before the flag was kept counts as tried.
  raport["zostalo"].push_back(ojson{{"strona", 12}, {"rodzaj", "przeniesienie"}});
  ojson notes = z_dociagania(raport);
  ASSERT_EQ(notes.size(), 4u);
  const std::string nie =
      " Tarvo nie próbował tego poprawić sam. Zwykle pomaga dopisanie albo skreślenie kilku słów w akapicie na "
      "tej lub poprzedniej stronie.";
  EXPECT_EQ(notes[0], (ojson{{"rodzaj", "sierota"},
                             {"liczba", 2},
                             {"strony", {4, 11}},
                             {"opis", "Pierwszy wiersz akapitu został sam na dole strony (sierota)." + RADA}}));
  EXPECT_EQ(notes[1], (ojson{{"rodzaj", "sierota"},
                             {"liczba", 1},
                             {"strony", {7}},
                             {"opis", "Pierwszy wiersz akapitu został sam na dole strony (sierota)." + nie}}));
  EXPECT_EQ(notes[2]["opis"], "Wyraz jest podzielony między dwie strony." + nie);
  EXPECT_EQ(notes[3]["opis"], "Wyraz jest podzielony między dwie strony." + RADA);
  EXPECT_EQ(notes[3]["strony"], ojson::array({12}));
}

TEST(ZDociagania, EveryKindHasItsSentenceAndPagesStopAtTwenty) {
  ojson raport = export_::pusty_raport();
  // Puts one leftover of each kind on page 1, in table order. As notes follow first occurrence,
  // they can be compared with PO_DOCIAGANIU index by index below, which requires both tables to
  // keep the same order.
  for (const auto& [rodzaj, opis] : export_::RODZAJE) raport["zostalo"].push_back(export_::pozostalosc(1, rodzaj));
  raport["zostalo"].push_back(export_::pozostalosc(1, export_::DLUGA.first));
  // Pages run downwards to show that the list is sorted before it is cut. "sierota" already has a
  // note, so these 30 raise its count to 31 without adding a seventh note.
  for (int p = 30; p > 0; --p) raport["zostalo"].push_back(export_::pozostalosc(p, "sierota"));
  ojson notes = z_dociagania(raport);
  ASSERT_EQ(notes.size(), 6u);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i]["rodzaj"], PO_DOCIAGANIU[i].first);
    EXPECT_EQ(notes[i]["opis"], PO_DOCIAGANIU[i].second + RADA);
  }
  EXPECT_EQ(notes[1]["liczba"], 31);
  // The places cover pages 1 to 30, and the list keeps the lowest 20 of them.
  ASSERT_EQ(notes[1]["strony"].size(), 20u);
  EXPECT_EQ(notes[1]["strony"][0], 1);  // page 1 has two, named once
  EXPECT_EQ(notes[1]["strony"][1], 2);
  EXPECT_EQ(notes[1]["strony"][19], 20);
  EXPECT_EQ(export_::opis_rodzaju("nieznany"), "");
}
