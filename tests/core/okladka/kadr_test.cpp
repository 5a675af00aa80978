#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/okladka/grafika.hpp"
#include "core/okladka/kadr_detail.hpp"

namespace o = tarvo::core::okladka;
using tarvo::util::ojson;

namespace {

void rowne(const o::Prostokat& a, const o::Prostokat& b) {
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
  EXPECT_NEAR(a.w, b.w, 1e-9);
  EXPECT_NEAR(a.h, b.h, 1e-9);
}

const char* POZA = "Grafika jest całkiem poza okładką — przesuń ją z powrotem albo kliknij „Wypełnij”.";
const char* BIALY_PASEK =
    "Grafika nie pokrywa całej okładki ze spadem — przy krawędzi zostanie biały pasek. Powiększ ją albo przesuń (albo "
    "kliknij „Wypełnij”).";
const char* TLO =
    "Grafika nie pokrywa całego pola — odsłonięte miejsce wypełni kolor tła. Jeśli to niezamierzone, powiększ ją albo "
    "kliknij „Wypełnij”.";
const char* BEZ_SPADU =
    "Grafika nie ma spadu — program powiększył ją o spad, więc brzegi zostaną obcięte. Sprawdź na podglądzie, czy "
    "napisy nie podeszły do linii cięcia.";

}  // namespace

TEST(KadrNormalise, LooseValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    ojson k;
    o::Kadr want;
  } przypadki[] = {
      {ojson(), {1.0, 0.0, 0.0}},
      {ojson::array({1, 2}), {1.0, 0.0, 0.0}},
      {ojson::object(), {1.0, 0.0, 0.0}},
      {{{"skala", "2"}, {"dx", "abc"}, {"dy", true}}, {2.0, 0.0, 1.0}},
      {{{"skala", " 1.5 "}, {"dx", " -3 "}}, {1.5, -3.0, 0.0}},
      {{{"skala", 0}}, {0.1, 0.0, 0.0}},
      {{{"skala", 100}}, {8.0, 0.0, 0.0}},
      {{{"dx", -5000}, {"dy", 5000}}, {1.0, -2000.0, 2000.0}},
      {{{"skala", std::nan("")}}, {1.0, 0.0, 0.0}},
      {{{"skala", inf}, {"dy", -inf}}, {1.0, 0.0, 0.0}},
      {{{"skala", "1e999"}, {"dx", ojson::array()}, {"dy", {{"a", 1}}}}, {1.0, 0.0, 0.0}},
      {{{"skala", "nan"}, {"dx", "0x10"}}, {1.0, 0.0, 0.0}},
      {{{"skala", 0.5}, {"dx", 10}, {"inne", 7}}, {0.5, 10.0, 0.0}},
  };
  for (const auto& c : przypadki) EXPECT_EQ(o::normuj_kadr(c.k), c.want) << c.k.dump();
  EXPECT_EQ(o::normuj_kadr(ojson{{"dx", 3}}).as_dict().dump(), R"({"skala":1.0,"dx":3.0,"dy":0.0})");

  EXPECT_TRUE(o::kadr_domyslny(ojson()));
  EXPECT_TRUE(o::kadr_domyslny(ojson{{"skala", 1.0000005}}));
  EXPECT_FALSE(o::kadr_domyslny(ojson{{"dx", 0.000001}}));
  EXPECT_TRUE(o::kadr_domyslny(std::optional<o::Kadr>()));
  EXPECT_FALSE(o::kadr_domyslny(o::Kadr{1.0, 0.0, -0.5}));
}

TEST(KadrPlacement, CoverFitScaleAndShift) {
  o::Pole pole{100, 50};
  rowne(o::umiesc(pole, 2.0), {0, 0, 100, 50});
  rowne(o::umiesc(pole, 1.0), {0, -25, 100, 100});
  rowne(o::umiesc(pole, 4.0), {-50, 0, 200, 50});
  rowne(o::umiesc(pole, 2.0, o::Kadr{0.5, 0, 0}), {25, 12.5, 50, 25});
  rowne(o::umiesc(pole, 2.0, o::Kadr{0.5, 10, 0}), {35, 12.5, 50, 25});
  // An unnormalised frame is normalised first.
  rowne(o::umiesc(pole, 2.0, o::Kadr{0.0, 0, 0}), {45, 22.5, 10, 5});

  EXPECT_FALSE(o::_przeciecie({100, 0, 10, 10}, pole));
  rowne(*o::_przeciecie({-10, -10, 30, 30}, pole), {0, 0, 20, 20});
}

TEST(KadrChecks, CoverageNotesAndManualFrame) {
  o::Pole pole{100, 50};
  o::Kadr k{0.5, 10, 0};
  o::Prostokat r = o::umiesc(pole, 2.0, k);
  for (bool tlo : {true, false}) {
    std::vector<o::Uwaga> u;
    auto widac = o::_kontrola_kadru(r, pole, k, u, std::nullopt, {.tlo = tlo});
    ASSERT_TRUE(widac);
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0], (o::Uwaga{tlo ? o::Poziom::uwaga : o::Poziom::blad, tlo ? TLO : BIALY_PASEK}));
    EXPECT_EQ(u[1],
              (o::Uwaga{o::Poziom::info,
                        "Grafika ustawiona ręcznie (skala 50%, przesunięcie 10,0 × 0,0 mm) — sprawdź na podglądzie, "
                        "czy napisy nie weszły za linię cięcia."}));
  }
  // A bare strip up to 0.3 mm is tolerated.
  for (double dx : {0.25, -0.25, 0.35}) {
    std::vector<o::Uwaga> u;
    o::Kadr s{1.0, dx, 0};
    o::_kontrola_kadru(o::umiesc(pole, 2.0, s), pole, s, u, std::nullopt);
    EXPECT_EQ(u.size(), dx == 0.35 ? 2u : 1u) << dx;
    EXPECT_EQ(u.back().poziom, o::Poziom::info);
  }
  // A sliver of 0.2 mm counts as wholly outside, and the proportion note goes with it.
  std::vector<o::Uwaga> u;
  o::Kadr poza{1.0, 99.8, 0};
  auto widac = o::_kontrola_kadru(o::umiesc(pole, 2.0, poza), pole, poza, u, o::Uwaga{o::Poziom::blad, "zle"});
  EXPECT_FALSE(widac);
  EXPECT_EQ(u, (std::vector<o::Uwaga>{{o::Poziom::blad, POZA}}));
  // Notes already in the list stay first.
  std::vector<o::Uwaga> przed{{o::Poziom::uwaga, "wcześniej"}};
  o::_kontrola_kadru(o::umiesc(pole, 2.0), pole, std::nullopt, przed, o::Uwaga{o::Poziom::blad, "zle"});
  EXPECT_EQ(przed, (std::vector<o::Uwaga>{{o::Poziom::uwaga, "wcześniej"}, {o::Poziom::blad, "zle"}}));
}

TEST(KadrChecks, Proportions) {
  o::Pole cel{306, 206}, netto{300, 200};
  EXPECT_EQ(o::_niedopasowanie(3000, 2000, cel, netto), (o::Uwaga{o::Poziom::uwaga, BEZ_SPADU}));
  EXPECT_EQ(o::_niedopasowanie(2800, 2000, cel, netto)->tekst,
            "Grafika ma proporcje na 288,4 mm szerokości (ze spadem), a potrzeba 306,0 mm — brakuje 17,6 mm. Zrobiona "
            "pod inny grzbiet albo format? Pobierz szablon dla grafika z aktualnym grzbietem.");
  EXPECT_EQ(o::_niedopasowanie(3200, 2000, cel, netto)->tekst,
            "Grafika ma proporcje na 320,0 mm szerokości (bez spadu), a potrzeba 300,0 mm — jest za dużo o 20,0 mm. "
            "Zrobiona pod inny grzbiet albo format? Pobierz szablon dla grafika z aktualnym grzbietem.");
  EXPECT_NE(o::_niedopasowanie(3200, 2000, cel)
                ->tekst.find("329,6 mm szerokości (ze spadem), a potrzeba 306,0 mm — jest za dużo o 23,6 mm"),
            std::string::npos);
  EXPECT_FALSE(o::_niedopasowanie(3060, 2060, cel, netto));
  EXPECT_FALSE(o::_niedopasowanie(3075, 2060, cel));  // within 2 mm

  // Under a manual frame a proportion error goes, unless it must stay (as a warning); the missing
  // bleed note goes in both cases.
  o::Kadr reczny{1.2, 0, 0};
  o::Prostokat r = o::umiesc(cel, 1.4, reczny);
  auto zle = o::_niedopasowanie(2800, 2000, cel, netto);
  for (bool zawsze : {false, true}) {
    std::vector<o::Uwaga> u;
    o::_kontrola_kadru(r, cel, reczny, u, zle, {.proporcje_zawsze = zawsze});
    ASSERT_EQ(u.size(), zawsze ? 2u : 1u);
    if (zawsze) { EXPECT_EQ(u[0], (o::Uwaga{o::Poziom::uwaga, zle->tekst})); }
    EXPECT_EQ(u.back().tekst.rfind("Grafika ustawiona ręcznie (skala 120%", 0), 0u);
    std::vector<o::Uwaga> v;
    o::_kontrola_kadru(r, cel, reczny, v, o::Uwaga{o::Poziom::uwaga, BEZ_SPADU}, {.proporcje_zawsze = zawsze});
    EXPECT_EQ(v.size(), 1u);
  }
  EXPECT_EQ(o::_mm(288.4), "288,4");
  EXPECT_EQ(o::_mm(20), "20,0");
  EXPECT_EQ(o::_mm(-2.5), "\u22122,5");  // the minus sign, not a hyphen
  EXPECT_EQ(o::_mm(0.25), "0,2");
}

// A front or back made with 3 mm bleed on all four sides (as designers deliver them) fits its
// panel: no proportion note, and it is placed trim to trim, its spine-side bleed beyond the field.
TEST(KadrChecks, PanelWithBleedOnAllFourSides) {
  struct Case {
    const char* co;
    o::Pole cel, netto;
  };
  for (const Case& c : {Case{"125 × 195", {128, 201}, {125, 195}}, Case{"A5", {151, 216}, {148, 210}}}) {
    SCOPED_TRACE(c.co);
    const double w = c.netto.first + 6, h = c.netto.second + 6;  // the picture, in mm
    EXPECT_FALSE(o::_niedopasowanie(w, h, c.cel, c.netto));
    // Front: its trim begins at the field's left edge (the spine fold); back: 3 mm in (the bleed).
    for (double netto_x : {0.0, 3.0}) {
      o::OpcjeKadru opcje;
      opcje.netto_x = netto_x;
      const o::Prostokat r = o::umiesc_w_polu(c.cel, w / h, std::nullopt, c.netto, opcje);
      rowne(r, {netto_x - 3, 0, w, h});
      // A frame 5 mm inside the picture's trim lands 5 mm inside the panel's trim.
      EXPECT_NEAR(r.x + 3 + 5, netto_x + 5, 1e-9);
      std::vector<o::Uwaga> u;
      o::_kontrola_kadru(r, c.cel, std::nullopt, u, o::_niedopasowanie(w, h, c.cel, c.netto), opcje);
      EXPECT_TRUE(u.empty()) << u.front().tekst;
      // The crop frame still scales about the placed picture's middle and shifts it.
      const o::Prostokat k = o::umiesc_w_polu(c.cel, w / h, o::Kadr{2.0, 1.0, -1.0}, c.netto, opcje);
      rowne(k, {r.x - w / 2 + 1.0, r.y - h / 2 - 1.0, 2 * w, 2 * h});
    }
    // Without the trim's place (a field that is no panel) the picture stays centred.
    rowne(o::umiesc_w_polu(c.cel, w / h, std::nullopt, c.netto, {}), o::umiesc(c.cel, w / h));
  }
}

// On the spine the tolerance is a share of its width: art made for 15.7 mm on a 17 mm spine is
// refused, naming what the cover-fit would cut off; a fraction of a millimetre is fine.
TEST(KadrChecks, SpineArtToleranceAndCrop) {
  o::OpcjeKadru grzbiet;
  grzbiet.grzbiet = true;
  const o::Pole spine{17.0, 211.0};
  // Before, 1.3 mm was within the fixed 2 mm: no note at all.
  EXPECT_FALSE(o::_niedopasowanie(15.7, 211, spine));
  auto u = o::_niedopasowanie_pola(15.7, 211, spine, std::nullopt, grzbiet);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (o::Uwaga{o::Poziom::blad,
                          "Grafika grzbietu ma proporcje na 15,7 mm szerokości, a grzbiet ma 17,0 mm — "
                          "dopasowana, straci po 8,7 mm z góry i z dołu. Zrobiona pod inny grzbiet? Pobierz "
                          "szablon dla grafika z aktualnym grzbietem."}));
  // The millimetres named are what the placement really cuts.
  const o::Prostokat r = o::umiesc(spine, 15.7 / 211);
  EXPECT_NEAR(-r.y, 8.74, 0.005);
  u = o::_niedopasowanie_pola(19.0, 211, spine, std::nullopt, grzbiet);
  ASSERT_TRUE(u);
  EXPECT_NE(u->tekst.find("19,0 mm szerokości, a grzbiet ma 17,0 mm — dopasowana, straci po 1,0 mm z lewej i z prawej"),
            std::string::npos)
      << u->tekst;
  EXPECT_FALSE(o::_niedopasowanie_pola(16.8, 211, spine, std::nullopt, grzbiet));  // 1.2 % off
  // With the spine's trim known, what falls within the bleed is no loss; past it, only the part
  // inside the trim is named.
  const o::Pole trim{16.0, 205.0}, pole{16.0, 211.0};
  EXPECT_FALSE(o::_niedopasowanie_pola(16.0 * 211 / 215.6, 211, pole, trim, grzbiet));  // 2.3 mm at head and foot
  EXPECT_FALSE(o::_niedopasowanie_pola(22.0, 211, pole, trim, grzbiet));  // made with bleed on every side
  u = o::_niedopasowanie_pola(16.0 * 211 / 219.0, 211, pole, trim, grzbiet);
  ASSERT_TRUE(u);
  EXPECT_NE(u->tekst.find("straci po 1,0 mm z góry i z dołu"), std::string::npos) << u->tekst;
  // Other fields keep the fixed tolerance.
  EXPECT_EQ(o::_niedopasowanie_pola(3200, 2000, {306, 206}, std::nullopt, {}),
            o::_niedopasowanie(3200, 2000, {306, 206}));
}
