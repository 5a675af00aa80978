// The bridge's cover panel: starting values, output folder and names, coalesced previews, the
// three files, the artwork dialog and the open action.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "../support/env_var.hpp"
#include "../support/nagrania.hpp"
#include "../support/text_files.hpp"
#include "core/model/model.hpp"
#include "core/projekt/projekt.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using tarvo::gui::Api;
using tarvo::test_support::nagraj;
using tarvo::test_support::write_text;
using tarvo::util::ojson;

namespace {

class MostOkladki : public ::testing::Test {
 protected:
  tarvo::util::TempDir tmp_{"most-okladki"};
  tarvo::test_support::EnvVar home_{"HOME", (tmp_.path() / "dom").c_str()};
  Api api_;
  std::vector<std::string> otwarte_;

  MostOkladki() {
    fs::create_directories(tmp_.path() / "dom");
    api_._otworz = [this](const std::string& c) { otwarte_.push_back(c); };
  }
  fs::path rekopis(const std::string& nazwa = "Moja książka.txt") {
    fs::path p = tmp_.path() / "ksiazki" / nazwa;
    write_text(p, "Tytuł\n\nRozdział 1\n\nTekst.\n");
    return p;
  }
  ojson okladka() { return api_.okladka_stan()["okladka"]; }
};

}  // namespace

TEST_F(MostOkladki, StartingValues) {
  ojson s = nagraj(api_, "bez rękopisu", "okladka_stan");
  EXPECT_EQ(s, ojson({{"okladka", tarvo::core::okladka::Okladka{}.as_dict()}, {"z_skladu", false}}));

  // A project without stored cover settings: its saved answers.
  const fs::path m = rekopis();
  tarvo::core::Projekt p = tarvo::core::utworz(m, {});
  p.ustawienia =
      ojson{{"trim", "B5"},  {"paper_key", "offset-90"}, {"isbn", "978-83-01-00000-1"}, {"title", "Zimowy dworzec"},
            {"board_mm", 0}, {"cover_stock", ""}};
  tarvo::core::zapisz(p);
  api_._rekopis.set(m);
  ojson o = nagraj(api_, "projekt bez okładki", "okladka_stan")["okladka"];
  EXPECT_EQ(o["format"], "B5");
  EXPECT_EQ(o["papier"], "offset-90");
  EXPECT_EQ(o["isbn"], "978-83-01-00000-1");
  EXPECT_EQ(o["tytul"], "Zimowy dworzec");
  EXPECT_EQ(o["tektura"], 2.0);
  EXPECT_EQ(o["material"], "");

  // Stored cover settings come back unchanged.
  ojson zapisana = o;
  zapisana["szer"] = 150.0;
  zapisana["wys"] = 210.0;
  zapisana["isbn"] = "978-83-240-0000-5";
  p.okladka = zapisana;
  tarvo::core::zapisz(p);
  EXPECT_EQ(api_.okladka_stan(), ojson({{"okladka", zapisana}, {"z_skladu", false}}));

  // A typesetting with a page count overrides; an empty ISBN of it keeps the stored one.
  api_._ostatni.set(ojson{{"format", "A5"},
                          {"papier", "offset-80"},
                          {"oprawa", "twarda"},
                          {"isbn", ""},
                          {"tektura", 2.5},
                          {"material", "okleina-kreda-150"},
                          {"tytul", "Inny"},
                          {"katalog", (tmp_.path() / "ksiazki" / "gotowe").string()},
                          {"stron", 312}});
  ojson t = nagraj(api_, "po składzie 312 stron", "okladka_stan");
  EXPECT_EQ(t["z_skladu"], true);
  EXPECT_EQ(t["okladka"]["stron"], 312);
  EXPECT_EQ(t["okladka"]["format"], "A5");
  EXPECT_EQ(t["okladka"]["oprawa"], "twarda");
  EXPECT_EQ(t["okladka"]["szer"], 0.0);
  EXPECT_EQ(t["okladka"]["wys"], 0.0);
  EXPECT_EQ(t["okladka"]["tektura"], 2.5);
  EXPECT_EQ(t["okladka"]["isbn"], "978-83-240-0000-5");
  EXPECT_EQ(t["okladka"]["tytul"], "Inny");

  api_._ostatni.set(ojson{{"format", "A5"}, {"stron", nullptr}, {"katalog", "/x/gotowe"}});
  EXPECT_EQ(api_.okladka_stan()["z_skladu"], false);
  EXPECT_EQ(_katalog_okladki(api_, tarvo::core::okladka::Okladka{}), fs::path("/x/gotowe"));
}

TEST_F(MostOkladki, TheCoverTakesTheBooksLanguage) {
  const fs::path m = rekopis();
  tarvo::core::Projekt p = tarvo::core::utworz(m, {});
  p.okladka = tarvo::core::okladka::Okladka{}.as_dict();  // a stored cover, saying "pl"
  tarvo::core::zapisz(p);
  api_._rekopis.set(m);
  EXPECT_EQ(okladka()["jezyk"], "pl") << "no book open: the default";
  for (const auto& [tag, jezyk] : std::vector<std::pair<std::string, std::string>>{
           {"en-GB", "en"}, {"de", "de"}, {"CS_cz", "cs"}, {"pl", "pl"}, {"x-klingon", "pl"}, {"", "pl"}}) {
    tarvo::core::Book b;
    b.meta.language = tag;
    api_._ksiazka.set(std::move(b));
    EXPECT_EQ(okladka()["jezyk"], jezyk) << tag;
  }
}

TEST_F(MostOkladki, OutputFolderAndNames) {
  using tarvo::core::okladka::Okladka;
  Okladka o;
  o.tyl = "/grafika/tyl.png";
  o.przod = "/Projekty/grafika/przod.jpg";
  o.grzbiet_grafika = "/grzbiet/g.png";
  // Without a book the files go to the documents folder, never beside the artwork.
  EXPECT_EQ(_katalog_okladki(api_, o), tmp_.path() / "dom" / "Documents");
  Okladka tylko_grzbiet;
  tylko_grzbiet.grzbiet_grafika = "/grzbiet/g.png";
  EXPECT_EQ(_katalog_okladki(api_, tylko_grzbiet), tmp_.path() / "dom" / "Documents");
  EXPECT_EQ(_nazwa_okladki(api_, o, "okladka.pdf"), "okladka_okladka.pdf");

  struct P {
    std::string tytul, nazwa;
  };
  for (const P& p : std::vector<P>{{"Wiatr: opowieść/2", "Wiatr_ opowieść_2_okladka.pdf"},
                                   {"   ", "okladka_okladka.pdf"},
                                   {"???", "__okladka.pdf"}}) {
    Okladka t;
    t.tytul = p.tytul;
    EXPECT_EQ(_nazwa_okladki(api_, t, "okladka.pdf"), p.nazwa) << p.tytul;
  }
  const fs::path m = rekopis();
  api_._rekopis.set(m);
  EXPECT_EQ(_nazwa_okladki(api_, Okladka{}, "okladka.pdf"), "Moja książka_okladka.pdf");
  EXPECT_EQ(_katalog_okladki(api_, o), m.parent_path() / "gotowe");
}

TEST_F(MostOkladki, QueuedPreviewsCoalesceAndASaveWaitsItsTurn) {
  ojson d = okladka();
  ojson a = nagraj(api_, "domyślna okładka", "okladka_podglad", ojson::array({d}));
  ASSERT_TRUE(a.contains("png")) << a.dump().substr(0, 300);
  EXPECT_EQ(a["png"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  const fs::path folder = *Api::_katalog_podgladu.get();
  EXPECT_EQ(folder.filename().string().rfind("tarvo-podglad-", 0), 0u);

  // B, C and D arrive while another preview holds the lock: only D renders.
  std::vector<ojson> odp(3);
  std::vector<std::thread> watki;
  {
    std::unique_lock<std::mutex> trzymam(Api::_blokada_okladki);
    for (int i = 0; i < 3; ++i) {
      const long long przed = Api::_pokolenie_podgladu.load();
      watki.emplace_back([&, i] { odp[i] = api_.okladka_podglad(d); });
      while (Api::_pokolenie_podgladu.load() == przed) std::this_thread::yield();
    }
  }
  for (auto& w : watki) w.join();
  EXPECT_EQ(odp[0], ojson({{"pominiety", true}}));
  EXPECT_EQ(odp[1], ojson({{"pominiety", true}}));
  EXPECT_TRUE(odp[2].contains("png"));
  EXPECT_EQ(*Api::_katalog_podgladu.get(), folder);  // one folder for the process

  // A save is never skipped, even with previews counted after it.
  const fs::path m = rekopis();
  api_._rekopis.set(m);
  ojson z;
  {
    std::unique_lock<std::mutex> trzymam(Api::_blokada_okladki);
    std::thread w([&] { z = api_.okladka_zapisz(d); });
    ++Api::_pokolenie_podgladu;
    trzymam.unlock();
    w.join();
  }
  ASSERT_TRUE(z.contains("plik")) << z.dump().substr(0, 400);
  EXPECT_EQ(z["katalog"], (m.parent_path() / "gotowe").string());
  EXPECT_TRUE(fs::exists(m.parent_path() / "gotowe" / "Moja książka_okladka.pdf"));
  EXPECT_FALSE(fs::exists(m.parent_path() / "Moja książka.tarvo"));  // no project is made
}

TEST_F(MostOkladki, FilesBesideTheBookAndTheProjectKeepsTheCover) {
  const fs::path m = rekopis("zima.txt");
  tarvo::core::Projekt p = tarvo::core::utworz(m, {});
  tarvo::core::zapisz(p);
  api_._rekopis.set(m);
  ojson d = okladka();
  d["tytul"] = "Zima";
  d["isbn"] = "978-83-240-0000-5";

  ojson z = nagraj(api_, "okładka obok książki", "okladka_zapisz", ojson::array({d}));
  ASSERT_TRUE(z.contains("plik")) << z.dump().substr(0, 400);
  const fs::path gotowe = m.parent_path() / "gotowe";
  EXPECT_EQ(z["plik"], (gotowe / "Zima_okladka.pdf").string());
  EXPECT_EQ(tarvo::core::otworz_dla(m).first->okladka["tytul"], "Zima");

  ojson s = nagraj(api_, "szablon", "okladka_szablon", ojson::array({d}));
  EXPECT_EQ(s["katalog"], gotowe.string());
  EXPECT_TRUE(fs::exists(gotowe / "Zima_szablon_okladki.pdf"));
  EXPECT_TRUE(fs::exists(gotowe / "Zima_szablon_okladki.png"));

  ojson k = nagraj(api_, "kod kreskowy", "okladka_kod", ojson::array({d}));
  EXPECT_EQ(k["katalog"], gotowe.string());
  EXPECT_TRUE(fs::exists(gotowe / "Zima_kod_kreskowy.pdf"));
  d["isbn"] = "";
  ojson bez = nagraj(api_, "pusty ISBN", "okladka_kod", ojson::array({d}));
  EXPECT_EQ(bez, ojson({{"blad", "ISBN jest pusty albo ma błędną sumę kontrolną — kodu nie da się zrobić."}}));

  // A cover saved while typesetting keeps its settings (the typesetting's read-change-write of
  // the project is held open here): both changes stay.
  std::atomic<bool> w_srodku{false};
  std::thread sklad([&] {
    tarvo::core::zmien_dla(m, [&](std::optional<tarvo::core::Projekt> p) {
      w_srodku = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      tarvo::core::Answers a = p->answers();
      a.title = "Zima po składzie";
      p->zapisz_ustawienia(a);
      return p;
    });
  });
  while (!w_srodku) std::this_thread::yield();
  d["tytul"] = "Wiosna";
  ASSERT_TRUE(api_.okladka_zapisz(d).contains("plik"));
  sklad.join();
  const auto po = tarvo::core::otworz_dla(m).first;
  EXPECT_EQ(po->okladka["tytul"], "Wiosna");
  EXPECT_EQ(po->answers().title, "Zima po składzie");

  // Settings the project cannot take are said; the cover stays written.
  write_text(tarvo::core::sciezka_projektu(m), "\xff\xfe");
  const ojson u = api_.okladka_zapisz(d);
  EXPECT_TRUE(u.contains("plik")) << u;
  ASSERT_TRUE(u.contains("uwaga")) << u;
  EXPECT_NE(u["uwaga"].get<std::string>().find("nie udało się zapisać w projekcie"), std::string::npos);
}

// The window's calls that carry sizes no cover can have, as a page sent them, are refused with the
// settings check's Polish reasons, and nothing is written anywhere.
TEST_F(MostOkladki, SizesThatMakeNoCoverAreRefusedAndNothingIsWritten) {
  std::vector<std::pair<ojson, std::string>> calls;
  for (const char* name : {"most-okladka-grzbiet-1e308.jsonl", "most-okladka-twarda-ujemna.jsonl"}) {
    for (const std::string& line :
         tarvo::util::split(tarvo::util::read_file(fs::path(TARVO_SOURCE_DIR) / "fuzz/corpus/okladka" / name), "\n")) {
      if (line.empty()) continue;
      const ojson c = ojson::parse(line);
      calls.emplace_back(c["argumenty"], c["nazwa"].get<std::string>());
    }
  }
  ojson big = okladka();
  big["grzbiet_drukarni"] = 5000;
  calls.emplace_back(ojson::array({big}), "okladka_zapisz");
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<std::string> starts = {"Grzbiet wg drukarni: ponad 1 000 000 mm",
                                           "Zawinięcie: −200 mm — wartość nie może być ujemna.",
                                           "Okładka wyszłaby na 5308 × 223 mm"};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    for (const char* call : {"okladka_zapisz", "okladka_podglad", "okladka_szablon"}) {
      SCOPED_TRACE(std::string(call) + " " + calls[i].first.dump());
      const ojson r = api_.wywolaj(call, calls[i].first);
      ASSERT_EQ(r.size(), 1u) << r.dump().substr(0, 300);
      ASSERT_TRUE(r.contains("blad"));
      EXPECT_EQ(r["blad"].get<std::string>().rfind(starts[i], 0), 0u) << r["blad"];
    }
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "dom" / "Documents"));
}

// Artwork must be a picture or a PDF the program can read: a folder or a system file is refused
// before anything is read from it or written beside it.
TEST_F(MostOkladki, ArtworkThatIsNoPictureIsRefused) {
  const fs::path folder = tmp_.path() / "grafiki";
  fs::create_directories(folder);
  write_text(tmp_.path() / "hasla", "root:x:0:0:root:/root:/bin/bash\n");
  write_text(tmp_.path() / "skan.pdf", "garbage\n%PDF-1.7\n");
  struct Case {
    std::string path;
    std::string blad;  // empty: not refused here
  };
  const std::vector<Case> cases = {
      {folder.string(), "Grafika „grafiki” to folder, a nie plik — wskaż plik JPG, PNG, TIFF albo PDF."},
      {"/etc/passwd", "Grafika „passwd” nie jest obrazem ani PDF-em — wskaż plik JPG, PNG, TIFF albo PDF."},
      {(tmp_.path() / "hasla").string(),
       "Grafika „hasla” nie jest obrazem ani PDF-em — wskaż plik JPG, PNG, TIFF albo PDF."},
      {"/dev/null", "Grafika „null” nie jest zwykłym plikiem — wskaż plik JPG, PNG, TIFF albo PDF."},
      {(tmp_.path() / "skan.pdf").string(), ""},
      {(tmp_.path() / "nie-ma.jpg").string(), ""},  // a finding of the checks, as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ojson d = okladka();
    d["przod"] = c.path;
    const ojson zapis = api_.okladka_zapisz(d);
    const ojson podglad = api_.okladka_podglad(d);
    if (c.blad.empty()) {
      EXPECT_TRUE(zapis.contains("plik")) << zapis.dump().substr(0, 300);
      EXPECT_TRUE(podglad.contains("png")) << podglad.dump().substr(0, 300);
      continue;
    }
    EXPECT_EQ(zapis, ojson({{"blad", c.blad}}));
    EXPECT_EQ(podglad, ojson({{"blad", c.blad}}));
  }
  // The two accepted saves went to the documents folder, nothing beside the artwork.
  EXPECT_TRUE(fs::exists(tmp_.path() / "dom" / "Documents" / "okladka_okladka.pdf"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "okladka_okladka.pdf"));
  EXPECT_FALSE(fs::exists(folder / "okladka_okladka.pdf"));
}

TEST_F(MostOkladki, AFolderThatRefusesTheFileGivesTheLockedFileMessage) {
  // Even root may not create files in /sys: the refusal a viewer's lock gives on other systems.
  api_._ostatni.set(ojson{{"katalog", "/sys/kernel"}});
  const std::string zablokowany =
      "Nie mogę zapisać pliku — jest otwarty w innym programie (np. w przeglądarce PDF). Zamknij go i spróbuj "
      "ponownie.";
  ojson d = okladka();
  EXPECT_EQ(api_.okladka_zapisz(d), ojson({{"blad", zablokowany}}));
  EXPECT_EQ(api_.okladka_szablon(d), ojson({{"blad", zablokowany}}));
  d["isbn"] = "978-83-240-0000-5";
  EXPECT_EQ(api_.okladka_kod(d), ojson({{"blad", zablokowany}}));
}

TEST_F(MostOkladki, ArtworkDialogAndTheOpenAction) {
  std::vector<std::string> filtry;
  ojson odpowiedz = nullptr;
  api_._dialog = [&](bool wiele, const std::vector<std::string>& f) {
    EXPECT_FALSE(wiele);
    filtry = f;
    return odpowiedz;
  };
  EXPECT_EQ(nagraj(api_, "anulowane", "wybierz_grafike"), "");
  EXPECT_EQ(filtry, (std::vector<std::string>{"Grafika okładki (*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.pdf)",
                                              "Wszystkie pliki (*.*)"}));
  odpowiedz = ojson::array();
  EXPECT_EQ(api_.wybierz_grafike(), "");
  odpowiedz = ojson::array({"/a/przod.png", "/a/tyl.png"});
  EXPECT_EQ(nagraj(api_, "wybrany plik", "wybierz_grafike"), "/a/przod.png");

  const fs::path plik = tmp_.path() / "gotowe" / "druk.pdf";
  write_text(plik, "%PDF-1.7");
  EXPECT_EQ(nagraj(api_, "istniejący plik", "otworz", ojson::array({plik.string()})), ojson({{"ok", true}}));
  EXPECT_EQ(api_.otworz(plik.parent_path().string()), ojson({{"ok", true}}));
  EXPECT_EQ(otwarte_, (std::vector<std::string>{plik.string(), plik.parent_path().string()}));

  const fs::path program = tmp_.path() / "uruchom.sh";
  write_text(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);
  write_text(tmp_.path() / "skrot.desktop", "[Desktop Entry]\n");
  // Launchers whatever their names: a trailing space, no suffix, a link named like a PDF.
  write_text(tmp_.path() / "skrot.desktop ", "[Desktop Entry]\nExec=/bin/true\n");
  write_text(tmp_.path() / "skrot", "\xEF\xBB\xBF# uruchamia\n\n  [Desktop Entry]  \nExec=/bin/true\n");
  fs::create_symlink(tmp_.path() / "skrot.desktop", tmp_.path() / "x.pdf");
  // The old KDE forms, an action group first, and a header after many blank lines.
  write_text(tmp_.path() / "kde", "[KDE Desktop Entry]\nExec=/bin/true\n");
  write_text(tmp_.path() / "stary.KDELNK", "# nic\n");
  write_text(tmp_.path() / "akcja", "[Desktop Action nowe]\nExec=/bin/true\n[Desktop Entry]\n");
  write_text(tmp_.path() / "daleko.txt", std::string(300, '\n') + "[Desktop Entry]\nExec=/bin/true\n");
  // A link to a PDF is shown as the file it points at.
  fs::create_symlink(plik, tmp_.path() / "link.pdf");
  EXPECT_EQ(api_.otworz((tmp_.path() / "link.pdf").string()), ojson({{"ok", true}}));
  EXPECT_EQ(otwarte_.back(), plik.string());
  otwarte_.pop_back();
  for (const std::string& zla :
       {(tmp_.path() / "nie-ma.pdf").string(), std::string("gotowe/druk.pdf"), program.string(),
        (tmp_.path() / "skrot.desktop").string(), (tmp_.path() / "skrot.desktop ").string(),
        (tmp_.path() / "skrot").string(), (tmp_.path() / "x.pdf").string(), (tmp_.path() / "kde").string(),
        (tmp_.path() / "stary.KDELNK").string(), (tmp_.path() / "akcja").string(),
        (tmp_.path() / "daleko.txt").string()}) {
    ojson r = api_.otworz(zla);
    ASSERT_TRUE(r.contains("blad")) << zla;
    EXPECT_FALSE(r["blad"].get<std::string>().empty());
  }
  EXPECT_EQ(nagraj(api_, "nie ma pliku", "otworz", ojson::array({(tmp_.path() / "nie-ma.pdf").string()})).size(), 1u);
  EXPECT_EQ(otwarte_.size(), 2u);
}
