/*
 * Tests the commands at two levels. `run` sends a whole command line through `run_command_line`
 * and captures both streams and the exit code; `parse` stops after parsing, so the functions that
 * turn options into answers, targets and explicit fields can be tested directly. In these tests
 * exit code 0 means success, 1 a command that ran but reports failure in its JSON, and 2 a refused
 * command line. Tests that need files work in temporary directories.
 */
#include "cli/commands.hpp"
#include "cli/commands_detail.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <sstream>

#include "../support/env_var.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

using namespace tarvo;
using namespace tarvo::cli;
using util::ojson;

namespace fs = std::filesystem;

namespace {

struct CliRun {
  int code;
  std::string out, err;
  // Output that is not JSON becomes a null value, so the comparisons that follow fail instead of
  // dereferencing an empty optional.
  ojson json() const {
    auto j = util::parse(out);
    return j ? *j : ojson();
  }
};

// Runs one command line in-process, capturing what it writes on both streams.
CliRun run(std::vector<std::string> argv) {
  std::ostringstream out, err;
  // The commands write to the global streams, so their buffers are swapped for the call. `out` and
  // `err` are local, so the old buffers must be back in place before they are destroyed.
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  int code = run_command_line(argv);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {code, out.str(), err.str()};
}

Parsed parse(std::vector<std::string> argv) { return build_parser().parse(argv); }

// Keys come in iteration order, so comparing the result fixes the order in which a command prints
// its fields as well as their names.
std::vector<std::string> keys(const ojson& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace

TEST(Commands, KreatorPrintsTheTablesWithPolishKeys) {
  CliRun r = run({"kreator"});
  ASSERT_EQ(r.code, 0) << r.err;
  ojson j = r.json();
  EXPECT_EQ(keys(j), (std::vector<std::string>{"pytania", "odstępy", "zakresy", "żywa_pagina"}));
  EXPECT_EQ(j["pytania"].size(), 16u);
  // A range is printed as a pair, lowest then highest.
  EXPECT_EQ(j["zakresy"]["leading"], ojson::array({1.0, 2.5}));
  EXPECT_NE(r.out.find("\"żywa_pagina\""), std::string::npos);  // letters, not escapes
  EXPECT_EQ(run({"kreator", "cokolwiek"}).code, 2);
}

TEST(Commands, UkladComputesWithoutTheManuscript) {
  // The path does not exist and the command still succeeds, so the layout comes from the options
  // alone. The leading of 3.0 is above the limit of 2.5: it is replaced rather than refused, and a
  // note says so.
  CliRun r = run({"uklad", "/nie/ma/takiego.docx", "--interlinia", "3.0"});
  ASSERT_EQ(r.code, 0) << r.err;
  ojson j = r.json();
  EXPECT_EQ(keys(j),
            (std::vector<std::string>{"layout", "żywa_pagina", "isbn", "znaków_w_wierszu", "kolumna_mm", "uwagi"}));
  // Without an ISBN the object holds this single key and nothing else.
  EXPECT_EQ(j["isbn"], (ojson{{"podany", false}}));
  EXPECT_NE(j["layout"]["leading"], 3.0);
  // Looks through all the notes, because the place of this one in the list is not fixed.
  bool noted = false;
  for (const auto& u : j["uwagi"])
    noted = noted || u.get<std::string>().find("leading=3.0 poza zakresem") != std::string::npos;
  EXPECT_TRUE(noted) << j["uwagi"].dump();
  EXPECT_EQ(run({"uklad"}).code, 2);  // the manuscript is required all the same
}

TEST(Commands, OptionsToAnswers) {
  // Some values are adjusted on the way: a board thickness of 0 gives 2.0, and karton-250 with a
  // hard cover comes back as okleina-kreda-150.
  core::Answers a = _answers_from_args(
      parse({"uklad", "k.docx", "--tektura", "0", "--oprawa", "twarda", "--karton", "karton-250", "--margines-dolny",
             "20", "--interlinia=1.5", "--bez-numeracji", "--kanal", "kdp", "--znak-krycie", "0.5"}));
  EXPECT_EQ(a.board_mm, 2.0);
  EXPECT_EQ(a.cover_stock, "okleina-kreda-150");
  EXPECT_EQ(a.channel, std::vector<std::string>{"kdp"});
  // The overrides have their own order: leading comes first here although the bottom margin was
  // typed before it.
  EXPECT_EQ(util::dump_line(a.overrides), R"({"leading": 1.5, "margin_bottom_mm": 20.0, "page_numbers": false})");
  // Opacity alone does not switch the picture watermark on; no picture was named.
  EXPECT_FALSE(a.image_watermark.active());
  // This line and the next two check defaults, as no option above touches these fields.
  EXPECT_FALSE(a.protection);
  EXPECT_TRUE(a.dialogue_heavy);
  EXPECT_FALSE(a.running_head.has_value());

  // With no --karton, a glued binding gets karton-300.
  EXPECT_EQ(_answers_from_args(parse({"uklad", "k.docx", "--oprawa", "klejona"})).cover_stock, "karton-300");
  // A named buyer switches protection on; an empty name counts as no buyer.
  EXPECT_TRUE(_answers_from_args(parse({"skladaj", "k.docx", "--nabywca", "Jan"})).protection);
  EXPECT_FALSE(_answers_from_args(parse({"skladaj", "k.docx", "--nabywca", ""})).protection);
  core::Answers w = _answers_from_args(parse({"uklad", "k.docx", "--znak-wodny=logo.png", "--znak-pozycja", "dol"}));
  EXPECT_EQ(w.image_watermark.path, "logo.png");
  EXPECT_EQ(w.image_watermark.position, "dol");
}

TEST(Commands, TargetsFromOptions) {
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> want;
  };
  // Sets come first and single formats after them: "txt" with --ebook ends up last. --wszystko
  // takes precedence over --ebook without repeating its formats, while a format typed twice stays
  // twice.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--format-wyjscia", "txt", "--ebook"}, {"epub", "mobi", "pdf_ekran", "txt"}},
      {{"--ebook", "--wszystko"}, {"epub", "pdf_druk", "pdf_ekran", "docx", "mobi"}},
      {{"--format-wyjscia", "azw3", "--wszystko"}, {"epub", "pdf_druk", "pdf_ekran", "docx", "mobi", "azw3"}},
      {{"--format-wyjscia", "epub", "epub"}, {"epub", "epub"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"uklad", "k.docx"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(_targets_from_args(parse(argv)), c.want);
  }
}

TEST(Commands, ExplicitFieldsComeFromWhatTheParserRead) {
  struct Case {
    std::vector<std::string> extra;
    std::set<std::string> want;
  };
  // The expected names are answer fields, not options: --format sets `trim`, and leading and page
  // numbering both fall under `overrides`. An empty title still counts as given, but watermark
  // opacity without a picture and the hidden option give nothing.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"--inicjal"}, {"dropcap"}},
      {{"--tytul="}, {"title"}},
      {{"--aut", "Jan"}, {"author"}},       // a shortened option counts too
      {{"--format", "145x205"}, {"trim"}},  // the default value typed is still given
      {{"--interlinia=1.5"}, {"overrides"}},
      {{"--bez-numeracji"}, {"overrides"}},
      {{"--format-wyjscia=txt"}, {"targets"}},
      {{"--znak-wodny=a.png"}, {"image_watermark"}},
      {{"--znak-krycie", "0.5"}, {}},
      {{"--bez-strony-redakcyjnej"}, {}},
      {{"--kanal", "kdp"}, {"channel"}},
      {{"--nabywca", "Jan"}, {"protection"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"skladaj", "k.docx"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(_jawnie_podane(parse(argv)), c.want) << util::join(c.extra, " ");
  }
}

TEST(Commands, CommonOptionsHelp) {
  CliRun r = run({"skladaj", "-h"});
  ASSERT_EQ(r.code, 0);
  // The fragments fix how values are labelled: a range such as "1.0-2.5" or a unit such as "mm"
  // follows the option's name.
  for (const char* s :
       {"--nabywca", "--zamowienie", "--klucz", "--zachowaj-zrodlo", "--znak-skala %szerokości", "--interlinia 1.0-2.5",
        "--tektura mm    tektura oprawy twardej (1–4 mm)", "--swiatlo-liter -0.05-0.25",
        "papier i oprawa — decydują o grubości i masie książki", "komplet e-booka: epub, mobi, pdf_ekran"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  EXPECT_EQ(r.out.find("bez-strony-redakcyjnej"), std::string::npos);
  // Percent signs must appear single, as in "%szerokości" above.
  EXPECT_EQ(r.out.find("%%"), std::string::npos);
  // The command's own option is listed ahead of the paper group.
  EXPECT_LT(r.out.find("--zachowaj-zrodlo"), r.out.find("papier i oprawa"));
  EXPECT_EQ(run({"skladaj", "k.docx", "--form", "A5"}).code, 2);  // --format or --format-wyjscia
  // Input needs a decimal point; a decimal comma is a usage error.
  EXPECT_EQ(run({"uklad", "k.docx", "--interlinia", "1,5"}).code, 2);
}

TEST(Commands, SpineAndPapers) {
  CliRun g = run({"grzbiet", "--stron", "300"});
  ASSERT_EQ(g.code, 0) << g.err;
  ojson j = g.json();
  EXPECT_EQ(keys(j), (std::vector<std::string>{"papier", "grubość_kartki_mm", "oprawa", "grzbiet_mm", "blok_mm",
                                               "dodatki_mm", "kartek", "uwagi"}));
  EXPECT_EQ(j["oprawa"].get<std::string>().rfind("oprawa ", 0), 0u);
  // Two pages to a leaf, so 300 pages make 150 leaves.
  EXPECT_EQ(j["kartek"], 150);

  // An odd count rounds up: 301 pages need 151 leaves. The option is typed without Polish letters
  // and printed with them, and with no thickness given a leaf counts as 0.1 mm.
  ojson own = run({"grzbiet", "--stron", "301", "--papier", "wlasny"}).json();
  EXPECT_EQ(own["papier"], "własny");
  EXPECT_DOUBLE_EQ(own["grubość_kartki_mm"].get<double>(), 0.1);
  EXPECT_EQ(own["kartek"], 151);
  // For a named paper the typed weight changes nothing: the spine equals that of the first run.
  EXPECT_EQ(run({"grzbiet", "--stron", "300", "--papier", "offset-80", "--gramatura", "200"}).json()["grzbiet_mm"],
            j["grzbiet_mm"]);
  EXPECT_EQ(run({"grzbiet"}).code, 2);
  EXPECT_EQ(run({"grzbiet", "--stron", "trzysta"}).code, 2);

  CliRun p = run({"papiery", "--stron", "301", "--karton", ""});
  ASSERT_EQ(p.code, 0) << p.err;
  ojson pj = p.json();
  EXPECT_EQ(keys(pj), (std::vector<std::string>{"format", "stron", "oprawa", "wybrany", "porównanie"}));
  // The requested count is echoed as typed, while the chosen variant rounds it up to the even 302.
  EXPECT_EQ(pj["stron"], 301);
  EXPECT_EQ(pj["wybrany"]["stron"], 302);
  EXPECT_EQ(run({"papiery", "--stron", "300", "--format", "A4"}).code, 2);
}

// Page counts are whole numbers from 1 to 100,000 wherever the command line takes one; beyond
// that it refuses (exit 2) instead of printing figures of an overflowed count.
TEST(Commands, PageCountsOutsideTheirRangeAreRefused) {
  // The fixture holds the words of one command line separated by zero bytes. The separator is
  // built with a length because the literal "\0" would convert to an empty string.
  const std::string words = util::read_file(fs::path(TARVO_SOURCE_DIR) / "tests/fixtures/faults/stron-llong-max.argv");
  CliRun fault = run(util::split(words, std::string(1, '\0')));
  EXPECT_EQ(fault.code, 2);
  // A refused count must leave standard output empty, with no partial JSON.
  EXPECT_EQ(fault.out, "");
  EXPECT_NE(fault.err.find("argument --stron: liczba stron musi być od 1 do 100000: '9223372036854775807'"),
            std::string::npos)
      << fault.err;
  // 100001 and 0 lie just outside the two limits. The same words go to all four commands, so the
  // spine and paper commands also get a file name they do without elsewhere, and the message about
  // the count must appear all the same.
  for (const char* cmd : {"grzbiet", "papiery", "skladaj", "uklad"})
    for (const char* count : {"9223372036854775807", "-9223372036854775808", "100001", "0", "-2"}) {
      SCOPED_TRACE(std::string(cmd) + " " + count);
      CliRun r = run({cmd, "k.txt", "--stron", count});
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("liczba stron musi być od 1 do 100000"), std::string::npos) << r.err;
    }
  CliRun top = run({"grzbiet", "--stron", "99999"});
  ASSERT_EQ(top.code, 0) << top.err;
  // 99999 pages are 49999.5 leaves, rounded up to 50000.
  EXPECT_EQ(top.json()["kartek"], 50000);
  EXPECT_GT(top.json()["grzbiet_mm"].get<double>(), 0);
  CliRun one = run({"papiery", "--stron", "1"});
  ASSERT_EQ(one.code, 0) << one.err;
  // The lowest allowed count, 1, still fills a leaf and becomes 2 pages.
  EXPECT_EQ(one.json()["wybrany"]["stron"], 2);
}

TEST(Commands, ProjectsListAndProject) {
  // HOME points to an empty directory, so the list of recent projects starts empty whatever the
  // user's own holds. `h` is declared after `home` and so is destroyed before the directory object
  // it points into.
  util::TempDir home("cli-home");
  test_support::EnvVar h("HOME", home.path().c_str());
  CliRun l = run({"projekty"});
  ASSERT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(l.json()["ostatnie"], ojson::array());
  EXPECT_NE(l.json()["plik_listy"].get<std::string>().find("ostatnie.json"), std::string::npos);

  CliRun missing = run({"projekt", (home.path() / "brak.tarvo").string()});
  // The failure is still reported as JSON on standard output, with the reason as its only field.
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.json(), (ojson{{"blad", "Nie ma pliku projektu: " + (home.path() / "brak.tarvo").string()}}));

  // A project whose manuscript is missing can still be shown: the command succeeds and marks the
  // path as not found. The number under "format" does not reach the settings, which show the trim
  // size 145x205.
  util::write_atomic(home.path() / "k.tarvo", R"({"nazwa": "K", "rekopis": "/nie/ma/k.docx", "format": 1})");
  CliRun p = run({"projekt", (home.path() / "k.tarvo").string()});
  ASSERT_EQ(p.code, 0) << p.err;
  ojson pj = p.json();
  EXPECT_EQ(keys(pj), (std::vector<std::string>{"nazwa", "rekopis", "wyjscie", "zmieniony", "ostatni_wynik",
                                                "ustawienia", "uwaga"}));
  EXPECT_EQ(pj["rekopis"], "NIE ZNALEZIONO");
  EXPECT_EQ(pj["ustawienia"], (ojson{{"format", "145x205"},
                                     {"papier", "offset-80"},
                                     {"oprawa", "klejona"},
                                     {"cel", "oba"},
                                     {"korekty", ojson::object()}}));
  EXPECT_TRUE(pj["uwaga"].is_string());
}

TEST(Commands, ToolsAndAbout) {
  CliRun t = run({"narzedzia"});
  ASSERT_EQ(t.code, 0);
  EXPECT_EQ(t.json()["gotowy_do_pracy"], true);
  CliRun o = run({"otworcy"});
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(keys(o.json()),
            (std::vector<std::string>{"program", "twórca", "zbudowane_na", "do_uzupełnienia", "uwagi_licencyjne"}));
}

TEST(Commands, PrinterFileCommands) {
  util::TempDir d("cli-druk");
  CliRun k = run({"kontrola", (d.path() / "brak.pdf").string()});
  EXPECT_EQ(k.code, 1);
  // For a missing file the field is absent altogether; for a file that exists but is no PDF,
  // further down, it is present and false.
  EXPECT_FALSE(k.json().contains("gotowy"));
  EXPECT_EQ(k.json()["problemy"], ojson::array({"Nie ma takiego pliku."}));
  EXPECT_EQ(run({"dodruku", "a.pdf"}).code, 2);  // --wyjscie is required
  CliRun bad = run({"dodruku", (d.path() / "brak.pdf").string(), "--wyjscie", (d.path() / "x.pdf").string()});
  EXPECT_EQ(bad.code, 1) << bad.err;  // printed, but not a success
  // The failure shows in the fields too: the output path is null and the reason stands beside it.
  EXPECT_TRUE(bad.json()["plik"].is_null());
  EXPECT_EQ(bad.json()["błąd"], "Nie ma pliku „" + (d.path() / "brak.pdf").string() + "”. Sprawdź nazwę i folder pliku PDF.");
  // A file that is no PDF is told in Polish by both, naming it, neither Ghostscript's nor qpdf's words.
  const fs::path notatka = d.path() / "notatka.pdf";
  util::write_atomic(notatka, "Lista zakupów: chleb, mleko.");
  CliRun px = run({"dodruku", notatka.string(), "--wyjscie", (d.path() / "x.pdf").string()});
  CliRun check = run({"kontrola", notatka.string()});
  EXPECT_EQ(check.code, 1) << check.err;
  EXPECT_EQ(check.json()["gotowy"], false);
  // One command gives its reason as a text and the other inside a list, so the list is dumped to
  // search both for the same sentence.
  for (const std::string& said :
       {px.json().value("błąd", std::string()), check.json()["problemy"].dump()})
    EXPECT_NE(said.find("Plik „" + notatka.string() + "” nie jest PDF-em."), std::string::npos) << said;
  // Both runs must leave the error stream empty, so nothing is said outside the JSON.
  EXPECT_EQ(px.err + check.err, "");
}
