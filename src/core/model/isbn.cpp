/*
 * Validates a typed ISBN and builds its stored and displayed forms. check reduces the input to
 * digits and X, lets the length choose between the 13 and 10 character rules, and turns a good
 * ISBN-10 into an ISBN-13 through to13 before formatting it. Nothing here keeps state between
 * calls.
 */
#include "core/model/isbn.hpp"
#include "core/model/isbn_detail.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace tarvo::core::isbn {

namespace {

bool all_digits(std::string_view d) {
  return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
}

IsbnCheck invalid(std::string message) {
  IsbnCheck r;
  r.message = std::move(message);
  return r;
}

// Sum of the first twelve digits weighted 1, 3, 1, 3, ...; the check digit completes it to a
// multiple of 10.
char check_digit13(std::string_view twelve) {
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer % 10 turns a 10 into 0. For 978 and nine zeros the sum is 9 + 21 + 8 = 38, so the
  // digit is 2.
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

}  // namespace

std::string _digits(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c >= '0' && c <= '9')
      out += c;
    else if (c == 'X' || c == 'x')
      out += 'X';
  }
  return out;
}

bool _checksum13(std::string_view d) {
  if (d.size() != 13 || !all_digits(d)) return false;
  return check_digit13(d) == d[12];
}

bool _checksum10(std::string_view d) {
  if (d.size() != 10 || !all_digits(d.substr(0, 9))) return false;
  int sum = 0;
  // Weights run from 10 down to 2 and the last character counts once: 080442957X gives 199 + 10 =
  // 209 = 19 × 11.
  for (std::size_t i = 0; i < 9; ++i) sum += (d[i] - '0') * static_cast<int>(10 - i);
  const char last = d[9];
  if (last == 'X')
    sum += 10;
  else if (last >= '0' && last <= '9')
    sum += last - '0';
  else
    return false;
  return sum % 11 == 0;
}

// The old check character is dropped because ISBN-13 computes its own. `d` needs at least nine
// digits, as check_digit13 reads twelve characters.
std::string to13(std::string_view d) {
  std::string twelve = "978" + std::string(d.substr(0, 9));
  return twelve + check_digit13(twelve);
}

std::string hyphenate13(std::string_view d, std::string_view original) {
  if (d.size() != 13) return std::string(d);
  if (!original.empty() && original.find('-') != std::string_view::npos && _digits(original) == d)
    return util::strip(original);
  // For example, 9788312345678 becomes 978-83-1234-567-8.
  if (d.substr(0, 5) == "97883") {
    std::string out(d.substr(0, 3));
    out += '-';
    out += d.substr(3, 2);
    out += '-';
    out += d.substr(5, 4);
    out += '-';
    out += d.substr(9, 3);
    out += '-';
    out += d.substr(12, 1);
    return out;
  }
  return std::string(d);
}

IsbnCheck check(std::string_view raw) {
  // Only blank input passes here; text without digits, such as "abc", goes on and is rejected as
  // having 0 characters.
  if (util::strip(raw).empty()) return IsbnCheck{.valid = true};
  const std::string d = _digits(raw);
  const std::string typed(raw);
  if (d.size() == 13) {
    if (!all_digits(d)) return invalid("ISBN-13 składa się wyłącznie z cyfr.");
    if (!_checksum13(d))
      return invalid("Suma kontrolna ISBN-13 się nie zgadza (" + typed + "). Sprawdź, czy nie ma literówki.");
    return IsbnCheck{.valid = true, .normalized = d, .formatted = hyphenate13(d, raw), .kind = "ISBN-13"};
  }
  if (d.size() == 10) {
    if (!_checksum10(d)) return invalid("Suma kontrolna ISBN-10 się nie zgadza (" + typed + ").");
    const std::string d13 = to13(d);
    return IsbnCheck{.valid = true,
                     .normalized = d13,
                     .formatted = hyphenate13(d13),
                     .kind = "ISBN-10",
                     .message = "Podano ISBN-10 — przeliczono na ISBN-13, bo tego oczekują sklepy."};
  }
  return invalid("ISBN ma " + util::count_pl(static_cast<long long>(d.size()), "znak", "znaki", "znaków") +
                 " zamiast 10 albo 13. Łączniki i spacje nie mają znaczenia.");
}

}  // namespace tarvo::core::isbn
