#pragma once
// Notes about a graphic, field rectangles, the user's crop frame, placement and the coverage check.
//
// Field-relative geometry: millimetres from a field's top-left corner, y downwards; proportions
// are width ÷ height.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/okladka/obraz.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// How much a note weighs: the printer would refuse the file, it should be looked at, or it is
// only said. Check records carry it as its name ("blad", "uwaga", "info").
enum class Poziom { blad, uwaga, info };
std::string_view nazwa_poziomu(Poziom p);
// The level of a name; none for any other text.
std::optional<Poziom> poziom_z_nazwy(std::string_view nazwa);

// A note about a graphic.
struct Uwaga {
  Poziom poziom = Poziom::info;
  std::string tekst;
  bool operator==(const Uwaga&) const = default;
};

// (x, y, w, h) in mm from a field's top-left corner; may reach beyond the field.
struct Prostokat {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Prostokat&) const = default;
  util::ojson as_dict() const;  // {"x", "y", "w", "h"}
};

// A field's (width, height) in mm.
using Pole = std::pair<double, double>;

// The user's crop frame. Always normalised by normuj_kadr before use.
struct Kadr {
  double skala = 1.0;
  double dx = 0.0;
  double dy = 0.0;
  bool operator==(const Kadr&) const = default;
  util::ojson as_dict() const;  // {"skala", "dx", "dy"} in this order
};

// Options of the coverage check.
struct OpcjeKadru {
  bool proporcje_zawsze = false;  // a proportion error survives a manual frame, as "uwaga"
  bool tlo = false;               // a bare part of the field shows the background colour
  // Left edge of the panel's trim inside the field (mm), when the field is a panel with its bleed:
  // a picture with bleed on all four sides is then placed trim to trim.
  std::optional<double> netto_x;
  bool grzbiet = false;  // the field is the spine: its tolerance is a share of its width
};

// Any value (a map with some of skala/dx/dy, or anything else) into a bounded, finite frame.
Kadr normuj_kadr(const util::ojson& k);
Kadr normuj_kadr(const Kadr& k);
Kadr normuj_kadr(const std::optional<Kadr>& k);
bool kadr_domyslny(const util::ojson& k);
bool kadr_domyslny(const Kadr& k);
bool kadr_domyslny(const std::optional<Kadr>& k);

// The whole placed picture: cover-fit, magnified by skala, centred and shifted. Unrounded.
Prostokat umiesc(Pole pole, double proporcje, const std::optional<Kadr>& kadr = std::nullopt);
// Where a picture goes in its field (cover-fit, magnified, centred, shifted) as umiesc places it,
// except a picture whose proportions are those of the panel `netto` with the field's bleed on all
// four sides: with opcje.netto_x known it is centred on the panel's trim instead, its bleed on the
// spine side (or under a flap) cut off by the field.
Prostokat umiesc_w_polu(Pole pole, double proporcje, const std::optional<Kadr>& kadr, const std::optional<Pole>& netto,
                        const OpcjeKadru& opcje);
// The part of the field that umiesc_w_polu centres such a picture in (x, y from the field's
// top-left), or nullopt when it uses the whole field.
std::optional<Prostokat> pole_umieszczenia(Pole pole, double proporcje, const std::optional<Pole>& netto,
                                           const OpcjeKadru& opcje);
// Share of the spine's width by which spine art may differ before its proportions are wrong (a
// fixed 2 mm is an eighth of a usual spine).
inline constexpr double TOLERANCJA_GRZBIETU = 0.02;

}  // namespace tarvo::core::okladka
