#pragma once
// Templates of the window's settings: six built-in styles and the user's own templates, one JSON
// file each in the folder "szablony" of the application folder.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core::szablony {

using util::ojson;

// The setting keys a template may hold, in the order of a template file.
inline const std::vector<std::string> POLA = {"cel",
                                              "gatunek",
                                              "odbiorca",
                                              "format",
                                              "font",
                                              "font_tytulow",
                                              "pagina",
                                              "pagina_wyrownanie",
                                              "leading",
                                              "indent",
                                              "odstep",
                                              "stopien",
                                              "marginesy",
                                              "papier",
                                              "oprawa",
                                              "karton",
                                              "tektura",
                                              "wydawca",
                                              "lamacz",
                                              "strona_tytulowa",
                                              "strona_redakcyjna",
                                              "spis",
                                              "otwarcie",
                                              "ozdobnik",
                                              "inicjal",
                                              "przerwa_sceny"};

// Built-in styles are listed and loaded as this prefix + the style's name.
inline constexpr const char* PRZEDROSTEK_STYLU = "Styl — ";

// The six built-in styles, in list order, each a map of the same eleven keys.
extern const std::vector<std::pair<std::string, ojson>> STYLE;

// The templates folder (not created here).
std::filesystem::path katalog();

// The built-in styles first, then the user's templates (file names without ".json", sorted by
// character code, taken as they stand). Never fails.
std::vector<std::string> lista();

// Saves `dane` (only the keys of POLA, in POLA order) under the cleaned name:
// {"ok": true, "nazwa": cleaned} or {"blad": message}. Folder or write failures are thrown.
ojson zapisz(const std::optional<std::string>& nazwa, const ojson& dane);

// A template's settings (a copy for a built-in style), or nullopt. Never fails.
std::optional<ojson> wczytaj(const std::optional<std::string>& nazwa);

}  // namespace tarvo::core::szablony
