#pragma once
// Typefaces: what the program knows about the families in its font folders, the typefaces it ships,
// the user's own typefaces and those that can be taken over from the system, and a picture sample.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core {

// Size matching by x-height: faces whose x-height is below this fraction of the em look small
// at a given size and are set a little larger, by at most PODNIESIENIE_MAX_PT.
inline constexpr double WYSOKOSC_X_WZORCOWA = 0.46;
inline constexpr double PODNIESIENIE_MAX_PT = 1.5;

// The family's x-height as a fraction of the em: fixed for the engine's built-in New Computer
// Modern; otherwise read from the first of the family's font files in the font folders (OS/2
// sxHeight, else the top of the glyph "x"). nullopt when no file is found or reading fails.
// Answers are cached per family until odswiez_fonty().
std::optional<double> wysokosc_x(const std::string& rodzina);

// `stopien` (pt) raised so that the face's x-height matches the reference: the smaller of
// stopien × 0.46 / x-height and stopien + 1.5, to the nearest quarter point. Unchanged when the
// x-height is unknown, zero or already at least the reference. Never fails.
double stopien_wyrownany(const std::string& rodzina, double stopien);

// The typefaces shipped with the program: group label -> families, both in display order.
extern const std::vector<std::pair<std::string, std::vector<std::string>>> GRUPY;
// The families offered for titles only.
extern const std::vector<std::string> TYLKO_TYTULY;

// The letters a typeface must have to set Polish text.
inline constexpr const char* POLSKIE_ZNAKI = "ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";

// Family names below are the names the typesetting engine gives (compared exactly). A family's
// font file is its regular upright face when it has one, else its first face, in the order of the
// font folders (fonty_katalogi) and of the paths within each.

// The characters of `znaki`, in their order, that the family's font file does not map; empty when
// all are mapped or when no file of the family is found. Throws std::runtime_error naming the file
// when the family's file, or (the family not found) any font file, cannot be read.
std::string brakujace_znaki(const std::string& rodzina, const std::string& znaki);

// Whether the family has real small capitals (the OpenType feature smcp in its GSUB table): true
// for the empty name, for New Computer Modern, and when no file of the family is found or it
// cannot be read; false for a file without GSUB or without the feature. Cached per family until
// odswiez_fonty(). Never fails.
bool ma_kapitaliki(const std::string& rodzina);

// After a typeface was added: the typesetting's font folder list (FONT_PATHS) gets a fresh
// fonty_katalogi(), and the cached family list and this module's caches are emptied.
void odswiez_fonty();

// Sorted family names of the font files in the user's own font folder (katalog_uzytkownika); empty
// when the folder does not exist. Throws std::runtime_error when it cannot be read.
std::vector<std::string> wlasne();

// The families in the system's font folders (platform::system_font_folders: on Windows its Fonts
// folder and the user's, elsewhere the system font folders) or in `katalogi`, sorted by name,
// without the shipped families, the title-only family and the user's own families; each as
// {"rodzina", "mozna", "powod", "plikow"}: whether it can be used, the first refusal found (every
// file's embedding permission first, then every file's Polish letters; empty when usable) and the
// number of its font files. Throws when a folder or the user's folder cannot be read.
util::ojson kroje_windows();
util::ojson kroje_windows(const std::vector<std::filesystem::path>& katalogi);

// Copies the font files of `rodzina` from the system's font folders (or `katalogi`) into the
// user's own font folder (created when missing; files of the same name replaced, file times kept),
// runs odswiez_fonty() and answers {"ok": true, "rodzina": rodzina}; {"blad": ...} when no such
// family is there or its check refuses it. Copy errors throw; files copied before stay.
util::ojson dodaj_z_windows(const std::string& rodzina);
util::ojson dodaj_z_windows(const std::string& rodzina, const std::vector<std::filesystem::path>& katalogi);

// PNG bytes of a sample line set in `rodzina` on a page 120 mm wide rendered `szer_px` pixels
// wide; nullopt when the typesetting engine has no such family. Compile errors throw.
std::optional<std::string> probka_png(const std::string& rodzina, int szer_px = 640);

// Whether the font reader and the shipped fonts work: the shipped EB Garamond files are found, the
// first of them may be embedded and has the Polish letters. (passed, Polish message); never throws.
std::pair<bool, std::string> samokontrola();

}  // namespace tarvo::core
