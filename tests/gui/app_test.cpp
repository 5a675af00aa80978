/*
 * Exercises the bridge between the window's page and the book engine, tarvo::gui::Api, by calling
 * it as the page would and checking the JSON that comes back. Calls go through nagraj, wywolaj or
 * obsluz by name, or straight to the C++ methods. analiza loads a manuscript and leaves the book,
 * its path and a page estimate in underscore members, which the later text checks, settings
 * conversion and previews read. Those members belong to one Api object, but the page preview and
 * its counters are static and outlive a single test's object. Tests replace hook members such as
 * _dialog or _sklad_podgladu to control outcomes and thread timing.
 */
#include "gui/app.hpp"
#include "gui/app_detail.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/env_var.hpp"
#include "../support/nagrania.hpp"
#include "../support/text_files.hpp"
#include "core/model/isbn.hpp"
#include "core/projekt/projekt.hpp"
#include "core/sklad/odpowiedzi.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using tarvo::gui::Api;
using tarvo::test_support::nagraj;
using tarvo::test_support::read_text;
using tarvo::test_support::write_text;
using tarvo::util::ojson;

namespace {

// A short manuscript in plain text: a title line, two chapters with dialogue.
std::string rekopis_txt() {
  // The first line becomes the book's title: FailedLoadKeepsThePreviousBook expects „Zimowy
  // dworzec” in its advice, while the default title in the settings comes from the file name.
  std::string t = "Zimowy dworzec\n\nRozdział 1\n\n";
  for (int i = 0; i < 12; ++i)
    t += "Pociąg stał na dworcu już od godziny, a śnieg padał gęsto na dachy kamienic i na podwórze. "
         "Kobieta w szarym płaszczu czekała przy oknie, patrząc na zegar.\n\n";
  t += "— Pojedziemy jutro — powiedział cicho.\n\nRozdział 2\n\n";
  // The search tests look for the opening words of this paragraph and expect exactly twelve hits,
  // so the loop count and those expectations must change together.
  for (int i = 0; i < 12; ++i)
    t += "Rano światło wpadło przez okno i rzeka za mostem była spokojna jak nigdy przedtem.\n\n";
  return t;
}

// Member order matters here. tmp_ comes first because the environment variables point into it, and
// api_ comes last so that it is built when they are already set. Destruction runs the other way,
// so the folder outlives the Api.
class Most : public ::testing::Test {
 protected:
  tarvo::util::TempDir tmp_{"most"};
  tarvo::test_support::EnvVar home_{"HOME", (tmp_.path() / "dom").c_str()};
  // make_tmp creates both folders, including the "dom" that home_ has already named, so both exist
  // before api_ is constructed.
  tarvo::test_support::EnvVar tmpdir_{"TMPDIR", make_tmp().c_str()};
  // No runtime folder by default, so dropped files go under TMPDIR, as DroppedFiles expects; the
  // tests about the runtime folder set their own.
  tarvo::test_support::EnvVar runtime_{"XDG_RUNTIME_DIR", nullptr};
  Api api_;

  // The fitted preview follows on a thread of its own; only the tests of it ask for it.
  Most() { api_._dopasowanie_podgladu = nullptr; }

  // Runs during member initialisation, so it may use tmp_ but nothing declared after tmpdir_.
  fs::path make_tmp() {
    fs::create_directories(tmp_.path() / "tmp");
    fs::create_directories(tmp_.path() / "dom");
    return tmp_.path() / "tmp";
  }
  // Different names give different paths with the same text, so tests that switch manuscripts
  // prove that the bridge tells books apart by path. The stem also decides the project's file
  // name: "k7.txt" goes with "k7.tarvo".
  fs::path manuscript(const std::string& name = "powiesc.txt") {
    fs::path p = tmp_.path() / "ksiazki" / name;
    write_text(p, rekopis_txt());
    return p;
  }
};

}  // namespace

// ---- Calling conventions ----

TEST_F(Most, OnlyPublicNamesAreCallable) {
  for (const auto& n : Api::nazwy()) EXPECT_NE(n[0], '_') << n;
  // The underscore members can be reached from C++ in these tests, but a call by name must refuse
  // them even with well-formed arguments.
  EXPECT_THROW(nagraj(api_, "prywatna nazwa", "_answers", ojson::array({ojson::object()})), tarvo::gui::BladWywolania);
  EXPECT_THROW(api_.wywolaj("nie_ma_takiej"), tarvo::gui::BladWywolania);
  EXPECT_THROW(api_.wywolaj("_ksiazka"), tarvo::gui::BladWywolania);
  // stan takes no arguments, so one too many is refused; the next line passes an object where the
  // argument list must be an array.
  EXPECT_THROW(api_.wywolaj("stan", ojson::array({1})), tarvo::gui::BladWywolania);
  EXPECT_THROW(api_.wywolaj("stan", ojson::object()), tarvo::gui::BladWywolania);

  // The host's entry never throws: bad JSON, a wrong shape and escaping errors are rejections.
  EXPECT_FALSE(api_.obsluz("nie json").ok);
  EXPECT_FALSE(api_.obsluz(R"({"nazwa": 5})").ok);
  // A number where a text is needed: the call is rejected and the message, carried in tekst, says
  // what type was expected.
  auto r = api_.obsluz(R"({"nazwa": "sprawdz_isbn", "argumenty": [12]})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.tekst.find("tekstem"), std::string::npos);
  // Two separate verdicts. The call itself succeeds, while the answer inside says the number is
  // wrong: the first twelve digits weighted 1 and 3 sum to 66, so the check digit would have to be
  // 4, not 1.
  auto ok = api_.obsluz(R"({"nazwa": "sprawdz_isbn", "argumenty": ["978-83-01-00000-1"]})");
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ojson::parse(ok.tekst)["ok"], false);
  // Missing trailing arguments count as none.
  EXPECT_EQ(api_.wywolaj("podglad_strony", ojson::array({ojson::array()})), ojson({{"strony", ojson::object()}}));
}

TEST_F(Most, StartUpState) {
  ojson s = nagraj(api_, "bez projektów", "stan");
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // Comparing vectors pins the order of the keys as well as their names, so a new key has to be
  // added here at its own place.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"nazwa", "podpis", "formaty", "fonty", "kroje", "kroje_wlasne", "kroje_tytulow",
                                      "paginy", "wyrownania_paginy", "papiery", "oprawy", "kartony", "tektury",
                                      "domyslny_material", "ostatnie", "zakresy", "ustawienia"}));
  EXPECT_EQ(s["nazwa"], "Tarvo");
  EXPECT_EQ(s["podpis"], "Tarvo · Dobrat Wemblicki");
  EXPECT_EQ(s["formaty"][0], "A5");
  EXPECT_EQ(s["formaty"].size(), 8u);
  EXPECT_EQ(s["fonty"][0], ojson::array({"EB Garamond", "EB Garamond — klasyczna powieść, ciepła"}));
  EXPECT_EQ(s["paginy"][0], ojson::array({"brak", "bez żywej paginy"}));
  EXPECT_EQ(s["papiery"][0], ojson::array({"offset-80", "Offsetowy 80 g"}));
  EXPECT_EQ(s["oprawy"][0], ojson::array({"klejona", "oprawa miękka klejona (broszura)", false}));
  // The third element must be true exactly for binding keys that begin with "twarda". rfind(text,
  // 0) can match at position 0 only, which makes it a prefix test; the same idiom is used
  // throughout these tests.
  for (const auto& o : s["oprawy"])
    EXPECT_EQ(o[2].get<bool>(), o[0].get<std::string>().rfind("twarda", 0) == 0) << o.dump();
  // The fallback group has to stay last in the list, since it is read with back() and not looked
  // up by name.
  const ojson& ostatnia = s["kroje"].back();
  EXPECT_EQ(ostatnia[0], "Zapasowa");
  EXPECT_EQ(ostatnia[1][0], ojson::array({"New Computer Modern", "wbudowana w silnik, zawsze dostępna"}));
  EXPECT_EQ(s["kroje_wlasne"], ojson::array());
  EXPECT_EQ(s["kroje_tytulow"], ojson::array({"Playfair Display"}));
  EXPECT_EQ(s["tektury"], ojson::array({1.5, 2.0, 2.5, 3.0}));
  EXPECT_EQ(s["domyslny_material"], ojson({{"miekka", "karton-300"}, {"twarda", "okleina-kreda-150"}}));
  EXPECT_EQ(s["ostatnie"], ojson::array());
  // The typesetter's own ranges for the fields typed by hand, so the page can say why it refuses.
  EXPECT_EQ(s["zakresy"]["leading"], ojson::array({1.0, 2.5}));
  EXPECT_EQ(s["zakresy"]["stopien"], ojson::array({6.0, 30.0}));
  EXPECT_EQ(s["zakresy"]["marginesy.wew"], ojson::array({5.0, 60.0}));
  EXPECT_EQ(s["zakresy"].size(), 8u);
  // The page's settings map comes from the engine: a new book's values, the stored names of the
  // window's keys and the layout rules' picks.
  const ojson& u = s["ustawienia"];
  EXPECT_EQ(u["domyslne"]["tektura"], 2.0);
  EXPECT_EQ(u["domyslne"]["format"], "145x205");
  EXPECT_EQ(u["domyslne"]["pagina"], "autor_rozdzial");
  // A margin of null means no value of the user's own: the conversion then adds no margin
  // override, as EmptySettingsGiveTheDefaults shows.
  EXPECT_EQ(u["domyslne"]["marginesy"],
            ojson({{"gora", nullptr}, {"dol", nullptr}, {"wew", nullptr}, {"zew", nullptr}}));
  // The map runs from the stored name to the window's key. A dot marks nesting, so "marginesy.wew"
  // stands for the field wew inside the object marginesy.
  EXPECT_EQ(u["nazwy"]["odpowiedzi"]["board_mm"], "tektura");
  EXPECT_EQ(u["nazwy"]["uklad"]["margin_inner_mm"], "marginesy.wew");
  EXPECT_EQ(u["reguly"]["senior"]["poradnik"],
            ojson({{"font", "Atkinson Hyperlegible"}, {"leading", 1.55}, {"indent", 0.0}, {"odstep", 0.6}}));
  EXPECT_EQ(u["reguly"]["dorosly"]["poradnik"]["font"], "Libre Baskerville");
  // Compared with the defaults of the same answer instead of literals, because the rule for an
  // adult novel and a new book's starting values must agree whatever they are.
  EXPECT_EQ(u["reguly"]["dorosly"]["powiesc"], ojson({{"font", u["domyslne"]["font"]},
                                                      {"leading", u["domyslne"]["leading"]},
                                                      {"indent", u["domyslne"]["indent"]},
                                                      {"odstep", u["domyslne"]["odstep"]}}));
  // Asking again with nothing changed must give an identical answer.
  EXPECT_EQ(api_.stan(), s);

  // The user's font folder that cannot be read (here a file in its place) is told, beside the
  // program's own typefaces, which still come.
  const fs::path fonty = tmp_.path() / "dom" / ".config" / "tarvo" / "fonty";
  // Only the parent folders are made; the last part of the path is then written as a plain file,
  // which makes reading it as a folder fail.
  fs::create_directories(fonty.parent_path());
  write_text(fonty, "to nie jest folder");
  const ojson z = api_.stan();
  EXPECT_EQ(z["kroje_wlasne"], ojson::array());
  EXPECT_EQ(z["kroje"], s["kroje"]);
  // Only the beginning is compared, since the rest of the message is the reason for the failure.
  // value() with a default keeps a missing key from throwing, so the test fails with a readable
  // text.
  EXPECT_EQ(z.value("kroje_wlasne_blad", "")
                .rfind("Nie udało się odczytać Twoich krojów: Nie udało się odczytać folderu " + fonty.string(), 0),
            0u)
      << z.value("kroje_wlasne_blad", "");
}

TEST_F(Most, RecentProjectsAreCutToSix) {
  for (int i = 0; i < 8; ++i) {
    fs::path m = manuscript("k" + std::to_string(i) + ".txt");
    tarvo::core::Projekt p = tarvo::core::utworz(m, {});
    tarvo::core::zapisz(p);
  }
  // Removing the newest project shows that missing files are dropped before the list is cut. From
  // k7 to k0, k7 is gone and k6 to k1 fill the six places; cutting first would leave five.
  fs::remove(tmp_.path() / "ksiazki" / "k7.tarvo");
  ojson s = nagraj(api_, "osiem projektów, jeden usunięty", "stan");
  ASSERT_EQ(s["ostatnie"].size(), 6u);
  EXPECT_EQ(s["ostatnie"][0]["nazwa"], "k6");
  EXPECT_EQ(s["ostatnie"][5]["nazwa"], "k1");
  // The separate call the page uses to refresh its list must agree with the list given at
  // start-up.
  EXPECT_EQ(nagraj(api_, "osiem projektów, jeden usunięty", "ostatnie"), s["ostatnie"]);
}

// ---- File names of dropped files ----

TEST(BezpiecznaNazwa, CleaningTable) {
  // A run of refused characters becomes one underscore, as "***" gives "_", and outer spaces are
  // trimmed. Polish letters, parentheses and the long dash stay. A name made of dots and spaces
  // alone comes back empty, so the caller has to supply a name, as DroppedFiles shows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Rozdział 1: Wstęp?.docx", "Rozdział 1_ Wstęp_.docx"},
      {"Książka — tom (2).pdf", "Książka — tom (2).pdf"},
      {"a/b\\c.txt", "a_b_c.txt"},
      {"ab–cd", "ab_cd"},
      {" x&y ", "x_y"},
      {"***", "_"},
      {"Zażółć gęślą jaźń.md", "Zażółć gęślą jaźń.md"},
      // Pasted control characters and a leading dot (a hidden file) do not reach the name.
      {"Dwa\vwiersze\x01.pdf", "Dwa wiersze.pdf"},
      {"..ukryta okladka.pdf", "ukryta okladka.pdf"},
      {". .", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tarvo::gui::czysta_nazwa(in), out) << in;
}

TEST_F(Most, DroppedFiles) {
  const std::string dane = tarvo::util::base64("zawartość rękopisu");
  // The effective user's number is part of the name, so accounts that share one temporary folder
  // do not meet in the same place.
  const fs::path dir = tmp_.path() / "tmp" / ("Tarvo-" + std::to_string(::geteuid()));
  // The folder of the fixed name another account made first is no obstacle.
  fs::create_directory_symlink("/", tmp_.path() / "tmp" / "Tarvo");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../Powieść?.docx", "Powieść_.docx"},
      {"C:\\Users\\ala\\tekst.txt", "tekst.txt"},
      {"   ", "rekopis"},
      {"???", "_"},
      {"..", "rekopis"},
      {"...", "rekopis"},
  };
  for (const auto& [in, out] : cases) {
    ojson r = nagraj(api_, "nazwa " + in, "zapisz_upuszczony", ojson::array({in, dane}));
    // Checked before the path is read, so a refusal shows its own message instead of a conversion
    // error.
    ASSERT_TRUE(r.contains("sciezka")) << in << ": " << r.dump();
    EXPECT_EQ(fs::path(r["sciezka"].get<std::string>()), dir / out) << in;
    EXPECT_EQ(read_text(dir / out), "zawartość rękopisu");
  }
  // The mask keeps just the permission bits. 0700 means that no other account can list, read or
  // write in the folder holding the manuscripts.
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The second drop of a name replaces the first; no temporary file stays.
  api_.zapisz_upuszczony("a.txt", tarvo::util::base64("pierwszy"));
  api_.zapisz_upuszczony("a.txt", tarvo::util::base64("drugi"));
  EXPECT_EQ(read_text(dir / "a.txt"), "drugi");
  // The prefix ".tarvo-" marks the temporary files; one still present here would mean that a write
  // had not been finished by renaming or removing it.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().filename().string().rfind(".tarvo-", 0), 0u);

  // Characters outside the alphabet are skipped; wrong padding is an error.
  EXPECT_TRUE(api_.zapisz_upuszczony("b.txt", "YWJj\nZGVm").contains("sciezka"));
  // "YWJj" decodes to "abc" and "ZGVm" to "def"; the line break between them adds nothing to the
  // result.
  EXPECT_EQ(read_text(dir / "b.txt"), "abcdef");
  // Five characters cannot be valid: after one full group of four, a single character carries six
  // bits, fewer than a byte needs.
  ojson zle = nagraj(api_, "złe dopełnienie", "zapisz_upuszczony", ojson::array({"c.txt", "YWJjZ"}));
  EXPECT_EQ(zle["blad"].get<std::string>().rfind("Nie udało się wczytać upuszczonego pliku: ", 0), 0u);
  // A name that is not a text comes back as an error answer; this method does not throw for it.
  EXPECT_TRUE(api_.zapisz_upuszczony(5, dane).contains("blad"));
}

TEST_F(Most, DroppedFilesGoToTheRuntimeFolderWhereThereIsOne) {
  const fs::path runtime = tmp_.path() / "run";
  fs::create_directories(runtime);
  // Owner-only permissions are what makes the runtime folder acceptable; the second half of the
  // test changes them and nothing else about the folder.
  fs::permissions(runtime, fs::perms::owner_all);
  {
    // The block ends this variable before the second one with the same name is created below, so
    // the two never overlap.
    const tarvo::test_support::EnvVar env("XDG_RUNTIME_DIR", runtime.c_str());
    ojson r = api_.zapisz_upuszczony("a.txt", tarvo::util::base64("x"));
    // Inside the runtime folder the name is plain "Tarvo", without the user's number that is added
    // under the temporary folder.
    EXPECT_EQ(fs::path(r.value("sciezka", "")), runtime / "Tarvo" / "a.txt") << r.dump();
  }
  // A runtime folder others may write in is no private place: the temporary folder serves.
  fs::permissions(runtime, fs::perms::owner_all | fs::perms::others_all);
  const tarvo::test_support::EnvVar env("XDG_RUNTIME_DIR", runtime.c_str());
  ojson r = api_.zapisz_upuszczony("b.txt", tarvo::util::base64("x"));
  EXPECT_EQ(fs::path(r.value("sciezka", "")), tmp_.path() / "tmp" / ("Tarvo-" + std::to_string(::geteuid())) / "b.txt");
}

TEST_F(Most, DroppedFilesRefuseAFolderThatIsALink) {
  const fs::path elsewhere = tmp_.path() / "gdzie-indziej";
  fs::create_directories(elsewhere);
  // The link sits at exactly the name the bridge would use, and its target is a real, writable
  // folder, so a refusal can only come from noticing the link.
  fs::create_directory_symlink(elsewhere, tmp_.path() / "tmp" / ("Tarvo-" + std::to_string(::geteuid())));
  ojson r = api_.zapisz_upuszczony("a.txt", tarvo::util::base64("x"));
  ASSERT_TRUE(r.contains("blad"));
  // The error alone is not enough: nothing may have been written through the link before the
  // refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// ---- Settings to answers ----

TEST_F(Most, EmptySettingsGiveTheDefaults) {
  // The path is set directly, without creating a file or running an analysis. The conversion needs
  // only its stem, which becomes the title.
  api_._rekopis.set(fs::path("/ksiazki/powiesc.docx"));
  tarvo::core::Answers a = _answers(api_, ojson::object());
  EXPECT_EQ(a.title, "powiesc");
  EXPECT_EQ(a.author, "");
  EXPECT_EQ(a.targets, (std::vector<std::string>{"epub", "pdf_druk", "pdf_ekran", "docx", "mobi"}));
  EXPECT_EQ(a.trim, "145x205");
  EXPECT_EQ(a.running_head, "autor_rozdzial");
  EXPECT_EQ(a.paper_key, "offset-80");
  EXPECT_EQ(a.binding, "klejona");
  EXPECT_EQ(a.cover_stock, "karton-300");
  EXPECT_EQ(a.board_mm, 2.0);
  // The whole object is compared, so this also proves that no size or margin override appears when
  // the user gave none.
  EXPECT_EQ(a.overrides,
            ojson({{"font", "Literata"}, {"leading", 1.42}, {"indent_em", 1.2}, {"para_spacing_em", 0.0}}));
  EXPECT_EQ(a.spis, "brak");
  EXPECT_EQ(a.otwarcie, "tekst");
  EXPECT_EQ(a.przerwa_sceny, "* * *");
  EXPECT_FALSE(a.title_page || a.colophon || a.bez_rozdzialow || a.ozdobnik || a.dropcap);
  // No analysis has run, so this is the estimate used when there is none; after analiza the figure
  // comes from the manuscript.
  EXPECT_EQ(a.pages_estimate, 300);
  // Converting the settings also stores what the user sent for later use. Fields that were not
  // sent are empty here, although the answers above carry real defaults such as "145x205"; the
  // title alone is filled in from the file name.
  EXPECT_EQ(
      *api_._ustawienia_zgloszenia.get(),
      ojson({{"format", ""}, {"font", ""}, {"tytul", "powiesc"}, {"autor", ""}, {"wydawca", ""}, {"lamacz", ""}}));
  // The page starts from the engine's own map: sent back whole, it reads as nothing sent.
  EXPECT_EQ(_answers(api_, tarvo::core::okno_domyslne()), a);
  Api bez;
  // Must be read before the next line, because converting settings replaces the stored object.
  // Until then it is an empty object, not null.
  EXPECT_EQ(*bez._ustawienia_zgloszenia.get(), ojson::object());
  // With no manuscript there is no stem to use, hence the fixed title.
  EXPECT_EQ(_answers(bez, ojson::object()).title, "ksiazka");
}

TEST_F(Most, SettingsConversionTable) {
  // The settings are fresh in each call, but api_ is shared, so _ustawienia_zgloszenia holds what
  // the latest call sent.
  auto A = [&](const ojson& d) { return _answers(api_, d); };
  EXPECT_EQ(A({{"cel", "druk"}}).targets, std::vector<std::string>{"pdf_druk"});
  EXPECT_EQ(A({{"cel", "ebook"}}).targets, (std::vector<std::string>{"epub", "mobi", "pdf_ekran"}));
  // An unknown goal yields all five formats, yet its name is kept as it was sent.
  EXPECT_EQ(A({{"cel", "coś"}}).targets.size(), 5u);
  EXPECT_EQ(A({{"cel", "coś"}}).target, "coś");

  // Out of the row's range is refused (the table test of every face covers it).
  const std::vector<std::pair<ojson, double>> tektury = {{3.5, 3.5}, {"3.5", 3.5}, {0, 2.0},
                                                         {"", 2.0},  {"3,5", 2.0}, {nullptr, 2.0}};
  // A number and a text with a decimal point are both read. Zero, an empty text, null and a text
  // with a comma fall back to 2.0 instead of raising an error.
  for (const auto& [v, mm] : tektury) EXPECT_EQ(A({{"tektura", v}}).board_mm, mm) << v.dump();

  // Margins do accept a decimal comma, unlike tektura above or leading below: "12,5" becomes 12.5.
  // Sides that were not sent get no key, which leaves them automatic.
  ojson ov = A({{"marginesy", {{"gora", "12,5"}, {"zew", 15}}}}).overrides;
  EXPECT_EQ(ov["margin_top_mm"], 12.5);
  EXPECT_EQ(ov["margin_outer_mm"], 15.0);
  EXPECT_FALSE(ov.contains("margin_bottom_mm") || ov.contains("margin_inner_mm"));
  // A margin that cannot be read is left out silently and does not fail the conversion.
  EXPECT_FALSE(A({{"marginesy", {{"gora", "dużo"}}}}).overrides.contains("margin_top_mm"));
  EXPECT_EQ(A({{"marginesy", {{"gora", 3}}}}).overrides["margin_top_mm"], 3.0);
  // The four are font, leading, indent_em and para_spacing_em, which are present without any
  // settings; null margins add nothing to them.
  EXPECT_EQ(A({{"marginesy", nullptr}}).overrides.size(), 4u);

  EXPECT_FALSE(A({{"stopien", ""}}).overrides.contains("size_pt"));
  EXPECT_FALSE(A({{"stopien", nullptr}}).overrides.contains("size_pt"));
  EXPECT_EQ(A({{"stopien", 11}}).overrides["size_pt"], 11.0);
  EXPECT_EQ(A({{"leading", "1.5"}}).overrides["leading"], 1.5);

  ojson lamacz = {{"lamacz", " \tJan   \t Kowalski \n"}};
  // Runs of spaces, tabs and line breaks become one space and the ends are trimmed, but the stored
  // copy checked next keeps the text as typed.
  EXPECT_EQ(A(lamacz).typesetter, "Jan Kowalski");
  EXPECT_EQ((*api_._ustawienia_zgloszenia.get())["lamacz"], " \tJan   \t Kowalski \n");
  // Longer names are cut at 80 characters; they are not refused.
  EXPECT_EQ(A({{"lamacz", std::string(100, 'x')}}).typesetter, std::string(80, 'x'));
  EXPECT_EQ(A({{"lamacz", nullptr}}).typesetter, "");

  // An empty scene break is a choice of its own and must not be replaced by the default, while
  // "***" is rewritten to the spaced form.
  EXPECT_EQ(A({{"przerwa_sceny", ""}}).przerwa_sceny, "");
  EXPECT_EQ(A({{"przerwa_sceny", "***"}}).przerwa_sceny, "* * *");
  EXPECT_EQ(A({{"przerwa_sceny", "⁂"}}).przerwa_sceny, "⁂");
  EXPECT_EQ(A({{"spis", "koniec"}}).spis, "koniec");
  // A value outside the known list falls back to the default, and so does the number given for
  // otwarcie below.
  EXPECT_EQ(A({{"spis", "środek"}}).spis, "brak");
  EXPECT_EQ(A({{"otwarcie", "rzymski"}}).otwarcie, "rzymski");
  EXPECT_EQ(A({{"otwarcie", 3}}).otwarcie, "tekst");

  // The stock sent belongs to the other binding, so it is replaced by the default for "twarda",
  // the same one that stan lists under domyslny_material.
  tarvo::core::Answers twarda = A({{"oprawa", "twarda"}, {"karton", "karton-300"}});
  EXPECT_EQ(twarda.binding, "twarda");
  EXPECT_EQ(twarda.cover_stock, "okleina-kreda-150");
  EXPECT_EQ(A({{"oprawa", "drewniana"}}).binding, "klejona");

  // Titles are trimmed, and entries that are blank or not texts are dropped, so of the three only
  // ab12 remains.
  EXPECT_EQ(A({{"spis_tytuly", {{"ab12", "  Wstęp  "}, {"cd34", "  "}, {"ef56", 7}}}}).spis_tytuly,
            ojson({{"ab12", "Wstęp"}}));
  EXPECT_EQ(A({{"spis_tytuly", ojson::array({"x"})}}).spis_tytuly, ojson::object());
  // Of each entry only typ and tytul are taken over; an entry that is not an object, like f2,
  // disappears.
  EXPECT_EQ(
      A({{"struktura", {{"f1", {{"typ", "chapter"}, {"tytul", "Jeden"}, {"inne", 1}}}, {"f2", "tekst"}}}}).struktura,
      ojson({{"f1", {{"typ", "chapter"}, {"tytul", "Jeden"}}}}));
  EXPECT_FALSE(A({{"font_tytulow", "   "}}).overrides.contains("heading_font"));
  // A heading typeface is trimmed before use, and the blank one above counts as not given.
  // Otherwise a few spaces would be taken for a font's name.
  EXPECT_EQ(A({{"font_tytulow", "  Lora "}}).overrides["heading_font"], "Lora");
  EXPECT_EQ(A({{"pagina_wyrownanie", "srodek"}}).overrides["running_head_align"], "srodek");
  EXPECT_FALSE(A({{"pagina_wyrownanie", "bok"}}).overrides.contains("running_head_align"));
  EXPECT_EQ(A({{"dedykacja", "  Mamie  "}}).dedykacja, "Mamie");
  // false reads as no text, while a number such as 12 below is turned into its digits.
  EXPECT_EQ(A({{"dedykacja", false}}).dedykacja, "");
  EXPECT_EQ(A({{"motto", 12}}).motto, "12");
  // Switches go by truthiness: a text that is not empty turns one on, an empty array leaves it
  // off.
  EXPECT_TRUE(A({{"strona_tytulowa", "tak"}, {"inicjal", 1}}).title_page);
  EXPECT_FALSE(A({{"strona_tytulowa", ojson::array()}}).title_page);
  EXPECT_EQ(A({{"tytul", "  Noc  "}, {"autor", " Ala "}}).title, "Noc");

  // Values the conversion refuses.
  const std::vector<ojson> zle = {
      {{"autor", 5}},
      {{"tytul", nullptr}},
      {{"isbn", ojson::array()}},
      {{"rok", 2024}},
      {{"leading", "1,5"}},
      {{"stopien", "11,5"}},
      {{"indent", "dużo"}},
      {{"struktura", ojson::array({1})}},
      {{"marginesy", "12"}},
      {{"cel", ojson::array()}},
      {{"oprawa", ojson::object({{"a", 1}})}},
      {{"pagina_wyrownanie", ojson::array({"x"})}},
      {{"font_tytulow", 5}},
      {{"lamacz", 3}},
  };
  // The list shows which fields are strict. A comma is refused in leading and stopien although a
  // margin accepts it, and a null title throws although a null lamacz counts as empty.
  for (const auto& d : zle) EXPECT_THROW(A(d), std::exception) << d.dump();
  // Replaced before the rest is read: a failing conversion still leaves its title.
  EXPECT_THROW(A({{"tytul", "Burza"}, {"leading", "x"}}), std::exception);
  // The title is already the new one although the call threw, so code that reads this object must
  // not take it as proof that the conversion succeeded.
  EXPECT_EQ((*api_._ustawienia_zgloszenia.get())["tytul"], "Burza");
}

TEST_F(Most, AutomaticSizeAndMargins) {
  ojson m = nagraj(api_, "puste ustawienia, 300 stron", "marginesy_auto", ojson::array({ojson::object()}));
  EXPECT_EQ(m, ojson({{"gora", 17.4}, {"dol", 20.0}, {"wew", 21.0}, {"zew", 13.8}}));
  // The user's own margins do not influence the automatic ones, so the window can show what
  // leaving the fields empty would give.
  EXPECT_EQ(api_.marginesy_auto({{"marginesy", {{"gora", 30}, {"wew", 40}}}}), m);
  // The inner margin follows the page estimate: 21.0 for 300 pages, 18.0 for 200, and 16.0 for the
  // 40 pages of the short book in AnalysisAndTextChecks.
  api_._stron_szacunek.set(200LL);
  EXPECT_EQ(api_.marginesy_auto(ojson::object())["wew"], 18.0);

  ojson s = nagraj(api_, "puste ustawienia", "stopien_auto", ojson::array({ojson::object()}));
  ASSERT_TRUE(s.is_number());
  // As with the margins, a size typed by the user does not change the automatic one.
  EXPECT_EQ(api_.stopien_auto({{"stopien", 14}}), s.get<double>());
  EXPECT_NE(api_.stopien_auto({{"format", "B5"}, {"font", "EB Garamond"}}), 0.0);
  // An unknown format throws here and also through wywolaj below; podglad, by contrast, answers
  // with a "blad" object for the same format.
  EXPECT_THROW(api_.stopien_auto({{"format", "9x9"}}), std::exception);
  EXPECT_THROW(api_.wywolaj("marginesy_auto", ojson::array({{{"format", "9x9"}}})), std::exception);
}

TEST_F(Most, IsbnCheck) {
  ojson a = nagraj(api_, "poprawny ISBN-13", "sprawdz_isbn", ojson::array({"978-83-240-0000-5"}));
  // The hyphenated form is taken from the core's own check, so the expected message follows its
  // grouping and this test pins only the wording.
  tarvo::core::isbn::IsbnCheck c = tarvo::core::isbn::check("978-83-240-0000-5");
  ASSERT_TRUE(c.valid);
  EXPECT_EQ(a, ojson({{"ok", true}, {"komunikat", "ISBN-13: " + c.formatted}}));
  // Valid as ISBN-10: weights 10 down to 1 give 80 + 27 + 7 + 7 = 121, which is 11 times 11. It is
  // accepted with a note about the conversion.
  ojson dziesiec = nagraj(api_, "ISBN-10", "sprawdz_isbn", ojson::array({"83-01-00000-7"}));
  EXPECT_EQ(dziesiec,
            ojson({{"ok", true}, {"komunikat", "Podano ISBN-10 — przeliczono na ISBN-13, bo tego oczekują sklepy."}}));
  // The digits before the last sum to 66 with weights 1 and 3, which asks for a 4 where this
  // number has a 2.
  ojson zly = nagraj(api_, "zła suma", "sprawdz_isbn", ojson::array({"9788301000002"}));
  EXPECT_EQ(zly["ok"], false);
  EXPECT_NE(zly["komunikat"].get<std::string>().find("Suma kontrolna"), std::string::npos);
  // An empty field is no error and shows no message, since a book may have no ISBN.
  EXPECT_EQ(api_.sprawdz_isbn(""), ojson({{"ok", true}, {"komunikat", ""}}));
}

// ---- Manuscript ----

TEST_F(Most, FileDialogAnswers) {
  std::vector<std::string> filtry;
  ojson answer;
  // Replaces the real file dialog, so the test needs no window. The lambda refers to locals while
  // api_ outlives them, so nothing may open a dialog after the test body ends.
  api_._dialog = [&](bool wiele, const std::vector<std::string>& f) {
    EXPECT_FALSE(wiele);
    filtry = f;
    return answer;
  };
  // Even if the dialog hands back several files, only the first one is taken.
  answer = ojson::array({"/a/pierwszy.docx", "/a/drugi.docx"});
  EXPECT_EQ(nagraj(api_, "wybrano plik", "wybierz_plik"), "/a/pierwszy.docx");
  EXPECT_EQ(filtry,
            (std::vector<std::string>{"Rękopisy (*.docx;*.pdf;*.txt;*.odt;*.rtf;*.md)", "Wszystkie pliki (*.*)"}));
  // Cancelling arrives as null. Null and an empty list both become an empty text, so the page has
  // one case to check; a bare text, tried last, is accepted as well.
  answer = nullptr;
  EXPECT_EQ(nagraj(api_, "anulowano", "wybierz_plik"), "");
  answer = ojson::array();
  EXPECT_EQ(api_.wybierz_plik(), "");
  answer = "/a/jeden.txt";
  EXPECT_EQ(api_.wybierz_plik(), "/a/jeden.txt");
}

TEST_F(Most, AnalysisAndTextChecks) {
  const fs::path m = manuscript();
  ojson r = nagraj(api_, "rękopis bez projektu", "analiza", ojson::array({m.string()}));
  ASSERT_FALSE(r.contains("blad")) << r.dump();
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // The order is pinned here too, and the two settings keys come at the end.
  EXPECT_EQ(keys, (std::vector<std::string>{"nazwa_pliku", "rozdzialow", "struktura", "kontrola", "bez_rozdzialow",
                                            "znakow", "slow", "arkuszy", "dialogi", "ostrzezenia", "autor", "isbn",
                                            "tytul_z_nazwy_pliku", "tytul", "ustawienia", "uklad"}));
  EXPECT_EQ(r["nazwa_pliku"], "powiesc.txt");
  // null tells the page that no project lies beside the manuscript; AnalysisReadsTheSavedProject
  // shows the other case.
  EXPECT_EQ(r["ustawienia"], nullptr);
  EXPECT_EQ(r["autor"], "");
  EXPECT_EQ(r["bez_rozdzialow"], false);
  // The text has roughly 2,900 characters, about two pages at 1800 to a page, so this figure is a
  // lower limit and not the result of the division.
  EXPECT_EQ(*api_._stron_szacunek.get(), 40);  // a short book
  EXPECT_EQ(r["uklad"]["margin_inner_mm"], 16.0);
  ASSERT_TRUE(api_._ksiazka.get());
  EXPECT_EQ(*api_._rekopis.get(), m);

  ojson hits = nagraj(api_, "fraza z rękopisu", "szukaj_akapitu", ojson::array({"Rano światło"}));
  ASSERT_EQ(hits.size(), 12u);
  EXPECT_TRUE(hits[0].contains("id"));
  // A null phrase finds nothing, even with a book loaded; it is not an error.
  EXPECT_EQ(api_.szukaj_akapitu(nullptr), ojson::array());
  ojson typos = nagraj(api_, "po analizie", "literowki");
  EXPECT_TRUE(typos.contains("kontrola"));

  // Checks that crash say so: neither reads as a clean manuscript.
  {
    // Copies of the real checks, put back at the end of the block so that the later analyses in
    // this test run normally.
    const auto rekopis = api_._sprawdz_rekopis;
    const auto pisownia = api_._sprawdz_pisownie;
    api_._sprawdz_rekopis = [](const tarvo::core::Book&) -> ojson { throw std::runtime_error("kontrola padła"); };
    api_._sprawdz_pisownie = [](const tarvo::core::Book&) -> std::optional<ojson> { throw std::bad_alloc(); };
    const ojson padla = api_.analiza(m.string());
    // The analysis as a whole still succeeds. Only its kontrola part carries the error, so a
    // crashed check does not keep the user from opening the book.
    ASSERT_TRUE(padla["kontrola"].is_object()) << padla["kontrola"];
    EXPECT_NE(padla["kontrola"]["blad"].get<std::string>().find("kontrola padła"), std::string::npos);
    const ojson slowa = api_.literowki();
    ASSERT_TRUE(slowa.contains("blad")) << slowa;
    EXPECT_FALSE(slowa.contains("kontrola"));
    api_._sprawdz_rekopis = rekopis;
    api_._sprawdz_pisownie = pisownia;
  }

  // The same manuscript again keeps the last typesetting's data; another one clears it.
  api_._ostatni.set(ojson{{"format", "A5"}});
  api_.analiza(m.string());
  EXPECT_TRUE(api_._ostatni.get());
  const fs::path other = manuscript("inna.txt");
  api_.analiza(other.string());
  EXPECT_FALSE(api_._ostatni.get());

  // Before any book, a failed import leaves none; the checks then answer their empty results.
  Api nowy;
  ojson missing = nagraj(nowy, "brak pliku", "analiza", ojson::array({(tmp_.path() / "nie-ma.docx").string()}));
  ASSERT_TRUE(missing.contains("blad"));
  EXPECT_EQ(missing["blad"].get<std::string>().rfind("Nie ma pliku: ", 0), 0u);
  EXPECT_EQ(missing["plik"], "nie-ma.docx");
  EXPECT_FALSE(nowy._ksiazka.get());
  EXPECT_EQ(nowy.literowki(), ojson({{"kontrola", nullptr}}));
  EXPECT_EQ(nowy.szukaj_akapitu("dworzec"), ojson::array());
  // An argument of the wrong type is answered with an error object when the method is called
  // directly, just like a file that does not exist.
  EXPECT_TRUE(nowy.analiza(5).contains("blad"));
}

// A file that cannot be read after a good book leaves the bridge with the good book whole (book,
// manuscript, estimate and last run), and the error is the Polish message, what to do, and the
// trace apart from both.
TEST_F(Most, FailedLoadKeepsThePreviousBook) {
  const fs::path m = manuscript();
  ASSERT_FALSE(api_.analiza(m.string()).contains("blad"));
  api_._ostatni.set(ojson{{"format", "A5"}});
  // Kept so that each failed load can be compared with it below: the bridge must still hold this
  // same book.
  const auto ksiazka = api_._ksiazka.get();

  const fs::path zepsuty = tmp_.path() / "ksiazki" / "zepsuty.docx";
  write_text(zepsuty, "to nie jest archiwum ZIP");
  const fs::path pusty = tmp_.path() / "ksiazki" / "pusty.txt";
  write_text(pusty, "");
  struct Przypadek {
    const char* nagranie;
    fs::path plik;
    std::string blad, rada, rodzaj;
  };
  // An empty blad means that the message is not pinned for that case, because it comes from the
  // DOCX reader; the advice and the error type are checked for both.
  const std::vector<Przypadek> przypadki = {
      {"zepsuty DOCX po dobrej książce", zepsuty, "", "zapisz go ponownie jako DOCX", "tarvo::util::wordml::DocxError"},
      {"pusty rękopis po dobrej książce", pusty, "Rękopis „pusty.txt” nie zawiera tekstu.",
       "w którym jest tekst książki", "tarvo::core::importers::EmptyManuscriptError"},
  };
  for (const auto& p : przypadki) {
    SCOPED_TRACE(p.nagranie);
    ojson r = nagraj(api_, p.nagranie, "analiza", ojson::array({p.plik.string()}));
    ASSERT_TRUE(r.contains("blad")) << r.dump();
    // The three parts have separate duties: blad is the sentence shown to the user, rada says what
    // to do next, and szczegoly holds the technical trace.
    const std::string blad = r["blad"], rada = r["rada"], szczegoly = r["szczegoly"];
    if (!p.blad.empty()) { EXPECT_EQ(blad, p.blad); }
    // The sentence for the user must be a single line without C++ type names. The type's name
    // appears only in szczegoly, on its "rodzaj" line.
    EXPECT_EQ(blad.find("tarvo::"), std::string::npos) << blad;
    EXPECT_EQ(blad.find('\n'), std::string::npos) << blad;
    EXPECT_NE(rada.find(p.rada), std::string::npos) << rada;
    // The advice uses the book's title as read from the manuscript, while the settings checked
    // below still default to the file's stem, "powiesc".
    EXPECT_NE(rada.find("Poprzednia książka „Zimowy dworzec” jest nadal otwarta."), std::string::npos) << rada;
    EXPECT_EQ(szczegoly.rfind("Błąd: " + blad + "\n", 0), 0u) << szczegoly;
    EXPECT_NE(szczegoly.find("  rodzaj: " + p.rodzaj), std::string::npos) << szczegoly;
    EXPECT_EQ(r["plik"], p.plik.filename().string());

    // Repeated after each failure, so the second case also proves that the first left nothing
    // damaged behind.
    EXPECT_EQ(api_._ksiazka.get(), ksiazka);
    EXPECT_EQ(*api_._rekopis.get(), m);
    EXPECT_EQ(*api_._stron_szacunek.get(), 40);
    EXPECT_TRUE(api_._ostatni.get());
    EXPECT_EQ(api_.szukaj_akapitu("Rano światło").size(), 12u);
    EXPECT_EQ(_answers(api_, ojson::object()).title, "powiesc");
  }

  // Typesetting an empty manuscript is refused the same way and writes nothing beside it.
  ojson s = api_.skladaj(ojson{{"sciezka", pusty.string()}, {"cel", "ebook"}});
  EXPECT_EQ(s.value("blad", ""), "Rękopis „pusty.txt” nie zawiera tekstu.") << s.dump();
  // Neither the output folder nor a project file may appear, so the refusal must come before
  // anything is written to disk.
  EXPECT_FALSE(fs::exists(pusty.parent_path() / "gotowe"));
  EXPECT_FALSE(fs::exists(pusty.parent_path() / "pusty.tarvo"));
}

TEST_F(Most, PageEstimateFromTheCharacterCount) {
  // 905 paragraphs of 100 characters: about 90,500 characters, so 50 pages (1800 to a page).
  std::string t;
  const std::string akapit =
      "Wieczorem nad rzeką zapadła cisza, a światło latarni drżało na wodzie jak stary list w ręku aa.";
  // Counts characters, not bytes, because Polish letters take two bytes in UTF-8. With the five
  // letters added below, a paragraph has exactly 100.
  ASSERT_EQ(tarvo::util::cp_length(akapit), 95u);
  for (int i = 0; i < 905; ++i) t += akapit + "abcde\n\n";
  const fs::path m = tmp_.path() / "dlugi.txt";
  write_text(m, t);
  ojson r = api_.analiza(m.string());
  ASSERT_FALSE(r.contains("blad")) << r.dump();
  // Any count from 90,000 up to 91,799 gives 50 whole pages of 1800, so the test holds even if a
  // few characters are counted differently.
  ASSERT_GE(r["znakow"].get<long long>(), 90000);
  ASSERT_LT(r["znakow"].get<long long>(), 91800);
  EXPECT_EQ(*api_._stron_szacunek.get(), 50);
  EXPECT_EQ(_answers(api_, ojson::object()).pages_estimate, 50);
}

TEST_F(Most, AnalysisReadsTheSavedProject) {
  const fs::path m = manuscript("zapisana.txt");
  tarvo::core::Answers a;
  a.author = "Jan Nowak";
  a.bez_rozdzialow = true;
  // The project is saved beside the manuscript under the same stem, which is how the analysis
  // finds it without being given its path.
  tarvo::core::Projekt p = tarvo::core::utworz(m, a);
  tarvo::core::zapisz(p);
  ojson r = nagraj(api_, "rękopis z projektem", "analiza", ojson::array({m.string()}));
  ASSERT_FALSE(r.contains("blad")) << r.dump();
  EXPECT_EQ(r["autor"], "Jan Nowak");
  EXPECT_EQ(r["bez_rozdzialow"], true);
  // The settings come back under their stored names, such as "author", and not under the window's
  // keys.
  EXPECT_EQ(r["ustawienia"]["author"], "Jan Nowak");

  // A damaged project counts as none.
  write_text(tmp_.path() / "ksiazki" / "zapisana.tarvo", "{ zepsuty");
  // The same path is analysed again, so the empty author below also proves that nothing is carried
  // over from the previous, successful reading.
  ojson d = api_.analiza(m.string());
  EXPECT_EQ(d["ustawienia"], nullptr);
  EXPECT_EQ(d["autor"], "");
}

TEST_F(Most, OpeningAProject) {
  const fs::path m = manuscript("projekt.txt");
  tarvo::core::Projekt p = tarvo::core::utworz(m, {});
  fs::path plik = tarvo::core::zapisz(p);
  EXPECT_EQ(nagraj(api_, "projekt z rękopisem", "otworz_projekt", ojson::array({plik.string()})),
            ojson({{"rekopis", m.string()}}));

  // Moved together with its folder: found through the relative path.
  fs::rename(tmp_.path() / "ksiazki", tmp_.path() / "przeniesione");
  ojson moved = api_.otworz_projekt((tmp_.path() / "przeniesione" / "projekt.tarvo").string());
  EXPECT_EQ(moved, ojson({{"rekopis", (tmp_.path() / "przeniesione" / "projekt.txt").string()}}));
  // The project file stays and only the manuscript goes, which must give a different message from
  // a missing project file, tested last.
  fs::remove(tmp_.path() / "przeniesione" / "projekt.txt");
  ojson gone = nagraj(api_, "rękopis zniknął", "otworz_projekt",
                      ojson::array({(tmp_.path() / "przeniesione" / "projekt.tarvo").string()}));
  ASSERT_TRUE(gone.contains("blad"));
  EXPECT_NE(gone["blad"].get<std::string>().find("nie znalazłem rękopisu"), std::string::npos);
  ojson none =
      nagraj(api_, "brak pliku projektu", "otworz_projekt", ojson::array({(tmp_.path() / "nie-ma.tarvo").string()}));
  EXPECT_EQ(none["blad"].get<std::string>().rfind("Nie ma pliku projektu: ", 0), 0u);
}

TEST_F(Most, Sample) {
  ojson r = nagraj(api_, "przykład", "przyklad");
  ASSERT_TRUE(r.contains("sciezka")) << r.dump();
  EXPECT_TRUE(fs::exists(r["sciezka"].get<std::string>()));
  // A second call must give the same path, so opening the sample repeatedly does not scatter
  // copies.
  EXPECT_EQ(api_.przyklad(), r);
}

TEST_F(Most, TypesettingFromTheWindow) {
  const fs::path m = manuscript();
  ASSERT_FALSE(api_.analiza(m.string()).contains("blad"));

  // Without a path nothing is typeset, and the data of the last run must stay unset.
  ojson bez = nagraj(api_, "bez ścieżki", "skladaj", ojson::array({ojson::object()}));
  ASSERT_TRUE(bez.contains("blad"));
  EXPECT_FALSE(api_._ostatni.get());

  tarvo::core::Projekt stary = tarvo::core::utworz(m, {});
  // Cover settings are saved before the typesetting, to prove later that it updates the project's
  // answers and does not overwrite the whole project.
  stary.okladka = {{"kolor_tla", "#112233"}};
  tarvo::core::zapisz(stary);

  // The spaces around the ISBN are deliberate: the data of the last run, checked below, must hold
  // it trimmed.
  ojson d = {{"sciezka", m.string()}, {"cel", "druk"}, {"tytul", "Zimowy dworzec"}, {"isbn", " 978-83-240-0000-5 "}};
  ojson r = nagraj(api_, "sam PDF do druku", "skladaj", ojson::array({d}));
  ASSERT_FALSE(r.contains("blad")) << r.dump();
  ASSERT_EQ(r["pliki"].size(), 1u);
  EXPECT_EQ(r["pliki"][0]["typ"], "PDF");
  EXPECT_EQ(r["katalog"], (m.parent_path() / "gotowe").string());
  EXPECT_TRUE(fs::exists(r["pliki"][0]["sciezka"].get<std::string>()));
  ASSERT_TRUE(r["fizyczna"].is_object());

  auto ostatni = api_._ostatni.get();
  ASSERT_TRUE(ostatni);
  EXPECT_EQ((*ostatni)["isbn"], "978-83-240-0000-5");
  EXPECT_EQ((*ostatni)["tytul"], "Zimowy dworzec");
  EXPECT_EQ((*ostatni)["stron"], r["fizyczna"]["stron"]);

  // The project holds the new answers and keeps the cover settings.
  auto [p, note] = tarvo::core::otworz_dla(m);
  // Stops the test when no project came back, since the next lines read through p.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ustawienia["target"], "druk");
  EXPECT_EQ(p->okladka, ojson({{"kolor_tla", "#112233"}}));

  // A typesetting of another manuscript puts its project first in the list the page asks for again.
  const fs::path inny = manuscript("inny.txt");
  ASSERT_FALSE(api_.analiza(inny.string()).contains("blad"));
  ASSERT_FALSE(api_.skladaj(ojson{{"sciezka", inny.string()}, {"cel", "druk"}}).contains("blad"));
  ojson ost = nagraj(api_, "po składzie", "ostatnie");
  ASSERT_GE(ost.size(), 2u);
  EXPECT_EQ(ost[0]["nazwa"], "inny");

  // A project that cannot be read is left alone, and the answer says the settings were not kept.
  write_text(tarvo::core::sciezka_projektu(m), "\xff\xfe");
  const ojson n = api_.skladaj(d);
  ASSERT_FALSE(n.contains("blad")) << n.dump();
  EXPECT_NE(n["uwagi"].dump().find("ustawień nie udało się zapisać w projekcie"), std::string::npos) << n["uwagi"];
  EXPECT_EQ(read_text(tarvo::core::sciezka_projektu(m)), "\xff\xfe");
}

// ---- Page preview ----

TEST_F(Most, PreviewAndPageImages) {
  ojson przed = nagraj(api_, "przed analizą", "podglad", ojson::array({ojson::object()}));
  EXPECT_EQ(przed, ojson({{"blad", "Najpierw wczytaj rękopis."}}));
  EXPECT_EQ(api_.podglad_strony({1}), ojson({{"strony", ojson::object()}}));

  ASSERT_FALSE(api_.analiza(manuscript().string()).contains("blad"));
  EXPECT_EQ(api_.podglad_strony({1}), ojson({{"strony", ojson::object()}}));  // no preview yet

  ojson p = nagraj(api_, "powieść, ustawienia domyślne", "podglad", ojson::array({{{"autor", "Anna Zima"}}}));
  ASSERT_TRUE(p.contains("stron")) << p.dump();
  const long long stron = p["stron"].get<long long>();
  // Pages 1 and 2 are requested below, so a shorter preview would make those checks meaningless.
  ASSERT_GE(stron, 2);
  EXPECT_TRUE(p["rozdzialy"].is_array());
  EXPECT_LE(p["uwagi"].size(), 3u);
  // The handle is kept to recognise this preview later: after a failed attempt it must still be
  // current, after a successful one its folder must be gone.
  auto pierwszy = Api::_podglad_stron.get();
  ASSERT_TRUE(pierwszy);
  const fs::path folder1 = pierwszy->pdf.parent_path();
  EXPECT_EQ(folder1.filename().string().rfind("tarvo-strony-" + std::to_string(::getpid()) + "-", 0), 0u);

  ojson obrazy = nagraj(api_, "strony 1 i 2", "podglad_strony", ojson::array({ojson::array({1, 2}), nullptr}));
  ASSERT_EQ(obrazy["strony"].size(), 2u);
  const std::string url = obrazy["strony"]["1"].get<std::string>();
  ASSERT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
  // The prefix "data:image/jpeg;base64," is 23 characters long; the image data starts right after
  // it.
  const std::string jpeg = tarvo::util::z_base64(url.substr(23));
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
  auto naglowek = tarvo::util::image::read_header(jpeg);
  // The width used when the call names none; the third argument, tried below, replaces it.
  EXPECT_EQ(naglowek.width, 460);
  // An enlarged page comes at the width it is shown at, within what a screen can show.
  for (const auto& [szer, oczekiwana] :
       std::vector<std::pair<ojson, int>>{{900, 900}, {50, 120}, {1e9, 2000}, {640.4, 640}}) {
    // 900 is taken as it is, 50 is raised to 120, 1e9 is lowered to 2000 and 640.4 is rounded to
    // 640.
    ojson duza = api_.podglad_strony(ojson::array({1}), nullptr, szer);
    const std::string u = duza["strony"]["1"].get<std::string>();
    EXPECT_EQ(tarvo::util::image::read_header(tarvo::util::z_base64(u.substr(23))).width, oczekiwana) << szer;
  }
  EXPECT_THROW(api_.podglad_strony(ojson::array({1}), nullptr, "duża"), tarvo::gui::BladWywolania);

  // Entries: numbers cut toward zero, texts of whole numbers, out of range and junk left out.
  ojson r = api_.podglad_strony(ojson::array({0, -1, stron + 1, "1", 1.7, 1, "x", ojson::array()}));
  // 1, "1" and 1.7 all come to page 1, and the other entries are dropped, so the answer has a
  // single key.
  EXPECT_EQ(r["strony"].size(), 1u);
  EXPECT_TRUE(r["strony"].contains("1"));
  ojson dziesiec = ojson::array();
  // Ten entries, with page numbers repeating if the preview is shorter. One call returns at most
  // eight pages, so the check is an upper bound.
  for (int i = 0; i < 10; ++i) dziesiec.push_back(1 + i % stron);
  EXPECT_LE(api_.podglad_strony(dziesiec)["strony"].size(), 8u);
  EXPECT_THROW(api_.podglad_strony(3), tarvo::gui::BladWywolania);

  // Request numbers: an older number is skipped at once, an equal one is served.
  const long long z = Api::_zadanie_stron.load() + 7;
  EXPECT_TRUE(api_.podglad_strony({1}, z).contains("strony"));
  EXPECT_EQ(nagraj(api_, "starsze żądanie", "podglad_strony", ojson::array({ojson::array({1}), z - 2})),
            ojson({{"pominiety", true}}));
  EXPECT_TRUE(api_.podglad_strony({1}, z).contains("strony"));
  EXPECT_TRUE(api_.podglad_strony({1}).contains("strony"));
  // Neither the older number nor the call without a number has moved the counter; it keeps the
  // highest number seen.
  EXPECT_EQ(Api::_zadanie_stron.load(), z);
  EXPECT_THROW(api_.podglad_strony({1}, "7"), tarvo::gui::BladWywolania);

  // A failed preview keeps the previous one; its new folder goes.
  ojson zly = api_.podglad({{"format", "9x9"}});
  ASSERT_TRUE(zly.contains("blad"));
  // The same preview object is still current, so pages already on screen can still be fetched
  // after a bad setting.
  EXPECT_EQ(Api::_podglad_stron.get(), pierwszy);
  int folders = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path() / "tmp"))
    if (e.path().filename().string().rfind("tarvo-strony-", 0) == 0) ++folders;
  EXPECT_EQ(folders, 1);

  // A new preview replaces the old one and removes its folder.
  ASSERT_TRUE(api_.podglad({{"format", "A5"}}).contains("stron"));
  EXPECT_FALSE(fs::exists(folder1));
  EXPECT_TRUE(fs::exists(Api::_podglad_stron.get()->pdf));

  // Pages that cannot be drawn are told with the reason, not left out as if not asked for.
  write_text(Api::_podglad_stron.get()->pdf, "to nie jest PDF");
  ojson zepsute = api_.podglad_strony(ojson::array({1, 2, 0}));
  EXPECT_EQ(zepsute["strony"], ojson::object());
  ASSERT_TRUE(zepsute.contains("bledy")) << zepsute.dump();
  // Page 0 was requested too but is outside the range, so it is left out without an error, and
  // only pages 1 and 2 are listed.
  ASSERT_EQ(zepsute["bledy"].size(), 2u) << zepsute.dump();
  EXPECT_EQ(zepsute["bledy"]["2"].get<std::string>().rfind("Nie udało się pokazać strony 2: ", 0), 0u)
      << zepsute.dump();
}

TEST_F(Most, QueuedPreviewsCoalesce) {
  ASSERT_FALSE(api_.analiza(manuscript().string()).contains("blad"));
  // The first build is held open until two more requests have arrived behind it.
  std::mutex m;
  std::condition_variable cv;
  bool wszedl = false, pusc = false;
  // The real build is kept so that the replacement can pass on to it; only the timing of the first
  // call is altered.
  auto real = api_._sklad_podgladu;
  std::atomic<int> builds{0};
  api_._sklad_podgladu = [&](const tarvo::core::Book& b, const tarvo::core::Answers& a, const fs::path& k,
                             const tarvo::core::podglad::Opcje& o) {
    // Only the first build, A's, stops here. It reports that it has started and then waits until
    // pusc is set; a later build goes straight through.
    if (builds++ == 0) {
      std::unique_lock<std::mutex> l(m);
      wszedl = true;
      cv.notify_all();
      cv.wait(l, [&] { return pusc; });
    }
    return real(b, a, k, o);
  };
  // Each answer is written by its own thread and read only after that thread has been joined, so
  // no lock is needed for them.
  ojson ra, rb, rc;
  std::thread ta([&] { ra = api_.podglad({{"tytul", "A"}}); });
  {
    std::unique_lock<std::mutex> l(m);
    // Waiting with a condition also covers the case where A reached the build before this line.
    cv.wait(l, [&] { return wszedl; });
  }
  // B, then C, each once it has taken its generation.
  const long long gen_a = Api::_pokolenie_stron.load();
  std::thread tb([&] { rb = api_.podglad({{"tytul", "B"}}); });
  while (Api::_pokolenie_stron.load() == gen_a) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread tc([&] { rc = api_.podglad({{"tytul", "C"}}); });
  while (Api::_pokolenie_stron.load() == gen_a + 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard<std::mutex> l(m);
    pusc = true;
    cv.notify_all();
  }
  ta.join();
  tb.join();
  tc.join();
  EXPECT_TRUE(ra.contains("stron")) << ra.dump();
  // When its turn comes, B finds that C is newer and gives up without building. A had already
  // started, so it still delivers its pages.
  EXPECT_EQ(rb, ojson({{"pominiety", true}}));
  EXPECT_TRUE(rc.contains("stron")) << rc.dump();
  // One build for A and one for C; a third would mean that B was built for nothing.
  EXPECT_EQ(builds.load(), 2);
  int folders = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path() / "tmp"))
    if (e.path().filename().string().rfind("tarvo-strony-", 0) == 0) ++folders;
  EXPECT_EQ(folders, 1);
}

// The first pages come unfitted; the fitted ones are swapped in when ready, unless a newer
// preview overtook them, and only one preview folder stays either way.
TEST_F(Most, FittedPagesAreSwappedInWhenReady) {
  ASSERT_FALSE(api_.analiza(manuscript().string()).contains("blad"));
  // Turns on the fitting that the fixture switched off, using the engine's real function.
  api_._dopasowanie_podgladu = [](const tarvo::core::Book& b, const tarvo::core::Answers& a,
                                  const tarvo::core::podglad::Podglad& p,
                                  const fs::path& k) { return tarvo::core::podglad::dopasuj(b, a, p, k); };
  ojson p = api_.podglad({{"tytul", "A"}});
  ASSERT_TRUE(p.contains("stron")) << p.dump();
  // This flag tells the page that better pages will follow and that it should ask for them with
  // podglad_dopasowany.
  EXPECT_EQ(p["dopasowanie"], true);
  auto szybki = Api::_podglad_stron.get();
  ASSERT_TRUE(szybki);
  EXPECT_FALSE(szybki->dopasowany);
  EXPECT_EQ(szybki->skladow, 1);
  // Waits for the fitting to end and returns the new page count, so the current preview read below
  // is already the fitted one.
  ojson d = api_.podglad_dopasowany();
  ASSERT_TRUE(d.contains("stron")) << d.dump();
  auto dopasowany = Api::_podglad_stron.get();
  ASSERT_TRUE(dopasowany);
  EXPECT_TRUE(dopasowany->dopasowany);
  EXPECT_EQ(d["stron"], dopasowany->stron);
  EXPECT_LE(dopasowany->stron, szybki->stron);  // fitting never adds pages
  // The margin must match, otherwise the text block would jump on the page when the fitted version
  // is swapped in.
  EXPECT_EQ(dopasowany->uklad.margin_inner_mm, szybki->uklad.margin_inner_mm);
  EXPECT_FALSE(fs::exists(szybki->pdf.parent_path()));
  EXPECT_TRUE(api_.podglad_strony({1})["strony"].contains("1"));

  // A fitting overtaken by a newer preview is dropped; its waiter hears so.
  std::mutex m;
  std::condition_variable cv;
  bool wszedl = false, pusc = false;
  auto real = api_._dopasowanie_podgladu;
  // Holds the fitting of B in the middle so that a newer preview is certain to arrive first. It
  // refers to locals of this test, so it has to be released and finished before the body ends.
  api_._dopasowanie_podgladu = [&](const tarvo::core::Book& b, const tarvo::core::Answers& a,
                                   const tarvo::core::podglad::Podglad& pp, const fs::path& k) {
    {
      std::unique_lock<std::mutex> l(m);
      wszedl = true;
      cv.notify_all();
      cv.wait(l, [&] { return pusc; });
    }
    return real(b, a, pp, k);
  };
  ASSERT_EQ(api_.podglad({{"tytul", "B"}})["dopasowanie"], true);
  ojson czekal;
  std::thread waiter([&] { czekal = api_.podglad_dopasowany(); });
  {
    std::unique_lock<std::mutex> l(m);
    // Makes sure that the fitting of B has begun before it is overtaken; otherwise the test could
    // pass without meeting that case.
    cv.wait(l, [&] { return wszedl; });
  }
  // The next preview, C, gets no fitting of its own, so its pages stay current and its answer
  // lacks the dopasowanie key.
  api_._dopasowanie_podgladu = nullptr;
  ojson c = api_.podglad({{"tytul", "C"}});
  ASSERT_TRUE(c.contains("stron"));
  EXPECT_FALSE(c.contains("dopasowanie"));
  // Joined before the fitting is released on purpose. The waiter must be woken by the arrival of
  // C; if it waited for the fitting to end, this join would never return.
  waiter.join();
  EXPECT_EQ(czekal, ojson({{"pominiety", true}}));
  auto ostatni = Api::_podglad_stron.get();
  {
    std::lock_guard<std::mutex> l(m);
    pusc = true;
    cv.notify_all();
  }
  // The overtaken fitting ends (its folder goes last) without touching the current preview.
  for (int i = 0; i < 1200; ++i) {
    int folders = 0;
    for (const auto& e : fs::directory_iterator(tmp_.path() / "tmp"))
      if (e.path().filename().string().rfind("tarvo-strony-", 0) == 0) ++folders;
    if (folders == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The late fitting of B has finished by now and must not have replaced the newer preview.
  EXPECT_EQ(Api::_podglad_stron.get(), ostatni);
  int folders = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path() / "tmp"))
    if (e.path().filename().string().rfind("tarvo-strony-", 0) == 0) ++folders;
  EXPECT_EQ(folders, 1);
}

// ---- Templates and typefaces ----

TEST_F(Most, TemplatesFromTheWindow) {
  ojson lista = nagraj(api_, "bez zapisanych", "szablony");
  // With nothing saved, the list holds only the six built-in styles.
  ASSERT_EQ(lista.size(), 6u);
  EXPECT_EQ(lista[0], "Styl — Thriller");
  EXPECT_EQ(nagraj(api_, "pusta nazwa", "zapisz_szablon", ojson::array({"", ojson::object()})),
            ojson({{"blad", "Podaj nazwę szablonu."}}));
  // A template keeps the look and not the data of one book: font is stored, while tytul is missing
  // when the template is read back.
  ojson ok = nagraj(api_, "zapis", "zapisz_szablon", ojson::array({"Mój styl", {{"font", "Lora"}, {"tytul", "nie"}}}));
  EXPECT_EQ(ok, ojson({{"ok", true}, {"nazwa", "Mój styl"}}));
  EXPECT_EQ(nagraj(api_, "wczytanie", "wczytaj_szablon", ojson::array({"Mój styl"})), ojson({{"font", "Lora"}}));
  EXPECT_EQ(nagraj(api_, "brak szablonu", "wczytaj_szablon", ojson::array({"Nie ma"})),
            ojson({{"blad", "Nie ma takiego szablonu."}}));
  // null settings still make a template, and reading it back gives an empty object, which differs
  // from the error for an unknown name.
  EXPECT_EQ(api_.zapisz_szablon("pusty", nullptr), ojson({{"ok", true}, {"nazwa", "pusty"}}));
  EXPECT_EQ(api_.wczytaj_szablon("pusty"), ojson::object());
  // Six built-in styles plus the two saved above, "Mój styl" and "pusty".
  EXPECT_EQ(api_.szablony().size(), 8u);
  EXPECT_TRUE(nagraj(api_, "styl wbudowany", "wczytaj_szablon", ojson::array({"Styl — Poezja"})).contains("font"));
}

TEST_F(Most, TypefacesFromTheWindow) {
  EXPECT_EQ(api_.probka_kroju(nullptr), ojson::object());
  // An unknown typeface gives an empty object and not an error, so the page can simply show no
  // sample; dodaj_kroj below does report one.
  EXPECT_EQ(api_.probka_kroju("Nie Ma Takiego Kroju"), ojson::object());
  ojson p = nagraj(api_, "krój z paczki", "probka_kroju", ojson::array({"EB Garamond"}));
  ASSERT_TRUE(p.contains("png")) << p.dump();
  // The characters after the comma are how the fixed PNG signature looks in base64, so this proves
  // the type of the image without decoding it.
  EXPECT_EQ(p["png"].get<std::string>().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
  ojson brak = nagraj(api_, "krój nieznany", "dodaj_kroj", ojson::array({"Nie Ma Takiego Kroju"}));
  EXPECT_EQ(brak, ojson({{"blad", "Nie znalazłem kroju „Nie Ma Takiego Kroju” w Windowsie."}}));
  // Only the kind of answer is checked, because the list of installed typefaces depends on the
  // machine.
  EXPECT_TRUE(api_.kroje_windows().is_array());
}
