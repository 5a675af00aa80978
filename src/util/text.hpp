#pragma once
// Unicode helpers (ICU). Every length and position counts code points, never bytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::util {

std::string nfc(std::string_view utf8);
bool is_valid_utf8(std::string_view bytes);
std::string fix_utf8(std::string_view bytes);            // invalid sequences become U+FFFD

std::u32string to_u32(std::string_view utf8);            // invalid sequences become U+FFFD
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t cp);

std::size_t cp_length(std::string_view utf8);
// Substring by code points: `count` code points from `start` (clamped, never splits a sequence).
std::string cp_substr(std::string_view utf8, std::size_t start, std::size_t count = std::string::npos);
// Cut to at most `max` code points.
std::string cp_truncate(std::string_view utf8, std::size_t max);

std::string to_lower(std::string_view utf8);             // locale-independent full case mapping
std::string to_upper(std::string_view utf8);
std::string to_title(std::string_view utf8);             // first letter of every word upper case
std::string capitalize(std::string_view utf8);           // first code point upper, rest unchanged

bool is_letter(char32_t cp);
bool is_upper(char32_t cp);
bool is_lower(char32_t cp);
bool is_digit(char32_t cp);                              // any Unicode decimal digit
bool is_alnum(char32_t cp);
bool is_space(char32_t cp);                              // Unicode White_Space property

// Removes white space (Unicode White_Space) at both ends.
std::string strip(std::string_view utf8);
std::string lstrip(std::string_view utf8);
std::string rstrip(std::string_view utf8);

// Splits on one separator string (not on white space); keeps empty pieces.
std::vector<std::string> split(std::string_view text, std::string_view sep);
// Splits on runs of Unicode white space, dropping empty pieces.
std::vector<std::string> split_ws(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace tarvo::util
