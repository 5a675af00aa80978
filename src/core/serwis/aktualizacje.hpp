#pragma once
// Whether a newer release exists: one HTTPS GET of the version file the maker's service publishes
// with every release, once per start of the window. The network never disturbs work: every failure
// ends with no notice. A development build never asks.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tarvo::core::aktualizacje {

// The version file and the download page on the maker's service (its host is a build setting).
extern const std::string ADRES;
extern const std::string STRONA_POBIERANIA;
inline constexpr int TIMEOUT = 5;                   // seconds without a new byte
inline constexpr std::size_t LIMIT_BAJTOW = 65536;  // of the body; the rest is not read

using Krotka = std::array<std::string, 3>;  // digits without leading zeros: compared exactly at any length

// The running release version, or "" in a development build (no stamp, or one without a version).
std::string wersja_programu();
// True only when both have triples and the candidate's is strictly greater.
bool nowsza(const util::ojson& kandydat, const util::ojson& obecna);

// The fetch: an address in, the answer's body out (nullopt for none); it may throw.
using Pobierz = std::function<std::optional<std::string>(const std::string& url)>;

// The update notice {"wersja", "data", "zmiany", "wazna", "adres"}, or nullopt.
std::optional<util::ojson> sprawdz(const std::string& obecna, const Pobierz& pobierz);
// The same, fetched over HTTPS.
std::optional<util::ojson> sprawdz(const std::string& obecna);

// Records `wersja` as the skipped version: false when it could not be stored (nothing is thrown).
bool pomin(const util::ojson& wersja);

}  // namespace tarvo::core::aktualizacje
