#pragma once
// What a printer would look at before sending a cover back: missing artwork, the notes of each
// prepared picture, a barcode that cannot be drawn, a thin spine, a printer's spine far from the
// computed one, an unusable own paper and the layout's notes. Findings never block saving.
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/geometria.hpp"
#include "core/okladka/sklad.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// Spines thinner than this are flagged.
inline constexpr double GRZBIET_MIN_MM = 3.0;
// The largest printer-versus-computed spine difference that passes without a note.
inline constexpr double ROZJAZD_DRUKARNI_MM = 2.0;

// Prefix of a prepared picture's own notes, by slot ("" for the spread and for unknown slots).
std::string nazwa_slotu(const std::string& slot);

// The ordered check list (errors, then warnings, then notes; collection order within a level).
// `grafiki`: slot name -> the notes of its prepared graphic, in the slots' order.
util::ojson sprawdz(const Okladka& o, const Uklad& u, const util::ojson& gz,
                    const std::vector<std::pair<std::string, const Przygotowana*>>& grafiki);

// One-line verdict of a check list.
std::string podsumowanie(const util::ojson& wyniki);

}  // namespace tarvo::core::okladka
