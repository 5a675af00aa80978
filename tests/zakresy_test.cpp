// A limited settings row refuses the same values whichever face they come through: the command
// line's options, a project file beside the manuscript, the window's settings map, and the cover.
// Every option of a run and every key the window stores has a row, so no face reads a value the
// table does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#include "cli/commands.hpp"
#include "cli/commands_detail.hpp"
#include "core/druk/format.hpp"
#include "core/ebook/docx_out.hpp"
#include "core/okladka/ustawienia.hpp"
#include "core/projekt/projekt.hpp"
#include "core/sklad/odpowiedzi.hpp"
#include "core/sklad/presets.hpp"
#include "core/sklad/szablony.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "support/env_var.hpp"
#include "support/sample_book.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "util/zakres.hpp"

using namespace tarvo;
using util::ojson;
namespace fs = std::filesystem;

namespace {

struct Wynik {
  int code;
  std::string err;
};

Wynik run(std::vector<std::string> argv) {
  std::ostringstream out, err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  int code = cli::run_command_line(argv);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return {code, err.str()};
}

class Zakresy : public ::testing::Test {
 protected:
  util::TempDir tmp_{"zakresy"};
  test_support::EnvVar home_{"HOME", (tmp_.path() / "dom").c_str()};
  fs::path rekopis_ = tmp_.path() / "m.txt";
  void SetUp() override {
    fs::create_directories(tmp_.path() / "dom");
    util::write_atomic(rekopis_, "Rozdział 1\n\nTekst.\n");
  }
  // A project file beside the manuscript holding `pole` = `v`.
  void projekt(const std::string& pole, double v) {
    ojson p = core::to_json(core::utworz(rekopis_, core::Answers{}, tmp_.path() / "out"));
    p["ustawienia"][pole] = v;
    util::write_atomic(core::sciezka_projektu(rekopis_), util::dump_pretty(p));
  }
};

using Pole = util::Pole<core::Answers>;

std::vector<const Pole*> ograniczone() {
  std::vector<const Pole*> out;
  for (const auto& f : core::answers_pola())
    if (f.zakres) out.push_back(&f);
  return out;
}

// Values no face may take, and the two ends every face takes.
std::vector<double> odrzucane(const util::Zakres& z) { return {-3.0, z.lowest / 2, z.highest + 0.5, z.highest * 10}; }

}  // namespace

// Each face takes a row's value the way a user gives it there and answers the refusal it shows
// (empty when the value was taken). A face that would typeset a whole book with a value it takes
// is asked only for refusals.
struct Twarz {
  std::string nazwa;
  std::function<std::string(const Pole&, const std::string& tekst, double v)> podaj;
  bool tylko_odmowy = false;
};

TEST_F(Zakresy, EveryLimitedAnswerIsRefusedAlikeOnEveryFace) {
  ASSERT_FALSE(ograniczone().empty());
  gui::Api api;
  auto opcja = [&](std::vector<std::string> argv) {
    return [argv](const Pole& f, const std::string& t, double) {
      std::vector<std::string> a = argv;
      a.insert(a.end(), {std::string(f.opcja), t});
      Wynik r = run(a);
      return r.code == 0 ? std::string() : "kod " + std::to_string(r.code) + ": " + r.err;
    };
  };
  // The window: the page's whole map with the row's key set, sent through the bridge the way the
  // page calls it, and read back by the same reader the preview and the typesetting use.
  auto okno = [&](const Pole& f, const std::string&, double v) {
    const std::string klucz(core::okno_odpowiedzi(f.name));
    EXPECT_FALSE(klucz.empty()) << f.name << " has no window key";
    ojson mapa = core::okno_domyslne();
    mapa["sciezka"] = rekopis_.string();
    mapa[klucz] = v;
    const auto o = api.obsluz(ojson{{"nazwa", "stopien_auto"}, {"argumenty", ojson::array({mapa})}}.dump());
    if (!o.ok) return o.tekst;
    const core::Answers a = gui::_answers(api, mapa);
    EXPECT_EQ(a.*std::get<double core::Answers::*>(f.member), v) << "the window took " << v << " as another value";
    return std::string();
  };
  auto projekt_obok = [&](const Pole& f, const std::string&, double v) {
    projekt(std::string(f.name), v);
    Wynik r = run({"skladaj", rekopis_.string(), "--wyjscie", (tmp_.path() / "out").string()});
    fs::remove(core::sciezka_projektu(rekopis_));
    EXPECT_FALSE(fs::exists(tmp_.path() / "out")) << "typeset before the refusal";
    return r.code == 0 ? std::string() : "kod " + std::to_string(r.code) + ": " + r.err;
  };
  const std::vector<Twarz> twarze = {
      {"skladaj", opcja({"skladaj", rekopis_.string(), "--bez-projektu", "--oprawa", "twarda"}), true},
      {"uklad", opcja({"uklad", rekopis_.string()})},
      {"grzbiet", opcja({"grzbiet", "--stron", "300", "--oprawa", "twarda"})},
      {"papiery", opcja({"papiery", "--stron", "300"})},
      {"plik projektu", projekt_obok, true},
      {"okno", okno},
  };
  for (const Pole* f : ograniczone()) {
    ASSERT_FALSE(f->opcja.empty()) << f->name;
    const std::string zakres = util::opis_zakresu(*f->zakres, f->miejsce);
    // The help names the same range.
    EXPECT_NE(std::string(f->pomoc).find(util::liczba_pl(f->zakres->lowest) + "–" +
                                         util::liczba_pl(f->zakres->highest)),
              std::string::npos)
        << f->pomoc;
    for (const Twarz& tw : twarze) {
      for (double v : odrzucane(*f->zakres)) {
        SCOPED_TRACE(tw.nazwa + ": " + std::string(f->name) + " = " + util::format_float(v));
        const std::string b = tw.podaj(*f, util::format_float(v), v);
        EXPECT_NE(b.find(zakres), std::string::npos) << b;
      }
      if (tw.tylko_odmowy) continue;
      for (double v : {f->zakres->lowest, f->zakres->highest}) {
        SCOPED_TRACE(tw.nazwa + ": " + std::string(f->name) + " = " + util::format_float(v));
        EXPECT_EQ(tw.podaj(*f, util::format_float(v), v), "");
      }
    }
  }
}

// The cover's board is the answers' board: its option and its stored map refuse the same.
TEST_F(Zakresy, TheCoverRefusesTheBoardsTheAnswersRefuse) {
  const Pole& tektura = *util::pole(core::answers_pola(), "board_mm");
  const std::string zakres = util::opis_zakresu(*tektura.zakres, tektura.miejsce);
  for (double v : odrzucane(*tektura.zakres)) {
    const std::string t = util::format_float(v);
    Wynik r = run({"okladka", "--stron", "300", "--tektura", t, "--wyjscie", (tmp_.path() / "o.pdf").string()});
    EXPECT_EQ(r.code, 2) << t;
    EXPECT_NE(r.err.find(zakres), std::string::npos) << r.err;
    const auto bledy = core::okladka::sprawdz_okladke(core::okladka::Okladka::from_dict(ojson{{"tektura", v}}));
    EXPECT_NE(util::join(bledy, " ").find(zakres), std::string::npos) << t;
  }
  EXPECT_TRUE(core::okladka::sprawdz_okladke(core::okladka::Okladka::from_dict(ojson{{"tektura", 4.0}})).empty());
}

// A trim the program does not know is refused where its key enters, in one wording, and the writers
// behind those faces say the same should a key reach them another way.
TEST_F(Zakresy, AnUnknownTrimIsRefusedInOneWordingOnEveryFace) {
  const std::string obcy = "146x205";
  const std::string slowa = core::nieznany_format(obcy);
  EXPECT_NE(slowa.find("„146x205”"), std::string::npos) << slowa;
  EXPECT_NE(slowa.find("A5, B5, 145x205"), std::string::npos) << slowa;
  EXPECT_THROW(core::Trim{obcy}, core::NieznanyFormat);
  EXPECT_EQ(core::Trim{}.key(), core::Answers{}.trim);
  EXPECT_EQ(core::Trim{"B5"}.width_mm(), 176.0);

  // The command line's choices come from the same table.
  EXPECT_EQ(run({"papiery", "--stron", "300", "--format", obcy}).code, 2);
  EXPECT_EQ(run({"okladka", "--stron", "300", "--format", obcy, "--wyjscie", (tmp_.path() / "o.pdf").string()}).code, 2);
  EXPECT_EQ(run({"papiery", "--stron", "300", "--format", "B5"}).code, 0);

  // A project file, and the cover it keeps, read as the default trim, each with a note in these words.
  ojson p = core::to_json(core::utworz(rekopis_, core::Answers{}, tmp_.path() / "out"));
  p["ustawienia"]["trim"] = obcy;
  p["okladka"] = ojson{{"format", obcy}, {"stron", 200}};
  util::write_atomic(core::sciezka_projektu(rekopis_), util::dump_pretty(p));
  const auto [projekt, nota] = core::otworz_dla(rekopis_);
  ASSERT_TRUE(projekt.has_value());
  EXPECT_EQ(projekt->answers().trim, std::string(core::DOMYSLNY_FORMAT));
  EXPECT_NE(nota.find(slowa), std::string::npos) << nota;
  EXPECT_NE(nota.find("okładka: " + slowa), std::string::npos) << nota;
  const auto okladka = core::okladka::Okladka::from_dict(projekt->okladka);
  EXPECT_EQ(okladka.format, std::string(core::DOMYSLNY_FORMAT));
  EXPECT_EQ(okladka.stron, 200);
  EXPECT_TRUE(core::okladka::sprawdz_okladke(okladka).empty());

  // The window's settings map.
  gui::Api api;
  try {
    (void)gui::_answers(api, ojson{{"format", obcy}});
    ADD_FAILURE() << "the window took it";
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), slowa);
  }
  EXPECT_EQ(gui::_answers(api, ojson{{"format", "A5"}}).trim, "A5");

  // A cover map from elsewhere (the window's cover page): refused, not typeset at the default
  // trim; its own size stands in for the key.
  const auto bledy = core::okladka::sprawdz_okladke(core::okladka::Okladka::from_dict(ojson{{"format", obcy}}));
  EXPECT_NE(util::join(bledy, " ").find(slowa), std::string::npos) << util::join(bledy, " ");
  EXPECT_TRUE(core::okladka::sprawdz_okladke(
                  core::okladka::Okladka::from_dict(ojson{{"format", obcy}, {"szer", 140.0}, {"wys", 200.0}}))
                  .empty());

  // The writers: the layout's measure, the Typst source's page and the DOCX page.
  core::Layout lay;
  lay.trim = obcy;
  const core::Book book = test_support::sample_book();
  for (const auto& [gdzie, pisz] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"measure", [&] { (void)lay.text_width_mm(); }},
           {"typst", [&] { (void)core::export_::_preamble(book, lay); }},
           {"docx", [&] { (void)core::export_::docx_bytes(book, lay); }}}) {
    try {
      pisz();
      ADD_FAILURE() << gdzie << " took it";
    } catch (const core::NieznanyFormat& e) {
      EXPECT_EQ(e.what(), slowa) << gdzie;
    }
  }
}

TEST_F(Zakresy, EveryOptionOfARunAndEveryStoredWindowKeyHasARow) {
  // The run's own options, and the hidden one kept for old scripts that turns off what is off anyway.
  std::set<std::string> wiersze = {"plik",    "--wyjscie",         "--bez-projektu",          "--zamowienie",
                                   "--klucz", "--zachowaj-zrodlo", "--bez-strony-redakcyjnej"};
  for (const auto& f : core::answers_pola()) wiersze.insert(std::string(f.opcja));
  for (const auto& f : core::layout_pola()) wiersze.insert(std::string(f.opcja));
  for (const auto& f : core::image_watermark_pola()) wiersze.insert(std::string(f.opcja));
  for (const auto& [opcja, pole] : cli::FLAGI_DODATKOWE) {
    wiersze.insert(opcja);
    EXPECT_NE(util::pole(core::answers_pola(), pole), nullptr) << opcja;
  }
  const cli::Parser parser = cli::build_parser();
  for (const auto& c : parser.commands()) {
    if (c.word != "skladaj" && c.word != "uklad") continue;
    for (const auto& a : c.args) EXPECT_TRUE(wiersze.count(a.name)) << c.word << " " << a.name << " has no row";
  }

  std::set<std::string> klucze;
  for (const auto& f : core::answers_pola()) klucze.insert(std::string(core::okno_odpowiedzi(f.name)));
  for (const auto& f : core::layout_pola()) {
    const std::string k(core::okno_ukladu(f.name));
    klucze.insert(k.substr(0, k.find('.')));  // "marginesy.gora" is a key of the map "marginesy"
  }
  for (const auto& k : core::szablony::POLA) EXPECT_TRUE(klucze.count(k)) << k << " has no row";

  // Every control of the page's settings carries a row's key, and the page's starting map (the
  // engine's) holds every key the rows read and no other.
  std::set<std::string> wszystkie;
  for (const auto& p : core::okno_odpowiedzi_pola()) wszystkie.insert(std::string(p.klucz));
  for (const auto& p : core::okno_ukladu_pola()) wszystkie.insert(std::string(p.klucz));
  const std::string strona = util::read_file(fs::path(TARVO_SOURCE_DIR) / "gui" / "index.html");
  std::size_t kontrolek = 0;
  for (std::size_t i = strona.find("data-klucz=\""); i != std::string::npos; i = strona.find("data-klucz=\"", i + 1)) {
    const std::size_t od = i + 12;
    const std::string k = strona.substr(od, strona.find('"', od) - od);
    EXPECT_TRUE(wszystkie.count(k)) << "the page's control " << k << " has no row";
    ++kontrolek;
  }
  EXPECT_GT(kontrolek, 0u);
  std::set<std::string> w_mapie;
  const ojson& d = core::okno_domyslne();
  for (auto it = d.begin(); it != d.end(); ++it) {
    if (!it->is_object() || it.key() != "marginesy") {
      w_mapie.insert(it.key());
      continue;
    }
    for (auto m = it->begin(); m != it->end(); ++m) w_mapie.insert(it.key() + "." + m.key());
  }
  EXPECT_EQ(w_mapie, wszystkie);
}
