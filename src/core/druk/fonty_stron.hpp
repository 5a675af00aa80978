#pragma once
// The fonts a PDF's pages use and which of them are not embedded, found by one walk that the
// printer's check, the print road and the cover all read.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::core {

// A font a page uses without its program in the file: its name and the pages (from 1) using it.
struct BrakujacyFont {
  std::string nazwa;
  std::vector<int> strony;
};

struct FontyStron {
  bool sa_fonty = false;                   // some page uses a font at all
  std::vector<BrakujacyFont> nieosadzone;  // in the order first met
};

// Walks the fonts in the resources of every page and of the forms, tiling patterns, soft masks
// and Type 3 glyphs they draw (as a printer's font list does); a Type 3 font is its own glyphs and
// needs nothing embedded. Throws when the file cannot be opened.
FontyStron fonty_stron(const std::filesystem::path& pdf);

// "na stronie 7" or "na stronach 7, 9, 12", at most ten numbers.
std::string na_stronach(const std::vector<int>& strony);

// The printer's complaint about one font, worded the same in every check.
std::string nota_fontu(const BrakujacyFont& f);

}  // namespace tarvo::core
