// Plain-text writer and the inline-mark spans it shares with the DOCX writer.
#include "core/ebook/txt_out.hpp"

#include <gtest/gtest.h>

#include "core/ebook/marks.hpp"
#include "core/znaki/watermark.hpp"
#include "../../support/sample_book.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {
namespace {

namespace fs = std::filesystem;
using namespace tarvo::test_support;

// Flattens spans into one comparable string: the letters i and b for the marks, ^ with the note
// index, then a colon and the text. An italic and bold "b" gives "[ib:b]", the first note anchor
// "[^0:]".
std::string describe(const std::vector<Span>& spans) {
  std::string s;
  for (const Span& sp : spans) {
    s += "[";
    if (sp.italic) s += "i";
    if (sp.bold) s += "b";
    // Index 0 is a real note, so only a negative value means that the span is no anchor.
    if (sp.note >= 0) s += "^" + std::to_string(sp.note);
    s += ":" + sp.text + "]";
  }
  return s;
}

// The second argument of spans is the number of notes available. With one note, the first \x04
// becomes anchor 0 and the second vanishes; with none, even the first vanishes, and the text
// around it stays in one span.
TEST(Marks, SpansPairMarksAndDropThoseWithoutPartner) {
  struct Case {
    std::string text;
    std::size_t notes;
    std::string expected;
  } cases[] = {
      {"zwykły", 0, "[:zwykły]"},
      {"a" + italic("b") + "c", 0, "[:a][i:b][:c]"},
      {bold("a " + italic("b")) + " c", 0, "[b:a ][ib:b][: c]"},
      {"x\x02y", 0, "[:xy]"},                        // lone italic mark dropped
      {italic("a") + "\x02" + "b", 0, "[i:a][:b]"},  // third italic mark dropped
      {"\x03"
       "a"
       "\x02"
       "b"
       "\x03"
       "c",
       0, "[b:ab][:c]"},  // lone italic inside bold
      {"tekst\x04 dalej", 1, "[:tekst][^0:][: dalej]"},
      {"tekst\x04 i\x04", 1, "[:tekst][^0:][: i]"},  // second anchor has no note
      {"bez\x04", 0, "[:bez]"},
      {italic("kurs\x04") + "ywa", 1, "[i:kurs][i^0:][:ywa]"},
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(spans(c.text, c.notes)), c.expected) << c.text;
}

TEST(TxtOut, WholeBookAsPlainText) {
  Book book = sample_book();
  Layout lay;
  // Three newlines separate the larger parts, two separate blocks, and one breaks a line inside a
  // block. Both chapters number their notes from [1] and close with their own list.
  std::string expected =
      "Próbna książka\nOpowieść\nAnna Nowak\n\n\n"
      "Dla Marty\ni Jana"
      "\n\n\n"
      "Rozdział pierwszy\n\n"
      "Był ciepły wieczór[1] i w\u00a0oknach paliły się lampy.\n\n"
      "— Dobry wieczór — powiedział Wokulski.\n\n"
      "Cisza.\n\n"
      "Przypisy\n[1] Przypis o wieczorze."
      "\n\n\n"
      "Rozdział drugi\n\n"
      "Rano[1] padało.\n\n"
      "Na ulicy\n\n"
      "Szli Krakowskim Przedmieściem.\n\n"
      "* * *\n\n"
      "Litwo, ojczyzno moja!\nTy jesteś jak zdrowie.\n\n"
      "    Cytat z Kuriera.\n\n"
      "– pierwsza rzecz\n– druga rzecz\n\n"
      "Towar | Cena\nLalka | 12 rubli\n\n"
      "[Ilustracja: Sklep przy ulicy]\nSklep Wokulskiego\n\n\n"
      "Koniec.\n\n"
      "Przypisy\n[1] Drugi przypis."
      "\n\n\n"
      "Egzemplarz dla Jana Kowalskiego · ABCD2345\n";
  EXPECT_EQ(txt_text(book, lay), expected);
}

TEST(TxtOut, FrontAndBackMatterBlocksAndOwnSceneGlyph) {
  Book book;
  // The middle line holds two spaces and leaves no gap in the output: the two outer lines come out
  // next to each other.
  Block colophon(BlockType::COLOPHON, "© Anna Nowak 2025\n  \nISBN 978-83-0000-000-0");
  book.front_matter.push_back(colophon);
  Block motto(BlockType::MOTTO, "Cóż wiemy\no przyszłości?");
  // The italic marks must not reach the plain text; the author appears as a bare name after a
  // dash.
  motto.meta["autor"] = italic("Nieznany");
  book.front_matter.push_back(motto);
  Chapter ch("Jeden");
  ch.blocks.emplace_back(BlockType::CHAPTER, "1");
  ch.blocks.back().meta["podtytul"] = "Początek";
  ch.blocks.emplace_back(BlockType::PARAGRAPH, "   ");  // blank: no block at all
  ch.blocks.emplace_back(BlockType::PARAGRAPH, "Tekst.");
  ch.blocks.emplace_back(BlockType::SCENE_BREAK, "");
  ch.blocks.emplace_back(BlockType::PARAGRAPH, "Dalej.");
  ch.blocks.push_back(Block(BlockType::IMAGE));  // no picture bytes: nothing
  book.chapters.push_back(ch);
  Block spis(BlockType::SPIS);
  // Each entry is a pair, and just its second element, the title, shows in the output.
  spis.meta["pozycje"] = util::ojson::array({util::ojson::array({0, "1. Początek"})});
  book.back_matter.push_back(spis);

  Layout lay;
  lay.scene_break_glyph = "⁂";
  EXPECT_EQ(txt_text(book, lay),
            "© Anna Nowak 2025\nISBN 978-83-0000-000-0\n\n\nCóż wiemy\no przyszłości?\n— Nieznany"
            "\n\n\n1\nPoczątek\n\nTekst.\n\n⁂\n\nDalej."
            "\n\n\nSpis treści\n1. Początek\n");
  // A book without content gives an empty string, without even the closing newline.
  EXPECT_EQ(txt_text(Book{}, lay), "");
}

TEST(TxtOut, WritesTheFileAndAnswersItsFigures) {
  util::TempDir dir("txt");
  fs::path out = dir.path() / "ksiazka.txt";
  // The target already exists, so the export also has to replace old content rather than append to
  // it or refuse.
  util::write_atomic(out, "stara treść");
  Book book = sample_book();
  util::ojson r = export_txt(book, Layout{}, out);
  std::string text = util::read_file(out);
  EXPECT_EQ(text, txt_text(book, Layout{}));
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  // Compared as a vector, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"plik", "rozmiar_kb", "znaków", "przypisów"}));
  EXPECT_EQ(r["plik"], out.string());
  EXPECT_EQ(r["przypisów"], 2);
  EXPECT_EQ(r["znaków"], util::cp_length(text));
  // The size comes from bytes, not characters, in units of 1024 with one decimal: 1536 bytes would
  // give 1.5.
  EXPECT_DOUBLE_EQ(r["rozmiar_kb"].get<double>(), util::round_half_even(text.size() / 1024.0, 1));
}

TEST(TxtOut, CopyMarksSurviveInTheText) {
  Book book = sample_book();
  // The book is marked in place. The test stops if no mark was placed, since the extraction below
  // would then have nothing to find.
  ASSERT_GT(embed_fingerprint(book, "K7QM2XPA", 20), 0);
  EXPECT_EQ(extract_fingerprint(txt_text(book, Layout{})), (std::vector<std::string>{"K7QM2XPA"}));
}

}  // namespace
}  // namespace tarvo::core::export_
