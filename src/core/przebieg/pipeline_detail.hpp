#pragma once
// The internal helpers behind pipeline.hpp, for its tests and the modules that share them.
#include "core/przebieg/pipeline.hpp"

namespace tarvo::core::pipeline {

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

}  // namespace tarvo::core::pipeline
