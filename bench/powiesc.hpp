#pragma once
// A novel of about 300 pages for the benchmarks: the shared manuscript's chapters repeated, with
// front matter and a table of contents at the end.
#include <string>

#include "core/model/model.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace tarvo::bench {

using namespace tarvo::core;

constexpr std::size_t ZNAKOW_POWIESCI = 560000;  // about 300 pages of 145x205 at 10.5 pt

inline Book novel(const Book& wzor) {
  Book book;
  book.meta = wzor.meta;
  Block title(BlockType::TITLE_PAGE, wzor.meta.title);
  title.meta["autor"] = wzor.meta.author;
  book.front_matter = {title, Block(BlockType::COLOPHON, "Wydanie próbne\nISBN 978-83-288-2673-1")};
  Block spis(BlockType::SPIS, "Spis treści");
  spis.meta["pozycje"] = tarvo::util::ojson::array();
  std::size_t znakow = 0;
  for (int kopia = 1; znakow < ZNAKOW_POWIESCI; ++kopia)
    for (const Chapter& ch : wzor.chapters) {
      if (znakow >= ZNAKOW_POWIESCI) break;
      const int nr = static_cast<int>(book.chapters.size()) + 1;
      book.chapters.emplace_back(ch.title + " (" + std::to_string(kopia) + ")");
      for (const Block& b : ch.blocks) {
        Block copy = b;
        if (copy.type == BlockType::CHAPTER && copy.level <= 1) {
          copy.text = ch.title + " (" + std::to_string(kopia) + ")";
          copy.meta["nr_spisu"] = nr;
          spis.meta["pozycje"].push_back({nr, copy.text});
        }
        znakow += tarvo::util::cp_length(copy.text);
        book.chapters.back().blocks.push_back(std::move(copy));
      }
    }
  book.back_matter = {spis};
  return book;
}

}  // namespace tarvo::bench
