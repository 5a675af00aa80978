// Manuscript checks and name variants: what each check finds, what it leaves alone, counts, places
// and the fixed order of the notes.
#include "core/tekst/kontrola.hpp"
#include "core/tekst/kontrola_detail.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/importers/txt_in.hpp"
#include "util/text.hpp"

#include <string>
#include <vector>

using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Paragraphs go through more checks than other blocks: a lower-case start and a missing end mark
// are looked for in this type alone. Tests of other checks therefore mostly use QUOTE.
Block para(std::string text) { return Block(BlockType::PARAGRAPH, std::move(text)); }

// Wraps the blocks in a book with one chapter and no front or back matter. The title matters to
// tests that read "rozdzial", since a place names the chapter it was found in.
Book one_chapter(std::vector<Block> blocks, std::string title = "Rozdział 1") {
  Book b;
  b.chapters.emplace_back(std::move(title), std::move(blocks));
  return b;
}

Book one_block(BlockType type, std::string text) { return one_chapter({Block(type, std::move(text))}); }

// The note of `kind` in a result, or null.
ojson note(const ojson& notes, const std::string& kind) {
  for (const auto& n : notes)
    if (n["rodzaj"] == kind) return n;
  // Becomes a JSON null, so callers test is_null() or compare with nullptr before they read the
  // count or the places.
  return nullptr;
}

// Keeps the order of the notes, so comparing the result with a list checks their order as well as
// which kinds are there.
std::vector<std::string> kinds(const ojson& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n["rodzaj"].get<std::string>());
  return out;
}

// One row of the table in WhatEachCheckFinds. The count defaults to 1, so a row gives it when it
// expects more or wants to stress the number.
struct Case {
  const char* text;
  BlockType type;
  const char* kind;  // the kind expected, or nullptr for no note at all
  long long count = 1;
};

std::string show(BlockType t) { return std::string(block_type_value(t)); }

}  // namespace

TEST(Rekopis, NothingOnEmptyBlankOrCleanText) {
  EXPECT_EQ(rekopis(Book{}), ojson::array());
  // Blank text, including a no-break space, and a scene break count as nothing to check.
  EXPECT_EQ(rekopis(one_chapter({para(""), para("   \u00A0 \n"), Block(BlockType::SCENE_BREAK, "")})), ojson::array());
  // Each block comes close to a note without earning one: a closed quotation and a closed bracket,
  // a dialogue line starting in lower case, a list marker whose ")" has no partner, and a
  // paragraph without an end mark that has 24 characters, below the limit of 40.
  Book clean = one_chapter({
      para("„Tak — powiedział.” Potem wyszedł z pokoju i długo nie wracał do domu (ani do biura)."),
      Block(BlockType::DIALOGUE, "– ale nie wiem, czy to prawda – odparł"),
      Block(BlockType::LIST_ITEM, "a) pierwszy punkt listy"),
      para("Krótki akapit bez kropki"),
  });
  EXPECT_EQ(rekopis(clean), ojson::array());
}

// One block per case: the kind found (or none), and its count.
TEST(Rekopis, WhatEachCheckFinds) {
  // Most rows are QUOTE blocks, which keeps the paragraph checks out of the result. Some rows mark
  // limits. A marker such as "iv)" may close without a partner, but the four letters of "abcd)"
  // may not. Repeats are counted without overlap: three times "się" is one pair, four times is
  // two. The two long bracket rows differ by one digit before "sprawdzić", and the extra digit
  // puts the word out of reach. The \x02 row shows that formatting marks do not hide a repeat.
  const std::vector<Case> cases = {
      // quotation marks
      {"„Tak — powiedział.”", BlockType::QUOTE, nullptr},
      {"„Tak — powiedział.", BlockType::QUOTE, "cudzyslow"},
      {"„Tak — powiedział.\"", BlockType::QUOTE, nullptr},
      {"„Tak” i »nie", BlockType::QUOTE, "cudzyslow"},
      {"Stary ‟znak", BlockType::QUOTE, "cudzyslow"},
      {"„Jeden” „dwa” „trzy", BlockType::VERSE, "cudzyslow"},  // once per block
      // brackets
      {"a) pierwszy punkt", BlockType::LIST_ITEM, nullptr},
      {"a) pierwszy (punkt", BlockType::LIST_ITEM, "nawias"},
      {"b) koniec)", BlockType::QUOTE, "nawias"},
      {"(raz (dwa) trzy", BlockType::QUOTE, "nawias"},
      {"iv) czwarty punkt", BlockType::QUOTE, nullptr},
      {"abcd) za długi znacznik", BlockType::QUOTE, "nawias"},
      // repeated words
      {"Wtedy się się stało", BlockType::QUOTE, "powtorzenie"},
      {"Się się stało", BlockType::QUOTE, "powtorzenie"},
      {"stało się\u00A0się wtedy", BlockType::QUOTE, "powtorzenie"},
      {"stało się\x02 się wtedy", BlockType::QUOTE, "powtorzenie"},
      {"nie nie i to to", BlockType::QUOTE, nullptr},
      {"Hej hej", BlockType::QUOTE, nullptr},
      {"w w domu", BlockType::QUOTE, nullptr},
      {"kot kotek", BlockType::QUOTE, nullptr},
      {"café café", BlockType::QUOTE, nullptr},
      {"się się się", BlockType::QUOTE, "powtorzenie", 1},
      {"się się się się", BlockType::QUOTE, "powtorzenie", 2},
      // authors' notes
      {"TODO dopisać", BlockType::QUOTE, "notatka"},
      {"todo i TODOs", BlockType::QUOTE, nullptr},
      {"Co??? Nie wiem???", BlockType::QUOTE, "notatka", 2},
      {"Co?? Nie.", BlockType::QUOTE, nullptr},
      {"Rok [Sprawdzić daty] był zły", BlockType::QUOTE, "notatka"},
      {"Tu [do zrobienia] coś", BlockType::QUOTE, "notatka"},
      {"FIXME i XXX", BlockType::QUOTE, "notatka", 2},
      {"Tu [coś\nsprawdzić] potem", BlockType::QUOTE, nullptr},
      {"["
       "0123456789012345678901234567890123456789012345678901234567890"
       "sprawdzić]",
       BlockType::QUOTE, nullptr},
      {"["
       "012345678901234567890123456789012345678901234567890123456789"
       "sprawdzić]",
       BlockType::QUOTE, "notatka"},
      // lower-case start: only PARAGRAPH blocks
      {"„ale potem”", BlockType::PARAGRAPH, "mala_litera"},
      {" (» ale «)", BlockType::PARAGRAPH, "mala_litera"},
      {"żółw szedł", BlockType::PARAGRAPH, "mala_litera"},
      {"ale potem", BlockType::DIALOGUE, nullptr},
      {"ale potem", BlockType::QUOTE, nullptr},
      {"— ale", BlockType::PARAGRAPH, nullptr},
      {"\u00A0ale", BlockType::PARAGRAPH, nullptr},  // only the plain space is skipped
      {"éclair", BlockType::PARAGRAPH, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + show(c.type));
    ojson notes = rekopis(one_block(c.type, c.text));
    // Without an expected kind the whole result must be empty, not merely free of one kind of
    // note.
    if (!c.kind) {
      EXPECT_EQ(notes, ojson::array());
      continue;
    }
    // The list must hold exactly this kind, so a row that also sets off another check fails here.
    ASSERT_EQ(kinds(notes), std::vector<std::string>{c.kind});
    EXPECT_EQ(notes[0]["liczba"], c.count);
  }
}

TEST(Rekopis, MissingEndMarkByLengthAndLastCharacter) {
  // The rows replace the first letter with "W", which keeps the length at 39, 40 or 41 and avoids
  // a note about a lower-case start. Rows that put "W" before the whole s41 have 42 characters and
  // then the mark under test, so length cannot be what silences them.
  const std::string s39(39, 'a'), s40(40, 'a'), s41(41, 'a');
  const std::vector<std::pair<std::string, bool>> cases = {
      {"W" + s39.substr(1), false},         // 39 characters
      {"W" + s40.substr(1), true},          // exactly 40
      {"W" + s41.substr(1) + "   ", true},  // trailing spaces ignored for the test
      {"W" + s41 + ".", false},
      {"W" + s41 + "…", false},
      {"W" + s41 + "—  ", false},
      {"W" + s41 + ")", false},
      {"W" + s41 + "*", false},
      {"W" + s41 + "”", false},
      {"W" + s41 + "“", true},
      {"W" + s41 + "»\u00A0", false},
      {"W" + s41 + "-", false},
      {"W" + s41 + "]", false},
      {"W" + s41 + "\"", false},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // Looks at the one kind under test, because some endings can earn other notes: a lone ")" is
    // also an unpaired bracket.
    ojson n = note(rekopis(one_block(BlockType::PARAGRAPH, text)), "bez_konca");
    EXPECT_EQ(!n.is_null(), expected);
  }
  // Not for other kinds of block.
  EXPECT_EQ(rekopis(one_block(BlockType::QUOTE, "W" + s41)), ojson::array());
}

TEST(Rekopis, ExcerptsAroundTheOccurrence) {
  // Quotation mark at the start: no leading ellipsis.
  ojson n = note(rekopis(one_block(BlockType::QUOTE, "„Tak — powiedział.")), "cudzyslow");
  // The text is shorter than the 40 characters allowed on either side, so nothing is cut and no
  // ellipsis appears.
  EXPECT_EQ(n["miejsca"][0]["fragment"], "„Tak — powiedział.");
  EXPECT_EQ(n["miejsca"][0]["rozdzial"], "Rozdział 1");

  // A lone U+201F is shown from position 0.
  n = note(rekopis(one_block(BlockType::QUOTE, "Stary znak ‟ i nic więcej")), "cudzyslow");
  EXPECT_EQ(n["miejsca"][0]["fragment"], "Stary znak ‟ i nic więcej");

  // The end-mark excerpt of a long paragraph: "…" and the last 40 characters, trimmed.
  std::string tail = "ąęółśżźćń abcdefghij klmnopqrst uvwxyzab";  // 40 code points
  // Guards the test's own data: the Polish letters take two bytes each in UTF-8, so size() would
  // be more than 40 although the tail has exactly 40 code points.
  ASSERT_EQ(tarvo::util::cp_length(tail), 40u);
  n = note(rekopis(one_block(BlockType::PARAGRAPH, "Początek tekstu " + tail)), "bez_konca");
  // The opening words and their space make 16 characters, so the paragraph has 56. The first 16
  // are cut and replaced by the ellipsis.
  EXPECT_EQ(n["miejsca"][0]["fragment"], "…" + tail);
  std::string whole = "Ą" + std::string(39, 'b');
  n = note(rekopis(one_block(BlockType::PARAGRAPH, whole)), "bez_konca");
  // A paragraph of exactly 40 characters is shown whole, and with nothing cut there is no
  // ellipsis.
  EXPECT_EQ(n["miejsca"][0]["fragment"], whole);

  // A bracket in the middle of a long text: 40 characters either side, trimmed, ellipses on both.
  std::string left(50, 'x'), right(50, 'y');
  n = note(rekopis(one_block(BlockType::QUOTE, left + " (" + right)), "nawias");
  // The 40 characters before the bracket are 39 times "x" and the space, those after it 40 times
  // "y". Ten or more are left over on each side, hence both ellipses.
  EXPECT_EQ(n["miejsca"][0]["fragment"], "…" + std::string(39, 'x') + " (" + std::string(40, 'y') + "…");
  // Without any "(", the first ")" is shown: here the list marker's own.
  n = note(rekopis(one_block(BlockType::QUOTE, "b) " + left + " koniec) " + right)), "nawias");
  // The marker's ")" stands at position 1. The 40 characters after it are the space and 39 times
  // "x", so the excerpt stops before the bracket that has no partner.
  EXPECT_EQ(n["miejsca"][0]["fragment"], "b) " + std::string(39, 'x') + "…");
}

// _fragment takes a range of code point positions, with the end not included, and widens it by 40
// on both sides within the bounds of the text.
TEST(Rekopis, FragmentCountsCodePointsAndTrims) {
  EXPECT_EQ(_fragment("", 0, 0), "");
  // Spaces trimmed off at the ends are not a cut, so they leave no ellipsis.
  EXPECT_EQ(_fragment("  ala  ", 0, 0), "ala");
  std::string t = std::string(45, 'a') + "żółć" + std::string(45, 'b');
  // Positions 45 to 49 hold "żółć". Widening gives 5 to 89 in a text of 94, so five letters are
  // dropped on each side. Counting bytes would miss these limits, as the four letters take eight
  // bytes.
  EXPECT_EQ(_fragment(t, 45, 49), "…" + std::string(40, 'a') + "żółć" + std::string(40, 'b') + "…");
  // An empty range at the very end of the text is allowed and still shows what stands before it.
  EXPECT_EQ(_fragment("abc", 3, 3), "abc");
}

TEST(Rekopis, CountsAllButKeepsFirstFivePlacesInReadingOrder) {
  Book b;
  b.front_matter.push_back(para("Przed TODO"));
  b.back_matter.push_back(para("Po TODO"));  // never examined
  // The \x02 marks in the title must be gone from the place, where the reader sees "Pierwszy
  // kursywą".
  b.chapters.emplace_back("Pierwszy \x02kursywą\x02",
                          std::vector<Block>{para("TODO raz TODO dwa"), Block(BlockType::CHAPTER, "TODO")});
  b.chapters.emplace_back("Drugi", std::vector<Block>{para("TODO trzy"), para("TODO cztery"), para("TODO pięć")});
  ojson n = note(rekopis(b), "notatka");
  ASSERT_FALSE(n.is_null());
  EXPECT_EQ(n["liczba"], 6);
  ASSERT_EQ(n["miejsca"].size(), 5u);
  EXPECT_EQ(n["miejsca"][0], (ojson{{"rozdzial", "Przedtekst"}, {"fragment", "Przed TODO"}}));
  EXPECT_EQ(n["miejsca"][1]["rozdzial"], "Pierwszy kursywą");
  EXPECT_EQ(n["miejsca"][2]["rozdzial"], "Pierwszy kursywą");
  EXPECT_EQ(n["miejsca"][3], (ojson{{"rozdzial", "Drugi"}, {"fragment", "TODO trzy"}}));
  EXPECT_EQ(n["miejsca"][4]["fragment"], "TODO cztery");
  EXPECT_EQ(n["opis"], "Notatka autora zostawiona w tekście (TODO, [sprawdzić…], ?\?\?).");
}

TEST(Rekopis, NotesInFixedKindOrderWithTheirMessagesAndKeys) {
  // Occurrences found in reverse kind order.
  Book b = one_chapter({
      para("Bardzo długi akapit, który kończy się bez żadnego znaku na końcu"),
      para("mała litera na początku."),
      para("Notatka TODO."),
      para("Powtórzone słowo słowo."),
      para("Nawias (otwarty."),
      para("„Cudzysłów otwarty."),
      para("Klaus przyszedł. Klaus wyszedł. Klaus wrócił, a Claus nie."),
  });
  ojson notes = rekopis(b);
  // The paragraphs set off the checks from last to first, apart from the names at the end, so this
  // order can't come from the order of the text.
  EXPECT_EQ(kinds(notes), (std::vector<std::string>{"cudzyslow", "nawias", "powtorzenie", "notatka", "mala_litera",
                                                    "bez_konca", "imie"}));
  // The loop covers the kinds whose sentence is fixed in OPISY, which must be listed in the same
  // order as the notes. The note on names builds its sentence from the pairs found and is compared
  // separately below.
  for (std::size_t i = 0; i < OPISY.size(); ++i) {
    EXPECT_EQ(notes[i]["opis"], OPISY[i].second);
    // The expected keys are not in alphabetical order, so this also checks that the JSON type
    // keeps the order in which they were added.
    std::vector<std::string> keys;
    for (auto it = notes[i].begin(); it != notes[i].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"rodzaj", "opis", "liczba", "miejsca"}));
  }
  EXPECT_EQ(notes[2]["miejsca"][0]["fragment"], "Powtórzone słowo słowo.");
  EXPECT_EQ(notes[6]["opis"], "To samo imię pisane na dwa sposoby? „Claus” (1×) i „Klaus” (3×).");
}

TEST(Rekopis, ReadsOnlyTextBlocksAndNeverChangesTheBook) {
  Book b = one_chapter({Block(BlockType::CHAPTER, "TODO nagłówek"), Block(BlockType::TITLE_PAGE, "TODO"),
                        Block(BlockType::MOTTO, "„motto"), Block(BlockType::TABLE, "(")});
  // Footnotes live in the metadata of a block, not in its text, and the checks leave them alone
  // both under a heading and under a paragraph.
  b.chapters[0].blocks[0].meta["przypisy"] = ojson::array({"TODO w przypisie"});
  Block p = para("Tekst\x04 z przypisem.");
  p.meta["przypisy"] = ojson::array({"TODO w przypisie"});
  b.chapters[0].blocks.push_back(p);
  Book copy = b;
  EXPECT_EQ(rekopis(b), ojson::array());
  EXPECT_EQ(b.chapters[0].blocks.size(), copy.chapters[0].blocks.size());
  EXPECT_EQ(b.chapters[0].blocks.back().text, copy.chapters[0].blocks.back().text);
}

// _akapity lists the blocks the checks read, with chapter name and cleaned text. Here it gives
// four: one front matter paragraph, then the paragraph, the verse and the list item. The
// dedication, the heading and the back matter are passed over.
TEST(Rekopis, TextWalkAndCleanText) {
  Book b;
  b.front_matter = {para("Przed"), Block(BlockType::DEDYKACJA, "Dla mamy")};
  // The literals are split because a hex escape takes in every hex digit that follows: "\x02b" in
  // one piece would be the single character 0x2B instead of a mark and the letter "b".
  b.chapters.emplace_back("Jeden", std::vector<Block>{Block(BlockType::CHAPTER, "Jeden"),
                                                      para("A\x02"
                                                           "b\x02\x03"
                                                           "c\x03\x04"),
                                                      Block(BlockType::VERSE, "W"), Block(BlockType::LIST_ITEM, "L")});
  b.back_matter = {para("Po")};
  auto walk = _akapity(b);
  ASSERT_EQ(walk.size(), 4u);
  EXPECT_EQ(walk[0].rozdzial, "Przedtekst");
  EXPECT_EQ(walk[0].tekst, "Przed");
  EXPECT_EQ(walk[1].rozdzial, "Jeden");
  EXPECT_EQ(walk[1].tekst, "Abc");
  // An entry points at the block in the book itself, not at a copy, so the book must outlive the
  // walk and its block lists must not change meanwhile. The index is 1 because the heading holds
  // 0.
  EXPECT_EQ(walk[1].blok, &b.chapters[0].blocks[1]);
  EXPECT_EQ(walk[3].tekst, "L");
  EXPECT_EQ(_czysty("\x02\x03\x04"), "");
}

// ---- Name variants ------------------------------------------------------------------------------

namespace {

// Makes n short sentences that start with the word. The other words are in lower case, so they
// can't become name candidates, and n = 0 gives an empty string.
std::string times(const std::string& word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += word + " był tutaj. ";
  return out;
}

}  // namespace

TEST(WariantyImion, LopsidedPairsOnly) {
  // The numbers show the limit: the commoner spelling must occur at least three times as often as
  // the rarer. 1 against 3 and 2 against 6 pass, 1 against 2 and 2 against 5 do not. A spelling
  // that doesn't occur at all makes no pair.
  struct V {
    int rare, common;
    bool pair;
  };
  for (V v : {V{1, 3, true}, V{1, 2, false}, V{2, 5, false}, V{2, 6, true}, V{3, 3, false}, V{0, 9, false}}) {
    SCOPED_TRACE(std::to_string(v.rare) + " vs " + std::to_string(v.common));
    auto pary = _warianty_imion(one_chapter({para(times("Claus", v.rare) + times("Klaus", v.common))}));
    if (v.pair)
      EXPECT_EQ(pary, (std::vector<ParaImion>{{"Claus", v.rare, "Klaus", v.common}}));
    else
      EXPECT_TRUE(pary.empty());
  }
}

TEST(WariantyImion, WhichWordsCanPair) {
  // All rows are counted 1 against 9, far enough apart to pass the test of numbers, so each is
  // turned down for its spelling alone.
  const std::vector<std::pair<std::string, std::string>> none = {
      {"Anna", "Anno"},      // last letter
      {"Marta", "Marty"},    // last letter
      {"Karol", "Karil"},    // second to last
      {"Klaus", "Klaust"},   // lengths differ
      {"Klaus", "Clous"},    // two positions
      {"Ala", "Ola"},        // three letters are never candidates
      {"Müller", "Mäller"},  // letters outside the classes
      {"KLAUS", "KLOUS"},    // capitals inside
  };
  for (const auto& [rare, common] : none) {
    SCOPED_TRACE(rare + " / " + common);
    EXPECT_TRUE(_warianty_imion(one_chapter({para(times(rare, 1) + times(common, 9))})).empty());
  }
  // A capitalised word that also occurs in lower case is never a candidate.
  EXPECT_TRUE(_warianty_imion(one_chapter({para("Rotem raz. " + times("Potem", 9) + "A potem nic.")})).empty());
  // The same text without the lower-case "potem" does give a pair, which shows that this one word
  // made the difference above.
  EXPECT_EQ(_warianty_imion(one_chapter({para("Rotem raz. " + times("Potem", 9))})).size(), 1u);
}

TEST(WariantyImion, OneSpellingInSeveralPairsSortedByCommonerCount) {
  // "Claus" and "Kłaus" each differ from "Klaus" in one letter and both pair with it. They differ
  // from each other in two, so they make no pair together. "Mirek" and "Marek" pass with 4 against
  // 50. The pairs come out by the count of the commoner spelling, 100, 100, 50.
  Book b = one_chapter(
      {para(times("Klaus", 100) + times("Claus", 1) + times("Kłaus", 2) + times("Marek", 50) + times("Mirek", 4))});
  auto pary = _warianty_imion(b);
  ASSERT_EQ(pary.size(), 3u);
  EXPECT_EQ(pary[0], (ParaImion{"Claus", 1, "Klaus", 100}));
  EXPECT_EQ(pary[1], (ParaImion{"Kłaus", 2, "Klaus", 100}));
  EXPECT_EQ(pary[2], (ParaImion{"Mirek", 4, "Marek", 50}));
}

TEST(WariantyImion, CountsEveryTextBlockButNotHeadingsOrBackMatter) {
  Book b;
  b.front_matter.push_back(para("Klaus przyszedł."));
  // "Klaus" counts once each in the front matter, the dialogue and the verse, which makes 3,
  // against one "Claus" in the quote. Counting the title or the heading would raise the 3, and
  // counting the back matter would bring "Claus" to 4, so either slip changes the result.
  b.chapters.emplace_back(
      "Klaus",
      std::vector<Block>{Block(BlockType::CHAPTER, "Klaus Klaus Klaus"), Block(BlockType::DIALOGUE, "– Klaus!"),
                         Block(BlockType::QUOTE, "Claus"), Block(BlockType::VERSE, "Klaus")});
  b.back_matter.push_back(para("Claus Claus Claus"));
  EXPECT_EQ(_warianty_imion(b), (std::vector<ParaImion>{{"Claus", 1, "Klaus", 3}}));
}

TEST(WariantyImion, NoteShowsThreePairsCountsAllAndPlacesOfTheRarerSpellings) {
  // Five pairs with commoner counts 10, 9, 8, 7, 6; the rarer of each occurs twice (one of them in a
  // second chapter), so places run out on the third pair.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"Danek", "Banek"}, {"Dorek", "Borek"}, {"Dulek", "Bulek"}, {"Dimek", "Bimek"}, {"Dytek", "Bytek"}};
  std::string first, second;
  int common = 10;
  for (const auto& [rare, com] : names) {
    // The counter falls by one per pair, so the commoner spellings occur 10, 9, 8, 7 and 6 times
    // and the order of the pairs is fixed.
    first += times(com, common--) + rare + " raz. ";
    second += rare + " dwa. ";
  }
  Book b;
  b.chapters.emplace_back("Jeden", std::vector<Block>{para(first)});
  b.chapters.emplace_back("Dwa", std::vector<Block>{para(second)});
  ojson n = note(rekopis(b), "imie");
  ASSERT_FALSE(n.is_null());
  // The count covers all five pairs, although the sentence names the first three.
  EXPECT_EQ(n["liczba"], 5);
  EXPECT_EQ(n["opis"],
            "To samo imię pisane na dwa sposoby? „Danek” (2×) i „Banek” (10×); „Dorek” (2×) i „Borek” (9×); "
            "„Dulek” (2×) i „Bulek” (8×).");
  ASSERT_EQ(n["miejsca"].size(), 5u);
  std::vector<std::string> where;
  for (const auto& m : n["miejsca"]) where.push_back(m["rozdzial"].get<std::string>());
  // Places go pair by pair, not in reading order: "Danek" in both chapters, "Dorek" in both, then
  // "Dulek" in the first, where the limit of five is reached.
  EXPECT_EQ(where, (std::vector<std::string>{"Jeden", "Dwa", "Jeden", "Dwa", "Jeden"}));
  // The name ends at position 5 and 40 more characters are shown, 45 in all: four sentences of 11
  // with their spaces, and the "D" of the fifth.
  EXPECT_EQ(n["miejsca"][1]["fragment"], "Danek dwa. Dorek dwa. Dulek dwa. Dimek dwa. D…");
  EXPECT_NE(n["miejsca"][4]["fragment"].get<std::string>().find("Dulek raz"), std::string::npos);
  std::vector<std::string> keys;
  for (auto it = n.begin(); it != n.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rodzaj", "opis", "liczba", "miejsca"}));
}

TEST(WariantyImion, NoPairNoNote) {
  // One name, however frequent, has nothing to pair with, and "Koniec" occurs once and resembles
  // no other word.
  EXPECT_EQ(rekopis(one_chapter({para(times("Klaus", 5) + "Koniec.")})), ojson::array());
}

// ---- The real manuscript --------------------------------------------------------------------------

TEST(Rekopis, LalkaManuscript) {
  // The directory is a macro set when the tests are built. Where the text is missing the test is
  // skipped, not failed.
  const std::filesystem::path korpus = std::filesystem::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!std::filesystem::exists(korpus)) GTEST_SKIP() << "no corpus";
  Book book = importers::import_txt(korpus);
  ojson notes = rekopis(book);
  // Quotations left open (letters quoted over several paragraphs, and the faults of chapter IX) and
  // the row of question marks of chapter II. (Chapter titles the importer keeps as paragraphs may
  // add end-mark notes; they are the importer's business.)
  std::vector<std::string> found = kinds(notes);
  // Stops the test here if there are fewer than two notes, as the next lines read the first two by
  // index.
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], "cudzyslow");
  // Since kinds come in a fixed order, a second place for "notatka" also means that no note on
  // brackets or repeated words stands between the two.
  EXPECT_EQ(found[1], "notatka");
  EXPECT_EQ(note(notes, "powtorzenie"), nullptr);
  EXPECT_EQ(note(notes, "imie"), nullptr);
  ojson n = note(notes, "notatka");
  ASSERT_FALSE(n.is_null());
  EXPECT_EQ(n["liczba"], 1);
  EXPECT_NE(n["miejsca"][0]["fragment"].get<std::string>().find("Matyldą…???"), std::string::npos);
  // A lower bound and not an exact number, unlike the single author's note above.
  EXPECT_GE(note(notes, "cudzyslow")["liczba"].get<long long>(), 2);
}
