#pragma once
// The internal helpers behind entry.hpp, for its tests and the modules that share them.
#include "cli/entry.hpp"

namespace tarvo::cli {

bool _tryb_rozmowy(const std::vector<std::string>& argv);

void _okienko_bledu(const std::string& tekst);

// Text of the message box for a window that cannot open: the error's message, where to go instead
// and, when `notatka` is not empty, where the full trace was written.
std::string _tekst_okienka(const std::string& blad, const std::string& notatka);

}  // namespace tarvo::cli
