#pragma once
// What the line-fitting run shares with its page models: a typeset PDF as the run reads it, the
// book's chapters and footnotes as the models need them, and the models built from a PDF.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/makieta.hpp"

namespace tarvo::core::export_::modele {

double mediana(std::vector<double> v);

// A typeset PDF as the run sees it.
struct Ocena {
  std::vector<std::vector<Wiersz>> strony;
  std::vector<Problem> problemy;
  std::vector<std::vector<int>> akapity;           // per line, its paragraph (_akapity_wierszy)
  std::vector<PolePrzypisow> przypisy;             // per page, its footnote area
  std::vector<std::vector<std::string>> kontrola;  // the pages as their checks read them, when asked
  std::vector<ParyWierszy> pary;                   // per paragraph, _pary_wierszy
};

// Lines, fill of the last line and pages of every paragraph in a PDF.
struct Uklad {
  std::vector<int> wierszy;             // per paragraph
  std::vector<double> pelnosc;          // per paragraph: its last line's fill of the text width
  std::vector<int> pierwsza, ostatnia;  // per paragraph: pages of its first and last line (-1: none)
};

Uklad uklad_akapitow(const Ocena& o, std::size_t n);

// Parts of a line the page model counts room in.
constexpr int JEDNOSTEK = 60;

// The book's blocks by chapter, with what the model needs of them.
struct Rozdzial {
  std::vector<int> akapity;  // paragraph numbers, in order
  std::vector<bool> scena;   // per paragraph: a scene break before it
  bool prosty = true;        // only a heading, paragraphs and scene breaks
  int scen = 0;
};

std::vector<Rozdzial> rozdzialy(const Book& book);

// A footnote of the book, in the order the typesetting numbers them.
struct Przypis {
  int akapit = -1;          // the paragraph referring to it (-1: another block)
  std::size_t miejsce = 0;  // where in the paragraph's text through _znormalizuj the reference stands
};

std::vector<Przypis> przypisy_ksiazki(const Book& book);

// Per chapter (of `rozdzialow`; `rozdzial` gives each paragraph's), its pages: those whose first
// paragraph line is the chapter's.
std::vector<std::vector<int>> strony_rozdzialow(const Ocena& o, const std::vector<int>& rozdzial,
                                                std::size_t rozdzialow);
// The text block's last line: the lowest place the last lines of a tenth of the pages a chapter
// goes on from share, else their commonest (`strony` as strony_rozdzialow gives them).
double dol_bloku(const Ocena& o, const std::vector<std::vector<int>>& strony);
// How far below the block's last line a page's may lie, in points. Where paragraphs stand with no
// gap between them every line is on the body's grid (headings, subtitles and scene breaks take
// whole line steps), so a page ending lower runs past the block; lines are read at whole points,
// so such a page reads at least a point lower. Where they stand apart (verse, stanzas with a gap)
// a page ends wherever its last stanza does: only a third of a line lower, and at least
// DLUGA_BEZ_SIATKI points, is past the block.
inline constexpr double DLUGA_O = 0.5;
inline constexpr double DLUGA_BEZ_SIATKI = 2.0;
// The pages (from 0) a chapter goes on from whose last line lies lower than the block's by more
// than that (`siatka`: the lines stand on one grid).
std::vector<int> dlugie_strony(const Ocena& o, const std::vector<int>& rozdzial, std::size_t rozdzialow,
                               bool siatka = true);

// The page models of the chapters of the PDF `teraz` (none for a chapter the model does not
// describe), calibrated unless `kalibruj` is false; with `pdf_out`, each modelled chapter's lines
// per page in the PDF.
std::vector<std::optional<Makieta>> makiety_rozdzialow(
    const std::vector<const Block*>& akap, const std::vector<Przypis>& noty, const Ocena& teraz, const Uklad& u,
    const std::vector<Rozdzial>& rozdz, const std::vector<int>& rozdzial,
    const std::vector<std::map<int, int>>& warianty, const std::map<int, int>& kierunki,
    const std::set<std::pair<int, int>>& zawiodly, bool kalibruj, std::vector<std::vector<int>>* pdf_out = nullptr);

}  // namespace tarvo::core::export_::modele
