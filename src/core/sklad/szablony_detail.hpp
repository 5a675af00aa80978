#pragma once
// The internal helpers behind szablony.hpp, for its tests.
#include "core/sklad/szablony.hpp"

namespace tarvo::core::szablony {

// The name cleaned for use as a file name: disallowed characters become spaces, spaces and dots
// trimmed at both ends, white space collapsed, at most 80 characters.
std::string _czysta(const std::optional<std::string>& nazwa);

}  // namespace tarvo::core::szablony
