#pragma once
// The internal helpers behind isbn.hpp, for its tests.
#include "core/model/isbn.hpp"

namespace tarvo::core::isbn {

// The digits 0-9 and the letter X (either case, returned upper case) of `raw`, nothing else.
std::string _digits(std::string_view raw);
// The ISBN-13 check digit of 13 digits is right.
bool _checksum13(std::string_view d);
// The ISBN-10 check character of 10 characters is right (X only in the tenth place).
bool _checksum10(std::string_view d);

}  // namespace tarvo::core::isbn
