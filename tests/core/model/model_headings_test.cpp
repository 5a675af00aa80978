#include "core/model/model.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarvo::core;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(Headings, LooksLikeChapter) {
  struct Case {
    std::string text;
    bool heading;
    double confidence;
  };
  const std::vector<Case> cases = {
      {"Rozdział 3. Powrót", true, 0.95},
      {"ROZDZIAŁ XII", true, 0.95},
      {"rozdział iv", true, 0.95},
      {"Rozdzial 7", true, 0.95},
      {"Rozdział12", false, 0.0},
      {"Rozdział 3a", false, 0.0},  // no word boundary after the number
      {"Część II", true, 0.95},
      {"Czesc 2", true, 0.95},
      {"CZĘŚĆ PIERWSZA", true, 0.95},
      {"Epilog.", true, 0.95},
      {"Wstep:", true, 0.95},
      {"Od autora", true, 0.95},
      {"POSŁOWIE", true, 0.95},
      {"Zakończenie", true, 0.95},
      {"Epilog i co dalej", false, 0.0},
      {"Od  autora", false, 0.0},
      {"1. Początek", true, 0.85},
      {"12 – Noc", true, 0.85},
      {"3 — Noc nad rzeką", true, 0.85},
      {"1.Początek", false, 0.0},
      {"1234", false, 0.0},
      {"XIV", true, 0.7},
      {"xiv", false, 0.0},
      {"A", true, 0.75},
      {"7", true, 0.7},
      {"\u00a0 7 \u00a0", true, 0.7},  // no-break spaces are stripped too
      {"٣", true, 0.7},                // any decimal digit
      {"KONIEC.", false, 0.0},
      {"KONIEC", true, 0.75},
      {"KONIEC!", false, 0.0},
      {"Koniec", false, 0.0},
      {"ŻÓŁW i MRÓWKA", true, 0.75},  // 10 of 11 letters upper case
      {"ŻÓŁW i mrówka", false, 0.0},
      {"...", false, 0.0},  // no letters
      {"   ", false, 0.0},
      {"", false, 0.0},
  };
  for (const auto& c : cases) {
    const ChapterGuess g = looks_like_chapter(c.text);
    EXPECT_EQ(g.is_heading, c.heading) << c.text;
    EXPECT_DOUBLE_EQ(g.confidence, c.confidence) << c.text;
  }
}

TEST(Headings, LengthLimits) {
  // 90 characters in all is still judged; 91 is refused before any pattern is tried.
  const std::string head = "Rozdział 1 ";
  const std::string at90 = head + repeat("ż", 90 - 11);
  const std::string at91 = head + repeat("ż", 91 - 11);
  EXPECT_EQ(looks_like_chapter(at90), (ChapterGuess{true, 0.95}));
  EXPECT_EQ(looks_like_chapter(at91), (ChapterGuess{false, 0.0}));
  EXPECT_EQ(looks_like_chapter(at91, 200), (ChapterGuess{true, 0.95}));
  // Surrounding white space does not count against the limit.
  EXPECT_EQ(looks_like_chapter("  \t" + at90 + " \n"), (ChapterGuess{true, 0.95}));

  // The capitals rule has its own limit of 60 characters.
  EXPECT_EQ(looks_like_chapter(repeat("Ż", 59)), (ChapterGuess{true, 0.75}));
  EXPECT_EQ(looks_like_chapter(repeat("Ż", 60)), (ChapterGuess{false, 0.0}));

  // Pattern 4 allows a title of at most 61 characters after the separator.
  EXPECT_EQ(looks_like_chapter("1. " + repeat("a", 61)), (ChapterGuess{true, 0.85}));
  EXPECT_EQ(looks_like_chapter("1. " + repeat("a", 62)), (ChapterGuess{false, 0.0}));
}

TEST(Headings, LineFeedsInsideTheText) {
  // "." never crosses a line feed, so a numbered title spread over two lines is not pattern 4.
  EXPECT_EQ(looks_like_chapter("1. Początek\ndalszy ciąg"), (ChapterGuess{false, 0.0}));
  // Pattern 1 needs nothing after the number, so the rest may be anything.
  EXPECT_EQ(looks_like_chapter("Rozdział 2\nPowrót"), (ChapterGuess{true, 0.95}));
  EXPECT_EQ(looks_like_chapter("Prolog\nciąg dalszy"), (ChapterGuess{false, 0.0}));
}

TEST(Headings, CleanTitle) {
  struct Case {
    std::optional<std::string> raw;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"  Untitled Document  ", "zapas"},
      {"  Zamek \t", "Zamek"},
      {std::nullopt, "zapas"},
      {"untitled  document", "untitled  document"},
      {" BEZ TYTUŁU ", "zapas"},
      {"Dokument", "zapas"},
      {"Dokument 1", "Dokument 1"},
      {"\u00a0", "zapas"},
      {"", "zapas"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_title(c.raw, "zapas"), c.expected) << c.raw.value_or("<brak>");
}

TEST(Headings, SceneBreak) {
  struct Case {
    std::string text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"* * *", true},     {"***", true},           {"#", true},
      {"⁂", true},         {"———", true},           {"  ~ ~  ", true},
      {"•_#*~⁂*", true},   {"-–—-", true},          {"*******", true},
      {"********", false}, {"- - -", false},        {"", false},
      {"--", false},       {"* * * koniec", false}, {"\x03* * *\x03", false},
      {"* * *\n", true},  // a final line feed is allowed by "$"
  };
  for (const auto& c : cases) EXPECT_EQ(is_scene_break(c.text), c.match) << c.text;
}

TEST(Headings, DialogueStart) {
  struct Case {
    std::string text;
    bool match;
  };
  const std::vector<Case> cases = {
      {"— Tak.", true},
      {"–Nie", true},
      {"  - „Dobrze” — rzekł.", true},
      {"―(szeptem)", true},
      {"− 5 złotych", true},
      {"‒ »Idź«", true},
      {"— 'Co?'", true},
      {"— \"Co?\"", true},
      {"—_", true},
      {"—", false},
      {"— …", false},
      {"— ", false},
      {"Tak — rzekł.", false},
      {"—— Tak", false},
      {"\u00a0—\u00a0Tak", true},
  };
  for (const auto& c : cases) EXPECT_EQ(starts_dialogue(c.text), c.match) << c.text;
}

TEST(Headings, Constants) {
  EXPECT_EQ(CHAPTER_PATTERNS.size(), 6u);
  EXPECT_EQ(PLACEHOLDER_TITLES.size(), 8u);
  EXPECT_DOUBLE_EQ(CONF_STANDALONE, 0.9);
  EXPECT_DOUBLE_EQ(CONF_NEEDS_HINT, 0.65);
}

TEST(Headings, RomanNumeralWithATitleAndIsbnLines) {
  struct Case {
    std::string text;
    bool heading;
    double confidence;
  };
  const std::vector<Case> cases = {
      // Chapter headings of a real novel: an initial's full stop and a closing question mark are
      // no sentence end, and a title longer than pattern 4's 61 characters still counts.
      {"I. Jak wygląda firma J. Mincel i S. Wokulski przez szkło butelek?", true, 0.85},
      {"II. Rządy starego subiekta", true, 0.85},
      {"VI. W jaki sposób nowi ludzie ukazują się nad starymi horyzontami", true, 0.85},
      {"IX. Kładki, na których spotykają się ludzie różnych światów", true, 0.85},
      {"XIV – Noc", true, 0.85},
      {"XIV — Noc nad rzeką", true, 0.85},
      {"  IV.  Powrót  ", true, 0.85},
      {"VIII. Medytacje…", true, 0.85},
      // Running text that only begins like one.
      {"I. Łęcka weszła do salonu. Była blada.", false, 0.0},
      {"I. Kowalski wrócił do domu.", false, 0.0},
      {"I. Kowalski przyszedł, usiadł i zamilkł;", false, 0.0},
      {"II. Wtedy wyszedł! Nikt go już nie widział", false, 0.0},
      {"I. tak było zawsze, odkąd pamiętam, aż do końca", false, 0.0},
      {"I.Powrót", false, 0.0},    // no white space after the full stop
      {"iv. Powrót", false, 0.0},  // lower-case numerals are words
      {"XIV", true, 0.7},          // pattern 5 is unchanged
      // An ISBN is metadata, never a heading (the capitals rule would take it).
      {"ISBN 978-83-288-2673-1", false, 0.0},
      {"ISBN-13: 978-83-288-2673-1", false, 0.0},
      {"ISBN 83-7181-510-X", false, 0.0},
      {"isbn 9788328826731", false, 0.0},
      {"ISBN", true, 0.75},  // no number: a line in capitals as before
      {"ISBN I TOM", true, 0.75},
  };
  for (const auto& c : cases) {
    const ChapterGuess g = looks_like_chapter(c.text);
    EXPECT_EQ(g.is_heading, c.heading) << c.text;
    EXPECT_DOUBLE_EQ(g.confidence, c.confidence) << c.text;
  }

  // The whole line counts against the caller's limit, not the title alone.
  const std::string long_title = "XII. Ż" + repeat("ż", 84);  // 90 characters
  EXPECT_EQ(looks_like_chapter(long_title), (ChapterGuess{true, 0.85}));
  EXPECT_EQ(looks_like_chapter(long_title + "ż"), (ChapterGuess{false, 0.0}));
  EXPECT_EQ(looks_like_chapter(long_title + "ż", 91), (ChapterGuess{true, 0.85}));
}

TEST(Headings, IsbnInLine) {
  EXPECT_EQ(isbn_in_line("ISBN 978-83-288-2673-1"), std::optional<std::string>("978-83-288-2673-1"));
  EXPECT_EQ(isbn_in_line("  ISBN-10: 83-7181-510-X "), std::optional<std::string>("83-7181-510-X"));
  EXPECT_EQ(isbn_in_line("ISBN 978-83-288"), std::nullopt);  // neither 10 nor 13 digits
  EXPECT_EQ(isbn_in_line("ISBN 978-83-288-2673-1 (oprawa twarda)"), std::nullopt);
  EXPECT_EQ(isbn_in_line("Numer ISBN 978-83-288-2673-1"), std::nullopt);
}
