#pragma once
// The internal helpers behind tools.hpp, for its tests.
#include "core/projekt/tools.hpp"

namespace tarvo::core::tools {

// `pattern` with every %NAME% replaced by the variable's value; nullopt when a variable it names is
// unset or empty (such a pattern would point somewhere else entirely). A lone "%" stays.
std::optional<std::string> _rozwin_zmienne(std::string_view pattern);

// Searches a path pattern (variables already expanded): "*", "?" and "[...]" each match within one
// component. Without wildcards: the path itself when something exists there. Otherwise the
// greatest match by text, component by component (gs9.56.1 beats gs10.03.1). A relative pattern
// is searched from the current folder. File-system errors give nullopt.
std::optional<std::string> _szukaj_wzorca(std::string_view sciezka);

}  // namespace tarvo::core::tools
