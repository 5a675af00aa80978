#pragma once
// The book's structure as the user corrects it: every block of the front matter and the chapters
// becomes an element with a detected type and a content fingerprint; the user's corrections are
// keyed by those fingerprints, so they keep hitting the same paragraph when the manuscript is
// edited and imported again. One corrected structure then holds for every output.
//
// Nothing here keeps state or changes the book it is given.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "util/json.hpp"
#include "util/regex.hpp"

namespace tarvo::core::struktura {

// ---- Structure types (the stored values travel in corrections and in the review) -------------
inline constexpr std::string_view PRZEDTEKST = "przedtekst";  // before the first chapter
inline constexpr std::string_view ROZDZIAL = "rozdzial";      // opens a chapter
inline constexpr std::string_view TYTUL = "tytul_rozdzialu";  // title under a number heading
inline constexpr std::string_view SRODTYTUL = "srodtytul";    // level-2 heading in a chapter
inline constexpr std::string_view TEKST = "tekst";            // ordinary text
inline constexpr std::array<std::string_view, 5> TYPY = {PRZEDTEKST, ROZDZIAL, TYTUL, SRODTYTUL, TEKST};

// Most characters and words of a chapter title recognised under a bare number line.
inline constexpr std::size_t TYTUL_MAX_ZNAKOW = 80;
inline constexpr std::size_t TYTUL_MAX_SLOW = 12;
// A chapter heading longer than this (characters, marks included) draws the long-heading warning.
inline constexpr std::size_t DLUGI_NAGLOWEK = 200;

// A bare chapter-number line ("12.", "XIV", "Rozdział 3", "Część druga:", "Prolog"), ignoring case.
extern const util::Regex SAM_NUMER;
// The genre labels, in their list order.
extern const std::vector<std::string> GATUNKI;
// One lower-case word with a typical adjective ending (a regular-expression fragment).
extern const std::string PRZYMIOTNIK;
// The labels longest first (ties in list order), optionally followed by one adjective-like word.
extern const util::Regex GATUNEK;

// One block of the book as the structure sees it. `blok` points into the book it was drawn from
// and is valid as long as that book is neither changed nor moved.
struct Element {
  std::string id;     // fingerprint: 12 hex digits of SHA-1 of _norm(text), "-", occurrence
  std::string typ;    // detected type
  std::string tekst;  // czysty(block text), not trimmed
  const Block* blok = nullptr;
  std::string auto_;  // detected type, kept as the guess the review shows
};

// An element with its type and title after the user's corrections.
struct Poprawiony {
  Element e;
  std::string typ;
  std::string tytul;  // the user's trimmed title, else the block's text with its marks
};

// ---- Text ------------------------------------------------------------------------------------
// Without the three inline marks; nothing else changes (no trimming).
std::string czysty(std::string_view t);
// Unicode full case folding (the default, not the Turkic one): "ß" gives "ss", "Ł" gives "ł".
std::string casefold(std::string_view t);

// Every block of the front matter and the chapters as an element, in reading order.
std::vector<Element> elementy(const Book& book);

// True when `tekst` only names the genre (a label, optionally with one adjective) and is not the
// book's own title `tytul`.
bool etykieta_gatunku(std::string_view tekst, std::string_view tytul = "");

// A new book whose front matter, chapters and headings follow the corrected structure: chapter
// titles merged into their headings (`podtytul`), every heading stamped with its fingerprint
// (`odcisk`), subheadings rebuilt as level-2 headings, text before the first heading gathered into
// an untitled chapter, genre labels dropped from the front matter. The input is left unchanged.
Book zastosuj(const Book& book, const util::ojson& poprawki = util::ojson::object(), bool bez_rozdzialow = false);

// What the structure tab shows: {"elementy", "rozdzialow", "srodtytulow", "ostrzezenia"}, counts
// and warnings taken from the book as the corrections rebuild it.
util::ojson przeglad(const Book& book, const util::ojson& poprawki = util::ojson::object(),
                     bool bez_rozdzialow = false);
// Plain paragraphs (by detected type) whose text holds `fraza`, ignoring case, marks and
// differences in white space: [{"id", "tekst"}...] in book order, at most `limit` of them.
util::ojson szukaj(const Book& book, std::string_view fraza, long long limit = 20);

// Whether a block extra counts as set, the way a loosely typed flag does: present and neither
// null, false, zero, nor an empty text, list or map.
bool zaznaczone(const util::ojson& meta, std::string_view key);

}  // namespace tarvo::core::struktura
