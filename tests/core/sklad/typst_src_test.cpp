/*
 * Checks the Typst markup a book is turned into as plain text: nothing here typesets a page, so a
 * failure points at a string or a figure, not at a drawn result. The tests climb in the order the
 * source is built: escaping, then marks and footnotes inside a text, then tables, pictures and
 * blocks, then the preamble, and last the assembled source with its breaks and paragraph numbers.
 * Expected strings from a lower step come back inside those of the steps above, so a change in
 * escaping shows up in several tests. Each test builds its own book and layout and shares no state
 * with the others.
 */
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <string>
#include <vector>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/typst_out.hpp"

using namespace tarvo::core;
using namespace tarvo::core::export_;
using tarvo::util::ojson;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One input with the exact text expected for it. Both sides are C++ literals, so a single
// backslash in the Typst source is written here as two.
struct Case {
  std::string in, out;
};

// Counts occurrences that do not overlap, because the search resumes after the whole match. The
// searched text must not be empty: an empty one is found again at the same place and the loop
// would never end.
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// The level is passed as 1 only to reach the metadata argument after it. Tests use that metadata
// for the flags and footnotes which change how a paragraph is set.
Block para(std::string text, ojson meta = ojson::object()) {
  return Block(BlockType::PARAGRAPH, std::move(text), 1, std::move(meta));
}

// A heading whose number becomes its label in the source: number 1 gives <rozdzial-1>, the target
// that a contents entry with the same number points to.
Block chapter(std::string title, int nr) {
  Block b(BlockType::CHAPTER, std::move(title));
  b.meta["nr_spisu"] = nr;
  return b;
}

}  // namespace

// ---- esc ------------------------------------------------------------------------------------

TEST(Esc, MarkupCharactersAndLineStarts) {
  // The same character may need a backslash in one place and none in another. "1. Wstęp" gets one
  // before its full stop because a number opening a line would start a numbered list, while
  // "strona 12. i dalej" is left alone. In "12.5. dalej" only the first full stop follows the
  // opening number, so only that one is escaped. Some literals are cut in two, as in "a\xff" "b",
  // because a hex escape would otherwise swallow the letter after it.
  const std::vector<Case> cases = {
      {"", ""},
      {"Zwykły tekst, bez znaków specjalnych", "Zwykły tekst, bez znaków specjalnych"},
      {"#1 [a] *b* _c_ $d$ @e ~f <g>", "\\#1 \\[a\\] \\*b\\* \\_c\\_ \\$d\\$ \\@e \\~f \\<g\\>"},
      {"`kod`", "\\`kod\\`"},
      {"C:\\dane", "C:\\\\dane"},
      {"dane/2024/plik", "dane\\/2024\\/plik"},
      {"a // b", "a \\/\\/ b"},
      {"1. Wstęp", "1\\. Wstęp"},
      {"2024. rok", "2024\\. rok"},
      {"3.14", "3\\.14"},
      {"12.5. dalej", "12\\.5. dalej"},
      {"strona 12. i dalej", "strona 12. i dalej"},
      {"wstęp\n2. część", "wstęp\n2\\. część"},
      {"\u0661\u0662. arabskie", "\u0661\u0662\\. arabskie"},
      {"- tak", "\\- tak"},
      {"+48 600", "\\+48 600"},
      {"= wynik", "\\= wynik"},
      {"a - b", "a - b"},
      {"x\n- y\n+ z\n= w", "x\n\\- y\n\\+ z\n\\= w"},
      // Typst reads a marker after indentation and after every one of its line breaks.
      {" - tak", " \\- tak"},
      {"\t 1. x", "\t 1\\. x"},
      {"a\r- b", "a\r\\- b"},
      {"a\r\n= b", "a\r\n\\= b"},
      {"a\u2028+ b", "a\u2028\\+ b"},
      {"a\u2029- b", "a\u2029\\- b"},
      {"a\u0085= b", "a\u0085\\= b"},
      {"a\v- b\f- c", "a\v\\- b\f\\- c"},
      // A no-break space does not indent a marker.
      {"\u00a0- b", "\u00a0- b"},
      // Straight quotes and shorthands would print as other characters.
      {"\"tak\" i 'nie'", "\\\"tak\\\" i \\'nie\\'"},
      {"a--b", "a\\--b"},
      {"a---b", "a\\-\\--b"},
      {"co-?", "co\\-?"},
      {"od 5-6 °C, ISBN 978-83", "od 5-6 °C, ISBN 978-83"},
      {"(-5) i x\x02-5", "(\\-5) i x\x02\\-5"},
      {"temp. -5", "temp. \\-5"},
      {"czarno-biały", "czarno-biały"},
      {"tak...", "tak\\..."},
      {"tak....", "tak\\.\\..."},
      {"a.b..c", "a.b..c"},
      // Marks may vanish and join their neighbours, so look-ahead passes over them.
      {"a-\x02\x02-b", "a\\-\x02\x02\\-b"},
      {".\x02..", "\\.\x02.."},
      // After a mark a content block may open, as at a line start.
      {"x\x02- y\x02", "x\x02\\- y\x02"},
      {"\x03 1. y", "\x03 1\\. y"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
  };
  // The input is printed with a failure, since all cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(esc(c.in), c.out) << c.in;
}

// Inside a quoted Typst string other rules hold than in markup. Quotes, backslashes and control
// characters are escaped, and so are the Unicode line breaks, while #, * and the like stay as they
// are. A text meant for one place must therefore not pass through the other function.
TEST(Esc, StringLiterals) {
  // The case with a zero byte gives its length of 7 outright (a, 01, b, 7f, c, 00, d), as a string
  // built from the bare literal would stop at the zero and never test it.
  const std::vector<Case> cases = {
      {"", ""},
      {"Font „Zażółć” 12", "Font „Zażółć” 12"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"#[]*_$@/<>", "#[]*_$@/<>"},
      {"l1\nl2\r\tx", "l1\\nl2\\r\\tx"},
      {std::string("a\x01"
                   "b\x7f"
                   "c\x00"
                   "d",
                   7),
       "a\\u{1}b\\u{7f}c\\u{0}d"},
      {"a\u0085b\u2028c\u2029d", "a\\u{85}b\\u{2028}c\\u{2029}d"},
      {"a\xc3"
       "b",
       "a\uFFFDb"},
      {"\uFFFD", "\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(esc_str(c.in), c.out) << c.in;
}

// ---- _inline --------------------------------------------------------------------------------

TEST(Inline, MarksAndDialogueDash) {
  // Bytes 02 and 03 switch emphasis and strong text on and off, and 04 marks the place of a
  // footnote. An opening mark with no partner is dropped and its text kept, and an empty pair
  // leaves nothing. In the case with three marks the first two form an empty pair and the third
  // has no partner, so plain "abc" remains. The semicolon after each call ends the Typst
  // expression, so that text following it cannot be read as part of the call.
  const std::vector<Case> cases = {
      {"Ala \x02ma\x02 kota", "Ala #emph[ma]; kota"},
      {"\x03Uwaga\x03", "#strong[Uwaga];"},
      {"\x02"
       "a \x03"
       "b\x03 c\x02",
       "#emph[a #strong[b]; c];"},
      {"\x03"
       "a \x02"
       "b\x02 c\x03",
       "#strong[a #emph[b]; c];"},
      {"\x02"
       "abc",
       "abc"},
      {"\x02\x02", ""},
      {"\x02\x02"
       "abc\x02",
       "abc"},
      {"\x02wiersz\ndrugi\x02", "#emph[wiersz\ndrugi];"},
      {"\x02*\x02", "#emph[\\*];"},
      // A content block opens where a line would: its marker is escaped.
      {"\x02- x\x02", "#emph[\\- x];"},
      {"a \x03= b\x03", "a #strong[\\= b];"},
      {"\u2013\u00a0Tak", "\u2013\u202fTak"},
      {"\u2013 Tak", "\u2013 Tak"},
      {"Tekst\x04 bez listy", "Tekst bez listy"},
  };
  for (const auto& c : cases) EXPECT_EQ(_inline(c.in), c.out) << c.in;
}

// The n-th footnote mark takes the n-th text of the list. A mark without a text vanishes, surplus
// texts are ignored, and with no list at all every mark is dropped.
TEST(Inline, FootnotesTakeTheirTextsInOrder) {
  const std::string t = "Tekst\x04 i dalej\x04.";
  const ojson two = {"Pierwszy", "Drugi"};
  EXPECT_EQ(_inline(t, &two), "Tekst#footnote[Pierwszy]; i dalej#footnote[Drugi];.");
  EXPECT_EQ(_inline(t), "Tekst i dalej.");
  // An empty text still uses up its place: the first mark disappears and the second keeps "Drugi"
  // and does not slide to "Pierwszy"'s place. The number 42 further down behaves the same way, so
  // one bad entry cannot shift the later notes.
  const ojson first_empty = {"", "Drugi"};
  EXPECT_EQ(_inline(t, &first_empty), "Tekst i dalej#footnote[Drugi];.");
  const ojson one = {"Jeden"};
  EXPECT_EQ(_inline(t, &one), "Tekst#footnote[Jeden]; i dalej.");
  const ojson extra = {"A", "B", "C"};
  EXPECT_EQ(_inline(t, &extra), "Tekst#footnote[A]; i dalej#footnote[B];.");
  // A note's text is converted like any other: its marks become emphasis and a hyphen at its start
  // is escaped, because the note opens a content block. A footnote mark inside a note is dropped,
  // so notes never nest.
  const ojson styled = {"\x02Ibidem\x02", "- s. 12\x04"};
  EXPECT_EQ(_inline(t, &styled), "Tekst#footnote[#emph[Ibidem];]; i dalej#footnote[\\- s. 12];.");
  const ojson not_list = "Przypis";
  EXPECT_EQ(_inline(t, &not_list), "Tekst i dalej.");
  const ojson not_text = {42, "Drugi"};
  EXPECT_EQ(_inline(t, &not_text), "Tekst i dalej#footnote[Drugi];.");
}

// ---- tables and images ----------------------------------------------------------------------

TEST(Tabela, RowsPaddedAndHeaderBold) {
  // The longest row sets the number of columns, here 3, and shorter rows are filled up with empty
  // cells. Typst lays cells out in one run, so without the filling "x" would move up into the
  // second row. An empty header cell stays [] and gets no bold wrapper.
  const ojson rows = {{"A", "", "C"}, {"1"}, {"x", "y"}};
  EXPECT_EQ(_tabela(rows),
            "#block(above: 1.2em, below: 1.2em, width: 100%)[#set par(justify: false, first-line-indent: 0em)\n"
            "#text(size: 0.88em, table(columns: 3, stroke: 0.4pt + luma(55%), inset: 4pt, align: left + top,\n"
            "[#strong[A]], [], [#strong[C]], [1], [], [], [x], [y], []))]\n");
  // Cell texts are converted; footnotes in cells are dropped; odd cells count as empty.
  const ojson odd = {{"\x02k\x02\x04", 5}, "nie wiersz"};
  // The first row has two cells, which sets two columns. The second entry is a string and not a
  // row, yet it still takes a row of two empty cells, which makes four cells in all.
  EXPECT_THAT(_tabela(odd), HasSubstr("columns: 2,"));
  EXPECT_THAT(_tabela(odd), HasSubstr("[#strong[#emph[k];]], [], [], []))]\n"));
  // No rows give a table of zero columns here. The block renderer does not get this far for a
  // table without rows: it returns an empty text.
  EXPECT_THAT(_tabela(ojson::array()), HasSubstr("columns: 0,"));
}

// The size comes from the manuscript in millimetres when it is usable, otherwise from the pixels
// at 300 to the inch. It is then reduced in proportion, first to the column's width and then to 80
// % of the text height.
TEST(RozmiarObrazka, ManuscriptSizePixelsAndLimits) {
  Layout lay;  // 145x205, margins 18/14 -> column 113 mm; text height 167 mm -> at most 133.6 mm
  auto image = [](int px_w, int px_h, double szer_mm, double wys_mm) {
    return Ilustracja{"x", "png", px_w, px_h, szer_mm, wys_mm};
  };
  // 120 mm is wider than the 113 mm column, so both sides shrink by 113/120 and the height falls
  // from 80 to about 75.3 mm.
  auto [w1, h1] = rozmiar_obrazka(image(0, 0, 120.0, 80.0), lay);
  EXPECT_DOUBLE_EQ(w1, 113.0);
  EXPECT_DOUBLE_EQ(h1, 80.0 * 113.0 / 120.0);
  // 3000 pixels at 300 to the inch are 254 mm, more than the column holds. The width becomes 113
  // mm and the 2:1 shape gives 56.5 mm of height.
  auto [w2, h2] = rozmiar_obrazka(image(3000, 1500, 0, 0), lay);
  EXPECT_DOUBLE_EQ(w2, 113.0);
  EXPECT_DOUBLE_EQ(h2, 56.5);
  // With neither millimetres nor pixels each side counts as one pixel, about 0.085 mm, so the
  // result stays above zero and no division by zero can follow.
  auto [w3, h3] = rozmiar_obrazka(image(0, 0, 0, 0), lay);
  EXPECT_DOUBLE_EQ(w3, 25.4 / 300);
  EXPECT_DOUBLE_EQ(h3, 25.4 / 300);
  // Taller than 80 % of the text area: exactly that height, though it fits the width.
  auto [w4, h4] = rozmiar_obrazka(image(0, 0, 50.0, 200.0), lay);
  // The limit is 167 mm times 0.8, or 133.6 mm. The width follows the shape: 50 × 133.6 / 200 =
  // 33.4 mm.
  EXPECT_DOUBLE_EQ(h4, (205.0 - 18.0 - 20.0) * 0.8);
  EXPECT_DOUBLE_EQ(w4, 50.0 * h4 / 200.0);
  // Zero, negative or non-finite sizes count as not given.
  auto [w5, h5] = rozmiar_obrazka(image(600, -2, 0, -3), lay);
  // The width of 600 pixels is valid and gives 50.8 mm, while the height of -2 counts as one
  // pixel. That is why the expected height is the width divided by 600.
  EXPECT_DOUBLE_EQ(w5, 600 / 300.0 * 25.4);
  EXPECT_DOUBLE_EQ(h5, w5 / 600);
  // NaN and infinity need a case of their own: NaN fails every ordered comparison and infinity
  // passes a plain "greater than zero" test, so checking the sign alone would not catch both.
  std::tie(w5, h5) = rozmiar_obrazka(image(600, 0, std::nan(""), INFINITY), lay);
  EXPECT_DOUBLE_EQ(w5, 600 / 300.0 * 25.4);
  EXPECT_DOUBLE_EQ(h5, w5 / 600);
}

// ---- blocks ---------------------------------------------------------------------------------

TEST(RenderBlock, EveryKind) {
  Layout lay;
  // With the ornament on, each first-level chapter below must end with #ozdobnik(), while parts
  // and second-level headings must not.
  lay.chapter_ornament = true;
  auto block = [](BlockType t, std::string text, ojson meta = ojson::object(), int level = 1) {
    return Block(t, std::move(text), level, std::move(meta));
  };
  // Pairs a block with its full expected source, down to the final line break, because the
  // assembly joins these pieces without looking into them.
  struct BlockCase {
    Block b;
    std::string out;
  };
  Block obraz(BlockType::IMAGE);
  // Only the width is known, 57.24 mm, which the source later shows rounded as 57.2mm. The
  // alternative text holds quotes and a line break to test string escaping, and the caption holds
  // marks and a footnote to test markup conversion.
  obraz.ilustracja = Ilustracja{"x", "png", 0, 0, 57.24, 0, "Mapa \"stara\"\n", "Rys. 1 – \x02mapa\x02\x04"};
  // Line breaks are treated by kind of block. Running text, verse and quotes turn each into a
  // Typst break, a dedication merges an empty line into one break, and the imprint drops lines
  // that are blank, even ones holding just a no-break space. Titles use a labelled separator
  // instead, so that the same title can be broken on its page and run on in one line elsewhere.
  // Number 0 is a valid chapter number and yields <rozdzial-0>; null or a string yields no label.
  const std::vector<BlockCase> cases = {
      {block(BlockType::TABLE, ""), ""},
      // A picture without its file beside the source is left out.
      {obraz, ""},
      {block(BlockType::TITLE_PAGE, "Lalka\x04", {{"podtytul", "Powieść"}, {"autor", "B. Prus"}}),
       "#v(28%)\n#align(center, text(size: 2.1em, tracking: 0.06em, kap_tyt[Lalka]))\n"
       "#v(0.8em)\n#align(center, text(size: 1.15em, style: \"italic\")[Powieść])\n"
       "#v(2.2em)\n#align(center, text(size: 1.15em, tracking: 0.04em)[B. Prus])\n"},
      {block(BlockType::TITLE_PAGE, "Lalka"),
       "#v(28%)\n#align(center, text(size: 2.1em, tracking: 0.06em, kap_tyt[Lalka]))\n"},
      {block(BlockType::COLOPHON, "Wydanie I\n  \n\u00a0\n  ISBN 978-83\n© 2024"),
       "#v(1fr)\n#align(center, text(size: 0.82em, fill: luma(25%))[Wydanie I\\\n  ISBN 978-83\\\n© 2024])\n#v(6%)\n"},
      {block(BlockType::DEDYKACJA,
             "Dla \x02"
             "Ani\x02"),
       "#v(1fr)\n#align(center, par(first-line-indent: 0em, justify: false, text(style: \"italic\")[Dla "
       "#emph[Ani];]))\n#v(2.2fr)\n"},
      {block(BlockType::DEDYKACJA, "Dla Ani\n\nI Ola"),
       "#v(1fr)\n#align(center, par(first-line-indent: 0em, justify: false, text(style: \"italic\")[Dla Ani \\\nI "
       "Ola]))\n#v(2.2fr)\n"},
      {block(BlockType::MOTTO, "Być albo\nnie być", {{"autor", "Szekspir"}}),
       "#v(1fr)\n#align(right, block(width: 68%)[#set par(first-line-indent: 0em, justify: false)\n"
       "#text(style: \"italic\")[Być albo \\\nnie być]\n#v(0.6em)\n#align(right)[— Szekspir]\n])\n#v(2.4fr)\n"},
      {block(BlockType::MOTTO, "Cisza"),
       "#v(1fr)\n#align(right, block(width: 68%)[#set par(first-line-indent: 0em, justify: false)\n"
       "#text(style: \"italic\")[Cisza]\n])\n#v(2.4fr)\n"},
      {block(BlockType::SPIS, "Spis", {{"pozycje", ojson::array()}}),
       "#v(2.5em)\n#align(center, text(size: 1.3em, tracking: 0.06em, kap_tyt[Spis treści]))\n#v(2.2em)\n"},
      {block(BlockType::SPIS, "", {{"pozycje", {{3, "Trzeci #3"}}}}),
       "#v(2.5em)\n#align(center, text(size: 1.3em, tracking: 0.06em, kap_tyt[Spis treści]))\n#v(2.2em)\n"
       "#pozycja_spisu(none, [Trzeci \\#3], <rozdzial-3>)\n#v(0.35em)\n"},
      // A leading number hangs apart; a word of capitals or a number alone is the title itself.
      {block(BlockType::SPIS, "",
             {{"pozycje",
               {{0, "IX. Kładki, na których"},
                {1, "12) Tuzin"},
                {2, "LIDER"},
                {3, "1984 rok"},
                {4, "VI.\u00a0W jaki sposób"},
                {5, "Część pierwsza\nSzklane domy"}}}}),
       "#v(2.5em)\n#align(center, text(size: 1.3em, tracking: 0.06em, kap_tyt[Spis treści]))\n#v(2.2em)\n"
       "#pozycja_spisu([IX.], [Kładki, na których], <rozdzial-0>)\n#v(0.35em)\n"
       "#pozycja_spisu([12)], [Tuzin], <rozdzial-1>)\n#v(0.35em)\n"
       "#pozycja_spisu(none, [LIDER], <rozdzial-2>)\n#v(0.35em)\n"
       "#pozycja_spisu(none, [1984 rok], <rozdzial-3>)\n#v(0.35em)\n"
       "#pozycja_spisu([VI.], [W jaki sposób], <rozdzial-4>)\n#v(0.35em)\n"
       "#pozycja_spisu(none, [Część pierwsza. Szklane domy], <rozdzial-5>)\n#v(0.35em)\n"},
      {block(BlockType::SCENE_BREAK, ""), "#scene()\n"},
      {block(BlockType::PAGE_BREAK, ""), "#pagebreak(weak: true)\n"},
      {block(BlockType::CHAPTER, "Rozdział 1\x04", {{"nr_spisu", 0}, {"podtytul", "Początek"}, {"pagina", "Pocz."}}),
       "= Rozdział 1 <rozdzial-0>\n#podtytul[Początek]\n#metadata[Pocz.] <tarvo-pagina>\n#ozdobnik()\n"},
      {block(BlockType::CHAPTER, "Sub", {{"nr_spisu", 2}, {"podtytul", "x"}, {"pagina", "y"}}, 2), "== Sub\n"},
      {block(BlockType::CHAPTER, "Bez numeru", {{"nr_spisu", nullptr}}), "= Bez numeru\n#ozdobnik()\n"},
      // A number that is not a whole number never reaches the label.
      {block(BlockType::CHAPTER, "Zły", {{"nr_spisu", "1> #panic()"}}), "= Zły\n#ozdobnik()\n"},
      // A soft line break of a title is a break where it is set and the parts' separator elsewhere
      // (the show rule of the label); a part ending with its own punctuation gets no full stop.
      {block(BlockType::CHAPTER, "Dwa\nwiersze", {{"nr_spisu", 1}}),
       "= #[Dwa#[. ]<tarvo-miekki>wiersze] <rozdzial-1>\n#ozdobnik()\n"},
      {block(BlockType::PART, "Część \x02pierwsza\x02", {{"nr_spisu", 1}}), "= Część #emph[pierwsza];\n"},
      {block(BlockType::PART, "CZĘŚĆ PIERWSZA \nSZKLANE DOMY"), "= #[CZĘŚĆ PIERWSZA#[. ]<tarvo-miekki>SZKLANE DOMY]\n"},
      {block(BlockType::CHAPTER, "Rozdział I:\nPoczątek"), "= #[Rozdział I:#[ ]<tarvo-miekki>Początek]\n#ozdobnik()\n"},
      {block(BlockType::QUOTE, "Cytat\x04", {{"przypisy", {"Źródło"}}}),
       "#block(inset: (left: 2em, right: 2em), text(style: \"italic\")[Cytat#footnote[Źródło];])\n"},
      {block(BlockType::VERSE, "Litwo!\nOjczyzno moja!\x04", {{"przypisy", {"Mickiewicz"}}}),
       "#block(inset: (left: 1.5em))[Litwo! \\\nOjczyzno moja!#footnote[Mickiewicz];]\n"},
      {block(BlockType::LIST_ITEM, "- punkt\ndalej"), "- \\- punkt \\\n  dalej\n"},
      // A soft line break of the manuscript stays a line break wherever text is set.
      {block(BlockType::PARAGRAPH, "Idę -\nnie wiem\u2028dokąd"), "Idę - \\\nnie wiem \\\ndokąd\n"},
      {block(BlockType::QUOTE, "Raz\nDwa"),
       "#block(inset: (left: 2em, right: 2em), text(style: \"italic\")[Raz \\\nDwa])\n"},
      {block(BlockType::PARAGRAPH, "Ulica 1\n- parter", {{"przedtekst", true}}),
       "#align(center, par(first-line-indent: 0em)[Ulica 1 \\\n\\- parter])\n#v(0.6em)\n"},
  };
  // The third argument says whether the block is the first paragraph of its chapter. It is false
  // throughout, so no drop cap can slip into these expectations.
  for (const auto& c : cases) EXPECT_EQ(_render_block(c.b, lay, false), c.out) << c.b.text;
  // The same picture is set once a file name is given. The caption's emphasis is kept and its
  // footnote mark dropped, and the alternative text is a quoted string with its line break written
  // as \n.
  EXPECT_EQ(_render_block(obraz, lay, false, std::nullopt, "_tarvo-1-a-obraz-1.png"),
            "#block(above: 1.4em, below: 1.4em, width: 100%, align(center, figure(image(\"_tarvo-1-a-obraz-1.png\", "
            "width: 57.2mm, alt: \"Mapa \\\"stara\\\"\\n\"), numbering: none, gap: 0.6em, caption: text(size: 0.9em, "
            "style: \"italic\")[Rys. 1 – #emph[mapa];])))\n");
  // Without bytes there is no picture, whatever file is named.
  Block pusty = obraz;
  pusty.ilustracja->dane.clear();
  EXPECT_EQ(_render_block(pusty, lay, false, std::nullopt, "_tarvo-1-a-obraz-1.png"), "");

  // A contents entry needs both a number and a title. A malformed one raises an error and is not
  // skipped, so a chapter cannot go missing from the contents unnoticed.
  EXPECT_THROW(_render_block(block(BlockType::SPIS, "", {{"pozycje", {{1}}}}), lay, false), std::invalid_argument);
  // The arrays are spelled out because the JSON library reads a braced list of pairs that begin
  // with a string as an object, and this case has to be a list holding one pair. The number is a
  // string here and is refused, since it would be pasted into a label.
  EXPECT_THROW(
      _render_block(block(BlockType::SPIS, "", {{"pozycje", ojson::array({ojson::array({"1>", "x"})})}}), lay, false),
      std::invalid_argument);
  lay.chapter_ornament = false;
  EXPECT_EQ(_render_block(block(BlockType::CHAPTER, "R", {{"nr_spisu", 4}}), lay, false), "= R <rozdzial-4>\n");
}

// A drop cap needs the layout's switch, the first-paragraph flag and a text that suits it. A
// correction wraps whatever the paragraph has become, the drop cap included.
TEST(RenderBlock, ParagraphDropCapPreTextAndCorrection) {
  Layout lay;
  lay.dropcap = true;
  // The switch is on but the paragraph is not the first, so no initial is made.
  EXPECT_EQ(_render_block(para("Zwykły \x02"
                               "akapit\x02"),
                          lay, false),
            "Zwykły #emph[akapit];\n");
  EXPECT_EQ(_render_block(para("Ala ma kota"), lay, true), "#inicjal[A][la ma kota];\n");
  // The initial is a whole grapheme; the rest is converted with its footnotes.
  EXPECT_EQ(_render_block(para("E\u0301mile\x04", {{"przypisy", {"x"}}}), lay, true),
            "#inicjal[E\u0301][mile#footnote[x];];\n");
  // The hyphen is the initial and opens a content block, so it is escaped, and the space after it
  // stays with the rest.
  EXPECT_EQ(_render_block(para("- ja"), lay, true), "#inicjal[\\-][ ja];\n");
  // Two characters are too few for a drop cap, and a text that opens with a mark gets none either:
  // taking its first character away would cut the emphasis apart.
  EXPECT_EQ(_render_block(para("Ab"), lay, true), "Ab\n");
  EXPECT_EQ(_render_block(para("\x02Kursywa\x02 na początku"), lay, true), "#emph[Kursywa]; na początku\n");
  Block dialog(BlockType::DIALOGUE, "\u2013\u00a0Tak");
  // Splitting the text separates the dash from its space, so the space stays an ordinary no-break
  // one. Without an initial the same opening is converted to a narrow no-break space.
  EXPECT_EQ(_render_block(dialog, lay, true), "#inicjal[\u2013][\u00a0Tak];\n");

  const Block pre = para("Od autora", {{"przedtekst", true}});
  // Text before the chapter proper ignores both the first-paragraph flag and the correction, even
  // when both are passed.
  EXPECT_EQ(_render_block(pre, lay, true, Korekta{-0.012, 97}),
            "#align(center, par(first-line-indent: 0em)[Od autora])\n#v(0.6em)\n");

  lay.dropcap = false;
  EXPECT_EQ(_render_block(para("Tekst"), lay, true, Korekta{-0.012, 97}),
            "#text(tracking: -0.012em, spacing: 97.0%)[Tekst];\n");
  // A correction of nothing is still written out. Its presence decides on the wrapper, not its
  // values.
  EXPECT_EQ(_render_block(para("Tekst"), lay, true, Korekta{0.0, 100}),
            "#text(tracking: 0.0em, spacing: 100.0%)[Tekst];\n");
  lay.tracking_em = 0.01;
  lay.word_spacing = 1.1;
  // A correction is laid over the layout's own settings: tracking is added, 0.01 - 0.012 = -0.002,
  // and word spacing is multiplied, 1.1 × 97 = 106.7. Writing the bare correction would cancel the
  // layout's values for that paragraph.
  EXPECT_EQ(_render_block(para("Tekst"), lay, false, Korekta{-0.012, 97}),
            "#text(tracking: -0.002em, spacing: 106.7%)[Tekst];\n");
  lay.tracking_em = 0.0;
  lay.word_spacing = 0.75;
  // 0.75 × 103 is exactly 77.25, halfway between two printed values, and it goes to the even
  // digit, 77.2.
  EXPECT_EQ(_render_block(para("Tekst"), lay, false, Korekta{0.0, 103}),
            "#text(tracking: 0.0em, spacing: 77.2%)[Tekst];\n");
  lay.word_spacing = 1.0;
  lay.dropcap = true;
  EXPECT_EQ(_render_block(para("Ala ma kota"), lay, true, Korekta{0.012, 100}),
            "#text(tracking: 0.012em, spacing: 100.0%)[#inicjal[A][la ma kota];];\n");
}

// ---- preamble -------------------------------------------------------------------------------

TEST(Preamble, DefaultLayout) {
  // Pins the values an untouched layout produces, so a changed default shows up here even if no
  // other test sets that field.
  Book book;
  const Layout lay;
  const std::string p = _preamble(book, lay);
  // The pieces keep their indentation and line ends on purpose. "spacing" occurs twice with
  // different meanings, 100.0% between words and 0.42em between paragraphs, and only the full line
  // tells them apart. Switches are pasted in as literals, hence "if not true" when page numbers
  // are on.
  for (const char* piece :
       {"  width: 145.0mm,\n",
        "  height: 205.0mm,\n",
        "    inside: 18.0mm,\n",
        "    outside: 14.0mm,\n",
        "    top: 18.0mm,\n",
        "    bottom: 20.0mm,\n",
        "  size: 10.5pt,\n",
        "  spacing: 100.0%,\n",
        "  tracking: 0.0em,\n",
        "widow: 0%, orphan: 0%",
        "  leading: 0.42em,\n",
        "  spacing: 0.42em,\n",
        "  first-line-indent: (amount: 1.2em, all: false),\n",
        "  pagebreak(to: \"odd\", weak: true)\n",
        "  numbering: \"1\",\n",
        "#let numeracja = state(\"tarvo-numeracja\", true)\n",
        "  title: \"Bez tytułu\",\n  author: \"Autor nieznany\",\n  \n)\n",
        "  font: (\"New Computer Modern\", \"New Computer Modern\", \"Tarvo Znak\"),\n",
        "#let kap(t) = smallcaps(t)\n#let kap_tyt(t) = smallcaps(t)\n",
        "    if not true or not numeracja.get() or strona_pusta(p) or strona_spisu_konc(p) { return }\n",
        "  let srodek = align(center, text(tracking: 0.5em)[\\* \\* \\*])\n",
        "  binding: left,\n  header: context {\n",
        "      pagina_w_wierszu(nazwa, left)\n"}) {
    EXPECT_THAT(p, HasSubstr(piece));
  }
  // Features that are off leave no trace, not even a definition. A block that calls #ozdobnik()
  // therefore has to be rendered with the same layout as the preamble.
  EXPECT_THAT(p, Not(HasSubstr("ozdobnik")));
  EXPECT_THAT(p, Not(HasSubstr("background")));
  EXPECT_THAT(p, Not(HasSubstr("#show heading: set text")));
  EXPECT_THAT(p, HasSubstr("[Autor nieznany]\n      pagina_w_wierszu(nazwa, left)"));
  // Finding the text from position 0 and only there means the source must begin with this line.
  EXPECT_EQ(p.rfind("// wygenerowane automatycznie — nie edytuj ręcznie\n", 0), 0u);
}

TEST(Preamble, LayoutValues) {
  Book book;
  // Any front matter makes the page-number state start as false, and the assembly turns it on
  // where the body begins.
  book.front_matter.push_back(Block(BlockType::TITLE_PAGE, "T"));
  Layout lay;
  lay.dociaganie = false;
  // With line fitting off, Typst's own penalties for stranded lines take over. They grow by 150
  // points a line: 250% for 1, 400% for the default and 550% for 3. With fitting on they are 0%,
  // as the default preamble shows.
  EXPECT_THAT(_preamble(book, lay), HasSubstr("widow: 400%, orphan: 400%"));
  EXPECT_THAT(_preamble(book, lay), HasSubstr("state(\"tarvo-numeracja\", false)"));
  lay.orphan_widow_lines = 1;
  EXPECT_THAT(_preamble(book, lay), HasSubstr("widow: 250%, orphan: 250%"));
  lay.orphan_widow_lines = 3;
  EXPECT_THAT(_preamble(book, lay), HasSubstr("widow: 550%, orphan: 550%"));

  lay = Layout{};
  lay.trim = "A5";
  // The bleed is added on every side. A5 is 148 × 210 mm, so 3 mm makes the page 154 × 216, and
  // each margin grows by the same 3 mm to keep the text area where it was on the trimmed page.
  lay.bleed_mm = 3.0;
  lay.leading = 1.0;
  lay.page_numbers = false;
  lay.chapter_starts_recto = false;
  lay.first_para_indent = true;
  lay.justify = false;
  lay.hyphenate = false;
  std::string p = _preamble(book, lay);
  for (const char* piece :
       {"  width: 154.0mm,\n", "  height: 216.0mm,\n", "    inside: 21.0mm,\n", "    outside: 17.0mm,\n",
        "    top: 21.0mm,\n", "    bottom: 23.0mm,\n", "  leading: 0.0em,\n", "  numbering: none,\n",
        "    if not false or not numeracja", "  pagebreak(weak: true)\n", "all: true),", "  justify: false,\n",
        "  hyphenate: false,\n"}) {
    EXPECT_THAT(p, HasSubstr(piece));
  }
  lay = Layout{};
  lay.para_spacing_em = 0.5;
  lay.word_spacing = 1.15;
  lay.chapter_ornament = true;
  // A glyph made only of blanks, the no-break space among them, cannot be seen, so the scene break
  // becomes a plain gap of 1.2em.
  lay.scene_break_glyph = "  \u00a0 ";
  p = _preamble(book, lay);
  // The extra paragraph spacing is added to the leading: 0.42 + 0.5 = 0.92em.
  EXPECT_THAT(p, HasSubstr("  spacing: 0.92em,\n"));
  EXPECT_THAT(p, HasSubstr("  spacing: 115.0%,\n"));
  EXPECT_THAT(p, HasSubstr("v(-0.99em)"));
  EXPECT_THAT(p, HasSubstr("v(1.32em)"));
  EXPECT_THAT(p, HasSubstr("v(-1.21em)"));
  EXPECT_THAT(p, HasSubstr("v(1.54em)"));
  EXPECT_THAT(p, HasSubstr("  let srodek = v(1.2em)\n"));
  EXPECT_THAT(p, HasSubstr("  let cale = reszta + 2 * 1.1em.to-absolute()\n"));
  lay.scene_break_glyph = "- - -";
  EXPECT_THAT(_preamble(book, lay), HasSubstr("[\\- - -]"));

  // An unknown trim size has no dimensions to fall back on, so it raises an error, unlike an
  // unknown running-head mode, which gets a default.
  lay.trim = "nieznany";
  EXPECT_THROW(_preamble(book, lay), std::out_of_range);
}

TEST(Preamble, MetadataAndKeywords) {
  Book book;
  // The title goes into a quoted string, so its quotes, backslashes and line break are escaped
  // while # stays. The same title used in the running head is markup and is escaped by the other
  // rules.
  book.meta.title = "Tytuł \"cytat\" \\ #1\nbis";
  book.meta.author = "Autor";
  EXPECT_THAT(_preamble(book, Layout{}), HasSubstr("  title: \"Tytuł \\\"cytat\\\" \\\\ #1\\nbis\",\n"));
  book.meta.isbn = "978-83-01-00000-1";
  book.meta.publisher = "Wyd. \"Ś\"";
  EXPECT_THAT(_preamble(book, Layout{}), HasSubstr("  keywords: (\"ISBN 978-83-01-00000-1\", \"Wyd. \\\"Ś\\\"\"),\n"));
  book.meta.isbn.clear();
  // With the ISBN gone one entry is left. Typst reads brackets around a single string as that
  // string and not as a list, and the keywords field takes either.
  EXPECT_THAT(_preamble(book, Layout{}), HasSubstr("  keywords: (\"Wyd. \\\"Ś\\\"\"),\n"));
  PreambleOptions o;
  // The author given in the options replaces the book's in both places. In the metadata the
  // asterisks stay, in the running head they are escaped.
  o.author = "Inny *Autor*";
  const std::string p = _preamble(book, Layout{}, o);
  EXPECT_THAT(p, HasSubstr("  author: \"Inny *Autor*\",\n"));
  EXPECT_THAT(p, HasSubstr("[Inny \\*Autor\\*]"));
  EXPECT_THAT(p, Not(HasSubstr("[Autor]")));
  // Font names are strings too.
  o.font_name = "Zły\" font";
  EXPECT_THAT(_preamble(book, Layout{}, o),
              HasSubstr("  font: (\"Zły\\\" font\", \"New Computer Modern\", \"Tarvo Znak\"),\n"));
}

// Odd pages take the recto text and even pages the verso one. An unknown mode acts like
// "autor_rozdzial", and "brak" or an empty mode gives no header at all.
TEST(Preamble, RunningHeadModesAndAlignment) {
  Book book;
  book.meta.title = "Lalka";
  book.meta.author = "Prus";
  Layout lay;
  struct Mode {
    std::string mode, verso, recto;
  };
  // The chapter's name cannot be known when the source is written, so it is a piece of Typst code
  // evaluated on each page. The test recognises it by its opening words alone.
  const std::string chapter = "{ let hs";
  const std::vector<Mode> modes = {{"autor_rozdzial", "[Prus]", chapter}, {"tytul_rozdzial", "[Lalka]", chapter},
                                   {"autor_tytul", "[Prus]", "[Lalka]"},  {"rozdzial", chapter, chapter},
                                   {"tytul", "[Lalka]", "[Lalka]"},       {"nieznany", "[Prus]", chapter}};
  for (const auto& m : modes) {
    lay.running_head = m.mode;
    // The empty third argument means no replacement author, so the book's "Prus" is used. The
    // alignment cases below pass "Ktoś" and expect that name instead.
    const std::string h = _running_head(book, lay, "");
    EXPECT_THAT(h, HasSubstr("    if calc.odd(p) {\n      let nazwa = " + m.recto)) << m.mode;
    EXPECT_THAT(h, HasSubstr("    } else {\n      let nazwa = " + m.verso)) << m.mode;
  }
  lay.running_head = "brak";
  EXPECT_EQ(_running_head(book, lay, ""), "");
  lay.running_head = "";
  EXPECT_EQ(_running_head(book, lay, ""), "");
  // Without a header the page settings run straight from the binding to the numbering, with no
  // empty field between them.
  EXPECT_THAT(_preamble(book, lay), HasSubstr("  binding: left,\n  numbering:"));

  lay.running_head = "autor_tytul";
  struct Align {
    std::string align, verso, recto;
  };
  // "zewnatrz" puts the head at the outer edge, left on even pages and right on odd ones. An
  // unknown value falls back to the same, while the other settings ignore the side.
  for (const auto& a : std::vector<Align>{{"srodek", "center", "center"},
                                          {"lewo", "left", "left"},
                                          {"prawo", "right", "right"},
                                          {"zewnatrz", "left", "right"},
                                          {"byle", "left", "right"}}) {
    lay.running_head_align = a.align;
    const std::string h = _running_head(book, lay, "Ktoś");
    EXPECT_THAT(h, HasSubstr("[Lalka]\n      pagina_w_wierszu(nazwa, " + a.recto + ")")) << a.align;
    EXPECT_THAT(h, HasSubstr("[Ktoś]\n      pagina_w_wierszu(nazwa, " + a.verso + ")")) << a.align;
  }
}

TEST(Preamble, Watermarks) {
  Book book;
  Layout lay;
  PreambleOptions o;
  o.watermark = "Egzemplarz #1 dla [Jana]";
  std::string p = _preamble(book, lay, o);
  EXPECT_THAT(p, HasSubstr("      width: 152.6mm,\n"));
  EXPECT_THAT(p, HasSubstr(")[#align(center)[Egzemplarz \\#1 dla \\[Jana\\]]]\n"));

  ImageWatermark wm;
  wm.path = "/x/znak.png";
  wm.scale_pct = 55.0;
  // The image is given besides the text set above, and it wins: the text no longer appears. Only
  // the file's name reaches the source, without its folder, so the picture has to lie beside the
  // source for Typst to find it.
  o.image_watermark = wm;
  o.image_path = "/tmp/out/_znak_wodny.png";
  p = _preamble(book, lay, o);
  EXPECT_THAT(p, HasSubstr("\n  background: place(center + horizon, image(\"_znak_wodny.png\", width: 79.8mm)),"));
  EXPECT_THAT(p, Not(HasSubstr("Egzemplarz")));
  wm.rotation_deg = 30.0;
  wm.position = "gora";
  wm.first_page_only = true;
  // The width is a share of the page: 55 % of 145 mm, printed as 79.8mm. The rotation is written
  // only when it is not zero, and the first-page limit wraps everything in a check of the current
  // page.
  EXPECT_EQ(_image_watermark(wm, "_znak_wodny.svg", 145.0),
            "\n  background: context { if here().page() == 1 { place(center + top, rotate(30.0deg, reflow: false, "
            "image(\"_znak_wodny.svg\", width: 79.8mm))) } },");
  wm.position = "dol";
  wm.first_page_only = false;
  wm.rotation_deg = 0.0;
  EXPECT_EQ(_image_watermark(wm, "z.png", 100.0),
            "\n  background: place(center + bottom, image(\"z.png\", width: 55.0mm)),");
  wm.position = "bok";
  // A position outside the known ones raises an error and does not fall back to the centre.
  EXPECT_THROW(_image_watermark(wm, "z.png", 100.0), std::invalid_argument);
}

TEST(Preamble, HeadingFace) {
  Book book;
  Layout lay;
  lay.font = "Lora";
  // When headings use the book's own face no extra rule is written. A different face is listed
  // first with the book's face behind it, so a glyph missing from the heading face is still drawn.
  lay.heading_font = "Lora";
  std::string p = _preamble(book, lay);
  EXPECT_THAT(p, Not(HasSubstr("#show heading: set text")));
  EXPECT_THAT(p, HasSubstr("style: \"italic\")[#t])"));
  lay.heading_font = "Source Sans 3";
  p = _preamble(book, lay);
  EXPECT_THAT(p, HasSubstr("#show heading: set text(font: (\"Source Sans 3\", \"Lora\", \"New Computer Modern\"))\n"));
  EXPECT_THAT(p, HasSubstr("style: \"italic\", font: (\"Source Sans 3\", \"Lora\"))[#t])"));
}

// ---- assembly -------------------------------------------------------------------------------

TEST(BuildSource, FrontMatterBreaks) {
  Book book;
  book.chapters.emplace_back("R", std::vector<Block>{chapter("R", 1), para("Tekst")});
  Layout lay;
  std::string s = build_typst_source(book, lay);
  // A book without front matter starts in arabic figures at once, so nothing is reset or switched
  // on where the body begins.
  EXPECT_THAT(s, Not(HasSubstr("#counter(page).update(1)")));
  EXPECT_THAT(s, Not(HasSubstr("#numeracja.update(true)")));
  EXPECT_THAT(s, HasSubstr("  numbering: \"1\",\n"));
  EXPECT_THAT(s, Not(HasSubstr("#set page(numbering")));
  EXPECT_THAT(
      s,
      HasSubstr("#let inicjal(letter, rest) = {\n  box(baseline: 0.22em, text(size: 2.6em, weight: \"regular\", "
                "letter))\n  h(0.06em)\n  rest\n}\n"));
  // Blocks are separated by an empty line, which in Typst ends a paragraph, and an invisible end
  // marker follows the last chapter. Body paragraphs are numbered from 0.
  EXPECT_THAT(s, HasSubstr("    text(tracking: float(t) * 1em, spacing: float(s) / 100 * 100%, tresc)\n  }\n}\n\n= R "
                           "<rozdzial-1>\n\n#ak(0)[Tekst];\n\n#metadata(none) <tarvo-koniec>\n"));

  book.front_matter = {Block(BlockType::TITLE_PAGE, "T"), Block(BlockType::COLOPHON, "C"),
                       Block(BlockType::DEDYKACJA, "D"), Block(BlockType::MOTTO, "M")};
  s = build_typst_source(book, lay);
  // This break moves on to the next right-hand page. Between the title page and the imprint a
  // plain one is expected, which puts the imprint on the very next page.
  const std::string odd = "#pagebreak(weak: true, to: \"odd\")\n";
  EXPECT_THAT(s, HasSubstr("kap_tyt[T]))\n\n#pagebreak(weak: true)\n\n#v(1fr)\n#align(center, text(size: 0.82em"));
  EXPECT_THAT(s, HasSubstr("#v(6%)\n\n" + odd + "\n#v(1fr)\n#align(center, par("));
  EXPECT_THAT(s, HasSubstr("#v(2.2fr)\n\n" + odd + "\n#v(1fr)\n#align(right"));
  // The front matter's pages count in roman figures, the body's from 1.
  EXPECT_THAT(s, HasSubstr("  numbering: \"i\",\n"));
  // The order matters: the end marker has to stay on the last page of the front matter, and the
  // counter may be reset only after the break, or that last page would itself be counted as page
  // 1.
  EXPECT_THAT(s, HasSubstr("#v(2.4fr)\n\n#metadata(none) <tarvo-koniec>\n" + odd +
                           "#set page(numbering: \"1\")\n#counter(page).update(1)\n#numeracja.update(true)\n\n= R"));
  lay.page_numbers = false;
  s = build_typst_source(book, lay);
  EXPECT_THAT(s, HasSubstr("  numbering: none,\n"));
  EXPECT_THAT(s, Not(HasSubstr("#set page(numbering")));
  lay.page_numbers = true;
  lay.chapter_starts_recto = false;
  s = build_typst_source(book, lay);
  // Four breaks: three between the four front-matter blocks and one before the body. The leading #
  // keeps the preamble's own chapter break, written without it, out of the count.
  EXPECT_EQ(count(s, "#pagebreak(weak: true)\n"), 4);
  EXPECT_THAT(s, Not(HasSubstr("to: \"odd\")\n#")));

  // Pre-text paragraphs follow each other without a break; a contents page gets one before and after.
  book.front_matter = {Block(BlockType::TITLE_PAGE, "T"), para("a", {{"przedtekst", true}}),
                       para("b", {{"przedtekst", true}}), Block(BlockType::SPIS, ""), para("c")};
  s = build_typst_source(book, lay);
  EXPECT_THAT(s, HasSubstr("#v(0.6em)\n\n#align(center, par(first-line-indent: 0em)[b])"));
  EXPECT_EQ(count(s, "#pagebreak(weak: true)\n"), 4);  // after the title page, before and after the contents, closing
}

TEST(BuildSource, ParagraphNumbersAndFirstFlag) {
  Book book;
  // The second paragraph after the heading holds only blanks, a no-break and an ideographic space
  // among them. It gets no number, so "B" follows "A" directly as 1.
  book.chapters.emplace_back("1",
                             std::vector<Block>{chapter("Jeden", 1), para("A"), para(" \u00a0\u3000 "), para("B")});
  // The numbering runs on across chapters. The pre-text paragraph is passed over, so the dialogue
  // is 2 and "D" is 3.
  book.chapters.emplace_back("2", std::vector<Block>{chapter("Dwa", 2), para("Wstęp", {{"przedtekst", true}}),
                                                     Block(BlockType::DIALOGUE, "\u2013\u00a0C"), para("D")});
  book.front_matter.push_back(para("Przód"));
  book.back_matter.push_back(para("Tył"));
  Layout lay;
  lay.dropcap = true;
  const std::string s = build_typst_source(book, lay);
  // Each correctable paragraph once in the form that takes its correction as an input.
  EXPECT_THAT(s, HasSubstr("\n#ak(0)[A];\n"));
  EXPECT_THAT(s, HasSubstr("\n#ak(1)[B];\n"));
  EXPECT_THAT(s, HasSubstr("\n#ak(2)[\u2013\u202fC];\n"));
  EXPECT_THAT(s, HasSubstr("\n#ak(3)[D];\n"));
  // Just four: the paragraphs of the front and back matter are set plainly and cannot be
  // corrected.
  EXPECT_EQ(count(s, "#ak("), 4);
  EXPECT_THAT(s, Not(HasSubstr("#text(tracking:")));
  // The inputs of a plan: the figures the source once held, per corrected paragraph.
  EXPECT_EQ(wejscia_planu({{1, {-0.02, 97}}, {2, {0.012, 100}}}, lay),
            (std::map<std::string, std::string>{{"tarvo-ak-1", "-0.02 97.0"}, {"tarvo-ak-2", "0.012 100.0"}}));
  lay.tracking_em = 0.01;
  lay.word_spacing = 1.1;
  // The layout's values are merged in here as they are when a block is rendered with a correction:
  // 0.01 - 0.02 = -0.01 and 1.1 × 97 = 106.7.
  EXPECT_EQ(wejscia_planu({{4, {-0.02, 97}}}, lay),
            (std::map<std::string, std::string>{{"tarvo-ak-4", "-0.01 106.7"}}));
  // Only the first paragraph of each chapter gets the drop cap, blank or pre-text or not.
  EXPECT_THAT(s, Not(HasSubstr("#inicjal[A]")));  // two characters: none
  // In the second chapter the pre-text paragraph uses up the first place, so the dialogue after it
  // gets no initial.
  EXPECT_THAT(s, Not(HasSubstr("#inicjal[\u2013]")));
  EXPECT_THAT(s, HasSubstr("#align(center, par(first-line-indent: 0em)[Wstęp])"));
  EXPECT_THAT(s, HasSubstr("\nPrzód\n"));
  EXPECT_THAT(s, HasSubstr("\nTył\n"));
  // One marker each for the front matter, the chapters and the back matter.
  EXPECT_EQ(count(s, "#metadata(none) <tarvo-koniec>\n"), 3);

  // Numbering in the assembly and in the shared test agree.
  std::vector<const Block*> counted;
  // Walks the chapters in the order of the assembly and keeps what the shared predicate accepts.
  // If the two ever disagreed, a correction would land on the wrong paragraph without any error.
  for (const auto& ch : book.chapters)
    for (const auto& b : ch.blocks)
      if (akapit_do_korekty(b)) counted.push_back(&b);
  ASSERT_EQ(counted.size(), 4u);
  EXPECT_EQ(counted[1]->text, "B");
  EXPECT_EQ(counted[2]->type, BlockType::DIALOGUE);
}

TEST(BuildSource, BackMatterContents) {
  Book book;
  book.chapters.emplace_back("1", std::vector<Block>{chapter("Jeden", 1), para("Tekst")});
  // A chapter without blocks, to see that it adds neither a break nor an end marker of its own.
  book.chapters.emplace_back("2");
  Block spis(BlockType::SPIS, "");
  spis.meta["pozycje"] = {{1, "Jeden"}};
  book.back_matter = {para("Posłowie"), spis, para("Nota")};
  const std::string s = build_typst_source(book, Layout{});
  // Contents at the back open on a right-hand page, switch the page numbers off and leave a marker
  // that later steps can look for. The note after them follows without a break.
  EXPECT_THAT(s, HasSubstr("\nPosłowie\n\n#pagebreak(weak: true, to: \"odd\")\n#numeracja.update(false)\n"
                           "#metadata(none) <tarvo-spis>\n\n#v(2.5em)\n"));
  EXPECT_THAT(s, HasSubstr("#v(0.35em)\n\nNota\n"));
  EXPECT_EQ(count(s, "#metadata(none) <tarvo-spis>"), 1);
  EXPECT_EQ(count(s, "#metadata(none) <tarvo-koniec>\n"), 2);
}

TEST(Dociaganie, BlankPredicateIsTheLineFittingSet) {
  const std::u32string blanks =
      U"\t\n\v\f\r\x1c\x1d\x1e\x1f \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005"
      U"\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  // Guards the list itself: a hex escape takes in any hex digits that follow it, so a small edit
  // could merge two characters and silently drop one from the test.
  EXPECT_EQ(blanks.size(), 29u);
  for (char32_t c : blanks) EXPECT_TRUE(jest_bialy(c)) << std::hex << static_cast<unsigned>(c);
  // Zero-width characters, the soft hyphen and the style marks do not count as blank, so a
  // paragraph made only of them still counts as text.
  for (char32_t c : std::u32string(U"\u2060\u200b\u180e\x02\x03\x04"
                                   U"a\u00ad"))
    EXPECT_FALSE(jest_bialy(c));
  EXPECT_TRUE(pusty_tekst(""));
  EXPECT_TRUE(pusty_tekst(" \u00a0\u202f\n"));
  EXPECT_FALSE(pusty_tekst(" \u2060 "));
  EXPECT_FALSE(pusty_tekst("\x02\x02"));
  // The flag is judged by its truth and not by its presence. Null, false, zero and empty values
  // leave a paragraph open to correction, and any other value excludes it.
  for (const ojson& v :
       {ojson(nullptr), ojson(false), ojson(0), ojson(0.0), ojson(""), ojson::array(), ojson::object()})
    EXPECT_TRUE(akapit_do_korekty(para("x", {{"przedtekst", v}}))) << v.dump();
  for (const ojson& v : {ojson(true), ojson(1), ojson("tak"), ojson({1})})
    EXPECT_FALSE(akapit_do_korekty(para("x", {{"przedtekst", v}}))) << v.dump();
  EXPECT_FALSE(akapit_do_korekty(Block(BlockType::QUOTE, "x")));
  EXPECT_TRUE(akapit_do_korekty(Block(BlockType::DIALOGUE, "x")));
}

namespace tarvo::core::export_ {
namespace {

// Break opportunities only inside words too long for any line, and only between letters or digits,
// so escapes and marks stay whole.
TEST(TypstLongWords, BreaksOnlyInsideWordsLongerThanTheLimit) {
  // The soft hyphen, which is drawn only where a line really breaks at it.
  const std::string zw = "\u00AD";
  struct Case {
    std::string in, out;
  };
  // The limit is 5, so five letters stay whole and six get a break between every two. Only visible
  // characters count: the six letters around the emphasis marks exceed the limit, while three
  // letters with zero-width characters between them do not. No break stands next to an escape or a
  // mark, and a no-break space ends a word, so "abcd" and "ef" are judged apart.
  for (const Case& c : std::vector<Case>{
           {"krótk tekst", "krótk tekst"},
           {"abcde", "abcde"},
           {"abcdef", "a" + zw + "b" + zw + "c" + zw + "d" + zw + "e" + zw + "f"},
           {"x abcdef y", "x a" + zw + "b" + zw + "c" + zw + "d" + zw + "e" + zw + "f y"},
           {"ab\\*cdef", "a" + zw + "b\\*c" + zw + "d" + zw + "e" + zw + "f"},
           {"ąęś\x02łó\x02ż", "ą" + zw + "ę" + zw + "ś\x02ł" + zw + "ó\x02ż"},
           {"abcd\u00A0ef", "abcd\u00A0ef"},
           // A copy mark inside a short word draws nothing: the word stays whole.
           {"ab\uE7A0\uE7A1\uE7A2\uE7A3\uE7A4\uE7A0c", "ab\uE7A0\uE7A1\uE7A2\uE7A3\uE7A4\uE7A0c"},
           {"ab\u200B\u200C\u200D\u2060c", "ab\u200B\u200C\u200D\u2060c"},
       }) {
    EXPECT_EQ(_lamliwe(c.in, 5), c.out) << c.in;
  }
  // A limit of zero turns the breaking off and does not mean that every word is too long.
  EXPECT_EQ(_lamliwe("abcdefgh", 0), "abcdefgh");
  Layout lay;
  // For the default page the limit is at least 20 characters, so shorter words are left to
  // ordinary hyphenation.
  EXPECT_GE(_najdluzszy_wyraz(lay), 20u);
  // Confirms that the limit reaches the text conversion: five letters against a limit of 3 are
  // broken between each pair.
  EXPECT_EQ(_inline("slowo", nullptr, 3), "s" + zw + "l" + zw + "o" + zw + "w" + zw + "o");
}

}  // namespace
}  // namespace tarvo::core::export_
