#pragma once
// The internal helpers behind docx_in.hpp, for its tests.
#include "core/importers/docx_in.hpp"

namespace tarvo::core::importers {

// Heading level 0-9 of a style name, or none.
std::optional<int> _style_level(std::string_view style_name);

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
void _bez_przypisow(const std::vector<std::string>& przypisy, std::string_view gdzie, std::vector<std::string>& uwagi);

// The warning for a picture the program cannot read.
std::string _obrazek_nieodczytany(std::string_view typ_mime);
// IMAGE blocks for the pictures of a paragraph.
std::vector<Block> _obrazki(pugi::xml_node p, const util::wordml::Document& doc, std::vector<std::string>& uwagi);
// The picture, or none and a warning.
std::pair<std::optional<Ilustracja>, std::string> _obraz_z_danych(std::string_view dane, std::string_view typ_mime,
                                                                   double szer_mm, double wys_mm, std::string_view alt);
// Rows of cell texts of a table; `uwagi` (when given) gets the warning about pictures or notes.
std::vector<std::vector<std::string>> _wiersze_tabeli(pugi::xml_node t, std::vector<std::string>* uwagi = nullptr,
                                                      const util::wordml::Styles* styles = nullptr);

}  // namespace tarvo::core::importers
