/*
 * Checks the layout of a book cover: from page size, spine, flaps, binding and bleed, one function
 * works out the rectangles and fold positions of the flat sheet. Worked rows compare whole
 * layouts, and edge cases then bend single inputs such as a negative spine or flaps on a hard
 * cover. Coordinates are rounded when a rectangle is made, which is why the tests can compare them
 * exactly. Last come the rounding itself and the order of the dictionary keys.
 */
#include "core/okladka/geometria.hpp"
#include "core/okladka/geometria_detail.hpp"

#include <gtest/gtest.h>

using namespace tarvo::core::okladka;
using tarvo::util::ojson;

namespace {

Parametry soft(double spine, double flap = 0, bool marks = true) {
  Parametry p;
  p.szer = 145;
  p.wys = 205;
  p.grzbiet = spine;
  p.skrzydelko = flap;
  p.znaczniki = marks;
  return p;
}

// The rows are filled by position, so a new or moved field means changing each of them.
struct Row {
  const char* name;
  Parametry p;
  Prost netto, spad;
  double strona_w, strona_h;
  Prost tyl, grzbiet, przod;
  std::vector<double> zagiecia;
  Prost bezp_tyl, bezp_przod;
};

}  // namespace

TEST(OkladkaGeometria, WorkedRows) {
  Parametry hard = soft(20);
  hard.oprawa = "twarda";
  // In the first row the trimmed area starts at 9, 6 for the marks plus 3 of bleed, and is 145 +
  // 18.2 + 145 = 308.2 wide. The hard cover's panels grow to 148 by 211, with 20 of turn-in around
  // them and 10 between panel and spine: 2 * (20 + 148 + 10) + 20 = 376.
  const std::vector<Row> rows = {
      {"soft",
       soft(18.2),
       {9, 9, 308.2, 205},
       {6, 6, 314.2, 211},
       326.2,
       223,
       {9, 9, 145, 205},
       {154, 9, 18.2, 205},
       {172.2, 9, 145, 205},
       {154, 172.2},
       {14, 14, 137, 195},
       {175.2, 14, 137, 195}},
      {"flaps",
       soft(18.2, 90),
       {9, 9, 488.2, 205},
       {6, 6, 494.2, 211},
       506.2,
       223,
       {99, 9, 145, 205},
       {244, 9, 18.2, 205},
       {262.2, 9, 145, 205},
       {99, 244, 262.2, 407.2},
       {102, 14, 139, 195},
       {265.2, 14, 139, 195}},
      {"hard",
       hard,
       {9, 9, 376, 251},
       {6, 6, 382, 257},
       394,
       269,
       {29, 29, 148, 211},
       {187, 29, 20, 211},
       {217, 29, 148, 211},
       {29, 177, 187, 207, 217, 365},
       {34, 34, 138, 201},
       {222, 34, 138, 201}},
      {"soft, no marks",
       soft(18.2, 0, false),
       {3, 3, 308.2, 205},
       {0, 0, 314.2, 211},
       314.2,
       211,
       {3, 3, 145, 205},
       {148, 3, 18.2, 205},
       {166.2, 3, 145, 205},
       {148, 166.2},
       {8, 8, 137, 195},
       {169.2, 8, 137, 195}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const Uklad u = uklad(r.p);
    EXPECT_EQ(u.netto, r.netto);
    EXPECT_EQ(u.spad, r.spad);
    EXPECT_EQ(u.strona, Prost(0, 0, r.strona_w, r.strona_h));
    EXPECT_EQ(u.tyl, r.tyl);
    EXPECT_EQ(u.grzbiet, r.grzbiet);
    EXPECT_EQ(u.przod, r.przod);
    EXPECT_EQ(u.zagiecia, r.zagiecia);
    // Safe areas keep 5 from an outer edge and 3 from a soft cover's fold: 145 - 5 - 3 = 137, but
    // 145 - 3 - 3 = 139 with flaps, where both sides are folds.
    EXPECT_EQ(u.bezpieczna_tyl, r.bezp_tyl);
    EXPECT_EQ(u.bezpieczna_przod, r.bezp_przod);
    EXPECT_TRUE(u.uwagi.empty());
  }
  const Uklad f = uklad(soft(18.2, 90));
  ASSERT_EQ(f.skrzydla.size(), 2u);
  EXPECT_EQ(f.skrzydla[0], Prost(9, 9, 90, 205));
  // The right flap starts where the front ends: 262.2 + 145 = 407.2.
  EXPECT_EQ(f.skrzydla[1], Prost(407.2, 9, 90, 205));
}

TEST(OkladkaGeometria, EdgeCases) {
  // A spine of 0, and a negative one, give both spine folds at one place.
  for (double spine : {0.0, -4.0}) {
    const Uklad u = uklad(soft(spine));
    EXPECT_EQ(u.grzbiet.w(), 0);
    ASSERT_EQ(u.zagiecia.size(), 2u);
    EXPECT_EQ(u.zagiecia[0], u.zagiecia[1]);
  }
  // A negative flap is no flap: the outer safe insets are those of a cover without flaps.
  const Uklad neg = uklad(soft(18.2, -10));
  EXPECT_TRUE(neg.skrzydla.empty());
  EXPECT_EQ(neg.bezpieczna_tyl, Prost(14, 14, 137, 195));
  EXPECT_EQ(neg.bezpieczna_przod, Prost(175.2, 14, 137, 195));

  // A hard cover ignores flaps with exactly one note, and its bleed is 3 whatever is asked.
  Parametry h = soft(20, 90);
  h.oprawa = "twarda-szyta";
  h.spad = 5;
  const Uklad hu = uklad(h);
  EXPECT_TRUE(hu.skrzydla.empty());
  ASSERT_EQ(hu.uwagi.size(), 1u);
  EXPECT_EQ(hu.uwagi[0], "Oprawa twarda nie ma skrzydełek — pominięte (skrzydełka tylko w miękkiej).");
  // The distance between trimmed area and bleed is the bleed actually used: 3, although 5 was set
  // above.
  EXPECT_EQ(hu.netto.x() - hu.spad.x(), 3.0);
  h.skrzydelko = 0;
  EXPECT_TRUE(uklad(h).uwagi.empty());

  // Bleed 5 on a soft cover; an unknown binding lays out softly.
  Parametry b5 = soft(18.2);
  b5.spad = 5;
  b5.oprawa = "nieznana";
  const Uklad u5 = uklad(b5);
  // The origin is 6 for the marks plus 5 of bleed; the page is 318.2 + 12 = 330.2 wide.
  EXPECT_EQ(u5.netto, Prost(11, 11, 308.2, 205));
  EXPECT_EQ(u5.spad, Prost(6, 6, 318.2, 215));
  EXPECT_EQ(u5.strona, Prost(0, 0, 330.2, 227));
  // The unknown name is passed through as given, not replaced by a default.
  EXPECT_EQ(u5.oprawa, "nieznana");
}

TEST(OkladkaGeometria, RectangleRounding) {
  EXPECT_EQ(_r(0.1 + 0.2), 0.3);
  // Rounding is to three places, and 2.0625 is an exact tie that goes to the even digit.
  EXPECT_EQ(_r(2.0625), 2.062);
  EXPECT_EQ(_r(1.0005), 1.0);
  const Prost p(0.1 + 0.2, 0, 1.0005, 2.0625);
  EXPECT_EQ(p.x(), 0.3);
  EXPECT_EQ(p.w(), 1.0);
  EXPECT_EQ(p.h(), 2.062);
  // The right edge comes from the rounded values, 0.3 + 1.0.
  EXPECT_EQ(p.prawo(), 1.3);
  // The first and third insets act on the width, the second and fourth on the height: 145 - 16 =
  // 129 and 205 - 24 = 181.
  EXPECT_EQ(Prost(9, 9, 145, 205).wciecie(8, 12, 8, 12), Prost(17, 21, 129, 181));
  EXPECT_EQ(Prost(9, 9, 145, 205).as_dict().dump(), R"({"x":9.0,"y":9.0,"w":145.0,"h":205.0})");
}

TEST(OkladkaGeometria, DictionaryPutsTheListsLast) {
  const ojson d = uklad(soft(18.2, 90)).as_dict();
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  // Flaps and folds follow all the single rectangles, so the order is compared as a list.
  EXPECT_EQ(keys, (std::vector<std::string>{"strona", "netto", "spad", "tyl", "przod", "grzbiet", "bezpieczna_tyl",
                                            "bezpieczna_przod", "skrzydla", "zagiecia", "oprawa", "uwagi"}));
  EXPECT_EQ(d["skrzydla"].size(), 2u);
  EXPECT_EQ(d["zagiecia"], ojson::array({99.0, 244.0, 262.2, 407.2}));
  EXPECT_EQ(d["oprawa"], "klejona");
}
