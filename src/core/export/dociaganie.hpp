#pragma once
// Line fitting ("dociąganie"): what the typesetting, the line-fitting passes and the checks of the
// typeset pages share. The report of a fitting run is a map {"poprawione", "zostalo"}: how many
// problems the passes removed, and the problems left, each {"strona" (page from 1), "rodzaj",
// "opis"}. When no pass ran the report is {"poprawione": 0, "zostalo": []}.
#include <array>
#include <string_view>
#include <utility>

#include "util/json.hpp"

namespace tarvo::core::export_ {

// Keys of the report.
inline constexpr std::string_view POPRAWIONE = "poprawione";
inline constexpr std::string_view ZOSTALO = "zostalo";

// The page-end faults line fitting knows, with the descriptions its report carries, in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> RODZAJE = {{
    {"wdowa", "Ostatni wiersz akapitu sam na górze strony (wdowa)."},
    {"sierota", "Pierwszy wiersz akapitu sam na dole strony (sierota)."},
    {"przeniesienie", "Wyraz przeniesiony z ostatniego wiersza strony na następną."},
    {"lustro", "Ten sam wyraz na końcu dwóch sąsiednich wierszy (lustro)."},
    {"rynna", "Ten sam wyraz na początku dwóch sąsiednich wierszy (rynna)."},
}};

// The description of `rodzaj` in RODZAJE; empty for a kind the table does not hold.
std::string_view opis_rodzaju(std::string_view rodzaj);

// {"poprawione": 0, "zostalo": []}.
util::ojson pusty_raport();
// One leftover of the report: {"strona", "rodzaj", "opis" (from RODZAJE)}.
util::ojson pozostalosc(long long strona, std::string_view rodzaj);

}  // namespace tarvo::core::export_
