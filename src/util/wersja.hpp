#pragma once
// The program's version: what its PDFs, its run manifest and the maker's services name.
#include <string>

namespace tarvo::util {

// The version of a development build.
inline constexpr const char* WERSJA_ROZWOJOWA = "0.10.0";

// The program's version: three whole numbers joined by dots ("0.10.0" in a development build, the
// stamp's version in a release build). The PDF creator stamp is "Tarvo " + WERSJA.
extern const std::string WERSJA;

}  // namespace tarvo::util
