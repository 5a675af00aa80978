#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/okladka/kod.hpp"
#include "core/okladka/sklad.hpp"
#include "core/okladka/ustawienia_detail.hpp"
#include "core/okladka/zrodlo_detail.hpp"

using namespace tarvo::core::okladka;
using tarvo::util::ojson;

namespace {
Okladka read(const char* json) { return Okladka::from_dict(ojson::parse(json)); }
}  // namespace

TEST(OkladkaUstawienia, NonMapsAndUnknownKeysGiveTheDefaults) {
  const Okladka def;
  EXPECT_EQ(Okladka::from_dict(nullptr), def);
  EXPECT_EQ(Okladka::from_dict(ojson::array({1, 2})), def);
  EXPECT_EQ(Okladka::from_dict("tekst"), def);
  EXPECT_EQ(read(R"({"nieznane": 5, "Format": "A5"})"), def);
  EXPECT_EQ(def.as_dict().dump(),
            R"({"format":"145x205","szer":0.0,"wys":0.0,"stron":300,"papier":"offset-80","papier_wlasny":{},)"
            R"("oprawa":"klejona","material":"","skrzydelko":0.0,"spad":3.0,"tektura":2.0,"zawiniecie":20.0,)"
            R"("rowek":10.0,"naddatek":3.0,"grzbiet_drukarni":0.0,"rozkladowka":"","przod":"","tyl":"",)"
            R"("grzbiet_grafika":"","kolor_tla":"#ffffff","kadr":{},"isbn":"","kod":false,"kod_skala":1.0,)"
            R"("kod_tlo":true,"kod_x":null,"kod_y":null,"znaczniki":true,"tytul":"","jezyk":"pl"})");
}

TEST(OkladkaUstawienia, LanguageIsACodeOrPolish) {
  struct {
    const char* json;
    const char* want;
  } przypadki[] = {{R"({"jezyk": "en"})", "en"},
                   {R"({"jezyk": " DE "})", "de"},
                   {R"({"jezyk": "szl"})", "szl"},
                   {R"({"jezyk": "pl-PL"})", "pl"},
                   {R"({"jezyk": "\"x"})", "pl"},
                   {R"({"jezyk": 5})", "pl"},
                   {R"({})", "pl"}};
  for (const auto& c : przypadki) EXPECT_EQ(read(c.json).jezyk, c.want) << c.json;
}

TEST(OkladkaUstawienia, LooseReading) {
  // yes/no: the truth of the value, any non-empty text included.
  EXPECT_TRUE(read(R"({"kod": "false"})").kod);
  EXPECT_FALSE(read(R"({"kod": ""})").kod);
  EXPECT_FALSE(read(R"({"znaczniki": 0})").znaczniki);
  EXPECT_TRUE(read(R"({"kod_tlo": [0]})").kod_tlo);

  // whole number: truncated; unusable values keep 300.
  struct {
    const char* json;
    long long stron;
  } pages[] = {{R"({"stron": "250.9"})", 250},  {R"({"stron": 250.9})", 250},
               {R"({"stron": null})", 300},     {R"({"stron": ""})", 300},
               {R"({"stron": "dużo"})", 300},   {R"({"stron": 0})", 0},
               {R"({"stron": true})", 1},       {R"({"stron": [1]})", 300},
               {R"({"stron": " 1e3 "})", 1000}, {R"({"stron": 1e300})", std::numeric_limits<long long>::max()}};
  for (const auto& c : pages) EXPECT_EQ(read(c.json).stron, c.stron) << c.json;
  EXPECT_EQ(Okladka::from_dict(ojson{{"stron", std::nan("")}}).stron, 300);

  // decimals: empty things are 0, text that is no number keeps the default.
  EXPECT_EQ(read(R"({"spad": null})").spad, 0.0);
  EXPECT_EQ(read(R"({"spad": ""})").spad, 0.0);
  EXPECT_EQ(read(R"({"spad": "dużo"})").spad, 3.0);
  EXPECT_EQ(read(R"({"spad": "12,5"})").spad, 3.0);
  EXPECT_EQ(read(R"({"spad": {"a": 1}})").spad, 3.0);
  EXPECT_EQ(read(R"({"spad": true})").spad, 1.0);
  EXPECT_EQ(read(R"({"szer": "150"})").szer, 150.0);
  EXPECT_EQ(read(R"({"tektura": "inf"})").tektura, 2.0);

  // positions: empty is unset, a decimal comma is no number.
  EXPECT_FALSE(read(R"({"kod_x": ""})").kod_x.has_value());
  EXPECT_EQ(read(R"({"kod_x": "12.5"})").kod_x, 12.5);
  EXPECT_FALSE(read(R"({"kod_x": "12,5"})").kod_x.has_value());
  EXPECT_EQ(read(R"({"kod_y": false})").kod_y, 0.0);

  // texts.
  EXPECT_EQ(read(R"({"isbn": 9788301000004})").isbn, "9788301000004");
  EXPECT_EQ(read(R"({"tytul": null})").tytul, "");
  EXPECT_EQ(read(R"({"tytul": 2.0})").tytul, "2.0");
  EXPECT_EQ(read(R"({"tytul": true})").tytul, "True");

  // crop frames: only the four slots with maps, normalised.
  const Okladka k = read(R"({"kadr": {"przod": {"skala": 2, "dx": 1}, "tlo": {"skala": 2}, "tyl": 3}})");
  ASSERT_EQ(k.kadr.size(), 1u);
  EXPECT_EQ(k.kadr["przod"], normuj_kadr(ojson{{"skala", 2}, {"dx", 1}}).as_dict());
  EXPECT_TRUE(read(R"({"kadr": [1, 2]})").kadr.empty());
  EXPECT_TRUE(read(R"({"papier_wlasny": "90"})").papier_wlasny.empty());
}

TEST(OkladkaUstawienia, StoredMapReadsBackEqual) {
  const Okladka o = read(R"({"format": "A5", "szer": "150", "stron": "120", "papier": "wlasny",
      "papier_wlasny": {"grubosc_um": 90}, "oprawa": "twarda", "kadr": {"tyl": {"skala": 1.5, "dy": -3}},
      "isbn": 9788301000004, "kod": 1, "kod_x": "4.5", "kod_y": 7, "znaczniki": "", "tytul": "Las"})");
  EXPECT_EQ(Okladka::from_dict(o.as_dict()), o);
  EXPECT_EQ(Okladka::from_dict(ojson::parse(o.as_dict().dump())), o);
}

TEST(OkladkaUstawienia, TrimAndSpine) {
  Okladka o;
  o.szer = 150;
  EXPECT_EQ(_format(o), std::make_pair(145.0, 205.0));
  o.wys = 210;
  EXPECT_EQ(_format(o), std::make_pair(150.0, 210.0));
  o = Okladka{};
  // An unknown trim is refused rather than typeset at the default.
  o.format = "A4";
  EXPECT_THROW(_format(o), tarvo::core::NieznanyFormat);
  o.format = "B5";
  EXPECT_EQ(_format(o), std::make_pair(176.0, 250.0));

  const ojson gz = grzbiet(Okladka{});
  EXPECT_EQ(gz.dump(),
            R"({"mm":15.7,"wyliczony_mm":15.7,"blok_mm":15.0,"dodatki_mm":0.7,"z_drukarni":false,)"
            R"("papier":"Offsetowy 80 g","kartka_mm":0.1,"uwagi":["Doliczono 0,7 mm na klej — drukarnie podają )"
            R"(0,5–1 mm, potwierdź u swojej."]})");

  o = Okladka{};
  o.grzbiet_drukarni = 12.3456;
  const ojson printer = grzbiet(o);
  EXPECT_EQ(printer["mm"], 12.35);
  EXPECT_EQ(printer["z_drukarni"], true);
  EXPECT_EQ(printer["wyliczony_mm"], 15.7);

  o = Okladka{};
  o.papier = "wlasny";
  const ojson own = grzbiet(o);
  EXPECT_EQ(own["papier"], "Offsetowy 80 g");
  EXPECT_EQ(own["uwagi"][0],
            "Własny papier: Podaj grubość kartki (20–1000 µm) albo gramaturę (30–400 g) i volumen (0,5–3,5). "
            "Policzono jak dla offsetu 80 g.");
  o.papier_wlasny = {{"grubosc_um", 90}};
  EXPECT_EQ(grzbiet(o)["papier"], "Własny papier (90 µm)");
  EXPECT_EQ(grzbiet(o)["mm"], 14.2);

  // 0 pages count as one, raised to two by the spine computation.
  o = Okladka{};
  o.stron = 0;
  EXPECT_EQ(grzbiet(o)["blok_mm"], 0.1);
  // A saturated count is computed as the largest book, without overflow.
  o.stron = std::numeric_limits<long long>::max();
  EXPECT_EQ(grzbiet(o)["blok_mm"], 5000.0);
  // Unknown paper falls back silently.
  o.papier = "papirus";
  EXPECT_EQ(grzbiet(o)["papier"], "Offsetowy 80 g");
}

TEST(OkladkaUstawienia, LayoutFromTheSettings) {
  Okladka o;
  o.grzbiet_drukarni = 18.2;
  const Uklad u = uklad_okladki(o, ojson::object());
  EXPECT_EQ(u.grzbiet.w(), 18.2);
  EXPECT_EQ(u.netto, Prost(9, 9, 308.2, 205));
  const ojson gz{{"mm", 10.0}};
  EXPECT_EQ(uklad_okladki(o, gz).grzbiet.w(), 10.0);
}

TEST(OkladkaUstawienia, BarcodePlace) {
  Okladka o;
  o.grzbiet_drukarni = 18.2;
  const Uklad u = uklad_okladki(o);
  const auto [w, h] = kod::rozmiar_mm(1.0);
  ASSERT_DOUBLE_EQ(w, 37.29);
  ASSERT_DOUBLE_EQ(h, 29.2);
  // Default: 10 mm inside the back's right and bottom cut edges.
  auto [x, y] = pozycja_kodu(o, u);
  EXPECT_DOUBLE_EQ(x, 154 - 47.29);
  EXPECT_DOUBLE_EQ(y, 214 - 39.2);
  o.kod_x = 0;  // only one of the two: still the default place
  EXPECT_EQ(pozycja_kodu(o, u), std::make_pair(x, y));
  // 0, 0: on the safe zone's left and bottom edges.
  o.kod_y = 0;
  EXPECT_EQ(pozycja_kodu(o, u), std::make_pair(14.0, 209.0 - 29.2));
  // Far away: against the zone's right and top edges.
  o.kod_x = 1e6;
  o.kod_y = 1e6;
  EXPECT_EQ(pozycja_kodu(o, u), std::make_pair(113.71, 14.0));
  // A field larger than the zone is pinned to its left and top edges.
  o.kod_x = 50;
  o.kod_y = 50;
  Uklad tiny = u;
  tiny.bezpieczna_tyl = Prost(20, 30, 10, 10);
  EXPECT_EQ(pozycja_kodu(o, tiny), std::make_pair(20.0, 30.0));
}

// Sizes that make no cover are refused in Polish, naming what is wrong; sane ones, the limits
// themselves and lengths a binding does not use pass.
TEST(OkladkaUstawienia, SettingsThatMakeNoCover) {
  struct Case {
    const char* json;
    std::vector<std::string> starts;  // each refusal's beginning; empty: accepted
  };
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"grzbiet_drukarni": 1e308})", {"Grzbiet wg drukarni: ponad 1 000 000 mm — więcej, niż zmieści strona PDF"}},
      {R"({"grzbiet_drukarni": -3})", {}},  // negative means "computed", as 0 does
      {R"({"grzbiet_drukarni": 5000})", {"Okładka wyszłaby na 5308 × 223 mm, a strona PDF może mieć najwyżej 5080 mm"}},
      {R"({"szer": 1e308, "wys": 1e308})", {"Własny format ponad 1 000 000 × ponad 1 000 000 mm: każdy bok musi"}},
      {R"({"szer": 0.001, "wys": 0.001})", {"Własny format 0,001 × 0,001 mm: każdy bok musi mieć od 50 do 1000 mm."}},
      {R"({"szer": 0.001, "wys": 0})", {}},  // one side alone is no own trim
      {R"({"szer": 50, "wys": 1000})", {}},
      {R"({"tektura": -1})", {"Grubość tektury: −1 mm — dozwolone od 1 do 4 mm."}},
      {R"({"oprawa": "twarda", "zawiniecie": -200, "rowek": -50, "naddatek": -80})",
       {"Zawinięcie: −200 mm — wartość nie może być ujemna.", "Rowek: −50 mm — wartość nie może być ujemna.",
        "Naddatek tektury: −80 mm — wartość nie może być ujemna."}},
      {R"({"zawiniecie": -200})", {}},  // a soft cover has no turn-in
      {R"({"oprawa": "twarda", "zawiniecie": 1844674407370955161515})", {"Zawinięcie: ponad 1 000 000 mm"}},
      {R"({"spad": -3})", {"Spad: −3 mm — wartość nie może być ujemna."}},
      {R"({"skrzydelko": -0.5})", {"Skrzydełko: −0,5 mm — wartość nie może być ujemna."}},
      {R"({"skrzydelko": 3000})",
       {"Skrzydełko: 3000 mm — szersze niż przód okładki (145 mm).", "Okładka wyszłaby na 6323,7 × 223 mm"}},
      // A flap is at most as wide as the front it folds under.
      {R"({"skrzydelko": 2000})", {"Skrzydełko: 2000 mm — szersze niż przód okładki (145 mm)."}},
      {R"({"skrzydelko": 145.5})", {"Skrzydełko: 145,5 mm — szersze niż przód okładki (145 mm)."}},
      {R"({"skrzydelko": 145})", {}},
      {R"({"skrzydelko": 180, "szer": 200, "wys": 250})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Okladka o = read(c.json);
    const auto refusals = sprawdz_okladke(o);
    ASSERT_EQ(refusals.size(), c.starts.size()) << (refusals.empty() ? "" : refusals[0]);
    for (std::size_t i = 0; i < refusals.size(); ++i)
      EXPECT_EQ(refusals[i].substr(0, std::string(c.starts[i]).size()), c.starts[i]) << refusals[i];
    if (refusals.empty()) {
      EXPECT_NO_THROW(wymagaj_okladki(o));
    } else {
      EXPECT_THROW(wymagaj_okladki(o), BledneUstawienia);
    }
  }
}

// The template's pixel size of any length is a number, never a conversion out of range.
TEST(OkladkaUstawienia, TemplatePixelsOfAnyLength) {
  EXPECT_EQ(_px_300dpi(25.4), 300);
  EXPECT_EQ(_px_300dpi(std::numeric_limits<double>::infinity()), std::numeric_limits<long long>::max());
  EXPECT_EQ(_px_300dpi(1e300), std::numeric_limits<long long>::max());
  EXPECT_EQ(_px_300dpi(-std::numeric_limits<double>::infinity()), std::numeric_limits<long long>::min());
  EXPECT_EQ(_px_300dpi(std::nan("")), 0);
}

// Every field of the table is written under its name, in the stored order, and reads back what
// was written; a value other than the default shows that the field is not merely defaulted.
TEST(OkladkaUstawienia, EveryFieldOfTheTableRoundTrips) {
  const auto& pola = okladka_pola();
  const Okladka def;
  std::vector<std::string> names;
  for (const auto& f : pola) names.emplace_back(f.name);
  std::vector<std::string> stored;
  const ojson map = def.as_dict();
  for (auto it = map.begin(); it != map.end(); ++it) stored.push_back(it.key());
  EXPECT_EQ(stored, names);

  for (const auto& f : pola) {
    SCOPED_TRACE(std::string(f.name));
    Okladka o;
    std::visit(
        [&](auto m) {
          using M = decltype(m);
          if constexpr (std::is_same_v<M, std::string Okladka::*>)
            o.*m = "en";
          else if constexpr (std::is_same_v<M, double Okladka::*>)
            o.*m = 7.25;
          else if constexpr (std::is_same_v<M, long long Okladka::*>)
            o.*m = 42;
          else if constexpr (std::is_same_v<M, bool Okladka::*>)
            o.*m = !(def.*m);
          else if constexpr (std::is_same_v<M, std::optional<double> Okladka::*>)
            o.*m = 4.5;
          else if constexpr (std::is_same_v<M, ojson Okladka::*>)
            o.*m = f.name == "kadr" ? ojson{{"przod", normuj_kadr(ojson{{"skala", 2}}).as_dict()}}
                                    : ojson{{"grubosc_um", 90}};
          else
            ADD_FAILURE() << "a kind of field the test does not know";
        },
        f.member);
    ASSERT_NE(o, def);
    EXPECT_EQ(Okladka::from_dict(o.as_dict()), o);
    EXPECT_EQ(Okladka::from_dict(ojson::parse(o.as_dict().dump())), o);
  }
}

// The limits of the table are the ones the settings are judged by: just beyond a bound is refused
// naming the bound, the bound itself passes on its own.
TEST(OkladkaUstawienia, TableLimitsAreTheRefusedRanges) {
  struct Case {
    const char* pole;
    const char* oprawa;  // a binding that uses the length
    const char* fragment;
  };
  const Case cases[] = {
      {"szer", "klejona", "każdy bok musi mieć od 50 do 1000 mm."},
      {"wys", "klejona", "każdy bok musi mieć od 50 do 1000 mm."},
      {"spad", "klejona", "więcej, niż zmieści strona PDF (najwyżej 5080 mm (200 cali))."},
      {"skrzydelko", "klejona", "więcej, niż zmieści strona PDF (najwyżej 5080 mm (200 cali))."},
      {"tektura", "twarda", "dozwolone od 1 do 4 mm."},  // the answers' own board limits
      {"zawiniecie", "twarda", "więcej, niż zmieści strona PDF (najwyżej 5080 mm (200 cali))."},
      {"rowek", "twarda", "więcej, niż zmieści strona PDF (najwyżej 5080 mm (200 cali))."},
      {"naddatek", "twarda", "więcej, niż zmieści strona PDF (najwyżej 5080 mm (200 cali))."},
      {"grzbiet_drukarni", "klejona", "więcej, niż zmieści strona PDF (najwyżej 5080 mm (200 cali))."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pole);
    const auto* f = tarvo::util::pole(okladka_pola(), c.pole);
    ASSERT_TRUE(f && f->zakres);
    auto with = [&](double v) {
      ojson d{{"oprawa", c.oprawa}, {c.pole, v}};
      // An own trim needs both sides: the other one sane.
      if (std::string(c.pole) == "szer") d["wys"] = 200;
      if (std::string(c.pole) == "wys") d["szer"] = 140;
      return sprawdz_okladke(Okladka::from_dict(d));
    };
    const auto above = with(f->zakres->highest + 0.5);
    ASSERT_FALSE(above.empty());
    EXPECT_NE(above[0].find(c.fragment), std::string::npos) << above[0];
    for (const auto& r : with(f->zakres->highest)) EXPECT_EQ(r.find(c.fragment), std::string::npos) << r;
    const auto below = with(f->zakres->lowest - 0.5);
    if (std::string(c.pole) == "grzbiet_drukarni") {
      EXPECT_TRUE(below.empty());  // negative means "computed"
    } else {
      ASSERT_FALSE(below.empty());
      EXPECT_TRUE(below[0].find("od 50 do 1000 mm") != std::string::npos ||
                  below[0].find("wartość nie może być ujemna") != std::string::npos ||
                  below[0].find(c.fragment) != std::string::npos)
          << below[0];
    }
  }
}
