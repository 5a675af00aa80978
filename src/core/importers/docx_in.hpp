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

// Converts with `soffice --headless --convert-to docx` into a new temporary folder (with its own
// LibreOffice profile, 180 s at most) and returns the converted file's path.
std::filesystem::path _convert_to_docx(const std::filesystem::path& path);

// The body's paragraphs and tables in document order (the content of content controls that are
// not a generated table of contents included).
void _tresc_dokumentu(const util::wordml::Document& doc, const std::function<void(pugi::xml_node)>& fn);

// Heading level 0-9 of a style name, or none.
std::optional<int> _style_level(std::string_view style_name);
// The smallest style level used by at least two non-empty, non-title body paragraphs.
std::optional<int> _chapter_level(const util::wordml::Document& doc);

// The text of one run with its italic/bold marks: a run's own w:i and w:b, else those of its
// character style chain (w:rStyle, w:basedOn) when `styles` is given.
std::string _tekst_runu(pugi::xml_node r, const util::wordml::Styles* styles = nullptr);
// The paragraph's text with marks; note references become PRZYPIS anchors (their texts appended to
// `przypisy`) only when both `noty` and `przypisy` are given. Not trimmed; NFC.
std::string _para_text(pugi::xml_node p, const NoteMap* noty = nullptr, std::vector<std::string>* przypisy = nullptr,
                       const util::wordml::Styles* styles = nullptr);
// Footnote and endnote texts of the document.
NoteMap _noty(const util::wordml::Document& doc);
// {"pogrubiony": true} and/or {"wysrodkowany": true}, or an empty object.
// A run is bold by its own w:b, else by its character style, else by the paragraph style `styl`.
util::ojson _wyglad(pugi::xml_node p, const util::wordml::Style* styl, const util::wordml::Styles* styles = nullptr);
// The warning for notes dropped at `gdzie`, added once.
void _bez_przypisow(const std::vector<std::string>& przypisy, std::string_view gdzie,
                    std::vector<std::string>& uwagi);

// IMAGE blocks for the pictures of a paragraph.
std::vector<Block> _obrazki(pugi::xml_node p, const util::wordml::Document& doc, std::vector<std::string>& uwagi);
// The picture's extras (dane, typ, px, szer_mm, wys_mm, alt, podpis), or none and a warning.
std::pair<std::optional<util::ojson>, std::string> _obraz_z_danych(std::string_view dane, std::string_view typ_mime,
                                                                  double szer_mm, double wys_mm, std::string_view alt);
// Rows of cell texts of a table; `uwagi` (when given) gets the warning about pictures or notes.
std::vector<std::vector<std::string>> _wiersze_tabeli(pugi::xml_node t, std::vector<std::string>* uwagi = nullptr,
                                                     const util::wordml::Styles* styles = nullptr);

}  // namespace tarvo::core::importers
