#pragma once
// Unicode helpers (ICU). Every length and position counts code points, never bytes.
// Invalid UTF-8 never throws: each maximal ill-formed subsequence counts as one U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::util {

std::string nfc(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
std::string fix_utf8(std::string_view bytes);  // invalid sequences become U+FFFD

// Decodes the code point at byte offset `pos` and moves `pos` past it; an ill-formed sequence
// gives U+FFFD and moves past its maximal subpart (never past the end, always at least one byte).
char32_t next_cp(std::string_view utf8, std::size_t& pos);

std::u32string to_u32(std::string_view utf8);   // invalid sequences become U+FFFD
std::string to_utf8(std::u32string_view text);  // surrogates and values > U+10FFFF become U+FFFD
std::string to_utf8(char32_t cp);
// Appends one code point; surrogates and values beyond U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

std::size_t cp_length(std::string_view utf8);
// Substring by code points: `count` code points from `start` (clamped, never splits a sequence).
std::string cp_substr(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);
// Cut to at most `max` code points.
std::string cp_truncate(std::string_view utf8, std::size_t max);
// Byte offset <-> code-point index (for regex offsets); clamped to the text.
std::size_t cp_index(std::string_view utf8, std::size_t byte_offset);
std::size_t byte_offset(std::string_view utf8, std::size_t cp_index);

// Locale-independent full case mapping (root locale): "ß" upper is "SS", final sigma lowers to "ς".
std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);
// Title case by words (Unicode word boundaries): the first cased letter of every word in title
// case, the rest of the word lower case ("ala MA kota" -> "Ala Ma Kota").
std::string to_title(std::string_view utf8);
// First code point in title case (for almost every letter its capital), rest unchanged.
std::string capitalize(std::string_view utf8);

bool is_letter(char32_t cp);  // general category L
bool is_upper(char32_t cp);   // Uppercase property
bool is_lower(char32_t cp);   // Lowercase property
bool is_digit(char32_t cp);   // any Unicode decimal digit (Nd)
bool is_alnum(char32_t cp);   // letter (L) or number (N)
bool is_space(char32_t cp);   // Unicode White_Space property

// Control characters that never belong in a book's text: C0 controls other than tab and line feed,
// DEL and the C1 controls U+0080-U+009F (they would pass for inline marks, or show as boxes).
bool is_stray_control(char32_t cp);
// `s` without its stray controls (a carriage return too, unless `keep_cr`); every other byte, also
// of invalid UTF-8, is kept.
void append_without_controls(std::string& out, std::string_view s, bool keep_cr = false);
std::string without_controls(std::string_view s, bool keep_cr = false);

// Removes white space (Unicode White_Space) at both ends.
std::string strip(std::string_view utf8);
std::string lstrip(std::string_view utf8);
std::string rstrip(std::string_view utf8);

// Splits on one separator string (not on white space); keeps empty pieces. An empty separator
// gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, std::string_view sep);
// Splits on runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_ws(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
// Replaces every non-overlapping occurrence, left to right; an empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// An excerpt of at most `max_cp` code points: the text as it is when it fits, else cut after the
// last whole word that fits (mid-word only when one word is longer than half the room), white
// space and a trailing comma or colon dropped, and "…" added (counted in the room).
std::string excerpt(std::string_view text, std::size_t max_cp);

// The Polish form of a noun after the count `n`: `one` for 1, `few` for 2–4, 22–24, 32–34 … (not
// 12–14), `many` otherwise ("strona", "strony", "stron"). The sign does not change the form.
std::string_view plural_pl(long long n, std::string_view one, std::string_view few, std::string_view many);
// The count with its noun: "1 strona", "3 strony", "12 stron", "22 strony".
std::string count_pl(long long n, std::string_view one, std::string_view few, std::string_view many);
// The same for pages, the count most often shown.
std::string pages_pl(long long n);

}  // namespace tarvo::util
