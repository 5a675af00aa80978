#pragma once
// The internal helpers behind stempel.hpp, for its tests.
#include "core/sklad/stempel.hpp"

namespace tarvo::core::export_ {

// The stamp with a given creator text.
void _oznacz_tekstem(const std::filesystem::path& pdf, const std::string& tekst);

}  // namespace tarvo::core::export_
