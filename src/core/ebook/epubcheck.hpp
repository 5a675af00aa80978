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

// Runs EPUBCheck (Java from the outside-tools lookup) on an EPUB. The verdict, keys in this order:
//   "ok"           true with no errors and no warnings, false otherwise; null when the check
//                  could not run
//   "błędy"        fatal errors and errors
//   "ostrzeżenia"  warnings
//   "komunikaty"   up to 50 texts "ERROR(RSC-005) plik:wiersz:kolumna: message"
//   "powód"        only when the check could not run (no Java, no checker, time-out, no report)
util::ojson sprawdz_epub(const std::filesystem::path& epub);

}  // namespace tarvo::core::export_
