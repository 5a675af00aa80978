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

using Krotka = std::array<std::string, 3>;   // digits without leading zeros: compared exactly at any length

// The running release version, or "" in a development build (no stamp, or one without a version).
std::string wersja_programu();
// The (major, minor, patch) of a text of three runs of digits joined by dots, else nullopt.
std::optional<Krotka> _krotka(const util::ojson& w);
// True only when both have triples and the candidate's is strictly greater.
bool nowsza(const util::ojson& kandydat, const util::ojson& obecna);

// The fetch: an address in, the answer's body out (nullopt for none); it may throw.
using Pobierz = std::function<std::optional<std::string>(const std::string& url)>;
// One HTTPS GET with the program's user agent, the time-outs and the size limit.
std::optional<std::string> _pobierz(const std::string& url);

// The update notice {"wersja", "data", "zmiany", "wazna", "adres"}, or nullopt.
std::optional<util::ojson> sprawdz(const std::string& obecna, const Pobierz& pobierz = _pobierz);

// The cleaned change list: at most 8 texts of at most 200 characters.
util::ojson _zmiany(const util::ojson& z);

// The skipped version, or "" when there is none (no note, unreadable or malformed).
std::string _pominieta();
// Records `wersja` as the skipped version; a failure is silent.
void pomin(const util::ojson& wersja);

std::filesystem::path _katalog();
std::filesystem::path _plik_stanu();

}  // namespace tarvo::core::aktualizacje
