// What the bridge makes of the engine's results: the warnings of an analysis and the summary of a
// typesetting.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/env_var.hpp"
#include "core/przebieg/pipeline.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "util/files.hpp"
#include "util/wordml.hpp"

namespace fs = std::filesystem;
using tarvo::gui::Api;
using tarvo::util::ojson;

namespace {

// Gives each test a bridge whose HOME is a fresh temporary folder. The declaration order is
// needed: the folder exists before HOME names it, and HOME is set before the bridge is
// constructed.
class WynikiSilnika : public ::testing::Test {
 protected:
  tarvo::util::TempDir tmp_{"wyniki-silnika"};
  tarvo::test_support::EnvVar home_{"HOME", tmp_.path().c_str()};
  Api api_;
};

}  // namespace

// The DOCX importer's chapter count is shown by the window's own card: it is left out of the
// warnings by its kind, whatever its wording, and every real warning stays.
TEST_F(WynikiSilnika, ChapterCountLeftOutOfTheWarningsByKind) {
  const fs::path m = tmp_.path() / "trzy.docx";
  tarvo::util::wordml::Writer w;
  for (const char* t : {"Pierwszy", "Drugi", "Trzeci"}) {
    w.add_heading(t, 1);
    w.add_paragraph("Akapit rozdziału, w którym nic się nie dzieje.");
  }
  w.save(m);
  // The engine is run directly on the same file to get the full list of warnings, against which
  // the bridge's shortened list is compared.
  const ojson raport = tarvo::core::pipeline::analyze(m).second;
  ASSERT_FALSE(raport["ostrzeżenia"].empty());
  // Pins the chapter count as the last warning; the expected list below is made by erasing the
  // last element, which would otherwise drop a real warning.
  EXPECT_EQ(raport["ostrzeżenia"].back(), "Import DOCX: 3 rozdziały.");
  ojson r = api_.analiza(m.string());
  ASSERT_FALSE(r.contains("blad")) << r.dump();
  ojson bez = raport["ostrzeżenia"];
  bez.erase(bez.size() - 1);
  // Whole arrays are compared, so a lost, added or reordered warning fails.
  EXPECT_EQ(r["ostrzezenia"], bez);
}

// Feeds a hand-made engine result to the summary, with no typesetting run. The same result is then
// changed to add a physical book, so the second half depends on the values set in the first.
TEST(Streszczenie, SummaryOfARun) {
  ojson pliki = ojson::object();
  pliki["epub"] = {{"plik", "/o/k.epub"}};
  pliki["pdf_druk"] = {{"plik", "/o/k_druk.pdf"}, {"stron", 312}};
  pliki["pdf_ekran"] = {{"plik", "/o/k_ekran.pdf"}, {"stron", 1}};
  pliki["docx"] = {{"plik", "/o/k.docx"}};
  // A format that failed has a null path and an error in place of a file; it gets no row in the
  // summary.
  pliki["mobi"] = {{"plik", nullptr}, {"błąd", "brak konwertera"}};
  pliki["xyz"] = {{"plik", "/o/k.xyz"}};
  pliki["_uwagi"] = ojson::array({"1", "2", "3", "4", "5", "6", "7"});
  pliki["_sciagawka"] = "/o/README.txt";
  ojson kontrola = ojson::array();
  for (int i = 0; i < 9; ++i) kontrola.push_back({{"rodzaj", "r" + std::to_string(i)}});
  ojson wynik = {{"analiza", {{"statystyki", {{"rozdziałów", 12}}}}},
                 {"korekta", {{"poprawek", 41}}},
                 {"eksport", {{"pliki", pliki}, {"kontrola_skladu", kontrola}}}};
  ojson s = tarvo::gui::_streszczenie(wynik, "/o");
  EXPECT_EQ(s["poprawek"], 41);
  EXPECT_EQ(s["rozdzialow"], 12);
  // Eight keys went in; the failed mobi and the two entries starting with an underscore drop out,
  // leaving five rows in the order they were inserted. The assertion stops the test before the
  // indexing below could run past the end.
  ASSERT_EQ(s["pliki"].size(), 5u);
  EXPECT_EQ(s["pliki"][0],
            ojson({{"typ", "EPUB"},
                   {"nazwa", "k.epub"},
                   {"sciezka", "/o/k.epub"},
                   {"opis", "Empik, Woblink, Legimi, Publio, Amazon KDP"},
                   {"gdzie", "Wyślij do: Empik / Virtualo, Woblink, Legimi, Publio, Amazon KDP, Google Play Books"}}));
  EXPECT_EQ(s["pliki"][1]["opis"], "312 stron · do drukarni — spady i marginesy lustrzane");
  EXPECT_EQ(s["pliki"][2]["opis"], "1 strona · do czytania na ekranie i sprzedaży bezpośredniej");
  EXPECT_EQ(s["pliki"][1]["gdzie"], "Do drukarni (spady i marginesy lustrzane) — nie dla czytelników");
  // A format the summary does not know still gets a row: its key in capitals as the type, with
  // empty descriptions.
  EXPECT_EQ(s["pliki"][4],
            ojson({{"typ", "XYZ"}, {"nazwa", "k.xyz"}, {"sciezka", "/o/k.xyz"}, {"opis", ""}, {"gdzie", ""}}));
  // Notes are cut to the first four of seven; the typesetting checks below are cut from nine to
  // six.
  EXPECT_EQ(s["uwagi"], ojson::array({"1", "2", "3", "4"}));
  EXPECT_EQ(s["fizyczna"], nullptr);
  EXPECT_EQ(s["katalog"], "/o");
  EXPECT_EQ(s["kontrola_skladu"].size(), 6u);
  // The book's page count comes from the print PDF's 312, not the screen PDF's 1.
  EXPECT_EQ(tarvo::gui::_stron_ksiazki(wynik), 312);

  // A block padded past the file's pages: the file row names both counts, and the engine's reason
  // comes with the block's figures.
  const std::string dobito = "Skład ma 311 stron, a kartka ma dwie — blok dobito do 312.";
  wynik["eksport"]["pliki"]["pdf_druk"]["stron"] = 311;
  // The extra key "inne" is there to show that only the known figures are copied into the summary.
  wynik["eksport"]["pliki"]["fizyczna_ksiazka"] = {{"stron", 312},       {"grzbiet_mm", 18.5}, {"masa_g", 400},
                                                   {"papier", "Offset"}, {"inne", 1},          {"uwagi", {dobito}}};
  ojson z = tarvo::gui::_streszczenie(wynik, "/o");
  EXPECT_EQ(z["fizyczna"], ojson({{"stron", 312},
                                  {"grzbiet_mm", 18.5},
                                  {"masa_g", 400},
                                  {"papier", "Offset"},
                                  {"uwagi", ojson::array({dobito})}}));
  EXPECT_EQ(z["pliki"][1]["opis"], "311 stron (blok dobity do 312) · do drukarni — spady i marginesy lustrzane");
  // The padding concerns the printed block only, so the screen PDF's row stays as it was.
  EXPECT_EQ(z["pliki"][2]["opis"], "1 strona · do czytania na ekranie i sprzedaży bezpośredniej");
  // With the print file now at 311 pages, 312 can only come from the physical block, which takes
  // precedence over the file's own count.
  EXPECT_EQ(tarvo::gui::_stron_ksiazki(wynik), 312);
  // A result with no export has no page count at all, which is reported as nullopt and not as
  // zero.
  EXPECT_EQ(tarvo::gui::_stron_ksiazki(ojson::object()), std::nullopt);
}
