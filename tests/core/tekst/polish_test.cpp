/*
 * Checks the Polish typographer at three levels: the engine that runs the rules, the helpers that
 * hide addresses and count edits, and each rule function by itself. Rule tests hand check_rule
 * pairs of input and expected output, while combined tests go through PolishTypographer::fix,
 * where the order of the rules decides the result. In fix, addresses are swapped for placeholders,
 * the enabled rules run in table order, and the changes they make are added to the report. Report
 * and switches last between calls, so tests that need fresh counts build a new object.
 */
#include "core/tekst/polish.hpp"
#include "core/tekst/polish_detail.hpp"
#include "core/tekst/zmiany.hpp"
#include "core/tekst/zmiany_detail.hpp"
#include "polish_wspolne.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

using namespace tarvo::core::typo;
using namespace tarvo::test_polish;

// ---------------------------------------------------------------------------------------------
// Engine

TEST(Typographer, RuleTableInOrder) {
  // Position matters, because each rule works on what the one before left: quotes comes before
  // nbsp1, since nbsp1 binds a word to „ but not to a straight mark. Other tests reach rules by
  // index (2 is ellipsis, 3 quotes, 5 dialogue), so a new row in the middle shifts them.
  const std::vector<std::tuple<std::string, std::string, bool>> want = {
      {"mojibake", "naprawa krzaków po złym kodowaniu", true},
      {"whitespace", "spacje i interpunkcja", true},
      {"ellipsis", "wielokropek", true},
      {"quotes", "cudzysłowy polskie \u201E \u201D", true},
      {"dashes", "pauzy i zakresy", true},
      {"dialogue", "myślnik dialogowy", false},
      {"dash_spacing", "spacje wokół pauzy wtrącenia", true},
      {"dash_nobreak", "pauza wtrącenia nie zaczyna wiersza", true},
      {"nbsp1", "twarda spacja po jednoliterowych", true},
      {"nbsp_num", "liczby i jednostki", true},
      {"nbsp_skr", "skróty i inicjały", true},
      {"nbsp2", "twarda spacja po dwuliterowych", false},
      {"mult", "znak mnożenia", false},
  };
  ASSERT_EQ(DEFAULT_RULES.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(DEFAULT_RULES[i].key, std::get<0>(want[i]));
    EXPECT_EQ(DEFAULT_RULES[i].label, std::get<1>(want[i]));
    EXPECT_EQ(DEFAULT_RULES[i].enabled, std::get<2>(want[i]));
    EXPECT_EQ(DEFAULT_RULES[i].hits, 0);
  }
}

TEST(Typographer, BlankTextComesBackUntouched) {
  PolishTypographer t;
  // The expected value is the input itself, although r_whitespace trims the ends of a text; blank
  // text has to come back before that can happen, no-break spaces included.
  for (const std::string s : {"", "   ", "\t\n", "\u00A0 \u202F", "\n\n"}) {
    EXPECT_EQ(t.fix(s), s);
    EXPECT_EQ(t.fix(s, {.dialogue = true}), s);
  }
  EXPECT_TRUE(t.report.counts.empty());
  EXPECT_EQ(t.report.total(), 0);
}

TEST(Typographer, NormalisesWithoutCounting) {
  PolishTypographer t;
  EXPECT_EQ(t.fix("gne\u0328bia"), "gn\u0119bia");
  EXPECT_EQ(t.report.total(), 0);
}

TEST(Typographer, DialogueRunsOnlyWhenAsked) {
  PolishTypographer t;
  // The hyphen between words belongs to the dashes rule and is set either way; the one that opens
  // the line waits for the flag.
  EXPECT_EQ(show(t.fix("- Tak - rzekł.")), show("- Tak\u00A0\u2013 rzekł."));
  EXPECT_EQ(t.report.counts.count("dialogue"), 0u);
  EXPECT_EQ(show(t.fix("- Tak - rzekł.", {.dialogue = true})), show("\u2013\u00A0Tak\u00A0\u2013 rzekł."));
  EXPECT_EQ(t.report.counts.at("dialogue"), 1);
  // The call's flag leaves the switch alone.
  EXPECT_FALSE((*t.rules)[5].enabled);
  EXPECT_EQ(show(t.fix("- Nie.")), show("- Nie."));
}

TEST(Typographer, Switches) {
  // The second argument switches on the two-letter rule but not multiplication; a null first
  // argument means the default rules.
  PolishTypographer strict(nullptr, true);
  EXPECT_EQ(show(strict.fix("idę do domu 3 x 4")), show("idę do\u00A0domu 3 x 4"));
  // Unknown keys are passed over, and the known one beside them still takes effect.
  strict.enable("mult", "nie-ma-takiej");
  EXPECT_EQ(show(strict.fix("3 x 4")), show("3\u00D74"));
  strict.disable();
  EXPECT_EQ(show(strict.fix("3 x 4")), show("3\u00D74"));

  PolishTypographer plain;
  EXPECT_EQ(show(plain.fix("idę do domu")), show("idę do domu"));

  PolishTypographer a, b;
  // A typographer made without rules owns a copy of the table, so a switch set on a reaches
  // neither b nor DEFAULT_RULES.
  a.disable("quotes");
  EXPECT_EQ(a.fix("\"x\""), "\"x\"");
  EXPECT_EQ(b.fix("\"x\""), "\u201Ex\u201D");
  EXPECT_TRUE(DEFAULT_RULES[3].enabled);
}

TEST(Typographer, RulesHandedInAreSharedNotCopied) {
  auto mine = std::make_shared<std::vector<Rule>>(DEFAULT_RULES);
  PolishTypographer t(mine);
  EXPECT_EQ(t.rules.get(), mine.get());
  t.disable("ellipsis");
  EXPECT_FALSE((*mine)[2].enabled);
  EXPECT_EQ(t.fix("a..."), "a...");

  // An empty table counts as none given, and the thirteen defaults step in.
  PolishTypographer empty(std::make_shared<std::vector<Rule>>());
  ASSERT_EQ(empty.rules->size(), 13u);
  EXPECT_EQ(empty.fix("a..."), "a\u2026");
}

TEST(Typographer, ReportAccumulatesInFirstCountOrder) {
  PolishTypographer t;
  t.fix("a...");
  t.fix("b...");
  ASSERT_EQ(t.report.counts.size(), 1u);
  EXPECT_EQ(t.report.counts.at("ellipsis"), 2);
  EXPECT_EQ(t.report.total(), 2);
  t.fix("\"x\" i w domu");
  // Keys come back in the order in which they first counted something; quotes before nbsp1 is not
  // alphabetical, so a sorted map would fail. nbsp1 counts 2: one no-break space after i, one
  // after w.
  std::vector<std::string> keys;
  for (const auto& [k, v] : t.report.counts) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ellipsis", "quotes", "nbsp1"}));
  EXPECT_EQ(t.report.counts.at("nbsp1"), 2);

  TypoReport r;
  r.add("x", 0);
  EXPECT_TRUE(r.counts.empty());
}

TEST(Typographer, ChangeThatCountsNothingAddsNoKey) {
  // Dropping white space at the very end after a full stop is no counted change.
  Rule trim{"trim", "", [](const std::string& s) { return s.substr(0, s.size() - 1); }};
  // The rule does change the text, but white space lost after a final full stop counts as 0 edits,
  // so no key appears. Counts come from comparing texts, not from the fact that a rule ran.
  auto rules = std::make_shared<std::vector<Rule>>(std::vector<Rule>{trim});
  PolishTypographer t(rules);
  EXPECT_EQ(t.fix("Koniec. "), "Koniec.");
  EXPECT_TRUE(t.report.counts.empty());
}

TEST(Typographer, RuleErrorReachesCallerAndKeepsEarlierCounts) {
  auto rules = std::make_shared<std::vector<Rule>>(
      std::vector<Rule>{{"ellipsis", "", r_ellipsis},
                        {"boom", "", [](const std::string&) -> std::string { throw std::runtime_error("x"); }}});
  // The count is booked after each rule, not at the end of the run, so the first rule's ellipsis
  // survives the exception from the second.
  PolishTypographer t(rules);
  EXPECT_THROW(t.fix("a..."), std::runtime_error);
  EXPECT_EQ(t.report.counts.at("ellipsis"), 1);
}

// ---------------------------------------------------------------------------------------------
// Addresses

TEST(Addresses, TokensAndStash) {
  // An address is replaced by NUL, its index in the stash and NUL. A web address runs on to the
  // next white space and so takes the ). behind it, while the e-mail address stops before the
  // comma. Restoring must give the input back exactly.
  const auto [text, stash] = _protect_urls("Pisz na jan@x.pl, (zob. http://a.pl/x?y=1).");
  EXPECT_EQ(show(text), show(std::string("Pisz na ") + '\0' + "0" + '\0' + ", (zob. " + '\0' + "1" + '\0'));
  EXPECT_EQ(stash, (std::vector<std::string>{"jan@x.pl", "http://a.pl/x?y=1)."}));
  EXPECT_EQ(_restore_urls(text, stash), "Pisz na jan@x.pl, (zob. http://a.pl/x?y=1).");
}

TEST(Addresses, TextThatLooksLikeAPlaceholderStaysAsItIs) {
  // A NUL, a digit and a NUL in the text itself never become an address on the way back.
  const std::string nul(1, '\0');
  // The second text carries index 1 while a single address is stashed, so a lookup by the number
  // found in the text would point past the end.
  PolishTypographer t;
  for (const std::string& in : {"a " + nul + "0" + nul + " b jan@x.pl", nul + "1" + nul + "http://a.pl " + nul,
                                "kot" + nul + nul + "0" + nul + "www.x.pl"}) {
    SCOPED_TRACE(show(in));
    EXPECT_EQ(show(t.fix(in)), show(in));
  }
}

TEST(Addresses, WhatTheAddressPatternTakes) {
  struct A {
    std::string in;
    std::vector<std::string> stash;
  };
  const std::vector<A> cases = {
      {"www.example.com...", {"www.example.com..."}},
      {"(jan@x.pl)", {"(jan@x.pl"}},
      {"\"jan@x.pl\"", {"\"jan@x.pl"}},
      {"a@b@c.pl", {"a@b@c.pl"}},
      {"a@b.pl,c@d.pl", {"a@b.pl,c@d.pl"}},
      {"x(http://a.pl)", {"http://a.pl)"}},
      {"xhttp://a@b.pl", {"xhttp://a@b.pl"}},
      {"a@b.pl)http://c", {"a@b.pl", "http://c"}},
      {"HTTP://X.PL WWW.X.PL", {}},
      {"http:// www. @x.pl a@.pl a@b. a@b.c", {"a@b.c"}},
      {"a@b.c_d", {"a@b.c_d"}},
  };
  for (const A& c : cases) {
    SCOPED_TRACE(c.in);
    const auto [text, stash] = _protect_urls(c.in);
    EXPECT_EQ(stash, c.stash);
    EXPECT_EQ(_restore_urls(text, stash), c.in);
  }
}

TEST(Addresses, TwelveAddressesComeBackInPlace) {
  std::string in;
  for (int i = 0; i < 12; ++i) in += "a" + std::to_string(i) + "@x.pl, ";
  in += "koniec";
  // Twelve entries give the two-digit indexes 10 and 11; the closing NUL keeps 1 apart from them
  // on the way back.
  const auto [text, stash] = _protect_urls(in);
  ASSERT_EQ(stash.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(stash[i], "a" + std::to_string(i) + "@x.pl");
    EXPECT_NE(text.find(std::string(1, '\0') + std::to_string(i) + '\0'), std::string::npos);
  }
  EXPECT_EQ(_restore_urls(text, stash), in);
  PolishTypographer t;
  EXPECT_EQ(t.fix(in), in);
  EXPECT_EQ(t.report.total(), 0);
}

TEST(Addresses, NoRuleTouchesAnAddress) {
  // The web address swallows the closing quotation mark and the e-mail address the opening one, so
  // that mark stays straight and its partner is set. HTTP in capitals is no address: its colon
  // gets a space and its dots become an ellipsis. In the last row 3 x 4 changes and the 1-2 inside
  // the address does not.
  const std::vector<Case> cases = {
      {"Zobacz http://x.pl, a potem", "Zobacz http://x.pl, a\u00A0potem"},
      {"Zobacz http://x.pl... i tyle", "Zobacz http://x.pl... i\u00A0tyle"},
      {"Zobacz HTTP://X.PL... i tyle", "Zobacz HTTP: //X.PL\u2026 i\u00A0tyle"},
      {"Zobacz \"http://x.pl\" teraz", "Zobacz \u201Ehttp://x.pl\" teraz"},
      {"Pisz \"jan@x.pl\" dziś", "Pisz \"jan@x.pl\u201D dziś"},
      {"Tu:http://x.pl", "Tu: http://x.pl"},
      {"a,http://x.pl", "a, http://x.pl"},
      {"http://x.pl - dalej", "http://x.pl\u00A0\u2013 dalej"},
      {"z http://x.pl", "z http://x.pl"},
      {"http://a.pl/1-2 i 3 x 4 \"q\"", "http://a.pl/1-2 i\u00A03\u00D74 \u201Eq\u201D"},
  };
  for (const Case& c : cases) {
    PolishTypographer t;
    t.enable("mult");
    SCOPED_TRACE(c.in);
    EXPECT_EQ(show(t.fix(c.in)), show(c.out));
  }
  PolishTypographer t;
  t.fix("Zobacz http://x.pl, a... www.y.pl...");
  EXPECT_EQ(t.report.counts.size(), 1u);
  EXPECT_EQ(t.report.counts.at("ellipsis"), 1);
}

// ---------------------------------------------------------------------------------------------
// Edit counting

TEST(EditCount, Table) {
  struct C {
    std::string a, b;
    long long n;
  };
  std::string long_a(500, 'a'), long_b(500, 'b');
  std::string four(400, 'x');
  four[0] = 'y';
  // The y moves from the front to the end: one removal and one insertion make two changes, with
  // 399 equal characters between them.
  const std::string moved = four.substr(1) + four[0];
  // Counts are places, not characters: 500 replaced letters in a row make 1. White space lost or
  // gained at the end is free after . ! or … but counts after a plain word. Of the two rows with a
  // double space, the first has five tokens on each side and counts both the gap and the dots; the
  // second goes from seven tokens to five, and the gap between sentences is then left out.
  const std::vector<C> cases = {
      {"Ala ma kota.", "Ala ma kota.", 0},
      {"Ala ma kota...", "Ala ma kota\u2026", 1},
      {"\"kot\"", "\u201Ekot\u201D", 2},
      {"w domu i w ogrodzie", "w\u00A0domu i\u00A0w\u00A0ogrodzie", 3},
      {"zob. str. 5", "zob.\u00A0str.\u00A05", 2},
      {"abc def", "abd dex", 2},
      {"Ala. ", "Ala.", 0},
      {"Ala!", "Ala! ", 0},
      {"Ala \u2026\n", "Ala \u2026", 0},
      {"Ala ", "Ala", 1},
      {"5 x 3", "5\u00D73", 1},
      {"Ala.  Ma kota...", "Ala. Ma kota\u2026", 2},
      {"Ala.  Ma kota ...", "Ala. Ma kota\u2026", 1},
      {long_a, long_b, 1},
      {four, moved, 2},
      {"", "abc", 1},
      {"a b c", "", 1},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(show(c.a) + " | " + show(c.b));
    EXPECT_EQ(_count_edits(c.a, c.b), c.n);
  }
}

TEST(EditCount, PiecesOnTheirOwn) {
  EXPECT_EQ(_bloki_znakow("kot...", "kot\u2026"), 1);
  EXPECT_EQ(_bloki_znakow("abcabc", "abcabc"), 0);
  EXPECT_EQ(_bloki_znakow("", "x"), 1);
  // One stretch across the unchanged space; the characters inside decide.
  EXPECT_EQ(_bloki_slow({"abc", " ", "def"}, {"abd", " ", "dex"}, false), 2);
  // Unchanged non-space token between two changes keeps the stretches apart.
  EXPECT_EQ(_bloki_slow({"a", " ", "b", " ", "c"}, {"a", "\u00A0", "b", "\u00A0", "c"}, false), 2);
  // Different numbers of tokens without sentences: all characters at once.
  EXPECT_EQ(_bloki_slow({"a", " ", "..."}, {"a\u2026"}, false), 1);
  EXPECT_EQ(_bloki_slow({"a", " ", "..."}, {"a\u2026"}, true, "a ...", "a\u2026"), 1);
}

TEST(EditCount, ManySentences) {
  std::string a, b, c;
  for (int i = 0; i < 320; ++i) {
    a += "Kot " + std::to_string(i) + " ... ";
    b += "Kot " + std::to_string(i) + "\u2026 ";
    if (i != 7) c += "Kot " + std::to_string(i) + "\u2026 ";
  }
  // Same number of changed sentences (over 300): pairs by position.
  EXPECT_EQ(_count_edits(a, b), 320);
  // A sentence dropped: the sentences are aligned, however many; the dropped one joins the change
  // just before it.
  EXPECT_EQ(_count_edits(a, c), 319);
  EXPECT_EQ(_count_edits(b, c), 1);
}

TEST(EditCount, LongParagraphWithoutSpaces) {
  std::string a, b;
  for (int i = 0; i < 20000; ++i) {
    a += "słowo...";
    b += "słowo\u2026";
  }
  // Without white space each text is one huge token, so the count comes from the characters alone.
  // It has to stay exact over 160000 of them.
  EXPECT_EQ(_count_edits(a, b), 20000);
  // Here each new space splits the text, so 1 token stands against 40001: 20001 words and 20000
  // spaces.
  std::string c, d;
  for (int i = 0; i < 20000; ++i) {
    c += "a,b";
    d += "a, b";
  }
  EXPECT_EQ(_count_edits(c, d), 20000);
}

// ---------------------------------------------------------------------------------------------
// Rules: repair, spacing, ellipsis, quotes, dashes

TEST(Rules, Mojibake) {
  const std::string pl = "Zażółć gęślą jaźń, źródło Żabki.";
  // Damaged text is UTF-8 read as Windows-1252, where ż (bytes C5 BC) shows as Å¼. The repair
  // turns characters back into bytes and reads those as UTF-8, for the whole text or not at all.
  // An intact ą has no byte to go back to, and a lone „ gives byte 84, which cannot stand alone in
  // UTF-8; either one leaves the text as it was.
  check_rule(r_fix_mojibake, {
                                 {damage(pl), pl},
                                 {damage("żółw i wąż"), "żółw i wąż"},
                                 {damage("Café au lait"), "Café au lait"},
                                 {damage("ąćęłńś"), damage("ąćęłńś")},                    // no pair for the test
                                 {damage("żółw") + " i wąż", damage("żółw") + " i wąż"},  // intact ą has no byte
                                 {damage("żółw") + " \u2013 wąż", damage("żółw") + " \u2013 wąż"},
                                 {damage("żółw") + " \u201Ex", damage("żółw") + " \u201Ex"},
                                 // White space is never what a wrong reading makes of a letter: it stays as it is and
                                 // the rest is repaired, so a space the later rules change cannot decide the repair.
                                 {damage("żółw") + "\u00A0x\u2003y", "żółw\u00A0x\u2003y"},
                                 {damage("à propos żółw"), "à propos żółw"},
                                 {damage("Łódź"), damage("Łódź")},                  // Ł has a byte with no character
                                 {damage(damage("Café…")), "Café…"},                // read wrongly twice
                                 {damage(damage("żółw")), damage(damage("żółw"))},  // the test finds no pair
                                 {std::string("\u0002") + damage("żółw") + "\u0002", "\u0002żółw\u0002"},
                                 {"Ala ma kota", "Ala ma kota"},
                             });
}

TEST(Rules, Whitespace) {
  // A run of no-break spaces keeps one of them, while U+3000 is left alone. A comma, colon or
  // semicolon gets a space after it, but not before a digit, a bracket or a straight quote, which
  // keeps 3,5 and 12:30 whole. After a colon the quotes rule adds that space later, when it sets
  // the mark. Line breaks inside the text survive, so verse keeps its lines, but the ends are
  // trimmed.
  check_rule(r_whitespace, {
                               {"a\u00A0\u00A0b", "a\u00A0b"},
                               {"a\u00A0\u00A0\u00A0b", "a\u00A0b"},
                               {"a\tb\t\tc", "a b c"},
                               {"a  b", "a b"},
                               {"a\u2003\u2002b", "a b"},
                               {"a\u2003b", "a\u2003b"},
                               {"a\u3000\u3000b", "a\u3000\u3000b"},
                               {"a ,b", "a, b"},
                               {"a\u00A0!", "a!"},
                               {"Tak ?", "Tak?"},
                               {"kot \u2026", "kot\u2026"},
                               {"a,1", "a,1"},
                               {"a:)", "a:)"},
                               {"3,5 i 12:30", "3,5 i 12:30"},
                               {"a:\u201Eb", "a: \u201Eb"},
                               {"a,\"b\"", "a,\"b\""},
                               {"a;b:c", "a; b: c"},
                               {"Koniec.Nowe!Tak?", "Koniec.Nowe!Tak?"},
                               {"( a )", "(a)"},
                               {"(\u00A0a\u202F)", "(a)"},
                               {"a \t.", "a."},
                               {"  \n a b \n ", "a b"},
                               // Line breaks inside the text stay.
                               {"Szedł\n.", "Szedł\n."},
                               {"wers pierwszy ,\nwers drugi", "wers pierwszy,\nwers drugi"},
                               {"(\nx\n)", "(\nx\n)"},
                           });
}

TEST(Rules, Ellipsis) {
  // Three to five dots make one character and six make two, while two dots stay. A space or
  // no-break space before the ellipsis goes, but a line break does not, and dots on two lines do
  // not add up to three.
  check_rule(r_ellipsis, {
                             {"a . . . b", "a\u2026 b"},
                             {"a...", "a\u2026"},
                             {"a....", "a\u2026"},
                             {"a.....", "a\u2026"},
                             {"a......", "a\u2026\u2026"},
                             {"a \u2026", "a\u2026"},
                             {"a\u00A0...", "a\u2026"},
                             {"a..", "a.."},
                             {"wers\n...", "wers\n\u2026"},
                             {"a.\n..", "a.\n.."},
                         });
}

TEST(Rules, Quotes) {
  // A mark opens after the start of the text, a line break, a plain space, a colon, a bracket or a
  // dash; after U+202F it closes. Depth picks the pair: the outer level is „ ” and deeper ones are
  // » «, so c in the nested row gets the same marks as b. An apostrophe between letters is curled,
  // while single quotes around a word stay.
  check_rule(r_quotes,
             {
                 {"\"\"", "\u201E\u201D"},
                 {"Rzekł \"tak\".", "Rzekł \u201Etak\u201D."},
                 // After a colon with no space the mark opens, with the space the colon wants.
                 {"a:\"b\"", "a: \u201Eb\u201D"},
                 {"Powiedział:\"Idę\".", "Powiedział: \u201EIdę\u201D."},
                 {"\"Rzekł:\"nie\"\"", "\u201ERzekł: \u00BBnie\u00AB\u201D"},
                 {"a\u202F\"b\"", "a\u202F\u201Db\u201D"},
                 {"\"a \"b \"c\" d\" e\"", "\u201Ea \u00BBb \u00BBc\u00AB d\u00AB e\u201D"},
                 {"\u201Ea \"b\" c\u201D", "\u201Ea \u00BBb\u00AB c\u201D"},
                 {"\u201Ea \u00BBb\u00AB c\u201D", "\u201Ea \u00BBb\u00AB c\u201D"},
                 {"\u00ABoui\u00BB", "\u201Eoui\u201D"},
                 {"\u201Cx\u201D i \u201Fy\"", "\u201Ex\u201D i \u201Ey\u201D"},
                 {"(\"a\") [\"b\"] \u2013\"c\" \u2014\"d\"",
                  "(\u201Ea\u201D) [\u201Eb\u201D] \u2013\u201Ec\u201D \u2014\u201Ed\u201D"},
                 {"wers\n\"cytat\"", "wers\n\u201Ecytat\u201D"},
                 {"x\" y", "x\u201D y"},
                 {"-\"Tak\" - rzekł.\n\u2015 \u00BBNie\u00AB", "-\u201ETak\u201D - rzekł.\n\u2015 \u201ENie\u201D"},
                 {"rock'n'roll", "rock\u2019n\u2019roll"},
                 {"'kot' idzie", "'kot' idzie"},
                 {"\u2018a\u2019", "\u2018a\u2019"},
             });
}

TEST(Rules, Dashes) {
  // Digits on both sides are enough for a range, so dates and ISBN numbers get en dashes too, and
  // spaces around them go. Between words a hyphen needs white space on both sides; Kowalski-Nowak
  // and a -b stay. A range does not reach across a line break.
  check_rule(r_dashes, {
                           {"1990-2000", "1990\u20132000"},
                           {"1990 - 2000", "1990\u20132000"},
                           {"1990 \u2014 2000", "1990\u20132000"},
                           {"s. 10 \u2013 12", "s. 10\u201312"},
                           {"2020-01-15", "2020\u201301\u201315"},
                           {"ISBN 978-83-288-2673-1", "ISBN 978\u201383\u2013288\u20132673\u20131"},
                           {"Kowalski-Nowak", "Kowalski-Nowak"},
                           {"a - b", "a \u2013 b"},
                           {"a\u00A0\u2014  b", "a \u2013 b"},
                           {"a -b i c- d", "a -b i c- d"},
                           {"- a", "- a"},
                           // A dash that ends a line of verse (or the text) is a dash, bound to its word.
                           {"a -", "a\u00A0\u2013"},
                           {"toporem -\nAle", "toporem\u00A0\u2013\nAle"},
                           {"krzyczy prostota \u2014\nTu", "krzyczy prostota\u00A0\u2013\nTu"},
                           // A dash that begins a line is left like one that begins the text.
                           {"Tak.\n- Nie", "Tak.\n- Nie"},
                           {"Tak.\n  - Nie", "Tak.\n  - Nie"},
                           {"1990\n-2000", "1990\n-2000"},
                       });
}

TEST(Rules, Dialogue) {
  // A line feed starts a new line here; a carriage return or U+2028 does not. No space is put
  // before an ellipsis, because r_ellipsis would take it out again on the next run. A dash with
  // nothing after it stays.
  check_rule(r_dialogue,
             {
                 {"-5 stopni", "\u2013\u00A05 stopni"},
                 {"  - Tak", "\u2013\u00A0Tak"},
                 {"\u2014Tak", "\u2013\u00A0Tak"},
                 {"\u2015 Tak", "\u2013\u00A0Tak"},
                 {"\u2212 Tak", "\u2013\u00A0Tak"},
                 {"\u2012 Tak", "\u2013\u00A0Tak"},
                 {"\u2013\u00A0Tak", "\u2013\u00A0Tak"},
                 {"Tak - rzekł", "Tak - rzekł"},
                 {"\u2014 \u2026", "\u2013\u2026"},
                 {"- ", "- "},
                 {"\u2013 Tak?\n\u2014 Nie.\n- Może.", "\u2013\u00A0Tak?\n\u2013\u00A0Nie.\n\u2013\u00A0Może."},
                 {"Tak\r- Nie\u2028- Może", "Tak\r- Nie\u2028- Może"},
             });
}

TEST(Rules, DashSpacing) {
  // The dash must follow punctuation and precede a letter, so 5 or „ after it leaves the text
  // alone. A no-break space before the dash is kept: r_dash_no_break puts one there, and turning
  // it back would undo that on a second run.
  check_rule(r_dash_spacing, {
                                 {"zabiłeś. \u2013Ty", "zabiłeś. \u2013 Ty"},
                                 {"zabiłeś.\u2013Ty", "zabiłeś. \u2013 Ty"},
                                 {"Tak,\u2014  rzekł", "Tak, \u2013 rzekł"},
                                 {"Co?\u2013A", "Co? \u2013 A"},
                                 {"a? \u20145", "a? \u20145"},
                                 {"a. \u2013 \u201Eb", "a. \u2013 \u201Eb"},
                                 {"Kowalski\u2013Nowak", "Kowalski\u2013Nowak"},
                                 {"a. - b", "a. - b"},
                                 {"a.\u00A0\u2013 b", "a.\u00A0\u2013 b"},
                                 {"Tak.\n\u2013Nie", "Tak.\n\u2013Nie"},
                             });
}

TEST(Rules, DashNoBreak) {
  // White space before a spaced dash shrinks to one no-break space, and the dash keeps its shape.
  // A dash that opens a line has nothing on that line to be bound to.
  check_rule(r_dash_no_break, {
                                  {"oczko. \u2013 Czeka", "oczko.\u00A0\u2013 Czeka"},
                                  {"a  \u2014  b", "a\u00A0\u2014 b"},
                                  {"\u2013 Tak \u2013 rzekł", "\u2013 Tak\u00A0\u2013 rzekł"},
                                  {"a \u2013b", "a \u2013b"},
                                  {"Tak.\n\u2013 Nie", "Tak.\n\u2013 Nie"},
                              });
}

TEST(Rules, RepairAndDashesTogether) {
  // In zabiłeś.–Ty, dash_spacing first puts plain spaces around the dash and dash_nobreak then
  // hardens the one before it; in the reverse order that space would stay plain.
  const std::vector<Case> cases = {
      {"a - b", "a\u00A0\u2013 b"},
      {"Wariat ...  Awanturnik", "Wariat\u2026 Awanturnik"},
      {"Rzekł:\"Nie\" , i  poszedł", "Rzekł: \u201ENie\u201D, i\u00A0poszedł"},
      {"\"A\"- rzekł.", "\u201EA\u201D- rzekł."},
      {"zabiłeś.\u2013Ty", "zabiłeś.\u00A0\u2013 Ty"},
  };
  for (const Case& c : cases) {
    PolishTypographer t;
    SCOPED_TRACE(show(c.in));
    EXPECT_EQ(show(t.fix(c.in)), show(c.out));
  }
  PolishTypographer t;
  EXPECT_EQ(show(t.fix("- Tak - rzekł.", {.dialogue = true})), show("\u2013\u00A0Tak\u00A0\u2013 rzekł."));
  EXPECT_EQ(show(t.fix("- Tak?\n- Nie - rzekł.", {.dialogue = true})),
            show("\u2013\u00A0Tak?\n\u2013\u00A0Nie\u00A0\u2013 rzekł."));
  EXPECT_EQ(show(t.fix("Wers pierwszy\n- wers drugi")), show("Wers pierwszy\n- wers drugi"));
}

TEST(Rules, BlockedRepairChangesNoDamagedLetter) {
  // ą is bytes C4 85, and 85 reads as … in Windows-1252, so the damaged word ends in an ellipsis
  // that is half of a letter. The lone – gives byte 96, which is not valid UTF-8 by itself, so the
  // repair is refused.
  PolishTypographer t;
  // A lone dash blocks the repair; the ellipsis inside the damaged "ą" must not eat the full stop.
  EXPECT_EQ(show(t.fix("ZaÅ¼Ã³Å‚Ä‡ – gÄ™Å›lÄ….")), show("ZaÅ¼Ã³Å‚Ä‡\u00A0– gÄ™Å›lÄ…."));
  // An intact "ą" blocks it here. Damaged letters whose second half reads as an ellipsis, a
  // quotation mark, a dash or a no-break space come out as they went in, and the rules still
  // work around them.
  for (const std::string letter : {"ą", "Ą", "ń", "Ń", "Ó", "Ż", "ż", "ć", "ę", "ł", "ś", "à", "ë", "û", "Ö", "×"}) {
    SCOPED_TRACE(letter);
    // The second byte decides what a rule could mistake the letter for: ą ends in 85, an ellipsis;
    // Ą in 84, a low quotation mark; Ö in 96, an en dash; à in A0, a no-break space.
    const std::string word = damage("x" + letter);
    EXPECT_EQ(show(t.fix("wąż " + word + ". \"a\" i " + word + "...")),
              show("wąż " + word + ". \u201Ea\u201D i\u00A0" + word + "\u2026"));
  }
}

// ---------------------------------------------------------------------------------------------
// Rules: no-break spaces and the multiplication sign

TEST(Rules, NbspOneLetter) {
  // In i w domu the space after i is also the boundary before w, and both must be bound. The word
  // has to stand free, so the a in Ba is left. Nothing is bound to a straight quote, to the NUL
  // that begins a hidden address, or over a line break. Several spaces become one.
  check_rule(r_nbsp_one_letter,
             {
                 {"W domu", "W\u00A0domu"},
                 {"i w domu", "i\u00A0w\u00A0domu"},
                 // After a no-break space too: a dialogue dash or a word bound before must not leave it free.
                 {"i\u00A0w domu", "i\u00A0w\u00A0domu"},
                 {"\u2013\u00A0A może", "\u2013\u00A0A\u00A0może"},
                 {"był i\u00A0w domu", "był i\u00A0w\u00A0domu"},
                 {"5\u202Fa b", "5\u202Fa\u00A0b"},
                 {"w 2020", "w\u00A02020"},
                 {"x-a b", "x-a\u00A0b"},
                 {"\u0105 b", "\u0105 b"},
                 {"idę w", "idę w"},
                 {"a    b", "a\u00A0b"},
                 {"w \u201EPanu", "w\u00A0\u201EPanu"},
                 {"w \u00BBPanu", "w\u00A0\u00BBPanu"},
                 {"w \"Panu", "w \"Panu"},
                 // A manuscript's emphasis typed as asterisks.
                 {"z *Ludzi bezdomnych*", "z\u00A0*Ludzi bezdomnych*"},
                 {"a * b", "a * b"},
                 {"w\ndomu", "w\ndomu"},
                 {"w, domu", "w, domu"},
                 {"(o kim", "(o\u00A0kim"},
                 {"kot a pies", "kot a\u00A0pies"},
                 {"Ba b", "Ba b"},
                 {std::string("z ") + '\0' + "0" + '\0', std::string("z ") + '\0' + "0" + '\0'},
             });
}

TEST(Rules, NbspNumbers) {
  // Two widths are used: the narrow U+202F inside a number, where one plain space stands before a
  // group of exactly three digits, and U+00A0 before a unit. 2020 150 has that shape and is joined
  // as well. Units match in their own case and as whole words, so KG, kgs and m2 do not bind. 50%
  // gains a space it did not have.
  check_rule(r_nbsp_numbers, {
                                 {"1 000 kg", "1\u202F000\u00A0kg"},
                                 {"12 345 zł", "12\u202F345\u00A0zł"},
                                 {"5\u00A0kg", "5\u00A0kg"},
                                 {"2020 r.", "2020 r."},
                                 {"5 \u00B0C", "5\u00A0\u00B0C"},
                                 {"5 %.", "5\u00A0%."},
                                 {"2020 150 osób", "2020\u202F150 osób"},
                                 {"10 000", "10\u202F000"},
                                 {"1 000 000", "1\u202F000\u202F000"},
                                 {"10 0000", "10 0000"},
                                 {"10  000", "10  000"},
                                 {"10\u00A0000", "10\u00A0000"},
                                 {"5 KG", "5 KG"},
                                 {"5 min i 5 mm", "5\u00A0min i 5\u00A0mm"},
                                 {"5 m2, 5 kgs, 5 tys.", "5 m2, 5 kgs, 5 tys."},
                                 {"5   km", "5\u00A0km"},
                                 {"50%", "50\u00A0%"},
                                 {"50 %", "50\u00A0%"},
                                 {"50\u00A0%", "50\u00A0%"},
                                 {"50 %a", "50\u00A0%a"},
                                 {"50\n%", "50\n%"},
                                 {"10 s i 3 h", "10\u00A0s i 3\u00A0h"},
                                 {"٣ kg", "٣\u00A0kg"},
                             });
}

TEST(Rules, NbspAbbreviationsAndInitials) {
  // Abbreviations are followed by U+00A0, initials by the narrow U+202F. Matching is
  // case-sensitive and starts at a word boundary, so Np., Dr and xnp. are passed over. An initial
  // needs a capital after it, and I. or X. counts as a roman numeral: I. Jak takes the wide space
  // while J. Mincel in the same row takes the narrow one.
  check_rule(r_nbsp_skroty, {
                                {"m.in. on", "m.in.\u00A0on"},
                                {"np. kot, tzw. pies", "np.\u00A0kot, tzw.\u00A0pies"},
                                {"xnp. a", "xnp. a"},
                                {"a.nr 5", "a.nr\u00A05"},
                                {"np.  x", "np.\u00A0x"},
                                {"Np. tak", "Np. tak"},
                                {"Dr Kowalski i dr Nowak", "Dr Kowalski i dr\u00A0Nowak"},
                                {"np. \u201Ex\u201D", "np. \u201Ex\u201D"},
                                {"s. 5 i str. 7", "s.\u00A05 i str.\u00A07"},
                                {"ul. Długa", "ul.\u00A0Długa"},
                                {"A. B. Nowak", "A.\u202FB.\u202FNowak"},
                                {"A.B. Nowak", "A.B.\u202FNowak"},
                                {"Ł. Żak i Ś. Ćwik", "Ł.\u202FŻak i Ś.\u202FĆwik"},
                                // A roman numeral opening a title is spaced alike whatever its letters.
                                {"Rozdział I. Początek", "Rozdział I.\u00A0Początek"},
                                {"I. Jak wygląda firma J. Mincel", "I.\u00A0Jak wygląda firma J.\u202FMincel"},
                                {"II. Rządy", "II.\u00A0Rządy"},
                                {"X. Pamiętnik", "X.\u00A0Pamiętnik"},
                                {"CZĘŚĆ IV. Koniec", "CZĘŚĆ IV.\u00A0Koniec"},
                                {"firma J. Mincel i S. Wokulski", "firma J.\u202FMincel i S.\u202FWokulski"},
                                {"PKO. Bank", "PKO. Bank"},
                                {"J. nowak", "J. nowak"},
                            });
}

TEST(Rules, NbspTwoLetter) {
  // Whole words match in either case, so nado is not touched. Unlike the one-letter rule, this one
  // does not bind to „. In the row of five short words, the no-break space just written still
  // serves as the boundary before the next.
  check_rule(r_nbsp_two_letter, {
                                    {"idę do domu", "idę do\u00A0domu"},
                                    {"Do domu, DO DOMU, ŻE tak", "Do\u00A0domu, DO\u00A0DOMU, ŻE\u00A0tak"},
                                    {"nado domu", "nado domu"},
                                    {"do \u201Ex\u201D", "do \u201Ex\u201D"},
                                    {"to\u00A0do domu", "to\u00A0do\u00A0domu"},
                                    {"\u2013\u00A0Do domu", "\u2013\u00A0Do\u00A0domu"},
                                    {"że iż aż ów bo", "że\u00A0iż\u00A0aż\u00A0ów\u00A0bo"},
                                    {"do\nkraju", "do\nkraju"},
                                });
}

TEST(Rules, Multiplication) {
  // A digit on each side and at most one plain space next to the x are what the rule asks for, so
  // 0x1F fits as well.
  check_rule(r_multiplication, {
                                   {"3 x 4", "3\u00D74"},
                                   {"1920X1080", "1920\u00D71080"},
                                   {"3 xx 4", "3 xx 4"},
                                   {"a x b", "a x b"},
                                   {"3  x 4", "3  x 4"},
                                   {"0x1F", "0\u00D71F"},
                                   {"3\nx 4", "3\nx 4"},
                               });
}

TEST(Rules, AnyInputIsAccepted) {
  // Broken UTF-8 may reach the rules: a lone lead byte, bytes that occur nowhere in UTF-8, a
  // sequence cut short. Nothing may throw; the output is not compared. Each rule is called
  // directly first, so that a failure names its key.
  const std::vector<std::string> odd = {"\xC5",
                                        "\xFF\xFE a - b",
                                        "kot \xE2\x80",
                                        "\xC3\xB3\xC5",
                                        std::string("a\0b \0") + "9" + '\0',
                                        "\u0002\u0003\u0004"};
  for (const std::string& in : odd) {
    for (const Rule& r : DEFAULT_RULES) EXPECT_NO_THROW((void)r.fn(in)) << r.key;
    PolishTypographer t = everything();
    EXPECT_NO_THROW((void)t.fix(in, {.dialogue = true}));
    EXPECT_NO_THROW((void)t.audit(in));
  }
}

TEST(Rules, NoBreakRulesTogether) {
  PolishTypographer t;
  // quotes has already turned the straight mark into „ when nbsp1 runs; otherwise w would stay
  // unbound. In the next text do keeps its plain space, since nbsp2 is off by default.
  EXPECT_EQ(show(t.fix("Kosztuje 12 345 zł w \"Panu\".")),
            show("Kosztuje 12\u202F345\u00A0zł w\u00A0\u201EPanu\u201D."));
  EXPECT_EQ(show(t.fix("Idę z ul. Długiej, np. do A. B. Nowaka.")),
            show("Idę z\u00A0ul.\u00A0Długiej, np.\u00A0do A.\u202FB.\u202FNowaka."));
}

// ---------------------------------------------------------------------------------------------
// Inline marks stay where they are, and rules look through them

TEST(InlineMarks, StayInPlace) {
  const std::string I = "\u0002", B = "\u0003", F = "\u0004";
  // The rules decide as if the marks were absent, and the marks keep their places. A space added
  // after a comma goes before the opening mark. The footnote mark between a word and its comma
  // does not hide the space to be removed. An address ends before a closing mark, though that is
  // not white space.
  const std::vector<Case> cases = {
      {"w " + I + "domu" + I, "w\u00A0" + I + "domu" + I},
      {I + "w" + I + " domu", I + "w" + I + "\u00A0domu"},
      {I + "\"Tytuł\"" + I + " jest", I + "\u201ETytuł\u201D" + I + " jest"},
      {"Powiedział " + I + "\"tak\"" + I + ".", "Powiedział " + I + "\u201Etak\u201D" + I + "."},
      {"słowo" + F + " , dalej", "słowo" + F + ", dalej"},
      {"a," + I + "b" + I, "a, " + I + "b" + I},
      {"kota" + F + "...", "kota" + F + "\u2026"},
      {"5 " + B + "kg" + B, "5\u00A0" + B + "kg" + B},
      {"np. " + I + "coś" + I, "np.\u00A0" + I + "coś" + I},
      {"  " + I + "tekst" + I + "  ", I + "tekst" + I},
      {"kot" + F + " i pies", "kot" + F + " i\u00A0pies"},
      {I + "http://x.pl" + I + " i tyle", I + "http://x.pl" + I + " i\u00A0tyle"},
      {"a " + I + "-" + I + " b", "a\u00A0" + I + "\u2013" + I + " b"},
      {B + I + "rock'n'roll" + I + B, B + I + "rock\u2019n\u2019roll" + I + B},
      {"J. " + I + "Mincel" + I, "J.\u202F" + I + "Mincel" + I},
  };
  for (const Case& c : cases) {
    PolishTypographer t;
    SCOPED_TRACE(show(c.in));
    EXPECT_EQ(show(t.fix(c.in)), show(c.out));
  }
  PolishTypographer t;
  EXPECT_EQ(show(t.fix(I + "- Tak - rzekł." + I, {.dialogue = true})),
            show(I + "\u2013\u00A0Tak\u00A0\u2013 rzekł." + I));
}

// ---------------------------------------------------------------------------------------------
// Audit

TEST(Audit, Messages) {
  const std::string m1 = "został prosty cudzysłów", m2 = "dywiz użyty jak pauza",
                    m3 = "jednoliterowy wyraz bez twardej spacji", m4 = "niesparowane cudzysłowy",
                    m5 = "możliwe krzaki kodowania";
  struct A {
    std::string in;
    std::vector<std::string> want;
  };
  // The row with five findings fixes their order, m1 to m5, and reports its two straight quotes
  // once. A balanced »x« raises nothing, while „x” „y is one closing mark short.
  const std::vector<A> cases = {
      {"", {}},
      {"Ala ma kota.", {}},
      {"a\u00A0-\u00A0b", {m2}},
      {"a\n-\tb", {m2}},
      {"a -b", {}},
      {"i\u00A0w domu", {m3}},
      {"i\u00A0w\u00A0domu", {}},
      {"w \u201Ex\u201D", {m3}},
      {"w \u00BBx\u00AB", {m3}},
      {"\u201Ex\u201D \u201Ey", {m4}},
      {"\u00BBx\u00AB", {}},
      {damage("żółw") + ", wąż", {m5}},
      {"\"a - b\" i w \u201E" + damage("ó"), {m1, m2, m3, m4, m5}},
      {"\u0002w\u0002 domu", {m3}},
  };
  PolishTypographer t;
  for (const A& c : cases) {
    SCOPED_TRACE(show(c.in));
    EXPECT_EQ(t.audit(c.in), c.want);
  }
  // What an address took in stays behind for a person to see.
  EXPECT_EQ(t.audit(t.fix("Zobacz \"http://x.pl\" teraz")), (std::vector<std::string>{m1, m4}));
  // nbsp1 met a placeholder after z and left the space plain; the audit reads the restored text
  // and finds the word unbound.
  EXPECT_EQ(t.audit(t.fix("Pisz z jan@x.pl teraz")), (std::vector<std::string>{m3}));
  EXPECT_TRUE(t.audit(t.fix("Pisz \"do nas\" i w domu - zawsze...")).empty());
}

// ---------------------------------------------------------------------------------------------
// A second correction changes nothing, rule by rule and all together
