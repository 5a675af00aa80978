#pragma once
// The optional book add-ons: the chapter-opening style (the heading's text, its number in digits
// or Roman numerals, or the chapter title under it), the table of contents, the dedication and the
// motto. Without settings the book stays as the manuscript has it.
//
// Page numbers are never stored here: each table-of-contents entry carries the position of its
// chapter heading (`nr_spisu` on the heading), and the writers find the page or file through it.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"

namespace tarvo::core::dodatki {

// Roman numeral steps, largest first.
inline constexpr std::array<std::pair<int, std::string_view>, 13> RZYMSKIE = {{
    {1000, "M"},
    {900, "CM"},
    {500, "D"},
    {400, "CD"},
    {100, "C"},
    {90, "XC"},
    {50, "L"},
    {40, "XL"},
    {10, "X"},
    {9, "IX"},
    {5, "V"},
    {4, "IV"},
    {1, "I"},
}};

// `n` in Roman numerals; empty for zero and below, one M per full thousand without a limit.
std::string rzymska(long long n);

// Applies the add-ons the answers ask for to `book`, in place, and returns it.
Book& zastosuj(Book& book, const Answers& a);

}  // namespace tarvo::core::dodatki
