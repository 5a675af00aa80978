/*
 * Checks the program's identity data: the version taken from an optional build stamp, the about
 * panel and its JSON form, the creator record's filled and missing fields, the credits and the
 * test for placeholder hosts. Most cases read the shared constant PANEL and compare the order of
 * keys as well as the values. One case differs in kind: it runs CMake as a child process on the
 * project's own sources and judges it by exit code and error text.
 */
#include "core/serwis/about.hpp"
#include "core/serwis/about_detail.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/serwis/budowa_detail.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

using namespace tarvo::core;
using tarvo::util::ojson;

namespace {

// Returns the keys in iteration order, so comparing the result with a list catches a missing key,
// an extra one and a changed order at once.
std::vector<std::string> keys(const ojson& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace

TEST(About, VersionFollowsTheStamp) {
  struct Case {
    std::optional<std::string> stamp;
    const char* version;
  };
  const Case cases[] = {
      {std::nullopt, "0.10.0"},   // development build: no stamp
      {std::string(), "0.10.0"},  // a stamp with an empty version
      {std::string("1.1.0"), "1.1.0"},
  };
  // A missing stamp is printed as "(brak)" on failure, which tells it apart from a stamp whose
  // version is empty.
  for (const auto& c : cases) EXPECT_EQ(_wersja_programu(c.stamp), c.version) << c.stamp.value_or("(brak)");

  // This build: the stamp exists only when configured as a release.
  const auto& stamp = _budowa::stempel();
  // One build runs just one of these branches, so a change to either needs a run under the other
  // configuration too.
  if (stamp) {
    EXPECT_EQ(stamp->PRODUKT, "tarvo");
    EXPECT_EQ(WERSJA, stamp->WERSJA);
  } else {
    EXPECT_EQ(WERSJA, "0.10.0");
  }
  EXPECT_EQ(PANEL.wersja, WERSJA);
  EXPECT_EQ(PANEL.as_dict()["program"]["wersja"], WERSJA);
}

TEST(About, DefaultPanel) {
  ojson d = PANEL.as_dict();
  // The keys are compared before any value is read, because indexing a non-const JSON object with
  // an absent key inserts a null instead of failing.
  EXPECT_EQ(keys(d),
            (std::vector<std::string>{"program", "twórca", "zbudowane_na", "do_uzupełnienia", "uwagi_licencyjne"}));
  EXPECT_EQ(keys(d["program"]), (std::vector<std::string>{"nazwa", "wersja", "tagline", "opis", "rok"}));
  EXPECT_EQ(d["program"]["nazwa"], "Tarvo");
  // The type is checked separately, since the comparison with 2026 would also accept 2026.0.
  EXPECT_TRUE(d["program"]["rok"].is_number_integer());
  EXPECT_EQ(d["program"]["rok"], 2026);
  EXPECT_EQ(keys(d["twórca"]),
            (std::vector<std::string>{"imie_nazwisko", "pseudonim", "rola", "strona", "email", "bio"}));
  EXPECT_EQ(d["twórca"]["imie_nazwisko"], "Dobrat Wemblicki");
  // These are the creator fields absent from the key list above: an empty field moves from one
  // list to the other.
  EXPECT_EQ(d["do_uzupełnienia"], ojson({"firma", "nip", "social"}));
  // The site is a bare host name.
  EXPECT_EQ(PANEL.tworca.strona.find("://"), std::string::npos);
  // ASSERT rather than EXPECT, as the next line indexes the array.
  ASSERT_EQ(d["uwagi_licencyjne"].size(), 3u);
  EXPECT_NE(d["uwagi_licencyjne"][1].get<std::string>().find("`ebook-convert`"), std::string::npos);
  // Written as it is meant to be printed: letters, not escapes.
  EXPECT_NE(tarvo::util::dump_pretty(d).find("\"twórca\""), std::string::npos);
}

TEST(About, FilledAndMissingFieldsFollowTheRecord) {
  Creator c;
  // With one entry the map counts as filled: "social" appears between "email" and "bio", and only
  // "firma" and "nip" stay missing.
  c.social = {{"mastodon", "https://example.social/@tarvo"}};
  EXPECT_EQ(keys(c.wypelnione()),
            (std::vector<std::string>{"imie_nazwisko", "pseudonim", "rola", "strona", "email", "social", "bio"}));
  EXPECT_EQ(c.wypelnione()["social"], ojson({{"mastodon", "https://example.social/@tarvo"}}));
  EXPECT_EQ(c.braki(), (std::vector<std::string>{"firma", "nip"}));

  // Clearing a field that has a default puts it among the missing ones, ahead of "firma", while
  // filling "nip" takes that one off.
  c.rola.clear();
  c.nip = "1234563218";
  EXPECT_EQ(c.braki(), (std::vector<std::string>{"rola", "firma"}));
  EXPECT_FALSE(c.wypelnione().contains("rola"));
  EXPECT_EQ(c.wypelnione()["nip"], "1234563218");

  AboutPanel p;
  p.tworca = c;
  EXPECT_EQ(p.as_dict()["do_uzupełnienia"], ojson({"rola", "firma"}));
  // Every record has its own map.
  EXPECT_TRUE(Creator().social.empty());
}

TEST(About, Credits) {
  ojson rows = PANEL.podziekowania();
  ASSERT_EQ(rows.size(), 14u);
  // Reading a value as a string throws if it has another type, so this loop checks for text as
  // well as for emptiness.
  for (const auto& r : rows) {
    EXPECT_EQ(keys(r), (std::vector<std::string>{"nazwa", "rola", "licencja"})) << r.dump();
    for (const auto& [k, v] : r.items()) EXPECT_FALSE(v.get<std::string>().empty()) << k;
  }
  EXPECT_EQ(rows[0]["nazwa"], "Typst");
  EXPECT_EQ(rows[9]["nazwa"], "Profil FOGRA39L Coated");
  EXPECT_EQ(rows[8]["nazwa"], "LittleCMS (w libvips)");
  EXPECT_EQ(rows[12]["nazwa"], "Słownik ortograficzny SJP.PL (pl_PL)");
  // A reference into rows, valid only until the erase below; it is last used before that.
  const ojson& fonts = rows[13];
  EXPECT_EQ(fonts["rola"], "kroje pisma");
  EXPECT_EQ(fonts["licencja"], "SIL Open Font License 1.1");
  EXPECT_EQ(fonts["nazwa"],
            "EB Garamond, Crimson Pro, Cormorant Garamond, Libertinus Serif, Vollkorn, Gentium Book Plus, "
            "Libre Baskerville, Source Serif 4, Literata, Lora, Spectral, Alegreya, PT Serif, Noto Serif, "
            "Merriweather, Source Sans 3, Andika, Nunito, Atkinson Hyperlegible, Playfair Display");
  EXPECT_EQ(PANEL.as_dict()["zbudowane_na"], rows);

  // Callers may change what they get.
  rows[0]["nazwa"] = "zmienione";
  // Leaves 13 rows here, so the 14 in the next call show that callers don't share storage.
  rows.erase(rows.begin() + 1);
  ojson again = PANEL.podziekowania();
  EXPECT_EQ(again.size(), 14u);
  EXPECT_EQ(again[0]["nazwa"], "Typst");
}

// A release build names the maker's real service, site and address: configuring one with the
// placeholders is refused, each of them by name; real values pass that check.
TEST(About, ReleaseBuildRefusesThePlaceholderAddresses) {
  const auto cmake = tarvo::util::find_program("cmake");
  ASSERT_FALSE(cmake.empty());
  // The runs share one build directory, and CMake keeps -D values in its cache there. The run
  // without any values therefore has to come first.
  const tarvo::util::TempDir dir("release-cfg");
  const auto configure = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {cmake.string(), "-S",    TARVO_SOURCE_DIR,    "-B", (dir.path() / "b").string(),
                                     "-G",           "Ninja", "-DTARVO_RELEASE=ON"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    tarvo::util::RunOptions o;
    // Limits each configure run, so a hanging child can't block the suite for good.
    o.timeout = std::chrono::seconds(240);
    return tarvo::util::run_process(argv, o);
  };
  const auto r = configure({});
  // Configuring can fail for many reasons, so the exit code counts only together with the message.
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("A release build needs the real TARVO_USLUGA"), std::string::npos) << r.err;
  // The placeholder with a port or as an address is the placeholder still.
  for (const char* zastepczy : {"tarvo.example.org:443", "https://tarvo.example.org/"}) {
    const auto z = configure({std::string("-DTARVO_USLUGA=") + zastepczy});
    EXPECT_NE(z.exit_code, 0) << zastepczy;
    EXPECT_NE(z.err.find("A release build needs the real TARVO_USLUGA"), std::string::npos) << z.err;
  }
  // With a real service the refusal moves on to the site, which still has its default.
  const auto site = configure({"-DTARVO_USLUGA=uslugi.wydawnictwo-sowa.pl"});
  EXPECT_NE(site.exit_code, 0);
  EXPECT_NE(site.err.find("TARVO_TWORCA_STRONA"), std::string::npos) << site.err;
  const auto ok = configure({"-DTARVO_USLUGA=uslugi.wydawnictwo-sowa.pl", "-DTARVO_TWORCA_STRONA=wydawnictwo-sowa.pl",
                             "-DTARVO_TWORCA_EMAIL=kontakt@wydawnictwo-sowa.pl"});
  EXPECT_EQ(ok.err.find("A release build needs"), std::string::npos) << ok.err;
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

TEST(About, PlaceholderAddresses) {
  for (const char* host : {"", "  ", "tarvo.example.org", "example.org", "Tarvo.Example.COM.", "sklep.example.net",
                           "tarvo.example", "tarvo.test", "x.invalid", "localhost", "tarvo.localhost",
                           "tarvo.example.org:443", "https://tarvo.example.org/", "HTTPS://Tarvo.Example.org:8443/api"})
    EXPECT_TRUE(adres_zastepczy(host)) << host;
  // Near misses: "myexample.org" lacks the dot before the reserved name, "example.org.pl" has it
  // at the front, and "contest.eu" only contains "test" within a label.
  for (const char* host :
       {"tarvo.pl", "wydawnictwo.com.pl", "myexample.org", "example.org.pl", "testy.pl", "contest.eu"})
    EXPECT_FALSE(adres_zastepczy(host)) << host;
}
