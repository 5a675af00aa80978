/*
 * Checks the command-line parser by feeding it word lists without the program name. Most tests
 * share the commands from `sample_parser`; the ones on ambiguous prefixes and on lists build a
 * small parser of their own. A test then looks at the Parsed fields, or expects UsageError for a
 * bad line and HelpRequested, which carries the help text, when help is asked for.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

using namespace tarvo::cli;

namespace {

Parser sample_parser() {
  Parser p("tarvo", "Tarvo — automatyczny skład książek po polsku");
  // The handler only fills its slot: these tests look at what `parse` returns, not at a command's
  // result.
  auto ok = [](const Parsed&) { return 0; };
  p.add({"analiza",
         "wczytaj i sprawdź, nic nie eksportuj",
         ok,
         {{"plik", Kind::Positional}, {"--ostra-typografia", Kind::Flag}}});
  p.add({"kreator", "wypisz pytania kreatora (JSON dla interfejsu)", ok, {}});
  p.add({"grzbiet",
         "policz grubość grzbietu",
         ok,
         {{"--stron", Kind::Option, Type::Int, {}, true},
          {"--papier", Kind::Option, Type::Text, std::string("offset-80")},
          {"--oprawa",
           Kind::Option,
           Type::Text,
           std::string("klejona"),
           false,
           {std::string("klejona"), std::string("szyta"), std::string("twarda")}},
          {"--tektura", Kind::Option, Type::Float, 2.0, false, {}, "mm"}}});
  p.add(
      {"okladka",
       "rozkładówka",
       ok,
       {{"--stron", Kind::Option, Type::Int, {}, true},
        {"--spad", Kind::Option, Type::Float, 3.0, false, {3.0, 5.0}},
        {"--karton", Kind::Option, Type::Text, std::string(""), false, {std::string(""), std::string("kreda-250")}}}});
  return p;
}

}  // namespace

TEST(Args, ValidCommandLines) {
  Parser p = sample_parser();
  // "--ostra" is enough because no other option of this command starts that way. The value is
  // stored under the full name without its leading dashes and with underscores for hyphens, and
  // the flag does not swallow the file name after it.
  Parsed a = p.parse({"analiza", "--ostra", "ksiazka.docx"});
  EXPECT_EQ(a.cmd, "analiza");
  EXPECT_TRUE(a.flag("ostra_typografia"));
  EXPECT_TRUE(a.given.count("ostra_typografia"));
  EXPECT_EQ(a.text("plik"), "ksiazka.docx");

  Parsed g = p.parse({"grzbiet", "--stron=240", "--tektura", "2.5", "--stron", "300"});
  EXPECT_EQ(g.whole("stron"), 300);  // the last value wins
  EXPECT_DOUBLE_EQ(g.decimal("tektura"), 2.5);
  // A default can be read like a typed value, but only typed options enter `given`.
  EXPECT_EQ(g.text("papier"), "offset-80");
  EXPECT_FALSE(g.given.count("papier"));

  // "5" is typed as a whole number yet held as a double, and so matches the choice 5.0.
  // "--karton=" passes an empty text, which is allowed because the choices include it, and it
  // counts as given.
  Parsed o = p.parse({"okladka", "--stron", "100", "--spad", "5", "--karton="});
  EXPECT_TRUE(std::holds_alternative<double>(o.fields["spad"]));
  EXPECT_DOUBLE_EQ(o.decimal("spad"), 5.0);
  EXPECT_EQ(o.text("karton"), "");
  EXPECT_TRUE(o.given.count("karton"));
}

TEST(Args, InvalidCommandLinesAreUsageErrors) {
  Parser p = sample_parser();
  // Each row is a separate refusal. "nan" and "inf" are refused although they are common spellings
  // of floating-point values, and 4 for --spad fails because 3 and 5 are a set of choices, not the
  // ends of a range.
  const std::vector<std::vector<std::string>> bad = {
      {"analiza"},                    // missing positional
      {"analiza", "a", "b"},          // superfluous argument
      {"grzbiet"},                    // missing required option
      {"grzbiet", "--stron", "abc"},  // not a whole number
      {"grzbiet", "--stron", "1.5"},
      {"grzbiet", "--stron", "99999999999999999999999"},  // beyond 64 bits
      {"grzbiet", "--stron", "10", "--tektura", "nan"},
      {"grzbiet", "--stron", "10", "--tektura", "inf"},
      {"grzbiet", "--stron", "10", "--oprawa", "spiralna"},
      {"grzbiet", "--stron"},  // option without value
      {"grzbiet", "--stron", "10", "--nieznana", "1"},
      {"okladka", "--stron", "10", "--spad", "4"},
      {"kreator", "cokolwiek"},
      {"nieznane"},
      {},
  };
  for (const auto& argv : bad) {
    // The joined words label a failure, so the offending row can be told from the others.
    std::string joined;
    for (auto& w : argv) joined += w + " ";
    EXPECT_THROW(p.parse(argv), UsageError) << joined;
  }
}

TEST(Args, HelpAnywhereAfterTheCommandWord) {
  Parser p = sample_parser();
  try {
    // "x" is no whole number, yet the request for help wins over the usage error.
    p.parse({"grzbiet", "--stron", "x", "-h"});
    FAIL() << "help expected";
  } catch (const HelpRequested& h) {
    EXPECT_NE(h.text.find("--tektura mm"), std::string::npos);
    EXPECT_NE(h.text.find("{klejona, szyta, twarda}"), std::string::npos);
  }
  try {
    // With no command word the help covers the whole program and lists commands in the order they
    // were added.
    p.parse({"--help"});
    FAIL() << "help expected";
  } catch (const HelpRequested& h) {
    EXPECT_NE(h.text.find("Tarvo — automatyczny skład książek po polsku"), std::string::npos);
    EXPECT_LT(h.text.find("analiza"), h.text.find("grzbiet"));
  }
}

TEST(Args, AmbiguousPrefixIsRefused) {
  Parser p("tarvo", "");
  p.add({"x", "", [](const Parsed&) { return 0; }, {{"--oprawa", Kind::Option}, {"--ostra", Kind::Flag}}});
  // "--o" fits both --oprawa and --ostra, while "--op" fits only the first.
  EXPECT_THROW(p.parse({"x", "--o", "1"}), UsageError);
  EXPECT_EQ(p.parse({"x", "--op", "1"}).text("oprawa"), "1");
  // A negative number is a value, not an option.
  EXPECT_EQ(p.parse({"x", "--oprawa", "-5"}).text("oprawa"), "-5");
}

TEST(Args, OneOrMoreWordsAndHiddenOptions) {
  Parser p("tarvo", "");
  p.add({"x",
         "",
         [](const Parsed&) { return 0; },
         {{"plik", Kind::Positional},
          {"--kanal",
           Kind::List,
           Type::Text,
           std::vector<std::string>{"wlasna"},
           false,
           {std::string("empik"), std::string("kdp"), std::string("wlasna")}},
          {"--bez-strony-redakcyjnej", Kind::Flag, Type::Text, {}, false, {}, "", "", "", true},
          {"--papier", Kind::Option, Type::Text, std::string("offset-80"), false, {}, "", "", "papier i oprawa"}}});
  // A list option takes words up to the next option, so the first --kanal collects two and the
  // second replaces them with one.
  Parsed a = p.parse({"x", "k.docx", "--kanal", "kdp", "empik", "--kanal", "kdp"});
  EXPECT_EQ(a.list("kanal"), std::vector<std::string>{"kdp"});  // the last list replaces the whole default
  EXPECT_EQ(a.text("plik"), "k.docx");
  EXPECT_EQ(p.parse({"x", "k.docx"}).list("kanal"), std::vector<std::string>{"wlasna"});
  // A list needs at least one word, and its words must be among the choices.
  EXPECT_THROW(p.parse({"x", "k.docx", "--kanal"}), UsageError);
  EXPECT_THROW(p.parse({"x", "k.docx", "--kanal", "allegro"}), UsageError);
  // A hidden option still parses; only the help and the usage line leave it out.
  EXPECT_TRUE(p.parse({"x", "k.docx", "--bez-strony-redakcyjnej"}).flag("bez_strony_redakcyjnej"));
  std::string help = p.help(p.commands()[0]);
  EXPECT_EQ(help.find("bez-strony"), std::string::npos);
  EXPECT_EQ(p.usage(p.commands()[0]).find("bez-strony"), std::string::npos);
  // An option with an empty value label shows its own name in capitals, and the group title stands
  // as a heading above its options.
  EXPECT_NE(help.find("papier i oprawa:\n  --papier PAPIER"), std::string::npos);
}
