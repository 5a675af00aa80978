#pragma once
// The Typst source of a book: escaping of every text that reaches it, the preamble (page set-up,
// running heads, folios, text and heading rules), block rendering and the assembly of the whole
// document. Pure text: nothing here touches a file or runs the compiler.
//
// Every text of the book or of the user passes through one of two escapers: `esc` for content
// (markup) and `esc_str` for values between double quotes (titles, font names, file names). The
// result prints as the characters it holds and never changes the structure of the markup.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <utility>

#include "core/sklad/dociaganie.hpp"
#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core::export_ {

// ---- Escaping and inline marks ----

// `text` as Typst markup that prints exactly these characters. Escapes the markup characters
// (\ # [ ] * _ ` $ < > @ ~), the slash (comments, links, term lists), the straight quotes (smart
// quotes), the shorthands "--", "-?", "-" before a figure and "..."; at every line start (the
// text's start, after any Typst line break: LF, CR, VT, FF, U+0085, U+2028, U+2029, and after an
// inline mark, where a content block opens), also after leading spaces or tabs: "-", "+", "="
// and the full stop of a leading number ("12\\."). Invalid UTF-8 becomes U+FFFD. Never fails.
std::string esc(std::string_view text);

// `text` for use between double quotes of a Typst string: \\ \" \n \r \t, other control
// characters and the Unicode line separators as \u{…}. Invalid UTF-8 becomes U+FFFD.
std::string esc_str(std::string_view text);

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

// ---- Tables and images ----

// A table from its rows of cell texts (rows padded to the longest, the first row bold), ending
// with a line break. Non-text cells count as empty; a row that is not a list counts as empty.
std::string _tabela(const util::ojson& wiersze);

// The picture's (width, height) on the page in mm: the manuscript's size, else its pixels at
// 300 dpi, scaled down (never up, proportions kept) to the text width and 80 % of the text height.
std::pair<double, double> _rozmiar_obrazka(const Block& b, const Layout& lay);

// ---- Blocks ----

// The markup of one block; every non-empty result ends with a line break. `first_in_chapter`
// marks the first PARAGRAPH or DIALOGUE of a chapter (drop cap); `korekta` is the paragraph's
// line-fitting correction. Throws std::invalid_argument for a table-of-contents entry that is
// not a pair of a whole number and a text.
std::string _render_block(const Block& b, const Layout& lay, bool first_in_chapter,
                          const std::optional<Korekta>& korekta = std::nullopt);

// ---- Preamble ----

struct PreambleOptions {
  std::string watermark;                               // visible text watermark; empty: none
  std::string font_name;                               // resolved body family; empty: lay.font
  std::string fallback_font;                           // empty: ZAPASOWY
  std::string author;                                  // replaces meta.author when not empty
  std::optional<ImageWatermark> image_watermark;
  std::optional<std::filesystem::path> image_path;     // the prepared picture beside the source
};

// Everything before the book's first block: small capitals, metadata, the numbering state and the
// tests for silent pages, page set-up, text, paragraph and heading rules, and the functions the
// blocks call (ozdobnik, podtytul, scene, inicjal). Throws std::out_of_range for a trim that is not
// in TRIM_SIZES and std::invalid_argument for an unknown picture-watermark position.
std::string _preamble(const Book& book, const Layout& lay, const PreambleOptions& opts = {});

// The header entry of the page set-up (beginning with a line feed), empty without running heads.
std::string _running_head(const Book& book, const Layout& lay, const std::string& author);

// The background entry of the page set-up for a picture watermark; `page_w` in mm, bleed included.
std::string _image_watermark(const ImageWatermark& wm, const std::filesystem::path& image_path,
                             double page_w);

// The body of kap(t) for a family: real small capitals when the face has them, else capitals at
// 84 % of the size.
std::string _kap(const std::string& rodzina);

// ---- The whole document ----

struct SourceOptions {
  std::string watermark;
  std::string font_name;
  std::string author;
  std::optional<ImageWatermark> image_watermark;
  std::optional<std::filesystem::path> image_path;
  Korekty korekty;                                     // empty: no corrections
};

// The preamble, then the front matter, the chapters and the back matter block by block, with the
// page breaks, markers and numbering changes the preamble's page tests read. Paragraphs are
// numbered for `korekty` by akapit_do_korekty (dociaganie.hpp).
std::string build_typst_source(const Book& book, const Layout& lay, const SourceOptions& opts = {});

}  // namespace tarvo::core::export_
