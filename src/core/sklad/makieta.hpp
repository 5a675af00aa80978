#pragma once
// The page model of line fitting: a chapter as a stream of body-line slots (its heading's share of
// the first page, its paragraphs with their line counts, scene breaks and footnotes) broken into
// pages as the typesetting breaks them, and a dynamic programme that chooses, for a whole chapter
// at once, which paragraphs lose or gain a line so that no page starts with a paragraph's last line
// or ends with its first, without the chapter taking another page.
//
// A scene break is a breakable block of three parts, as the typesetting sets it: where it fits
// whole it stays; where only its glyph fits the page ends with the glyph and the space below it
// is dropped; else the whole break opens the next page, its space above kept.
//
// A footnote stands on the page of the line that refers to it, in an area that takes its space
// above once per page. A note that does not fit under its line is broken, its rest going to the
// next page's area, when at least a line of it fits; else the line moves on with it. Where the
// notes' lines are known, a note is broken after the lines that fit, and a line's later note that
// finds no room for a line waits for the next page's area while its line stays.
//
// Every chapter starts on a new page, so chapters are planned independently. The slot costs are
// measured on the book's own PDF and the model is calibrated until it reproduces that PDF's page
// breaks; what it cannot reproduce it does not plan.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/sklad/dociaganie.hpp"

namespace tarvo::core::export_ {

// The notes a line of a paragraph refers to, by their lines.
struct OdnosnikMakiety {
  int od_konca = 0;        // lines of the paragraph after the one referring to them, as typeset now
  std::vector<int> linie;  // each note's lines, in their order
  double miejsce = -1;     // where the reference stands in the paragraph's text, a share of it (-1: unknown)
};

// A paragraph of a modelled chapter.
struct AkapitMakiety {
  int nr = 0;                // paragraph number (akapity)
  int wierszy = 1;           // lines as typeset now
  int przypis = 0;           // room its footnotes take, their area's space above not counted; 0 without
  int przypis_od_konca = 0;  // lines of it after the one that carries its footnotes
  // Its further notes where they stand on other lines than the first: (lines of it after the one
  // referring to the note, the note's room). The room of notes on one line is summed.
  std::vector<std::pair<int, int>> dalsze_przypisy;
  // Its notes by their lines, where those are measured, a line's notes together. Where given, they
  // stand for the rooms above.
  std::vector<OdnosnikMakiety> noty;
  bool scena = false;        // a scene break stands before it
  int kierunek = 0;          // correction in force: -1 tighter, +1 looser, 0 none
  // Line counts the paragraph has under each correction (-1, 0, +1) as far as they are known: what
  // the planner may choose from. The one in force is always among them.
  std::map<int, int> warianty;
  // Of the lines as typeset now (_pary_wierszy): a repetition a plan shows by bringing two lines
  // onto one page, a hyphen it carries over a page turn by parting two.
  ParyWierszy pary;
};

// Room is counted in parts of a line (`jednostek` to a line), as a scene break or a footnote need
// not take whole lines.
struct Makieta {
  int jednostek = 1;          // parts of room one line takes
  int pojemnosc = 0;          // room of a body page
  int naglowek = 0;           // room the chapter's heading takes from its first page
  int scena = 0;              // room of a scene break: the space above, the glyph, the space below
  int scena_glif = 0;         // room from a scene break's start to its glyph's line (0: unknown)
  int nad_przypisami = 0;     // room a page's footnote area takes besides its notes (0: in them)
  int wiersz_przypisu = 0;    // room of a footnote's line (0: unknown, taken as a body line)
  int odstep_przypisow = 0;   // room from a note's last line to the next one's first (with `noty`)
  int stron_najwyzej = 0;     // pages the chapter may take (0: no limit)
  std::vector<int> poprawki;  // per page: room more or less than `pojemnosc` (calibration)
  std::vector<AkapitMakiety> akapity;
  int pojemnosc_strony(int k) const {
    return pojemnosc +
           (k >= 0 && static_cast<std::size_t>(k) < poprawki.size() ? poprawki[static_cast<std::size_t>(k)] : 0);
  }
};

struct PlanRozdzialu {
  std::map<int, int> kierunki;  // paragraph -> new correction (-1, 0 taken back, +1), changes only
  int bledy_przed = 0, bledy_po = 0;
  int stron_po = 0;
};

}  // namespace tarvo::core::export_
