#pragma once
// The single way into manuscript import: one path in, one new book out, the importer chosen by the
// file's suffix.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"
#include "util/json.hpp"

namespace tarvo::core::importers {

// Named import options (option name -> value); only the PDF importer receives them.
using ImportOptions = util::ojson;

// The accepted suffixes, lower case with the dot.
extern const std::vector<std::string_view> SUPPORTED;

// The largest manuscript taken: a plain text (read whole) and any other kind. A long novel is a few
// megabytes of text.
inline constexpr std::uintmax_t MAX_TEKSTU = 100ull << 20;
inline constexpr std::uintmax_t MAX_DOKUMENTU = 1ull << 30;

// ".docx" for "Powieść.tar.DOCX"; "" for a name without a dot or whose only dot leads it.
std::string suffix_of(const std::filesystem::path& path);

// Imports the manuscript at `path`. Throws NotFoundError ("Nie ma pliku: <path>") when nothing is
// there, InvalidValueError for an unsupported suffix, EmptyManuscriptError ("Rękopis „<name>” nie
// zawiera tekstu.") for an empty file or one with no text, InvalidValueError naming its size for a
// file over MAX_TEKSTU or MAX_DOKUMENTU, and whatever the importer throws.
Book import_any(const std::filesystem::path& path, const ImportOptions& options = ImportOptions::object());

}  // namespace tarvo::core::importers
