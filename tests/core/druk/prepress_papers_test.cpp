// Papers, bindings and cover materials; spine width, book body and the paper comparison.
#include <gtest/gtest.h>

#include "util/text.hpp"

#include <limits>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/druk/prepress.hpp"

namespace tarvo::core {
namespace {

using util::ojson;
using Notes = std::vector<std::string>;

// The expected notes are written out in full because the tests compare them character by
// character, dashes and decimal commas included.
const std::string KLEJONA_NOTE = "Doliczono 0,7 mm na klej — drukarnie podają 0,5–1 mm, potwierdź u swojej.";
const std::string BELOW_32 = "Poniżej ok. 32 stron oprawa klejona bywa niemożliwa — zapytaj drukarnię o zszywkę.";
const std::string BELOW_3MM = "Grzbiet poniżej 3 mm — nie zmieści się na nim tekst.";
const std::string ZESZYTOWA_NOTE =
    "Oprawa zeszytowa (zszywki): grzbiet to tylko zagięcie — nic się na nim nie zmieści. Zszywa się zwykle do "
    "ok. 64–80 stron, a liczba stron musi być podzielna przez 4.";
const std::string OKRAGLA_NOTE =
    "Grzbiet zaokrąglony: doliczono 1 mm na szycie i 1,5 mm na zaokrąglenie — ta wartość najbardziej zależy od "
    "introligatorni.";
const std::string DENSITY_NOTE =
    "Masa oprawy twardej liczona przy gęstości tektury 700 kg/m³ — potwierdź u introligatora.";

// The thickness comes in as text so that a case can state the expected Polish form: "2" without
// decimals, "1,5" with a comma.
std::string board_note(const std::string& mm) {
  return "Oprawa twarda: doliczono 2 × " + mm +
         " mm tektury. Grzbiet okładki twardej projektuje się pod konkretną introligatornię — wymiar zawsze "
         "potwierdź przed drukiem.";
}
// Takes the odd count as the caller gave it and names the even one the block is padded to: 301
// pages give 302.
std::string odd_note(int pages) {
  return "Skład ma " + tarvo::util::pages_pl(pages) + ", a kartka ma dwie — blok dobito do " +
         std::to_string(pages + 1) +
         ". Drukarnie zwykle proszą o objętość podzielną przez 4 albo 8 (arkusz drukarski), więc zapytaj swoją, "
         "zanim zamówisz nakład.";
}
// Takes the count after padding, so a case of 81 pages expects the note for 82.
std::string staples_note(int pages) {
  return tarvo::util::pages_pl(pages) + " to dużo na zszywki — zapytaj drukarnię albo wybierz oprawę klejoną.";
}

// ---------------------------------------------------------------------------------------------

TEST(PrepressTables, OrderAndSize) {
  // Table order is part of the contract, since papers with equal spines keep it in the comparison.
  // Eight general papers come first and the 34 data-sheet ones follow, which makes 42.
  ASSERT_EQ(PAPERS.size(), 42u);
  EXPECT_EQ(PAPERS[0].first, "offset-80");
  EXPECT_EQ(PAPERS[41].first, "kreda-blysk-170");
  const std::vector<std::string> data_sheet = {
      "munken-cream15-70", "munken-cream15-80", "munken-cream15-90",   "munken-cream15-100",  "munken-cream18-70",
      "munken-cream18-80", "munken-cream18-90", "munken-premium13-80", "munken-premium13-90", "munken-premium13-100",
      "holmen-cream16-60", "holmen-cream16-70", "holmen-cream16-80",   "holmen-cream20-60",   "holmen-cream20-70",
      "holmen-cream20-80", "holmen-cream20-90", "ecco-cream20-70",     "ecco-cream20-80",     "amber-70",
      "amber-80",          "amber-90",          "amber-100",           "amber-120",           "kreda-mat-90",
      "kreda-mat-115",     "kreda-mat-130",     "kreda-mat-150",       "kreda-mat-170",       "kreda-blysk-90",
      "kreda-blysk-115",   "kreda-blysk-130",   "kreda-blysk-150",     "kreda-blysk-170"};
  auto keys = PAPERS.keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin() + 8, keys.end()), data_sheet);
  EXPECT_EQ(PAPERS.at("munken-cream15-70").nazwa, "Munken Print Cream 15 70 g");
  EXPECT_EQ(PAPERS.at("kreda-blysk-170").nazwa, "Kreda satynowa (Arctic Silk+) 170 g");

  // The 26 entries split into 19 for soft bindings and 7 for hard ones; the materials test below
  // counts both groups.
  ASSERT_EQ(COVER_STOCKS.size(), 26u);
  EXPECT_EQ(COVER_STOCKS[3].first, "karton-230");
  EXPECT_EQ(COVER_STOCKS[25].first, "okleina-skorka");
  EXPECT_EQ(
      COVER_STOCKS.keys(),
      (std::vector<std::string>{"karton-250",        "karton-300",        "karton-350",        "karton-230",
                                "gc1-230",           "gc1-250",           "gc1-300",           "gc2-250",
                                "gc2-300",           "kreda-mat-250",     "kreda-blysk-250",   "kreda-mat-300",
                                "kreda-blysk-300",   "kreda-mat-350",     "kreda-blysk-350",   "offset-okl-250",
                                "offset-okl-300",    "kreda-okl-170",     "kreda-okl-200",     "okleina-kreda-115",
                                "okleina-kreda-130", "okleina-kreda-150", "okleina-kreda-170", "okleina-offset-120",
                                "okleina-plotno",    "okleina-skorka"}));
  const Paper& gc1 = COVER_STOCKS.at("gc1-230");
  EXPECT_EQ(gc1.nazwa, "Karton GC1 230 g (biały, powlekany z jednej strony)");
  EXPECT_EQ(gc1.volumen, 1.3);
  EXPECT_TRUE(gc1.powlekany);
  // This field ties a material to soft or hard bindings; a material of the wrong kind is replaced
  // by the default.
  EXPECT_EQ(gc1.dla, "miekka");
  const Paper& plotno = COVER_STOCKS.at("okleina-plotno");
  EXPECT_EQ(plotno.gramatura, 125);
  EXPECT_FALSE(plotno.powlekany);
  EXPECT_EQ(plotno.dla, "twarda");
  EXPECT_EQ(COVER_STOCKS.at("kreda-blysk-300").nazwa, "Kreda błyszcząca 300 g");
  EXPECT_EQ(COVER_STOCKS.at("kreda-okl-200").nazwa, "Kreda 200 g (okładka zeszytowa)");

  // Both binding tables must list the same keys in the same order, so a new binding has to be
  // added to both.
  EXPECT_EQ(OPRAWY.keys(), BINDINGS.keys());
  EXPECT_EQ(OPRAWY.keys(), (std::vector<std::string>{"klejona", "klejona-pur", "szyta", "zintegrowana", "zeszytowa",
                                                     "twarda", "twarda-szyta", "twarda-okragla"}));
  EXPECT_EQ(BINDINGS.at("klejona"), "oprawa miękka klejona (broszura)");
  EXPECT_EQ(BINDINGS.at("twarda-okragla"), "oprawa twarda, blok szyty, grzbiet zaokrąglony");
  EXPECT_EQ(DOMYSLNY_MATERIAL.at("miekka"), "karton-300");
  EXPECT_EQ(DOMYSLNY_MATERIAL.at("twarda"), "okleina-kreda-150");
  // An unknown key throws instead of returning some default paper.
  EXPECT_THROW(PAPERS.at("brak"), std::out_of_range);
}

TEST(PrepressTables, SheetThicknessBulkAndInkLimit) {
  struct Case {
    const char* key;
    double mm;
  };
  // Without a measured thickness the sheet is grammage times bulk over 1000: vol-80-2.0 gives 80 ×
  // 2.0 / 1000 = 0.16 mm. The values are compared exactly, so a change in the order of arithmetic
  // or in rounding can fail here.
  for (Case c : {Case{"offset-80", 0.1},
                 {"offset-90", 0.1152},
                 {"offset-100", 0.125},
                 {"vol-70-1.8", 0.126},
                 {"vol-80-2.0", 0.16},
                 {"vol-90-1.6", 0.144},
                 {"kreda-130", 0.0949},
                 {"kreda-170", 0.13},
                 {"munken-cream15-70", 0.105},
                 {"kreda-blysk-115", 0.107}})
    EXPECT_EQ(PAPERS.at(c.key).grubosc_mm(), c.mm) << c.key;

  struct Bulk {
    const char* key;
    double volumen;
  };
  for (Bulk b : {Bulk{"munken-cream18-70", 1.771},
                 {"holmen-cream16-60", 1.533},
                 {"amber-120", 1.208},
                 {"kreda-mat-150", 1.0},
                 {"kreda-blysk-115", 0.93}})
    EXPECT_EQ(PAPERS.at(b.key).volumen, b.volumen) << b.key;

  // A data-sheet paper's thickness is its µm figure whatever its bulk.
  for (std::size_t i = 8; i < PAPERS.size(); ++i) {
    // Index 8 is where the data-sheet papers begin, so inserting a general paper means moving this
    // start as well.
    const Paper& p = PAPERS[i].second;
    ASSERT_TRUE(p.grubosc_um.has_value());
    EXPECT_EQ(p.grubosc_mm(), *p.grubosc_um / 1000) << PAPERS[i].first;
  }
  // Works on a copy, so the shared table is untouched. A thickness of zero counts as not given,
  // and the sheet falls back to grammage and bulk.
  Paper zero = PAPERS.at("offset-90");
  zero.grubosc_um = 0.0;
  EXPECT_EQ(zero.grubosc_mm(), 0.1152);

  EXPECT_EQ(PAPERS.at("kreda-130").tac(), 330);
  EXPECT_EQ(PAPERS.at("offset-80").tac(), 300);
}

// A paper of the user's own can be described in two ways. A thickness from 20 to 1000 µm wins;
// otherwise grammage and bulk are used, and both must be in range.
TEST(PrepressOwnPaper, ThicknessOrGrammageAndBulk) {
  struct Case {
    // The inputs are JSON values so that one table can mix numbers, texts and null.
    ojson g, v, t;
    const char* nazwa;
    double gramatura, volumen, mm;
  };
  // With a thickness the name shows only the µm figure and the bulk stays 0; the grammage is kept
  // if given, and 0 becomes 80. Without a usable one the sheet is computed: 30 g at bulk 0.5 gives
  // 30 × 0.5 / 1000 = 0.015 mm.
  const std::vector<Case> cases = {
      {0, nullptr, 100, "Własny papier (100 µm)", 80, 0, 0.1},
      {90, nullptr, 100, "Własny papier (100 µm)", 90, 0, 0.1},
      {0, nullptr, 105, "Własny papier (105 µm)", 80, 0, 0.105},
      {0, nullptr, 95.5, "Własny papier (95.5 µm)", 80, 0, 0.0955},
      {80, 1.5, nullptr, "Własny papier (80 g, vol 1.5)", 80, 1.5, 0.12},
      {80, 1.5, 5, "Własny papier (80 g, vol 1.5)", 80, 1.5, 0.12},         // thickness out of range: ignored
      {"80", " 1.5 ", "", "Własny papier (80 g, vol 1.5)", 80, 1.5, 0.12},  // texts spelling numbers
      {"8e1", "1.5", 0, "Własny papier (80 g, vol 1.5)", 80, 1.5, 0.12},
      {0, nullptr, 20, "Własny papier (20 µm)", 80, 0, 0.02},  // bounds are inclusive
      {0, nullptr, 1000, "Własny papier (1000 µm)", 80, 0, 1.0},
      {30, 0.5, nullptr, "Własny papier (30 g, vol 0.5)", 30, 0.5, 0.015},
      {400, 3.5, nullptr, "Własny papier (400 g, vol 3.5)", 400, 3.5, 1.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nazwa);
    Paper p = wlasny_papier(c.g, c.v, c.t);
    EXPECT_EQ(p.nazwa, c.nazwa);
    EXPECT_EQ(p.gramatura, c.gramatura);
    EXPECT_EQ(p.volumen, c.volumen);
    EXPECT_EQ(p.grubosc_mm(), c.mm);
    EXPECT_FALSE(p.powlekany);
    EXPECT_EQ(p.dla, "");
  }
  // The third argument may be left out. The thickness then stays unset rather than zero, and the
  // sheet is computed from the other two values.
  EXPECT_FALSE(wlasny_papier(80, 1.5).grubosc_um.has_value());
}

// There are two kinds of refusal, each with its own message: a value that cannot be read as a
// number, and numbers that fit neither way of describing a paper.
TEST(PrepressOwnPaper, Refusals) {
  const std::string numbers = "Podaj liczby: gramaturę i volumen albo grubość kartki.";
  const std::string range = "Podaj grubość kartki (20–1000 µm) albo gramaturę (30–400 g) i volumen (0,5–3,5).";
  struct Case {
    ojson g, v, t;
    // A reference, so the message strings must outlive the table; here they are locals declared
    // before it.
    const std::string& message;
  };
  // Null counts as a missing number, so three nulls get the range message. Blanks are unreadable
  // as a bulk, although an empty text was accepted as a missing thickness above. In the row 80, 4,
  // 5 the thickness is ignored as too small and the bulk of 4 then exceeds 3.5.
  const std::vector<Case> cases = {
      {80, "1,5", nullptr, numbers},  // decimal comma
      {80, "   ", nullptr, numbers},  // blanks only
      {"osiemdziesiąt", 1.5, nullptr, numbers},
      {80, ojson::array(), nullptr, numbers},
      {80, 4, 5, range},
      {0, nullptr, 19.9, range},
      {nullptr, nullptr, nullptr, range},
      {29.9, 1.5, nullptr, range},
      {80, 3.51, nullptr, range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g.dump() + " " + c.v.dump() + " " + c.t.dump());
    try {
      wlasny_papier(c.g, c.v, c.t);
      // Reached only if nothing was thrown; without it an accepted input would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) { EXPECT_EQ(e.what(), c.message); }
  }
}

// An unknown binding is treated as soft throughout: it is not hard, it gets the soft list and its
// default is karton-300.
TEST(PrepressMaterials, HardSoftAndDefaults) {
  EXPECT_TRUE(twarda("twarda-okragla"));
  EXPECT_TRUE(twarda("twarda"));
  EXPECT_FALSE(twarda("klejona"));
  EXPECT_FALSE(twarda("nie-ma-takiej"));

  auto hard = materialy("twarda");
  ASSERT_EQ(hard.size(), 7u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  for (const auto& k : hard) EXPECT_EQ(k.rfind("okleina-", 0), 0u) << k;
  auto soft = materialy("zeszytowa");
  ASSERT_EQ(soft.size(), 19u);
  EXPECT_EQ(soft.front(), "karton-250");
  EXPECT_EQ(materialy("nie-ma-takiej"), soft);

  // A material that suits the binding is kept; an empty, unknown or unsuitable one gives way to
  // the default of that binding's kind. Thus okleina-plotno stays with twarda-szyta but becomes
  // karton-300 with szyta.
  EXPECT_EQ(material_dla("twarda", "karton-300"), "okleina-kreda-150");
  EXPECT_EQ(material_dla("klejona", "gc2-250"), "gc2-250");
  EXPECT_EQ(material_dla("klejona", ""), "karton-300");
  EXPECT_EQ(material_dla("twarda-szyta", "okleina-plotno"), "okleina-plotno");
  EXPECT_EQ(material_dla("szyta", "okleina-plotno"), "karton-300");
  EXPECT_EQ(material_dla("nie-ma-takiej", "nieznany"), "karton-300");
}

// ---------------------------------------------------------------------------------------------

TEST(PrepressSpine, WorkedValuesAndNotes) {
  // A sheet of this paper is 0.1 mm, so the block in millimetres is the number of sheets divided
  // by ten.
  const Paper& offset = PAPERS.at("offset-80");
  struct Case {
    long long pages;
    std::string binding;
    // Counts only for hard bindings, which add it twice; in the soft rows the 2.0 has no effect.
    double board;
    double mm, blok, dodatki;
    long long kartek;
    Notes uwagi;
  };
  // An odd count is padded before anything else: 301 pages become 302, so 151 sheets, a block of
  // 15.1 mm and, with 0.7 mm of glue, a spine of 15.8. For twarda-okragla the extras are 1 for
  // sewing, 1.5 for rounding and 2 × 2.5 for boards, 7.5 in all. Notes keep a fixed order:
  // padding, too few pages, binding, thin spine. The staples warning follows the binding note and
  // appears at 82 pages but not at 80.
  const std::vector<Case> cases = {
      {300, "klejona", 2.0, 15.7, 15.0, 0.7, 150, {KLEJONA_NOTE}},
      {301, "klejona", 2.0, 15.8, 15.1, 0.7, 151, {odd_note(301), KLEJONA_NOTE}},
      {300, "twarda", 2.0, 19.0, 15.0, 4.0, 150, {board_note("2")}},
      {300, "twarda-szyta", 1.5, 19.0, 15.0, 4.0, 150, {board_note("1,5")}},
      {300, "twarda-okragla", 2.5, 22.5, 15.0, 7.5, 150, {OKRAGLA_NOTE, board_note("2,5")}},
      {100, "zeszytowa", 2.0, 5.0, 5.0, 0.0, 50, {ZESZYTOWA_NOTE, staples_note(100)}},
      {81, "zeszytowa", 2.0, 4.1, 4.1, 0.0, 41, {odd_note(81), ZESZYTOWA_NOTE, staples_note(82)}},
      {80, "zeszytowa", 2.0, 4.0, 4.0, 0.0, 40, {ZESZYTOWA_NOTE}},
      {20, "klejona", 2.0, 1.7, 1.0, 0.7, 10, {BELOW_32, KLEJONA_NOTE, BELOW_3MM}},
      {31, "klejona", 2.0, 2.3, 1.6, 0.7, 16, {odd_note(31), KLEJONA_NOTE, BELOW_3MM}},  // checked at 32
      {30, "zeszytowa", 2.0, 1.5, 1.5, 0.0, 15, {ZESZYTOWA_NOTE, BELOW_3MM}},
      {30,
       "szyta",
       2.0,
       2.5,
       1.5,
       1.0,
       15,
       {BELOW_32, "Szycie nićmi pogrubia grzbiet bardziej niż klejenie.", BELOW_3MM}},
      {30, "twarda", 2.0, 5.5, 1.5, 4.0, 15, {BELOW_32, board_note("2")}},
      {46,
       "klejona-pur",
       2.0,
       2.8,
       2.3,
       0.5,
       23,
       {"Klej PUR: doliczono 0,5 mm — cieńsza i mocniejsza warstwa niż zwykły klej.", BELOW_3MM}},
      {60, "zeszytowa", 2.0, 3.0, 3.0, 0.0, 30, {ZESZYTOWA_NOTE}},  // exactly 3 mm: no thin-spine note
      {300, "spiralna", 2.0, 15.0, 15.0, 0.0, 150, {"Nieznany typ oprawy „spiralna” — policzono sam blok."}},
      {0, "klejona", 2.0, 0.7, 0.0, 0.7, 0, {BELOW_32, KLEJONA_NOTE, BELOW_3MM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " " + c.binding);
    SpineResult s = spine_width(c.pages, offset, c.binding, c.board);
    EXPECT_EQ(s.mm, c.mm);
    EXPECT_EQ(s.blok_mm, c.blok);
    EXPECT_EQ(s.dodatki_mm, c.dodatki);
    EXPECT_EQ(s.kartek, c.kartek);
    // The whole list is compared, so a note that is extra, missing or out of order fails the case.
    EXPECT_EQ(s.uwagi, c.uwagi);
  }
}

TEST(PrepressSpine, RoundsTheBinaryValue) {
  // 150 sheets of 0.0949 mm are 14.235 on paper but just below it in binary, so 14.23 (and the
  // spine, just below 14.935, 14.93); rounding the printed decimal would give 14.24 and 14.94.
  SpineResult s = spine_width(300, PAPERS.at("kreda-130"), "klejona");
  EXPECT_EQ(s.blok_mm, 14.23);
  EXPECT_EQ(s.mm, 14.93);
}

// The engine takes any whole count without overflowing (the command line keeps users to 100,000).
TEST(PrepressSpine, LargestCountsDoNotOverflow) {
  // The largest long long is odd, so it takes the padding path, where adding one in the same type
  // would overflow.
  const long long top = std::numeric_limits<long long>::max();
  SpineResult s = spine_width(top, PAPERS.at("offset-80"), "klejona");
  EXPECT_EQ(s.kartek, top / 2);
  ASSERT_FALSE(s.uwagi.empty());
  // The number expected in the text is 2^63, one more than long long can hold, so the note cannot
  // be built by plain signed addition.
  EXPECT_NE(s.uwagi[0].find("dobito do 9223372036854775808."), std::string::npos) << s.uwagi[0];
  EXPECT_GT(s.mm, 0);
  BookBody b = book_body(top, 145, 205, PAPERS.at("offset-80"));
  // The page count stays at the maximum here, while an ordinary odd count is raised by one.
  EXPECT_EQ(b.stron, top);
  EXPECT_GT(b.masa_g(), 0);
  // One page fewer is even and needs no padding. Half of it equals top / 2, because integer
  // division drops the odd page.
  EXPECT_EQ(spine_width(top - 1, PAPERS.at("offset-80")).kartek, top / 2);
}

TEST(PrepressBookBody, WorkedValues) {
  const Paper& offset = PAPERS.at("offset-80");
  // A page of 145 × 205 mm is 0.029725 m², so 150 sheets at 80 g weigh 356.7 g. The cover is one
  // piece, two page widths plus the spine: 305.7 × 205 mm at 300 g/m² gives 18.80055 g.
  BookBody soft = book_body(300, 145, 205, offset);
  EXPECT_EQ(soft.grzbiet_mm, 15.7);
  EXPECT_DOUBLE_EQ(soft.masa_bloku_g, 356.7);
  EXPECT_DOUBLE_EQ(soft.masa_okladki_g, 18.80055);
  // Comparing the printed JSON also fixes the key order and the number format, such as 145.0
  // rather than 145. Masses are rounded to one decimal only here; the fields above keep full
  // precision.
  EXPECT_EQ(soft.as_dict().dump(), ojson({{"stron", 300},
                                          {"wymiary_mm", {145.0, 205.0, 15.7}},
                                          {"grzbiet_mm", 15.7},
                                          {"masa_g", 375.5},
                                          {"w_tym_blok_g", 356.7},
                                          {"w_tym_okladka_g", 18.8},
                                          {"papier", "Offsetowy 80 g"},
                                          {"oprawa", "oprawa miękka klejona (broszura)"},
                                          {"uwagi", {KLEJONA_NOTE}}})
                                       .dump());

  // Covering and boards are both counted over the full spread of 309 × 205 mm, or 0.063345 m². The
  // covering at 150 g/m² weighs 9.50175 g; two millimetres of board at 700 kg/m³ are 1400 g/m² and
  // add 88.683 g. Together that makes 98.18475 g.
  BookBody hard = book_body(300, 145, 205, offset, "twarda", COVER_STOCKS.at("okleina-kreda-150"), 0.0, 2.0);
  EXPECT_EQ(hard.grzbiet_mm, 19.0);
  EXPECT_NEAR(hard.masa_okladki_g, 98.18475, 1e-9);
  EXPECT_EQ(hard.masa_g(), 454.9);
  // The note about board density comes after those from the spine calculation, and only for hard
  // bindings.
  EXPECT_EQ(hard.uwagi, (Notes{board_note("2"), DENSITY_NOTE}));
  EXPECT_EQ(hard.oprawa, "oprawa twarda, blok klejony, grzbiet prosty");

  // Flaps widen the cover spread; the block does not change.
  BookBody flaps = book_body(300, 145, 205, offset, "klejona", std::nullopt, 80.0);
  // With no material passed the soft default of 300 g applies, and two flaps of 80 mm add 160 mm
  // to the width.
  EXPECT_DOUBLE_EQ(flaps.masa_okladki_g, (2 * 145 + 15.7 + 160) / 1000.0 * 0.205 * 300);
  EXPECT_DOUBLE_EQ(flaps.masa_bloku_g, soft.masa_bloku_g);

  BookBody odd = book_body(301, 145, 205, offset);
  // The body reports the padded count, and its mass uses the same 151 sheets as the spine.
  EXPECT_EQ(odd.stron, 302);
  EXPECT_DOUBLE_EQ(odd.masa_bloku_g, 151 * 0.029725 * 80);
  EXPECT_EQ(odd.uwagi.front(), odd_note(301));

  // An unknown binding is labelled with its raw name. The material passed in is used as given,
  // hence 150 g, even though it belongs to hard bindings.
  BookBody unknown = book_body(300, 145, 205, offset, "spiralna", COVER_STOCKS.at("okleina-kreda-150"));
  EXPECT_EQ(unknown.oprawa, "spiralna");
  EXPECT_DOUBLE_EQ(unknown.masa_okladki_g, (2 * 145 + 15.0) / 1000.0 * 0.205 * 150);  // no boards
  EXPECT_EQ(unknown.uwagi, (Notes{"Nieznany typ oprawy „spiralna” — policzono sam blok."}));
}

TEST(PrepressComparePapers, SortedBySpineStably) {
  // One row for each paper in the table, with the glued binding when none is named.
  auto rows = compare_papers(300, 145, 205);
  ASSERT_EQ(rows.size(), 42u);
  // The thinnest sheet comes first: 150 × 0.082 + 0.7 = 13.0 mm.
  EXPECT_EQ(rows[0].dump(), ojson({{"klucz", "kreda-blysk-90"},
                                   {"papier", "Kreda satynowa (Arctic Silk+) 90 g"},
                                   {"kartka_mm", 0.082},
                                   {"grzbiet_mm", 13.0},
                                   {"masa_g", 419.9}})
                                .dump());
  EXPECT_EQ(rows[1]["klucz"], "kreda-mat-90");
  EXPECT_EQ(rows[1]["grzbiet_mm"], 13.75);
  EXPECT_EQ(rows.back()["klucz"], "holmen-cream20-90");
  EXPECT_EQ(rows.back()["grzbiet_mm"], 26.8);
  // Returns the row index of a paper, or the number of rows when the key is absent, so a result
  // must be a real index before it is used to read a row.
  auto pos = [&](const std::string& key) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i]["klucz"] == key) return i;
    return rows.size();
  };
  // The same paper, size and binding gave 15.7 mm and 375.5 g in the book body test, so both
  // routes must agree.
  EXPECT_EQ(rows[pos("offset-80")]["grzbiet_mm"], 15.7);
  EXPECT_EQ(rows[pos("offset-80")]["masa_g"], 375.5);
  EXPECT_EQ(rows[pos("offset-100")]["grzbiet_mm"], 19.45);
  EXPECT_EQ(rows[pos("kreda-blysk-130")]["grzbiet_mm"], 19.45);
  // Both sheets are 0.125 mm thick and tie at 150 × 0.125 + 0.7 = 19.45. The earlier table entry
  // must stay first, which an unstable sort would not guarantee.
  EXPECT_EQ(pos("offset-100") + 1, pos("kreda-blysk-130"));
  EXPECT_EQ(pos("vol-80-2.0") + 1, pos("ecco-cream20-80"));
  EXPECT_EQ(rows[pos("munken-cream15-70")]["kartka_mm"], 0.105);
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_LE(rows[i - 1]["grzbiet_mm"].get<double>(), rows[i]["grzbiet_mm"].get<double>());

  // The comparison always uses the soft default cover: a hard binding adds only boards and spine.
  auto hard = compare_papers(300, 145, 205, "twarda", 2.0);
  ASSERT_EQ(hard.size(), 42u);
  EXPECT_EQ(hard[0]["klucz"], "kreda-blysk-90");
  // The block of 12.3 mm gains two boards of 2 mm in place of the glue allowance.
  EXPECT_EQ(hard[0]["grzbiet_mm"], 16.3);
  BookBody b = book_body(300, 145, 205, PAPERS.at("kreda-blysk-90"), "twarda");
  // The book body was built without naming a material, so the equal mass shows that the comparison
  // uses the same default cover.
  EXPECT_EQ(hard[0]["masa_g"], b.masa_g());
}

}  // namespace
}  // namespace tarvo::core
