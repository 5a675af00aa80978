#pragma once
// The build stamp, for the version and update modules. Only a release build carries it (configured
// with -DTARVO_RELEASE=ON, which also names the release version); a development build has none.
#include <optional>
#include <string>

namespace tarvo::core::_budowa {

struct Stempel {
  std::string PRODUKT;  // the product word in lower case: "tarvo"
  std::string WERSJA;   // the release version, three whole numbers joined by dots
};

// This build's stamp; nullopt in a development build.
const std::optional<Stempel>& stempel();

}  // namespace tarvo::core::_budowa
