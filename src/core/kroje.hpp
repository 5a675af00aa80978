#pragma once
// Typefaces: what the program knows about the families in its font folders.
#include <optional>
#include <string>

namespace tarvo::core {

// Size matching by x-height: faces whose x-height is below this fraction of the em look small
// at a given size and are set a little larger, by at most PODNIESIENIE_MAX_PT.
inline constexpr double WYSOKOSC_X_WZORCOWA = 0.46;
inline constexpr double PODNIESIENIE_MAX_PT = 1.5;

// The family's x-height as a fraction of the em: fixed for the engine's built-in New Computer
// Modern; otherwise read from the first of the family's font files in the font folders (OS/2
// sxHeight, else the top of the glyph "x"). nullopt when no file is found or reading fails.
// Answers are cached per family for the life of the process.
std::optional<double> wysokosc_x(const std::string& rodzina);

// `stopien` (pt) raised so that the face's x-height matches the reference: the smaller of
// stopien × 0.46 / x-height and stopien + 1.5, to the nearest quarter point. Unchanged when the
// x-height is unknown, zero or already at least the reference. Never fails.
double stopien_wyrownany(const std::string& rodzina, double stopien);

}  // namespace tarvo::core
