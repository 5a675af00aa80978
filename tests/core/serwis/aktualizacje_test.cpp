// The update check: versions, the version file's rules, the skip note, and one real HTTPS fetch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/serwis/aktualizacje.hpp"
#include "core/serwis/aktualizacje_detail.hpp"
#include "../../support/env_var.hpp"
#include "../../support/https_server.hpp"
#include "../../support/text_files.hpp"
#include "util/files.hpp"

using namespace tarvo;
using namespace tarvo::core::aktualizacje;
using util::ojson;

namespace {

// Points HOME at a fresh temporary directory for each test, so a skip note stored by one test
// can't hide a version in another.
class Aktualizacje : public ::testing::Test {
 protected:
  // Must stay declared before home_, which takes its path during construction; members are built
  // in declaration order.
  util::TempDir dom_{"aktualizacje-dom"};
  test_support::EnvVar home_{"HOME", dom_.path().c_str()};

  static Pobierz zwroc(std::optional<std::string> cialo, int* wywolania = nullptr) {
    return [cialo, wywolania](const std::string& url) {
      if (wywolania) ++*wywolania;
      EXPECT_EQ(url, ADRES);
      return cialo;
    };
  }
  // Turns the JSON into text first, so the notice goes through the same parsing as a downloaded
  // file.
  static std::optional<ojson> z_pliku(const std::string& obecna, const ojson& plik) {
    return sprawdz(obecna, zwroc(plik.dump()));
  }
};

}  // namespace

TEST_F(Aktualizacje, VersionsCompareAsNumbersOfAnyLength) {
  // Both versions are JSON values because the file may hold any type there, such as the number 2.
  struct P {
    ojson kandydat, obecna;
    bool nowsza;
  };
  // A version is three dot-separated runs of ASCII digits. Leading zeros don't count: 1.02.3 beats
  // 1.2.2 but only equals 1.2.3. The last pair is too long for a 64-bit integer and is decided by
  // its first part, ...890 against ...889, whatever follows.
  const std::vector<P> przypadki = {
      {"1.10.0", "1.9.9", true},
      {"1.1.0", "1.1.0", false},
      {"1.02.3", "1.2.2", true},
      {"1.2.3", "1.02.3", false},
      {"2.0", "1.0.0", false},
      {"v2.0.0", "1.0.0", false},
      {"2.0.0-beta", "1.0.0", false},
      {" 2.0.0", "1.0.0", false},
      {2, "1.0.0", false},
      {"2.0.0\n", "1.0.0", false},
      {"1.0.0", "", false},
      {"\u0662.0.0", "1.0.0", false},  // Arabic-Indic two
      {"123456789012345678901234567890.0.0", "123456789012345678901234567889.9.9", true},
  };
  for (const auto& p : przypadki) EXPECT_EQ(nowsza(p.kandydat, p.obecna), p.nowsza) << p.kandydat << " vs " << p.obecna;
  EXPECT_EQ(*_krotka("01.002.3"), (Krotka{"1", "2", "3"}));
}

TEST_F(Aktualizacje, ADevelopmentBuildNeverAsks) {
  EXPECT_EQ(wersja_programu(), "");  // tests run on a development build
  int wywolania = 0;
  // The offered 9.0.0 would be newer than anything, so the zero count below shows that an empty
  // version stops the check before the fetch.
  EXPECT_FALSE(sprawdz(wersja_programu(), zwroc("{\"wersja\": \"9.0.0\"}", &wywolania)));
  EXPECT_EQ(wywolania, 0);
}

TEST_F(Aktualizacje, TheNoticeAndWhatGivesNone) {
  // In the change list tags go, runs of spaces shrink to one and the ends are trimmed. The number
  // 7 and the item that is empty after cleaning are dropped, which leaves two of four.
  const ojson plik = {{"wersja", "1.10.0"},
                      {"data", "2026-12-01T10:00:00"},
                      {"zmiany", {"  <b>Szybszy</b>   skład\n ", 7, "<i></i> ", "x"}}};
  const auto n = z_pliku("1.9.9", plik);
  ASSERT_TRUE(n);
  // Comparing dumps also fixes the order of keys. The date is cut to its day, and "wazna" is false
  // when the file doesn't have it.
  EXPECT_EQ(n->dump(), ojson({{"wersja", "1.10.0"},
                              {"data", "2026-12-01"},
                              {"zmiany", {"Szybszy skład", "x"}},
                              {"wazna", false},
                              {"adres", STRONA_POBIERANIA}})
                           .dump());
  EXPECT_FALSE(z_pliku("1.10.0", plik));
  EXPECT_EQ((*z_pliku("1.0.0", {{"wersja", "1.0.1"}}))["data"], "");
  EXPECT_EQ((*z_pliku("1.0.0", {{"wersja", "1.0.1"}, {"zmiany", {{"a", 1}}}}))["zmiany"], ojson::array());

  // The padded body is valid JSON, so its size alone gets it refused. Bad UTF-8 in an unrelated
  // field rejects the whole file.
  for (const std::optional<std::string>& cialo : std::vector<std::optional<std::string>>{
           std::nullopt, "", "\xEF\xBB\xBF{\"wersja\": \"2.0.0\"}", "{\"wersja\": \"2.0.0\", \"x\": \"\xC3\x28\"}",
           "[\"2.0.0\"]", "\"2.0.0\"", "{\"wersja\": 2}", "{\"wersja\": \"2.0.0\"" + std::string(70000, ' ') + "}",
           "nie json"})
    EXPECT_FALSE(sprawdz("1.0.0", zwroc(cialo))) << cialo.value_or("<none>").substr(0, 40);
  EXPECT_FALSE(
      sprawdz("1.0.0", [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("x"); }));
}

TEST_F(Aktualizacje, ChangeListKeepsEightCleanedItemsOf200Characters) {
  ojson z = ojson::array();
  z.push_back(std::string(300, 'a'));
  for (int i = 0; i < 10; ++i) z.push_back("punkt " + std::to_string(i));
  const ojson w = _zmiany(z);
  // Eleven items go in and eight come out: the long one and "punkt 0" to "punkt 6".
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[0], std::string(200, 'a'));
  EXPECT_EQ(w[7], "punkt 6");
  // No-break spaces collapse like ordinary ones, and a "<" that is not closed stays as text.
  EXPECT_EQ(_zmiany({"a\u00A0\u00A0b", "< bez końca"}), ojson({"a b", "< bez końca"}));
  EXPECT_EQ(_zmiany(ojson::object()), ojson::array());
}

TEST_F(Aktualizacje, SkippedVersionHidesOnlyWhatIsNotImportant) {
  EXPECT_EQ(_pominieta(), "");
  EXPECT_TRUE(pomin("1.2.0"));
  EXPECT_EQ(test_support::read_text(_plik_stanu()), "{\"pominieta\": \"1.2.0\"}");
  EXPECT_EQ(_pominieta(), "1.2.0");
  EXPECT_FALSE(z_pliku("1.0.0", {{"wersja", "1.2.0"}}));
  // Only the JSON value true overrides a skip; the text "true" and the number 1 do not.
  EXPECT_FALSE(z_pliku("1.0.0", {{"wersja", "1.2.0"}, {"wazna", "true"}}));
  EXPECT_FALSE(z_pliku("1.0.0", {{"wersja", "1.2.0"}, {"wazna", 1}}));
  const auto wazna = z_pliku("1.0.0", {{"wersja", "1.2.0"}, {"wazna", true}});
  ASSERT_TRUE(wazna);
  EXPECT_EQ((*wazna)["wazna"], true);
  EXPECT_TRUE(z_pliku("1.0.0", {{"wersja", "1.2.1"}}));
  EXPECT_TRUE(z_pliku("1.0.0", {{"wersja", "1.02.0"}}));  // the skip compares texts

  EXPECT_TRUE(pomin("1.3.0-ż"));
  EXPECT_EQ(test_support::read_text(_plik_stanu()), "{\"pominieta\": \"1.3.0-\\u017c\"}");
  // A note of the wrong type, with bad UTF-8 or cut short reads as no skip.
  for (const std::string nota : {"[\"1.2.0\"]", "{\"pominieta\": \"\xC3\x28\"}", "{"}) {
    test_support::write_text(_plik_stanu(), nota);
    EXPECT_EQ(_pominieta(), "") << nota;
  }
}

TEST_F(Aktualizacje, ASkipThatCannotBeStoredIsSilent) {
  // A plain file where the folder should be blocks the write whatever rights the user running the
  // tests has.
  test_support::write_text(dom_.path() / ".config", "plik zamiast folderu");
  EXPECT_FALSE(pomin("1.2.0"));
  EXPECT_EQ(_pominieta(), "");
  EXPECT_TRUE(z_pliku("1.0.0", {{"wersja", "1.2.0"}}));
}

TEST_F(Aktualizacje, RealFetchOverHttpsWithTheProgramsUserAgent) {
  test_support::SerwerHttps s(
      {{"/wersja.json", {{"status", 200}, {"body", "{\"wersja\": \"3.0.0\", \"zmiany\": [\"Nowe\"]}"}}},
       {"/na-http", {{"status", 301}, {"headers", {{"Location", "http://127.0.0.1:{port}/wersja.json"}}}}},
       {"/cisza", {{"status", 200}, {"body", "{}"}, {"stall", 30}}}});
  // Ignores the address it is given and fetches the path from the local server. It holds the
  // server by reference, so it must not outlive it.
  const auto przez = [&](const std::string& sciezka) {
    return [&s, sciezka](const std::string&) { return _pobierz(s.url(sciezka)); };
  };
  const auto n = sprawdz("1.0.0", przez("/wersja.json"));
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)["zmiany"], ojson({"Nowe"}));
  EXPECT_EQ(s.odebrane().at(0)["headers"]["User-Agent"], "Tarvo/0.10.0");
  // The redirect leads from HTTPS to plain HTTP and yields no notice.
  EXPECT_FALSE(sprawdz("1.0.0", przez("/na-http")));
  EXPECT_FALSE(sprawdz("1.0.0", przez("/brak")));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(sprawdz("1.0.0", przez("/cisza")));
  // The server stalls for 30 seconds, so finishing within 7 shows that the fetch gives up by
  // itself.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 7.0);
}
