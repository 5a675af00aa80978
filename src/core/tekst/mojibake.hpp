#pragma once
// Text that was UTF-8 once and was read as Windows-1252 somewhere on its way ("zaĹĽĂłĹ‚Ä‡"): how to
// tell it and how to read it back.
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::core::typo {

// The Windows-1252 byte that shows as `c`; nullopt for a character that code page does not have.
std::optional<unsigned char> cp1252_byte(char32_t c);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut short.
bool strict_utf8(std::string_view s);
// Whether the text holds a pair of characters that a Windows-1252 reading of a Polish letter gives.
bool has_mojibake_pair(std::string_view s);
// The text read back as the UTF-8 it was before a Windows-1252 reading; nullopt when it does not
// read back.
std::optional<std::string> redecode(std::string_view s);
// The same repair with white space kept as it stands and each stretch between repaired on its own.
std::optional<std::string> redecode_between_spaces(std::string_view s);

}  // namespace tarvo::core::typo
