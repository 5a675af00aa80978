#pragma once
// The internal helpers behind aktualizacje.hpp, for its tests and the modules that share them.
#include "core/serwis/aktualizacje.hpp"

namespace tarvo::core::aktualizacje {

// The (major, minor, patch) of a text of three runs of digits joined by dots, else nullopt.
std::optional<Krotka> _krotka(const util::ojson& w);

// One HTTPS GET with the program's user agent, the time-outs and the size limit.
std::optional<std::string> _pobierz(const std::string& url);

// The cleaned change list: at most 8 texts of at most 200 characters.
util::ojson _zmiany(const util::ojson& z);

// The skipped version, or "" when there is none (no note, unreadable or malformed).
std::string _pominieta();

std::filesystem::path _plik_stanu();

}  // namespace tarvo::core::aktualizacje
