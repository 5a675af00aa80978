#pragma once
// The internal helpers behind polish.hpp, for its tests.
#include "core/tekst/polish.hpp"

namespace tarvo::core::typo {

// Web and e-mail addresses are taken out before the rules run (each becomes U+0000, its index,
// U+0000) and put back afterwards, so no rule ever changes one.
std::pair<std::string, std::vector<std::string>> _protect_urls(const std::string& text);
std::string _restore_urls(const std::string& text, const std::vector<std::string>& stash);

}  // namespace tarvo::core::typo
