// Book add-ons: chapter-opening styles, table-of-contents entries and own titles, dedication,
// motto and where the new blocks go.
#include "core/sklad/dodatki.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Builds a level-1 chapter heading. The meta argument lets a test attach "odcisk", the key that
// own titles are matched by, or "podtytul".
Block heading(std::string text, ojson meta = ojson::object()) {
  return Block(BlockType::CHAPTER, std::move(text), 1, std::move(meta));
}
Block para(std::string text) { return Block(BlockType::PARAGRAPH, std::move(text)); }

// Chapters: an untitled opening chapter, "Rozdział 1", a part, "Wieczór", "Rozdział 4" with the
// subtitle "Powrót", and "Część pierwsza:" with the subtitle "Noc".
Book sample() {
  // Chapter positions matter, because the tests address headings by index. Those at 1, 3, 4 and 5
  // open with a heading that gets numbered; 0 has none and 2 opens with a part.
  Book b;
  b.chapters.emplace_back("", std::vector<Block>{para("Przed wszystkim.")});
  // The literal is split after \x02 because a hex escape takes in each hex digit that follows.
  // Written in one piece, \x021 would be the single character 0x21, an exclamation mark.
  b.chapters.emplace_back("Rozdział 1", std::vector<Block>{heading("Rozdział \x02"
                                                                   "1\x02",
                                                                   {{"odcisk", "aaa-0"}}),
                                                           para("a"), heading("Drugi nagłówek")});
  b.chapters.emplace_back("Część", std::vector<Block>{Block(BlockType::PART, "Część I", 1), para("b")});
  b.chapters.emplace_back("Wieczór", std::vector<Block>{heading("Wieczór", {{"odcisk", "ccc-0"}}), para("c")});
  b.chapters.emplace_back(
      "R4", std::vector<Block>{heading("Rozdział 4", {{"odcisk", "ddd-0"}, {"podtytul", "Powrót"}}), para("d")});
  b.chapters.emplace_back("C", std::vector<Block>{heading("Część pierwsza:", {{"podtytul", "Noc"}}), para("e")});
  return b;
}

// Points at a chapter's first block, which is the heading in chapters 1, 3, 4 and 5 of the sample.
// In chapter 0 it would be a plain paragraph.
Block* h(Book& b, std::size_t chapter) { return &b.chapters[chapter].blocks[0]; }

// Looks for the table of contents in the front matter first, then in the back. With no such block
// the result is JSON null, which equals no expected array, so a missing table shows up as a failed
// comparison.
ojson spis(const Book& b) {
  for (const auto& blk : b.front_matter)
    if (blk.type == BlockType::SPIS) return blk.meta["pozycje"];
  for (const auto& blk : b.back_matter)
    if (blk.type == BlockType::SPIS) return blk.meta["pozycje"];
  return nullptr;
}

}  // namespace

// Covers the subtractive pairs (1994 is M, CM, XC, IV) and both edges: 4000 just repeats M, while
// zero and negative numbers give an empty string.
TEST(Dodatki, Roman) {
  const std::vector<std::pair<long long, std::string>> cases = {
      {1, "I"},    {4, "IV"},         {9, "IX"},           {14, "XIV"},    {40, "XL"}, {90, "XC"},
      {400, "CD"}, {1994, "MCMXCIV"}, {3999, "MMMCMXCIX"}, {4000, "MMMM"}, {0, ""},    {-3, ""}};
  for (const auto& [n, r] : cases) EXPECT_EQ(dodatki::rzymska(n), r) << n;
}

TEST(Dodatki, DefaultAnswersChangeNoHeading) {
  Book b = sample();
  const std::size_t front = b.front_matter.size();
  dodatki::zastosuj(b, Answers{});
  EXPECT_EQ(h(b, 1)->text,
            "Rozdział \x02"
            "1\x02");
  EXPECT_EQ(b.chapters[1].title, "Rozdział 1");  // without the italic marks
  // Without a table of contents no block may carry an entry number, whatever its type.
  for (const auto& ch : b.chapters)
    for (const auto& blk : ch.blocks) EXPECT_FALSE(blk.meta.contains("nr_spisu"));
  EXPECT_EQ(b.front_matter.size(), front);
  EXPECT_TRUE(b.back_matter.empty());
  EXPECT_EQ(b.chapters[0].title, "");  // no heading: untouched
}

// Each row pairs an opening style with the headings and the entries it must produce. An entry
// joins heading and subtitle with a full stop, and a colon at the heading's end gives way to it:
// "Część pierwsza:" with "Noc" becomes "Część pierwsza. Noc". An unknown style has to behave
// exactly like "tekst".
TEST(Dodatki, OpeningStylesAndEntries) {
  struct Case {
    std::string styl;
    std::vector<std::string> heading_texts;  // chapters 1, 3, 4, 5
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"tekst",
       {"Rozdział \x02"
        "1\x02",
        "Wieczór", "Rozdział 4", "Część pierwsza:"},
       {"Rozdział 1", "Wieczór", "Rozdział 4. Powrót", "Część pierwsza. Noc"}},
      {"numer", {"1", "2", "3", "4"}, {"1", "2", "3. Powrót", "4. Noc"}},
      {"rzymski", {"I", "II", "III", "IV"}, {"I", "II", "III. Powrót", "IV. Noc"}},
      {"tytul",
       {"Rozdział \x02"
        "1\x02",
        "Wieczór", "Powrót", "Noc"},
       {"Rozdział 1", "Wieczór", "Powrót", "Noc"}},
      {"nieznany",
       {"Rozdział \x02"
        "1\x02",
        "Wieczór", "Rozdział 4", "Część pierwsza:"},
       {"Rozdział 1", "Wieczór", "Rozdział 4. Powrót", "Część pierwsza. Noc"}},
  };
  for (const auto& c : cases) {
    // zastosuj changes the book in place, so each style needs a fresh sample; a second run would
    // start from headings already replaced.
    Book b = sample();
    Answers a;
    a.otwarcie = c.styl;
    a.spis = "poczatek";
    dodatki::zastosuj(b, a);
    // Maps the rows' four positions to chapters, leaving out the untitled opening and the part.
    // Entry numbers count from 0 over these four, so chapter 3 gets number 1, and under "numer"
    // its heading reads "2".
    const std::vector<std::size_t> idx = {1, 3, 4, 5};
    ojson expected = ojson::array();
    for (std::size_t i = 0; i < idx.size(); ++i) {
      EXPECT_EQ(h(b, idx[i])->text, c.heading_texts[i]) << c.styl;
      EXPECT_EQ(h(b, idx[i])->meta["nr_spisu"], static_cast<long long>(i)) << c.styl;
      expected.push_back(ojson::array({static_cast<long long>(i), c.entries[i]}));
    }
    EXPECT_EQ(spis(b), expected) << c.styl;
    // The second level-1 heading of a chapter and the part are neither numbered nor listed.
    EXPECT_FALSE(b.chapters[1].blocks[2].meta.contains("nr_spisu"));
    EXPECT_FALSE(b.chapters[2].blocks[0].meta.contains("nr_spisu"));
  }

  Book num = sample();
  Answers a;
  a.otwarcie = "numer";
  dodatki::zastosuj(num, a);
  // Once a number replaces the heading, its former text stays in "pagina", italic marks included.
  EXPECT_EQ(h(num, 3)->meta["pagina"], "Wieczór");
  EXPECT_EQ(h(num, 1)->meta["pagina"],
            "Rozdział \x02"
            "1\x02");
  EXPECT_EQ(num.chapters[3].title, "2");
  EXPECT_EQ(h(num, 4)->meta["podtytul"], "Powrót");

  Book tyt = sample();
  a.otwarcie = "tytul";
  dodatki::zastosuj(tyt, a);
  // Under "tytul" the subtitle has become the heading itself, so it must leave the meta or it
  // would appear twice.
  EXPECT_FALSE(h(tyt, 4)->meta.contains("podtytul"));
  EXPECT_EQ(tyt.chapters[4].title, "Powrót");
}

TEST(Dodatki, OwnTitles) {
  Book b = sample();
  Answers a;
  a.spis = "koniec";
  // Own titles are keyed by the heading's "odcisk". The first is trimmed before use, the blank one
  // counts as not given, and the last matches no heading in the sample.
  a.spis_tytuly = {{"ccc-0", "  Mój wieczór "}, {"ddd-0", "   "}, {"zzz-0", "Nikt"}};
  dodatki::zastosuj(b, a);
  EXPECT_EQ(spis(b)[1], (ojson::array({1, "Mój wieczór"})));
  // The blank own title falls back to the usual entry made of heading and subtitle.
  EXPECT_EQ(spis(b)[2], (ojson::array({2, "Rozdział 4. Powrót"})));
  EXPECT_EQ(h(b, 3)->meta["tytul_spisu"], "Mój wieczór");
  EXPECT_FALSE(h(b, 4)->meta.contains("tytul_spisu"));
  // At the end: the last block of the back matter, nothing added to the front.
  EXPECT_EQ(b.back_matter.back().type, BlockType::SPIS);
  EXPECT_EQ(b.back_matter.back().text, "Spis treści");
  EXPECT_TRUE(b.front_matter.empty());

  // Kept even without a table of contents; not a map: ignored.
  Book off = sample();
  a.spis = "brak";
  dodatki::zastosuj(off, a);
  EXPECT_EQ(h(off, 3)->meta["tytul_spisu"], "Mój wieczór");
  EXPECT_FALSE(h(off, 3)->meta.contains("nr_spisu"));
  Book bad = sample();
  // An array instead of a map must neither throw nor set a title.
  a.spis_tytuly = ojson::array({"x"});
  dodatki::zastosuj(bad, a);
  EXPECT_FALSE(h(bad, 3)->meta.contains("tytul_spisu"));
}

TEST(Dodatki, DedicationMottoAndPlacement) {
  Book b = sample();
  b.front_matter = {Block(BlockType::TITLE_PAGE, "T"), Block(BlockType::COLOPHON, "C"), para("z rękopisu")};
  Answers a;
  a.dedykacja = "  Dla \"Ani\" - z miłością ";
  a.motto = " Motto ";
  a.spis = "poczatek";
  dodatki::zastosuj(b, a);
  // Stops here on a wrong count, because the loop below indexes six blocks.
  ASSERT_EQ(b.front_matter.size(), 6u);
  const std::vector<BlockType> order = {BlockType::TITLE_PAGE, BlockType::COLOPHON, BlockType::DEDYKACJA,
                                        BlockType::MOTTO,      BlockType::SPIS,     BlockType::PARAGRAPH};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(b.front_matter[i].type, order[i]) << i;
  // The text is trimmed and set by Polish rules: straight quotes become „ and ”, the hyphen
  // becomes an en dash with a no-break space before it, and the one-letter word "z" is tied to the
  // next word.
  EXPECT_EQ(b.front_matter[2].text, "Dla „Ani”\u00A0– z\u00A0miłością");
  EXPECT_EQ(b.front_matter[3].text, "Motto");
  // The motto's meta holds "autor" even when no author was given.
  EXPECT_EQ(b.front_matter[3].meta, (ojson{{"autor", ""}}));

  // Only a leading run of title and copyright pages is skipped.
  Book c = sample();
  // The paragraph comes first, so the leading run is empty and the dedication goes to position 0,
  // although a title page follows later.
  c.front_matter = {para("rękopis"), Block(BlockType::TITLE_PAGE, "T")};
  a.spis = "brak";
  a.motto = "";
  // An author without a motto adds no block: the three expected are the dedication and the two
  // that were there.
  a.motto_autor = "Ktoś";
  dodatki::zastosuj(c, a);
  ASSERT_EQ(c.front_matter.size(), 3u);
  EXPECT_EQ(c.front_matter[0].type, BlockType::DEDYKACJA);

  // Blank texts add nothing; no headings means no table even when asked for.
  Book d;
  d.chapters.emplace_back("", std::vector<Block>{para("x")});
  Answers blank;
  blank.dedykacja = "   ";
  blank.motto = "\t";
  blank.spis = "poczatek";
  dodatki::zastosuj(d, blank);
  EXPECT_TRUE(d.front_matter.empty());
  EXPECT_TRUE(d.back_matter.empty());
}
