#pragma once
// The internal helpers behind struktura.hpp, for its tests and the modules that share them.
#include "core/model/struktura.hpp"

namespace tarvo::core::struktura {

// czysty, every run of white space (no-break spaces and line breaks included) one space, trimmed,
// case-folded: what fingerprints are taken of.
std::string _norm(std::string_view t);

// The elements with their corrected types and titles. `poprawki` that is not a map counts as no
// corrections; entries that are not maps, unknown types and titles that are not texts are ignored.
// With `bez_rozdzialow` chapter headings and chapter titles count as text.
std::vector<Poprawiony> _typy(const Book& book, const util::ojson& poprawki, bool bez_rozdzialow);

}  // namespace tarvo::core::struktura
