// The page model of line fitting on designed chapters: how it breaks pages (footnotes split or
// carried, scene breaks), its calibration, the plan its dynamic programme makes, and how page lines
// are followed paragraph by paragraph.
#include "core/sklad/makieta.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/dociaganie_detail.hpp"
#include "core/sklad/przebiegi_detail.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace tarvo;
using namespace tarvo::core::export_;

namespace {

// A chapter of pages of `pojemnosc` slots whose heading takes `naglowek` of the first; each
// paragraph given by its lines, and where it may lose (-1) or gain (+1) one.
struct Akapit {
  int wierszy;
  std::vector<int> moze = {};
  int przypis = 0;
  bool scena = false;
};

Makieta rozdzial(int pojemnosc, int naglowek, const std::vector<Akapit>& akapity, int stron = 0) {
  Makieta m;
  m.pojemnosc = pojemnosc;
  m.naglowek = naglowek;
  m.scena = 2;
  m.stron_najwyzej = stron;
  int nr = 100;
  for (const Akapit& a : akapity) {
    AkapitMakiety am;
    am.nr = nr++;
    am.wierszy = a.wierszy;
    am.przypis = a.przypis;
    am.scena = a.scena;
    am.warianty[0] = a.wierszy;
    for (int k : a.moze) am.warianty[k] = a.wierszy + k;
    m.akapity.push_back(am);
  }
  return m;
}

TEST(Makieta, BreaksPagesAsTheTypesettingDoes) {
  struct Przypadek {
    const char* co;
    Makieta m;
    std::vector<int> strony;
    int bledy;
  };
  const std::vector<Przypadek> przypadki = {
      // 4 + 4 + 4 lines on pages of 5, the heading taking 2 of the first.
      {"lines only", rozdzial(5, 2, {{4}, {4}, {4}}), {3, 5, 4}, 1},
      // A scene break of 2 slots that does not fit moves to the next page.
      {"scene break", rozdzial(5, 0, {{4}, {3, {}, 0, true}}), {4, 3}, 0},
      // A footnote of 3 slots under the last line of the first paragraph: 1 + 3 fit in the 4 left.
      {"footnote fits", rozdzial(6, 0, {{2, {}, 3}, {6}}), {3, 5}, 1},
      // Two slots left under the line: the footnote is split, its rest taking the next page's top.
      {"footnote split", rozdzial(6, 0, {{3, {}, 4}, {6}}), {3, 4, 2}, 0},
      // One slot left: the line goes over with its footnote.
      {"footnote carried", rozdzial(6, 0, {{5, {}, 3}, {4}}), {4, 3, 2}, 1},
  };
  for (const auto& p : przypadki) {
    EXPECT_EQ(_wiersze_makiety(p.m), p.strony) << p.co;
    EXPECT_EQ(_bledy_makiety(p.m), p.bledy) << p.co;
  }
}

// A chapter on pages of 5 lines counted in twelfths, with a scene break of 31 twelfths of which
// the glyph's line ends at 21: `przed` lines, the break, and a paragraph of 3.
Makieta ze_scena(int przed, std::vector<int> moze = {}) {
  Makieta m = rozdzial(5 * 12, 0, {{przed, moze}, {3, {}, 0, true}});
  m.jednostek = 12;
  m.scena = 31;
  m.scena_glif = 21;
  return m;
}

TEST(Makieta, ASceneBreakIsBrokenInItsThreeParts) {
  struct Przypadek {
    const char* co;
    int przed;
    std::vector<int> strony;
    int bledy;
  };
  const std::vector<Przypadek> przypadki = {
      // Two lines left: the glyph fits and ends the page, the space below it is dropped.
      {"glyph just fits", 3, {3, 3}, 0},
      // One line left: not even the glyph fits; the break opens the next page with its space
      // above, and the page it left is a line short.
      {"glyph just does not", 4, {4, 2, 1}, 2},
      // A full page: the break opens the next one.
      {"at a page top", 5, {5, 2, 1}, 1},
      // Three lines left: the whole break fits but the line after it does not, and the room under
      // the glyph stays empty.
      {"break fits, its line not", 2, {2, 3}, 1},
      // Room for the break and a line after it: that line is an orphan.
      {"inside a page", 1, {2, 2}, 1},
  };
  for (const auto& p : przypadki) {
    const Makieta m = ze_scena(p.przed);
    EXPECT_EQ(_wiersze_makiety(m), p.strony) << p.co;
    EXPECT_EQ(_bledy_makiety(m), p.bledy) << p.co;
  }
  // A page left short by a break is a fault a plan cures: one more line before it, and the
  // glyph ends the page.
  const PlanRozdzialu plan = _zaplanuj_rozdzial(ze_scena(2, {1}));
  EXPECT_EQ(plan.kierunki, (std::map<int, int>{{100, 1}}));
  EXPECT_EQ(plan.bledy_po, 0);
}

TEST(Makieta, FootnotesStandOnThePageOfTheirReference) {
  // Pages of 8 lines; a footnote area takes a line above its notes once a page.
  struct Przypadek {
    const char* co;
    std::vector<Akapit> akapity;
    int od_konca;  // lines of the first paragraph after the one referring to its note
    std::vector<int> strony;
    int bledy;
  };
  const std::vector<Przypadek> przypadki = {
      // Two lines of note and its area's line fit under the fifth line.
      {"note just fits at the foot", {{5, {}, 2}, {6}}, 0, {5, 6}, 0},
      // Under the seventh no line of it fits: the line goes over with its note.
      {"note just does not", {{7, {}, 2}, {6}}, 0, {6, 5, 2}, 1},
      // One line of it fits under the sixth: the note is broken, its rest topping the next area.
      {"note broken over the page", {{6, {}, 3}, {6}}, 0, {6, 5, 1}, 1},
      // The note of the fourth line fits under it; the fifth fills the page, the last goes over.
      {"reference before the last line", {{6, {}, 2}, {6}}, 2, {5, 7}, 1},
      // Two notes on a page share one area: room is left for a line more.
      {"two notes, one area", {{2, {}, 1}, {2, {}, 1}, {1}, {6}}, 0, {5, 6}, 0},
      // A note longer than a page: five of its lines under its reference, a page of it, its last
      // three above the next paragraph.
      {"note longer than a page", {{2, {}, 15}, {4}}, 0, {2, 0, 4}, 0},
  };
  for (const auto& p : przypadki) {
    Makieta m = rozdzial(8, 0, p.akapity);
    m.nad_przypisami = 1;
    m.wiersz_przypisu = 1;
    m.akapity[0].przypis_od_konca = p.od_konca;
    EXPECT_EQ(_wiersze_makiety(m), p.strony) << p.co;
    EXPECT_EQ(_bledy_makiety(m), p.bledy) << p.co;
  }
}

TEST(Makieta, EachNoteOfAParagraphStandsUnderItsOwnLine) {
  // A paragraph of six lines with a note of a line under its first and one of two under its last:
  // the first fits under the first line; the last line has no room left for its note and goes
  // over with it, alone at the top of the next page. Both notes under the first line would have
  // filled the first page four lines early.
  Makieta m = rozdzial(8, 0, {{6}, {6}});
  m.nad_przypisami = 1;
  m.wiersz_przypisu = 1;
  m.akapity[0].przypis = 1;
  m.akapity[0].przypis_od_konca = 5;
  m.akapity[0].dalsze_przypisy = {{0, 2}};
  EXPECT_EQ(_wiersze_makiety(m), (std::vector<int>{5, 5, 2}));
  EXPECT_EQ(_bledy_makiety(m), 1);
}

TEST(Makieta, NotesKnownByTheirLinesAreBrokenAfterTheLinesThatFit) {
  // Pages of 8 lines of 10 units; a note's line takes 8, the gap above a note 12 (a note of n lines
  // 12 + 8 (n - 1)), the area's space above 10. Each chapter: a paragraph A with its notes, then
  // one of 10 lines. Counted by room alone, a broken note's rest would take a part of a line's
  // room, and notes of one line would be summed: each case then breaks its pages otherwise.
  struct Przypadek {
    const char* co;
    int wierszy;               // lines of A
    int od_konca;              // its lines after the one referring to the notes
    std::vector<int> noty;     // the notes' lines
    std::vector<int> strony;
  };
  const std::vector<Przypadek> przypadki = {
      // 60 free under the first line: 7 of the note's 8 lines; its last (12 with the area's 10)
      // tops page 2, which then holds five lines, not six.
      {"a note broken over the page", 5, 4, {8}, {1, 5, 8, 1}},
      // Under A's second line, 50 free: the note of 3 lines (28), then 2 of the 6 of the next;
      // its other 4 (36) and the area's space leave page 2 room for three lines.
      {"two notes in one area, the second broken", 3, 1, {3, 6}, {2, 3, 8}},
      // After the note of 3 lines 2 units are left, not enough for the next note's first line:
      // it waits for page 2 whole, its line stays.
      {"a later note waits for the next page", 4, 0, {3, 1}, {4, 5, 5}},
      // 10 free under A's last line, less than a note's first line (12): the line goes over.
      {"the line goes over with its note", 6, 0, {2}, {5, 5, 6}},
  };
  for (const auto& p : przypadki) {
    Makieta m = rozdzial(80, 0, {{p.wierszy}, {10}});
    m.jednostek = 10;
    m.nad_przypisami = 10;
    m.wiersz_przypisu = 8;
    m.odstep_przypisow = 12;
    m.akapity[0].noty = {{p.od_konca, p.noty}};
    EXPECT_EQ(_wiersze_makiety(m), p.strony) << p.co;
  }
}

TEST(Makieta, AReBrokenParagraphKeepsItsReferenceWhereItsTextComesTo) {
  // Pages of 8 lines of 10 units as above; six lines, then a paragraph of 8 with a note of a line,
  // set a line shorter or longer. A reference at the start of its third line, a quarter into its
  // text, comes to the second line of the tighter setting, whose lines are fuller; one at the end
  // of its second, to the third of the looser. By the share of lines alone it would stay on the
  // third and the second: the page would end one line otherwise.
  struct Przypadek {
    const char* co;
    int kierunek;
    int od_konca;
    double miejsce;
    std::vector<int> strony;
  };
  const std::vector<Przypadek> przypadki = {
      // The second line cannot take its note's first line under it: it goes over.
      {"tighter", -1, 5, 0.28, {7, 5, 1}},
      {"looser", +1, 6, 0.267, {8, 5, 2}},
  };
  for (const auto& p : przypadki) {
    Makieta m = rozdzial(80, 0, {{6}, {8, {p.kierunek}}});
    m.jednostek = 10;
    m.nad_przypisami = 10;
    m.wiersz_przypisu = 8;
    m.odstep_przypisow = 12;
    m.akapity[1].noty = {{p.od_konca, {1}, p.miejsce}};
    EXPECT_EQ(_wiersze_makiety(m, {{101, p.kierunek}}), p.strony) << p.co;
  }
}

TEST(Makieta, CalibrationReproducesThePdfOrSaysItCannot) {
  // The PDF holds one line fewer on the second page than the model thinks (an unmodelled gap).
  Makieta m = rozdzial(5, 0, {{3}, {3}, {3}, {3}});
  ASSERT_EQ(_wiersze_makiety(m), (std::vector<int>{5, 5, 2}));
  ASSERT_TRUE(_skalibruj(m, {5, 4, 3}));
  EXPECT_EQ(_wiersze_makiety(m), (std::vector<int>{5, 4, 3}));

  // Lines the model does not have: no capacities can give them.
  Makieta n = rozdzial(5, 0, {{3}, {3}});
  EXPECT_FALSE(_skalibruj(n, {5, 5, 5}));
}

TEST(Makieta, OnePlanForAllTheFaultsOfAChapter) {
  struct Przypadek {
    const char* co;
    Makieta m;
    std::map<int, int> plan;
    int po;
  };
  const std::vector<Przypadek> przypadki = {
      // 2 + 5 lines on a page of 6: the second paragraph's last line tops page 2 alone. Tightening
      // it pulls that line back.
      {"widow tightened", rozdzial(6, 0, {{2}, {5, {-1}}, {4}}), {{101, -1}}, 0},
      // Its first line ends page 1 alone: loosening the paragraph before pushes it over.
      {"orphan loosened", rozdzial(6, 0, {{5, {1}}, {4}}), {{100, 1}}, 0},
      // Curing the first fault makes another a page later: both changes are made at once.
      {"two at once", rozdzial(6, 0, {{5, {-1}}, {2}, {5, {-1}}, {2}}), {{100, -1}, {102, -1}}, 0},
      // Nothing that can change: the chapter stays as it is.
      {"inflexible", rozdzial(6, 0, {{5}, {4}}), {}, 1},
  };
  for (const auto& p : przypadki) {
    ASSERT_GT(_bledy_makiety(p.m), 0) << p.co;
    const PlanRozdzialu plan = _zaplanuj_rozdzial(p.m);
    EXPECT_EQ(plan.kierunki, p.plan) << p.co;
    EXPECT_EQ(plan.bledy_po, p.po) << p.co;
    EXPECT_EQ(_bledy_makiety(p.m, plan.kierunki), p.po) << p.co;
  }
}

TEST(Makieta, NoChapterTakesAnotherPage) {
  // Two full pages; loosening the first paragraph cures its neighbour's orphan and widow but pushes
  // the last line onto a third page. Held to its two pages the chapter stays as it is.
  Makieta m = rozdzial(4, 0, {{3, {1}}, {2}, {2}, {1}});
  ASSERT_EQ(_wiersze_makiety(m), (std::vector<int>{4, 4}));
  m.stron_najwyzej = 2;
  const PlanRozdzialu z_limitem = _zaplanuj_rozdzial(m);
  EXPECT_TRUE(z_limitem.kierunki.empty());
  EXPECT_EQ(z_limitem.bledy_po, 2);
  EXPECT_EQ(z_limitem.stron_po, 2);
  m.stron_najwyzej = 0;
  const PlanRozdzialu bez = _zaplanuj_rozdzial(m);
  EXPECT_EQ(bez.kierunki, (std::map<int, int>{{100, 1}}));
  EXPECT_EQ(bez.bledy_po, 0);
  EXPECT_EQ(bez.stron_po, 3);
}

TEST(Makieta, TakingACorrectionBackIsAChoice) {
  // A correction in force now makes the widow; taking it back cures it.
  Makieta m = rozdzial(6, 0, {{2}, {5, {}}, {4}});
  m.akapity[1].kierunek = 1;
  m.akapity[1].warianty = {{1, 5}, {0, 4}};
  const PlanRozdzialu plan = _zaplanuj_rozdzial(m);
  EXPECT_EQ(plan.kierunki, (std::map<int, int>{{101, 0}}));
  EXPECT_EQ(plan.bledy_po, 0);
}

TEST(Makieta, APlanShowsNoRepetitionAndCarriesNoHyphenThatThePageBreaksNowAvoid) {
  // Pages of 6. The second paragraph's last line tops page 2 alone; tightening the first cures it
  // at the least cost, but moves the fourth paragraph up a line, so its page break falls between
  // its third and fourth lines instead of its second and third. Loosening the third as well keeps
  // that break where it is.
  auto chapter = [](const ParyWierszy& pary) {
    Makieta m = rozdzial(6, 0, {{3, {-1, 1}}, {4}, {3, {1}}, {6}});
    m.akapity[3].pary = pary;
    return m;
  };
  const std::map<int, int> tightened = {{100, -1}}, held = {{100, -1}, {102, 1}};
  struct Przypadek {
    const char* co;
    ParyWierszy pary;
    std::map<int, int> plan;
  };
  const std::vector<Przypadek> przypadki = {
      {"nothing to show", {}, tightened},
      // Its second and third lines end (or start) with one word: a page break hides it now.
      {"a hidden repetition", {{1}, {}}, held},
      // Its third line ends in a hyphen, the fourth under it on the same page now.
      {"a hyphen on one page", {{}, {2}}, held},
  };
  for (const auto& p : przypadki) {
    const Makieta m = chapter(p.pary);
    ASSERT_EQ(_wiersze_makiety(m), (std::vector<int>{6, 6, 4})) << p.co;
    const PlanRozdzialu plan = _zaplanuj_rozdzial(m);
    EXPECT_EQ(plan.kierunki, p.plan) << p.co;
    EXPECT_EQ(plan.bledy_po, 0) << p.co;
  }
}

Wiersz w(const std::string& t) { return {0, 100, 0, t, false}; }

TEST(Makieta, LinePairsAPageBreakHidesOrKeepsTogether) {
  const double size = 10;
  // One paragraph over two pages, the page break between two lines ending in one word; on the
  // first page a repetition in plain sight and a hyphen followed on the same page; then a second
  // paragraph whose first line repeats the word its neighbour on the page before starts with.
  const std::vector<std::vector<Wiersz>> strony = {
      {w("Ala idzie do domu"), w("i kot idzie do domu"), w("a potem naj-"), w("lepiej wraca do sklepu")},
      {w("gdy pies wraca do sklepu"), w("i koniec."), w("Potem drugi"), w("Potem trzeci")},
  };
  const std::vector<std::vector<int>> akapity = {{0, 0, 0, 0}, {0, 0, 1, 1}};
  const std::vector<ParyWierszy> pary = _pary_wierszy(strony, akapity, 2, size);
  ASSERT_EQ(pary.size(), 2u);
  EXPECT_EQ(pary[0].powtorzenia, (std::vector<int>{3}));  // "sklepu" over the page turn
  EXPECT_EQ(pary[0].dzielenia, (std::vector<int>{2}));    // "naj-" with its rest under it
  EXPECT_TRUE(pary[1].powtorzenia.empty());               // "Potem" twice, but on one page already
  EXPECT_TRUE(pary[1].dzielenia.empty());
}

TEST(Makieta, PageLinesFollowTheParagraphs) {
  const std::vector<std::string> teksty = {_znormalizuj("Ala ma kota i psa, a kot ma Alę."),
                                           _znormalizuj("Drugi akapit biegnie przez trzy strony aż do końca."),
                                           _znormalizuj("Trzeci.")};
  // The first over two pages, the second over three, a scene-break line between the second and
  // the third at a page's top, and a hyphenated break and a footnote number on the way.
  const std::vector<std::vector<Wiersz>> strony = {
      {w("Ala ma kota"), w("i psa, a")},
      {w("kot ma Alę.12"), w("Drugi akapit bieg-")},
      {w("nie przez trzy")},
      {w("strony aż do końca."), w("* * *")},
      {w("* * *"), w("Trzeci.")},
  };
  EXPECT_EQ(_akapity_wierszy(strony, teksty), (std::vector<std::vector<int>>{{0, 0}, {0, 1}, {1}, {1, -1}, {-1, 2}}));
}

TEST(Makieta, AStanzaIsTheUnitOfWidowsAndOrphansInVerse) {
  // Stanzas 0 (4 lines) and 1 (3 lines) and 2 (2 lines) over four pages, with a prose paragraph 3
  // between: page 1 ends inside stanza 0, page 2 opens with its last line alone and ends with
  // stanza 1's first line alone, page 3 holds the rest of stanza 1 and stanza 2's first line and
  // page 4 its last with the prose paragraph. The reader of lines took every short verse line for a
  // paragraph's end and saw faults inside the stanzas.
  const std::vector<std::vector<Wiersz>> strony = {
      {w("a1"), w("a2"), w("a3")},
      {w("a4"), w("p1"), w("p2"), w("b1")},
      {w("b2"), w("b3"), w("c1")},
      {w("c2"), w("p3")},
  };
  const std::vector<std::vector<int>> akapity = {{0, 0, 0}, {0, 3, 3, 1}, {1, 1, 2}, {2, 4}};
  const std::vector<bool> zwrotka = {true, true, true, false, false};
  std::vector<Problem> probl = {
      Problem{1, "sierota", "a3"},        // a line inside a stanza: no fault
      Problem{2, "przeniesienie", "b1"},  // kept as it is
      Problem{3, "wdowa", "b2"},          // inside a stanza again
  };
  _zwrotki(probl, strony, akapity, zwrotka);
  std::vector<std::tuple<int, std::string, std::string>> got;
  for (const Problem& p : probl) got.emplace_back(p.strona, p.rodzaj, p.tekst);
  EXPECT_EQ(got, (std::vector<std::tuple<int, std::string, std::string>>{{2, "wdowa", "a4"},
                                                                         {2, "sierota", "b1"},
                                                                         {2, "przeniesienie", "b1"},
                                                                         {3, "sierota", "c1"},
                                                                         {4, "wdowa", "c2"}}));
}

TEST(Makieta, APageRunningPastTheTextBlockIsFound) {
  // Two chapters of lines 12 pt apart; the block's last line stands at y = 100. Page 2 of the first
  // ends most of a line low, page 3 half a point (what reading at whole points may give a line on
  // the grid), until it reads a point low; a chapter's last page (4, 7) is no fault, whatever its
  // end.
  auto strona = [](double dol) {
    return std::vector<Wiersz>{{0, 100, dol + 12, "x", false}, {0, 100, dol, "y", false}};
  };
  modele::Ocena o;
  o.strony = {strona(100), strona(91), strona(99.5), strona(60), strona(100), strona(100), strona(80)};
  o.akapity = {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {2, 2}};
  const std::vector<int> rozdzial = {0, 0, 1};
  EXPECT_EQ(modele::dlugie_strony(o, rozdzial, 2), (std::vector<int>{1}));
  o.strony[2].back().y = 99;
  EXPECT_EQ(modele::dlugie_strony(o, rozdzial, 2), (std::vector<int>{1, 2}));
  // Off the grid (stanzas set apart) a page may end up to a third of a line low.
  EXPECT_EQ(modele::dlugie_strony(o, rozdzial, 2, false), (std::vector<int>{1}));
  o.strony[2].back().y = 95.5;
  EXPECT_EQ(modele::dlugie_strony(o, rozdzial, 2, false), (std::vector<int>{1, 2}));

  // Every page with notes: the body ends wherever its notes let it, the notes at y = 60; page 5's
  // notes end two points low.
  o.strony = {strona(130), strona(115), strona(145), strona(130), strona(100), strona(120), strona(80)};
  o.przypisy.assign(o.strony.size(), PolePrzypisow{});
  for (std::size_t s = 0; s < o.strony.size(); ++s) o.przypisy[s].wiersze = {{75, 1}, {s == 5 ? 58.0 : 60.0, 0}};
  EXPECT_EQ(modele::dlugie_strony(o, rozdzial, 2), (std::vector<int>{5}));
}

}  // namespace
