// The bridge's about panel, update notice and problem reports.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../support/env_var.hpp"
#include "../support/nagrania.hpp"
#include "../support/text_files.hpp"
#include "core/serwis/about.hpp"
#include "core/serwis/aktualizacje.hpp"
#include "core/serwis/aktualizacje_detail.hpp"
#include "core/serwis/zgloszenie.hpp"
#include "core/serwis/zgloszenie_detail.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using tarvo::gui::Api;
using tarvo::test_support::nagraj;
using tarvo::util::ojson;

namespace {

// Fixture for the bridge with its side effects contained: HOME points into a temporary folder, and
// the opener that would launch a browser or mail program is replaced by one that only appends the
// address to otwarte_. Tests read that list to see what would have been opened.
class MostUslug : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the order matters: home_ needs the path of tmp_,
  // and api_ must be constructed when HOME is already redirected. Destruction runs backwards, so
  // api_ goes before HOME and the folder do.
  tarvo::util::TempDir tmp_{"most-uslug"};
  tarvo::test_support::EnvVar home_{"HOME", tmp_.path().c_str()};
  Api api_;
  std::vector<std::string> otwarte_;
  MostUslug() {
    api_._otworz = [this](const std::string& c) { otwarte_.push_back(c); };
  }
};

}  // namespace

TEST_F(MostUslug, AboutPanel) {
  ojson o = nagraj(api_, "o programie", "o_programie");
  std::vector<std::string> klucze;
  for (auto it = o.begin(); it != o.end(); ++it) klucze.push_back(it.key());
  // Comparing a vector of keys checks the order as well as the set, so moving a field in the panel
  // fails here too.
  EXPECT_EQ(klucze, (std::vector<std::string>{"program", "wersja", "opis", "autor", "strona", "kontakt", "regulamin",
                                              "skladniki"}));
  EXPECT_EQ(o["program"], "Tarvo");
  EXPECT_EQ(o["wersja"], tarvo::core::WERSJA);
  EXPECT_EQ(o["autor"], "Dobrat Wemblicki");
  EXPECT_EQ(o["regulamin"], "https://" + tarvo::core::PANEL.tworca.strona + "/tarvo/regulamin.html");
  EXPECT_EQ(o["skladniki"].size(), 14u);
}

TEST_F(MostUslug, ADevelopmentBuildSettlesOnNoNoticeAndSkipsAreStored) {
  // Waiting at first or settled already; in a development build it settles on null, for good.
  for (int i = 0; i < 200 && api_.aktualizacja() == ojson({{"czekam", true}}); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above gives up after 200 waits of 10 ms, about 2 s; an answer still waiting then
  // fails here instead of hanging the test.
  EXPECT_EQ(nagraj(api_, "wersja rozwojowa", "aktualizacja"), nullptr);
  EXPECT_EQ(api_.aktualizacja(), nullptr);

  EXPECT_EQ(nagraj(api_, "pomiń 1.2.0", "pomin_aktualizacje", ojson::array({"1.2.0"})), ojson({{"ok", true}}));
  // Read back through the core, since the bridge's ok alone would not show that the version was
  // stored.
  EXPECT_EQ(tarvo::core::aktualizacje::_pominieta(), "1.2.0");
  EXPECT_EQ(nagraj(api_, "strona pobierania", "pobierz_aktualizacje"), ojson({{"ok", true}}));
  EXPECT_EQ(otwarte_, std::vector<std::string>{tarvo::core::aktualizacje::STRONA_POBIERANIA});
  // No opener is no success.
  api_._otworz = [](const std::string&) {
    throw std::runtime_error("Nie ma programu, który otworzyłby stronę (xdg-open).");
  };
  // The opener's exception must come back as a blad object carrying its message, not escape the
  // bridge method.
  EXPECT_EQ(api_.pobierz_aktualizacje(), ojson({{"blad", "Nie ma programu, który otworzyłby stronę (xdg-open)."}}));
}

TEST_F(MostUslug, TheUpdateThreadStoresTheNoticeWhole) {
  // Starts from the waiting value, so the null found afterwards can only have been written by the
  // call, which runs here on the test's own thread.
  auto stan = std::make_shared<tarvo::gui::Wspolne<ojson>>(ojson{{"czekam", true}});
  tarvo::gui::_sprawdz_aktualizacje(stan);
  EXPECT_EQ(*stan->get(), nullptr);
}

TEST_F(MostUslug, ReportPreviewIsWhatIsSent) {
  ojson pusty = nagraj(api_, "pusty przed analizą", "zgloszenie_podglad", ojson::array({ojson::object()}));
  // The preview is a string that itself holds JSON, hence the second parse. With no book and no
  // details given, the book is an empty object and the error an empty string, not missing keys.
  const std::string tekst = pusty["tekst"];
  const auto r = tarvo::util::parse(tekst);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ksiazka"], ojson::object());
  EXPECT_EQ((*r)["blad"], "");

  tarvo::core::Book b;
  b.meta.title = "Zimowy dworzec";
  // Setting the bridge's state directly stands in for an analysis; no file has to exist at this
  // path.
  api_._ksiazka.set(b);
  api_._rekopis.set(fs::path("/srv/teksty/zima.docx"));
  api_._ustawienia_zgloszenia.set(ojson{{"format", "A5"}, {"font", "EB Garamond"}});
  // The error text carries both the manuscript's path and the book's title, so the two searches
  // below fail if either passes into the report unmasked.
  const ojson d = {{"blad", "Błąd w /srv/teksty/zima.docx: „Zimowy dworzec”"},
                   {"krok", "skład"},
                   {"opis", "Nie działa."},
                   {"email", "ja@example.org"}};
  const std::string podglad = nagraj(api_, "po analizie", "zgloszenie_podglad", ojson::array({d}))["tekst"];
  EXPECT_EQ(podglad.find("Zimowy"), std::string::npos);
  EXPECT_EQ(podglad.find("/srv/teksty"), std::string::npos);
  EXPECT_EQ(podglad, tarvo::core::zgloszenie::podglad(_zgloszenie(api_, d)));
  // The argument must be an object; a bare string is refused with an exception from the
  // dispatcher.
  EXPECT_THROW(api_.wywolaj("zgloszenie_podglad", ojson::array({"tekst"})), std::exception);

  // Without a server the report is saved and offered by mail.
  const ojson w = api_.zgloszenie_wyslij(d);
  EXPECT_EQ(w["blad"], "Nie udało się wysłać zgłoszenia — brak połączenia z serwerem.");
  // The saved file must equal the preview character for character, so what the user was shown is
  // what is kept.
  EXPECT_EQ(tarvo::test_support::read_text(w["zapisane"].get<std::string>()), podglad);
  EXPECT_EQ(nagraj(api_, "link zgłoszenia", "zgloszenie_mail", ojson::array({w["mailto"]})), ojson({{"ok", true}}));
  EXPECT_EQ(otwarte_, std::vector<std::string>{w["mailto"].get<std::string>()});
}

TEST_F(MostUslug, OnlyTheProgramsOwnMailLinkIsOpened) {
  const std::string nasz = tarvo::core::zgloszenie::_mailto(tarvo::core::zgloszenie::zbierz({}));
  // Other schemes and a bare path come first. substr(7) cuts off "mailto:", so the third case
  // differs from the accepted link only in the scheme's capitals; the rest add a parameter, change
  // the recipient or append a second one.
  for (const std::string& zly :
       {std::string("https://example.org"), std::string("/etc/passwd"), std::string("MAILTO:") + nasz.substr(7),
        nasz + "&attach=/etc/passwd", std::string("mailto:ktos@example.org?subject=a&body=b"),
        std::string("mailto:") + tarvo::core::PANEL.tworca.email + ",inny@example.org?subject=a&body=b"}) {
    EXPECT_EQ(api_.zgloszenie_mail(zly), ojson({{"blad", "To nie jest adres e-mail."}})) << zly;
  }
  nagraj(api_, "adres WWW", "zgloszenie_mail", ojson::array({"https://example.org"}));
  // Checked before the good link is tried: a refusal must happen before the opener is called, not
  // merely be reported.
  EXPECT_TRUE(otwarte_.empty());
  EXPECT_EQ(api_.zgloszenie_mail(nasz), ojson({{"ok", true}}));
  api_._otworz = [](const std::string&) { throw std::runtime_error("brak programu pocztowego"); };
  EXPECT_EQ(api_.zgloszenie_mail(nasz), ojson({{"blad", "brak programu pocztowego"}}));
}
