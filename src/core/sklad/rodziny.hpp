#pragma once
// The font families the compiler can use, and which one to typeset with for a requested name.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::core::export_ {

// The fallback family.
extern const std::string ZAPASOWY;
// Families published as optical-size variants: the variants to use instead, in order of preference.
extern const std::map<std::string, std::vector<std::string>> OPTICAL_PREFERENCE;

// Font family names the compiler can use with FONT_PATHS (and system fonts when SYSTEMOWE), sorted
// by character code, without duplicates; cached until clear_family_cache(). Throws TypstUnavailable
// when the compiler cannot start.
std::vector<std::string> available_families();
// Forgets the cached family list (the typeface module's refresh).
void clear_family_cache();

// The family to typeset with for `requested`, and a Polish note whenever it is not the requested
// family itself or its optical-size or numbered variant. Names compare exactly. Throws
// TypstUnavailable when the compiler cannot start.
std::pair<std::string, std::optional<std::string>> resolve_font(const std::string& requested,
                                                                const std::string& fallback = ZAPASOWY);

// ---- Pieces of the above, for the typeface module, the benchmark and tests ----

}  // namespace tarvo::core::export_
