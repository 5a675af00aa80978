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
// by character code, without duplicates; cached until clear_family_cache(). Empty when the compiler
// is not available or the listing failed.
std::vector<std::string> available_families();
// Forgets the cached family list (the typeface module's refresh).
void clear_family_cache();

// The family to typeset with for `requested`, and a Polish note whenever it is not the requested
// family itself or its optical-size or numbered variant. Names compare exactly.
std::pair<std::string, std::optional<std::string>> resolve_font(const std::string& requested,
                                                                const std::string& fallback = ZAPASOWY);

// ---- Pieces of the above, for the typeface module, the benchmark and tests ----

// resolve_font's rules over a given sorted family list.
std::pair<std::string, std::optional<std::string>> _resolve_font(const std::vector<std::string>& families,
                                                                 const std::string& requested,
                                                                 const std::string& fallback);
// The families Typst would see in these folders (and the system's with `system`), plus the families
// built into Typst; sorted, without duplicates. No cache, no worker.
std::vector<std::string> _scan_families(const std::vector<std::string>& folders, bool system);
// The family name Typst gives the font file `file` (every face of a collection); empty on failure.
std::vector<std::string> _font_file_families(const std::filesystem::path& file);

}  // namespace tarvo::core::export_
