#pragma once
// The program's identity.
#include <string>

namespace tarvo::core {

// The program's version: three whole numbers joined by dots, from the build.
extern const std::string WERSJA;

}  // namespace tarvo::core
