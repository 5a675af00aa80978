#pragma once
// The internal helpers behind przyklad.hpp, for its tests.
#include "core/projekt/przyklad.hpp"

namespace tarvo::core {

// The same with the folder of the texts given.
std::filesystem::path _utworz(const std::filesystem::path& katalog, const std::filesystem::path& teksty);
// A story text cut into paragraphs: line ends unified, blank lines between paragraphs, white space
// runs made one space.
std::vector<std::string> _akapity(std::string_view text);
// A paragraph's runs: the parts between asterisks, odd ones italic; empty parts make no run.
std::vector<std::pair<std::string, bool>> _przebiegi(std::string_view akapit);

}  // namespace tarvo::core
