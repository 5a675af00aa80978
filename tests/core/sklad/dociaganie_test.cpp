// Line fitting on lines, problems and states made in the test: paragraph numbering, normalisation,
// indent marking, page-end problems, matching to paragraphs and planning.
#include "core/sklad/dociaganie.hpp"
#include "core/sklad/dociaganie_detail.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tarvo::core;
using namespace tarvo::core::export_;
using tarvo::util::ojson;

namespace {

constexpr double ROZMIAR = 10.5;

Block para(std::string text, ojson meta = ojson::object()) {
  return Block(BlockType::PARAGRAPH, std::move(text), 1, std::move(meta));
}

// ---------------------------------------------------------------- paragraph numbering

TEST(Akapity, OnlyNonBlankParagraphsAndDialogueOfTheChaptersInOrder) {
  Book book;
  book.front_matter.push_back(para("Przedmowa w przedtekście."));
  Chapter c1("Jeden");
  c1.blocks.push_back(Block(BlockType::CHAPTER, "Jeden"));
  c1.blocks.push_back(para("Pierwszy akapit."));              // 0
  c1.blocks.push_back(para(""));                              // empty
  c1.blocks.push_back(para(" \u00a0\u202f\t\u3000 "));        // blank only
  c1.blocks.push_back(Block(BlockType::DIALOGUE, "— Tak."));  // 1
  c1.blocks.push_back(Block(BlockType::QUOTE, "Cytat."));
  c1.blocks.push_back(Block(BlockType::VERSE, "Wers."));
  c1.blocks.push_back(Block(BlockType::LIST_ITEM, "Punkt."));
  c1.blocks.push_back(Block(BlockType::SCENE_BREAK, ""));
  c1.blocks.push_back(Block(BlockType::CHAPTER, "Podtytuł", 2));
  c1.blocks.push_back(para("Motto rozdziału.", {{"przedtekst", true}}));
  c1.blocks.push_back(para("Nie przedtekst: fałsz.", {{"przedtekst", false}}));   // 2
  c1.blocks.push_back(para("Nie przedtekst: zero.", {{"przedtekst", 0}}));        // 3
  c1.blocks.push_back(para("Nie przedtekst: pusty.", {{"przedtekst", ""}}));      // 4
  c1.blocks.push_back(para("Nie przedtekst: brak.", {{"przedtekst", nullptr}}));  // 5
  c1.blocks.push_back(para("Przedtekst: tekst.", {{"przedtekst", "tak"}}));
  c1.blocks.push_back(para("\u2060"));  // 6: the word joiner is not white space
  book.chapters.push_back(c1);
  Chapter c2("Dwa");
  c2.blocks.push_back(para("Drugi rozdział."));  // 7
  book.chapters.push_back(c2);
  book.chapters.push_back(Chapter("Pusty"));
  book.back_matter.push_back(para("Posłowie."));

  const std::vector<const Block*> a = akapity(book);
  const std::vector<const Block*> oczekiwane = {&book.chapters[0].blocks[1],  &book.chapters[0].blocks[4],
                                                &book.chapters[0].blocks[11], &book.chapters[0].blocks[12],
                                                &book.chapters[0].blocks[13], &book.chapters[0].blocks[14],
                                                &book.chapters[0].blocks[16], &book.chapters[1].blocks[0]};
  EXPECT_EQ(a, oczekiwane);
}

TEST(Akapity, EmptyWithoutCorrectableParagraphs) {
  Book book;
  EXPECT_TRUE(akapity(book).empty());
  book.front_matter.push_back(para("Tylko przedtekst."));
  Chapter c("R");
  c.blocks.push_back(Block(BlockType::QUOTE, "Cytat."));
  c.blocks.push_back(para("   "));
  book.chapters.push_back(c);
  EXPECT_TRUE(akapity(book).empty());
}

TEST(Znormalizuj, RemovesSpacesDigitsHyphensAndMarksOnly) {
  const std::vector<std::pair<std::string, std::string>> przypadki = {
      {"Ala ma 2 koty.", "Alamakoty."},
      {"a\u2013b\u2014c\u2011d", "a\u2013b\u2014c\u2011d"},  // en dash, em dash, non-breaking hyphen stay
      {"Kra\u00adkow-skie\u2010przed", "Krakowskieprzed"},   // the broken-word marks go
      {"\u0002kursywa\u0002 \u0003gruba\u0003\u0004", "kursywagruba"},
      {"a\u00a0b\u202fc\u2060d\ufffee\u0002", "abcde"},
      {"rok \u0661\u0669 i x\u00b2", "rokix\u00b2"},  // Arabic-Indic digits are Nd, ² is not
      {"ŻÓŁW\tżółw\n", "ŻÓŁWżółw"},
  };
  for (const auto& [wej, wyj] : przypadki) EXPECT_EQ(_znormalizuj(wej), wyj) << wej;
}

TEST(Slowa, RunsOfLettersNumeralsAndUnderscores) {
  EXPECT_EQ(_slowa("Ala, ma kota_1 — ząb!"), (std::vector<std::string>{"Ala", "ma", "kota_1", "ząb"}));
  EXPECT_EQ(_slowa("x\u00b2y \u2166"), (std::vector<std::string>{"x\u00b2y", "\u2166"}));
  // A combining mark is no word character.
  EXPECT_EQ(_slowa("e\u0301e"), (std::vector<std::string>{"e", "e"}));
  EXPECT_TRUE(_slowa(" — … ").empty());
}

TEST(Problem, KeyJoinsMirrorAndGutterAndListsAreOwnedByEachRecord) {
  Problem lustro{3, "lustro", "a"};
  Problem rynna{9, "rynna", "b"};
  lustro.akapit = 7;
  rynna.akapit = 7;
  EXPECT_EQ(lustro.klucz(), (Klucz{"lustro", 7}));
  EXPECT_EQ(lustro.klucz(), rynna.klucz());
  EXPECT_EQ((Problem{1, "wdowa", "x"}.klucz()), (Klucz{"wdowa", std::nullopt}));
  EXPECT_NE((Problem{1, "wdowa", "x"}.klucz()), (Problem{1, "sierota", "x"}.klucz()));

  Problem a{1, "wdowa", "x"}, b{1, "wdowa", "x"};
  a.glowne.emplace_back("x", -1);
  a.cele.emplace_back(1, -1);
  EXPECT_TRUE(b.glowne.empty());
  EXPECT_TRUE(b.cele.empty());
  EXPECT_TRUE(Stan{}.korekty.empty());
}

// ---------------------------------------------------------------- indent marking

std::vector<Wiersz> lewe_konce(const std::vector<double>& x0) {
  std::vector<Wiersz> w;
  for (std::size_t i = 0; i < x0.size(); ++i) w.push_back({x0[i], 300, 500.0 - 12 * static_cast<double>(i), "w"});
  return w;
}

std::vector<bool> wciete(const std::vector<Wiersz>& w) {
  std::vector<bool> out;
  for (const Wiersz& l : w) out.push_back(l.wciety);
  return out;
}

TEST(OznaczWciecia, LeftEdgeIsALowQuartileOfTheLeftEnds) {
  struct Przypadek {
    std::vector<double> x0;
    double wciecie;
    std::vector<bool> oczekiwane;
  };
  const std::vector<Przypadek> przypadki = {
      // 3 lines: the smallest is the edge.
      {{50, 62.6, 50}, 12.6, {false, true, false}},
      // 4 to 7 lines: the second smallest, so one line hanging left does not move the edge.
      {{40, 50, 62.6, 50}, 12.6, {false, false, true, false}},
      {{50, 56.2, 56.4, 50, 50}, 12.6, {false, false, true, false, false}},  // strictly more than half
      // 8 lines: the third smallest.
      {{30, 35, 50, 50, 62.6, 50, 50, 50}, 12.6, {false, false, false, false, true, false, false, false}},
      // Without an indent every line right of the edge is indented.
      {{50, 50.01, 50, 51}, 0.0, {false, true, false, true}},
  };
  for (const auto& p : przypadki) {
    std::vector<std::vector<Wiersz>> strony = {lewe_konce(p.x0)};
    _oznacz_wciecia(strony, p.wciecie);
    EXPECT_EQ(wciete(strony[0]), p.oczekiwane) << p.x0.size() << " lines";
  }
}

TEST(OznaczWciecia, PagesOfOneOrTwoLinesStayAsTheyAre) {
  std::vector<std::vector<Wiersz>> strony = {lewe_konce({50, 80}), lewe_konce({80}), {}, lewe_konce({50, 50, 80})};
  strony[0][0].wciety = true;  // left unchanged
  _oznacz_wciecia(strony, 12.6);
  EXPECT_EQ(wciete(strony[0]), (std::vector<bool>{true, false}));
  EXPECT_EQ(wciete(strony[1]), (std::vector<bool>{false}));
  EXPECT_EQ(wciete(strony[3]), (std::vector<bool>{false, false, true}));
}

// ---------------------------------------------------------------- page-end problems

// A text line on a page whose block runs from 50 to 350 pt: indented lines start at 62.6, full ones
// end at 350; `x1` gives a short line its end.
struct L {
  std::string t;
  bool wc = false;
  double x1 = 350;
};

std::vector<Wiersz> strona(const std::vector<L>& linie) {
  std::vector<Wiersz> w;
  for (std::size_t i = 0; i < linie.size(); ++i)
    w.push_back({linie[i].wc ? 62.6 : 50.0, linie[i].x1, 500.0 - 12 * static_cast<double>(i), linie[i].t, linie[i].wc});
  return w;
}

// Full lines of running text, each beginning with a different word.
std::vector<L> proza(int n, const std::string& znacznik) {
  static const char* const poczatki[] = {"alfa", "beta", "gamma", "delta", "epsilon",
                                         "zeta", "eta",  "theta", "jota",  "kappa"};
  std::vector<L> out;
  for (int i = 0; i < n; ++i)
    out.push_back({std::string(poczatki[i % 10]) + " " + znacznik + " wiersz " + std::to_string(i) + " słowo" +
                   std::to_string(i)});
  return out;
}

std::vector<L> operator+(std::vector<L> a, const std::vector<L>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> rodzaje(const std::vector<Problem>& p) {
  std::vector<std::string> out;
  for (const Problem& x : p) out.push_back(std::to_string(x.strona) + ":" + x.rodzaj);
  return out;
}

TEST(ProblemyStron, WidowNeedsAFullPreviousPageThatDoesNotEndASentence) {
  for (const auto& [koniec, wdowa] : std::vector<std::pair<std::string, bool>>{{"i dalej,", true},
                                                                               {"i dalej", true},
                                                                               {"i koniec.", false},
                                                                               {"czy tak?", false},
                                                                               {"och!", false},
                                                                               {"i tak dalej…", false},
                                                                               {"jak mówił „tak”", false},
                                                                               {"nawias)", true}}) {
    const auto poprz = proza(7, "p") + std::vector<L>{{koniec}};
    const auto ta = std::vector<L>{{"ostatni wiersz akapitu.", false, 160}, {"Nowy akapit zaczyna się tutaj", true}} +
                    proza(6, "t");
    const auto p = _problemy_stron({strona(poprz), strona(ta)}, ROZMIAR);
    ASSERT_EQ(p.size(), wdowa ? 1u : 0u) << koniec;
    if (!wdowa) continue;
    EXPECT_EQ(p[0].strona, 2);
    EXPECT_EQ(p[0].rodzaj, "wdowa");
    EXPECT_EQ(p[0].tekst, "ostatni wiersz akapitu.");
    ASSERT_FALSE(p[0].glowne.empty());
    EXPECT_EQ(p[0].glowne[0], (std::pair<std::string, int>{"ostatni wiersz akapitu.", -1}));
  }
}

TEST(ProblemyStron, WidowShapes) {
  const auto poprz = strona(proza(8, "p"));
  // A first line that fills the measure is a widow when the next line is indented...
  auto p = _problemy_stron(
      {poprz, strona(std::vector<L>{{"pełny wiersz do prawego marginesu"}, {"Akapit", true}} + proza(5, "t"))},
      ROZMIAR);
  EXPECT_EQ(rodzaje(p), (std::vector<std::string>{"2:wdowa"}));
  // ... and a short first line is one whatever follows.
  p = _problemy_stron({poprz, strona(std::vector<L>{{"krótki.", false, 120}} + proza(6, "t"))}, ROZMIAR);
  EXPECT_EQ(rodzaje(p), (std::vector<std::string>{"2:wdowa"}));
  // An indented first line, or a full first line going on, is no widow.
  p = _problemy_stron({poprz, strona(std::vector<L>{{"Nowy akapit", true}} + proza(6, "t"))}, ROZMIAR);
  EXPECT_TRUE(p.empty());
  p = _problemy_stron({poprz, strona(proza(7, "t"))}, ROZMIAR);
  EXPECT_TRUE(p.empty());
  // Limit of "short": 1.5 × the type size from the right edge.
  p = _problemy_stron({poprz, strona(std::vector<L>{{"prawie pełny", false, 350 - 15.7}} + proza(6, "t"))}, ROZMIAR);
  EXPECT_TRUE(p.empty());
  p = _problemy_stron({poprz, strona(std::vector<L>{{"krótszy", false, 350 - 15.8}} + proza(6, "t"))}, ROZMIAR);
  EXPECT_EQ(rodzaje(p), (std::vector<std::string>{"2:wdowa"}));
}

TEST(ProblemyStron, ShortPagesAreSkippedButKeepTheirNumbers) {
  const auto krotka = strona(proza(5, "k"));
  const auto wdowa = strona(std::vector<L>{{"koniec akapitu.", false, 120}} + proza(6, "t"));
  // The first page is never a widow; a previous page of 5 lines rules one out.
  EXPECT_TRUE(_problemy_stron({wdowa}, ROZMIAR).empty());
  EXPECT_TRUE(_problemy_stron({krotka, wdowa}, ROZMIAR).empty());
  // Every page shorter than 6 lines gives nothing, and the page after keeps its place in the PDF.
  const auto p = _problemy_stron({strona(proza(8, "a")), krotka, strona(proza(8, "b")), wdowa, {}}, ROZMIAR);
  EXPECT_EQ(rodzaje(p), (std::vector<std::string>{"4:wdowa"}));
  EXPECT_TRUE(_problemy_stron({krotka, krotka, {}}, ROZMIAR).empty());
}

TEST(ProblemyStron, OrphanIsAnIndentedFullLastLineGoingOnOverleaf) {
  const auto nast = strona(proza(8, "n"));
  const auto ta = proza(7, "t") + std::vector<L>{{"Pierwszy wiersz akapitu biegnie do końca", true}};
  EXPECT_EQ(rodzaje(_problemy_stron({strona(ta), nast}, ROZMIAR)), (std::vector<std::string>{"1:sierota"}));
  // The last page never has one.
  EXPECT_TRUE(_problemy_stron({strona(ta)}, ROZMIAR).empty());
  // A one-line paragraph ending short at the bottom is no orphan.
  auto krotki = proza(7, "t") + std::vector<L>{{"Krótki.", true, 350 - 15.75}};
  EXPECT_TRUE(_problemy_stron({strona(krotki), nast}, ROZMIAR).empty());
  // Nor when the next page begins a new paragraph.
  EXPECT_TRUE(_problemy_stron({strona(ta), strona(std::vector<L>{{"Nowy", true}} + proza(7, "n"))}, ROZMIAR).empty());
}

TEST(ProblemyStron, CarriedWordGivesTheLineBothWaysThenTheParagraphEnds) {
  // Paragraph ends on the page: one short (tighten) and one nearly full (loosen).
  auto ta = proza(3, "a") + std::vector<L>{{"krótkie zakończenie.", false, 90}, {"Nowy akapit", true}} + proza(2, "b") +
            std::vector<L>{{"pełne zakończenie akapitu", false, 345}, {"Trzeci akapit", true}, {"i jego dal\u00ad"}};
  for (const std::string lacznik : {"\u00ad", "-", "\u2010"}) {
    ta.back().t = "i jego dal" + lacznik;
    const auto p = _problemy_stron({strona(ta), strona(proza(8, "n"))}, ROZMIAR);
    ASSERT_EQ(rodzaje(p), (std::vector<std::string>{"1:przeniesienie"})) << lacznik;
    const std::vector<std::pair<std::string, int>> glowne = {
        {ta.back().t, -1}, {ta.back().t, 1}, {"krótkie zakończenie.", -1}, {"pełne zakończenie akapitu", 1}};
    EXPECT_EQ(p[0].glowne, glowne);
  }
  // Not on the last page.
  EXPECT_TRUE(_problemy_stron({strona(ta)}, ROZMIAR).empty());
}

TEST(ProblemyStron, RepeatedWordsAtLineEndsAndStarts) {
  const auto dol = proza(4, "d");
  struct Przypadek {
    L a, b;
    std::vector<std::string> oczekiwane;
  };
  const std::vector<Przypadek> przypadki = {
      {{"Ala ma kota"}, {"więc ma KOTA"}, {"1:lustro"}},     // whatever the case
      {{"Ala ma kota i"}, {"zaś tu też i"}, {}},             // one letter is too short
      {{"Ala ma ko-"}, {"więc ma ko-"}, {}},                 // the upper line breaks its word
      {{"Ala ma kota"}, {"więc ma kota.", false, 200}, {}},  // the lower line ends short
      {{"Dom stoi"}, {"dom stał"}, {"1:rynna"}},
      {{"Dom stoi"}, {"Dom stał", true}, {}},  // an indented lower line starts a paragraph
      {{"Dom stoi", true}, {"dom stał"}, {}},  // so does an indented upper line
      {{"O tak"}, {"o nie"}, {}},
      {{"Dom z kotem"}, {"dom, kotem"}, {"1:lustro", "1:rynna"}},
      {{"— . —"}, {"— , —"}, {}},  // no words
  };
  for (const auto& p : przypadki) {
    const auto w = strona(std::vector<L>{p.a, p.b} + dol);
    EXPECT_EQ(rodzaje(_problemy_stron({w}, ROZMIAR)), p.oczekiwane) << p.a.t << " / " << p.b.t;
  }
  const auto p = _problemy_stron({strona(std::vector<L>{{"Dom z kotem"}, {"dom, kotem"}} + dol)}, ROZMIAR);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].tekst, "Dom z kotem");
  EXPECT_EQ(p[0].glowne, (std::vector<std::pair<std::string, int>>{{"Dom z kotem", 0}}));
}

TEST(ProblemyStron, OnePageCanGiveEveryKindInOrder) {
  const auto poprz = strona(proza(8, "p"));
  const auto ta = strona(std::vector<L>{{"koniec.", false, 100}, {"Dom stoi", true}, {"tu i kota"}, {"tam i kota"}} +
                         proza(3, "t") + std::vector<L>{{"Akapit na dole przenosi wy-", true}});
  const auto nast = strona(proza(8, "n"));
  EXPECT_EQ(rodzaje(_problemy_stron({poprz, ta, nast}, ROZMIAR)),
            (std::vector<std::string>{"2:wdowa", "2:sierota", "2:przeniesienie", "2:lustro"}));
}

TEST(Zakonczenia, ParagraphEndsOfThreeLinesOrBegunEarlier) {
  // Lines: 0 ends a paragraph begun earlier; 1-2 a two-line paragraph; 3-5 a three-line one; 6 goes on.
  const auto w = strona({{"koniec z poprzedniej.", false, 200},
                         {"Dwa", true},
                         {"wiersze.", false, 100},
                         {"Trzy", true},
                         {"wiersze"},
                         {"akapitu.", false, 275},
                         {"Ostatni", true}});
  const std::vector<Koniec> oczekiwane = {{"koniec z poprzedniej.", 0.5}, {"akapitu.", 0.75}};
  EXPECT_EQ(_zakonczenia(w, {}, 50, 350, 0, 7), oczekiwane);
  // The range is clipped to the page.
  EXPECT_EQ(_zakonczenia(w, {}, 50, 350, -5, 3), (std::vector<Koniec>{{"koniec z poprzedniej.", 0.5}}));
  EXPECT_TRUE(_zakonczenia(w, {}, 50, 350, 6, 99).empty());
  // The last line ends a paragraph only when the next page's first line is indented.
  const auto w2 = strona({{"Trzy", true}, {"wiersze"}, {"i dalej"}});
  EXPECT_TRUE(_zakonczenia(w2, {}, 50, 350, 0, 3).empty());
  EXPECT_EQ(_zakonczenia(w2, strona({{"Nowy", true}}), 50, 350, 0, 3), (std::vector<Koniec>{{"i dalej", 1.0}}));
  EXPECT_TRUE(_zakonczenia(w2, strona({{"dalej"}}), 50, 350, 0, 3).empty());
  // Fill is measured against max(1, width): never divided by zero.
  EXPECT_EQ(_zakonczenia(w, {}, 350, 350, 0, 1), (std::vector<Koniec>{{"koniec z poprzedniej.", -150.0}}));
}

TEST(WgKierunku, ShortEndsTightenFullEndsLoosenNearestFirst) {
  std::vector<Koniec> konce;
  for (int i = 0; i < 10; ++i) konce.emplace_back("k" + std::to_string(i), 0.1);
  konce.insert(konce.begin() + 3, {"p1", 0.9});
  konce.emplace_back("p2", 0.8);
  konce.emplace_back("graniczny", 0.35);
  konce.emplace_back("graniczny2", 0.75);
  konce.emplace_back("sredni", 0.5);
  const std::vector<std::pair<std::string, int>> oba = {{"k9", -1}, {"p2", 1},  {"k8", -1},
                                                        {"p1", 1},  {"k7", -1}, {"k6", -1}};
  EXPECT_EQ(_wg_kierunku(konce), oba);
  EXPECT_EQ(_wg_kierunku(konce, 1), (std::vector<std::pair<std::string, int>>{{"p2", 1}, {"p1", 1}}));
  EXPECT_EQ(_wg_kierunku(konce, -1).size(), 10u);
  EXPECT_EQ(_wg_kierunku(konce, 7), oba);
  EXPECT_TRUE(_wg_kierunku({{"a", 0.35}, {"b", 0.75}}).empty());
}

// ---------------------------------------------------------------- matching

TEST(Znajdz, PiecesInOrderAndOnlyAUniqueHit) {
  const std::vector<std::string> teksty = {
      _znormalizuj("Wokulski wszedł do sklepu i zamknął drzwi za sobą."),
      _znormalizuj("Rzecki wszedł do sklepu i stanął przy ladzie."),
      _znormalizuj("Zupełnie inny akapit bez tych słów."),
  };
  // A dialogue line too short to match anything.
  EXPECT_EQ(_znajdz("— Tak.", teksty), std::nullopt);
  EXPECT_EQ(_znajdz("Wokulski wszedł do sklepu i", teksty), 0);
  // Without its ends the line is in both paragraphs; its first 12 characters only in one.
  EXPECT_EQ(_znajdz("ski wszedł do sklepu i za", teksty), 0);
  // Neither the middle nor the beginning is found; the last 12 characters decide.
  EXPECT_EQ(_znajdz("Tom wszedł do, no, sklepu i stanął", teksty), 1);
  EXPECT_EQ(_znajdz("Tego nie ma nigdzie w książce", teksty), std::nullopt);
  // Hyphenation, spaces and digits at the line do not matter.
  EXPECT_EQ(_znajdz("Zupeł\u00adnie in-ny 12 akapit", teksty), 2);
  // Only the range is searched, clipped to the list.
  EXPECT_EQ(_znajdz("Zupełnie inny akapit", teksty, 0, 2), std::nullopt);
  EXPECT_EQ(_znajdz("Zupełnie inny akapit", teksty, -4, 99), 2);
  EXPECT_EQ(_znajdz("Zupełnie inny akapit", teksty, 3), std::nullopt);
}

std::vector<Wiersz> linie(const std::vector<std::string>& teksty) {
  std::vector<Wiersz> w;
  for (const auto& t : teksty) w.push_back({50, 350, 0, t});
  return w;
}

TEST(PoczatkiStron, SequentialAndNeverBackwards) {
  auto tresc = [](int i) {
    return "Akapit numer " + std::string(1, static_cast<char>('a' + i % 26)) +
           std::string(1, static_cast<char>('a' + i / 26)) + " ciąg dalszy treści";
  };
  std::vector<std::string> teksty;
  for (int i = 0; i < 500; ++i) teksty.push_back(_znormalizuj(tresc(i)));
  teksty[4] = teksty[450] = _znormalizuj("Powtarzany wiersz w wielu rozdziałach");
  teksty[460] = _znormalizuj("Daleko w przodzie stoi ten akapit");
  const std::vector<std::vector<Wiersz>> strony = {
      linie({"krótki", "ab", "Akapit numer ca ciąg"}),                              // lines under 8 characters skipped
      linie({"Powtarzany wiersz w wielu rozdziałach"}),                             // the first at or after the cursor
      linie({"x", "y", "z"}),                                                       // nothing found: the start stays
      linie({"Daleko w przodzie stoi ten akapit", "Akapit numer fa ciąg dalszy"}),  // 400 or more ahead: next line
      linie({"Akapit numer ba ciąg dalszy"}),                                       // lies behind the cursor
      {},
  };
  EXPECT_EQ(_poczatki_stron(strony, teksty), (std::vector<int>{2, 4, 4, 5, 5, 5}));
  EXPECT_EQ(_poczatki_stron({{}, linie({"x"})}, teksty), (std::vector<int>{0, 0}));
}

TEST(Przypisz, WindowAroundThePageAndTargetsOncePerDirection) {
  Book book;
  Chapter c("R");
  for (int i = 0; i < 30; ++i)
    c.blocks.push_back(para("Akapit " + std::string(1, static_cast<char>('A' + i)) + " ma swoją własną treść numer " +
                            std::string(1, static_cast<char>('a' + i)) + std::string(1, static_cast<char>('z' - i))));
  c.blocks.push_back(para("Zdanie powtórzone w książce dwa razy."));  // 30
  c.blocks.push_back(para("Zdanie powtórzone w książce dwa razy."));  // 31
  book.chapters.push_back(c);
  const auto akap = akapity(book);
  auto tekst = [&](int i) { return akap[static_cast<std::size_t>(i)]->text; };

  // Ten pages, page k starting in paragraph 3k.
  std::vector<std::vector<Wiersz>> strony;
  for (int k = 0; k < 10; ++k) strony.push_back(linie({tekst(3 * k)}));

  std::vector<Problem> probl;
  probl.push_back({5, "wdowa", tekst(12)});  // window of page 5: from s(2)-2 = 4 to s(6)+3 = 21
  probl.back().glowne = {{tekst(12), -1}, {tekst(13), 1},  {tekst(12), -1},
                         {tekst(12), 1},  {tekst(25), -1}, {"— Tak.", 0}};
  probl.push_back({1, "lustro", tekst(0)});  // from s(0)-2 (0) to s(2)+3 = 9
  probl.back().glowne = {{tekst(8), 0}, {tekst(9), 0}};
  probl.push_back({10, "sierota", tekst(29)});  // from s(7)-2 = 19 to s(9)+3 = 30
  probl.back().cele = {{1, 1}};                 // rebuilt on every call
  probl.push_back({10, "rynna", tekst(30)});    // paragraph 30 lies outside the window

  przypisz(probl, akap, &strony);
  EXPECT_EQ(probl[0].akapit, 12);
  EXPECT_EQ(probl[0].cele, (std::vector<std::pair<int, int>>{{12, -1}, {13, 1}, {12, 1}}));
  EXPECT_EQ(probl[1].akapit, 0);
  EXPECT_EQ(probl[1].cele, (std::vector<std::pair<int, int>>{{8, 0}}));
  EXPECT_EQ(probl[2].akapit, 29);
  EXPECT_TRUE(probl[2].cele.empty());
  EXPECT_EQ(probl[3].akapit, std::nullopt);

  // Without pages (none or an empty list) every lookup searches the whole book: the far target is
  // found, the repeated sentence is ambiguous.
  const std::vector<std::vector<Wiersz>> bez;
  for (const auto* s : {static_cast<const std::vector<std::vector<Wiersz>>*>(nullptr), &bez}) {
    std::vector<Problem> p = {probl[0], probl[3]};
    przypisz(p, akap, s);
    EXPECT_EQ(p[0].cele, (std::vector<std::pair<int, int>>{{12, -1}, {13, 1}, {12, 1}, {25, -1}}));
    EXPECT_EQ(p[1].akapit, std::nullopt);
  }
}

// ---------------------------------------------------------------- planning

Problem problem(int strona, const std::string& rodzaj, std::optional<int> akapit,
                std::vector<std::pair<int, int>> cele) {
  Problem p{strona, rodzaj, "tekst"};
  p.akapit = akapit;
  p.cele = std::move(cele);
  return p;
}

// Paragraphs 0-9 in chapter 0, 10-19 in chapter 1, 20-29 in chapter 2.
const std::vector<int> ROZDZIALY = [] {
  std::vector<int> r;
  for (int i = 0; i < 30; ++i) r.push_back(i / 10);
  return r;
}();

bool rowne(const Stan& a, const Stan& b) {
  return a.korekty == b.korekty && a.wlasciciel == b.wlasciciel && a.proby == b.proby && a.poddane == b.poddane;
}

TEST(Plan, NothingToPlanLeavesTheStateAlone) {
  Stan stan;
  stan.korekty[3] = {-0.012, 100};
  stan.wlasciciel[3] = {"wdowa", 3};
  stan.proby[{"wdowa", 3}] = 1;
  const Stan przed = stan;
  EXPECT_FALSE(plan({}, stan, ROZDZIALY));
  EXPECT_FALSE(
      plan({problem(2, "wdowa", std::nullopt, {{1, -1}}), problem(3, "lustro", std::nullopt, {})}, stan, ROZDZIALY));
  EXPECT_TRUE(rowne(stan, przed));
}

TEST(Plan, CandidateListsInTableOrderUpToFourAttempts) {
  const std::vector<Problem> dwa_cele = {problem(4, "wdowa", 2, {{2, -1}, {5, -1}})};
  Stan stan;
  const Klucz k{"wdowa", 2};
  const std::vector<std::pair<int, Korekta>> kolejno = {
      {2, {-0.012, 100}}, {2, {-0.02, 97}}, {5, {-0.012, 100}}, {5, {-0.02, 97}}};
  for (std::size_t i = 0; i < kolejno.size(); ++i) {
    ASSERT_TRUE(plan(dwa_cele, stan, ROZDZIALY)) << i;
    // The earlier attempt is taken back, the next one applied, in the same call.
    EXPECT_EQ(stan.korekty, (Korekty{{kolejno[i].first, kolejno[i].second}})) << i;
    EXPECT_EQ(stan.wlasciciel, (std::map<int, Klucz>{{kolejno[i].first, k}}));
    EXPECT_EQ(stan.proby.at(k), static_cast<int>(i) + 1);
  }
  // Used up: the last attempt is taken back and the problem given up; nothing new.
  EXPECT_FALSE(plan(dwa_cele, stan, ROZDZIALY));
  EXPECT_TRUE(stan.korekty.empty());
  EXPECT_TRUE(stan.wlasciciel.empty());
  EXPECT_TRUE(stan.poddane.count(k));
  EXPECT_FALSE(plan(dwa_cele, stan, ROZDZIALY));

  // A target of either direction fills all four places: a second target is never reached.
  Stan s2;
  const std::vector<Problem> zero = {problem(4, "lustro", 2, {{2, 0}, {3, 0}})};
  const std::vector<Korekta> zmiany = {{-0.006, 100}, {0.006, 100}, {-0.012, 100}, {0.012, 100}};
  for (const Korekta& z : zmiany) {
    ASSERT_TRUE(plan(zero, s2, ROZDZIALY));
    EXPECT_EQ(s2.korekty, (Korekty{{2, z}}));
  }
  EXPECT_FALSE(plan(zero, s2, ROZDZIALY));

  // Loosening.
  Stan s3;
  ASSERT_TRUE(plan({problem(1, "sierota", 7, {{6, 1}})}, s3, ROZDZIALY));
  EXPECT_EQ(s3.korekty, (Korekty{{6, {0.012, 100}}}));
  ASSERT_TRUE(plan({problem(1, "sierota", 7, {{6, 1}})}, s3, ROZDZIALY));
  EXPECT_EQ(s3.korekty, (Korekty{{6, {0.02, 103}}}));
}

TEST(Plan, OneNewCorrectionPerChapterFirstByPage) {
  Stan stan;
  // An earlier attempt of the page-30 problem.
  stan.korekty[8] = {-0.012, 100};
  stan.wlasciciel[8] = {"sierota", 8};
  stan.proby[{"sierota", 8}] = 1;
  const std::vector<Problem> probl = {
      problem(30, "sierota", 8, {{8, -1}}),  // chapter 0, later page: waits
      problem(12, "wdowa", 1, {{1, -1}}),    // chapter 0
      problem(40, "wdowa", 15, {{15, 1}}),   // chapter 1
      problem(12, "lustro", 22, {{22, 0}}),  // chapter 2
      problem(13, "rynna", 23, {{23, 0}}),   // chapter 2, already taken in this call
  };
  ASSERT_TRUE(plan(probl, stan, ROZDZIALY));
  EXPECT_EQ(stan.korekty, (Korekty{{1, {-0.012, 100}}, {8, {-0.012, 100}}, {15, {0.012, 100}}, {22, {-0.006, 100}}}));
  EXPECT_EQ(stan.proby.at({"sierota", 8}), 1);
  EXPECT_FALSE(stan.proby.count({"lustro", 23}));
}

TEST(Plan, ProblemWithoutTargetsInItsChapterIsGivenUpAndLeavesTheChapterFree) {
  Stan stan;
  const std::vector<Problem> probl = {
      problem(2, "wdowa", 3, {{12, -1}, {25, 1}}),  // targets in other chapters
      problem(3, "sierota", 4, {}),                 // no targets
      problem(5, "lustro", 6, {{6, 0}}),
  };
  ASSERT_TRUE(plan(probl, stan, ROZDZIALY));
  EXPECT_EQ(stan.poddane, (std::set<Klucz>{{"wdowa", 3}, {"sierota", 4}}));
  EXPECT_EQ(stan.korekty, (Korekty{{6, {-0.006, 100}}}));
  EXPECT_FALSE(stan.proby.count({"wdowa", 3}));
}

TEST(Plan, ParagraphsOfOtherProblemsArePassedOverAndCountAsUsed) {
  Stan stan;
  // A problem that is gone keeps its correction and its paragraph.
  stan.korekty[5] = {0.012, 100};
  stan.wlasciciel[5] = {"sierota", 5};
  stan.proby[{"sierota", 5}] = 1;
  const Klucz k{"wdowa", 6};
  ASSERT_TRUE(plan({problem(9, "wdowa", 6, {{5, -1}, {6, -1}})}, stan, ROZDZIALY));
  EXPECT_EQ(stan.proby.at(k), 3);
  EXPECT_EQ(stan.korekty, (Korekty{{5, {0.012, 100}}, {6, {-0.012, 100}}}));
  EXPECT_EQ(stan.wlasciciel.at(5), (Klucz{"sierota", 5}));

  // Every remaining entry taken: given up, and its own last attempt taken back.
  Stan s2;
  s2.korekty[5] = {0.012, 100};
  s2.wlasciciel[5] = {"sierota", 5};
  s2.korekty[6] = {-0.012, 100};
  s2.wlasciciel[6] = k;
  s2.proby[k] = 2;
  EXPECT_FALSE(plan({problem(9, "wdowa", 6, {{6, -1}, {5, -1}})}, s2, ROZDZIALY));
  EXPECT_EQ(s2.korekty, (Korekty{{5, {0.012, 100}}}));
  EXPECT_TRUE(s2.poddane.count(k));
}

TEST(Plan, MirrorAndGutterOfOneParagraphShareAttemptsAndGivingUp) {
  Stan stan;
  ASSERT_TRUE(plan({problem(3, "rynna", 7, {{7, 0}})}, stan, ROZDZIALY));
  ASSERT_TRUE(plan({problem(3, "lustro", 7, {{7, 0}})}, stan, ROZDZIALY));
  EXPECT_EQ(stan.proby.at({"lustro", 7}), 2);
  EXPECT_EQ(stan.korekty, (Korekty{{7, {0.006, 100}}}));
  stan.poddane.insert({"lustro", 8});
  const Stan przed = stan;
  EXPECT_FALSE(plan({problem(3, "rynna", 8, {{8, 0}})}, stan, ROZDZIALY));
  EXPECT_TRUE(rowne(stan, przed));
}

}  // namespace
