#pragma once
// The internal helpers behind typst_src.hpp, for its tests and the modules that share them.
#include "core/sklad/typst_src.hpp"

namespace tarvo::core::export_ {

// A block text as markup: escaped, the dialogue dash's no-break space made a fixed quarter em,
// italic (U+0002 pairs) and bold (U+0003 pairs) as #emph[…]; and #strong[…];, and each footnote
// anchor (U+0004) the next text of `przypisy` as #footnote[…]; (an empty text or none left drops
// the anchor). Unpaired marks vanish. `przypisy` null or not a list: every anchor vanishes.
std::string _inline(std::string_view text, const util::ojson* przypisy = nullptr, std::size_t najdluzszy = 0);
// The longest word (in code points) a line of the layout is taken to hold; a longer word gets a
// soft hyphen between every two letters or digits (see _lamliwe).
std::size_t _najdluzszy_wyraz(const Layout& lay);
// `escaped` (markup from esc) with a soft hyphen between every two letters or digits of each
// word longer than `limit` code points; 0 changes nothing.
std::string _lamliwe(std::string_view escaped, std::size_t limit);
// One note for each word of the chapters' text (footnotes included) longer than the layout's
// longest word, naming its chapter, paragraph and beginning; at most ten, then a count of the rest.
std::vector<std::string> _za_dlugie_wyrazy(const Book& book, const Layout& lay);

// A table from its rows of cell texts (rows padded to the longest, the first row bold), ending
// with a line break. Non-text cells count as empty; a row that is not a list counts as empty.
std::string _tabela(const util::ojson& wiersze);


// The markup of one block; every non-empty result ends with a line break. `first_in_chapter`
// marks the first PARAGRAPH or DIALOGUE of a chapter (drop cap); `korekta` is the paragraph's
// line-fitting correction; `plik_obrazka` a picture's file beside the source (empty: the picture is
// left out). Throws std::invalid_argument for a table-of-contents entry that is not a pair of a
// whole number and a text.
std::string _render_block(const Block& b, const Layout& lay, bool first_in_chapter,
                          const std::optional<Korekta>& korekta = std::nullopt, std::string_view plik_obrazka = {});

// Everything before the book's first block: small capitals, metadata, the numbering state and the
// tests for silent pages, page set-up, text, paragraph and heading rules, and the functions the
// blocks call (ozdobnik, podtytul, scene, inicjal). Throws std::out_of_range for a trim that is not
// in TRIM_SIZES and std::invalid_argument for an unknown picture-watermark position.
std::string _preamble(const Book& book, const Layout& lay, const PreambleOptions& opts = {});

// The header entry of the page set-up (beginning with a line feed), empty without running heads.
std::string _running_head(const Book& book, const Layout& lay, const std::string& author);

// The background entry of the page set-up for a picture watermark; `page_w` in mm, bleed included.
std::string _image_watermark(const ImageWatermark& wm, const std::filesystem::path& image_path, double page_w);

}  // namespace tarvo::core::export_
