#pragma once
// Notes about a graphic, field rectangles, the user's crop frame, placement and the coverage check.
//
// Field-relative geometry: millimetres from a field's top-left corner, y downwards; proportions
// are width ÷ height.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/obraz.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// A note about a graphic; poziom is "blad", "uwaga" or "info".
struct Uwaga {
  std::string poziom;
  std::string tekst;
  bool operator==(const Uwaga&) const = default;
};

// (x, y, w, h) in mm from a field's top-left corner; may reach beyond the field.
struct Prostokat {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Prostokat&) const = default;
  util::ojson as_dict() const;   // {"x", "y", "w", "h"}
};

// A field's (width, height) in mm.
using Pole = std::pair<double, double>;

// The user's crop frame. Always normalised by normuj_kadr before use.
struct Kadr {
  double skala = 1.0;
  double dx = 0.0;
  double dy = 0.0;
  bool operator==(const Kadr&) const = default;
  util::ojson as_dict() const;   // {"skala", "dx", "dy"} in this order
};

// Options of the coverage check.
struct OpcjeKadru {
  bool proporcje_zawsze = false;   // a proportion error survives a manual frame, as "uwaga"
  bool tlo = false;                // a bare part of the field shows the background colour
};

// Any value (a map with some of skala/dx/dy, or anything else) into a bounded, finite frame.
Kadr normuj_kadr(const util::ojson& k);
Kadr normuj_kadr(const Kadr& k);
Kadr normuj_kadr(const std::optional<Kadr>& k);
bool kadr_domyslny(const util::ojson& k);
bool kadr_domyslny(const Kadr& k);
bool kadr_domyslny(const std::optional<Kadr>& k);

// Length for people: one decimal, decimal comma ("288,4", "20,0", "-2,5").
std::string _mm(double v);

// The whole placed picture: cover-fit, magnified by skala, centred and shifted. Unrounded.
Prostokat umiesc(Pole pole, double proporcje, const std::optional<Kadr>& kadr = std::nullopt);
// The part of `r` inside the field, nullopt when nothing is inside.
std::optional<Prostokat> _przeciecie(const Prostokat& r, Pole pole);
// Nullopt when the proportions fit, else the note ("uwaga" no bleed, or "blad").
std::optional<Uwaga> _niedopasowanie(double szer, double wys, Pole cel,
                                     const std::optional<Pole>& netto = std::nullopt);
// Appends the coverage, proportion and manual-frame notes to `uwagi`; gives the visible part, or
// nullopt when the picture is practically wholly outside the field.
std::optional<Prostokat> _kontrola_kadru(const Prostokat& r, Pole pole, const std::optional<Kadr>& kadr,
                                         std::vector<Uwaga>& uwagi, const std::optional<Uwaga>& zle,
                                         const OpcjeKadru& opcje = {});

}  // namespace tarvo::core::okladka
