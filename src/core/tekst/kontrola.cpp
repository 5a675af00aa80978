/*
 * Finds likely slips in a book at two stages and describes them as JSON entries with a kind, a
 * count, the places and a Polish sentence. For the manuscript, rekopis strips the text blocks of
 * their marks, runs the paragraph checks over them, lets a ZbiorUwag count the hits and keep a few
 * excerpts, then adds suspected double spellings of names. For the typeset book, sklad reads the
 * PDF's lines page by page and looks for a page left with one line, while z_dociagania turns the
 * line-fitting report into sentences. Excerpt positions are code points, whereas pattern matches
 * come in bytes and pass through fragment_b first.
 */
#include "core/tekst/kontrola.hpp"
#include "core/tekst/kontrola_detail.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

#include "util/parallel.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace {

// The 29 white-space code points, as a class for the patterns and as a test for the code.
constexpr std::string_view BIALE =
    "[\\x{09}-\\x{0D}\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000}]";

// Must list the same code points as BIALE, or the patterns and the trimming would disagree about
// where a word or a text ends. The zero-width space U+200B is in neither.
constexpr bool bialy(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// True for an empty text as well, since the loop then finds nothing to object to.
bool pusty(std::string_view t) {
  std::size_t pos = 0;
  while (pos < t.size())
    if (!bialy(util::next_cp(t, pos))) return false;
  return true;
}

// Byte offset just past the last non-white code point (0 for a blank text).
std::size_t koniec_tresci(std::string_view t) {
  std::size_t pos = 0, koniec = 0;
  while (pos < t.size())
    if (!bialy(util::next_cp(t, pos))) koniec = pos;
  return koniec;
}

// Strips white space from both ends. A blank text leaves poczatek at t.size() and gives an empty
// string; otherwise the tail is cut by koniec_tresci, measured from the first non-white code
// point.
std::string obetnij(std::string_view t) {
  std::size_t pos = 0, poczatek = t.size();
  while (pos < t.size()) {
    std::size_t przed = pos;
    if (!bialy(util::next_cp(t, pos))) {
      poczatek = przed;
      break;
    }
  }
  if (poczatek == t.size()) return {};
  std::string_view reszta = t.substr(poczatek);
  return std::string(reszta.substr(0, koniec_tresci(reszta)));
}

std::string s(std::string_view v) { return std::string(v); }

// All but IMIE must match the keys of OPISY: rekopis reads the collector through that table, so a
// kind absent from it would be counted and never reported. IMIE bypasses the collector and is
// added by rekopis itself.
const std::string CUDZYSLOW = "cudzyslow", NAWIAS = "nawias", POWTORZENIE = "powtorzenie", NOTATKA = "notatka",
                  MALA_LITERA = "mala_litera", BEZ_KONCA = "bez_konca", IMIE = "imie";

bool mala_polska(char32_t c) {
  if (c >= U'a' && c <= U'z') return true;
  switch (c) {
    case U'ą':
    case U'ć':
    case U'ę':
    case U'ł':
    case U'ń':
    case U'ó':
    case U'ś':
    case U'ź':
    case U'ż': return true;
    default: return false;
  }
}

// Excerpt around a match given in byte offsets.
std::string fragment_b(std::string_view t, std::size_t b_start, std::size_t b_koniec) {
  return _fragment(t, util::cp_index(t, b_start), util::cp_index(t, b_koniec));
}

// Tests parity, not pairing: the double marks of every shape share one sum and the angle marks
// another, so „Tak” counts 2 and passes, while „Tak alone counts 1 and is reported. Sharing the
// sum lets a text open with one shape and close with another. The index i counts code points
// because _fragment expects them.
void sprawdz_cudzyslow(ZbiorUwag& z, const std::string& rozdzial, const std::string& t) {
  long long podwojne = 0, katowe = 0;
  std::size_t pierwszy = std::string::npos, i = 0, pos = 0;
  while (pos < t.size()) {
    char32_t c = util::next_cp(t, pos);
    bool liczony = false;
    if (c == 0x201E || c == 0x201D || c == 0x201C || c == 0x22) {
      ++podwojne;
      liczony = true;
    } else if (c == 0x201F) {
      ++podwojne;  // counted, but never the place shown
    } else if (c == 0xBB || c == 0xAB) {
      ++katowe;
      liczony = true;
    }
    if (liczony && pierwszy == std::string::npos) pierwszy = i;
    ++i;
  }
  if (podwojne % 2 == 0 && katowe % 2 == 0) return;
  // No place is known when the only odd marks were U+201F; the excerpt then shows the start of the
  // paragraph.
  std::size_t at = pierwszy == std::string::npos ? 0 : pierwszy;
  // The excerpt is built only while the collector still has room for it. dodaj must be called
  // either way, because it also does the counting.
  z.dodaj(CUDZYSLOW, rozdzial, z.potrzebuje(CUDZYSLOW) ? _fragment(t, at, at + 1) : std::string());
}

// Compares totals and ignores order. A list label is discounted first: "a) tekst (x)" has one
// opening and two closing brackets, the label takes one off, and 1 = 1 passes. "(a) tekst" does
// not match PUNKT_LISTY, so its closing bracket stays in the count.
void sprawdz_nawias(ZbiorUwag& z, const std::string& rozdzial, const std::string& t) {
  long long otwarte = 0, zamkniete = 0;
  std::size_t pierwszy_otw = std::string::npos, pierwszy_zam = std::string::npos, i = 0, pos = 0;
  while (pos < t.size()) {
    char32_t c = util::next_cp(t, pos);
    if (c == U'(') {
      ++otwarte;
      if (pierwszy_otw == std::string::npos) pierwszy_otw = i;
    } else if (c == U')') {
      ++zamkniete;
      if (pierwszy_zam == std::string::npos) pierwszy_zam = i;
    }
    ++i;
  }
  if (zamkniete > 0 && PUNKT_LISTY.search(t)) --zamkniete;  // "a)" opens a list item
  if (otwarte == zamkniete) return;
  // The counts differ here, so at least one bracket was met and one of the two positions is set.
  // The first opening bracket is preferred.
  std::size_t at = pierwszy_otw != std::string::npos ? pierwszy_otw : pierwszy_zam;
  z.dodaj(NAWIAS, rozdzial, z.potrzebuje(NAWIAS) ? _fragment(t, at, at + 1) : std::string());
}

// Lowers the word first because WZOR_POWTORZENIA ignores case and may hand over "Nie" from "Nie
// nie".
bool dozwolone(const std::string& slowo) {
  std::string male = util::to_lower(slowo);
  return std::find(POWTORZENIA_DOZWOLONE.begin(), POWTORZENIA_DOZWOLONE.end(), male) != POWTORZENIA_DOZWOLONE.end();
}

void sprawdz_powtorzenia(ZbiorUwag& z, const std::string& rozdzial, const std::string& t) {
  for (const auto& m : WZOR_POWTORZENIA.find_all(t)) {
    if (dozwolone(m.str(1))) continue;
    z.dodaj(POWTORZENIE, rozdzial, z.potrzebuje(POWTORZENIE) ? fragment_b(t, m.begin, m.end) : std::string());
  }
}

void sprawdz_notatki(ZbiorUwag& z, const std::string& rozdzial, const std::string& t) {
  for (const auto& m : WZOR_NOTATKI.find_all(t))
    z.dodaj(NOTATKA, rozdzial, z.potrzebuje(NOTATKA) ? fragment_b(t, m.begin, m.end) : std::string());
}

// Skips spaces, opening marks and brackets, then lets the first other character decide: „ale is
// reported, while a dash, a figure or a capital ends the check without a finding. The excerpt at
// 0, 0 shows the paragraph's beginning.
void sprawdz_mala_litere(ZbiorUwag& z, const std::string& rozdzial, const std::string& t) {
  std::size_t pos = 0;
  while (pos < t.size()) {
    char32_t c = util::next_cp(t, pos);
    if (c == 0x20 || c == 0x201E || c == 0x22 || c == 0xAB || c == 0xBB || c == U'(') continue;
    if (mala_polska(c)) z.dodaj(MALA_LITERA, rozdzial, z.potrzebuje(MALA_LITERA) ? _fragment(t, 0, 0) : std::string());
    return;
  }
}

// Texts under 40 code points are not judged. Trailing white space is cut before the search because
// ZNAK_KONCA is anchored at the end and would miss a full stop followed by a space. The excerpt at
// dlugosc, dlugosc shows the paragraph's last characters.
void sprawdz_koniec(ZbiorUwag& z, const std::string& rozdzial, const std::string& t) {
  std::size_t dlugosc = util::cp_length(t);
  if (dlugosc < 40) return;
  std::string_view tresc = std::string_view(t).substr(0, koniec_tresci(t));
  if (ZNAK_KONCA.search(tresc)) return;
  z.dodaj(BEZ_KONCA, rozdzial, z.potrzebuje(BEZ_KONCA) ? _fragment(t, dlugosc, dlugosc) : std::string());
}

std::vector<ParaImion> warianty(const std::vector<Akapit>& akapity);

}  // namespace

// ---- Constants ----------------------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> OPISY = {
    {"cudzyslow", "Niedomknięty cudzysłów w akapicie."},
    {"nawias", "Niedomknięty nawias w akapicie."},
    {"powtorzenie", "Powtórzone słowo, np. „się się”."},
    {"notatka", "Notatka autora zostawiona w tekście (TODO, [sprawdzić…], ?\?\?)."},
    {"mala_litera", "Akapit zaczyna się małą literą — może to urwany akapit (częste po imporcie z PDF)."},
    {"bez_konca", "Akapit kończy się bez kropki ani innego znaku — może jest urwany."},
};

// Only white space may stand between the two words, so "tak, tak" is no repetition. The closing
// word boundary keeps "to tom" out, and ICASE lets the back-reference accept "Się się".
const util::Regex WZOR_POWTORZENIA("\\b([" + s(DUZE) + s(MALE) + "]{2,})" + s(BIALE) + "+\\1\\b", util::Regex::ICASE);
// The capital tags match only as written, while the words in square brackets match in either case.
// They are stems, so "[sprawdzić datę]" matches, with at most 60 characters on each side of the
// stem and no line break inside.
const util::Regex WZOR_NOTATKI(
    "\\b(?:TODO|FIXME|XXX)\\b|\\?{3,}|"
    "\\[[^\\]\\n]{0,60}(?i:sprawdzi|uzupełni|dopisa|poprawi|do zrobienia)[^\\]\\n]{0,60}\\]");
const util::Regex PUNKT_LISTY("^" + s(BIALE) + "*\\w{1,3}\\)");
// Wider than sentence ends: a comma, colon, dash, closing bracket or asterisk also counts as a
// proper finish.
const util::Regex ZNAK_KONCA("[.!?…:;,”«»\")\\]—–\\-*]$");
// Entries must be in lower case, since dozwolone compares them with the lowered word.
const std::vector<std::string> POWTORZENIA_DOZWOLONE = {"ej", "ach", "to",  "ha",  "hej",
                                                        "no", "och", "tak", "nie", "oj"};

// Needs at least four letters, the same minimum as SLOWO_MALE. If that one asked for more, the
// lower-case form of a short word would never be seen and the word would pass as a name in
// warianty.
const util::Regex SLOWO_DUZE("\\b[" + s(DUZE) + "][" + s(MALE) + "]{3,}\\b");
const util::Regex SLOWO_MALE("\\b[" + s(MALE) + "]{4,}\\b");

// ---- Text walk, clean text, excerpt, collector ---------------------------------------------------

namespace {

bool blok_tekstowy(const Block& b) {
  switch (b.type) {
    case BlockType::PARAGRAPH:
    case BlockType::DIALOGUE:
    case BlockType::QUOTE:
    case BlockType::VERSE:
    case BlockType::LIST_ITEM: return true;
    default: return false;
  }
}

}  // namespace

// Keeps pointers to the book's blocks, so the book must outlive the result and its block lists
// must not change meanwhile. Front matter has no chapter title and goes under "Przedtekst".
std::vector<Akapit> _akapity(const Book& book) {
  std::vector<Akapit> out;
  for (const Block& b : book.front_matter)
    if (blok_tekstowy(b)) out.push_back({"Przedtekst", &b, _czysty(b.text)});
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks)
      if (blok_tekstowy(b)) out.push_back({ch.title, &b, _czysty(b.text)});
  return out;
}

std::string _czysty(std::string_view t) { return remove_marks(t); }

// Takes code-point positions and widens them by OKNO on both sides, within the text. Were OKNO 10,
// a match at 25 to 30 in a text of 100 would show 15 to 40 with an ellipsis at each end. The
// comparison before the subtraction keeps the unsigned value from wrapping.
std::string _fragment(std::string_view t, std::size_t start, std::size_t koniec) {
  std::size_t dlugosc = util::cp_length(t);
  std::size_t a = start > OKNO ? start - OKNO : 0;
  std::size_t b = std::min(dlugosc, koniec + OKNO);
  std::string out;
  if (a > 0) out += "…";
  if (b > a) out += obetnij(util::cp_substr(t, a, b - a));
  if (b < dlugosc) out += "…";
  return out;
}

// Counts every hit but stores only the first PRZYKLADOW places, so the count may exceed the list.
void ZbiorUwag::dodaj(const std::string& rodzaj, const std::string& rozdzial, const std::string& fragment) {
  ++liczby[rodzaj];
  util::ojson& lista = miejsca[rodzaj];
  if (!lista.is_array()) lista = util::ojson::array();
  if (lista.size() < PRZYKLADOW) lista.push_back(util::ojson{{"rozdzial", _czysty(rozdzial)}, {"fragment", fragment}});
}

// Must use the same limit as dodaj; with a higher limit there, places with empty excerpts would be
// stored.
bool ZbiorUwag::potrzebuje(const std::string& rodzaj) const {
  auto it = miejsca.find(rodzaj);
  return it == miejsca.end() || it->second.size() < PRZYKLADOW;
}

long long ZbiorUwag::liczba(const std::string& rodzaj) const {
  auto it = liczby.find(rodzaj);
  return it == liczby.end() ? 0 : it->second;
}

util::ojson ZbiorUwag::miejsca_dla(const std::string& rodzaj) const {
  auto it = miejsca.find(rodzaj);
  return it == miejsca.end() ? util::ojson::array() : it->second;
}

// ---- rekopis ------------------------------------------------------------------------------------

util::ojson rekopis(const Book& book) {
  ZbiorUwag z;
  std::vector<Akapit> akapity = _akapity(book);
  for (const Akapit& a : akapity) {
    const std::string& t = a.tekst;
    // A blank text of 40 or more code points would otherwise be reported by sprawdz_koniec as
    // lacking an end mark.
    if (pusty(t)) continue;
    sprawdz_cudzyslow(z, a.rozdzial, t);
    sprawdz_nawias(z, a.rozdzial, t);
    sprawdz_powtorzenia(z, a.rozdzial, t);
    sprawdz_notatki(z, a.rozdzial, t);
    // Dialogue, quotations, verse and list items are exempt from these two checks, so they may
    // begin in lower case or end without a mark.
    if (a.blok->type == BlockType::PARAGRAPH) {
      sprawdz_mala_litere(z, a.rozdzial, t);
      sprawdz_koniec(z, a.rozdzial, t);
    }
  }

  // Entries follow the order of OPISY, not the order of discovery, and kinds without a hit are
  // left out.
  util::ojson out = util::ojson::array();
  for (const auto& [rodzaj, opis] : OPISY) {
    long long n = z.liczba(rodzaj);
    if (n == 0) continue;
    out.push_back(util::ojson{{"rodzaj", rodzaj}, {"opis", opis}, {"liczba", n}, {"miejsca", z.miejsca_dla(rodzaj)}});
  }

  std::vector<ParaImion> pary = warianty(akapity);
  if (!pary.empty()) {
    std::string tekst_par;
    for (std::size_t i = 0; i < pary.size() && i < 3; ++i) {
      const ParaImion& p = pary[i];
      if (i > 0) tekst_par += "; ";
      tekst_par += "„" + p.rzadsza + "” (" + std::to_string(p.ile_rzadszej) + "×) i „" + p.czestsza + "” (" +
                   std::to_string(p.ile_czestszej) + "×)";
    }
    util::ojson miejsca = util::ojson::array();
    // Shows where the rarer spelling stands, pair by pair. All pairs share one limit, so a
    // frequent first pair can fill the list by itself.
    for (const ParaImion& p : pary) {
      if (miejsca.size() >= PRZYKLADOW) break;
      util::Regex slowo("\\b" + util::Regex::escape(p.rzadsza) + "\\b");
      for (const Akapit& a : akapity) {
        if (miejsca.size() >= PRZYKLADOW) break;
        for (const auto& m : slowo.find_all(a.tekst)) {
          if (miejsca.size() >= PRZYKLADOW) break;
          miejsca.push_back(
              util::ojson{{"rozdzial", _czysty(a.rozdzial)}, {"fragment", fragment_b(a.tekst, m.begin, m.end)}});
        }
      }
    }
    // The count here is the number of pairs, not of occurrences, and the sentence names at most
    // the first three.
    out.push_back(util::ojson{{"rodzaj", IMIE},
                              {"opis", "To samo imię pisane na dwa sposoby? " + tekst_par + "."},
                              {"liczba", static_cast<long long>(pary.size())},
                              {"miejsca", std::move(miejsca)}});
  }
  return out;
}

// ---- Name variants ------------------------------------------------------------------------------

namespace {

// Pairs capitalised words that differ in one letter when one is at least three times as frequent
// as the other. The last two letters are never the differing place, so forms that differ only in
// an ending's last two letters are not paired.
std::vector<ParaImion> warianty(const std::vector<Akapit>& akapity) {
  // Capitalised words in order of first appearance, with counts; the lower-case words as a set.
  std::vector<std::pair<std::string, long long>> duze;
  std::unordered_map<std::string, std::size_t> indeks;
  std::unordered_set<std::string> male;
  for (const Akapit& a : akapity) {
    for (const auto& m : SLOWO_DUZE.find_all(a.tekst)) {
      std::string w = m.str();
      // duze.size() is the index the word will get if it is new; for a known word emplace changes
      // nothing and returns its existing index.
      auto [it, nowe] = indeks.emplace(w, duze.size());
      if (nowe) duze.emplace_back(std::move(w), 0);
      ++duze[it->second].second;
    }
    for (const auto& m : SLOWO_MALE.find_all(a.tekst)) male.insert(m.str());
  }

  // Candidates: never seen in lower case.
  std::vector<std::pair<std::string, long long>> imiona;
  // Drops ordinary words that merely began a sentence: "Kiedy" goes as soon as "kiedy" occurs
  // anywhere in the walked text.
  for (const auto& [w, n] : duze)
    if (!male.count(util::to_lower(w))) imiona.emplace_back(w, n);

  // Groups: same length, same letters but at one position that is not among the last two.
  std::vector<std::vector<std::size_t>> klucze;
  std::unordered_map<std::string, std::size_t> grupa;
  for (std::size_t k = 0; k < imiona.size(); ++k) {
    std::u32string w = util::to_u32(imiona[k].first);
    std::string dlugosc = std::to_string(w.size());
    // Files the word under one key per position with that letter blanked. "Kasia" and "Kosia" meet
    // under "5|1|K_sia"; "Marek" and "Marak" differ at index 3 of 5 and never meet.
    for (std::size_t i = 0; i + 2 < w.size(); ++i) {
      std::string klucz = dlugosc + "|" + std::to_string(i) + "|" + util::to_utf8(w.substr(0, i)) + "_" +
                          util::to_utf8(w.substr(i + 1));
      auto [it, nowe] = grupa.emplace(std::move(klucz), klucze.size());
      if (nowe) klucze.emplace_back();
      klucze[it->second].push_back(k);
    }
  }

  std::vector<ParaImion> pary;
  std::set<std::pair<std::string, std::string>> zapisane;
  for (const auto& g : klucze) {
    for (std::size_t ia : g) {
      for (std::size_t ib : g) {
        const auto& a = imiona[ia];
        const auto& b = imiona[ib];
        if (!(a.first < b.first)) continue;  // UTF-8 byte order is code-point order
        const auto& rz = a.second < b.second ? a : b;
        const auto& cz = a.second < b.second ? b : a;
        // With 9 occurrences against 3 the pair is kept, since 3 × 3 ≤ 9; against 4 it is not.
        // Equal counts always fail, so it does not matter which word a tie calls the rarer.
        if (cz.second >= 3 && 3 * rz.second <= cz.second && zapisane.emplace(rz.first, cz.first).second)
          pary.push_back({rz.first, rz.second, cz.first, cz.second});
      }
    }
  }
  // Stability keeps equally frequent pairs in group order, which follows first appearance in the
  // text, so the same book gives the same report.
  std::stable_sort(pary.begin(), pary.end(),
                   [](const ParaImion& x, const ParaImion& y) { return x.ile_czestszej > y.ile_czestszej; });
  return pary;
}

}  // namespace

std::vector<ParaImion> _warianty_imion(const Book& book) { return warianty(_akapity(book)); }

// ---- Typeset-page checks ------------------------------------------------------------------------

const std::string OPIS_JEDNEGO_WIERSZA =
    "Na stronie został jeden wiersz tekstu (koniec rozdziału). Można skrócić lub wydłużyć rozdział o "
    "kilka słów albo zmienić odstęp między wierszami.";

const std::vector<std::pair<std::string, std::string>> PO_DOCIAGANIU = {
    {"wdowa", "Ostatni wiersz akapitu został sam na górze strony (wdowa)."},
    {"sierota", "Pierwszy wiersz akapitu został sam na dole strony (sierota)."},
    {"przeniesienie", "Wyraz jest podzielony między dwie strony."},
    {"lustro", "Ten sam wyraz stoi na końcu dwóch wierszy jeden pod drugim (lustro)."},
    {"rynna", "Ten sam wyraz stoi na początku dwóch wierszy jeden pod drugim (rynna)."},
    {"dluga",
     "Strona kończy się niżej niż ostatni wiersz bloku tekstu: tekst wchodzi w dolny margines, a strony "
     "rozkładówki nie są równe."},
};

// Both pieces of advice start with a space because z_dociagania appends them directly to a
// sentence.
const std::string RADA =
    " Tarvo próbował to poprawić sam, niewidoczną zmianą odstępów, ale się nie dało. Zwykle pomaga "
    "dopisanie albo skreślenie kilku słów w akapicie na tej lub poprzedniej stronie.";

const std::string RADA_BEZ_PROBY =
    " Tarvo nie próbował tego poprawić sam. Zwykle pomaga dopisanie albo skreślenie kilku słów w akapicie na "
    "tej lub poprzedniej stronie.";

const std::string PDF_NIECZYTELNY = "PDF nieczytelny — nie sprawdzono stron składu.";

namespace {

// A folio: digits only (numeric type decimal or digit, so superscript digits count too).
bool same_cyfry(std::string_view w) {
  std::size_t pos = 0;
  while (pos < w.size()) {
    int typ = u_getIntPropertyValue(static_cast<UChar32>(util::next_cp(w, pos)), UCHAR_NUMERIC_TYPE);
    if (typ != U_NT_DECIMAL && typ != U_NT_DIGIT) return false;
  }
  return !w.empty();
}

// A Roman folio: only the letters i v x l c d m, in either case.
bool rzymska(std::string_view w) {
  // Checks the letters only, not whether they form a valid numeral: "iiii" passes too.
  if (w.empty()) return false;
  for (char c : w)
    if (std::string_view("ivxlcdmIVXLCDM").find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

namespace {
std::atomic<long long> odczytow{0};
}  // namespace

std::vector<std::string> wiersze_strony(const util::pdf::TextPage& strona) {
  // The page's lines in reading order; a line's text may still hold a line break or CR.
  std::string calosc;
  for (const auto& pole : util::pdf::analyse_layout(strona))
    for (const auto& wiersz : pole.lines) calosc += wiersz.text + "\n";
  std::vector<std::string> wiersze;
  for (const std::string& kawalek : util::split(util::replace_all(calosc, "\r", "\n"), "\n")) {
    std::string w = obetnij(kawalek);
    if (!w.empty()) wiersze.push_back(std::move(w));
  }
  return wiersze;
}

std::vector<std::vector<std::string>> _wiersze_stron(const std::filesystem::path& pdf) {
  // Counted before opening, so an attempt on an unreadable PDF counts as well.
  ++odczytow;
  const util::pdf::Document doc = util::pdf::Document::open(pdf);
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(std::max(0, doc.page_count())));
  // Pages are read on threads, each with a document (and so a MuPDF context) of its own, two
  // pages at a time as threads come free, on every core up to 16.
  const unsigned watki = util::threads_for(out.size(), 2, 16);
  // One slot per thread. Slot 0 stays empty because that thread uses doc; the others open their
  // copy with their first pages, so a thread that gets no work opens nothing. out already has its
  // full size, so threads write separate elements without a lock.
  std::vector<std::optional<util::pdf::Document>> dokumenty(watki);
  util::parallel_for(
      out.size(), 2,
      [&](unsigned pas, std::size_t od, std::size_t do_) {
        std::optional<util::pdf::Document>& d = dokumenty[pas];
        if (pas > 0 && !d) d.emplace(util::pdf::Document::open(pdf));
        for (std::size_t i = od; i < do_; ++i)
          out[i] = wiersze_strony((pas > 0 ? *d : doc).text_page(static_cast<int>(i)));
      },
      watki);
  return out;
}

long long _odczytow_stron() { return odczytow.load(); }

util::ojson sklad(const std::filesystem::path& pdf, std::vector<std::string>* uwagi) {
  std::vector<std::vector<std::string>> strony;
  // A PDF that cannot be read gives an empty list, just like one without findings; only the note
  // in uwagi, when the caller passes a list, tells them apart.
  try {
    strony = _wiersze_stron(pdf);
  } catch (const std::exception&) {
    if (uwagi) uwagi->push_back(PDF_NIECZYTELNY);
    return util::ojson::array();
  }
  return sklad(strony);
}

util::ojson sklad(const std::vector<std::vector<std::string>>& strony) {
  std::unordered_map<std::string, std::size_t> na_stronach;
  for (const auto& wiersze : strony) {
    // The set makes a line repeated on one page count once, so na_stronach holds the number of
    // pages and not of occurrences.
    std::unordered_set<std::string> tu(wiersze.begin(), wiersze.end());
    for (const auto& w : tu) ++na_stronach[w];
  }
  std::vector<std::size_t> tekstowe;
  tekstowe.reserve(strony.size());
  for (const auto& wiersze : strony) {
    std::size_t n = 0;
    for (const auto& w : wiersze) {
      if (same_cyfry(w) || rzymska(w)) continue;
      if (na_stronach[w] >= 3 && util::cp_length(w) < 80) continue;  // running head or a recurring line
      ++n;
    }
    tekstowe.push_back(n);
  }
  std::vector<long long> znalezione;
  // Starts at the second page because the test needs a well-filled page before it. Pages are
  // numbered from 1: a single line at index 1 is reported as page 2.
  for (std::size_t i = 1; i < tekstowe.size(); ++i)
    if (tekstowe[i] == 1 && tekstowe[i - 1] >= PELNA_STRONA) znalezione.push_back(static_cast<long long>(i) + 1);
  if (znalezione.empty()) return util::ojson::array();

  util::ojson lista = util::ojson::array();
  for (std::size_t i = 0; i < znalezione.size() && i < STRON_W_NOCIE; ++i) lista.push_back(znalezione[i]);
  return util::ojson::array({util::ojson{{"rodzaj", "jeden_wiersz"},
                                         {"liczba", static_cast<long long>(znalezione.size())},
                                         {"strony", std::move(lista)},
                                         {"opis", OPIS_JEDNEGO_WIERSZA}}});
}

util::ojson z_dociagania(const util::ojson& raport) {
  util::ojson out = util::ojson::array();
  if (!raport.is_object()) return out;
  auto it = raport.find("zostalo");
  if (it == raport.end() || !it->is_array()) return out;

  // A vector instead of a map, so groups keep the order in which the report first names them. The
  // key joins the kind with whether a correction was tried, because the two cases end in different
  // advice.
  std::vector<std::pair<std::pair<std::string, bool>, std::vector<long long>>> grupy;
  for (const auto& wpis : *it) {
    if (!wpis.is_object()) continue;
    auto r = wpis.find("rodzaj");
    auto st = wpis.find("strona");
    if (r == wpis.end() || !r->is_string() || st == wpis.end() ||
        !(st->is_number_integer() || st->is_number_unsigned()))
      continue;
    // An entry without "proba" counts as tried.
    const std::pair<std::string, bool> rodzaj{r->get<std::string>(), util::get_bool(wpis, "proba", true)};
    auto g = std::find_if(grupy.begin(), grupy.end(), [&](const auto& x) { return x.first == rodzaj; });
    if (g == grupy.end()) {
      grupy.emplace_back(rodzaj, std::vector<long long>{});
      g = std::prev(grupy.end());
    }
    g->second.push_back(util::get_int(wpis, "strona", 0));
  }
  for (auto& [klucz, strony] : grupy) {
    const auto& [rodzaj, proba] = klucz;
    // Stays as the description for a kind that PO_DOCIAGANIU does not list.
    std::string zdanie = "Do obejrzenia.";
    for (const auto& [k, v] : PO_DOCIAGANIU)
      if (k == rodzaj) zdanie = v;
    // Taken before duplicates are removed: pages 7, 7 and 3 give a count of 3 and the list 3, 7.
    // Sorting must come before unique, which removes only neighbouring duplicates.
    long long liczba = static_cast<long long>(strony.size());
    std::sort(strony.begin(), strony.end());
    strony.erase(std::unique(strony.begin(), strony.end()), strony.end());  // two on a page: the page once
    if (strony.size() > STRON_W_NOCIE) strony.resize(STRON_W_NOCIE);
    out.push_back(util::ojson{{"rodzaj", rodzaj},
                              {"liczba", liczba},
                              {"strony", strony},
                              {"opis", zdanie + (proba ? RADA : RADA_BEZ_PROBY)}});
  }
  return out;
}

}  // namespace tarvo::core
