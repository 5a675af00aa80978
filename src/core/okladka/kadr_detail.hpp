#pragma once
// The internal helpers behind kadr.hpp, for its tests and the modules that share them.
#include "core/okladka/kadr.hpp"

namespace tarvo::core::okladka {

// Length for people: one decimal, decimal comma ("288,4", "20,0", "-2,5").
std::string _mm(double v);

// The part of `r` inside the field, nullopt when nothing is inside.
std::optional<Prostokat> _przeciecie(const Prostokat& r, Pole pole);
// Nullopt when the proportions fit (the field's, or the panel's with bleed on all four sides),
// else the note ("uwaga" no bleed, or "blad").
std::optional<Uwaga> _niedopasowanie(double szer, double wys, Pole cel,
                                     const std::optional<Pole>& netto = std::nullopt);

// _niedopasowanie for the field the options describe; on the spine the tolerance is relative to
// its width, and the note names the millimetres the cover-fit cuts off.
std::optional<Uwaga> _niedopasowanie_pola(double szer, double wys, Pole cel, const std::optional<Pole>& netto,
                                          const OpcjeKadru& opcje);
// Appends the coverage, proportion and manual-frame notes to `uwagi`; gives the visible part, or
// nullopt when the picture is practically wholly outside the field.
std::optional<Prostokat> _kontrola_kadru(const Prostokat& r, Pole pole, const std::optional<Kadr>& kadr,
                                         std::vector<Uwaga>& uwagi, const std::optional<Uwaga>& zle,
                                         const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
