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

// Puts the wizard's metadata over the manuscript's: non-empty title, publisher, year and rights
// win, the author always takes the answer (trimmed), a typed ISBN is checked and stored in its
// hyphenated ISBN-13 form. Returns the notes for the user (a converted ISBN-10, a rejected ISBN).
std::vector<std::string> _apply_metadata(Book& book, const Answers& answers);

// Adds the ticked title page and copyright page at the start of the front matter; with a title
// page, manuscript front-matter lines that only repeat the title or the author are dropped.
// Returns whether a page was added.
bool _build_colophon(Book& book, const Answers& answers);

// Whether two texts say the same thing once case, the italic and bold marks and punctuation are
// set aside; an empty or punctuation-only text is never the same as anything.
bool _to_samo(std::string_view a, std::string_view b);

// ---- Stage 3: typesetting ----------------------------------------------------------------------
// Physical-book figures for the real page count, typesetting the print PDF once more when that
// count falls into another gutter band than `szacunek` (none: the answers' estimate). Returns
// {"pdf_druk" (only after a second typesetting), "fizyczna_ksiazka"}. `lay` is changed in place by
// a second typesetting, which is made in the working folder (the run's, else one of its own) first:
// when it fails, the print PDF already on disk stays as it was. `fingerprint` is not used (the mark
// is in the text already).
util::ojson _finalize_physical(Book& book, const Answers& answers, Layout& lay, const std::filesystem::path& out_dir,
                               const std::string& base, long long real_pages, const std::vector<std::string>& targets,
                               const std::string& watermark, const std::string& fingerprint, bool keep_source,
                               std::optional<long long> szacunek = std::nullopt,
                               const std::optional<std::filesystem::path>& katalog_roboczy = std::nullopt);

struct TypesetOptions {
  std::optional<std::string> basename;            // none or empty: made from the book's title
  std::optional<Copy> copy;                       // the copy being marked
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
  std::optional<util::ojson> meta;                // metadata field -> text to impose
  std::optional<std::string> buyer;
  std::string order_id;
  std::string secret;                             // marking key (never stored or printed)
  std::optional<std::filesystem::path> registry_path;
  bool keep_typst_source = false;
};

// The whole road from a manuscript to the finished files: analysis, metadata overrides, structure
// corrections, typography, the copy record of a marked copy, typesetting. Report: {"analiza",
// "korekta", "kreator", "eksport", "egzemplarz"}. A marked copy (protection on and a buyer named)
// without a key is refused (BRAK_KLUCZA) before anything is read or typeset.
util::ojson run(const std::filesystem::path& input_path, const Answers& answers,
                const std::filesystem::path& out_dir, const RunOptions& opts = {});

}  // namespace tarvo::core::pipeline
