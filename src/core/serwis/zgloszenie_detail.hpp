#pragma once
// The internal helpers behind zgloszenie.hpp, for its tests and the modules that share them.
#include "core/serwis/zgloszenie.hpp"

namespace tarvo::core::zgloszenie {

// The book's title and author and the manuscript's file name.
Prywatne _prywatne(const Book* ksiazka, const std::string& rekopis);

util::ojson _post(const std::string& url, const util::ojson& dane);

// The mail link carrying a shortened copy of the report.
std::string _mailto(const util::ojson& dane);
// True for a link of the form `_mailto` builds: the maker's address, a subject and a body, each
// encoded, and nothing else (no attachment, no further recipient).
bool _nasz_mailto(const std::string& link);

}  // namespace tarvo::core::zgloszenie
