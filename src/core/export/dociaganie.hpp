#pragma once
// Line fitting ("dociąganie"): what the typesetting, the line-fitting passes and the checks of the
// typeset pages share. The report of a fitting run is a map {"poprawione", "zostalo"}: how many
// problems the passes removed, and the problems left, each {"strona" (page from 1), "rodzaj",
// "opis"}. When no pass ran the report is {"poprawione": 0, "zostalo": []}.
//
// The typesetting source and the passes number the correctable paragraphs with the same test, so
// it lives here once: a block counted by one side and not by the other would move every later
// correction onto the wrong paragraph.
#include <array>
#include <map>
#include <string_view>
#include <utility>

#include "core/model.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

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

// A correction of one paragraph: (letter-spacing change in em, word spacing in per cent of the
// layout's, 100 = unchanged).
using Korekta = std::pair<double, int>;
// Paragraph number -> correction.
using Korekty = std::map<int, Korekta>;

// The white space of line fitting: 29 code points, the no-break spaces included, the word joiner
// U+2060 not. Written out rather than taken from Unicode's White_Space property, so that both sides
// agree whatever the library thinks.
constexpr bool jest_bialy(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when `text` holds no character but that white space (the empty text included). The inline
// marks U+0002-U+0004 are not white space.
inline bool pusty_tekst(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!jest_bialy(util::next_cp(text, pos))) return false;
  return true;
}

// Whether an extra counts as set: present and neither null, false, zero nor empty.
inline bool ustawione(const util::ojson& meta, std::string_view key) {
  if (!meta.is_object()) return false;
  auto it = meta.find(key);
  if (it == meta.end()) return false;
  const util::ojson& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_binary()) return !v.get_binary().empty();
  return !v.empty();  // list or map
}

// A correctable paragraph of a chapter: PARAGRAPH or DIALOGUE, not blank, not a pre-text. Only the
// chapters' blocks are ever numbered, from 0 in book order without restarting.
inline bool akapit_do_korekty(const Block& b) {
  return (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE) && !pusty_tekst(b.text) &&
         !ustawione(b.meta, "przedtekst");
}

}  // namespace tarvo::core::export_
