// The line-fitting passes on real typeset books: problems found and corrected, the best pass kept,
// the pass limit and the budget, what is left reported; and one paragraph numbering shared by
// the analysis and the typesetting source.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../support/lalka.hpp"
#include "../../support/proza.hpp"
#include "../../support/typeset.hpp"
#include "core/sklad/dociaganie.hpp"
#include "core/sklad/dociaganie_detail.hpp"
#include "core/sklad/makieta.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "util/files.hpp"
#include "util/os_czasu.hpp"
#include "util/pdf.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using tarvo::util::ojson;

namespace {

// ---------------------------------------------------------------- generated books

using test_support::Proza;

// Chapters of prose with a dialogue line now and then; `pelna` adds what a novel has besides:
// scene breaks, now and then a footnote, a paragraph of one line.
Book powiesc(int rozdzialy, int akapitow, unsigned ziarno, bool pelna = false) {
  Proza proza(ziarno);
  Book b;
  b.meta.title = "Próba";
  b.meta.author = "Autor Testowy";
  for (int r = 0; r < rozdzialy; ++r) {
    Chapter ch("Rozdział " + std::to_string(r + 1));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int p = 0; p < akapitow; ++p) {
      if (pelna && p > 0 && p % 13 == 0) ch.blocks.push_back(Block(BlockType::SCENE_BREAK, ""));
      if (p % 5 == 3)
        ch.blocks.push_back(Block(BlockType::DIALOGUE, "—\u00a0" + proza.zdanie() + " — powiedział cicho."));
      Block para(BlockType::PARAGRAPH, pelna && p % 11 == 5 ? proza.zdanie() : proza.akapit(1, 6));
      if (pelna && p % 9 == 4) {
        para.text += "\u0004";
        para.meta["przypisy"] = ojson::array({proza.zdanie()});
      }
      ch.blocks.push_back(std::move(para));
    }
    b.chapters.push_back(std::move(ch));
  }
  return b;
}

std::map<std::string, int> ile_rodzajow(const std::vector<Problem>& p) {
  std::map<std::string, int> m;
  for (const Problem& x : p) ++m[x.rodzaj];
  return m;
}

int wdowy_i_sieroty(const std::vector<Problem>& p) {
  auto m = ile_rodzajow(p);
  return m["wdowa"] + m["sierota"];
}

bool zawiera(std::string_view w, std::string_view co) { return w.find(co) != std::string_view::npos; }
bool konczy(std::string_view w, std::string_view co) {
  return w.size() >= co.size() && w.substr(w.size() - co.size()) == co;
}

class Przebiegi : public ::testing::Test {
 protected:
  util::TempDir dir_{"dociaganie"};
  Layout lay_;
  double wciecie() const { return lay_.indent_em * lay_.size_pt; }
};

TEST_F(Przebiegi, WidowsAndOrphansFoundOnTheirPagesAndCorrectedInLaterPasses) {
  Book book = powiesc(2, 30, 7);
  ExportOptions bez;
  bez.dociaganie = false;
  const ojson r0 = export_pdf(book, lay_, dir_.path() / "raz.pdf", bez);
  const auto [strony, przed] = analiza(dir_.path() / "raz.pdf", lay_.size_pt, wciecie());
  std::vector<Problem> probl = przed;
  const auto akap = akapity(book);
  przypisz(probl, akap, &strony);
  ASSERT_GE(wdowy_i_sieroty(probl), 2);

  // Each widow is the last line of its paragraph at the top of its page, the paragraph running
  // over from the previous page; each orphan the first line of one at the bottom, running on.
  for (const Problem& p : probl) {
    if (p.rodzaj != "wdowa" && p.rodzaj != "sierota") continue;
    ASSERT_TRUE(p.akapit) << p.strona << " " << p.tekst;
    const std::string tekst = _znormalizuj(akap[static_cast<std::size_t>(*p.akapit)]->text);
    const auto& ta = strony[static_cast<std::size_t>(p.strona - 1)];
    if (p.rodzaj == "wdowa") {
      EXPECT_EQ(ta.front().tekst, p.tekst);
      EXPECT_TRUE(konczy(tekst, _znormalizuj(p.tekst))) << p.tekst;
      EXPECT_TRUE(zawiera(tekst, _znormalizuj(strony[static_cast<std::size_t>(p.strona - 2)].back().tekst)))
          << p.strona;
    } else {
      EXPECT_EQ(ta.back().tekst, p.tekst);
      EXPECT_EQ(tekst.rfind(_znormalizuj(p.tekst), 0), 0u) << p.tekst;
      EXPECT_TRUE(zawiera(tekst, _znormalizuj(strony[static_cast<std::size_t>(p.strona)].front().tekst))) << p.strona;
    }
  }

  ExportOptions z;
  z.dociaganie = true;
  const ojson r1 = export_pdf(book, lay_, dir_.path() / "dociagniety.pdf", z);
  const auto po = problemy(dir_.path() / "dociagniety.pdf", lay_.size_pt, wciecie());
  EXPECT_LT(wdowy_i_sieroty(po), wdowy_i_sieroty(probl));
  EXPECT_LE(r1["stron"].get<int>(), r0["stron"].get<int>() + 1);

  // The report lists what the final PDF still has, page by page, with the descriptions.
  const ojson& raport = r1["dociaganie"];
  EXPECT_EQ(raport["poprawione"].get<int>(), static_cast<int>(przed.size() - po.size()));
  ASSERT_EQ(raport["zostalo"].size(), po.size());
  for (std::size_t i = 0; i < po.size(); ++i) {
    EXPECT_EQ(raport["zostalo"][i]["strona"].get<int>(), po[i].strona);
    EXPECT_EQ(raport["zostalo"][i]["rodzaj"].get<std::string>(), po[i].rodzaj);
    EXPECT_EQ(raport["zostalo"][i]["opis"].get<std::string>(), opis_rodzaju(po[i].rodzaj));
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "dociagniety._najlepszy.pdf"));
  EXPECT_FALSE(fs::exists(dir_.path() / "dociagniety.typ"));
  const auto creator = util::pdf::Document::open(dir_.path() / "dociagniety.pdf").info("Creator");
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator->rfind("Tarvo ", 0), 0u);
}

TEST_F(Przebiegi, ExportRunsThePassesWhenTheArgumentOrTheLayoutSaysSo) {
  Book book = powiesc(2, 30, 7);
  Layout wylaczone = lay_;
  wylaczone.dociaganie = false;
  ExportOptions tak, jak_uklad;
  tak.dociaganie = true;
  EXPECT_EQ(export_pdf(book, wylaczone, dir_.path() / "a.pdf", jak_uklad)["dociaganie"], pusty_raport());
  // The book has page-end problems either way, so the report of passes is never empty.
  ASSERT_FALSE(problemy(dir_.path() / "a.pdf", lay_.size_pt, wciecie()).empty());
  EXPECT_NE(export_pdf(book, wylaczone, dir_.path() / "b.pdf", tak)["dociaganie"], pusty_raport());
  EXPECT_NE(export_pdf(book, lay_, dir_.path() / "c.pdf", jak_uklad)["dociaganie"], pusty_raport());
}

// Lines of each paragraph in a typeset PDF, and whether its first line is indented.
std::pair<std::vector<int>, std::vector<bool>> wiersze_akapitow(const fs::path& pdf, const Book& book,
                                                                const Layout& lay) {
  const auto akap = akapity(book);
  std::vector<std::string> teksty;
  for (const Block* b : akap) teksty.push_back(_znormalizuj(b->text));
  auto strony = wiersze_stron(pdf, lay.size_pt);
  _oznacz_wciecia(strony, lay.indent_em * lay.size_pt);
  const auto seg = _akapity_wierszy(strony, teksty);
  std::vector<int> n(akap.size(), 0);
  std::vector<bool> wciety(akap.size(), false);
  for (std::size_t s = 0; s < seg.size(); ++s)
    for (std::size_t i = 0; i < seg[s].size(); ++i)
      if (seg[s][i] >= 0) {
        const auto a = static_cast<std::size_t>(seg[s][i]);
        if (n[a]++ == 0) wciety[a] = strony[s][i].wciety;
      }
  return {n, wciety};
}

// For each chapter, the pages its body lines take (first to last).
std::vector<int> strony_rozdzialow(const fs::path& pdf, const Book& book, const Layout& lay) {
  const auto akap = akapity(book);
  std::vector<std::string> teksty;
  std::vector<int> rozdzial;
  for (std::size_t r = 0; r < book.chapters.size(); ++r)
    for (const Block& b : book.chapters[r].blocks)
      if (akapit_do_korekty(b)) {
        teksty.push_back(_znormalizuj(b.text));
        rozdzial.push_back(static_cast<int>(r));
      }
  const auto seg = _akapity_wierszy(wiersze_stron(pdf, lay.size_pt), teksty);
  std::vector<int> od(book.chapters.size(), -1), do_(book.chapters.size(), -1);
  for (std::size_t s = 0; s < seg.size(); ++s)
    for (int id : seg[s])
      if (id >= 0) {
        const auto r = static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(id)]);
        if (od[r] < 0) od[r] = static_cast<int>(s);
        do_[r] = static_cast<int>(s);
      }
  std::vector<int> out;
  for (std::size_t r = 0; r < od.size(); ++r) out.push_back(od[r] < 0 ? 0 : do_[r] - od[r] + 1);
  return out;
}

TEST_F(Przebiegi, APlanGivenAsInputsSetsTheBookAsTheSameCorrectionsWrittenInTheSourceDid) {
  // Corrections of every kind of paragraph (the drop cap, dialogue, a footnote, tighter and looser),
  // given to the one source as inputs, against the same corrections written into the source.
  Book book = powiesc(2, 26, 11, true);
  Layout lay = lay_;
  lay.dropcap = true;
  lay.tracking_em = 0.004;
  lay.word_spacing = 1.05;
  const auto akap = akapity(book);
  const auto jak = ustawienia_akapitow(book, lay);
  Korekty plan;
  for (std::size_t a = 0; a < akap.size(); a += 3)
    plan[static_cast<int>(a)] = a % 2 ? ZMIANY.at(-1).back() : ZMIANY.at(1).back();
  SourceOptions o;
  o.font_name = resolve_font(lay.font).first;
  const std::string zrodlo = build_typst_source(book, lay, o);
  std::string w_zrodle = zrodlo;
  for (const auto& [a, k] : plan) {
    const auto ai = static_cast<std::size_t>(a);
    std::string m = _render_block(*akap[ai], lay, jak[ai].pierwszy);
    m.pop_back();
    const std::string forma = "#ak(" + std::to_string(a) + ")[" + m + "];\n";
    const std::size_t at = w_zrodle.find(forma);
    ASSERT_NE(at, std::string::npos) << a;
    w_zrodle.replace(at, forma.size(), _render_block(*akap[ai], lay, jak[ai].pierwszy, k));
  }
  const fs::path typ = dir_.path() / "k.typ", pdf = dir_.path() / "k.pdf";
  util::write_atomic(dir_.path() / "e.typ", w_zrodle);
  kompiluj(dir_.path() / "e.typ", dir_.path() / "e.pdf");
  util::write_atomic(typ, zrodlo);
  kompiluj(typ, dir_.path() / "bez.pdf");
  // Through one session, as line fitting compiles: the plan, then none again.
  const Sesja sesja = sesja_kompilatora(typ, pdf);
  sesja.zloz(wejscia_planu(plan, lay));
  auto linie = [&](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& strona : wiersze_stron(p, lay.size_pt))
      for (const Wiersz& w : strona)
        out.push_back(w.tekst + " @" + std::to_string(w.x0) + "," + std::to_string(w.x1) + "," + std::to_string(w.y));
    return out;
  };
  const auto z_planem = linie(pdf), bez = linie(dir_.path() / "bez.pdf");
  EXPECT_EQ(z_planem, linie(dir_.path() / "e.pdf"));
  EXPECT_NE(z_planem, bez);
  sesja.zloz({});
  EXPECT_EQ(linie(pdf), bez);
}

TEST_F(Przebiegi, TheProbeCountsTheLinesTheBookWillHave) {
  // Every paragraph of a book measured tightened, as it is and loosened, against the book typeset
  // each way: indented or not (after the heading, after a scene break), dialogue, with a footnote,
  // of one line.
  const Book book = powiesc(2, 26, 11, true);
  const auto akap = akapity(book);
  const fs::path typ = dir_.path() / "k.typ", pdf = dir_.path() / "k.pdf";
  const std::string font = resolve_font(lay_.font).first;
  auto zloz = [&](std::optional<Korekta> k, const fs::path& out) {
    SourceOptions o;
    o.font_name = font;
    Korekty plan;
    if (k)
      for (std::size_t a = 0; a < akap.size(); ++a) plan[static_cast<int>(a)] = *k;
    util::write_atomic(typ, build_typst_source(book, lay_, o));
    kompiluj(typ, out, wejscia_planu(plan, lay_));
    return wiersze_akapitow(out, book, lay_);
  };
  const auto [n0, wciety] = zloz(std::nullopt, pdf);
  const auto nT = zloz(ZMIANY.at(-1).back(), dir_.path() / "t.pdf").first;
  const auto nL = zloz(ZMIANY.at(1).back(), dir_.path() / "l.pdf").first;
  std::vector<std::pair<int, int>> wpisy;
  for (std::size_t a = 0; a < akap.size(); ++a)
    for (int k : {-1, 0, 1}) wpisy.emplace_back(static_cast<int>(a), k);
  const auto n = _wiersze_w_sondzie(book, lay_, sesja_kompilatora(typ, pdf).zapytaj, dir_.path() / "sonda.typ", wpisy);
  ASSERT_EQ(n.size(), wpisy.size());
  int zmian = 0, bez_wciecia = 0, z_przypisem = 0, jednowierszowych = 0;
  for (std::size_t e = 0; e < wpisy.size(); ++e) {
    const auto [nr, k] = wpisy[e];
    const auto a = static_cast<std::size_t>(nr);
    const int w_ksiazce = k < 0 ? nT[a] : k > 0 ? nL[a] : n0[a];
    ASSERT_GT(w_ksiazce, 0) << nr;
    EXPECT_EQ(n[e], w_ksiazce) << "paragraph " << nr << " direction " << k << ": " << akap[a]->text;
    zmian += k != 0 && w_ksiazce != n0[a];
    if (k == 0) {
      bez_wciecia += !wciety[a];
      z_przypisem += ustawione(akap[a]->meta, "przypisy");
      jednowierszowych += n0[a] == 1;
    }
  }
  // The book holds every kind the table names, and some corrections really change a count.
  EXPECT_GE(bez_wciecia, 4);
  EXPECT_GE(z_przypisem, 4);
  EXPECT_GE(jednowierszowych, 2);
  EXPECT_GE(zmian, 5);
}

// The probe laid out ahead, from the source alone, answers what the probe itself would: only the
// paragraphs with a note (whose number counts the notes before it) are set again, and under
// another layout everything is.
TEST_F(Przebiegi, TheProbeAheadAnswersAsTheProbeItselfDoes) {
  const Book book = powiesc(2, 26, 11, true);
  const auto akap = akapity(book);
  const fs::path typ = dir_.path() / "k.typ", pdf = dir_.path() / "k.pdf";
  const Sesja sesja = sesja_kompilatora(typ, pdf);
  const SondaWstepna wstepna = _sonda_wstepna(book, lay_, sesja.zapytaj, dir_.path() / "wstepna.typ");
  std::vector<std::pair<int, int>> wpisy;
  int z_przypisem = 0;
  for (std::size_t a = 0; a < akap.size(); a += 2) {
    wpisy.emplace_back(static_cast<int>(a), a % 4 ? 1 : -1);
    z_przypisem += zawiera(akap[a]->text, "\u0004");
  }
  ASSERT_GE(z_przypisem, 2);
  Layout szerszy = lay_;
  szerszy.margin_outer_mm -= 4;
  for (const Layout* l : {&lay_, &szerszy}) {
    const Layout& lay = *l;
    SCOPED_TRACE(l == &lay_ ? "the same layout" : "another layout");
    const fs::path sonda = dir_.path() / "sonda.typ";
    std::vector<std::string> ustawione_teraz;  // the entries the probe set itself
    const Zapytaj liczy = [&](const fs::path& t, const std::string& etykieta) {
      const std::string zrodlo = util::read_file(t);
      for (std::size_t at = zrodlo.find("#tarvo-sonda("); at != std::string::npos;
           at = zrodlo.find("#tarvo-sonda(", at + 1))
        if (zrodlo.compare(at, 14, "#tarvo-sonda(-") != 0) ustawione_teraz.push_back(zrodlo.substr(at, zrodlo.find('\n', at) - at));
      return sesja.zapytaj(t, etykieta);
    };
    const auto sama = _wiersze_w_sondzie(book, lay, sesja.zapytaj, sonda, wpisy);
    const auto z_wstepna = _wiersze_w_sondzie(book, lay, liczy, sonda, wpisy, &wstepna);
    EXPECT_EQ(z_wstepna, sama);
    if (l == &lay_) {
      ASSERT_EQ(ustawione_teraz.size(), static_cast<std::size_t>(z_przypisem));
      for (const std::string& u : ustawione_teraz) EXPECT_TRUE(zawiera(u, "#footnote[")) << u;
    } else {
      EXPECT_EQ(ustawione_teraz.size(), wpisy.size());
    }
  }
}

// Line fitting's probe is laid out on a lane of its own while the first compile runs, not after it,
// and the book is the one the probe after the first compile gives.
TEST_F(Przebiegi, TheProbeIsLaidOutBesideTheFirstCompile) {
  const Book book = powiesc(3, 40, 5, true);
  {
    const TrzeciPas pas;
    start_worker();  // its start is not what is looked at
  }
  util::os_czasu_wlacz();
  ExportOptions o;
  o.dociaganie = true;
  o.sonda_obok = true;
  const ojson obok = export_pdf(book, lay_, dir_.path() / "k.pdf", o);
  const std::vector<util::Odcinek> os = util::os_czasu_zbierz();
  o.sonda_obok = false;
  const ojson po = export_pdf(book, lay_, dir_.path() / "po.pdf", o);
  EXPECT_GT(obok["dociaganie"]["poprawione"].get<long long>(), 0);
  EXPECT_EQ(obok["dociaganie"], po["dociaganie"]);
  auto linie = [&](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& strona : wiersze_stron(p, lay_.size_pt))
      for (const Wiersz& w : strona) out.push_back(w.tekst + " @" + std::to_string(w.x1) + "," + std::to_string(w.y));
    return out;
  };
  EXPECT_EQ(linie(dir_.path() / "k.pdf"), linie(dir_.path() / "po.pdf"));
  std::optional<double> pierwszy_koniec, sonda_od;
  for (const util::Odcinek& m : os) {
    if (!pierwszy_koniec && m.nazwa.starts_with("typst 1 compile ") && konczy(m.nazwa, "/k.typ"))
      pierwszy_koniec = m.koniec;
    if (m.nazwa.starts_with("typst 3 query ") && konczy(m.nazwa, "/k._sonda_wstepna.typ")) sonda_od = m.od;
  }
  ASSERT_TRUE(pierwszy_koniec && sonda_od);
  EXPECT_LT(*sonda_od, *pierwszy_koniec);
}

TEST_F(Przebiegi, TheProbeSetsEveryKindOfParagraphAsTheBookDoes) {
  // Each kind many times over, of many lengths, so that some of each stand where an indent wrongly
  // given or taken moves a word to another line. Subheadings stand for headings, as a chapter has
  // one; the drop-cap layout sets the chapter's first paragraph with an initial.
  enum Rodzaj { PO_NAGLOWKU, PIERWSZY, WCIETY, DIALOG, PO_SCENIE, Z_PRZYPISEM, JEDNOWIERSZOWY, RODZAJOW };
  const char* const nazwy[] = {"after a heading",     "first in chapter", "indented", "dialogue",
                               "after a scene break", "with a footnote",  "one line"};
  Proza proza(29);
  Book book;
  std::vector<Rodzaj> rodzaj;
  auto akapit = [&](Chapter& ch, Rodzaj r, BlockType typ, std::string t) {
    Block b(typ, std::move(t));
    if (r == Z_PRZYPISEM) {
      b.text += "\u0004";
      b.meta["przypisy"] = ojson::array({proza.zdanie()});
    }
    ch.blocks.push_back(std::move(b));
    rodzaj.push_back(r);
  };
  for (int c = 0; c < 8; ++c) {
    Chapter ch("Rozdział " + std::to_string(c + 1));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    akapit(ch, PIERWSZY, BlockType::PARAGRAPH, proza.akapit(1, 3));
    for (int j = 0; j < 6; ++j) {
      ch.blocks.push_back(Block(BlockType::CHAPTER, "Część " + std::to_string(j + 1), 2));
      akapit(ch, PO_NAGLOWKU, BlockType::PARAGRAPH, proza.akapit(1, 3));
      akapit(ch, WCIETY, BlockType::PARAGRAPH, proza.akapit(1, 3));
      akapit(ch, DIALOG, BlockType::DIALOGUE, "—\u00a0" + proza.akapit(1, 2));
      ch.blocks.push_back(Block(BlockType::SCENE_BREAK, ""));
      akapit(ch, PO_SCENIE, BlockType::PARAGRAPH, proza.akapit(1, 3));
      akapit(ch, Z_PRZYPISEM, BlockType::PARAGRAPH, proza.akapit(1, 3));
      akapit(ch, JEDNOWIERSZOWY, BlockType::PARAGRAPH, "Tak " + proza.slowo() + " " + proza.slowo() + ".");
    }
    book.chapters.push_back(std::move(ch));
  }
  const auto akap = akapity(book);
  ASSERT_EQ(akap.size(), rodzaj.size());
  const std::string font = resolve_font(lay_.font).first;
  Layout inicjal = lay_;
  inicjal.dropcap = true;
  for (const Layout& lay : {lay_, inicjal}) {
    SCOPED_TRACE(lay.dropcap ? "drop cap" : "plain");
    const fs::path typ = dir_.path() / "k.typ", pdf = dir_.path() / "k.pdf";
    SourceOptions o;
    o.font_name = font;
    util::write_atomic(typ, build_typst_source(book, lay, o));
    kompiluj(typ, pdf);
    const auto [n0, wciety] = wiersze_akapitow(pdf, book, lay);
    // The same book with every paragraph indented: where it breaks differently the indent matters.
    Layout wszystkie = lay;
    wszystkie.first_para_indent = true;
    util::write_atomic(typ, build_typst_source(book, wszystkie, o));
    kompiluj(typ, dir_.path() / "w.pdf");
    const auto nW = wiersze_akapitow(dir_.path() / "w.pdf", book, wszystkie).first;

    std::vector<std::pair<int, int>> wpisy;
    for (std::size_t a = 0; a < akap.size(); ++a) wpisy.emplace_back(static_cast<int>(a), 0);
    const auto n = _wiersze_w_sondzie(book, lay, sesja_kompilatora(typ, pdf).zapytaj, dir_.path() / "sonda.typ", wpisy);
    ASSERT_EQ(n.size(), akap.size());
    std::vector<int> czule(RODZAJOW, 0), jedna(RODZAJOW, 0), ile(RODZAJOW, 0);
    for (std::size_t a = 0; a < akap.size(); ++a) {
      const Rodzaj r = rodzaj[a];
      ASSERT_GT(n0[a], 0) << a;
      EXPECT_EQ(n[a], n0[a]) << nazwy[r] << ", paragraph " << a << ": " << akap[a]->text;
      ++ile[r];
      czule[r] += nW[a] != n0[a];
      jedna[r] += n0[a] == 1;
      // The book itself sets the kinds as the table names them.
      const bool bez = r == PO_NAGLOWKU || r == PIERWSZY || r == PO_SCENIE;
      if (n0[a] > 1 && !(lay.dropcap && r == PIERWSZY)) {
        EXPECT_EQ(wciety[a], !bez) << nazwy[r] << ", paragraph " << a;
      }
    }
    // The chapter's first paragraph follows its heading as the others follow theirs.
    EXPECT_GE(czule[PO_NAGLOWKU] + czule[PIERWSZY], 1) << "no paragraph after a heading whose lines the indent changes";
    EXPECT_GE(czule[PO_SCENIE], 1) << "no paragraph after a scene break whose lines the indent changes";
    EXPECT_EQ(jedna[JEDNOWIERSZOWY], ile[JEDNOWIERSZOWY]);
  }
}

TEST_F(Przebiegi, FittingARealBookKeepsItsChaptersAndGivesTheSameBookTwice) {
  Book book = powiesc(3, 70, 21, true);
  ExportOptions bez, z;
  bez.dociaganie = false;
  z.dociaganie = true;
  const ojson r0 = export_pdf(book, lay_, dir_.path() / "raz.pdf", bez);
  auto przed = ile_rodzajow(problemy(dir_.path() / "raz.pdf", lay_.size_pt, wciecie()));
  ASSERT_GE(przed["wdowa"] + przed["sierota"], 4);
  const ojson r1 = export_pdf(book, lay_, dir_.path() / "a.pdf", z);
  const ojson r2 = export_pdf(book, lay_, dir_.path() / "b.pdf", z);
  auto po = ile_rodzajow(problemy(dir_.path() / "a.pdf", lay_.size_pt, wciecie()));
  EXPECT_LT(po["wdowa"] + po["sierota"], przed["wdowa"] + przed["sierota"]);
  for (const char* rodzaj : {"lustro", "rynna", "przeniesienie"}) EXPECT_LE(po[rodzaj], przed[rodzaj]) << rodzaj;
  EXPECT_LE(r1["stron"].get<int>(), r0["stron"].get<int>());
  const auto rozdz0 = strony_rozdzialow(dir_.path() / "raz.pdf", book, lay_);
  const auto rozdz1 = strony_rozdzialow(dir_.path() / "a.pdf", book, lay_);
  ASSERT_EQ(rozdz0.size(), rozdz1.size());
  for (std::size_t r = 0; r < rozdz0.size(); ++r) EXPECT_LE(rozdz1[r], rozdz0[r]) << "chapter " << r;

  // The same manuscript and settings give the same file, apart from the dates it carries and the
  // instance identifier Typst derives from them.
  EXPECT_EQ(r1["dociaganie"], r2["dociaganie"]);
  static const util::Regex daty(
      "D:[0-9]{14}[^)]*|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.+Z-]+|InstanceID>[^<]*<|/ID \\[ ?\\([^)]*\\) \\([^)]*\\) "
      "?\\]");
  auto bez_dat = [&](const fs::path& p) { return daty.replace(util::read_file(p), ""); };
  EXPECT_TRUE(bez_dat(dir_.path() / "a.pdf") == bez_dat(dir_.path() / "b.pdf"));
}

TEST_F(Przebiegi, TheNovelIsFittedOnEveryTrimAndTypefaceANewUserGets) {
  // A few cases of the trim × typeface table bench_fitting prints in full: the Markdown form with
  // its scene breaks on the trims where fitting once gave up (nothing corrected at 125 × 195, a
  // stop after a third of the faults at 6 × 9 in), the plain text in the other typeface, and the
  // plain text where fitting once added a fault of another kind: at B5 a moved page break showed
  // a word ending two lines that the break had kept apart, at 135 × 205 a correction traded a
  // word ending two lines for one starting two. And the plain text at the default trim, where
  // three widows and orphans once stayed whose pages and the two before hold no paragraph that
  // gains or loses a line: the cure lies further back, or after the fault, where a change the
  // other way keeps the later page breaks; at most one may stay.
  const auto txt = test_support::lalka_korpus();
  if (!txt) GTEST_SKIP() << "the corpus novel is not at hand";
  const Book md = test_support::wczytaj_rekopis(test_support::lalka_markdown(*txt, dir_.path()));
  const Book tekst = test_support::wczytaj_rekopis(*txt);
  struct Przypadek {
    const Book* book;
    const char* trim;
    const char* font;
    int najwyzej = -1;  // widows and orphans that may stay; -1: a tenth of those before
  };
  for (const Przypadek& p :
       {Przypadek{&md, "125x195", ""}, Przypadek{&md, "6x9in", ""}, Przypadek{&tekst, "5x8in", "New Computer Modern"},
        Przypadek{&tekst, "B5", ""}, Przypadek{&tekst, "135x205", ""}, Przypadek{&tekst, "A5", "", 1}}) {
    const Layout lay = test_support::uklad_nowego(*p.book, p.trim, p.font, dir_.path());
    SCOPED_TRACE(std::string(p.book == &md ? "markdown " : "text ") + p.trim + " " + lay.font);
    Book book = *p.book;
    ExportOptions bez, z;
    bez.dociaganie = false;
    z.dociaganie = true;
    const ojson r0 = export_pdf(book, lay, dir_.path() / "raz.pdf", bez);
    const ojson r1 = export_pdf(book, lay, dir_.path() / "z.pdf", z);
    const double wciecie = lay.indent_em * lay.size_pt;
    auto przed = ile_rodzajow(problemy(dir_.path() / "raz.pdf", lay.size_pt, wciecie));
    auto po = ile_rodzajow(problemy(dir_.path() / "z.pdf", lay.size_pt, wciecie));
    const int wo0 = przed["wdowa"] + przed["sierota"], wo1 = po["wdowa"] + po["sierota"];
    ASSERT_GE(wo0, 10);
    EXPECT_GT(r1["dociaganie"]["poprawione"].get<int>(), 0);
    EXPECT_LE(wo1 * 10, wo0) << wo0 << " -> " << wo1;
    if (p.najwyzej >= 0) {
      EXPECT_LE(wo1, p.najwyzej) << wo0 << " -> " << wo1;
    }
    EXPECT_LE(r1["stron"].get<int>(), r0["stron"].get<int>());
    for (const char* rodzaj : {"lustro", "rynna", "przeniesienie"}) EXPECT_LE(po[rodzaj], przed[rodzaj]) << rodzaj;
    // Nothing is left untried without a reason, and no page that runs past the text block goes
    // unreported.
    std::set<long long> dlugie_w_raporcie;
    for (const auto& z : r1["dociaganie"]["zostalo"]) {
      if (!z["proba"].get<bool>()) {
        EXPECT_TRUE(z.contains("powod")) << z.dump();
      }
      if (z["rodzaj"] == "dluga") dlugie_w_raporcie.insert(z["strona"].get<long long>());
    }
    const auto strony = wiersze_stron(dir_.path() / "z.pdf", lay.size_pt);
    std::map<double, int> doly;
    for (const auto& w : strony)
      if (!w.empty()) ++doly[w.back().y];
    double dol = 0;
    for (int ile = 0; const auto& [y, n] : doly)
      if (n > ile) dol = y, ile = n;
    for (std::size_t k = 0; k < strony.size(); ++k)
      if (!strony[k].empty() && strony[k].back().y < dol - 5) {
        EXPECT_TRUE(dlugie_w_raporcie.count(static_cast<long long>(k) + 1)) << "page " << k + 1;
      }
  }
}

// Text of every line of a page drawn with letter spacing well above the normal.
std::vector<std::string> rozstrzelone(const fs::path& pdf) {
  std::vector<std::string> out;
  const auto doc = util::pdf::Document::open(pdf);
  for (int s = 0; s < doc.page_count(); ++s) {
    const auto tp = doc.text_page(s);
    std::string linia;
    double odstepy = 0;
    int ile = 0;
    double baza = 0;
    const util::pdf::Char* prev = nullptr;
    auto zamknij = [&] {
      if (ile >= 2 && odstepy / ile > 1.5) out.push_back(linia);
      linia.clear();
      odstepy = 0;
      ile = 0;
      prev = nullptr;
    };
    for (const auto& c : tp.chars) {
      if (prev && std::abs(c.origin.y - baza) > 1) zamknij();
      baza = c.origin.y;
      if (jest_bialy(c.c)) {
        prev = nullptr;
        continue;
      }
      if (prev) {
        odstepy += c.box.x0 - prev->box.x1;
        ++ile;
      }
      linia += util::to_utf8(c.c);
      prev = &c;
    }
    zamknij();
  }
  return out;
}

TEST_F(Przebiegi, CorrectionLandsOnTheParagraphTheAnalysisNamed) {
  Proza proza(3);
  Book book;
  book.front_matter.push_back(Block(BlockType::PARAGRAPH, "Słowo wstępne w przedtekście, liczone nigdzie."));
  Chapter r1("Pierwszy");
  r1.blocks.push_back(Block(BlockType::CHAPTER, "Pierwszy"));
  r1.blocks.push_back(Block(BlockType::PARAGRAPH, proza.akapit(3, 3)));
  r1.blocks.push_back(Block(BlockType::PARAGRAPH, ""));
  r1.blocks.push_back(Block(BlockType::PARAGRAPH, " \u00a0\u202f\t "));
  r1.blocks.push_back(Block(BlockType::PARAGRAPH, "Motto przed tekstem rozdziału.", 1, {{"przedtekst", true}}));
  r1.blocks.push_back(Block(BlockType::QUOTE, proza.akapit(1, 1)));
  r1.blocks.push_back(Block(BlockType::PARAGRAPH, proza.akapit(4, 4)));  // the one to correct
  r1.blocks.push_back(Block(BlockType::DIALOGUE, "—\u00a0" + proza.zdanie()));
  book.chapters.push_back(r1);
  Chapter r2("Drugi");
  r2.blocks.push_back(Block(BlockType::PARAGRAPH, "\u00a0"));
  r2.blocks.push_back(Block(BlockType::PARAGRAPH, proza.akapit(3, 3)));
  book.chapters.push_back(r2);
  const Block& cel = book.chapters[0].blocks[6];

  ExportOptions bez;
  bez.dociaganie = false;
  export_pdf(book, lay_, dir_.path() / "bez.pdf", bez);
  // The analysis side: a line of the paragraph, as read from the page, names a paragraph number.
  const auto strony = wiersze_stron(dir_.path() / "bez.pdf", lay_.size_pt);
  std::vector<Problem> probl;
  for (const auto& w : strony)
    for (const Wiersz& l : w)
      if (probl.empty() && _znormalizuj(cel.text).find(_znormalizuj(l.tekst)) != std::string::npos &&
          util::cp_length(_znormalizuj(l.tekst)) > 30)
        probl.push_back({1, "lustro", l.tekst});
  ASSERT_EQ(probl.size(), 1u);
  const auto akap = akapity(book);
  przypisz(probl, akap, &strony);
  ASSERT_TRUE(probl[0].akapit);
  EXPECT_EQ(akap[static_cast<std::size_t>(*probl[0].akapit)], &cel);

  // The typesetting side: that number, handed to the compiler, spaces out exactly that paragraph.
  util::write_atomic(dir_.path() / "z.typ", build_typst_source(book, lay_));
  kompiluj(dir_.path() / "z.typ", dir_.path() / "z.pdf", wejscia_planu({{*probl[0].akapit, {0.3, 100}}}, lay_));
  const auto linie = rozstrzelone(dir_.path() / "z.pdf");
  ASSERT_FALSE(linie.empty());
  std::string razem;
  for (const auto& l : linie) razem += l;
  EXPECT_EQ(_znormalizuj(razem), _znormalizuj(cel.text));
}

// ---------------------------------------------------------------- the driver on designed sources

// One page of nine lines, none indented. `n` adjacent pairs start with the same word (gutters);
// the ends all differ. `wersja` is printed on the last line, so the file on disk can be told.
std::string strona_z_rynnami(int n, const std::string& wersja) {
  static const char* const inne[] = {"Alfa", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"};
  std::string s =
      "#set page(width: 160mm, height: 160mm, margin: 15mm)\n"
      "#set text(lang: \"pl\", font: \"New Computer Modern\", size: 10.5pt)\n"
      "#set par(first-line-indent: 0em, justify: false)\n";
  for (int i = 0; i < 8; ++i) {
    const std::string pierwszy = i <= n ? "Kamienica" : inne[i];
    s += pierwszy + " przy ulicy numer " + std::string(1, static_cast<char>('A' + i)) + " kończy się słowem" +
         std::string(1, static_cast<char>('a' + i)) + " #linebreak()\n";
  }
  return s + "Ostatni wiersz strony to wersja " + wersja + ".\n";
}

// A book whose one paragraph holds every line those pages print.
Book ksiazka_stron() {
  std::string t;
  for (int i = 0; i < 8; ++i)
    for (const std::string p : {"Kamienica", "Alfa", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta", "Theta"})
      t += p + " przy ulicy numer " + std::string(1, static_cast<char>('A' + i)) + " kończy się słowem" +
           std::string(1, static_cast<char>('a' + i)) + " ";
  Book b;
  Chapter ch("Jedyny");
  ch.blocks.push_back(Block(BlockType::PARAGRAPH, t + "Ostatni wiersz strony to wersja."));
  b.chapters.push_back(ch);
  return b;
}

class Kierowca : public ::testing::Test {
 protected:
  util::TempDir dir_{"dociaganie"};
  Layout lay_;
  Book book_ = ksiazka_stron();
  fs::path typ_ = dir_.path() / "Ksiazka_druk.typ";
  fs::path pdf_ = dir_.path() / "Ksiazka_druk.pdf";
  fs::path kopia_ = dir_.path() / "Ksiazka_druk._najlepszy.pdf";
  int wywolan_ = 0;

  void SetUp() override {
    lay_.indent_em = 0;
    zacznij(strona_z_rynnami(5, "A"));
  }
  void zacznij(const std::string& zrodlo) {
    util::write_atomic(typ_, zrodlo);
    kompiluj(typ_, pdf_);
  }
  // Stands for the compiler's inputs of each pass: the source on disk becomes the given one, pass
  // after pass, so that each pass's PDF is the designed page.
  WejsciaPlanu kolejno(std::vector<std::string> zrodla) {
    return [this, zrodla](const Korekty&) {
      const std::size_t i = static_cast<std::size_t>(wywolan_++);
      util::write_atomic(typ_, i < zrodla.size() ? zrodla[i] : zrodla.back());
      return Wejscia{};
    };
  }
  std::string ostatni_wiersz() const {
    const auto strony = wiersze_stron(pdf_, lay_.size_pt);
    return strony.empty() || strony[0].empty() ? std::string() : strony[0].back().tekst;
  }
  static std::vector<int> strony_zostalych(const ojson& raport) {
    std::vector<int> out;
    for (const auto& z : raport["zostalo"]) {
      EXPECT_EQ(z["rodzaj"], "rynna");
      out.push_back(z["strona"].get<int>());
    }
    return out;
  }
};

TEST_F(Kierowca, TheDesignedPagesHaveTheirGutters) {
  auto probl = problemy(pdf_, lay_.size_pt, 0);
  ASSERT_EQ(probl.size(), 5u);
  przypisz(probl, akapity(book_), nullptr);
  for (const Problem& p : probl) {
    EXPECT_EQ(p.rodzaj, "rynna");
    EXPECT_EQ(p.akapit, 0);
  }
}

// A budget large enough for every pass these tests ask for.
constexpr double DUZY_BUDZET = 1000.0;

TEST_F(Kierowca, BestPassIsRestoredWhenTheLastIsWorse) {
  const ojson raport = _dociagnij(book_, lay_, typ_, pdf_,
                                  kolejno({strona_z_rynnami(3, "B"), strona_z_rynnami(4, "C")}), 2, DUZY_BUDZET);
  EXPECT_EQ(wywolan_, 2);
  EXPECT_EQ(raport["poprawione"], 2);
  EXPECT_EQ(strony_zostalych(raport), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(ostatni_wiersz(), "Ostatni wiersz strony to wersja B.");
  EXPECT_FALSE(fs::exists(kopia_));
  // The source stays as the last pass wrote it.
  EXPECT_EQ(util::read_file(typ_), strona_z_rynnami(4, "C"));
  const auto creator = util::pdf::Document::open(pdf_).info("Creator");
  ASSERT_TRUE(creator);
  EXPECT_EQ(creator->rfind("Tarvo ", 0), 0u);
}

TEST_F(Kierowca, ALastPassAsGoodAsTheBestStays) {
  const ojson raport = _dociagnij(book_, lay_, typ_, pdf_,
                                  kolejno({strona_z_rynnami(3, "B"), strona_z_rynnami(3, "C")}), 2, DUZY_BUDZET);
  EXPECT_EQ(raport["poprawione"], 2);
  EXPECT_EQ(raport["zostalo"].size(), 3u);
  EXPECT_EQ(ostatni_wiersz(), "Ostatni wiersz strony to wersja C.");
  EXPECT_FALSE(fs::exists(kopia_));
}

TEST_F(Kierowca, NoPassBetterThanTheFirstCompileSetsItBack) {
  // A fitted book is never worse than the unfitted one: passes with as many and with more
  // problems than the first compile leave its very file in place, unstamped again.
  const auto przed = util::read_file(pdf_);
  const ojson raport = _dociagnij(book_, lay_, typ_, pdf_,
                                  kolejno({strona_z_rynnami(7, "B"), strona_z_rynnami(6, "C")}), 2, DUZY_BUDZET);
  EXPECT_EQ(wywolan_, 2);
  EXPECT_EQ(raport["poprawione"], 0);
  EXPECT_EQ(raport["zostalo"].size(), 5u);
  EXPECT_EQ(util::read_file(pdf_), przed);
  EXPECT_FALSE(fs::exists(kopia_));

  // A pass as good as the first compile stays, as a pass as good as the best does.
  const ojson rowny = _dociagnij(book_, lay_, typ_, pdf_, kolejno({strona_z_rynnami(5, "D")}), 1, DUZY_BUDZET);
  EXPECT_EQ(rowny["zostalo"].size(), 5u);
  EXPECT_EQ(ostatni_wiersz(), "Ostatni wiersz strony to wersja D.");
}

TEST_F(Kierowca, PlanningRunsOutAfterFourAttempts) {
  // The same gutters in every pass: the one fault key gets its four attempts, then planning stops.
  const ojson raport = _dociagnij(book_, lay_, typ_, pdf_, kolejno({strona_z_rynnami(5, "A")}), 200, DUZY_BUDZET);
  EXPECT_EQ(wywolan_, MAX_PROB);
  EXPECT_EQ(raport["poprawione"], 0);
  EXPECT_EQ(strony_zostalych(raport), (std::vector<int>{1, 1, 1, 1, 1}));
  // The report says so: every one of them was tried.
  for (const auto& z : raport["zostalo"]) EXPECT_EQ(z["proba"], true);
}

TEST_F(Kierowca, NoPassesAllowedReportsTheFirstAnalysis) {
  const auto przed = util::read_file(pdf_);
  const ojson raport = _dociagnij(book_, lay_, typ_, pdf_, kolejno({strona_z_rynnami(0, "B")}), 0);
  EXPECT_EQ(wywolan_, 0);
  EXPECT_EQ(raport["poprawione"], 0);
  EXPECT_EQ(raport["zostalo"].size(), 5u);
  EXPECT_EQ(util::read_file(pdf_), przed);
  // Nothing was tried, and the report does not say otherwise.
  for (const auto& z : raport["zostalo"]) EXPECT_EQ(z["proba"], false);
}

TEST_F(Kierowca, TheBudgetCountsPassesNotSeconds) {
  // However slow the machine, the budget alone decides: with none left the first pass still runs
  // and no other; with the default one this one-chapter book gets a single pass too, since each
  // lays out all of it again.
  WejsciaPlanu wolno = [this](const Korekty&) {
    ++wywolan_;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    util::write_atomic(typ_, strona_z_rynnami(4, "B"));
    return Wejscia{};
  };
  ojson raport = _dociagnij(book_, lay_, typ_, pdf_, wolno, 200, 0.0);
  EXPECT_EQ(wywolan_, 1);
  EXPECT_EQ(raport["zostalo"].size(), 4u);
  EXPECT_EQ(ostatni_wiersz(), "Ostatni wiersz strony to wersja B.");

  zacznij(strona_z_rynnami(5, "A"));
  wywolan_ = 0;
  raport = _dociagnij(book_, lay_, typ_, pdf_, kolejno({strona_z_rynnami(4, "B"), strona_z_rynnami(3, "C")}));
  EXPECT_EQ(wywolan_, 1);
  EXPECT_EQ(raport["zostalo"].size(), 4u);
}

TEST_F(Kierowca, NothingToDoLeavesThePdfAlone) {
  // No problems at all: no pass, no new stamp.
  zacznij(strona_z_rynnami(0, "B"));
  const auto przed = util::read_file(pdf_);
  ojson raport = _dociagnij(book_, lay_, typ_, pdf_, kolejno({strona_z_rynnami(5, "C")}));
  EXPECT_EQ(raport, pusty_raport());
  EXPECT_EQ(wywolan_, 0);
  EXPECT_EQ(util::read_file(pdf_), przed);

  // A book without correctable paragraphs: the PDF is not even analysed.
  zacznij(strona_z_rynnami(5, "B"));
  const auto z_rynnami = util::read_file(pdf_);
  Book cytaty;
  cytaty.chapters.push_back(Chapter("R", {Block(BlockType::QUOTE, "Kamienica przy ulicy numer A kończy się")}));
  raport = _dociagnij(cytaty, lay_, typ_, pdf_, kolejno({strona_z_rynnami(0, "C")}));
  EXPECT_EQ(raport, pusty_raport());
  EXPECT_EQ(wywolan_, 0);
  EXPECT_EQ(util::read_file(pdf_), z_rynnami);
}

TEST_F(Kierowca, FailedPassLeavesNoBestCopyBehind) {
  EXPECT_THROW(_dociagnij(book_, lay_, typ_, pdf_, kolejno({strona_z_rynnami(3, "B"), "#let x = (\n"}), 5, DUZY_BUDZET),
               TypstError);
  EXPECT_EQ(wywolan_, 2);
  EXPECT_FALSE(fs::exists(kopia_));
  EXPECT_EQ(ostatni_wiersz(), "Ostatni wiersz strony to wersja B.");
}

}  // namespace

// The plan handed to another PDF of the same text block is the first pass's, given before that
// pass compiles; the plan reported at the end is the one in the PDF that stays.
TEST_F(Kierowca, TheSharedPlanIsThatOfThePdfThatStays) {
  struct Przypadek {
    std::vector<std::string> zrodla;
    int zostaje;  // the pass whose corrections stay: -1 the first compile
  };
  for (const Przypadek& c : {Przypadek{{strona_z_rynnami(3, "B"), strona_z_rynnami(4, "C")}, 0},
                             Przypadek{{strona_z_rynnami(4, "B"), strona_z_rynnami(3, "C")}, 1},
                             Przypadek{{strona_z_rynnami(7, "B"), strona_z_rynnami(6, "C")}, -1}}) {
    SetUp();
    wywolan_ = 0;
    std::vector<Korekty> podane;
    const WejsciaPlanu kolejne = kolejno(c.zrodla);
    const WejsciaPlanu zapisujace = [&](const Korekty& k) {
      podane.push_back(k);
      return kolejne(k);
    };
    std::vector<Korekty> wreczone;
    std::size_t zrodel_przy_wreczeniu = 0;
    Korekty koncowy{{999, {0.0, 100}}};
    WspolnyPlan wspolny;
    wspolny.po_planie = [&](const Korekty& k) {
      wreczone.push_back(k);
      zrodel_przy_wreczeniu = podane.size();
    };
    wspolny.koncowy = &koncowy;
    _dociagnij(book_, lay_, typ_, pdf_, zapisujace, 2, DUZY_BUDZET, &wspolny);
    ASSERT_EQ(podane.size(), 2u);
    ASSERT_EQ(wreczone.size(), 1u);
    EXPECT_EQ(zrodel_przy_wreczeniu, 0u);  // before the first pass's source, and so its compile
    EXPECT_EQ(wreczone[0], podane[0]);
    EXPECT_FALSE(podane[0].empty());
    EXPECT_EQ(koncowy, c.zostaje < 0 ? Korekty{} : podane[static_cast<std::size_t>(c.zostaje)]);
  }
}
