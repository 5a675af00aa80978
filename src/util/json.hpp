#pragma once
// Stored JSON documents and number formatting shared by every writer of the program.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::util {

using ojson = nlohmann::ordered_json;

// Stored-document layout: UTF-8 with non-ASCII unescaped, indent 2, every member and list element on
// a line of its own, no line break after the last brace. Lines end with CR LF only on Windows.
// Invalid UTF-8 inside strings is replaced (U+FFFD), never thrown.
std::string dump_stored(const ojson& doc);
// One compact line (JSON Lines), non-ASCII unescaped, no line break.
std::string dump_line(const ojson& doc);
// Compact with non-ASCII escaped as \uXXXX.
std::string dump_ascii(const ojson& doc);
// Indented output for standard output of the command line (indent 2, non-ASCII unescaped, "\n" ends).
std::string dump_pretty(const ojson& doc);

// Parses a document; nullopt on any syntax error (never throws). Accepts a UTF-8 BOM and any line ends.
std::optional<ojson> parse(std::string_view text);

// Loose readers for loaders: a value of the wrong type (or a missing key) gives the default.
bool get_bool(const ojson& obj, std::string_view key, bool def);
long long get_int(const ojson& obj, std::string_view key, long long def);       // accepts whole floats
double get_double(const ojson& obj, std::string_view key, double def);          // accepts integers
std::string get_string(const ojson& obj, std::string_view key, std::string def);
ojson get_object(const ojson& obj, std::string_view key);   // {} when missing or not an object
ojson get_array(const ojson& obj, std::string_view key);    // [] when missing or not a list

}  // namespace tarvo::util
