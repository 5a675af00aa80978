#pragma once
// The internal helpers behind zmiany.hpp, for its tests and the modules that share them.
#include "core/tekst/zmiany.hpp"

namespace tarvo::core::typo {

// Number of separate places where `after` differs from `before` (0 for equal texts).
long long _count_edits(const std::string& before, const std::string& after);
// Change blocks between two token lists; `before`/`after` (the full texts) are read only with
// `zdania`, which first aligns sentences when the numbers of tokens differ.
long long _bloki_slow(const std::vector<std::string>& ta, const std::vector<std::string>& tb, bool zdania,
                      const std::string& before = {}, const std::string& after = {});
// Change blocks between two texts, by characters.
long long _bloki_znakow(const std::string& a, const std::string& b);

}  // namespace tarvo::core::typo
