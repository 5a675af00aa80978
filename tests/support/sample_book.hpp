/*
 * Builds a book model in memory for the writers to turn into files. Inline formatting lives in the
 * text itself as single mark characters, which italic, bold and readable_marks put in or show,
 * while footnote texts sit in a block's meta beside the marks. png makes the picture bytes from
 * scratch, so the book needs no files from disk. sample_book puts these pieces together and
 * returns the same content on each call.
 */
#pragma once
// A small book with every kind of block, inline marks and footnotes, for the writers' tests.
#include <zlib.h>

#include <cstdint>
#include <string>

#include "core/model/model.hpp"

namespace tarvo::test_support {

using core::Block;
using core::BlockType;
using core::KURSYWA;
using core::POGRUBIENIE;
using core::PRZYPIS;

// The same character opens and closes, so a mark works as a switch; italic(bold(s)) nests with the
// bold marks inside.
inline std::string italic(const std::string& s) { return KURSYWA + s + KURSYWA; }
inline std::string bold(const std::string& s) { return POGRUBIENIE + s + POGRUBIENIE; }

// A text's inline marks made readable in test messages: <i>, <b>, <n>.
inline std::string readable_marks(const std::string& s) {
  // Since opening and closing marks are the same character, both ends show the same tag:
  // italic("x") reads "<i>x<i>". A test must not expect "</i>".
  std::string out;
  for (char c : s) {
    if (c == KURSYWA)
      out += "<i>";
    else if (c == POGRUBIENIE)
      out += "<b>";
    else if (c == PRZYPIS)
      out += "<n>";
    else
      out += c;
  }
  return out;
}

// A real PNG: `w` x `h` pixels of one RGB colour.
inline std::string png(int w, int h, std::uint8_t r = 200, std::uint8_t g = 60, std::uint8_t b = 40) {
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The CRC covers the type and data but not the length. `type` must have at least four
  // characters, as exactly four are read.
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string td = std::string(type, 4) + data;
    out += td;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(td.data()), td.size())));
  };
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr, static_cast<std::uint32_t>(h));
  // The explicit length of 5 is needed because the literal holds zero bytes, at the first of which
  // a plain conversion would stop.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Each PNG row starts with a filter byte, 0 for unfiltered. A 60 × 40 picture thus has 40 × (1
    // + 3 × 60) = 7240 bytes before compression.
    raw += '\0';
    for (int x = 0; x < w; ++x) raw += std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  // compressBound gives room for the worst case; compress then sets len to the size used, and the
  // resize cuts off the unused tail that must not get into IDAT.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(len);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

// The pixels stay 60 × 40 whatever size in millimetres is given; the default size has the same 3:2
// shape, so other proportions stretch the picture.
inline Block image_block(const std::string& alt, const std::string& caption, double w_mm = 60.0, double h_mm = 40.0) {
  Block b(BlockType::IMAGE);
  b.ilustracja = core::Ilustracja{png(60, 40), "png", 60, 40, w_mm, h_mm, alt, caption};
  return b;
}

// Works on its own copy of the block and replaces notes it already had. The text should hold one
// PRZYPIS for each note, as in sample_book.
inline Block with_notes(Block b, std::vector<std::string> notes) {
  b.meta["przypisy"] = notes;
  return b;
}

// Title page and dedication in front; two chapters (the second with a sub-heading, a scene break,
// verse, a quotation, a list, a table and a picture); a copy note in the back matter.
inline core::Book sample_book() {
  core::Book book;
  book.meta.title = "Próbna książka";
  book.meta.author = "Anna Nowak";
  book.meta.subtitle = "Opowieść";
  book.meta.publisher = "Wydawnictwo Próbne";
  book.meta.year = "2025";
  book.meta.description = "Krótka książka do sprawdzania zapisu.";

  // Repeats the title, subtitle and author from book.meta; change them in both places.
  Block title(BlockType::TITLE_PAGE, "Próbna książka");
  title.meta["podtytul"] = "Opowieść";
  title.meta["autor"] = "Anna Nowak";
  book.front_matter.push_back(title);
  book.front_matter.emplace_back(BlockType::DEDYKACJA, "Dla Marty\ni Jana");

  core::Chapter one("Rozdział pierwszy");
  one.blocks.emplace_back(BlockType::CHAPTER, "Rozdział pierwszy");
  one.blocks.push_back(
      with_notes(Block(BlockType::PARAGRAPH, "Był " + italic("ciepły") + " wieczór" + std::string(1, PRZYPIS) +
                                                 " i w\u00a0oknach paliły się " + bold("lampy") + "."),
                 {"Przypis o " + italic("wieczorze") + "."}));
  // Bold around italic on one word, so writers meet two marks that open and close side by side.
  one.blocks.emplace_back(BlockType::DIALOGUE, "— Dobry wieczór — powiedział " + bold(italic("Wokulski")) + ".");
  one.blocks.emplace_back(BlockType::PARAGRAPH, "Cisza.");
  book.chapters.push_back(one);

  core::Chapter two("Rozdział drugi");
  two.blocks.emplace_back(BlockType::CHAPTER, "Rozdział drugi");
  two.blocks.push_back(
      with_notes(Block(BlockType::PARAGRAPH, "Rano" + std::string(1, PRZYPIS) + " padało."), {"Drugi przypis."}));
  // A second CHAPTER block within one Chapter: the 2 sets the sub-heading apart from the chapter's
  // own title.
  two.blocks.emplace_back(BlockType::CHAPTER, "Na ulicy", 2);
  two.blocks.emplace_back(BlockType::PARAGRAPH, "Szli Krakowskim Przedmieściem.");
  two.blocks.emplace_back(BlockType::SCENE_BREAK, "");
  two.blocks.emplace_back(BlockType::VERSE, "Litwo, ojczyzno moja!\nTy jesteś jak zdrowie.");
  two.blocks.emplace_back(BlockType::QUOTE, "Cytat z " + italic("Kuriera") + ".");
  two.blocks.emplace_back(BlockType::LIST_ITEM, "pierwsza rzecz");
  two.blocks.emplace_back(BlockType::LIST_ITEM, "druga rzecz");
  Block table(BlockType::TABLE);
  // Both levels spell out array(): with bare braces, the JSON library would take a list of pairs
  // that start with strings for an object, not for rows. The last cell carries bold marks, as
  // cells may hold inline formatting too.
  table.meta["wiersze"] =
      util::ojson::array({util::ojson::array({"Towar", "Cena"}), util::ojson::array({"Lalka", bold("12") + " rubli"})});
  two.blocks.push_back(table);
  two.blocks.push_back(image_block("Sklep przy ulicy", "Sklep Wokulskiego"));
  two.blocks.emplace_back(BlockType::PAGE_BREAK, "");
  two.blocks.emplace_back(BlockType::PARAGRAPH, "Koniec.");
  book.chapters.push_back(two);

  book.back_matter.emplace_back(BlockType::PAGE_BREAK, "");
  book.back_matter.emplace_back(BlockType::PARAGRAPH, "Egzemplarz dla Jana Kowalskiego · ABCD2345");
  return book;
}

}  // namespace tarvo::test_support
