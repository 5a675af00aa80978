#pragma once
// The ISBN check used wherever an ISBN enters the program: the check digit is tested as soon as
// the number is typed, an ISBN-10 is converted to ISBN-13 (what shops expect), and the number gets
// its display form. No state, never throws.
#include <string>
#include <string_view>

namespace tarvo::core::isbn {

struct IsbnCheck {
  bool valid = false;      // also true for an empty input
  std::string normalized;  // the 13 digits of a valid, non-empty input
  std::string formatted;   // display form with hyphens (see hyphenate13)
  std::string kind;        // "ISBN-13" or "ISBN-10": what the user typed
  std::string message;     // Polish reason of a rejection, or the note on a conversion
  bool operator==(const IsbnCheck&) const = default;
};

// Checks an ISBN as typed; an absent value is passed as "". Empty or white-space-only input is
// valid with every other field empty.
IsbnCheck check(std::string_view raw);

// The ISBN-13 of a valid ISBN-10: "978" + its first nine digits + a new check digit.
std::string to13(std::string_view d);
// Display form of a 13-digit number: the user's own hyphenation when `original` has a hyphen and
// the same digits (trimmed, otherwise as typed); else 3-2-4-3-1 groups for the Polish prefix
// 978-83; else the bare digits. Anything but 13 characters comes back unchanged.
std::string hyphenate13(std::string_view d, std::string_view original = "");

}  // namespace tarvo::core::isbn
