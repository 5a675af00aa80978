#pragma once
// The processing pipeline: manuscript file → analysis → correction → typesetting → output files.
// Every face asks for a finished book through `run`; the command line's analysis runs `analyze`
// and `correct` on their own. The stages catch nothing: an error reaches the caller unchanged.
//
// No stage starts a thread or keeps state between calls: each call works on its own book,
// typographer and layout, so calls from several threads do not meet.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "core/znaki/watermark.hpp"
#include "util/json.hpp"

namespace tarvo::core::pipeline {

// ---- Stage 1: reading the manuscript ----------------------------------------------------------
// Blocks listed for checking by hand, at most.
inline constexpr std::size_t DO_SPRAWDZENIA_MAX = 40;

// Imports the manuscript and reports what was found; nothing in the imported text changes.
// Report: {"źródło", "statystyki", "ostrzeżenia", "czas_s", "do_sprawdzenia": [{"rozdział",
// "tekst", "powód"}...]}. Import errors pass through ("Nie ma pliku: ...", "Nieobsługiwany format: ...").
std::pair<Book, util::ojson> analyze(const std::filesystem::path& input_path);
// The same with import options for the PDF importer (option name -> value).
std::pair<Book, util::ojson> analyze(const std::filesystem::path& input_path, const util::ojson& import_options);

// ---- Stage 2: Polish typography ---------------------------------------------------------------
// Findings of the audit listed, at most.
inline constexpr std::size_t DO_RECZNEGO_MAX = 30;

// Corrects every text of the book in place (footnotes, captions, table cells, block texts, heading
// subtitles), dialogue blocks with the dialogue rule; `strict` switches on the strict no-break
// space rule. Report: {"poprawek", "wg_reguły", "do_ręcznego_sprawdzenia": [{"tekst", "problem"}...],
// "pozostałych_problemów"}.
util::ojson correct(Book& book, bool strict = false);

// ---- Metadata, title page and copyright page --------------------------------------------------
// The web address shown in the typesetting credit of the copyright page; empty when the build
// carries no real one (a book never prints a placeholder).
std::string adres_programu();

struct TypesetOptions {
  std::optional<std::string> basename;  // none or empty: made from the book's title
  std::optional<Copy> copy;             // the copy being marked
  std::optional<std::filesystem::path> registry_path;
  bool keep_typst_source = false;
};

// Completes the book (wizard metadata, title and copyright pages, add-ons, copy marks), measures
// the print page count first when line fitting could move the inner margin, writes the chosen
// outputs, finishes the physical book, checks the typeset pages and records the issued copy.
// Report: {"układ", "uwagi_układu", "isbn", "strona_redakcyjna", "pliki", "formaty",
// "kontrola_skladu" (only when a page count is known)}.
util::ojson typeset(Book& book, const Answers& answers, const std::filesystem::path& out_dir,
                    const TypesetOptions& opts = {});

// ---- The run -----------------------------------------------------------------------------------
struct RunOptions {
  std::optional<util::ojson> meta;  // metadata field -> text to impose
  std::optional<std::string> buyer;
  std::string order_id;
  std::string secret;  // marking key (never stored or printed)
  std::optional<std::filesystem::path> registry_path;
  bool keep_typst_source = false;
};

// The whole road from a manuscript to the finished files: analysis, metadata overrides, structure
// corrections, typography, the copy record of a marked copy, typesetting. Report: {"analiza",
// "korekta", "kreator", "eksport", "egzemplarz"}. A marked copy (protection on and a buyer named)
// without a key is refused (BRAK_KLUCZA) before anything is read or typeset.
util::ojson run(const std::filesystem::path& input_path, const Answers& answers, const std::filesystem::path& out_dir,
                const RunOptions& opts = {});

}  // namespace tarvo::core::pipeline
