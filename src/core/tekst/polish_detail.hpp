#pragma once
// The internal helpers behind polish.hpp, for its tests.
#include "core/tekst/polish.hpp"

namespace tarvo::core::typo {

// Web and e-mail addresses are taken out before the rules run (each becomes U+0000, its index,
// U+0000) and put back afterwards, so no rule ever changes one.
std::pair<std::string, std::vector<std::string>> _protect_urls(const std::string& text);
std::string _restore_urls(const std::string& text, const std::vector<std::string>& stash);

// Number of separate places where `after` differs from `before` (0 for equal texts).
long long _count_edits(const std::string& before, const std::string& after);
// Change blocks between two token lists; `before`/`after` (the full texts) are read only with
// `zdania`, which first aligns sentences when the numbers of tokens differ.
long long _bloki_slow(const std::vector<std::string>& ta, const std::vector<std::string>& tb,
                      bool zdania, const std::string& before = {}, const std::string& after = {});
// Change blocks between two texts, by characters.
long long _bloki_znakow(const std::string& a, const std::string& b);

}  // namespace tarvo::core::typo
