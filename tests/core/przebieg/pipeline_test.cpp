// Pipeline stages without typesetting: the analysis report, the correction step, the wizard's
// metadata and the title and copyright pages.
#include "core/przebieg/pipeline.hpp"
#include "core/przebieg/pipeline_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/serwis/about.hpp"
#include "core/importers/errors.hpp"
#include "core/model/isbn.hpp"
#include "core/model/struktura.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

using namespace tarvo::core;
using namespace tarvo::core::pipeline;
using tarvo::util::ojson;
namespace fs = std::filesystem;

namespace {

// The metadata defaults to an empty JSON object, not null, so tests that care only about text can
// leave it out.
Block para(std::string text, ojson meta = ojson::object()) {
  return Block(BlockType::PARAGRAPH, std::move(text), 1, std::move(meta));
}

// Keys come out in iteration order, so comparing the result with a vector checks the order of a
// report's fields as well as their names.
std::vector<std::string> keys(const ojson& m) {
  std::vector<std::string> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace

// Runs the analysis on a real temporary file and checks the report against the book returned by
// the same call, so the two cannot drift apart unnoticed.
TEST(PipelineAnalyze, ReportOfAPlainTextManuscript) {
  tarvo::util::TempDir dir("analiza");
  // Sixty bare Roman numerals: headings guessed with a confidence of 0.7, each with a note.
  std::string text =
      "Wstęp, który otwiera całą książkę i zawiera dłuższy tekst niż osiemdziesiąt znaków, "
      "więc zostanie przycięty.\n\n";
  // Odd numbers give XL and even ones LX: i = 1 writes XL and i = 2 writes LX. The first two
  // entries checked in the list below rely on this alternation.
  for (int i = 1; i <= 60; ++i)
    text += std::string(i % 2 ? "XL" : "LX") + "\n\nAkapit numer " + std::to_string(i) + ".\n\n";
  const fs::path file = dir.path() / "ksiazka.txt";
  tarvo::util::write_atomic(file, text);

  auto [book, report] = analyze(file);
  EXPECT_EQ(keys(report),
            (std::vector<std::string>{"źródło", "statystyki", "ostrzeżenia", "tytuł_z_nazwy_pliku", "czas_s",
                                      "do_sprawdzenia"}));
  EXPECT_EQ(report["tytuł_z_nazwy_pliku"], "ksiazka");
  EXPECT_EQ(report["źródło"], file.string());
  EXPECT_EQ(report["statystyki"], book.stats());
  // Only the sixty numerals count as uncertain; the long opening paragraph and the numbered ones
  // do not.
  EXPECT_EQ(report["statystyki"]["bloków_niepewnych"], 60);
  EXPECT_EQ(report["ostrzeżenia"], ojson(book.warnings));
  EXPECT_TRUE(report["czas_s"].is_number());
  const ojson& lista = report["do_sprawdzenia"];
  // The list stops at 40 entries although the statistics count all 60. The assertion is fatal
  // because the lines below index into a const array, where a missing element would be undefined
  // behaviour.
  ASSERT_EQ(lista.size(), 40u);
  EXPECT_EQ(keys(lista[0]), (std::vector<std::string>{"rozdział", "tekst", "powód"}));
  EXPECT_EQ(lista[0]["tekst"], "XL");
  EXPECT_EQ(lista[1]["tekst"], "LX");
  EXPECT_EQ(lista[0]["powód"], "nagłówek rozpoznany heurystycznie");
  // Later changes of the book do not reach the report.
  book.warnings.push_back("nowa");
  // The book now has one warning more than the report. With no warnings at first this reads 1 - 1
  // = 0, so the unsigned subtraction cannot wrap.
  EXPECT_EQ(report["ostrzeżenia"].size(), book.warnings.size() - 1);
}

TEST(PipelineAnalyze, ImportErrorsPassThrough) {
  tarvo::util::TempDir dir("analiza");
  // The inner handler checks the message and then rethrows; without the rethrow the macro would
  // see no exception and fail.
  EXPECT_THROW(
      {
        try {
          analyze(dir.path() / "brak.docx");
        } catch (const importers::NotFoundError& e) {
          EXPECT_EQ(std::string(e.what()), "Nie ma pliku: " + (dir.path() / "brak.docx").string());
          throw;
        }
      },
      importers::NotFoundError);
  // The file has to exist here, so that the error comes from its extension and not from a missing
  // path.
  tarvo::util::write_atomic(dir.path() / "ksiazka.xyz", "x");
  try {
    analyze(dir.path() / "ksiazka.xyz");
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(tarvo::util::starts_with(e.what(), "Nieobsługiwany format: .xyz")) << e.what();
  }
}

// The correction changes the book in place and returns a report, so each part checks both the
// altered blocks and the returned counts.
TEST(PipelineCorrect, EveryTextOfTheBook) {
  Book empty;
  // A page break carries no text, yet the report still has all four fields, with zeros and empty
  // containers.
  empty.chapters.emplace_back("", std::vector<Block>{Block(BlockType::PAGE_BREAK)});
  EXPECT_EQ(correct(empty), (ojson{{"poprawek", 0},
                                   {"wg_reguły", ojson::object()},
                                   {"do_ręcznego_sprawdzenia", ojson::array()},
                                   {"pozostałych_problemów", 0}}));

  Book clean;
  clean.chapters.emplace_back("", std::vector<Block>{para("Spokojny tekst bez zmian.")});
  ojson r = correct(clean);
  EXPECT_EQ(r["poprawek"], 0);
  EXPECT_TRUE(r["wg_reguły"].empty());
  EXPECT_EQ(clean.chapters[0].blocks[0].text, "Spokojny tekst bez zmian.");

  Book book;
  // Each piece of text below sits in a different place and holds one quoted phrase, so a place
  // that the correction skips shows up both in its own check and in the total.
  book.front_matter = {para("Przód \"cytat\"")};
  Block image(BlockType::IMAGE);
  image.ilustracja = Ilustracja{"x", "png", 1, 1, 0, 0, "", "Rys. \"jeden\""};
  // The empty first cell checks that a cell without text stays empty and keeps its position in the
  // row.
  Block table(BlockType::TABLE, "", 1, ojson{{"wiersze", ojson::array({ojson::array({"", "\"b\""})})}});
  // A heading with no text keeps its subtitle as typed, while the next heading, which has text,
  // gets its subtitle corrected.
  Block empty_heading(BlockType::CHAPTER, "", 1, ojson{{"podtytul", "To \"zostaje\""}});
  Block heading(BlockType::CHAPTER, "Jeden", 1, ojson{{"podtytul", "Pod \"tytuł\""}});
  // The number 5 is a footnote entry that is not a string: it must come through unchanged and not
  // cause an error.
  Block note = para("Tekst\x04.", ojson{{"przypisy", ojson::array({"Zob. \"x\"", 5})}});
  book.chapters.emplace_back("", std::vector<Block>{image, table, empty_heading, heading, note});
  book.back_matter = {para("Tył \"cytat\"")};
  r = correct(book);
  EXPECT_EQ(book.front_matter[0].text, "Przód „cytat”");
  EXPECT_EQ(book.back_matter[0].text, "Tył „cytat”");
  const auto& bl = book.chapters[0].blocks;
  EXPECT_EQ(bl[0].ilustracja->podpis, "Rys. „jeden”");
  EXPECT_EQ(bl[1].meta["wiersze"], ojson::array({ojson::array({"", "„b”"})}));
  EXPECT_EQ(bl[2].meta["podtytul"], "To \"zostaje\"");
  EXPECT_EQ(bl[3].meta["podtytul"], "Pod „tytuł”");
  EXPECT_EQ(bl[4].meta["przypisy"], ojson::array({"Zob. „x”", 5}));
  // Every text counts in the same report: front, back, caption, cell, subtitle and footnote, two
  // places (opening and closing mark) each.
  EXPECT_EQ(r["wg_reguły"]["quotes"], 12);
  long long sum = 0;
  // The total is compared with the sum over the rules, so the check holds whichever other rules
  // also fire on these texts.
  for (const auto& [rule, n] : r["wg_reguły"].items()) sum += n.get<long long>();
  EXPECT_EQ(r["poprawek"].get<long long>(), sum);
  EXPECT_EQ(r["pozostałych_problemów"], 0);
}

TEST(PipelineCorrect, DialogueStrictAndFindings) {
  Book book;
  // Both blocks hold the same text and differ only in type, so different results show that the
  // dialogue type itself changes the correction.
  book.chapters.emplace_back(
      "", std::vector<Block>{Block(BlockType::DIALOGUE, "- Tak - powiedział."), para("- Tak - powiedział.")});
  correct(book);
  EXPECT_NE(book.chapters[0].blocks[0].text, book.chapters[0].blocks[1].text);
  EXPECT_TRUE(tarvo::util::starts_with(book.chapters[0].blocks[0].text, "–"));

  // Strict no-break spaces reach footnotes and captions too.
  auto footnote_after = [](bool strict) {
    // A fresh book for each call, because the correction works in place and a second run would
    // start from text already changed.
    Book b;
    b.chapters.emplace_back("", std::vector<Block>{para("x\x04", ojson{{"przypisy", ojson::array({"on to ma"})}})});
    correct(b, strict);
    return b.chapters[0].blocks[0].meta["przypisy"][0].get<std::string>();
  };
  EXPECT_EQ(footnote_after(false), "on to ma");
  EXPECT_NE(footnote_after(true), "on to ma");

  // Thirty-five findings: the first thirty, cut from the corrected text, and the full count.
  Book many;
  std::vector<Block> blocks;
  // Each paragraph opens a quotation mark and does not close it, which gives one finding per
  // paragraph.
  for (int i = 0; i < 35; ++i)
    blocks.push_back(para("Akapit \"" + std::to_string(i) +
                          " z cudzysłowem, który się nie zamyka i jest dłuższy niż siedemdziesiąt znaków."));
  many.chapters.emplace_back("", std::move(blocks));
  ojson r = correct(many);
  ASSERT_EQ(r["pozostałych_problemów"], 35) << r.dump();
  ASSERT_EQ(r["do_ręcznego_sprawdzenia"].size(), 30u);
  const ojson& f = r["do_ręcznego_sprawdzenia"][0];
  EXPECT_EQ(keys(f), (std::vector<std::string>{"tekst", "problem"}));
  // The expected excerpt is cut from the book after the correction, so an excerpt taken from the
  // original text would not match.
  EXPECT_EQ(f["tekst"], tarvo::util::cp_truncate(many.chapters[0].blocks[0].text, 70));
}

TEST(PipelineMetadata, WizardOverManuscript) {
  // Builds a new book each time, because applying the metadata modifies the book and one case
  // would otherwise leak into the next.
  auto book_with_meta = [] {
    Book b;
    b.meta.title = "Z pliku";
    b.meta.author = "Autor z pliku";
    b.meta.publisher = "Wyd";
    b.meta.year = "1999";
    b.meta.rights = "Prawa";
    b.meta.isbn = "stary";
    return b;
  };
  Book b = book_with_meta();
  // Empty answers keep the manuscript's title, publisher, year, rights and ISBN. The author is the
  // exception: it is cleared unless the book is flagged as naming its author in the text.
  EXPECT_TRUE(_apply_metadata(b, Answers{}).empty());
  EXPECT_EQ(b.meta.title, "Z pliku");
  EXPECT_EQ(b.meta.publisher, "Wyd");
  EXPECT_EQ(b.meta.year, "1999");
  EXPECT_EQ(b.meta.rights, "Prawa");
  EXPECT_EQ(b.meta.author, "");
  EXPECT_EQ(b.meta.isbn, "stary");
  // An author the manuscript's own title block names survives the empty answer, through the
  // structure's rebuilding too.
  Book named = book_with_meta();
  named.autor_z_tekstu = true;
  Book rebuilt = struktura::zastosuj(named);
  _apply_metadata(rebuilt, Answers{});
  EXPECT_EQ(rebuilt.meta.author, "Autor z pliku");

  struct Case {
    std::string typed;
    std::string isbn;
    std::vector<std::string> notes;
  };
  // Blank input counts as no answer and keeps the old ISBN without a note. In the last case
  // 8301000007 loses its check digit 7, gains the prefix 978 and gets a new check digit 4, giving
  // 9788301000004.
  const std::vector<Case> cases = {
      {"   ", "stary", {}},
      {"9788301000004", isbn::check("9788301000004").formatted, {}},
      {"8301000007",
       isbn::check("9788301000004").formatted,
       {"Podano ISBN-10 — przeliczono na ISBN-13, bo tego oczekują sklepy."}},
  };
  for (const auto& c : cases) {
    Book x = book_with_meta();
    Answers a;
    a.isbn = c.typed;
    a.author = "  Anna Nowak ";
    a.title = " Nowy ";
    EXPECT_EQ(_apply_metadata(x, a), c.notes) << c.typed;
    EXPECT_EQ(x.meta.isbn, c.isbn) << c.typed;
    EXPECT_EQ(x.meta.author, "Anna Nowak");
    EXPECT_EQ(x.meta.title, "Nowy");
  }
  // Typed or pasted control characters never reach the metadata (the PDFs' XMP, the file names).
  {
    Book x = book_with_meta();
    Answers a;
    // A control character between words becomes a space, while one at either end disappears
    // without leaving a space behind.
    a.title = "Dwa\vwiersze\x1b";
    a.author = "Anna\tNowak\x7f";
    a.publisher = "\x01Wydawnictwo";
    _apply_metadata(x, a);
    EXPECT_EQ(x.meta.title, "Dwa wiersze");
    EXPECT_EQ(x.meta.author, "Anna Nowak");
    EXPECT_EQ(x.meta.publisher, "Wydawnictwo");
  }
  Book bad = book_with_meta();
  Answers a;
  // The last digit should be 4 for these first twelve digits, so the checksum fails.
  a.isbn = "9788301000005";
  auto notes = _apply_metadata(bad, a);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(tarvo::util::starts_with(notes[0], "ISBN pominięty — ")) << notes[0];
  EXPECT_GT(notes[0].size(), std::string("ISBN pominięty — ").size());
  // A rejected ISBN also clears the one from the manuscript, unlike a blank answer, which keeps
  // it.
  EXPECT_EQ(bad.meta.isbn, "");
}

TEST(PipelineColophon, PagesAndRepeatedLines) {
  // The expected credit follows the program's address, with no empty brackets when there is none,
  // so this test holds with or without one.
  const std::string adres = adres_programu().empty() ? std::string() : " (" + adres_programu() + ")";
  const std::string credit = "Skład i łamanie: Tarvo" + adres;
  auto make = [] {
    Book b;
    b.meta.title = "Dom nad rzeką";
    b.meta.author = "Anna Nowak";
    b.meta.subtitle = "";
    // The literal is split after the escape because D is a hexadecimal digit: written together,
    // the compiler would read it as part of the character code.
    b.front_matter = {para("\x03"
                           "DOM NAD RZEKĄ.\x03",
                           ojson{{"przedtekst", true}}),
                      para("DOM NAD RZEKĄ"), para("anna  nowak", ojson{{"przedtekst", true}}),
                      para("...", ojson{{"przedtekst", true}})};
    return b;
  };

  // With neither page requested the function returns false and leaves all four front blocks in
  // place.
  Book none = make();
  EXPECT_FALSE(_build_colophon(none, Answers{}));
  EXPECT_EQ(none.front_matter.size(), 4u);

  Answers only_colophon;
  only_colophon.colophon = true;
  Book c = make();
  EXPECT_TRUE(_build_colophon(c, only_colophon));
  // One page is added and nothing removed, 4 + 1 = 5: the repeated title and author lines go only
  // when a title page is requested as well.
  ASSERT_EQ(c.front_matter.size(), 5u);
  EXPECT_EQ(c.front_matter[0].type, BlockType::COLOPHON);
  // Missing year, publisher, ISBN and rights leave no gap or blank line behind.
  EXPECT_EQ(c.front_matter[0].text, "Copyright © Anna Nowak\n" + credit);
  EXPECT_TRUE(c.front_matter[0].meta.empty());

  Answers both;
  both.title_page = true;
  both.colophon = true;
  both.typesetter = " Jan Skład ";
  Book b = make();
  b.meta.year = "2024";
  b.meta.publisher = "Wydawnictwo";
  b.meta.isbn = "978-83-01-00000-4";
  b.meta.rights = "Wszelkie prawa zastrzeżone.";
  b.meta.subtitle = "Opowieść";
  EXPECT_TRUE(_build_colophon(b, both));
  ASSERT_EQ(b.front_matter.size(), 4u);
  EXPECT_EQ(b.front_matter[0].type, BlockType::TITLE_PAGE);
  EXPECT_EQ(b.front_matter[0].text, "Dom nad rzeką");
  EXPECT_EQ(b.front_matter[0].meta, (ojson{{"autor", "Anna Nowak"}, {"podtytul", "Opowieść"}}));
  EXPECT_EQ(b.front_matter[1].text,
            "Copyright © 2024 Anna Nowak\nWydawnictwo\nISBN 978-83-01-00000-4\nWszelkie prawa zastrzeżone.\n"
            "Skład i łamanie: Jan Skład · Tarvo" +
                adres);
  // The marked title and author lines go; the unmarked title and the punctuation-only line stay.
  EXPECT_EQ(b.front_matter[2].text, "DOM NAD RZEKĄ");
  EXPECT_EQ(b.front_matter[3].text, "...");

  Book anon;
  anon.meta.author = "";
  anon.meta.year = "2024";
  EXPECT_TRUE(_build_colophon(anon, only_colophon));
  EXPECT_EQ(anon.front_matter[0].text, credit);
}

TEST(PipelineColophon, NoPlaceholderAddress) {
  // This build carries the placeholder site: the credit names the program alone.
  ASSERT_TRUE(adres_zastepczy(PANEL.tworca.strona));
  EXPECT_EQ(adres_programu(), "");
  Answers a;
  a.colophon = true;
  Book b;
  b.meta.author = "Anna Nowak";
  ASSERT_TRUE(_build_colophon(b, a));
  EXPECT_EQ(b.front_matter[0].text, "Copyright © Anna Nowak\nSkład i łamanie: Tarvo");
  EXPECT_EQ(b.front_matter[0].text.find("example"), std::string::npos);
}

TEST(PipelineColophon, SameText) {
  // Case, punctuation and the control characters around the text do not count in the comparison.
  // The literal is split for the same hexadecimal reason as above.
  EXPECT_TRUE(
      _to_samo("\x03"
               "DOM NAD RZEKĄ.\x03",
               "Dom nad rzeką"));
  // A dash separates words just as a space does, and repeated spaces count as one.
  EXPECT_TRUE(_to_samo("Dom—nad rzeką!", "dom nad  rzeką"));
  // Texts with no letters or digits do not match even each other; this is what keeps the
  // punctuation-only line in the front matter.
  EXPECT_FALSE(_to_samo("...", "!!!"));
  EXPECT_FALSE(_to_samo("", ""));
  // The whole text has to match; a shared beginning is not enough.
  EXPECT_FALSE(_to_samo("Dom", "Dom nad"));
}
