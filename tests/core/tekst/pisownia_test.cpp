// Spelling notes through the shipped Polish Hunspell dictionary.
#include "core/tekst/pisownia.hpp"
#include "core/tekst/pisownia_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/importers/txt_in.hpp"
#include "util/files.hpp"

using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

Block para(std::string text) { return Block(BlockType::PARAGRAPH, std::move(text)); }

Book one_chapter(std::vector<Block> blocks, std::string title = "Rozdział") {
  Book b;
  b.chapters.emplace_back(std::move(title), std::move(blocks));
  return b;
}

// Words no Polish dictionary holds: "xq" followed by two letters.
std::vector<std::string> nonsense(int n) {
  std::vector<std::string> out;
  // Index i becomes a two-letter base-26 suffix: 0 gives xqaa, 26 xqba, 30 xqbe. The words come
  // out distinct and already in code-point order, which the length tests rely on when counts are
  // equal. Past n = 676 the first letter would run beyond z.
  for (int i = 0; i < n; ++i) out.push_back(std::string("xq") + char('a' + i / 26) + char('a' + i % 26));
  return out;
}

std::vector<std::string> listed(const ojson& note) {
  std::vector<std::string> out;
  for (const auto& p : note["slowa"]) out.push_back(p[0].get<std::string>());
  return out;
}

}  // namespace

TEST(Pisownia, DictionaryConvertsPolishLetters) {
  auto d = slownik();
  ASSERT_TRUE(d);
  EXPECT_EQ(d, slownik());  // loaded once
  EXPECT_EQ(d->kodowanie(), "ISO8859-2");
  EXPECT_TRUE(d->sprawdz("żółw"));
  EXPECT_TRUE(d->sprawdz("źdźbło"));
  EXPECT_TRUE(d->sprawdz("jakieś"));
  EXPECT_FALSE(d->sprawdz("jakies"));
  // é alone would fit, as ISO-8859-2 has it; U+4E00 does not. A word that cannot be converted must
  // come back as unknown, not as an exception.
  EXPECT_FALSE(d->sprawdz("café\u4E00"));  // no form in ISO-8859-2
  EXPECT_EQ(d->sprawdz(std::vector<std::string>{"dzień", "dzien", "kot"}), (std::vector<bool>{true, false, true}));
}

TEST(Pisownia, CleanTextGivesNothing) {
  // Nothing found is std::nullopt, not a note with a zero count.
  EXPECT_EQ(literowki(Book{}), std::nullopt);
  Book b = one_chapter({para("Ala ma kota, a kot ma Alę. Żółw idzie powoli przez źdźbła trawy."),
                        Block(BlockType::DIALOGUE, "– Dzień dobry – powiedział pan Kowalski.")});
  EXPECT_EQ(literowki(b), std::nullopt);
}

// Capitals, hyphens, either apostrophe, digits, underscores and letters outside the Polish
// alphabet such as é rule out the whole run, so no piece of xqab'n'roll is reported; two letters
// are too short. The marks \x02 and \x04 are dropped and the halves join into xqab. Those literals
// are split because a hex escape would swallow the a and b after it as further digits.
TEST(Pisownia, WhichWordsAreChecked) {
  // Each text holds "xqab" in one form; the count says whether it was taken as a word to check.
  const std::vector<std::pair<std::string, long long>> cases = {
      {"xqab", 1},
      {"xqab, xqab.", 2},
      {"„xqab”", 1},
      {"(xqab)", 1},
      {"Xqab", 0},
      {"xqab-xqab", 0},
      {"xqab'n'roll", 0},
      {"xqab’s", 0},
      {"3xqab", 0},
      {"xqab_", 0},
      {"xqabé", 0},
      {"xq", 0},
      {"xq\x02"
       "ab\x02",
       1},
      {"xq\x04"
       "ab",
       1},
  };
  for (const auto& [text, count] : cases) {
    SCOPED_TRACE(text);
    auto n = literowki(one_chapter({para(text)}));
    if (count == 0) {
      EXPECT_EQ(n, std::nullopt);
      continue;
    }
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["slowa"], ojson::array({ojson::array({"xqab", count})}));
  }
}

TEST(Pisownia, MessageWordListAndOrder) {
  // The example: three times jakies, once dzien.
  auto n = literowki(one_chapter({para("Jakies, jakies i dzien, a potem jakies.")}));
  // "Jakies" is capitalised and so never checked.
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)["opis"], "Możliwe literówki — słowa, których nie ma w słowniku: „jakies” (2×), „dzien”.");
  n = literowki(one_chapter({para("jakies, jakies i dzien, a potem jakies.")}));
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)["opis"], "Możliwe literówki — słowa, których nie ma w słowniku: „jakies” (3×), „dzien”.");
  // Key order is part of what is checked. It is not alphabetical, so a JSON object that sorts its
  // keys would fail here.
  std::vector<std::string> keys;
  for (auto it = n->begin(); it != n->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rodzaj", "liczba", "slowa", "miejsca", "opis"}));
  EXPECT_EQ((*n)["rodzaj"], "literowka");
  // Distinct words, not occurrences: jakies three times and dzien once make 2, not 4.
  EXPECT_EQ((*n)["liczba"], 2);
  EXPECT_EQ((*n)["slowa"], ojson::parse(R"([["jakies", 3], ["dzien", 1]])"));

  // Equal counts in code-point order: a word beginning with ą comes after one beginning with z.
  n = literowki(one_chapter({para("ąxqb zxqb axqb ąxqb zxqb axqb")}));
  ASSERT_TRUE(n);
  // ą is U+0105 and z is U+007A; Polish collation would put ąxqb between the other two.
  EXPECT_EQ(listed(*n), (std::vector<std::string>{"axqb", "zxqb", "ąxqb"}));
}

// The sentence names at most twelve words: with twelve it closes with a full stop, with thirteen
// an ellipsis comes before the stop and xqam, the thirteenth, is left out. The list in slowa has
// its own limit of thirty.
TEST(Pisownia, TwelveThirteenAndThirtyOneWords) {
  auto text = [](int n) {
    std::string t;
    for (const auto& w : nonsense(n)) t += w + " ";
    return t;
  };
  auto n = literowki(one_chapter({para(text(12))}));
  ASSERT_TRUE(n);
  std::string opis = (*n)["opis"];
  EXPECT_NE(opis.find("„xqal”."), std::string::npos) << opis;
  EXPECT_EQ(opis.find("…"), std::string::npos);

  n = literowki(one_chapter({para(text(13))}));
  ASSERT_TRUE(n);
  opis = (*n)["opis"].get<std::string>();
  EXPECT_TRUE(opis.ends_with("„xqal”….")) << opis;
  EXPECT_EQ(opis.find("xqam"), std::string::npos);

  // 31 words: all counted, 30 listed. The last word occurs first in the text (once, like the rest),
  // so the first place shows a word that is not listed.
  std::vector<std::string> words = nonsense(31);
  std::string t = words.back() + " ";
  for (int i = 0; i < 30; ++i) t += words[i] + " ";
  n = literowki(one_chapter({para(t)}));
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)["liczba"], 31);
  EXPECT_EQ((*n)["slowa"].size(), 30u);
  EXPECT_EQ(listed(*n).back(), "xqbd");
  EXPECT_TRUE((*n)["miejsca"][0]["fragment"].get<std::string>().starts_with("xqbe"));
}

// The words occur seven times: xqaa in the front matter and again in the first chapter, the other
// five once each. Places are kept per occurrence in reading order up to five, so they stop at
// xqad, and xqae and xqaf are counted without a place.
TEST(Pisownia, PlacesInReadingOrderAndOnlyTextBlocks) {
  Book b;
  b.front_matter.push_back(para("przed xqaa"));
  b.chapters.emplace_back("Pierwszy \x02kursywą\x02\x04", std::vector<Block>{
                                                              Block(BlockType::CHAPTER, "nagłówek xqzz"),
                                                              para("xqaa i xqab"),
                                                              Block(BlockType::QUOTE, "cytat xqac"),
                                                          });
  Block with_note = para("tekst\x04");
  with_note.meta["przypisy"] = ojson::array({"przypis xqzy"});
  b.chapters[0].blocks.push_back(with_note);
  b.chapters.emplace_back("Drugi", std::vector<Block>{Block(BlockType::VERSE, "xqad xqae xqaf")});
  b.back_matter.push_back(para("xqzx po"));
  auto n = literowki(b);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)["liczba"], 6);  // xqaa..xqaf; nothing from heading, footnote or back matter
  ASSERT_EQ((*n)["miejsca"].size(), 5u);
  EXPECT_EQ((*n)["miejsca"][0], (ojson{{"rozdzial", "Przedtekst"}, {"fragment", "przed xqaa"}}));
  // The emphasis marks go from the chapter title, but the footnote mark \x04 stays in it.
  EXPECT_EQ((*n)["miejsca"][1], (ojson{{"rozdzial", "Pierwszy kursywą\x04"}, {"fragment", "xqaa i xqab"}}));
  EXPECT_EQ((*n)["miejsca"][2]["fragment"], "xqaa i xqab");
  EXPECT_EQ((*n)["miejsca"][3]["fragment"], "cytat xqac");
  EXPECT_EQ((*n)["miejsca"][4], (ojson{{"rozdzial", "Drugi"}, {"fragment", "xqad xqae xqaf"}}));
  EXPECT_EQ(listed(*n).front(), "xqaa");  // twice
}

TEST(Pisownia, MissingDictionaryIsANoteAndNotCached) {
  tarvo::util::TempDir empty("slownik");
  _ustaw_folder_slownika(empty.path());
  EXPECT_THROW(slownik(), std::runtime_error);
  std::vector<std::string> uwagi;
  // The dictionary is asked for even when the book has no words, so the empty book leaves a note
  // as well. Notes are appended: two calls, two equal notes.
  EXPECT_EQ(literowki(Book{}, &uwagi), std::nullopt);
  EXPECT_EQ(literowki(one_chapter({para("jakies")}), &uwagi), std::nullopt);
  EXPECT_EQ(uwagi, (std::vector<std::string>{"Słownik niedostępny — nie sprawdzono literówek.",
                                             "Słownik niedostępny — nie sprawdzono literówek."}));

  // An empty word file is unreadable too.
  std::ofstream(empty.path() / "pl_PL.aff") << "SET ISO8859-2\n";
  // Both streams are temporaries that close at the end of their statements, so the files are on
  // disk before slownik() opens them.
  std::ofstream(empty.path() / "pl_PL.dic");
  EXPECT_THROW(slownik(), std::runtime_error);

  // Back to the default folder, since the override outlives this test. The dictionary then loads
  // in the same process, which shows that the failures above were not remembered.
  _ustaw_folder_slownika(std::nullopt);
  uwagi.clear();
  auto n = literowki(one_chapter({para("jakies")}), &uwagi);
  ASSERT_TRUE(n);
  EXPECT_TRUE(uwagi.empty());
}

TEST(Pisownia, LalkaManuscript) {
  const std::filesystem::path korpus = std::filesystem::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!std::filesystem::exists(korpus)) GTEST_SKIP() << "no corpus";
  auto n = literowki(importers::import_txt(korpus));
  ASSERT_TRUE(n);
  // The old spellings of the 1890 text are what the dictionary does not know.
  std::vector<std::string> words = listed(*n);
  EXPECT_NE(std::find(words.begin(), words.end(), "tłomaczył"), words.end());
  // The novel reaches both limits, thirty listed words and five places, and the closing ellipsis
  // shows that the sentence was cut at twelve.
  EXPECT_EQ((*n)["slowa"].size(), 30u);
  EXPECT_EQ((*n)["miejsca"].size(), 5u);
  EXPECT_TRUE((*n)["opis"].get<std::string>().ends_with("….")) << (*n)["opis"];
}
