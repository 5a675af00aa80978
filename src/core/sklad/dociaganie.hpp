#pragma once
// Line fitting ("dociąganie"): what the typesetting, the line-fitting passes and the checks of the
// typeset pages share. The report of a fitting run is a map {"poprawione", "zostalo"}: how many
// problems the passes removed, and the problems left, each {"strona" (page from 1), "rodzaj",
// "opis", "proba" (whether a correction was tried for it)}. When no pass ran the report is
// {"poprawione": 0, "zostalo": []}.
//
// The typesetting source and the passes number the correctable paragraphs with the same test, so
// it lives here once: a block counted by one side and not by the other would move every later
// correction onto the wrong paragraph.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "core/model/struktura.hpp"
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

// A page whose last line lies below the text block's (a chapter's last page aside): the text eats
// the bottom margin and the spread is uneven. The run's verify finds it; the analysis of a page
// alone cannot tell it.
inline constexpr std::pair<std::string_view, std::string_view> DLUGA = {
    "dluga", "Strona kończy się niżej niż ostatni wiersz bloku tekstu."};

// The description of `rodzaj` in RODZAJE or DLUGA; empty for a kind neither holds.
std::string_view opis_rodzaju(std::string_view rodzaj);

// {"poprawione": 0, "zostalo": []}.
util::ojson pusty_raport();
// One leftover of the report: {"strona", "rodzaj", "opis" (from RODZAJE), "proba"}, and with a
// `powod` (why nothing was tried for it), "powod".
util::ojson pozostalosc(long long strona, std::string_view rodzaj, bool proba = true, std::string_view powod = {});

// A correction of one paragraph: (letter-spacing change in em, word spacing in per cent of the
// layout's, 100 = unchanged).
using Korekta = std::pair<double, int>;
// Paragraph number -> correction.
using Korekty = std::map<int, Korekta>;

// The white space of line fitting: 29 code points, the no-break spaces included, the word joiner
// U+2060 not. Written out rather than taken from Unicode's White_Space property, so that both sides
// agree whatever the library thinks.
constexpr bool jest_bialy(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True when `text` holds no character but that white space (the empty text included). The inline
// marks U+0002-U+0004 are not white space.
inline bool pusty_tekst(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!jest_bialy(util::next_cp(text, pos))) return false;
  return true;
}

// Whether an extra counts as set: present and neither null, false, zero nor empty (the
// structure's own test, so a block is a pre-text to both).
bool ustawione(const util::ojson& meta, std::string_view key);

// A correctable paragraph of a chapter: PARAGRAPH or DIALOGUE, not blank, not a pre-text. Only the
// chapters' blocks are ever numbered, from 0 in book order without restarting.
inline bool akapit_do_korekty(const Block& b) {
  return (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE) && !pusty_tekst(b.text) &&
         !ustawione(b.meta, "przedtekst");
}

// ---- Records and tables of the line-fitting run ----
//
// White space below always means jest_bialy's 29 code points.

// One line of body text on a typeset page, in the page's PDF coordinates (points, y upwards).
struct Wiersz {
  double x0;            // left end
  double x1;            // right end
  double y;             // vertical centre, a whole number
  std::string tekst;    // white-space runs collapsed to single spaces, none at either end
  bool wciety = false;  // begins with a paragraph indent
};

// What a moved page break would show between two lines of one paragraph, counted as a page's
// problems are: indices (within the paragraph, as typeset now) of the lines whose repetition with the
// next line a page break hides now, once per kind, and of the lines ending in a hyphen that the
// next line now follows on the same page.
struct ParyWierszy {
  std::vector<int> powtorzenia, dzielenia;
};

// Names a fault across passes: its kind ("lustro" also for "rynna") and its paragraph.
using Klucz = std::pair<std::string, std::optional<int>>;

// A page-end fault of a typeset PDF.
struct Problem {
  int strona;                                         // page, from 1
  std::string rodzaj;                                 // a key of RODZAJE
  std::string tekst;                                  // the page line where it shows
  std::vector<std::pair<std::string, int>> glowne{};  // (line of a paragraph to change, direction)
  std::optional<int> akapit{};                        // paragraph holding `tekst`
  std::vector<std::pair<int, int>> cele{};            // (paragraph to change, direction), no pair twice
  Klucz klucz() const;
};

// The state of one line-fitting run, carried from pass to pass.
struct Stan {
  Korekty korekty;                  // paragraph -> correction in force
  std::map<int, Klucz> wlasciciel;  // paragraph -> key of the fault its correction is for
  std::map<Klucz, int> proby;       // key -> positions of its candidate list used up
  std::set<Klucz> poddane;          // keys given up
};

// Directions: -1 tighter (lose a line), +1 looser (gain a line), 0 either.
// The corrections tried for each direction, in order.
inline const std::map<int, std::vector<Korekta>> ZMIANY = {
    {-1, {{-0.012, 100}, {-0.02, 97}}},
    {1, {{0.012, 100}, {0.02, 103}}},
    {0, {{-0.006, 100}, {0.006, 100}, {-0.012, 100}, {0.012, 100}}},
};
// Length of a fault's candidate list, and so the most attempts one key gets.
inline constexpr int MAX_PROB = 4;
// Characters ending a line whose last word is broken.
inline constexpr std::array<char32_t, 5> LACZNIKI = {U'-', U'\u00AD', U'\u2010', U'\u0002', U'\uFFFE'};
// A word: a run of letters, numerals and underscores (PCRE2 with Unicode properties).
inline constexpr std::string_view SLOWO = "[\\p{L}\\p{N}_ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]+";

// The correctable paragraphs of the book in typesetting order (the book's own blocks); a
// paragraph's number is its index here, the same number the typesetting source counts.
std::vector<const Block*> akapity(const Book& book);

// ---- Reading the lines of a typeset PDF ----

// For every page of `pdf` (one entry each, in order), its body lines top to bottom: without text
// set in another size than `rozmiar_pt` (footnotes, headings, running heads), folios in digits, a
// first line standing apart above where the other pages' body begins (a running head), and text
// set at an angle (a watermark). Throws util::pdf::PdfError when the PDF cannot be read. With
// `przypisy`, it gets for every page its footnote area: the text set smaller than the body below
// the page's last body line. Pages are read on several threads, each with its own document. With
// `kontrola`, it gets every page's lines as the checks of the typeset pages read them
// (core::wiersze_strony), from the same reading.
struct PolePrzypisow {
  double gora = -1;  // top of its highest text; -1: the page has none
  // Its lines top to bottom: the vertical centre, and the number the line begins with (0: none).
  // A line opening a note begins with the note's number; one going on with a note, maybe begun on
  // an earlier page, may begin with a number of its text.
  std::vector<std::pair<double, int>> wiersze;
};
std::vector<std::vector<Wiersz>> wiersze_stron(const std::filesystem::path& pdf, double rozmiar_pt,
                                               std::vector<PolePrzypisow>* przypisy = nullptr,
                                               std::vector<std::vector<std::string>>* kontrola = nullptr);

// ---- Finding page-end problems ----

// (last line of a paragraph, fill of that line between the text block's edges)
using Koniec = std::pair<std::string, double>;

// The lines of `pdf` with their indents marked, and its problems in page order.
std::pair<std::vector<std::vector<Wiersz>>, std::vector<Problem>> analiza(const std::filesystem::path& pdf,
                                                                          double rozmiar_pt, double wciecie_pt);
std::vector<Problem> problemy(const std::filesystem::path& pdf, double rozmiar_pt, double wciecie_pt);

// ---- Matching problems to paragraphs ----

// Sets `akapit` and `cele` of every problem from the texts of `akap`; with the pages' lines, only
// paragraphs around each problem's page are searched.
void przypisz(std::vector<Problem>& probl, const std::vector<const Block*>& akap,
              const std::vector<std::vector<Wiersz>>* strony = nullptr);

// ---- Planning the corrections of a pass ----

// At most one new correction per chapter, for the first workable problem of the chapter (by page);
// takes back attempts that did not help and gives up a problem whose candidates are used up.
// `rozdzial_akapitu` gives each paragraph's chapter. True when something new was planned.
bool plan(const std::vector<Problem>& probl, Stan& stan, const std::vector<int>& rozdzial_akapitu);

}  // namespace tarvo::core::export_
