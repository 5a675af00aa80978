#pragma once
// The EPUB check: EPUBCheck run under Java on a written file.
#include <chrono>
#include <filesystem>
#include <optional>

#include "util/json.hpp"

namespace tarvo::core::export_ {

// How long one EPUBCheck run may take.
inline constexpr std::chrono::seconds EPUBCHECK_TIMEOUT{300};

// The EPUBCheck jar: `epubcheck/epubcheck.jar` in the resource folder, then in the application
// folder, then in the home folder, then /opt/epubcheck/epubcheck.jar, then beside an `epubcheck`
// on the search path (links followed), then the system's /usr/share/java/epubcheck.jar.
std::optional<std::filesystem::path> znajdz_epubcheck();

// Starts EPUBCheck kept warm in the background, when Java, the checker and the program's own
// class beside it are found and it is not running yet: later checks go through it and skip the
// checker's start (its schemas alone take about two seconds). `dlugo`: it will serve many checks
// (the window), so it gets the full compiler; else one run, started as quickly as it can be.
// Nothing is waited for; when it cannot start, checks run the command line as before.
void rozgrzej_epubcheck(bool dlugo = false);
// Stops the warm process (it is also stopped when the program ends).
void zatrzymaj_epubcheck();

// Runs EPUBCheck (Java from the outside-tools lookup) on an EPUB: through the warm process when it
// runs and is free, else the command line. A verdict is kept in the program's cache folder by the
// EPUB's content without its `dcterms:modified` date, so an EPUB made again with only a new date
// is not checked again. The verdict, keys in this order:
//   "ok"           true with no errors and no warnings, false otherwise; null when the check
//                  could not run
//   "błędy"        fatal errors and errors
//   "ostrzeżenia"  warnings
//   "komunikaty"   up to 50 texts "ERROR(RSC-005) plik:wiersz:kolumna: message"
//   "powód"        only when the check could not run (no Java, no checker, time-out, no report)
util::ojson sprawdz_epub(const std::filesystem::path& epub);

}  // namespace tarvo::core::export_
