#pragma once
// EPUB 3 from the book model: one XHTML document per chapter and per front-matter page the book
// has (title page, copyright page, dedication, motto, table of contents), the navigation document
// with the table of contents and landmarks, the package document with the book's metadata and its
// accessibility metadata, and one stylesheet for Polish prose. Checked with EPUBCheck when Java and
// the checker are found.
#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tarvo::core::export_ {

// Writes the book as EPUB 3 to `out_path` (replacing an existing file; the folder must exist).
// `watermark`: the footer note of a marked copy, printed at the end of every chapter (empty: none).
// `fingerprint`: the copy code of a marked copy, recorded as a second identifier in the package
// (empty: none); the invisible marks themselves are already in the book's text.
// `sprawdz`: run EPUBCheck on the written file.
// The book is not changed. Returns, keys in this order:
//   "plik"        the written path, as text
//   "rozmiar_kb"  file size in KiB, one decimal
//   "rozdziałów"  chapter documents written
//   "obrazów"     pictures packed
//   "przypisów"   footnotes written
//   "tabel"       tables written
//   "uwagi"       Polish notes (pictures left out and why)
//   "walidacja"   only with `sprawdz`: the verdict of sprawdz_epub
// `lay`, when given, sets the body text as the print does: its leading as the line height, and
// paragraphs it sets apart (poetry's stanzas) flush with its space between them, ragged and
// unhyphenated when it is; none: a line height of 1.45, first lines indented, justified.
// Throws util::FileError when the file cannot be written.
util::ojson export_epub(const Book& book, const std::filesystem::path& out_path, const std::string& watermark = "",
                        const std::string& fingerprint = "", bool sprawdz = true, const Layout* lay = nullptr);

}  // namespace tarvo::core::export_
