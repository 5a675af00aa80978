// Structure elements, fingerprints, the reading of corrections, the rebuild of the book and the
// structure review with its paragraph search.
#include "core/model/struktura.hpp"
#include "core/model/struktura_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvo::core;
using namespace tarvo::core::struktura;
using tarvo::util::ojson;

namespace {

Block para(std::string text, ojson meta = ojson::object()) {
  return Block(BlockType::PARAGRAPH, std::move(text), 1, std::move(meta));
}
Block heading(std::string text, int level = 1) { return Block(BlockType::CHAPTER, std::move(text), level); }
// The flags in the extras stand in for what an importer noticed about a paragraph; type detection
// reads them, not the text alone.
Block bold(std::string text) { return para(std::move(text), ojson{{"pogrubiony", true}}); }
Block front(std::string text) { return para(std::move(text), ojson{{"przedtekst", true}}); }

// Gives the types in element order, so one comparison checks both the detection and the order of
// the walk.
std::vector<std::string> types(const std::vector<Element>& els) {
  std::vector<std::string> out;
  for (const auto& e : els) out.push_back(e.typ);
  return out;
}

std::vector<std::string> texts(const Chapter& ch) {
  std::vector<std::string> out;
  for (const auto& b : ch.blocks) out.push_back(b.text);
  return out;
}

}  // namespace

// Normalised text drops marks, trims and collapses white space, including no-break spaces, and
// folds case fully, so ẞ becomes ss. The cleaning function czysty only drops the marks: case and
// the trailing space stay.
TEST(Struktura, NormalisationAndFingerprints) {
  EXPECT_EQ(_norm("  A\x02"
                  "B\x03"
                  "C  "),
            "abc");
  EXPECT_EQ(_norm("Ala\u00A0ma\n\tkota"), "ala ma kota");
  EXPECT_EQ(_norm("STRAẞE Łódź"), "strasse łódź");
  EXPECT_EQ(czysty("a\x02"
                   "b\x04 "),
            "ab ");

  // An id is a part made from the normalised text, a dash, and a counter of earlier elements with
  // the same text. The first two paragraphs both normalise to "abc" and so get 0 and 1; the three
  // blocks without text share another prefix and get 0, 1 and 2.
  Book book;
  book.chapters.emplace_back(
      "", std::vector<Block>{para("abc"),
                             para("  A\x02"
                                  "B\x03"
                                  "C  "),
                             Block(BlockType::PAGE_BREAK), Block(BlockType::IMAGE), Block(BlockType::SCENE_BREAK)});
  auto els = elementy(book);
  ASSERT_EQ(els.size(), 5u);
  EXPECT_EQ(els[0].id, "a9993e364706-0");
  EXPECT_EQ(els[1].id, "a9993e364706-1");
  EXPECT_EQ(els[2].id, "da39a3ee5e6b-0");
  EXPECT_EQ(els[3].id, "da39a3ee5e6b-1");
  EXPECT_EQ(els[4].id, "da39a3ee5e6b-2");
  // Only the id uses normalised text; the element's own text keeps its case and spaces.
  EXPECT_EQ(els[1].tekst, "  ABC  ");
  // The element points at the block inside the book, so it must not outlive the book or a change
  // to that block vector.
  EXPECT_EQ(els[0].blok, &book.chapters[0].blocks[0]);

  // A different paragraph inserted anywhere moves no fingerprint; an equal one shifts the later.
  Book more = book;
  more.chapters[0].blocks.insert(more.chapters[0].blocks.begin(), para("coś innego"));
  auto els2 = elementy(more);
  EXPECT_EQ(els2[1].id, "a9993e364706-0");
  EXPECT_EQ(els2[2].id, "a9993e364706-1");
  // The new "ABC" comes first and takes counter 0, so the old "abc" moves on to 1. A correction
  // stored under the first id would now reach the new paragraph.
  more.chapters[0].blocks.insert(more.chapters[0].blocks.begin(), para("ABC"));
  EXPECT_EQ(elementy(more)[2].id, "a9993e364706-1");
}

TEST(Struktura, DetectedTypes) {
  Book book;
  // Being in the front matter is not enough for the type przedtekst: the flag is needed, and a
  // heading without it is read as text.
  book.front_matter = {front("Tytuł"), Block(BlockType::CHAPTER, "Nagłówek w przedtekście")};
  // Only the line right below the chapter heading can be its title, so "Powrót" is one and the
  // equally bold "Drugi" is text. Headings of level 2 and 3 are both subheadings.
  book.chapters.emplace_back("Rozdział 1", std::vector<Block>{heading("Rozdział 1"), bold("Powrót"), bold("Drugi"),
                                                              heading("Sekcja", 2), heading("Głębiej", 3)});
  book.chapters.emplace_back("Część", std::vector<Block>{Block(BlockType::PART, "Część I", 0), para("tekst")});
  book.back_matter = {para("posłowie")};
  EXPECT_EQ(types(elementy(book)), (std::vector<std::string>{"przedtekst", "tekst", "rozdzial", "tytul_rozdzialu",
                                                             "tekst", "srodtytul", "srodtytul", "rozdzial", "tekst"}));
  // The detected type is also kept in its own field, apart from the type in force.
  EXPECT_EQ(elementy(book)[3].auto_, "tytul_rozdzialu");

  // Under a heading that already carries a title the bold line stays text.
  Book other;
  other.chapters.emplace_back("x", std::vector<Block>{heading("Rozdział 1. Początek"), bold("Powrót")});
  EXPECT_EQ(types(elementy(other))[1], "tekst");
}

// The entire line has to be a number or a chapter word, with an optional period or colon at the
// end. "1" and "12." pass but "1.1" does not; "Rozdzial 3" passes, while a trailing dash makes
// "Rozdział 1 —" fail. Spellings without Polish letters are accepted too.
TEST(Struktura, BareNumberLines) {
  for (const char* yes : {"1", "12.", "XIV", "ROZDZIAŁ IV.", "Rozdzial 3", "Część druga:", "Czesc II", "Chapter 7",
                          "Part One", "Prolog", "Epilog.", "Rozdział"})
    EXPECT_TRUE(SAM_NUMER.full_match(yes)) << yes;
  for (const char* no : {"1.1", "Rozdział 1 —", "Dwa słowa", "§ 3", "* * *"})
    EXPECT_FALSE(SAM_NUMER.full_match(no)) << no;
}

TEST(Struktura, TitleUnderNumberNeedsAllConditions) {
  // Puts the candidate right below a bare-number heading, the one place where it can become a
  // chapter title, so each check below varies the candidate alone.
  auto second_type = [](Block b) {
    Book book;
    book.chapters.emplace_back("1", std::vector<Block>{heading("1"), std::move(b)});
    return elementy(book)[1].typ;
  };
  EXPECT_EQ(second_type(bold("Powrót do domu!")), "tytul_rozdzialu");
  // Centring serves as well as bold type; a paragraph with neither stays text.
  EXPECT_EQ(second_type(para("Środek", ojson{{"wysrodkowany", true}})), "tytul_rozdzialu");
  // A closing period, comma, semicolon or colon marks running text, whereas the exclamation mark
  // above is allowed.
  for (const char* end : {".", ",", ";", ":"}) EXPECT_EQ(second_type(bold(std::string("Powrót") + end)), "tekst");
  // The limit of 80 characters is inclusive: 80 pass and 81 fail.
  EXPECT_EQ(second_type(bold(std::string(81, 'a'))), "tekst");
  EXPECT_EQ(second_type(bold(std::string(80, 'a'))), "tytul_rozdzialu");
  // Thirteen words are too many even though the line is short.
  EXPECT_EQ(second_type(bold("a b c d e f g h i j k l m")), "tekst");
  EXPECT_EQ(second_type(bold("")), "tekst");
  EXPECT_EQ(second_type(para("Powrót")), "tekst");
  // Bold type does not help here, since only plain paragraphs qualify.
  Block dialog(BlockType::DIALOGUE, "– Powrót", 1, ojson{{"pogrubiony", true}});
  EXPECT_EQ(second_type(dialog), "tekst");
}

TEST(Struktura, ReadingCorrections) {
  Book book;
  book.chapters.emplace_back(
      "R", std::vector<Block>{heading("Rozdział \x02pierwszy\x02"), para("zwykły"), para("inny"), heading("Pod", 2)});
  auto els = elementy(book);
  // Bad entries are skipped one by one and never spoil the rest: a value that is not a map, an
  // unknown type name, a title that is not a string, and an id that matches no element. The type
  // "auto" keeps the detected type but still lets the entry supply a title, which is trimmed.
  ojson popr = ojson{
      {els[0].id, {{"typ", "auto"}, {"tytul", "  Własny  "}}},
      {els[1].id, {{"typ", "rozdzial"}}},
      {els[2].id, "nie słownik"},
      {els[3].id, {{"typ", "chapter"}, {"tytul", 5}}},
      {"ffffffffffff-0", {{"typ", "tekst"}}},
  };
  auto t = _typy(book, popr, false);
  EXPECT_EQ(t[0].typ, "rozdzial");
  EXPECT_EQ(t[0].tytul, "Własny");
  EXPECT_EQ(t[1].typ, "rozdzial");
  // A paragraph promoted to a chapter without a title of its own takes its text as the title.
  EXPECT_EQ(t[1].tytul, "zwykły");
  EXPECT_EQ(t[2].typ, "tekst");
  EXPECT_EQ(t[3].typ, "srodtytul");
  EXPECT_EQ(t[3].tytul, "Pod");
  // A title without an own one keeps the block's marks.
  EXPECT_EQ(_typy(book, ojson::object(), false)[0].tytul, "Rozdział \x02pierwszy\x02");
  // Not a map: no corrections.
  EXPECT_EQ(_typy(book, ojson::array(), false)[1].typ, "tekst");

  // The last argument asks for a book without chapters and wins over the corrections: element 1
  // was set to rozdzial by hand and still comes out as text. Subheadings survive.
  auto bez = _typy(book, popr, true);
  EXPECT_EQ(bez[0].typ, "tekst");
  EXPECT_EQ(bez[1].typ, "tekst");
  EXPECT_EQ(bez[3].typ, "srodtytul");
}

TEST(Struktura, GenreLabels) {
  // Case and closing punctuation are ignored. Starting with a genre word is not enough, because
  // what follows must fit too: "powieść dla młodzieży" passes, "powieść o miłości" below does not.
  for (const char* yes : {"Powieść.", "POWIEŚĆ KRYMINALNA!", "Thriller psychologiczny", "powieść dla młodzieży",
                          "Zbiór opowiadań —", "poezja"})
    EXPECT_TRUE(etykieta_gatunku(yes)) << yes;
  for (const char* no : {"powieść o miłości", "Kryminał retro", "", "..."}) EXPECT_FALSE(etykieta_gatunku(no)) << no;
  // The second argument is the book's title. A line equal to it, whatever the case or final
  // period, is the title and not a label.
  EXPECT_FALSE(etykieta_gatunku("Poezja", "Poezja"));
  EXPECT_FALSE(etykieta_gatunku("POEZJA.", "poezja"));
  EXPECT_TRUE(etykieta_gatunku("Poezja", "Wiersze zebrane"));
  // 41 characters: too long, even though it starts with a label.
  EXPECT_FALSE(etykieta_gatunku("powieść " + std::string(33, 'x')));
}

TEST(StrukturaZastosuj, DocxBookWithoutCorrections) {
  Book book;
  book.meta.title = "Dom";
  book.front_matter = {front("Dom"), front("powieść")};
  book.chapters.emplace_back("Rozdział 1", std::vector<Block>{heading("Rozdział 1"), bold("Powrót"), para("Tekst.")});
  book.back_matter = {para("Koniec")};
  book.warnings = {"uwaga"};
  const Book before = book;

  // Shows two removals at once: the genre line leaves the front matter, and the bold line under
  // the heading stops being a block and moves into the heading's extras as podtytul.
  Book out = zastosuj(book);
  ASSERT_EQ(out.front_matter.size(), 1u);
  EXPECT_EQ(out.front_matter[0].text, "Dom");
  EXPECT_TRUE(out.front_matter[0].meta.value("przedtekst", false));
  ASSERT_EQ(out.chapters.size(), 1u);
  const Chapter& ch = out.chapters[0];
  EXPECT_EQ(ch.title, "Rozdział 1");
  EXPECT_EQ(texts(ch), (std::vector<std::string>{"Rozdział 1", "Tekst."}));
  EXPECT_EQ(ch.blocks[0].meta["podtytul"], "Powrót");
  // The rebuilt heading carries the id of the element it came from, here index 2 after the two
  // front-matter lines, which links the output to the entry that can correct it.
  EXPECT_EQ(ch.blocks[0].meta["odcisk"], elementy(book)[2].id);
  EXPECT_EQ(out.back_matter.size(), 1u);
  EXPECT_EQ(out.warnings, book.warnings);
  EXPECT_EQ(out.meta.title, "Dom");

  // The input is untouched.
  EXPECT_EQ(book.front_matter.size(), before.front_matter.size());
  // Three blocks are still there, although the output chapter has two.
  EXPECT_EQ(book.chapters[0].blocks.size(), 3u);
  EXPECT_FALSE(book.chapters[0].blocks[0].meta.contains("odcisk"));
  EXPECT_TRUE(book.front_matter[1].meta.contains("przedtekst"));

  // A front-matter line equal to the title stays even when it is a genre word.
  Book poradnik;
  poradnik.meta.title = "Poradnik";
  poradnik.front_matter = {front("Poradnik")};
  poradnik.chapters.emplace_back("x", std::vector<Block>{heading("Jeden"), para("a")});
  EXPECT_EQ(zastosuj(poradnik).front_matter.size(), 1u);
}

TEST(StrukturaZastosuj, TextBeforeTheFirstHeadingAndNoChapters) {
  Book book;
  book.chapters.emplace_back("Wstęp importera", std::vector<Block>{para("Na początku."), para("Dalej.")});
  book.chapters.emplace_back("R1", std::vector<Block>{heading("R1"), para("a"), heading("S1", 2)});
  book.chapters.emplace_back("R2", std::vector<Block>{heading("R2"), para("b"), heading("S2", 2)});
  book.chapters.emplace_back("R3", std::vector<Block>{heading("R3"), para("c")});

  // Chapters are cut anew at the headings. Text before the first one gets a chapter with an empty
  // title, so the name given by the importer is lost.
  Book out = zastosuj(book);
  ASSERT_EQ(out.chapters.size(), 4u);
  EXPECT_EQ(out.chapters[0].title, "");
  EXPECT_EQ(texts(out.chapters[0]), (std::vector<std::string>{"Na początku.", "Dalej."}));

  // Without chapters the three chapter headings become ordinary paragraphs in one chapter and
  // their text is kept; the two subheadings remain headings of level 2.
  Book flat = zastosuj(book, ojson::object(), true);
  ASSERT_EQ(flat.chapters.size(), 1u);
  const auto& blocks = flat.chapters[0].blocks;
  int paragraphs_from_headings = 0, subheads = 0;
  for (const auto& b : blocks) {
    if (b.type == BlockType::PARAGRAPH && (b.text == "R1" || b.text == "R2" || b.text == "R3"))
      ++paragraphs_from_headings;
    if (b.type == BlockType::CHAPTER) {
      EXPECT_EQ(b.level, 2);
      ++subheads;
    }
  }
  EXPECT_EQ(paragraphs_from_headings, 3);
  EXPECT_EQ(subheads, 2);
}

TEST(StrukturaZastosuj, Corrections) {
  Book book;
  book.chapters.emplace_back("R1", std::vector<Block>{heading("R1"), para("a"), para("Środek")});
  Block r2 = heading("Rozdział 2");
  // The old podtytul and the front-matter flag are planted to show that the rebuild replaces the
  // first and removes the second.
  r2.meta = ojson{{"pogrubiony", true}, {"podtytul", "stary"}, {"przedtekst", true}};
  r2.confidence = 0.7;
  r2.notes = {"zgadnięte"};
  book.chapters.emplace_back("R2", std::vector<Block>{r2, bold("Tytuł"), bold("Drugi"), para("b")});
  book.chapters.emplace_back("R3", std::vector<Block>{heading("R3"), para("c")});
  book.chapters.emplace_back("P", std::vector<Block>{Block(BlockType::PART, "Część I", 0), para("d")});
  auto els = elementy(book);
  // Indices: 0 R1, 1 a, 2 Środek, 3 Rozdział 2, 4 Tytuł, 5 Drugi, 6 b, 7 R3, 8 c, 9 Część I, 10 d.
  ASSERT_EQ(els[4].typ, "tytul_rozdzialu");

  // A title takes effect only on elements that end up as headings, so the one for plain text "c"
  // is ignored.
  ojson popr = {
      {els[2].id, {{"typ", "tytul_rozdzialu"}, {"tytul", "Własny środtytuł"}}},
      {els[3].id, {{"tytul", " Nowy \x02tytuł\x02 "}}},
      {els[5].id, {{"typ", "tytul_rozdzialu"}}},
      {els[7].id, {{"typ", "tekst"}}},
      {els[8].id, {{"tytul", "ignorowany"}}},
  };
  Book out = zastosuj(book, popr);
  // Four input chapters become three, because R3 no longer starts one.
  ASSERT_EQ(out.chapters.size(), 3u);
  // A chapter title in the middle of a chapter: a level-2 heading with the own title.
  EXPECT_EQ(out.chapters[0].blocks[2].type, BlockType::CHAPTER);
  EXPECT_EQ(out.chapters[0].blocks[2].level, 2);
  EXPECT_EQ(out.chapters[0].blocks[2].text, "Własny środtytuł");

  const Chapter& c2 = out.chapters[1];
  const Block& h = c2.blocks[0];
  // The heading text keeps the style marks of the corrected title after trimming, while the
  // chapter title on the next line is stripped of them.
  EXPECT_EQ(h.text, "Nowy \x02tytuł\x02");
  EXPECT_EQ(c2.title, "Nowy tytuł");
  EXPECT_EQ(h.meta["odcisk"], els[3].id);
  // The detected title replaces the old value "stary" and its own block is gone, which is why it
  // is absent from the list of texts below.
  EXPECT_EQ(h.meta["podtytul"], "Tytuł");
  EXPECT_FALSE(h.meta.contains("przedtekst"));
  EXPECT_TRUE(h.meta["pogrubiony"].get<bool>());
  EXPECT_DOUBLE_EQ(h.confidence, 0.7);
  EXPECT_EQ(h.notes, std::vector<std::string>{"zgadnięte"});
  // The second chapter title after one heading becomes a level-2 heading; then the heading R3
  // turned into text joins this chapter with the rest of its chapter.
  EXPECT_EQ(c2.blocks[1].type, BlockType::CHAPTER);
  EXPECT_EQ(c2.blocks[1].level, 2);
  EXPECT_EQ(c2.blocks[1].text, "Drugi");
  EXPECT_EQ(texts(c2), (std::vector<std::string>{"Nowy \x02tytuł\x02", "Drugi", "b", "R3", "c"}));
  EXPECT_EQ(c2.blocks[3].type, BlockType::PARAGRAPH);
  // Plain text gets no odcisk, so the extras of "b" stay empty.
  EXPECT_TRUE(c2.blocks[2].meta.empty());

  // A part of level 0 becomes a part heading of level 1.
  const Block& part = out.chapters[2].blocks[0];
  EXPECT_EQ(part.type, BlockType::PART);
  EXPECT_EQ(part.level, 1);
  EXPECT_EQ(part.meta["odcisk"], els[9].id);
}

TEST(StrukturaZastosuj, FrontMatterRules) {
  Book book;
  // The title has to differ from "Poradnik"; if they were equal, that line would count as the
  // title and would not be dropped as a genre label.
  book.meta.title = "Inny";
  book.front_matter = {front("Poradnik"), para("Tekst z przodu"), front("Notka")};
  book.chapters.emplace_back("R", std::vector<Block>{heading("R"), front("późny przedtekst")});
  auto els = elementy(book);
  // Front matter turned into text stays in the front matter (and its genre label still goes);
  // text made front matter does not gain the mark.
  ojson popr = {{els[2].id, {{"typ", "tekst"}}}, {els[1].id, {{"typ", "przedtekst"}}}};
  Book out = zastosuj(book, popr);
  ASSERT_EQ(out.front_matter.size(), 2u);
  EXPECT_EQ(out.front_matter[0].text, "Tekst z przodu");
  EXPECT_FALSE(out.front_matter[0].meta.contains("przedtekst"));
  EXPECT_EQ(out.front_matter[1].text, "Notka");
  EXPECT_TRUE(out.front_matter[1].meta.contains("przedtekst"));
  // Inside a chapter the mark goes.
  EXPECT_FALSE(out.chapters[0].blocks[1].meta.contains("przedtekst"));
}

TEST(StrukturaPrzeglad, ElementsPreviewsAndCounts) {
  Book book;
  book.front_matter = {front("Tytuł książki")};
  book.chapters.emplace_back(
      "1", std::vector<Block>{heading("1"), bold("Powrót"), para("Pierwszy akapit."), para("Drugi.")});
  book.chapters.emplace_back(
      "R2", std::vector<Block>{heading("R2"), heading("Sekcja", 2), para("  "), para("Po sekcji."), para("Jeszcze.")});
  book.chapters.emplace_back("Epilog", std::vector<Block>{heading("Epilog"), Block(BlockType::VERSE, "wiersz")});
  auto els = elementy(book);
  // 0 Tytuł książki, 1 "1", 2 Powrót, 3 Pierwszy, 4 Drugi, 5 R2, 6 Sekcja, 7 "  ", 8 Po sekcji, 9 Jeszcze, 10 Epilog,
  // 11 wiersz
  ojson popr = {{els[4].id, {{"typ", "auto"}, {"tytul", "Mój tytuł"}}}};
  ojson r = przeglad(book, popr, false);
  // Lists the elements that are not plain text, plus text with a correction entry. Of twelve
  // elements that leaves 0, 1, 2, 4, 5, 6 and 10.
  ASSERT_EQ(r["elementy"].size(), 7u);
  const ojson& e = r["elementy"];
  EXPECT_EQ(e[0]["typ"], "przedtekst");
  // The search for a preview runs on past the heading "1" and its title to the first real text.
  EXPECT_EQ(e[0]["podglad"], "Pierwszy akapit.");
  EXPECT_EQ(e[1]["id"], els[1].id);
  EXPECT_EQ(e[1]["podglad"], "");  // the chapter title follows
  EXPECT_EQ(e[2]["typ"], "tytul_rozdzialu");
  EXPECT_EQ(e[2]["podglad"], "Pierwszy akapit.");
  EXPECT_EQ(e[3]["typ"], "tekst");  // listed for its correction entry, with its own title shown
  EXPECT_EQ(e[3]["tekst"], "Mój tytuł");
  EXPECT_EQ(e[3]["oryginal"], "Drugi.");
  EXPECT_EQ(e[4]["podglad"], "Po sekcji.");  // past the subheading and the blank paragraph
  EXPECT_EQ(e[6]["tekst"], "Epilog");
  EXPECT_EQ(e[6]["podglad"], "wiersz");  // any block of type text, verse included
  std::vector<std::string> keys;
  for (auto it = e[0].begin(); it != e[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "typ", "auto", "tekst", "oryginal", "podglad"}));

  // Counts use the types in force: "1", "R2" and "Epilog" are chapters and "Sekcja" is the one
  // subheading.
  EXPECT_EQ(r["rozdzialow"], 3);
  EXPECT_EQ(r["srodtytulow"], 1);
  // The verse served as the preview above, yet it does not count as a paragraph here, so the
  // chapter is still reported as having no text.
  EXPECT_EQ(r["ostrzezenia"], (ojson{"„Epilog” nie ma tekstu — sprawdź, czy to na pewno rozdział."}));

  // A null value means no corrections. Former headings stay in the list because their detected
  // type is still rozdzial, although the type in force is text; with no chapters there is nothing
  // to warn about.
  ojson flat = przeglad(book, nullptr, true);
  EXPECT_EQ(flat["rozdzialow"], 0);
  EXPECT_TRUE(flat["ostrzezenia"].empty());
  EXPECT_EQ(flat["elementy"][1]["typ"], "tekst");
  EXPECT_EQ(flat["elementy"][1]["auto"], "rozdzial");
}

TEST(StrukturaPrzeglad, HeadingWarnings) {
  // Puts a level-1 heading before the given body and returns the warnings for that single chapter.
  auto warnings = [](std::string heading_text, std::vector<Block> body) {
    Book book;
    body.insert(body.begin(), heading(heading_text));
    book.chapters.emplace_back("x", std::move(body));
    return przeglad(book)["ostrzezenia"];
  };
  const std::string h200(200, 'a'), h201(201, 'a');
  EXPECT_TRUE(warnings(h200, {para("a"), para("b")}).empty());
  // An overlong heading gives just this one warning, although the chapter has no body either. The
  // quoted title is cut to 40 characters and an ellipsis.
  EXPECT_EQ(warnings(h201, {}),
            (ojson{"„" + std::string(40, 'a') + "…” ma ponad 200 znaków — to raczej akapit niż tytuł rozdziału."}));
  // Dialogue counts as a paragraph, quote and verse do not, so three blocks make one paragraph.
  // Two are enough to avoid the warning, as the first check shows.
  EXPECT_EQ(warnings("Jeden",
                     {Block(BlockType::DIALOGUE, "– Tak"), Block(BlockType::QUOTE, "q"), Block(BlockType::VERSE, "v")}),
            (ojson{"„Jeden” ma tylko 1 akapit — sprawdź, czy to na pewno rozdział."}));
  EXPECT_EQ(warnings("Wiersze", {Block(BlockType::VERSE, "v")}),
            (ojson{"„Wiersze” nie ma tekstu — sprawdź, czy to na pewno rozdział."}));
}

TEST(StrukturaSzukaj, FindsPlainParagraphs) {
  Book book;
  // The heading and the dialogue line contain the phrase as well; the first hit being "nr 0"
  // proves that both are passed over.
  std::vector<Block> blocks{heading("Ala ma kota")};
  blocks.push_back(Block(BlockType::DIALOGUE, "– ala ma kota"));
  for (int i = 0; i < 25; ++i) blocks.push_back(para("Tu ala  ma\x02 kota\x02 nr " + std::to_string(i)));
  book.chapters.emplace_back("x", std::move(blocks));
  // A query that is empty once normalised finds nothing, rather than matching every paragraph.
  EXPECT_TRUE(szukaj(book, "   ").empty());
  EXPECT_TRUE(szukaj(book, "\x02").empty());
  // Query and paragraph are compared in normalised form, so case, repeated spaces and marks do not
  // matter. The hits show the paragraph's own spacing, without marks.
  ojson hits = szukaj(book, "ALA  MA   KOTA");
  // Twenty is the default limit; 25 paragraphs match.
  ASSERT_EQ(hits.size(), 20u);
  EXPECT_EQ(hits[0]["tekst"], "Tu ala  ma kota nr 0");
  EXPECT_EQ(hits[19]["tekst"], "Tu ala  ma kota nr 19");
  // Six paragraphs match, number 2 and numbers 20 to 24, and the third argument cuts them to 3.
  EXPECT_EQ(szukaj(book, "nr 2", 3).size(), 3u);
  // The chapter is titled "x", but titles are not searched.
  EXPECT_EQ(szukaj(book, "x", 20).size(), 0u);
}
