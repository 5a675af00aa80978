#pragma once
// The book as plain UTF-8 text: for archives and for comparing versions. One paragraph a line,
// an empty line between blocks, chapter headings on lines of their own, scene breaks as the book's
// scene-break glyph, footnotes as numbered notes at the end of their chapter.
#include <filesystem>

#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core::export_ {

// The whole text the writer puts into the file.
std::string txt_text(const Book& book, const Layout& lay);

// Writes txt_text into `out_path` (atomically, replacing a file there; the folder must exist) and
// answers {"plik", "rozmiar_kb", "znaków", "przypisów"}: the path, the size in KiB (one decimal),
// the code points of the text and the number of notes.
util::ojson export_txt(const Book& book, const Layout& lay, const std::filesystem::path& out_path);

}  // namespace tarvo::core::export_
