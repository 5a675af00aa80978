#pragma once
// Checks that only inform: the manuscript checks the window shows before typesetting (quotation
// marks and brackets left open, words written twice, notes the author left in the text, paragraphs
// that begin in lower case or end without a mark, names spelt two ways) and the checks of a typeset
// PDF (a lone line after a full page, what line fitting could not remove). Nothing here changes the
// book or the PDF.
//
// All positions and lengths count code points. White space is the fixed set of 29 code points
// (U+0009-U+000D, U+001C-U+001F, U+0020, U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000), no-break spaces included. The module keeps no state: calls from several
// threads do not interfere as long as the book is not changed meanwhile.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/model.hpp"
#include "util/json.hpp"

namespace tarvo::util::pdf {
struct TextPage;
}
#include "util/pdf.hpp"
#include "util/regex.hpp"

namespace tarvo::core {

// ---- Manuscript checks --------------------------------------------------------------------------

// Places kept per note kind.
inline constexpr std::size_t PRZYKLADOW = 5;
// Characters of context on each side of an excerpt.
inline constexpr std::size_t OKNO = 40;
// Bodies of the upper- and lower-case letter classes (what stands between the brackets).
inline constexpr std::string_view DUZE = "A-ZĄĆĘŁŃÓŚŹŻ";
inline constexpr std::string_view MALE = "a-ząćęłńóśźż";

// Kind -> message of the six manuscript kinds, in output order.
extern const std::vector<std::pair<std::string, std::string>> OPISY;

// "\b([A-ZĄĆĘŁŃÓŚŹŻa-ząćęłńóśźż]{2,})\s+\1\b", ignoring case.
extern const util::Regex WZOR_POWTORZENIA;
// TODO / FIXME / XXX, three or more question marks, a bracketed "[sprawdzić…]"-like remark.
extern const util::Regex WZOR_NOTATKI;
// A list marker at the start: "^\s*\w{1,3}\)".
extern const util::Regex PUNKT_LISTY;
// The marks a paragraph may end with, tested on the last character.
extern const util::Regex ZNAK_KONCA;
// Doubled words that are Polish as they stand ("nie nie", "tak tak").
extern const std::vector<std::string> POWTORZENIA_DOZWOLONE;

// One text block of the walk: the chapter label as stored ("Przedtekst" for the front matter), the
// block itself and its clean text.
struct Akapit {
  std::string rozdzial;
  const Block* blok = nullptr;
  std::string tekst;
};

// Occurrence counts per kind and the first PRZYKLADOW places of each.
class ZbiorUwag {
 public:
  // Counts one occurrence; keeps {rozdzial (its clean text), fragment} while fewer than
  // PRZYKLADOW places are stored for the kind.
  void dodaj(const std::string& rodzaj, const std::string& rozdzial, const std::string& fragment);
  // Whether an occurrence of `rodzaj` added now would still keep its place (so callers can skip
  // making an excerpt that would be thrown away).
  bool potrzebuje(const std::string& rodzaj) const;

  std::map<std::string, long long> liczby;     // 0 for a kind never added (use liczba())
  std::map<std::string, util::ojson> miejsca;  // lists of places
  long long liczba(const std::string& rodzaj) const;
  util::ojson miejsca_dla(const std::string& rodzaj) const;  // [] for a kind never added
};

// Runs every manuscript check and answers the list of notes, each
// {"rodzaj", "opis", "liczba", "miejsca": [{"rozdzial", "fragment"}...]}, in the fixed kind order
// with the name-variant note ("imie"), when there is one, last. Empty when nothing was found.
util::ojson rekopis(const Book& book);

// ---- Name variants ------------------------------------------------------------------------------

// A capitalised word of four or more letters / a lower-case word of four or more letters.
extern const util::Regex SLOWO_DUZE;
extern const util::Regex SLOWO_MALE;

// A name spelt two ways: the rarer spelling (the suspect) and the commoner one, with their counts.
struct ParaImion {
  std::string rzadsza;
  long long ile_rzadszej = 0;
  std::string czestsza;
  long long ile_czestszej = 0;
  bool operator==(const ParaImion&) const = default;
};

// ---- Typeset-page checks ------------------------------------------------------------------------

// A page keeping at least this many text lines counts as full.
inline constexpr std::size_t PELNA_STRONA = 10;
// Page numbers listed in one page note at most.
inline constexpr std::size_t STRON_W_NOCIE = 20;

// The message of the "jeden_wiersz" note.
extern const std::string OPIS_JEDNEGO_WIERSZA;
// Leftover kind of line fitting -> first sentence of its note; other kinds get "Do obejrzenia.".
extern const std::vector<std::pair<std::string, std::string>> PO_DOCIAGANIU;
// Advice appended to a line-fitting note of what fitting tried (it begins with a space).
extern const std::string RADA;
// The same for what it did not try.
extern const std::string RADA_BEZ_PROBY;
// Note added when a typeset PDF cannot be read.
extern const std::string PDF_NIECZYTELNY;

// Pages that carry a single line of text right after a full page: [] or one note
// {"rodzaj": "jeden_wiersz", "liczba", "strony" (first 20), "opis"}. Never fails: an unreadable or
// missing PDF answers [] and, when `uwagi` is given, appends PDF_NIECZYTELNY to it.
util::ojson sklad(const std::filesystem::path& pdf, std::vector<std::string>* uwagi = nullptr);
// The same from pages read already, in _wiersze_stron's form.
util::ojson sklad(const std::vector<std::vector<std::string>>& strony);

// The leftovers of a line-fitting report ({"poprawione", "zostalo": [{"strona", "rodzaj", "opis"}]})
// as page notes, one per kind in order of first occurrence, those fitting tried apart from those it
// did not (an entry without "proba" counts as tried). A null report, or one without leftovers,
// answers []. Entries without a text kind or a whole page number are passed over.
util::ojson z_dociagania(const util::ojson& raport);

// The text lines of one page as the checks read them, each trimmed and non-empty, from the page's
// text as read already (so a reader of the pages for another purpose can hand the checks their
// reading).
std::vector<std::string> wiersze_strony(const util::pdf::TextPage& strona);

}  // namespace tarvo::core
