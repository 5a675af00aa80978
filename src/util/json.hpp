#pragma once
// Stored JSON documents and number formatting shared by every writer of the program.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::util {

using ojson = nlohmann::ordered_json;

// Every writer below escapes only what it must (the quotation mark, the backslash, control
// characters: \n \r \t \b \f short, the rest as \u00XX in lower-case hexadecimal), writes whole
// numbers without a point and fractional numbers by format_float (3.0, 0.7, 1e-05, 1.5e+20),
// replaces invalid UTF-8 in strings and keys by U+FFFD (never throws), and writes NaN and the
// infinities as NaN, Infinity and -Infinity, which parse() reads back.

// Stored-document layout: UTF-8 with non-ASCII unescaped, indent 2, every member and list element on
// a line of its own, ": " after a key, "[]" and "{}" for empty containers, no line break after the
// last brace. Lines end with CR LF only on Windows.
std::string dump_stored(const ojson& doc);
// One line (JSON Lines): separators ", " and ": ", non-ASCII unescaped, no line break.
std::string dump_line(const ojson& doc);
// One line like dump_line, with everything beyond printable ASCII escaped as \uXXXX (UTF-16
// surrogate pairs above U+FFFF).
std::string dump_ascii(const ojson& doc);
// Indented output for standard output of the command line (indent 2, non-ASCII unescaped, lines
// end with "\n", and so does the document).
std::string dump_pretty(const ojson& doc);

// The text form of a value: a string as it is, anything else as its one-line JSON.
std::string text_form(const ojson& value);
// Whether a value counts as set: not null, false, zero or an empty text, list or map.
bool truthy(const ojson& value);

// The key under which an answer gives the reason of a failure. Two spellings are read by peers
// and each stays where it is written:
// - KLUCZ_BLEDU "blad": answers to the window's page (its script reads `wynik.blad`), the error
//   report and its sending, the cover's barcode check, the font and template lookups, and the
//   command line's refusal of a manuscript;
// - KLUCZ_BLEDU_PL "błąd": the results of the outputs — an output's entry in a run's result, the
//   ebook conversions, the PDF/X conversion (`tarvo dodruku`) and the page boxes of a PDF.
inline constexpr const char* KLUCZ_BLEDU = "blad";
inline constexpr const char* KLUCZ_BLEDU_PL = "błąd";

// Parses a document; nullopt on any syntax error or nesting deeper than 500 (never throws).
// Accepts a UTF-8 BOM and any line ends, NaN/Infinity/-Infinity, and replaces invalid UTF-8 and
// lone surrogate escapes in strings by U+FFFD. Whole numbers beyond 64 bits become doubles.
std::optional<ojson> parse(std::string_view text);

// Loose readers for loaders: a value of the wrong type (or a missing key, or `obj` not being an
// object) gives the default. Booleans are not numbers here.
bool get_bool(const ojson& obj, std::string_view key, bool def);
// Accepts whole floats; values beyond the range saturate to it.
long long get_int(const ojson& obj, std::string_view key, long long def);
double get_double(const ojson& obj, std::string_view key, double def);  // accepts integers
std::string get_string(const ojson& obj, std::string_view key, std::string def);
ojson get_object(const ojson& obj, std::string_view key);  // {} when missing or not an object
ojson get_array(const ojson& obj, std::string_view key);   // [] when missing or not a list

}  // namespace tarvo::util
