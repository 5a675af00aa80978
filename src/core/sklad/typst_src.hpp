#pragma once
// The Typst source of a book: escaping of every text that reaches it, the preamble (page set-up,
// running heads, folios, text and heading rules), block rendering and the assembly of the whole
// document. Pure text: nothing here touches a file or runs the compiler.
//
// Every text of the book or of the user passes through one of two escapers: `esc` for content
// (markup) and `esc_str` for values between double quotes (titles, font names, file names). The
// result prints as the characters it holds and never changes the structure of the markup.
#include <filesystem>
#include <map>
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

// ---- Tables and images ----

// ---- Blocks ----

// ---- Preamble ----

struct PreambleOptions {
  std::string watermark;      // visible text watermark; empty: none
  std::string font_name;      // resolved body family; empty: lay.font
  std::string fallback_font;  // empty: ZAPASOWY
  std::string author;         // replaces meta.author when not empty
  std::optional<ImageWatermark> image_watermark;
  std::optional<std::filesystem::path> image_path;  // the prepared picture beside the source
};

// ---- The whole document ----

struct SourceOptions {
  std::string watermark;
  std::string font_name;
  std::string author;
  std::optional<ImageWatermark> image_watermark;
  std::optional<std::filesystem::path> image_path;
  // The picture files beside the source, by the book's picture block; a picture not named here is
  // left out.
  std::map<const Block*, std::string> obrazy;
};

// The preamble, then the front matter, the chapters and the back matter block by block, with the
// page breaks, markers and numbering changes the preamble's page tests read. Each correctable
// paragraph (numbered by akapit_do_korekty, dociaganie.hpp) is written as `#ak(<nr>)[…];`, which
// takes its line-fitting correction from the compiler's inputs (wejscia_planu): the source is the
// same whatever the plan.
std::string build_typst_source(const Book& book, const Layout& lay, const SourceOptions& opts = {});

// The compiler's inputs that give the source's paragraphs the corrections `korekty` (paragraph
// number -> correction) in layout `lay`: one entry per corrected paragraph, figures only.
std::map<std::string, std::string> wejscia_planu(const Korekty& korekty, const Layout& lay);

// How the source sets each correctable paragraph (numbered as akapity): as its chapter's first
// (drop cap) and with its first line indented. Typst indents a paragraph that follows another
// paragraph, or every one when the layout indents first paragraphs too; line fitting's probe sets
// paragraphs alone and must be told.
struct UstawienieAkapitu {
  bool pierwszy = false;
  bool wciety = false;
};
std::vector<UstawienieAkapitu> ustawienia_akapitow(const Book& book, const Layout& lay);

// The picture's (width, height) on the page in mm: the manuscript's size, else its pixels at
// 300 dpi, scaled down (never up, proportions kept) to the text width and 80 % of the text height.
std::pair<double, double> rozmiar_obrazka(const Ilustracja& il, const Layout& lay);

}  // namespace tarvo::core::export_
