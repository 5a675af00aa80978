// The typographer run twice changes nothing the first run left, on tricky texts, random ones and
// the corpus novel; each rule counts the places it changed; long texts stay quick.
#include "core/tekst/polish.hpp"
#include "core/tekst/polish_detail.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "polish_wspolne.hpp"

using namespace tarvo::core::typo;
using namespace tarvo::test_polish;

namespace {

std::vector<std::string> tricky_inputs() {
  return {
      "- Tak - rzekł. - A ty?\n- Nie...  wiem , czy \"to \"ma\" sens\" .",
      "W roku 1990 - 2000 kupił 12 345 zł i 5 % udziałów (np. w  firmie A. B. Nowaka).",
      "\"a \"b \"c\" d\" e\" i \u201Ex \"y\" z\u201D oraz \u00BBp\u00AB",
      "a.....b ...... c . . . . d \u2026. e",
      "3 x 4, 1920X1080, 0x1F, 3 xx 4",
      "zabiłeś.\u2013Ty, zabiłeś. \u2013 Ty; a? \u20145",
      "Pisz na jan@x.pl, \"http://x.pl\" i www.y.pl... z http://a.b - tak",
      "  \t kot\u00A0\u00A0\u00A0i\u2003\u2003pies\u3000 ( a ) [\"b\"] :\"c\" ;d,e  ",
      "Wers pierwszy ,\n- wers drugi\n  \u2014 wers trzeci...\n\"cytat\"",
      damage("Zażółć gęślą jaźń") + " i " + damage(damage("żółw")),
      "o s. 5, z ul. Długiej, m.in. w \u201EPanu\u201D, I. Początek, 2020 150 osób, 1 000 000",
      "rock'n'roll i 'kot' \u0002kursywa\u0002 \u0003w\u0003 domu\u0004 , dalej\u0004...",
      "idę do domu, że to ów kot; DO\u00A0DOMU; to\u00A0do domu",
      "a,\u0002b\u0002 ,c :d ;\u201Ee\u201D x: \u00BBf\u00AB",
      "1 - - 2 i a - - b oraz - - c",
  };
}

void expect_stable(PolishTypographer& t, const std::string& in, bool dialogue) {
  const std::string once = t.fix(in, {.dialogue = dialogue});
  const long long before = t.report.total();
  const std::string twice = t.fix(once, {.dialogue = dialogue});
  EXPECT_EQ(show(twice), show(once)) << "from " << show(in);
  EXPECT_EQ(t.report.total(), before) << "from " << show(in);
}

}  // namespace

TEST(Idempotence, EveryRuleOnItsOwn) {
  for (const Rule& r : DEFAULT_RULES) {
    SCOPED_TRACE(r.key);
    PolishTypographer t = only(r.key);
    for (const std::string& in : tricky_inputs()) {
      const std::string once = r.fn(in);
      EXPECT_EQ(show(r.fn(once)), show(once)) << "from " << show(in);
      expect_stable(t, in, false);
    }
  }
}

TEST(Idempotence, AllRulesTogether) {
  for (const std::string& in : tricky_inputs()) {
    PolishTypographer plain, all = everything();
    expect_stable(plain, in, false);
    expect_stable(plain, in, true);
    expect_stable(all, in, true);
  }
}

TEST(Idempotence, RandomTexts) {
  const std::vector<std::string> pieces = {
      " ", "  ", "\u00A0", "\n", "\t", ".", "...", ",", ":", ";", "!", "?", "\u2026", "-", " - ", "\u2013", "\u2014",
      "\"", "\u201E", "\u201D", "\u00BB", "\u00AB", "'", "(", ")", "[", "]", "a", "w", "z", "i", "do", "np.", "s.",
      "A.", "Ł.", "kot", "Pies", "5", "10", "000", "kg", "%", "x", "\u0002", "\u0004",
      // Addresses stand apart: white space taken out next to a run of characters can make an
      // address of a different extent at the next correction.
      " jan@x.pl ", " (http://a.pl) "};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), len(1, 14);
  for (int n = 0; n < 3000; ++n) {
    std::string in;
    for (std::size_t k = len(rng); k > 0; --k) in += pieces[pick(rng)];
    PolishTypographer plain, all = everything();
    expect_stable(plain, in, false);
    expect_stable(all, in, true);
    if (HasFailure()) break;
  }
}

TEST(Idempotence, RepairUnblockedByLaterRules) {
  // A no-break space, then a damaged letter whose second half is a no-break space: the first
  // pass trims the space that blocked the repair, so the repair must happen in that same pass.
  const std::string fixture = "\u00A0\u00C4\u00A0v";
  // The quotes rule can complete a damaged letter too ("Ã" and a straight quote become the "Ô" of
  // "Ã”"); an address the repair never sees must not stop the repair of the rest.
  const std::vector<std::string> inputs = {
      fixture, "Å¼ Ä …", "\u00A0Ã\u00A0 kot", "Å¼ Ä\u00A0…", fixture + " " + fixture, "Å¼ m Ã\"x i a\uFFFD@x.pl"};
  for (const std::string& in : inputs) {
    PolishTypographer plain, all = everything();
    expect_stable(plain, in, false);
    expect_stable(all, in, true);
  }
  PolishTypographer t;
  EXPECT_EQ(show(t.fix(fixture)), show("\u0120v"));
}

TEST(Idempotence, AddressesThatGrowWhenWhiteSpaceGoes) {
  // The space taken out before ")" joins an e-mail address and a web address into one run: the
  // address found at a second correction is another, so the first one finishes the job.
  for (const std::string in : {"Pisz na jan@x.pl, )http://x.pl\"  do w.y.pl... z hx.p://a.b - tak",
                               "jan@x.pl ,www.y.pl \"a\"", "( http://a.pl ) i b@c.de ."}) {
    PolishTypographer plain, all = everything();
    expect_stable(plain, in, false);
    expect_stable(all, in, true);
  }
}

TEST(Idempotence, DialogueOneLetterWordsBoundInOnePass) {
  PolishTypographer t;
  EXPECT_EQ(show(t.fix("- A może... - I poszedł.", {.dialogue = true})),
            show("\u2013\u00A0A\u00A0może\u2026\u00A0\u2013 I\u00A0poszedł."));
  EXPECT_EQ(show(t.fix("Był i\u00A0w domu i w ogrodzie.")), show("Był i\u00A0w\u00A0domu i\u00A0w\u00A0ogrodzie."));
}

TEST(Audit, CorpusLeavesNoUnboundOneLetterWord) {
  const std::string text = read_corpus();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  PolishTypographer t;
  std::size_t unbound = 0;
  for (const std::string& p : paragraphs(text)) {
    const bool dialogue = p.rfind("\u2014", 0) == 0 || p.rfind("-", 0) == 0;
    for (const std::string& m : t.audit(t.fix(p, {.dialogue = dialogue})))
      unbound += m == "jednoliterowy wyraz bez twardej spacji";
  }
  EXPECT_EQ(unbound, 0u);
}

TEST(Idempotence, Corpus) {
  const std::string text = read_corpus();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  PolishTypographer first, second;
  std::size_t changed = 0;
  for (const std::string& p : paragraphs(text)) {
    const bool dialogue = p.rfind("\u2014", 0) == 0 || p.rfind("-", 0) == 0;
    const std::string once = first.fix(p, {.dialogue = dialogue});
    changed += once != p;
    EXPECT_EQ(show(second.fix(once, {.dialogue = dialogue})), show(once));
    if (HasFailure()) break;
  }
  EXPECT_GT(changed, 100u);
  EXPECT_GT(first.report.total(), 0);
  EXPECT_EQ(second.report.total(), 0);
}

// ---------------------------------------------------------------------------------------------
// Counted changes are the changes made

TEST(Counting, EachRuleCountsThePlacesItChanged) {
  struct C {
    std::string key, in;
    long long n;
  };
  const std::vector<C> cases = {
      {"mojibake", damage("żółw i źrebię"), 3},
      {"whitespace", "a ,b  c ( d )", 5},  // a moved comma is two places
      {"ellipsis", "a... b . . . c....", 3},
      {"quotes", "\"a\" i \"b\" i rock'n'roll", 6},
      {"dashes", "a - b, 1990-2000", 2},
      {"dash_spacing", "Tak.\u2013Nie, Tak!\u2014A", 3},
      {"dash_nobreak", "a \u2013 b i c \u2014 d", 2},
      {"nbsp1", "i w domu a z nim", 4},
      {"nbsp_num", "5 kg, 10 000 i 50%", 3},
      {"nbsp_skr", "np. kot i A. B. Nowak", 3},
      {"nbsp2", "idę do domu na pewno", 2},
      {"mult", "3 x 4 i 5x6", 2},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.key);
    PolishTypographer t = only(c.key);
    t.enable(c.key);
    t.fix(c.in);
    ASSERT_EQ(t.report.counts.size(), 1u);
    EXPECT_EQ(t.report.counts.at(c.key), c.n);
  }
  PolishTypographer t = only("dialogue");
  t.fix("- Tak\n- Nie", {.dialogue = true});
  EXPECT_EQ(t.report.counts.at("dialogue"), 2);
}

TEST(LongText, ParagraphWithoutSpaces) {
  std::string in;
  for (int i = 0; i < 15000; ++i) in += "a@b.c,d...\"e\"-1-2x3%w";
  PolishTypographer t = everything();
  const std::string out = t.fix(in);
  EXPECT_FALSE(out.empty());
  EXPECT_GT(t.report.total(), 0);
  std::string words;
  for (int i = 0; i < 30000; ++i) words += "słowo...";
  PolishTypographer u;
  u.fix(words);
  EXPECT_EQ(u.report.counts.at("ellipsis"), 30000);
}

TEST(Rules, QuotesInsideAQuotationOpenedParagraphsEarlier) {
  check_rule(r_quotes, {
                           // A long quotation's later paragraphs open with no mark and close it with ”: their own
                           // quotation marks are the inner ones, whatever they were typed as.
                           {"Ile tam było pogardy… \u00BBZapłać temu panu!…\u00AB Paradne są te damy!\u201D",
                            "Ile tam było pogardy… \u00BBZapłać temu panu!…\u00AB Paradne są te damy!\u201D"},
                           {"Dla mnie: \"zapłać temu panu!\" To kapitalne!\u201D",
                            "Dla mnie: \u00BBzapłać temu panu!\u00AB To kapitalne!\u201D"},
                           {"a \u00ABb\u00BB c\u201D", "a \u00BBb\u00AB c\u201D"},
                           // Two levels set the Polish way are kept, and a quotation that opens and closes in one
                           // paragraph is the outer one as before.
                           {"\u201EJak można? \u00BBZa parę dni\u00AB, a potem!\u201D",
                            "\u201EJak można? \u00BBZa parę dni\u00AB, a potem!\u201D"},
                           {"\u201EJak można? \u00BBZa parę dni otrzymam bilecik\u2026 Zresztą.\u201D",
                            "\u201EJak można? \u00BBZa parę dni otrzymam bilecik\u2026 Zresztą.\u201D"},
                           {"Rzekł \u00BBtak\u00AB.", "Rzekł \u201Etak\u201D."},
                           {"\u201Cx\u201D i \u201Fy\"", "\u201Ex\u201D i \u201Ey\u201D"},
                       });
}

TEST(Audit, CorpusKeepsItsInnerQuotations) {
  const std::string text = read_corpus();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  PolishTypographer t;
  std::size_t inner = 0, fixed_inner = 0;
  for (const std::string& p : paragraphs(text)) {
    const bool dialogue = p.rfind("\u2014", 0) == 0 || p.rfind("-", 0) == 0;
    const std::string once = t.fix(p, {.dialogue = dialogue});
    for (std::size_t i = p.find("\u00BB"); i != std::string::npos; i = p.find("\u00BB", i + 1)) ++inner;
    for (std::size_t i = once.find("\u00BB"); i != std::string::npos; i = once.find("\u00BB", i + 1)) ++fixed_inner;
  }
  EXPECT_EQ(inner, 3u);
  EXPECT_EQ(fixed_inner, inner);
}
