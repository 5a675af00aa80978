#include "core/importers/pdf_in.hpp"
#include "core/importers/pdf_in_detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "../../support/rozrzucone.hpp"
#include "../../support/typeset.hpp"
#include "../../support/prepress_pdf_fixtures.hpp"
#include "core/importers/dispatch.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace tarvo::core::importers {
namespace {

namespace fs = std::filesystem;
using test_support::typeset;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A line of a page: top edge y1, height = size.
Line L(std::string text, double x0, double y1, double x1 = 350, double size = 11, int page = 0) {
  Line l;
  l.text = std::move(text);
  l.x0 = x0;
  l.x1 = x1;
  l.y1 = y1;
  l.y0 = y1 - size;
  l.size = size;
  l.page = page;
  return l;
}

std::vector<std::string> texts_at(const std::vector<Line>& lines, const std::set<std::size_t>& positions) {
  std::vector<std::string> out;
  for (std::size_t i : positions) out.push_back(lines[i].text);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Fonts, hyphens, percentiles, the scan test

TEST(PdfLine, BoldAndItalicFromFontNames) {
  struct Case {
    std::set<std::string> fonts;
    bool bold, italic;
  };
  const std::vector<Case> cases = {
      {{"ABCDEF+MinionPro-Semibold"}, true, false},
      {{"Garamond-Black"}, true, false},
      {{"Futura-HEAVY"}, true, false},
      {{"Avenir-DemiOblique"}, true, true},
      {{"Times-BoldItalic"}, true, true},
      {{"Times-It"}, false, false},  // abbreviated italic is not recognised
      {{"Helvetica-Oblique"}, false, true},
      {{"LibertinusSerif-Regular", "LibertinusSerif-Bold"}, true, false},  // one bold word
      {{}, false, false},
  };
  for (const Case& c : cases) {
    Line l;
    l.fonts = c.fonts;
    EXPECT_EQ(l.is_bold(), c.bold) << ::testing::PrintToString(c.fonts);
    EXPECT_EQ(l.is_italic(), c.italic) << ::testing::PrintToString(c.fonts);
  }
}

TEST(PdfDehyphenate, JoinsLinesAndUndoesWordBreaks) {
  struct Case {
    std::string prev, nxt, joined;
    bool uncertain;
  };
  const std::vector<Case> cases = {
      {"wielkie przenie-", "sienie", "wielkie przeniesienie", false},
      {"flaga biało-", "czerwona", "flaga biało-czerwona", true},
      {"nowy Wice-", "prezes", "nowy Wice-prezes", true},   // stems ignore case
      {"SPOŁECZ-", "ny", "SPOŁECZ-ny", true},               // Polish capitals too
      {"przenie\u00AD", "sienie", "przeniesienie", false},  // soft hyphen
      {"przenie\u2010", "sienie", "przeniesienie", false},  // U+2010
      {"XYZ-", "Abc", "XYZ- Abc", false},                   // capital second member
      {"lata 2020-", "2021", "lata 2020- 2021", false},     // a range
      {"e-", "mail", "email", false},
      {"i wtedy –", "poszedł", "i wtedy – poszedł", false},  // en dash
      {"i wtedy —", "poszedł", "i wtedy — poszedł", false},
      {"koniec -", "dalej", "koniec - dalej", false},  // hyphen not after a word
      {"zdanie.", "Dalej", "zdanie. Dalej", false},
      {"żół-", "ć", "żółć", false},
      {"żół-", "„cytat", "żół- „cytat", false},
  };
  for (const Case& c : cases) {
    const auto [joined, uncertain] = _dehyphenate(c.prev, c.nxt);
    EXPECT_EQ(joined, c.joined) << c.prev << " | " << c.nxt;
    EXPECT_EQ(uncertain, c.uncertain) << c.prev << " | " << c.nxt;
  }
}

TEST(PdfPercentile, RoundsTheIndexHalfToEven) {
  auto range = [](int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
  };
  EXPECT_EQ(_pct(range(6), 0.1), 0);
  EXPECT_EQ(_pct(range(6), 0.9), 4);   // 4.5 goes to 4
  EXPECT_EQ(_pct(range(16), 0.1), 2);  // 1.5 goes to 2
  EXPECT_EQ(_pct(range(16), 0.9), 14);
  EXPECT_EQ(_pct(range(26), 0.1), 2);  // 2.5 goes to 2
  EXPECT_EQ(_pct(range(26), 0.9), 22);
  EXPECT_EQ(_pct({}, 0.5), 0.0);
  EXPECT_EQ(_pct(range(3), 2.0), 2);  // clamped
}

TEST(PdfScanTest, FewerThan120CharactersAPage) {
  auto lines_of = [](std::vector<std::size_t> lengths) {
    std::vector<Line> out;
    for (std::size_t n : lengths) out.push_back(L(std::string(n, 'a'), 50, 700));
    return out;
  };
  EXPECT_TRUE(_is_probably_scanned(lines_of({200, 39}), 2));   // 119.5
  EXPECT_FALSE(_is_probably_scanned(lines_of({200, 40}), 2));  // exactly 120
  EXPECT_FALSE(_is_probably_scanned({}, 0));
  EXPECT_TRUE(_is_probably_scanned({}, 3));
  EXPECT_TRUE(_is_probably_scanned(lines_of({1000}), 10));
  // Characters are code points, spaces included.
  std::vector<Line> polish{L(" " + util::replace_all(std::string(119, 'a'), "a", "ą"), 50, 700)};
  EXPECT_FALSE(_is_probably_scanned(polish, 1));
}

// ---------------------------------------------------------------------------------------------
// Running heads

// `pages` pages of ten body lines (y1 from 680 down), a head at the top (770) and the page number
// at the foot (50). Text height 730, zones 73 points deep.
// A distinct word for every number, without digits (digits would give lines one signature).
std::string tag(int n) {
  std::string out = "słowo";
  do {
    out += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n);
  return out;
}

std::vector<Line> book_pages(int pages, const std::string& head = "Lalka", bool folios = true) {
  std::vector<Line> out;
  for (int p = 0; p < pages; ++p) {
    if (!head.empty()) out.push_back(L(head, 150, 770, 250, 11, p));
    for (int k = 0; k < 10; ++k)
      out.push_back(L("Zwykły wiersz tekstu " + tag(p * 10 + k), 50, 680 - 50 * k, 350, 11, p));
    if (folios) out.push_back(L(std::to_string(p + 1), 195, 50, 205, 11, p));
  }
  return out;
}

TEST(PdfRunningHeads, NothingForOneOrTwoPages) {
  const std::vector<Line> two = book_pages(2);
  EXPECT_TRUE(_detect_running_heads(two, 2, 11.0).empty());
  EXPECT_TRUE(_detect_running_heads({}, 5, 11.0).empty());
}

TEST(PdfRunningHeads, RepeatedHeadsAndFoliosOfThreePages) {
  const std::vector<Line> lines = book_pages(3);
  EXPECT_THAT(texts_at(lines, _detect_running_heads(lines, 3)), ElementsAre("Lalka", "1", "Lalka", "2", "Lalka", "3"));
}

TEST(PdfRunningHeads, FolioForms) {
  struct Case {
    std::string text;
    bool removed;
  };
  // Each stands alone once in the bottom zone of a three-page book without other page numbers.
  const std::vector<Case> cases = {
      {"12", true},  {"[12]", true},   {"( 12 )", true},   {"xiv", true},     {"XIV", true},    {"mi", true},
      {"(7]", true}, {"123456", true}, {"1234567", false}, {"- 12 -", false}, {"Lalka", false}, {"MDCLXVII", false},
  };
  for (const Case& c : cases) {
    std::vector<Line> lines = book_pages(3, "", false);
    lines.push_back(L(c.text, 195, 50, 205, 11, 1));
    EXPECT_EQ(_detect_running_heads(lines, 3).count(lines.size() - 1), c.removed ? 1u : 0u) << c.text;
  }
}

TEST(PdfRunningHeads, RepetitionCountsLinesOfOneKey) {
  // Thresholds: the larger of 2 and a quarter of the pages.
  const std::map<int, std::size_t> thresholds = {{3, 2},  {11, 2},  {12, 3},   {15, 3},
                                                 {16, 4}, {40, 10}, {100, 25}, {400, 100}};
  for (const auto& [pages, threshold] : thresholds) {
    for (std::size_t copies : {threshold - 1, threshold}) {
      std::vector<Line> lines = book_pages(pages, "", false);
      for (std::size_t k = 0; k < copies; ++k) lines.push_back(L("Rozdział drugi", 150, 770, 250, 11, int(k) % pages));
      const std::set<std::size_t> drop = _detect_running_heads(lines, pages);
      EXPECT_EQ(drop.size(), copies >= threshold ? copies : 0u) << pages << " pages, " << copies << " copies";
    }
  }
  // Twice on one page is two occurrences.
  std::vector<Line> lines = book_pages(3, "", false);
  lines.push_back(L("Strona 4 z 9", 150, 770, 250, 11, 0));
  lines.push_back(L("Strona 5 z 9", 150, 770, 250, 11, 0));
  EXPECT_EQ(_detect_running_heads(lines, 3).size(), 2u);
}

TEST(PdfRunningHeads, DigitsGeneraliseBandsSeparateAndLongLinesStay) {
  // Footers "Strona N z 12" share one signature.
  std::vector<Line> footers = book_pages(4, "", false);
  for (int p = 0; p < 4; ++p) footers.push_back(L("Strona " + std::to_string(p + 1) + " z 12", 150, 50, 250, 11, p));
  EXPECT_EQ(_detect_running_heads(footers, 4).size(), 4u);

  // Bands are twentieths of the text height: from the folios' bottom at 39 to the top head at
  // 770 that is 731 / 20 = 36.55 points, so band 19 begins at 39 + 19 × 36.55 = 733.45.
  std::vector<Line> split = book_pages(3, "", true);
  split.push_back(L("Lalka", 150, 770, 250, 11, 0));
  split.push_back(L("Lalka", 150, 733.3 + 11, 250, 11, 1));  // bottom in band 18
  const std::size_t a = split.size() - 2, b = split.size() - 1;
  EXPECT_EQ(_detect_running_heads(split, 3).count(a), 0u);
  EXPECT_EQ(_detect_running_heads(split, 3).count(b), 0u);
  split[b] = L("Lalka", 150, 733.6 + 11, 250, 11, 1);  // band 19, as the first
  EXPECT_EQ(_detect_running_heads(split, 3).count(a), 1u);
  EXPECT_EQ(_detect_running_heads(split, 3).count(b), 1u);

  // Ninety characters or more: kept even when repeated and small.
  for (std::size_t length : {89u, 90u}) {
    std::vector<Line> lines = book_pages(3, "", false);
    for (int p = 0; p < 3; ++p) lines.push_back(L(std::string(length, 'x'), 50, 770, 350, 9, p));
    EXPECT_EQ(_detect_running_heads(lines, 3, 11.0).size(), length < 90 ? 3u : 0u) << length;
  }

  // An ornament in the middle of every page is outside both zones.
  std::vector<Line> ornaments = book_pages(3, "", false);
  for (int p = 0; p < 3; ++p) ornaments.push_back(L("* * *", 180, 400, 220, 11, p));
  EXPECT_TRUE(_detect_running_heads(ornaments, 3, 11.0).empty());
}

TEST(PdfRunningHeads, SmallTextInTheZones) {
  std::vector<Line> lines = book_pages(3, "", false);
  const std::size_t small = lines.size();
  lines.push_back(L("1 Przypis pod tekstem.", 50, 75, 200, 10.2, 0));  // 10.2 < 0.93 × 11 = 10.23
  lines.push_back(L("2 Drugi przypis pod tekstem.", 50, 75, 200, 10.3, 1));
  lines.push_back(L("Mały tekst w środku strony.", 50, 400, 200, 8, 1));
  EXPECT_EQ(_detect_running_heads(lines, 3, 11.0), (std::set<std::size_t>{small}));
  EXPECT_TRUE(_detect_running_heads(lines, 3, 0.0).empty());
}

TEST(PdfRunningHeads, FlatTextHasZonesOfATenthOfAPoint) {
  std::vector<Line> lines;
  for (int p = 0; p < 3; ++p) {
    lines.push_back(L("Jakiś zwykły tekst " + tag(p), 50, 500, 350, 11, p));
    lines.push_back(L(std::to_string(p + 1), 400, 500, 410, 11, p));
  }
  EXPECT_THAT(texts_at(lines, _detect_running_heads(lines, 3, 11.0)), ElementsAre("1", "2", "3"));
}

// ---------------------------------------------------------------------------------------------
// Paragraphs

TEST(PdfParagraphs, StartsOfParagraphs) {
  // A column from 50 to 350; lines 14 points apart (gaps of 3).
  const std::vector<Line> lines = {
      L("Pierwszy akapit zaczyna się od wcięcia i biegnie dalej przez", 70, 700),
      L("kolejny wiersz, w którym jest słowo przenie-", 50, 686),
      L("   ", 50, 679),  // blank: ignored, the comparisons skip it
      L("sienie oraz kończy się krótko.", 50, 672, 200),
      L("Po krótkim wierszu zaczyna się drugi akapit, choć bez wcięcia,", 50, 658),
      L("a ten wiersz stoi o ponad dziewięć punktów niżej.", 50, 634),
      L("— Dialog zawsze otwiera akapit — rzekł Rzecki.", 50, 620),
      L("Większy stopień pisma też otwiera nowy akapit.", 50, 606, 350, 12),
      L("Wcięcie o cztery punkty to jeszcze ciąg dalszy,", 54, 592, 350, 12),
      L("a o cztery i jedną dziesiątą już nie.", 54.1, 578, 350, 12),
  };
  const std::vector<Paragraph> paras = _group_paragraphs(lines, 11.0);
  std::vector<std::string> texts;
  for (const Paragraph& p : paras) texts.push_back(p.text);
  EXPECT_THAT(
      texts,
      ElementsAre("Pierwszy akapit zaczyna się od wcięcia i biegnie dalej przez kolejny wiersz, w którym "
                  "jest słowo przeniesienie oraz kończy się krótko.",
                  "Po krótkim wierszu zaczyna się drugi akapit, choć bez wcięcia,",
                  "a ten wiersz stoi o ponad dziewięć punktów niżej.", "— Dialog zawsze otwiera akapit — rzekł Rzecki.",
                  "Większy stopień pisma też otwiera nowy akapit. Wcięcie o cztery punkty to jeszcze ciąg dalszy,",
                  "a o cztery i jedną dziesiątą już nie."));
  for (const Paragraph& p : paras) {
    EXPECT_EQ(p.confidence, 1.0);
    EXPECT_TRUE(p.notes.empty());
  }
  // With a 12-point body the em is 4.2, so 4.1 points of indent continue the paragraph; and 0.75
  // points of size difference do not open one.
  std::vector<Line> twelve = {L("Akapit w stopniu dwunastu punktów, który", 50, 700, 350, 12),
                              L("biegnie dalej mimo wcięcia o cztery i jedną", 54.1, 686, 350, 12.75)};
  EXPECT_EQ(_group_paragraphs(twelve, 12.0).size(), 1u);
  EXPECT_EQ(_group_paragraphs(twelve, 11.0).size(), 2u);
  EXPECT_TRUE(_group_paragraphs({}, 11.0).empty());
}

TEST(PdfParagraphs, PageBreaksAndUncertainJoins) {
  const std::vector<Line> lines = {
      L("Akapit na końcu strony, a pod nim duży odstęp, flaga biało-", 50, 750, 350, 11, 0),
      L("czerwona i druga biało-", 50, 700, 350, 11, 1),  // next page, top: the gap is not tested
      L("czerwona chorągiewka.", 50, 686, 180, 11, 1),
      L("Nowy akapit z wcięciem.", 70, 672, 300, 11, 1),
  };
  const std::vector<Paragraph> paras = _group_paragraphs(lines, 11.0);
  ASSERT_EQ(paras.size(), 2u);
  EXPECT_EQ(paras[0].text,
            "Akapit na końcu strony, a pod nim duży odstęp, flaga biało-czerwona i druga biało-czerwona chorągiewka.");
  EXPECT_EQ(paras[0].confidence, 0.7);
  EXPECT_THAT(paras[0].notes, ElementsAre("niepewne sklejenie dywizu", "niepewne sklejenie dywizu"));
  EXPECT_EQ(paras[1], (Paragraph{"Nowy akapit z wcięciem.", 1.0, {}}));
  // The same on one page: the gap opens a new paragraph.
  std::vector<Line> same_page = lines;
  same_page[1].page = same_page[2].page = same_page[3].page = 0;
  EXPECT_EQ(_group_paragraphs(same_page, 11.0).size(), 3u);
}

TEST(PdfParagraphs, InsideAndOutsideMarginsMoveTheColumn) {
  // Even pages (counted from 0) set from 40 to 340, odd ones from 52 to 352, as a book with a wider
  // inside margin: on neither do the plain lines look indented or short.
  std::vector<Line> lines;
  for (int page = 0; page < 4; ++page) {
    const double left = page % 2 ? 52 : 40;
    lines.push_back(
        L("Akapit strony " + std::to_string(page) + " ma wcięcie w pierwszym", left + 15, 700, left + 300, 11, page));
    lines.push_back(L("wierszu, a potem biegnie równo przez", left, 686, left + 300, 11, page));
    lines.push_back(L("następne wiersze aż do końca.", left, 672, left + 150, 11, page));
  }
  const std::vector<Paragraph> paras = _group_paragraphs(lines, 11.0);
  ASSERT_EQ(paras.size(), 4u);
  EXPECT_EQ(paras[1].text,
            "Akapit strony 1 ma wcięcie w pierwszym wierszu, a potem biegnie równo przez następne "
            "wiersze aż do końca.");
}

// ---------------------------------------------------------------------------------------------
// Whole PDFs

// A small typeset novel: its source and the blocks its import must give.
struct Piece {
  std::string markup;
  BlockType type;
  std::string text;
  double confidence = 1.0;
  std::vector<std::string> notes = {};
};

const std::vector<Piece>& novel() {
  static const std::vector<Piece> pieces = [] {
    std::vector<Piece> p;
    auto para = [&](const std::string& t) { p.push_back({t + "\n", BlockType::PARAGRAPH, t}); };
    auto dialogue = [&](const std::string& t) { p.push_back({t + "\n", BlockType::DIALOGUE, t}); };
    p.push_back({"= Rozdział pierwszy\n", BlockType::CHAPTER, "Rozdział pierwszy", 0.95});
    para(
        "Na początku roku tysiąc osiemset siedemdziesiątego dziewiątego kupiec Stanisław Wokulski wrócił do "
        "Warszawy po długiej podróży i od razu zajął się swoim sklepem, który przez cały ten czas prowadził stary "
        "subiekt Ignacy Rzecki. Sklep mieścił się w kamienicy na rogu ulicy, miał trzy wielkie okna wystawowe i "
        "drzwi zawsze otwarte dla każdego, kto chciał obejrzeć towary sprowadzane z Paryża, Wiednia i Moskwy.");
    p.push_back(
        {"Rzecki znał każdą półkę, każdą szufladę i każdy rachunek#footnote[Rachunki prowadził w grubych "
         "zeszytach.], więc zdziwił się bardzo, gdy pryncypał zapowiedział wielkie zmiany i przeniesienie "
         "całego przedsiębiorstwa do nowego, obszerniejszego lokalu przy Krakowskim Przedmieściu.\n",
         BlockType::PARAGRAPH,
         "Rzecki znał każdą półkę, każdą szufladę i każdy rachunek1, więc zdziwił się bardzo, gdy pryncypał "
         "zapowiedział wielkie zmiany i przeniesienie całego przedsiębiorstwa do nowego, obszerniejszego "
         "lokalu przy Krakowskim Przedmieściu."});
    dialogue(
        "— Czy pan naprawdę chce zamknąć ten sklep, w którym pracowaliśmy tyle lat? — zapytał Rzecki "
        "drżącym głosem, spoglądając na pryncypała znad okularów.");
    dialogue(
        "— Nie zamknąć, tylko powiększyć — odparł spokojnie Wokulski i uśmiechnął się do starego "
        "przyjaciela, jakby chciał mu dodać odwagi.");
    para(
        "Następne tygodnie upłynęły na przygotowaniach. Wokulski całymi dniami przesiadywał w kantorze, "
        "przeglądał księgi handlowe, pisał listy do dostawców i przyjmował gości, którzy przychodzili z "
        "najróżniejszymi propozycjami. Jedni chcieli pożyczać pieniądze, drudzy sprzedawać towary, a jeszcze "
        "inni po prostu przyglądać się człowiekowi, o którym mówiło całe miasto.");
    p.push_back({"#align(center)[\\* \\* \\*]\n", BlockType::SCENE_BREAK, ""});
    para(
        "Wieczorem, gdy sklep pustoszał, Rzecki zostawał sam wśród półek i gablot. Zapalał lampę, siadał przy "
        "pulpicie i otwierał pamiętnik, w którym od wielu lat zapisywał wszystko, co wydawało mu się godne "
        "zapamiętania. Pisał powoli, starannie stawiając litery, i często przerywał, żeby posłuchać, jak za "
        "oknem przejeżdżają dorożki i jak stukają kopyta koni o bruk. Czasem zapisywał ceny towarów, czasem "
        "pogodę, a czasem rozmowy z klientami, które wydawały mu się zabawne albo pouczające. Najwięcej jednak "
        "pisał o swoim pryncypale, którego podziwiał i o którego martwił się bardziej niż o samego siebie.");
    p.push_back({"= Sklep\n", BlockType::CHAPTER, "Sklep", 0.85});
    // The forced breaks come where the lines are nearly full, as a justified line would be.
    p.push_back(
        {"Wielkie i długo zapowiadane przez nas przenie-#linebreak(justify: true)sienie trwało tydzień, a nad "
         "drzwiami flaga biało-#linebreak(justify: true)czerwona wisiała przez cały ten czas, bo właściciel "
         "kamienicy obchodził właśnie swoje imieniny i chciał, żeby cała ulica o tym wiedziała.\n",
         BlockType::PARAGRAPH,
         "Wielkie i długo zapowiadane przez nas przeniesienie trwało tydzień, a nad drzwiami flaga "
         "biało-czerwona wisiała przez cały ten czas, bo właściciel kamienicy obchodził właśnie swoje "
         "imieniny i chciał, żeby cała ulica o tym wiedziała.",
         0.7,
         {"niepewne sklejenie dywizu"}});
    para("Flaga była biało-czerwona.");
    p.push_back({"12\\. Powrót\n", BlockType::PARAGRAPH, "12. Powrót"});
    p.push_back(
        {"#pagebreak()\n#v(5cm)\n#strong[IV]\n", BlockType::CHAPTER, "IV", 0.7, {"nagłówek rozpoznany heurystycznie"}});
    para(
        "Tak zaczęła się nowa epoka w dziejach sklepu, o której później opowiadano w całej Warszawie, choć "
        "nikt już dokładnie nie pamiętał, od czego się właściwie zaczęło.");
    p.push_back({"Rozdział 3\n", BlockType::CHAPTER, "Rozdział 3", 0.95});
    para(
        "Ostatni akapit tej krótkiej powieści mówi tylko tyle, że wszyscy żyli długo i spokojnie, a sklep "
        "stoi w tym samym miejscu do dzisiaj.");
    return p;
  }();
  return pieces;
}

const char* const NOVEL_PREAMBLE = R"(#set document(title: "  Lalka  ", author: "Bolesław Prus")
#set page(width: 105mm, height: 148mm, margin: (inside: 14mm, outside: 10mm, top: 16mm, bottom: 16mm),
  header: context { set text(size: 9pt); let p = here().page()
    if p > 1 { if calc.even(p) [Lalka #h(1fr)] else [#h(1fr) Bolesław Prus] } },
  footer: context { set text(size: 9pt); align(center, counter(page).display()) })
#set text(lang: "pl", font: "Libertinus Serif", size: 11pt, hyphenate: true)
#set par(justify: true, first-line-indent: 1.5em, spacing: 0.65em)
#show heading: it => block(above: 1.5em, below: 1em, text(size: 14pt, weight: "bold", it.body))
)";

class PdfImport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new util::TempDir("pdfin");
    std::string source = NOVEL_PREAMBLE;
    for (const Piece& p : novel()) source += "\n" + p.markup;
    novel_ = new fs::path(typeset(dir_->path(), "lalka", source));
  }
  static void TearDownTestSuite() {
    delete novel_;
    delete dir_;
  }
  static util::TempDir* dir_;
  static fs::path* novel_;
  const fs::path& dir() const { return dir_->path(); }
};
util::TempDir* PdfImport::dir_ = nullptr;
fs::path* PdfImport::novel_ = nullptr;

TEST_F(PdfImport, TypesetNovelComesBackAsItsChaptersAndParagraphs) {
  const CollectedLines collected = _collect_lines(*novel_);
  const int pages = static_cast<int>(collected.page_sizes.size());
  ASSERT_GE(pages, 4);
  // The layout gives hyphenated line ends for the rebuilding to undo.
  EXPECT_TRUE(std::any_of(collected.lines.begin(), collected.lines.end(),
                          [](const Line& l) { return util::ends_with(util::strip(l.text), "-"); }));
  // Inside and outside margins: the column moves by 4 mm from one page to the next.
  auto left_edge = [&](int page) {
    double x = 1e9;
    for (const Line& l : collected.lines)
      if (l.page == page) x = std::min(x, l.x0);
    return x;
  };
  EXPECT_NEAR(left_edge(1) - left_edge(0), -4 * 72 / 25.4, 0.5);
  // Some page opens inside a paragraph, so the rebuilding carries paragraphs over page breaks.
  bool continued = false;
  for (int page = 1; page < pages; ++page) {
    const auto first = std::find_if(collected.lines.begin(), collected.lines.end(),
                                    [&](const Line& l) { return l.page == page && l.size > 10; });
    if (first == collected.lines.end()) continue;
    const std::string start = util::strip(first->text);
    continued |=
        std::none_of(novel().begin(), novel().end(), [&](const Piece& p) { return util::starts_with(p.text, start); });
  }
  EXPECT_TRUE(continued);
  // Heads, page numbers and the footnote are set in 9 points or less; exactly they go.
  const auto small =
      std::count_if(collected.lines.begin(), collected.lines.end(), [](const Line& l) { return l.size < 10; });
  ASSERT_GT(small, pages);

  const Book book = import_pdf(*novel_);
  EXPECT_EQ(book.meta.title, "Lalka");
  EXPECT_EQ(book.meta.author, "Bolesław Prus");
  EXPECT_EQ(book.source, novel_->string());
  EXPECT_THAT(book.warnings, ElementsAre("Usunięto " + tarvo::util::count_pl(small, "wiersz", "wiersze", "wierszy") + " żywej paginy / numerów stron.",
                                         "Import PDF: " + tarvo::util::pages_pl(pages) + ", font tekstu ok. 11,0 pt."));

  std::vector<std::string> titles;
  for (const Chapter& c : book.chapters) titles.push_back(c.title);
  EXPECT_THAT(titles, ElementsAre("Rozdział pierwszy", "Sklep", "IV", "Rozdział 3"));
  std::vector<const Block*> blocks;
  for (const Chapter& c : book.chapters)
    for (const Block& b : c.blocks) blocks.push_back(&b);
  const std::vector<Piece>& expected = novel();
  ASSERT_EQ(blocks.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].text);
    EXPECT_EQ(blocks[i]->type, expected[i].type);
    EXPECT_EQ(blocks[i]->text, expected[i].text);
    EXPECT_EQ(blocks[i]->confidence, expected[i].confidence);
    EXPECT_EQ(blocks[i]->notes, expected[i].notes);
    EXPECT_TRUE(blocks[i]->meta.empty());
  }
}

TEST_F(PdfImport, PageLimitAndPagesWithoutText) {
  const CollectedLines all = _collect_lines(*novel_);
  for (std::optional<int> limit : {std::optional<int>{}, std::optional<int>{0}}) {
    const CollectedLines again = _collect_lines(*novel_, limit);
    EXPECT_EQ(again.page_sizes.size(), all.page_sizes.size());
    EXPECT_EQ(again.lines.size(), all.lines.size());
  }
  const CollectedLines two = _collect_lines(*novel_, 2);
  ASSERT_EQ(two.page_sizes.size(), 2u);
  EXPECT_NEAR(two.page_sizes[0].first, 105 * 72 / 25.4, 0.01);
  EXPECT_NEAR(two.page_sizes[0].second, 148 * 72 / 25.4, 0.01);
  EXPECT_EQ(two.lines.back().page, 1);
  EXPECT_EQ(two.lines.size(),
            std::size_t(std::count_if(all.lines.begin(), all.lines.end(), [](const Line& l) { return l.page < 2; })));
  PdfOptions opts;
  opts.max_pages = 2;
  EXPECT_EQ(import_pdf(*novel_, opts).warnings.back(), "Import PDF: 2 strony, font tekstu ok. 11,0 pt.");
  EXPECT_EQ(import_pdf(*novel_, util::ojson{{"max_pages", 2}, {"ocr_if_needed", false}}).warnings.back(),
            "Import PDF: 2 strony, font tekstu ok. 11,0 pt.");
  EXPECT_THROW(import_pdf(*novel_, util::ojson{{"strony", 2}}), std::invalid_argument);
  EXPECT_THROW(import_pdf(*novel_, util::ojson{{"max_pages", "2"}}), std::invalid_argument);

  // A page holding only a picture keeps its place in the count.
  const std::string body = "Tekst pierwszej strony, dość długi, żeby nie wyglądał na skan: " + std::string(3, ' ') +
                           "pan Wokulski wszedł do sklepu i rozejrzał się uważnie po półkach pełnych towarów.";
  const fs::path picture = typeset(dir(), "obrazek",
                                   std::string(test_support::TYPST_PAGE_A6) + body +
                                       "\n#pagebreak()\n#rect(width: 6cm, height: 4cm, fill: gray)\n"
                                       "#pagebreak()\n" +
                                       body + "\n");
  const CollectedLines c = _collect_lines(picture);
  ASSERT_EQ(c.page_sizes.size(), 3u);
  std::set<int> pages;
  for (const Line& l : c.lines) pages.insert(l.page);
  EXPECT_EQ(pages, (std::set<int>{0, 2}));
}

TEST_F(PdfImport, TheDispatcherHandsPdfsOverWithTheirOptions) {
  const fs::path upper = dir() / "Lalka.PDF";
  fs::copy_file(*novel_, upper, fs::copy_options::overwrite_existing);
  EXPECT_EQ(import_any(upper).stats(), import_pdf(*novel_).stats());
  EXPECT_EQ(import_any(upper, {{"max_pages", 1}}).warnings.back(), "Import PDF: 1 strona, font tekstu ok. 11,0 pt.");
  EXPECT_THROW(import_any(upper, {{"nieznana", true}}), std::invalid_argument);
}

TEST_F(PdfImport, TitleFromTheFileNameAndMetadataEdges) {
  const std::string text = std::string(test_support::TYPST_PAGE_A6) +
                           "Pan Wokulski wszedł do sklepu i rozejrzał się uważnie po półkach pełnych towarów, "
                           "a potem usiadł w kantorze i zaczął przeglądać rachunki z ostatniego miesiąca.\n";
  const fs::path plain = typeset(dir(), "moja_powiesc", text);
  EXPECT_EQ(_read_pdf_metadata(plain).title, "Bez tytułu");
  EXPECT_EQ(_read_pdf_metadata(plain).author, "Autor nieznany");
  const Book book = import_pdf(plain);
  EXPECT_EQ(book.meta.title, "moja powiesc");
  EXPECT_EQ(book.meta.author, "Autor nieznany");
  ASSERT_EQ(book.chapters.size(), 1u);
  EXPECT_EQ(book.chapters[0].title, "Początek");

  // A title of spaces is stored empty (the driver then takes the file name); an author of spaces
  // stays empty.
  const fs::path blank = typeset(dir(), "pusty_tytul", "#set document(title: \"   \", author: \"  \")\n" + text);
  EXPECT_EQ(_read_pdf_metadata(blank).title, "");
  EXPECT_EQ(_read_pdf_metadata(blank).author, "");
  EXPECT_EQ(import_pdf(blank).meta.title, "pusty tytul");
  EXPECT_EQ(import_pdf(blank).meta.author, "");

  // Unreadable files give the defaults, never an error.
  const Metadata none = _read_pdf_metadata(dir() / "brak.pdf");
  EXPECT_EQ(none.title, "Bez tytułu");
  EXPECT_EQ(none.author, "Autor nieznany");
}

TEST_F(PdfImport, BadFiles) {
  const fs::path locked = dir() / "haslo.pdf";
  test_support::qpdf({"--encrypt", "tajne", "wlasciciel", "256", "--", novel_->string(), locked.string()});
  try {
    (void)import_pdf(locked);
    FAIL() << "a locked PDF was imported";
  } catch (const util::pdf::PdfError& e) {
    EXPECT_EQ(e.kind(), util::pdf::PdfError::Kind::encrypted);
    EXPECT_THAT(e.what(), HasSubstr("zabezpieczony hasłem"));
  }
  EXPECT_EQ(_read_pdf_metadata(locked).title, "Bez tytułu");

  const fs::path owner_only = dir() / "wlasciciel.pdf";
  test_support::qpdf({"--encrypt", "", "wlasciciel", "256", "--", novel_->string(), owner_only.string()});
  const Book opened = import_pdf(owner_only);
  EXPECT_EQ(opened.meta.title, "Lalka");
  EXPECT_EQ(opened.chapters.size(), 4u);

  test_support::write_bytes(dir() / "pusty.pdf", "");
  test_support::write_bytes(dir() / "nie_pdf.pdf", "Zwykły tekst zamiast PDF-a.\n");
  for (const char* name : {"pusty.pdf", "nie_pdf.pdf", "nie_ma.pdf"})
    EXPECT_THROW((void)import_pdf(dir() / name), util::pdf::PdfError) << name;

  // A broken cross-reference is rebuilt and the book is the same.
  std::string bytes = util::read_file(*novel_);
  const std::size_t sx = bytes.rfind("startxref");
  test_support::write_bytes(dir() / "xref.pdf", bytes.substr(0, sx) + "startxref\n12\n%%EOF\n");
  const Book repaired = import_pdf(dir() / "xref.pdf");
  EXPECT_EQ(repaired.chapters.size(), 4u);
  EXPECT_EQ(repaired.stats(), import_pdf(*novel_).stats());

  // Cut short: whatever MuPDF recovers, the import ends with a book or a PdfError.
  test_support::write_bytes(dir() / "urwany.pdf", bytes.substr(0, bytes.size() / 2));
  try {
    const Book cut = import_pdf(dir() / "urwany.pdf", PdfOptions{false, std::nullopt});
    EXPECT_FALSE(cut.warnings.empty());
  } catch (const util::pdf::PdfError&) {}

  // A file without pages is not a scan.
  fixtures::PdfBuilder empty;
  empty.save(dir() / "bez_stron.pdf");
  const Book no_pages = import_pdf(dir() / "bez_stron.pdf");
  EXPECT_TRUE(no_pages.chapters.empty());
  EXPECT_THAT(no_pages.warnings, ElementsAre("Import PDF: 0 stron, font tekstu ok. 11,0 pt."));
}

TEST_F(PdfImport, LineGeometrySizesAndBlankLines) {
  // Placed by hand: an embedded font whose characters are all half an em wide.
  fixtures::PdfBuilder b;
  const QPDFObjectHandle res = fixtures::resources_with(b, b.embedded_font());
  b.page(600, 800,
         "BT /F1 10 Tf 1 0 0 1 10.25 700 Tm (ab) Tj /F1 12 Tf (cd) Tj ET\n"
         "BT /F1 9.96 Tf 1 0 0 1 10.75 600 Tm (x) Tj /F1 10.04 Tf (yz) Tj ET\n"
         "BT /F1 10 Tf 1 0 0 1 10 500 Tm (     ) Tj ET\n"
         "BT /F1 10 Tf 1 0 0 1 10 400 Tm (\\240\\240\\240) Tj ET\n",
         res);
  b.save(dir() / "reczny.pdf");
  const CollectedLines c = _collect_lines(dir() / "reczny.pdf");
  ASSERT_EQ(c.page_sizes.size(), 1u);
  EXPECT_EQ(c.page_sizes[0], std::make_pair(600.0, 800.0));
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0].text, "abcd");
  EXPECT_EQ(c.lines[0].x0, 10.2);            // 10.25: a tie, to the even tenth
  EXPECT_NEAR(c.lines[0].x1, 32.25, 0.051);  // 10.25 + 2 × 5 + 2 × 6, computed by MuPDF in floats
  EXPECT_EQ(c.lines[0].size, 11.0);          // median of 10, 10, 12, 12
  EXPECT_EQ(c.lines[0].fonts, (std::set<std::string>{"LibertinusSerif-Regular"}));
  EXPECT_EQ(c.lines[0].page, 0);
  EXPECT_GT(c.lines[0].y1, c.lines[1].y1);
  EXPECT_EQ(c.lines[1].text, "xyz");
  EXPECT_EQ(c.lines[1].x0, 10.8);    // 10.75: a tie, to the even tenth
  EXPECT_EQ(c.lines[1].size, 10.0);  // 9.96 and 10.04 both round to 10.0
}

TEST_F(PdfImport, ControlCharactersOfABrokenCharacterMapAreDropped) {
  // A character map that sends three letters to DEL and two C1 controls (NEL, APC), one to a
  // C0 control: none of them reaches the text, everything around them does.
  fixtures::PdfBuilder b;
  QPDFObjectHandle font = b.embedded_font();
  font.replaceKey("/ToUnicode", b.stream("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                                         "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                         "4 beginbfchar <41> <007F> <42> <0085> <43> <009F> <44> <0002> endbfchar\n"
                                         "1 beginbfrange <61> <7A> <0061> endbfrange\n"
                                         "endcmap CMapName currentdict /CMap defineresource pop end end"));
  const QPDFObjectHandle res = fixtures::resources_with(b, font);
  b.page(600, 800, "BT /F1 10 Tf 1 0 0 1 10 700 Tm (pAoBlCeDc) Tj ET\n", res);
  b.save(dir() / "sterujace.pdf");
  const CollectedLines c = _collect_lines(dir() / "sterujace.pdf");
  ASSERT_EQ(c.lines.size(), 1u);
  // (MuPDF puts a word space after the narrow "l" of the real font in its half-em box.)
  std::string text = c.lines[0].text;
  std::erase(text, ' ');
  EXPECT_EQ(text, "polec");
}

// A page of thousands of separate words: every word comes back once, in rows from the top and left
// to right within a row, with a warning that the reading order was simplified; a page of a few
// hundred still gets the full ordering and no warning.
TEST(PdfScattered, ManySeparateWordsOnOnePage) {
  util::TempDir dir("pdfin-rozrzucone");
  struct Case {
    fs::path file;
    int words;
    bool simplified;
  };
  test_support::write_bytes(dir.path() / "20000.pdf", test_support::scattered_words_pdf(20000));
  test_support::write_bytes(dir.path() / "300.pdf", test_support::scattered_words_pdf(300, 15));
  for (const Case& c : {Case{fs::path(TARVO_SOURCE_DIR) / "tests/fixtures/faults/rozrzucone-2000.pdf", 2000, true},
                        Case{dir.path() / "20000.pdf", 20000, true}, Case{dir.path() / "300.pdf", 300, false}}) {
    SCOPED_TRACE(c.file.filename().string());
    const CollectedLines collected = _collect_lines(c.file);
    EXPECT_EQ(collected.simplified_pages, c.simplified ? std::vector<int>{0} : std::vector<int>{});
    std::vector<int> seen;
    for (const Line& l : collected.lines)
      for (const std::string& w : util::split(l.text, " "))
        if (w.size() > 1 && w[0] == 'w') seen.push_back(std::stoi(w.substr(1)));
    ASSERT_EQ(seen.size(), std::size_t(c.words));
    if (c.simplified) {
      // Rows of the generated pages are written left to right, top to bottom, so the reading order is
      // the order of the numbers.
      if (c.words == 20000) { EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())); }
    }
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < c.words; ++i) ASSERT_EQ(seen[std::size_t(i)], i);
    const Book book = import_pdf(c.file);
    const bool warned = std::any_of(book.warnings.begin(), book.warnings.end(), [](const std::string& w) {
      return w.find("kolejność czytania uproszczona") != std::string::npos;
    });
    EXPECT_EQ(warned, c.simplified);
  }
}

TEST_F(PdfImport, ControlCharactersOfTheDocumentInformationBecomeSpacesOrGo) {
  // One page of text and an information dictionary with line ends, a vertical tab, an escape
  // sequence, BEL, DEL and NEL, as a damaged producer writes them: white space between words
  // stays one space, the rest goes.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 595] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length 64 >>\nstream\nBT /F1 11 Tf 1 0 0 1 50 500 Tm (Tekst pierwszego akapitu.) Tj ET\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Title (Tytul\rz CR\x0bVT\x1b[31mESC) /Author (Jan\rKowalski\x07\x7f\x85) >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const fs::path path = dir() / "sterujace_w_metadanych.pdf";
  util::write_atomic(path, pdf);

  const Metadata meta = _read_pdf_metadata(path);
  EXPECT_EQ(meta.title, "Tytul z CR VT[31mESC");
  EXPECT_EQ(meta.author, "Jan Kowalski");
  // So little text reads as a scan; without OCR the book keeps what the file says.
  PdfOptions options;
  options.ocr_if_needed = false;
  const Book book = import_pdf(path, options);
  EXPECT_EQ(book.meta.title, "Tytul z CR VT[31mESC");
  EXPECT_EQ(book.meta.author, "Jan Kowalski");
}

}  // namespace
}  // namespace tarvo::core::importers
