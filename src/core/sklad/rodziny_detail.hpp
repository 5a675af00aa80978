#pragma once
// The internal helpers behind rodziny.hpp, for its tests and the modules that share them.
#include "core/sklad/rodziny.hpp"

namespace tarvo::core::export_ {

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
