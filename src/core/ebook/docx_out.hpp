#pragma once
// The book as an editable DOCX: the trim and margins of the layout, named styles for every kind
// of block (title, headings, body text with a first-line indent, quotation, verse, ...), italic and
// bold runs, real footnotes, pictures, tables, page breaks and the book's core properties. Built on
// the same WordprocessingML layer the DOCX importer reads with, so the file reads back into the
// same chapters, blocks, marks and notes.
#include <filesystem>
#include <string>

#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core::export_ {

// The DOCX package's bytes. Throws NieznanyFormat when the layout's trim is not in TRIM_SIZES.
std::string docx_bytes(const Book& book, const Layout& lay);

// Writes the DOCX into `out_path` (atomically, replacing a file there; the folder must exist) and
// answers {"plik", "rozmiar_kb", "rozdziałów", "przypisów", "obrazków", "tabel"}.
util::ojson export_docx(const Book& book, const Layout& lay, const std::filesystem::path& out_path);

// Style ids of the document, for readers and tests.
namespace docx_styles {
inline constexpr const char* TEKST = "Normal";                 // body text, first-line indent
inline constexpr const char* BEZ_WCIECIA = "TekstBezWciecia";  // first paragraph after a heading or break
inline constexpr const char* ROZDZIAL = "Heading1";
inline constexpr const char* SRODTYTUL = "Heading2";
inline constexpr const char* NAZWA_ROZDZIALU = "NazwaRozdzialu";
inline constexpr const char* TYTUL = "Title";
inline constexpr const char* PODTYTUL = "Subtitle";
inline constexpr const char* AUTOR = "AutorKsiazki";
inline constexpr const char* METRYKA = "Metryka";
inline constexpr const char* DEDYKACJA = "Dedykacja";
inline constexpr const char* MOTTO = "Motto";
inline constexpr const char* AUTOR_MOTTA = "AutorMotta";
inline constexpr const char* SPIS = "SpisTresci";
inline constexpr const char* POZYCJA_SPISU = "PozycjaSpisu";
inline constexpr const char* PRZEDTEKST = "Przedtekst";
inline constexpr const char* CYTAT = "Quote";
inline constexpr const char* WIERSZ = "Wiersz";
inline constexpr const char* LISTA = "ListParagraph";
inline constexpr const char* PRZERWA = "PrzerwaSceny";
inline constexpr const char* ILUSTRACJA = "Ilustracja";
inline constexpr const char* PODPIS = "Caption";
inline constexpr const char* KOMORKA = "KomorkaTabeli";
inline constexpr const char* PRZYPIS = "FootnoteText";
}  // namespace docx_styles

}  // namespace tarvo::core::export_
