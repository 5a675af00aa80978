/*
 * Pins down the book model: what the statistics report, which blocks they count, how they round,
 * and who owns the data. Several tests build a one-chapter book through a small helper, call one
 * query and compare it with worked values. The expected numbers and JSON strings act as a
 * contract, so a changed key order, a zero written without its decimal point or another rounding
 * rule fails here. Later tests turn to block order, copying, metadata, type names, picture bytes
 * and text marks.
 */
#include "core/model/model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Front and back matter stay empty, so counts taken from the result come from this one chapter
// alone.
Book book_with(std::vector<Block> blocks) {
  Book b;
  b.chapters.emplace_back("Rozdział", std::move(blocks));
  return b;
}

}  // namespace

TEST(Model, FreshBookStats) {
  const Book b;
  const ojson s = b.stats();
  // The order matters as well as the names: the keys are collected in iteration order and compared
  // as a list.
  const std::vector<std::string> keys = {"rozdziałów",           "akapitów",        "znaków",    "słów",
                                         "arkuszy_wydawniczych", "udział_dialogów", "ostrzeżeń", "bloków_niepewnych"};
  std::vector<std::string> got;
  for (const auto& [k, v] : s.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(s["rozdziałów"], 0);
  EXPECT_EQ(s["akapitów"], 0);
  EXPECT_EQ(s["znaków"], 0);
  EXPECT_EQ(s["słów"], 0);
  // Comparing with 0.0 would also accept an integer zero, so the float type is checked apart; it
  // is what makes the dump print 0.0 and not 0.
  EXPECT_TRUE(s["arkuszy_wydawniczych"].is_number_float());
  EXPECT_TRUE(s["udział_dialogów"].is_number_float());
  EXPECT_EQ(s["arkuszy_wydawniczych"].get<double>(), 0.0);
  EXPECT_EQ(s["udział_dialogów"].get<double>(), 0.0);
  EXPECT_EQ(s["ostrzeżeń"], 0);
  EXPECT_EQ(s["bloków_niepewnych"], 0);
  EXPECT_EQ(s.dump(),
            "{\"rozdziałów\":0,\"akapitów\":0,\"znaków\":0,\"słów\":0,\"arkuszy_wydawniczych\":0.0,"
            "\"udział_dialogów\":0.0,\"ostrzeżeń\":0,\"bloków_niepewnych\":0}");
}

TEST(Model, HeadingsImagesAndBreaksCountOnlyWhenTheyHaveText) {
  Book b = book_with({Block(BlockType::CHAPTER, "Jeden"), Block(BlockType::IMAGE), Block(BlockType::SCENE_BREAK),
                      Block(BlockType::PART, "Część")});
  b.warnings = {"a", "b"};
  const ojson s = b.stats();
  // With no dialogue or paragraph there is nothing to divide by, and the ratio is defined as 0.0.
  EXPECT_EQ(b.dialogue_ratio(), 0.0);
  EXPECT_EQ(s["akapitów"], 2);
  EXPECT_EQ(s["rozdziałów"], 1);
  EXPECT_EQ(s["ostrzeżeń"], 2);
}

TEST(Model, DialogueRatio) {
  struct Case {
    std::vector<BlockType> types;
    double ratio;
  };
  using T = BlockType;
  // Only dialogue and plain paragraphs enter the ratio. In the third row one dialogue and two
  // paragraphs give 1/3 = 0.333; counting all seven blocks would give 0.143.
  const std::vector<Case> cases = {
      {{T::DIALOGUE, T::PARAGRAPH, T::PARAGRAPH}, 0.333},
      {{T::DIALOGUE, T::DIALOGUE, T::PARAGRAPH}, 0.667},
      {{T::DIALOGUE, T::PARAGRAPH, T::PARAGRAPH, T::QUOTE, T::LIST_ITEM, T::CHAPTER, T::VERSE}, 0.333},
      {{T::QUOTE, T::CHAPTER}, 0.0},
      {{T::DIALOGUE}, 1.0},
      // 1/16 = 0.0625 exactly: the tie goes to the even digit.
      {{T::DIALOGUE, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH,
        T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH, T::PARAGRAPH},
       0.062},
  };
  for (const auto& c : cases) {
    std::vector<Block> blocks;
    // The text is the same for each block, so only the types can change the ratio.
    for (T t : c.types) blocks.emplace_back(t, "x");
    EXPECT_DOUBLE_EQ(book_with(blocks).dialogue_ratio(), c.ratio);
  }
}

// One sheet is 40000 characters, rounded to two places: 5000 / 40000 = 0.125 becomes 0.12, while
// 15000 / 40000 = 0.375 becomes 0.38.
TEST(Model, Sheets) {
  struct Case {
    std::size_t chars;
    double sheets;
  };
  // 0.125, 0.375 and 0.625 are exact binary ties: half-even. 200 chars is 0.005 in decimal but a
  // little more in binary, so it rounds up.
  const std::vector<Case> cases = {{20000, 0.5},  {199, 0.0},    {200, 0.01},  {5000, 0.12},
                                   {15000, 0.38}, {25000, 0.62}, {40000, 1.0}, {0, 0.0}};
  for (const auto& c : cases) {
    Book b = book_with({Block(BlockType::PARAGRAPH, std::string(c.chars, 'a'))});
    EXPECT_DOUBLE_EQ(b.sheets(), c.sheets) << c.chars;
  }
  // Characters count code points, not bytes.
  std::string polish;
  // This letter takes two bytes in UTF-8, so a count of bytes would give 1.0 sheet instead of 0.5.
  for (int i = 0; i < 20000; ++i) polish += "ż";
  EXPECT_DOUBLE_EQ(book_with({Block(BlockType::PARAGRAPH, polish)}).sheets(), 0.5);
}

// The limit is strict: a confidence of 0.8 is still certain, 0.79 is not. The count of 2 joins a
// block from the chapter with one from the back matter.
TEST(Model, UncertainBoundary) {
  Block sure(BlockType::IMAGE, "", 1, ojson::object(), 0.8);
  Block unsure(BlockType::CHAPTER, "X", 1, ojson::object(), 0.79);
  Block unsure_break(BlockType::SCENE_BREAK, "", 1, ojson::object(), 0.5);
  EXPECT_FALSE(sure.is_uncertain());
  EXPECT_TRUE(unsure.is_uncertain());
  Book b = book_with({sure, unsure});
  b.back_matter.push_back(unsure_break);
  EXPECT_EQ(b.stats()["bloków_niepewnych"], 2);
}

TEST(Model, CharsAndWords) {
  struct Case {
    std::string text;
    std::size_t chars, words;
  };
  // Marks count as characters but do not split words. The first literal is cut into pieces because
  // a hex escape takes in all hex digits after it, so \x02abc would be read as a single escape.
  const std::vector<Case> cases = {
      {"\x02"
       "abc"
       "\x02",
       5, 1},
      {"dwa\u00a0słowa", 9, 2},
      {"wąski\u202fodstęp", 12, 2},
      {"  raz   dwa\ttrzy\n", 17, 3},
      {"a \x04 b", 5, 3},    // a lone mark between spaces is a word of its own
      {"koniec\x04", 7, 1},  // an anchor belongs to its word
      {"", 0, 0},
      {"\u3000", 1, 0},    // ideographic space
      {"\xff\xfe", 2, 1},  // invalid bytes still count, one each
  };
  for (const auto& c : cases) {
    Book b = book_with({Block(BlockType::PARAGRAPH, c.text)});
    EXPECT_EQ(b.char_count(), c.chars) << c.text;
    EXPECT_EQ(b.word_count(), c.words) << c.text;
  }
}

TEST(Model, AllBlocksOrderAndOwnership) {
  Book b;
  b.front_matter.emplace_back(BlockType::TITLE_PAGE, "front");
  b.chapters.push_back({"A", {{BlockType::CHAPTER, "a1"}, {BlockType::PARAGRAPH, "a2"}}});
  b.chapters.emplace_back("B", std::vector<Block>{Block(BlockType::PARAGRAPH, "b1")});
  b.back_matter.emplace_back(BlockType::SPIS, "back");

  // The list holds pointers into the book in reading order: front matter, chapters, back matter.
  // Changing one of the book's block vectors may leave them dangling.
  auto all = b.all_blocks();
  std::vector<std::string> texts;
  for (const Block* p : all) texts.push_back(p->text);
  EXPECT_EQ(texts, (std::vector<std::string>{"front", "a1", "a2", "b1", "back"}));

  all[2]->text = "zmienione";  // a block changed through the list changes the book
  EXPECT_EQ(b.chapters[0].blocks[1].text, "zmienione");
  Block extra(BlockType::PARAGRAPH, "nowy");
  all.push_back(&extra);  // adding to the list does not
  EXPECT_EQ(b.all_blocks().size(), 5u);
  // The length is summed over the chapter's current block texts: "a1" has 2 characters and the
  // changed block 9.
  EXPECT_EQ(b.chapters[0].text_length(), 2u + 9u);
}

TEST(Model, RecordsOwnTheirListsAndCopiesAreDeep) {
  Block a(BlockType::PARAGRAPH), c(BlockType::PARAGRAPH);
  a.meta["przedtekst"] = true;
  a.notes.push_back("uwaga");
  EXPECT_TRUE(c.meta.is_object());
  EXPECT_TRUE(c.meta.empty());
  EXPECT_TRUE(c.notes.empty());

  Book b = book_with({a});
  b.chapters[0].blocks[0].meta["przypisy"] = ojson::array({"przypis"});
  // The copy is then changed at three depths, in nested JSON, in the notes and in the metadata,
  // and none of it may show in the original.
  Book copy = b;
  copy.chapters[0].blocks[0].meta["przypisy"].push_back("drugi");
  copy.chapters[0].blocks[0].notes.clear();
  copy.meta.title = "Kopia";
  EXPECT_EQ(b.chapters[0].blocks[0].meta["przypisy"].size(), 1u);
  EXPECT_EQ(b.chapters[0].blocks[0].notes.size(), 1u);
  EXPECT_EQ(b.meta.title, "Bez tytułu");

  // A null extras map given to the constructor still becomes an object.
  EXPECT_TRUE(Block(BlockType::PARAGRAPH, "", 1, ojson()).meta.is_object());
}

TEST(Model, MetadataAsDict) {
  Metadata m;
  EXPECT_EQ(m.as_dict().dump(), "{\"title\":\"Bez tytułu\",\"author\":\"Autor nieznany\",\"language\":\"pl\"}");
  m.rights = "CC";
  m.isbn = "978";
  // An empty field is left out of the dictionary altogether, title included; the remaining keys
  // keep their fixed order.
  m.title.clear();
  EXPECT_EQ(m.as_dict().dump(),
            "{\"author\":\"Autor nieznany\",\"isbn\":\"978\",\"language\":\"pl\",\"rights\":\"CC\"}");
}

TEST(Model, BlockTypeValues) {
  const std::vector<std::string> values = {"chapter",  "part",      "scene", "para",  "dialogue",  "quote",
                                           "verse",    "li",        "image", "table", "pagebreak", "titlepage",
                                           "colophon", "dedykacja", "motto", "spis"};
  // Must be an ASSERT: the loop below indexes the type list by the length of the expected one.
  ASSERT_EQ(all_block_types().size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const BlockType t = all_block_types()[i];
    EXPECT_EQ(block_type_value(t), values[i]);
    EXPECT_EQ(block_type_from_value(values[i]), t);
  }
  EXPECT_EQ(block_type_value(BlockType::LIST_ITEM), "li");
  EXPECT_EQ(block_type_value(BlockType::SCENE_BREAK), "scene");
  EXPECT_EQ(block_type_value(BlockType::PAGE_BREAK), "pagebreak");
  // Lookup is case-sensitive, and an unknown or empty name gives an empty optional.
  EXPECT_FALSE(block_type_from_value("CHAPTER").has_value());
  EXPECT_FALSE(block_type_from_value("").has_value());
  EXPECT_TRUE(Block(BlockType::PART).is_heading());
  EXPECT_TRUE(Block(BlockType::CHAPTER).is_heading());
  EXPECT_FALSE(Block(BlockType::TITLE_PAGE).is_heading());
}

TEST(Model, PictureBytesSurviveAsBinary) {
  // The explicit length of 11 is needed because the data contains zero bytes; a string built from
  // the bare literal would stop at the first one, after 8 bytes.
  std::string png("\x89PNG\r\n\x1a\n\0\0\x01", 11);
  Block img(BlockType::IMAGE);
  set_bytes(img.meta, "dane", png);
  img.meta["typ"] = "png";
  EXPECT_TRUE(img.meta["dane"].is_binary());
  EXPECT_EQ(get_bytes(img.meta, "dane"), png);
  Block copy = img;
  EXPECT_EQ(get_bytes(copy.meta, "dane"), png);
  // A value of another kind, a missing key and a null map all read as an empty string, so the
  // caller cannot tell them from empty data.
  EXPECT_EQ(get_bytes(img.meta, "typ"), "");  // not bytes
  EXPECT_EQ(get_bytes(img.meta, "brak"), "");
  EXPECT_EQ(get_bytes(ojson(), "dane"), "");
}

TEST(Model, RemoveMarks) {
  const std::string t =
      "\x03\x02"
      "ab"
      "\x02\x03"
      "c\x04";
  // Removing all marks also drops the footnote anchor \x04; removing only style marks keeps it.
  EXPECT_EQ(remove_marks(t), "abc");
  EXPECT_EQ(remove_style_marks(t), "abc\x04");
  EXPECT_EQ(PRZYPIS, '\x04');
}
