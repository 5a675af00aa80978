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

#include "core/model.hpp"
#include "core/presets.hpp"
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
// The web address shown in the typesetting credit of the copyright page.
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

}  // namespace tarvo::core::pipeline
