#pragma once
// DOCX manuscripts (and ODT, DOC, RTF through LibreOffice): one walk over the document body that
// sorts paragraphs and tables into front matter, chapters and blocks, with italic and bold marks,
// footnote and endnote anchors, pictures and table rows.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "util/json.hpp"
#include "util/wordml.hpp"

namespace tarvo::core::importers {

// Reads the manuscript at `path` into a new book. ".odt", ".rtf" and ".doc" (any letter case) are
// converted to DOCX first; the conversion folder is removed when the import ends. Throws
// util::wordml::DocxError for a file that is no readable DOCX, and the conversion's errors
// (NotFoundError, ChildProcessError, TimeoutError, std::runtime_error) for the other formats.
Book import_docx(const std::filesystem::path& path);

// ---- the steps of the import, exposed for tests ------------------------------------------------

// Style-name patterns, matched ignoring case.
inline constexpr std::string_view HEADING_STYLES =
    "^(heading|nag[łl][óo]wek|tytu[łl]|title|subtitle|podtytu[łl])\\s*(\\d)?";
inline constexpr std::string_view TITLE_STYLES = "^(tytu[łl]|title|subtitle|podtytu[łl])\\b";
inline constexpr std::string_view QUOTE_STYLES = "(quote|cytat|motto|intense)";
inline constexpr std::string_view LIST_STYLES = "(list|punkt|wypunkt|numer)";
inline constexpr std::string_view CAPTION_STYLES = "(caption|legenda|podpis)";

// English Metric Units per millimetre.
inline constexpr double EMU_NA_MM = 36000.0;

// Note texts by (kind "footnote"/"endnote", the note's w:id or none).
using NoteKey = std::pair<std::string, std::optional<std::string>>;
using NoteMap = std::map<NoteKey, std::string>;

}  // namespace tarvo::core::importers
