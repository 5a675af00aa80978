#pragma once
// The internal helpers behind pipeline.hpp, for its tests and the modules that share them.
#include <optional>
#include <string>
#include <vector>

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
// The inner margin the print PDF must be typeset again with, once its real page count is known:
// the margin of that count's band, when it is another band than `szacunek`'s (the count the margin
// in use was chosen for), the print PDF is asked for and the user did not set the margin by hand.
std::optional<double> _margines_po_skladzie(const Answers& answers, const std::vector<std::string>& targets,
                                            long long real_pages, long long szacunek);

// Physical-book figures for the real page count of the book typeset with `lay` (its trim); `again`:
// the print was typeset a second time for that count, which a note then says. NieznanyFormat for
// an unknown trim.
util::ojson _fizyczna_ksiazka(const Answers& answers, const Layout& lay, long long real_pages, bool again);

}  // namespace tarvo::core::pipeline
