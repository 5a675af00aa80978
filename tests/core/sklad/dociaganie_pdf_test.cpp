// Line fitting on PDFs typeset by the real Typst compiler: the body lines of the pages and the
// page-end problems found on designed pages.
#include "core/sklad/dociaganie.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/typeset.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core::export_;
using tarvo::test_support::typeset;

namespace {

// Wide pages, body text at 10.5 pt; every line placed by hand at `dy` points from the top.
const char* const STRONA =
    "#set page(width: 160mm, height: 200mm, margin: 10mm)\n"
    "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 10.5pt)\n";

std::string wiersz(double dy, const std::string& tresc, double dx = 0) {
  return "#place(top + left, dx: " + std::to_string(dx) + "pt, dy: " + std::to_string(dy) + "pt)[" + tresc + "]\n";
}

std::vector<std::string> teksty(const std::vector<Wiersz>& w) {
  std::vector<std::string> out;
  for (const Wiersz& l : w) out.push_back(l.tekst);
  return out;
}

class WierszeStron : public ::testing::Test {
 protected:
  util::TempDir dir_{"dociaganie"};
  fs::path pdf(const std::string& name, const std::string& body) { return typeset(dir_.path(), name, STRONA + body); }
};

TEST_F(WierszeStron, BodyLinesTopToBottomWithWhiteSpaceCollapsed) {
  const fs::path p = pdf("proste", wiersz(0, "Pierwszy wiersz tekstu,") + wiersz(14, "drugi~wiersz  z twardą spacją") +
                                       wiersz(28, "i trzeci.") + wiersz(42, "Czwarty wiersz", 12.6));
  const auto strony = wiersze_stron(p, 10.5);
  ASSERT_EQ(strony.size(), 1u);
  const auto& w = strony[0];
  EXPECT_EQ(teksty(w), (std::vector<std::string>{"Pierwszy wiersz tekstu,", "drugi wiersz z twardą spacją", "i trzeci.",
                                                 "Czwarty wiersz"}));
  for (std::size_t i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w[i].y, std::round(w[i].y));
    EXPECT_FALSE(w[i].wciety);
    if (i) { EXPECT_EQ(w[i - 1].y - w[i].y, 14); }
  }
  EXPECT_NEAR(w[3].x0 - w[0].x0, 12.6, 0.3);
  EXPECT_GT(w[0].x1, w[2].x1);
}

TEST_F(WierszeStron, OtherTypeSizesAndFoliosAreNotBodyText) {
  const fs::path p =
      pdf("rozmiary", wiersz(0, "Tekst główny na początku strony.") +
                          wiersz(14, "#text(size: 8pt)[Przypis składany ośmiopunktowym.]") +
                          wiersz(28, "#text(size: 11pt)[Wiersz w jedenastu punktach zostaje.]") +
                          wiersz(42, "#text(size: 9.8pt)[Dziewięć i osiem dziesiątych odpada.]") +
                          wiersz(56, "#text(size: 16pt)[Tytuł rozdziału]") + wiersz(76, "17") + wiersz(90, "– 17 –") +
                          wiersz(104, "¹²") + wiersz(118, "17.") + wiersz(132, "#text(size: 8pt)[23]"));
  const auto strony = wiersze_stron(p, 10.5);
  ASSERT_EQ(strony.size(), 1u);
  EXPECT_EQ(teksty(strony[0]), (std::vector<std::string>{"Tekst główny na początku strony.",
                                                         "Wiersz w jedenastu punktach zostaje.", "– 17 –", "17."}));
}

TEST_F(WierszeStron, FirstLineFarAboveTheRestIsARunningHead) {
  struct Przypadek {
    std::vector<double> dy;
    bool zostaje;
  };
  // Gaps 17 and 10: 17 > 1.6 × 10, the first line goes, even though it is body text. Gaps 16 and 10
  // keep it; a page of two lines never loses one.
  const std::vector<Przypadek> przypadki = {
      {{0, 17, 27, 37}, false}, {{0, 16, 26, 36}, true}, {{0, 40}, true}, {{0, 30, 40}, false}};
  int n = 0;
  for (const auto& pr : przypadki) {
    std::string body;
    for (std::size_t i = 0; i < pr.dy.size(); ++i)
      body += wiersz(pr.dy[i], "Wiersz numer " + std::string(1, static_cast<char>('A' + i)));
    const auto strony = wiersze_stron(pdf("pagina" + std::to_string(n++), body), 10.5);
    ASSERT_EQ(strony.size(), 1u);
    ASSERT_FALSE(strony[0].empty());
    EXPECT_EQ(strony[0].size(), pr.zostaje ? pr.dy.size() : pr.dy.size() - 1) << pr.dy[1];
    EXPECT_EQ(strony[0][0].tekst, pr.zostaje ? "Wiersz numer A" : "Wiersz numer B") << pr.dy[1];
  }
}

TEST_F(WierszeStron, ARunningHeadStandsAboveTheBody) {
  // Body lines 11 pt apart from 30 pt down. A head in body size above them goes; a scene-break
  // line at the body's top stands apart as much but stays, and under a head (its space above kept,
  // its gap below it nearly as wide as the head's) it stays while the head goes; and a footnote
  // number raised on a third line no longer makes the first line look set apart.
  auto tresc = [](double od, int ile, const std::string& co) {
    std::string s;
    for (int i = 0; i < ile; ++i) s += wiersz(od + 11 * i, co + " wiersz " + std::to_string(i + 1));
    return s;
  };
  const std::string przypis = "#text(size: 6pt, baseline: -5.6pt)[38]";
  const fs::path p =
      pdf("gora", tresc(30, 6, "Zwykły") + "#pagebreak()\n" + tresc(30, 6, "Drugi") + "#pagebreak()\n" +
                      wiersz(0, "Żywa pagina") + tresc(30, 5, "Trzeci") + "#pagebreak()\n" +
                      wiersz(30, "\\* \\* \\*", 150) + tresc(60, 4, "Czwarty") + "#pagebreak()\n" +
                      wiersz(30, "Pierwszy wiersz strony") + wiersz(41, "drugi") +
                      wiersz(52, "trzeci z numerem przypisu" + przypis) + tresc(63, 3, "Piąty") + "#pagebreak()\n" +
                      wiersz(8, "Żywa pagina") + wiersz(38.6, "\\* \\* \\*", 150) + tresc(58.2, 5, "Szósty"));
  const auto strony = wiersze_stron(p, 10.5);
  ASSERT_EQ(strony.size(), 6u);
  ASSERT_EQ(strony[5].size(), 6u);
  EXPECT_EQ(strony[5].front().tekst, "* * *");
  EXPECT_EQ(strony[2].front().tekst, "Trzeci wiersz 1");
  EXPECT_EQ(strony[3].front().tekst, "* * *");
  ASSERT_EQ(strony[4].size(), 6u);
  EXPECT_EQ(strony[4].front().tekst, "Pierwszy wiersz strony");
  // The raised number leaves its line where the line's text is.
  EXPECT_EQ(strony[4][1].y - strony[4][2].y, 11);
  EXPECT_EQ(strony[4][2].tekst, "trzeci z numerem przypisu38");
}

TEST_F(WierszeStron, PiecesJoinALineByItsFirstPieceCentre) {
  // 0.45 × 10.5 = 4.725 pt: a piece 4.6 pt lower joins the line, one 4.8 pt lower opens its own;
  // pieces at one height join however far apart they stand.
  const fs::path p =
      pdf("laczenie", wiersz(0, "Lewa kolumna") + wiersz(0, "prawa kolumna", 250) + wiersz(40, "Wyżej") +
                          wiersz(44.6, "niżej", 120) + wiersz(80, "Osobno") + wiersz(84.8, "oddzielnie", 120));
  const auto strony = wiersze_stron(p, 10.5);
  ASSERT_EQ(strony.size(), 1u);
  const auto& w = strony[0];
  EXPECT_EQ(teksty(w), (std::vector<std::string>{"Lewa kolumna prawa kolumna", "Wyżej niżej", "Osobno", "oddzielnie"}));
  EXPECT_GT(w[0].x1 - w[0].x0, 250);
}

TEST_F(WierszeStron, TextAtAnAngleAcrossThePageIsNoBodyLine) {
  std::string body;
  for (int i = 0; i < 12; ++i)
    body += wiersz(14.0 * i, "Wiersz tekstu głównego numer " + std::to_string(i + 1) + " ciągnie się przez stronę");
  const auto bez = wiersze_stron(pdf("bez_znaku", body), 10.5);
  const auto ze =
      wiersze_stron(pdf("ze_znakiem",
                        "#place(top + left, dx: 20pt, dy: 30pt, rotate(-30deg, reflow: true, text(size: "
                        "10.5pt)[Egzemplarz dla Jana Kowalskiego · ABCD-1234 · Egzemplarz dla Jana Kowalskiego]))\n" +
                            body),
                    10.5);
  ASSERT_EQ(ze.size(), 1u);
  EXPECT_EQ(teksty(ze[0]), teksty(bez[0]));
  for (std::size_t i = 0; i < ze[0].size(); ++i) EXPECT_EQ(ze[0][i].x0, bez[0][i].x0);
}

TEST_F(WierszeStron, OneEntryPerPageEvenWithoutText) {
  const fs::path p =
      pdf("puste", wiersz(0, "Strona pierwsza") + "#pagebreak()\n#pagebreak()\n" + wiersz(0, "Strona trzecia"));
  const auto strony = wiersze_stron(p, 10.5);
  ASSERT_EQ(strony.size(), 3u);
  EXPECT_EQ(teksty(strony[0]), (std::vector<std::string>{"Strona pierwsza"}));
  EXPECT_TRUE(strony[1].empty());
  EXPECT_EQ(teksty(strony[2]), (std::vector<std::string>{"Strona trzecia"}));

  // A PDF without pages.
  const std::string pusty =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 "
      ">>\nendobj\n"
      "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000058 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R >>\n"
      "startxref\n110\n%%EOF\n";
  test_support::write_bytes(dir_.path() / "bez_stron.pdf", pusty);
  EXPECT_TRUE(wiersze_stron(dir_.path() / "bez_stron.pdf", 10.5).empty());
}

TEST_F(WierszeStron, UnreadableFileIsAnError) {
  test_support::write_bytes(dir_.path() / "zly.pdf", "to nie jest PDF");
  EXPECT_THROW(wiersze_stron(dir_.path() / "zly.pdf", 10.5), util::pdf::PdfError);
  EXPECT_THROW(analiza(dir_.path() / "brak.pdf", 10.5, 12.6), util::pdf::PdfError);
}

// ---------------------------------------------------------------- problems of designed pages

// Pages of exactly ten lines: line boxes of 1 em and 0.5 em between lines and paragraphs. Every
// line of a paragraph is set by hand; all but the last are stretched to the full measure.
const char* const KSIAZKA =
    "#set page(width: 110mm, height: 152.25pt + 30mm, margin: (x: 15mm, top: 15mm, bottom: 15mm))\n"
    "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 10.5pt, top-edge: 0.8em, bottom-edge: -0.2em, "
    "hyphenate: false,\n"
    "  costs: (widow: 0%, orphan: 0%))\n"
    "#set par(justify: true, leading: 0.5em, spacing: 0.5em, first-line-indent: (amount: 1.2em, all: true))\n";

// Distinct words, so that no two lines share a first or last word.
std::string slowo(int i) {
  static const char* const sylaby[] = {"ka", "lo", "mi", "ro", "te", "su", "pa", "ne", "wo", "zy", "bi", "gu"};
  std::string s;
  for (int k = 0, n = i; k < 3; ++k, n /= 12) s += sylaby[n % 12];
  return s;
}

// A paragraph of `n` lines numbered from `od`; the last line is `ostatni` (set short).
std::string akapit(int& nr, int n, const std::string& ostatni) {
  std::string s;
  for (int i = 0; i < n - 1; ++i, ++nr) {
    for (int k = 0; k < 4; ++k) s += slowo(nr * 5 + k) + " ";
    s += slowo(nr * 5 + 4) + (i % 3 == 1 ? "," : "") + " #linebreak(justify: true)\n";
  }
  return s + ostatni + "\n\n";
}

TEST(Analiza, WidowAndOrphanOnTheRightPagesWithTheirCandidates) {
  util::TempDir dir("dociaganie");
  int nr = 0;
  std::string src = KSIAZKA;
  src += akapit(nr, 3, "koniec raz.");                                 // page 1: lines 1-3
  src += akapit(nr, 8, "wdowa dwa.");                                  // page 1: 4-10, page 2: 1
  src += akapit(nr, 8, "sześć siedem osiem dziewięć dziesięć trzy.");  // page 2: 2-9
  src += akapit(nr, 6, "koniec trzeciego akapitu.");                   // page 2: 10 (an orphan), page 3: 1-5
  src += akapit(nr, 6, "ostatni wiersz książki.");                     // page 3: 6-10, page 4: 1
  const fs::path pdf = typeset(dir.path(), "ksiazka", src);

  const auto [strony, probl] = analiza(pdf, 10.5, 12.6);
  ASSERT_EQ(strony.size(), 4u);
  EXPECT_EQ(strony[0].size(), 10u);
  EXPECT_EQ(strony[1].size(), 10u);
  EXPECT_EQ(strony[2].size(), 10u);
  EXPECT_TRUE(strony[1][1].wciety);
  EXPECT_FALSE(strony[1][0].wciety);
  EXPECT_EQ(strony[1][0].tekst, "wdowa dwa.");

  const std::string p1_koniec = strony[0][2].tekst;  // "koniec raz."
  const std::string p2_koniec = strony[1][8].tekst;  // the long end of the third paragraph
  const std::string sierota = strony[1][9].tekst;
  EXPECT_EQ(p1_koniec, "koniec raz.");

  ASSERT_EQ(probl.size(), 2u);
  EXPECT_EQ(probl[0].strona, 2);
  EXPECT_EQ(probl[0].rodzaj, "wdowa");
  EXPECT_EQ(probl[0].tekst, "wdowa dwa.");
  EXPECT_EQ(probl[0].glowne, (std::vector<std::pair<std::string, int>>{{"wdowa dwa.", -1}, {p1_koniec, -1}}));
  EXPECT_EQ(probl[1].strona, 2);
  EXPECT_EQ(probl[1].rodzaj, "sierota");
  EXPECT_EQ(probl[1].tekst, sierota);
  EXPECT_EQ(probl[1].glowne,
            (std::vector<std::pair<std::string, int>>{{"wdowa dwa.", -1}, {p2_koniec, 1}, {p1_koniec, -1}}));
  EXPECT_EQ(problemy(pdf, 10.5, 12.6).size(), 2u);
}

TEST(Analiza, CarriedWordAtThePageEnd) {
  util::TempDir dir("dociaganie");
  int nr = 0;
  std::string src = KSIAZKA;
  src += akapit(nr, 9, "zdanie kończy pierwszy akapit.");
  src += "Drugi akapit przenosi wy- #linebreak(justify: true)\nraz na następną stronę.\n";
  const fs::path pdf = typeset(dir.path(), "przeniesienie", src);
  const auto probl = problemy(pdf, 10.5, 12.6);
  ASSERT_EQ(probl.size(), 2u);
  // The page's last line is also the first line of a paragraph running on: an orphan as well.
  EXPECT_EQ(probl[0].rodzaj, "sierota");
  EXPECT_EQ(probl[1].rodzaj, "przeniesienie");
  EXPECT_EQ(probl[1].strona, 1);
  EXPECT_EQ(probl[1].tekst, "Drugi akapit przenosi wy-");
  ASSERT_GE(probl[1].glowne.size(), 2u);
  EXPECT_EQ(probl[1].glowne[0], (std::pair<std::string, int>{"Drugi akapit przenosi wy-", -1}));
  EXPECT_EQ(probl[1].glowne[1], (std::pair<std::string, int>{"Drugi akapit przenosi wy-", 1}));
}

}  // namespace
