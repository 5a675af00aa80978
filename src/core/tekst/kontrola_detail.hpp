#pragma once
// The internal helpers behind kontrola.hpp, for its tests and the modules that share them.
#include "core/tekst/kontrola.hpp"

namespace tarvo::core {

// The text blocks (PARAGRAPH, DIALOGUE, QUOTE, VERSE, LIST_ITEM) in reading order: the front matter,
// then every chapter. The back matter is never visited. The blocks are the book's own.
std::vector<Akapit> _akapity(const Book& book);

// The text without the italic, bold and footnote marks; nothing else changes.
std::string _czysty(std::string_view t);

// Up to `OKNO` characters either side of [start, koniec), trimmed, with "…" where it was cut.
std::string _fragment(std::string_view t, std::size_t start, std::size_t koniec);

// Capitalised words that never occur in lower case, paired when they have one length and differ in
// one letter that is not among the last two, the commoner at least 3 times and at least 3 times as
// often as the rarer. Sorted by the commoner count, largest first (stable).
std::vector<ParaImion> _warianty_imion(const Book& book);

// The text lines of every page in page order, each trimmed and non-empty (a page without text gives
// an empty list). Throws util::pdf::PdfError (Polish message) when the file cannot be opened as a
// PDF or a page cannot be read.
std::vector<std::vector<std::string>> _wiersze_stron(const std::filesystem::path& pdf);
// How many times this process read a PDF's pages for the checks (_wiersze_stron).
long long _odczytow_stron();

}  // namespace tarvo::core
