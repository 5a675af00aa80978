#pragma once
// Plain-text and Markdown manuscripts: encoding detection (byte-order mark, else uchardet checked
// against the density of Polish letters), decoding, and the book built from paragraphs, Markdown
// headings and headings that look like chapter titles.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/model.hpp"

namespace tarvo::core::importers {

// Encodings tried, in this order (the order breaks ties).
inline constexpr std::array<std::string_view, 7> CANDIDATES = {"utf-8-sig", "utf-8", "cp1250",    "iso-8859-2",
                                                               "utf-16",    "cp852", "mac_latin2"};
// The 18 Polish letters with diacritics.
inline constexpr std::u32string_view PL_DIACRITICS = U"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
// A Markdown heading: 1 to 6 hashes, white space, the heading text.
inline constexpr std::string_view MD_HEADING = "^(#{1,6})\\s+(.*)$";

struct EncodingGuess {
  std::string encoding;     // a name of CANDIDATES or "utf-16"
  double confidence = 0.0;  // 1.0, 0.95 or 0.6
  std::vector<std::string> notes;
};

// The encoding of a whole file's bytes. Never fails.
EncodingGuess detect_encoding(std::string_view data);
// The same with the detector's guess given (uchardet's name, verbatim; "" for none).
EncodingGuess detect_encoding(std::string_view data, std::string guess);

// Strict decoding with one of CANDIDATES: nullopt when a byte sequence is not defined there.
std::optional<std::string> decode_strict(std::string_view data, std::string_view encoding);
// Decoding where every undecodable sequence becomes U+FFFD.
std::string decode_replace(std::string_view data, std::string_view encoding);

struct DecodedText {
  std::string text;                // line feeds only, NFC
  std::vector<std::string> notes;  // "kodowanie: ..." first, then the detector's note
};

// Reads and decodes a text file. A file that cannot be read throws util::FileError.
DecodedText read_text(const std::filesystem::path& path);

// The book of a ".txt", ".md" or ".markdown" manuscript. Only reading errors throw. With `poetry`
// every block keeps its lines (a stanza), as it does when the text reads as verse.
Book import_txt(const std::filesystem::path& path, bool poetry = false);

// What a manuscript's opening lines say of the book ("Bolesław Prus / Lalka / Tom I").
struct TitleBlock {
  bool found = false;
  std::string author;    // a name before the title, when there is one
  std::string title;
  std::string subtitle;  // the remaining lines ("Tom I"), joined with ". "
};
// The title block of `lines` (one line each): at most six short lines not ending like sentences,
// the first a name when another follows it; none without a title, unless a name stands over
// volume lines alone (then the title is empty).
TitleBlock title_block(const std::vector<std::string>& lines);
// A document's front matter as a title block ("Bolesław Prus / Lalka / Tom I" before the first
// chapter; ISBN lines left aside): when it names the author, it fills the book's author, title and
// subtitle and answers true; its blocks stay, the manuscript's own opening lines.
bool front_matter_title_block(Book& book);

}  // namespace tarvo::core::importers
