/*
 * Pins the findings that sprawdz returns for a cover and the one-sentence verdict that
 * podsumowanie draws from them. A test fills an Okladka, a spine record and, where needed, a Uklad
 * and prepared graphics; texts then flattens the returned JSON so that level, Polish wording and
 * order are compared together. An added, reworded or reordered finding therefore breaks these
 * comparisons. Several tests change one Okladka step by step, so later expectations depend on the
 * assignments before them.
 */
#include "core/okladka/kontrola.hpp"
#include "core/okladka/kontrola_detail.hpp"

#include <gtest/gtest.h>

using namespace tarvo::core::okladka;
using tarvo::util::ojson;

namespace {

const char* NO_ART = "Nie wybrano grafiki okładki — wczytaj jedną grafikę na całą rozkładówkę albo osobno przód i tył.";

// The defaults describe a quiet spine: given and computed widths agree at 15.7 and the value is
// not the printer's, so a test sees only the findings it provokes itself.
ojson spine(double mm, double computed = 15.7, bool printer = false, std::vector<std::string> notes = {}) {
  return {{"mm", mm}, {"wyliczony_mm", computed}, {"z_drukarni", printer}, {"uwagi", notes}};
}

// Joins level and text with a space, for example "blad Brak grafiki tyłu okładki.", so one vector
// comparison covers both and the order too.
std::vector<std::string> texts(const ojson& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r["poziom"].get<std::string>() + " " + r["tekst"].get<std::string>());
  return out;
}

// Takes the spine before the layout, the reverse of sprawdz, because most tests vary only the
// spine.
ojson check(const Okladka& o, const ojson& gz = spine(15.7), const Uklad& u = {},
            const std::vector<std::pair<std::string, const Przygotowana*>>& g = {}) {
  return sprawdz(o, u, gz, g);
}

}  // namespace

TEST(OkladkaKontrola, MissingArtwork) {
  Okladka o;
  o.grzbiet_grafika = "g.jpg";  // a spine picture alone is no artwork
  EXPECT_EQ(texts(check(o)), std::vector<std::string>{std::string("blad ") + NO_ART});
  // Starting again from a fresh Okladka keeps the picture of one case from hiding the error of the
  // next.
  o = Okladka{};
  o.rozkladowka = "r.jpg";
  EXPECT_TRUE(check(o).empty());
  o = Okladka{};
  o.przod = "p.jpg";
  EXPECT_EQ(texts(check(o)), std::vector<std::string>{"blad Brak grafiki tyłu okładki."});
  o = Okladka{};
  o.tyl = "t.jpg";
  EXPECT_EQ(texts(check(o)), std::vector<std::string>{"blad Brak grafiki przodu okładki."});
}

TEST(OkladkaKontrola, OrderOfFindings) {
  Okladka o;
  o.przod = "p.jpg";
  o.tyl = "t.jpg";
  o.kod = true;
  o.isbn = "978-83-01-00000-5";  // wrong check digit
  Przygotowana front, back;
  // The levels are mixed on purpose: the two notes of the front must end up apart, with spine
  // findings between them.
  front.uwagi = {{Poziom::uwaga, "rozdzielczość 120 dpi"}, {Poziom::info, "przycięto"}};
  back.uwagi = {{Poziom::blad, "grafika nie pokrywa pola"}};
  Uklad u;
  u.uwagi = {"notka układu"};
  // The computed 0.0 lies 2.96 from the printer's width, over the allowed 2.0, which brings the
  // info line. Of the two notes, only the one about the paper is expected back, as uwaga.
  const ojson gz = spine(2.96, 0.0, true, {"Skład ma 301 stron, a kartka ma dwie", "Własny papier: zły."});
  const ojson r = sprawdz(o, u, gz, {{"tyl", &back}, {"przod", &front}});
  // Findings are grouped by level: blad, then uwaga, then info. The width 2.96 is written as 3,0
  // in the thin-spine text but as 2,96 in the printer's note.
  EXPECT_EQ(texts(r),
            (std::vector<std::string>{
                "blad Tył: grafika nie pokrywa pola",
                "blad Kod kreskowy włączony, ale ISBN jest pusty albo ma błędną sumę kontrolną.",
                "uwaga Przód: rozdzielczość 120 dpi",
                "uwaga Grzbiet ma 3,0 mm — na tak cienkim nic się nie zmieści; zapytaj drukarnię, czy ta "
                "oprawa jest w ogóle możliwa.",
                "uwaga Własny papier: zły.",
                "info Przód: przycięto",
                "info Drukarnia podała grzbiet 2,96 mm, wyliczenie daje 0 mm — obowiązuje wartość drukarni.",
                "info notka układu",
            }));
  // The exact dump also fixes the key order, poziom before tekst, and Polish letters written as
  // they are, not as escapes.
  EXPECT_EQ(r[0].dump(), R"({"poziom":"blad","tekst":"Tył: grafika nie pokrywa pola"})");
  EXPECT_EQ(podsumowanie(r), "Drukarnia prawdopodobnie odrzuci ten plik — zobacz czerwone punkty.");
}

TEST(OkladkaKontrola, ThresholdsAndQuietCases) {
  Okladka o;
  o.rozkladowka = "r.jpg";
  o.isbn = "123";  // barcode off: no record
  EXPECT_TRUE(check(o).empty());
  o.kod = true;
  // The first twelve digits, weighted 1 and 3 in turn, sum to 66; 4 brings that to 70, so this
  // check digit is right.
  o.isbn = "9788301000004";
  EXPECT_TRUE(check(o).empty());
  // With this binding even a 0.5 mm spine raises no thin-spine warning.
  o.oprawa = "zeszytowa";
  EXPECT_TRUE(check(o, spine(0.5)).empty());
  o.oprawa = "klejona";
  // The limit itself passes. It is compared with the unrounded width, since 2.96 is warned about
  // although it prints as 3,0.
  EXPECT_EQ(check(o, spine(3.0)).size(), 0u);
  EXPECT_EQ(check(o, spine(2.96)).size(), 1u);
  // The printer's spine: exactly 2.0 apart passes, more gives a note with both numbers.
  EXPECT_TRUE(check(o, spine(14.5, 12.5, true)).empty());
  // The gap here is 2.66. The last case repeats the same widths without the printer flag and must
  // stay silent.
  EXPECT_EQ(texts(check(o, spine(15.0, 12.34, true))),
            std::vector<std::string>{
                "info Drukarnia podała grzbiet 15 mm, wyliczenie daje 12,34 mm — obowiązuje wartość drukarni."});
  EXPECT_TRUE(check(o, spine(15.0, 12.34, false)).empty());
}

TEST(OkladkaKontrola, Verdicts) {
  EXPECT_EQ(podsumowanie(ojson::array()), "Wszystko w porządku.");
  // Info notes alone do not change the verdict.
  EXPECT_EQ(podsumowanie(ojson::array({_k(Poziom::info, "a")})), "Wszystko w porządku.");
  EXPECT_EQ(podsumowanie(ojson::array({_k(Poziom::info, "a"), _k(Poziom::uwaga, "b")})),
            "Plik przejdzie, ale sprawdź żółte punkty.");
  // The worst level decides wherever it stands; here the blad comes last in the list.
  EXPECT_EQ(podsumowanie(ojson::array({_k(Poziom::uwaga, "b"), _k(Poziom::blad, "c")})),
            "Drukarnia prawdopodobnie odrzuci ten plik — zobacz czerwone punkty.");
}

// Total ink is judged against the limit of the cover's paper from the paper table.
TEST(OkladkaKontrola, TotalInkAgainstThePapersLimit) {
  Przygotowana ciezka, lekka, podglad;
  ciezka.tac_max = 395.3;
  ciezka.tac_powyzej.assign(401, 0.0);
  // The index is an ink percentage and the value the share of the area above it. The step after
  // 300 makes the two limits read different shares: 40 at 300, 19.7 at 330.
  for (int p = 0; p <= 395; ++p) ciezka.tac_powyzej[std::size_t(p)] = p <= 300 ? 40.0 : 19.7;
  lekka.tac_max = 320.0;
  lekka.tac_powyzej.assign(401, 0.0);
  struct {
    const char* material;
    const Przygotowana* przod;
    std::vector<std::string> want;
  } przypadki[] = {
      {"karton-300",
       &ciezka,
       {"uwaga Przód: Suma farb przekracza 330% (limit dla papieru powlekanego) na 19,7% powierzchni, najwięcej "
        "395,3% — farba może się odbijać i długo schnąć. Poproś grafika o plik z sumą farb najwyżej 330%."}},
      {"offset-okl-300",
       &ciezka,
       {"uwaga Przód: Suma farb przekracza 300% (limit dla papieru niepowlekanego) na 40% powierzchni, najwięcej "
        "395,3% — farba może się odbijać i długo schnąć. Poproś grafika o plik z sumą farb najwyżej 300%."}},
      {"karton-300", &lekka, {}},    // 320 % passes on coated stock
      {"karton-300", &podglad, {}},  // preview graphics are not measured
  };
  for (const auto& c : przypadki) {
    Okladka o;
    // Both sides are named so that no finding about absent artwork joins the list; the ink figures
    // come only from the Przygotowana passed in.
    o.przod = "p.tif";
    o.tyl = "t.tif";
    o.material = c.material;
    EXPECT_EQ(texts(check(o, spine(15.7), {}, {{"przod", c.przod}})), c.want) << c.material;
  }
}

// A note's level goes out as its name and comes back from it; any other text is no level.
TEST(OkladkaKontrola, LevelNames) {
  for (Poziom p : {Poziom::blad, Poziom::uwaga, Poziom::info}) {
    EXPECT_EQ(poziom_z_nazwy(nazwa_poziomu(p)), p);
    EXPECT_EQ(_k(p, "t")["poziom"], std::string(nazwa_poziomu(p)));
  }
  EXPECT_EQ(nazwa_poziomu(Poziom::blad), "blad");
  EXPECT_EQ(nazwa_poziomu(Poziom::uwaga), "uwaga");
  EXPECT_EQ(nazwa_poziomu(Poziom::info), "info");
  // Matching is exact: Polish letters, capitals or a trailing space are enough to give no level.
  for (const char* inne : {"", "błąd", "Blad", "BLAD", "ok", "blad "})
    EXPECT_EQ(poziom_z_nazwy(inne), std::nullopt) << inne;
}

// Front and back drawn apart on white leave the spine and the flaps blank: each gets a note; a
// spine picture, a background colour or one spread picture leave nothing blank.
TEST(OkladkaKontrola, BlankSpineAndFlaps) {
  Okladka o;
  o.przod = "p.jpg";
  o.tyl = "t.jpg";
  Uklad u;
  u.grzbiet = Prost(150, 0, 15.7, 211);
  u.skrzydla = {Prost(0, 0, 80, 211), Prost(400, 0, 80, 211)};
  const std::string grzbiet =
      "uwaga Grzbiet zostanie biały — nie ma grafiki grzbietu, a tło jest białe. Wczytaj grafikę grzbietu albo "
      "wybierz kolor tła.";
  const std::string skrzydla =
      "uwaga Skrzydełka zostaną białe — grafika przodu i tyłu ich nie obejmuje, a tło jest białe. Wczytaj jedną "
      "grafikę na całą rozkładówkę albo wybierz kolor tła.";
  EXPECT_EQ(texts(check(o, spine(15.7), u)), (std::vector<std::string>{grzbiet, skrzydla}));
  // The spine picture removes only the spine's note, as it covers nothing of the flaps.
  o.grzbiet_grafika = "g.jpg";
  EXPECT_EQ(texts(check(o, spine(15.7), u)), (std::vector<std::string>{skrzydla}));
  o.kolor_tla = "#1a3355";
  EXPECT_TRUE(check(o, spine(15.7), u).empty());
  // The reset also drops the background colour, so the silence below is owed to the spread picture
  // alone.
  o = Okladka{};
  o.rozkladowka = "r.jpg";
  EXPECT_TRUE(check(o, spine(15.7), u).empty());
}
