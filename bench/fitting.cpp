// Line-fitting benchmark: three generated Polish novels (about 300 pages, 20 chapters of 45
// paragraphs with dialogue, and an annotated one of some 400 notes), the real manuscripts of the
// corpus (the notes-heavy novel from its DOCX, the ballads from theirs under the poetry genre, and
// the novel as plain text, each in a run's default layout; the novel also, untargeted, in the
// layout of no answers at all), each typeset in a fresh worker and fitted as the export fits it,
// three times. A row per book: pages, widows and orphans (per 100 pages; of verse, by stanza), the
// other kinds, leftovers the report says were never tried (and how many say why), pages running
// past the text block, and the fitting's cost against one fresh compile (medians of the three
// rounds, ratios within a round); whether every round gave the same file. Ends with status 1 when
// a target is missed.
//
// Targets, for each book: at most 2 widows and orphans per 100 pages; no leftover untried without
// a stated reason; no page running past the text block; no other kind more often than before; no
// page more; the same PDF (apart from its dates) every time; the fitting within 1.6 × one fresh
// compile on the 300-page novel and the notes-heavy one.
//
// Then the real novel in both its forms (the corpus text, and the same as Markdown with scene
// breaks) read as a run reads it, on every built-in trim in a new user's layout, in its typeface
// and in New Computer Modern: a row per case and the sums, against at most 3 % of the widows and
// orphans left over the sixteen cases of each form and no page ending below or (no chapter's last)
// above the text block's last line, each row saying how many of those left were never tried
// (TARVO_BEZ_TABELI=1 leaves the table out; TARVO_TYLKO=name measures only the books whose name
// holds it, "tabela" only the table).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/dociaganie_detail.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/presets.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"
#include "core/sklad/typst_src.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

#include "../tests/support/lalka.hpp"
#include "../tests/support/proza.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using Clock = std::chrono::steady_clock;

namespace {

// Chapters of narration and dialogue with scene breaks and now and then a footnote.
Book novel(int chapters, int paragraphs) {
  test_support::Proza prose(20240611);
  Book b;
  b.meta.title = "Lalki i ludzie";
  b.meta.author = "Anna Nowak";
  for (int c = 1; c <= chapters; ++c) {
    Chapter ch("Rozdział " + std::to_string(c));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int p = 0; p < paragraphs; ++p) {
      if (p > 0 && p % 17 == 0) ch.blocks.push_back(Block(BlockType::SCENE_BREAK, ""));
      if (p % 5 == 3)
        ch.blocks.push_back(
            Block(BlockType::DIALOGUE, "—\u00a0" + prose.zdanie() + " — " + prose.slowo() + " " + prose.slowo() + "."));
      Block para(BlockType::PARAGRAPH, prose.akapit(1, 6));
      if (p % 23 == 7) {
        para.text += "\u0004";
        para.meta["przypisy"] = util::ojson::array({prose.zdanie()});
      }
      ch.blocks.push_back(std::move(para));
    }
    b.chapters.push_back(std::move(ch));
  }
  return b;
}

// An annotated novel: narration and dialogue with a note in every fifth paragraph and a second
// one now and then, of one to six lines, every twentieth note running long enough to be broken
// over a page.
Book annotated_novel(int chapters, int paragraphs) {
  test_support::Proza prose(20251228);
  Book b;
  b.meta.title = "Przypisy do ludzi";
  b.meta.author = "Jan Kowalski";
  int notes = 0;
  auto note = [&]() { return ++notes % 20 == 0 ? prose.akapit(8, 14) : prose.akapit(1, 4); };
  for (int c = 1; c <= chapters; ++c) {
    Chapter ch("Rozdział " + std::to_string(c));
    ch.blocks.push_back(Block(BlockType::CHAPTER, ch.title));
    for (int p = 0; p < paragraphs; ++p) {
      if (p % 6 == 4)
        ch.blocks.push_back(Block(BlockType::DIALOGUE, "—\u00a0" + prose.zdanie() + " — " + prose.slowo() + "."));
      Block para(BlockType::PARAGRAPH, prose.akapit(1, 6));
      if (p % 5 == 1) {
        util::ojson n = util::ojson::array({note()});
        if (p % 13 == 6) {
          para.text = prose.akapit(1, 2) + "\u0004 " + para.text;
          n.push_back(note());
        }
        para.text += "\u0004";
        para.meta["przypisy"] = std::move(n);
      }
      ch.blocks.push_back(std::move(para));
    }
    b.chapters.push_back(std::move(ch));
  }
  return b;
}

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::map<std::string, int> kinds(const std::vector<Problem>& p) {
  std::map<std::string, int> m;
  for (const Problem& x : p) ++m[x.rodzaj];
  return m;
}

// The faults a reader of the PDF counts: the page ends of its lines, and where a paragraph of the
// book is a stanza (its lines ended by hand), the stanza as the unit: its last line alone at a
// page's top or its first alone at a foot is a widow or an orphan, a line inside it is none.
std::vector<Problem> faults(const fs::path& pdf, const Book& book, const Layout& lay) {
  auto [strony, found] = analiza(pdf, lay.size_pt, lay.indent_em * lay.size_pt);
  std::vector<std::string> texts;
  std::vector<bool> stanza;
  for (const Block* b : akapity(book)) {
    texts.push_back(_znormalizuj(b->text));
    stanza.push_back(b->text.find('\n') != std::string::npos);
  }
  if (std::find(stanza.begin(), stanza.end(), true) != stanza.end())
    _zwrotki(found, strony, _akapity_wierszy(strony, texts), stanza);
  return found;
}

int pages(const fs::path& pdf) { return util::pdf::Document::open(pdf).page_count(); }

// The manuscript's paragraphs (blank lines between them) under its chapter headings ("I. Jak
// wygląda firma…"); what stands before the first heading is left out.
Book manuscript(const fs::path& txt) {
  static const util::Regex heading("^[IVXL]+\\. \\S");
  Book b;
  b.meta.title = "Lalka";
  b.meta.author = "Bolesław Prus";
  for (std::string p : util::split(util::read_file(txt), "\n\n")) {
    p = util::strip(p);
    if (p.empty()) continue;
    if (heading.search(p) && util::cp_length(p) < 200) {
      b.chapters.emplace_back(p);
      b.chapters.back().blocks.push_back(Block(BlockType::CHAPTER, p));
    } else if (!b.chapters.empty()) {
      const bool dialogue = util::starts_with(p, "— ");
      if (dialogue) p = "—\u00a0" + p.substr(std::string("— ").size());
      b.chapters.back().blocks.push_back(Block(dialogue ? BlockType::DIALOGUE : BlockType::PARAGRAPH, p));
    }
  }
  return b;
}

// The file without the dates it carries and the instance identifier Typst derives from them.
std::string without_dates(const fs::path& pdf) {
  static const util::Regex dates(
      "D:[0-9]{14}[^)]*|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.+Z-]+|InstanceID>[^<]*<|/ID \\[ ?\\([^)]*\\) \\([^)]*\\) "
      "?\\]");
  return dates.replace(util::read_file(pdf), "");
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Pages whose last body line stands more than 0.5 pt below the text block's last line (the most
// common last line of the pages filled to the full count): the text eats the bottom margin; and
// pages ending more than 0.5 pt above it that are no chapter's last (the page after opens a
// chapter, or none follows): the spread is uneven. A chapter's opening page (its first line lower
// than the full pages' first) sets its lines on a grid of its own under the heading and is left out.
std::pair<int, int> uneven_pages(const fs::path& pdf, double size_pt) {
  const auto strony = wiersze_stron(pdf, size_pt);
  std::size_t full = 0;
  for (const auto& w : strony) full = std::max(full, w.size());
  auto most_common = [&](auto at) {
    std::map<double, int> seen;
    for (const auto& w : strony)
      if (!w.empty() && w.size() == full) ++seen[at(w)];
    double y = 0;
    int most = 0;
    for (const auto& [v, n] : seen)
      if (n > most) y = v, most = n;
    return y;
  };
  const double bottom = most_common([](const auto& w) { return w.back().y; });
  const double top = most_common([](const auto& w) { return w.front().y; });
  auto opens = [&](std::size_t s) {
    return s >= strony.size() || strony[s].empty() || strony[s].front().y < top - size_pt;
  };
  int low = 0, high = 0;
  for (std::size_t s = 0; s < strony.size(); ++s) {
    const auto& w = strony[s];
    if (w.empty() || opens(s)) continue;
    low += w.back().y < bottom - 0.5;
    high += w.back().y > bottom + 0.5 && !opens(s + 1);
  }
  return {low, high};
}

int long_pages(const fs::path& pdf, double size_pt) { return uneven_pages(pdf, size_pt).first; }

// What a book's row shows: the first compile's and the fitted PDF's figures, the leftovers the
// report says were never tried (and of those, how many carry a stated reason: any field beyond
// the leftover's own four), and the fitting's cost against one fresh compile, medians of the rounds.
struct Result {
  int passes = 0, w0 = 0, w1 = 0, pages0 = 0, pages1 = 0, untried = 0, untried_reason = 0, long0 = 0, long1 = 0;
  std::map<std::string, int> others0, others1;
  double fresh = 0, cost = 0, ratio = 0;
  bool same = true;
};

constexpr int ROUNDS = 3;

// Typesets `book` in `dir` ROUNDS times, each in a fresh worker, and fits it as the export does;
// prints its row.
Result measure(const char* name, const Book& book, const Layout& lay, const fs::path& dir) {
  const fs::path typ = dir / "ksiazka.typ", pdf = dir / "ksiazka.pdf";
  Result r;
  SourceOptions o;
  o.font_name = resolve_font(lay.font).first;
  const std::string zrodlo = build_typst_source(book, lay, o);
  int passes = 0;
  const WejsciaPlanu wejscia = [&](const Korekty& korekty) {
    ++passes;
    return wejscia_planu(korekty, lay);
  };
  std::vector<double> fresh, cost, ratio;
  std::string first;
  for (int round = 0; round < ROUNDS; ++round) {
    // One fresh compile: a newly started worker that has compiled nothing yet.
    util::write_atomic(typ, zrodlo);
    stop_worker();
    start_worker();
    auto t0 = Clock::now();
    kompiluj(typ, pdf);
    fresh.push_back(seconds(t0));
    std::vector<Problem> single;
    if (round == 0) {
      single = faults(pdf, book, lay);
      r.pages0 = pages(pdf);
      r.long0 = long_pages(pdf, lay.size_pt);
    }
    // The passes, exactly as the export runs them after its first compile.
    passes = 0;
    t0 = Clock::now();
    const util::ojson report = _dociagnij(book, lay, typ, pdf, wejscia);
    cost.push_back(seconds(t0));
    ratio.push_back(cost.back() / fresh.back());
    if (round > 0) {
      r.same = r.same && without_dates(pdf) == first;
      continue;
    }
    first = without_dates(pdf);
    r.passes = passes;
    const std::vector<Problem> fitted = faults(pdf, book, lay);
    r.pages1 = pages(pdf);
    r.long1 = long_pages(pdf, lay.size_pt);
    auto ks = kinds(single), kf = kinds(fitted);
    r.w0 = ks["wdowa"] + ks["sierota"];
    r.w1 = kf["wdowa"] + kf["sierota"];
    for (const char* k : {"lustro", "rynna", "przeniesienie"}) r.others0[k] = ks[k], r.others1[k] = kf[k];
    for (const auto& z : report["zostalo"])
      if (!z.value("proba", true)) {
        ++r.untried;
        r.untried_reason += z.size() > 4;
      }
  }
  r.fresh = median(fresh);
  r.cost = median(cost);
  r.ratio = median(ratio);
  const double na100 = r.pages1 ? 100.0 * r.w1 / r.pages1 : 0.0;
  std::printf(
      "dociąganie [%s]: strony %d → %d | wdowy+sieroty %d → %d (%.1f na 100 stron) | lustro/rynna/przen. "
      "%d/%d/%d → %d/%d/%d | nietknięte %d (z powodem %d) | długie strony %d → %d | przebiegi %d | koszt %.2f × "
      "(mediana z %d: dociąganie %.2f s, kompilacja od zera %.2f s) | drugi raz: %s\n",
      name, r.pages0, r.pages1, r.w0, r.w1, na100, r.others0["lustro"], r.others0["rynna"], r.others0["przeniesienie"],
      r.others1["lustro"], r.others1["rynna"], r.others1["przeniesienie"], r.untried, r.untried_reason, r.long0,
      r.long1, r.passes, r.ratio, ROUNDS, r.cost, r.fresh, r.same ? "ten sam PDF" : "INNY PDF");
  return r;
}

// Prints the book's figures beside the targets; true when it meets them all. `max_ratio` 0: the
// cost has no target for this book.
bool targets(const char* name, Result r, double max_ratio) {
  const double na100 = r.pages1 ? 100.0 * r.w1 / r.pages1 : 0.0;
  bool others_ok = true;
  for (const auto& [k, n] : r.others1) others_ok = others_ok && n <= r.others0[k];
  const bool cost_ok = max_ratio <= 0 || r.ratio <= max_ratio;
  std::printf(
      "dociąganie [%s]: cele: wdowy i sieroty najwyżej 2 na 100 stron (jest %.1f), nietknięte bez powodu 0 (jest "
      "%d), długie strony 0 (jest %d), inne rodzaje nie częściej (%s), stron nie więcej (jest %+d), ten sam PDF "
      "(%s)",
      name, na100, r.untried - r.untried_reason, r.long1, others_ok ? "tak" : "NIE", r.pages1 - r.pages0,
      r.same ? "tak" : "NIE");
  if (max_ratio > 0) std::printf(", koszt najwyżej %.1f × (jest %.2f ×)", max_ratio, r.ratio);
  std::printf("\n");
  return na100 <= 2.0 && r.untried == r.untried_reason && r.long1 == 0 && others_ok && r.pages1 <= r.pages0 && r.same &&
         cost_ok;
}

// The layout a run gives `book` by default (with `genre` when not empty), the gutter set from the
// real page count as the run sets it.
Layout run_layout(const Book& book, const std::string& genre, const fs::path& dir) {
  Answers a;
  if (!genre.empty()) a.genre = genre;
  Layout lay = build_layout(a);
  Book copy = book;
  ExportOptions plain;
  plain.dociaganie = false;
  const long long stron = export_pdf(copy, lay, dir / "_stron.pdf", plain)["stron"].get<long long>();
  fs::remove(dir / "_stron.pdf");
  lay.margin_inner_mm = gutter_for(stron);
  return lay;
}

// One case of the table: the book typeset once and fitted, in a fresh worker.
struct Przypadek {
  int wo0 = 0, wo1 = 0, pages0 = 0, pages1 = 0;
  std::map<std::string, int> inne0, inne1;
  double fresh = 0, cost = 0;
  long long poprawione = 0;
  int nietkniete = 0;  // widows and orphans left that fitting never tried
  int dlugie = 0;      // pages of the fitted book running past the text block
  int krotkie = 0;     // and ending above it, no chapter's last
};

Przypadek przypadek(const Book& book, const Layout& lay, const fs::path& dir) {
  const fs::path typ = dir / "ksiazka.typ", pdf = dir / "ksiazka.pdf";
  const std::string font = resolve_font(lay.font).first;
  SourceOptions o;
  o.font_name = font;
  Przypadek r;
  util::write_atomic(typ, build_typst_source(book, lay, o));
  stop_worker();
  start_worker();
  auto t0 = Clock::now();
  kompiluj(typ, pdf);
  r.fresh = seconds(t0);
  auto ks = kinds(faults(pdf, book, lay));
  r.pages0 = pages(pdf);
  t0 = Clock::now();
  const util::ojson raport =
      _dociagnij(book, lay, typ, pdf, [&](const Korekty& korekty) { return wejscia_planu(korekty, lay); });
  r.cost = seconds(t0);
  auto kf = kinds(faults(pdf, book, lay));
  r.pages1 = pages(pdf);
  std::tie(r.dlugie, r.krotkie) = uneven_pages(pdf, lay.size_pt);
  r.poprawione = raport["poprawione"].get<long long>();
  for (const auto& z : raport["zostalo"])
    if ((z["rodzaj"] == "wdowa" || z["rodzaj"] == "sierota") && !z["proba"].get<bool>()) ++r.nietkniete;
  r.wo0 = ks["wdowa"] + ks["sierota"];
  r.wo1 = kf["wdowa"] + kf["sierota"];
  for (const char* k : {"lustro", "rynna", "przeniesienie"}) r.inne0[k] = ks[k], r.inne1[k] = kf[k];
  return r;
}

// The trim × typeface table of the real novel in both forms; true when each form meets the targets.
bool tabela(const fs::path& txt) {
  util::TempDir dir("bench-fitting");
  const std::pair<const char*, Book> formy[] = {
      {"tekst", test_support::wczytaj_rekopis(txt)},
      {"markdown", test_support::wczytaj_rekopis(test_support::lalka_markdown(txt, dir.path()))},
  };
  bool ok = true;
  std::printf(
      "dociąganie [tabela]: forma     krój                 format     wdowy+sieroty  lustro/rynna/przen.      "
      "strony      poprawione  koszt    nietknięte  długie/krótkie\n");
  for (const auto& [forma, book] : formy) {
    int wo0 = 0, wo1 = 0;
    bool inne_ok = true, strony_ok = true;
    int dlugie = 0, krotkie = 0;
    double koszt_max = 0;
    for (const char* kroj : {"", "New Computer Modern"})
      for (const auto& [trim, wym] : TRIM_SIZES) {
        const Layout lay = test_support::uklad_nowego(book, trim, kroj, dir.path());
        const Przypadek p = przypadek(book, lay, dir.path());
        wo0 += p.wo0;
        wo1 += p.wo1;
        for (const auto& [k, n] : p.inne1) inne_ok = inne_ok && n <= p.inne0.at(k);
        strony_ok = strony_ok && p.pages1 <= p.pages0;
        koszt_max = std::max(koszt_max, p.cost / p.fresh);
        dlugie += p.dlugie;
        krotkie += p.krotkie;
        std::printf(
            "dociąganie [tabela]: %-9s %-20s %-10s %4d → %-4d    %2d/%2d/%2d → %2d/%2d/%2d   %4d → %-4d  %5lld  %5.2f "
            "×  %4d  %6d/%d\n",
            forma, lay.font.c_str(), trim.c_str(), p.wo0, p.wo1, p.inne0.at("lustro"), p.inne0.at("rynna"),
            p.inne0.at("przeniesienie"), p.inne1.at("lustro"), p.inne1.at("rynna"), p.inne1.at("przeniesienie"),
            p.pages0, p.pages1, p.poprawione, p.cost / p.fresh, p.nietkniete, p.dlugie, p.krotkie);
      }
    const double left = wo0 ? 100.0 * wo1 / wo0 : 0.0;
    const bool form_ok = left <= 3.0 && inne_ok && strony_ok && dlugie == 0 && krotkie == 0;
    std::printf(
        "dociąganie [tabela %s]: razem wdowy i sieroty %d → %d (%.1f %%; cel najwyżej 3 %%), inne rodzaje nie "
        "częściej (%s), stron nie więcej (%s), strony dłuższe i krótsze od bloku 0 (jest %d i %d), koszt najwyżej %.2f "
        "× (cel 2 ×)\n",
        forma, wo0, wo1, left, inne_ok ? "tak" : "NIE", strony_ok ? "tak" : "NIE", dlugie, krotkie, koszt_max);
    ok = ok && form_ok;
  }
  return ok;
}

}  // namespace

// Whether the book or table `name` is measured (TARVO_TYLKO).
bool measured(const std::string& name) {
  const char* tylko = std::getenv("TARVO_TYLKO");
  return !tylko || name.find(tylko) != std::string::npos;
}

int main() {
  try {
    util::TempDir dir("bench-fitting");
    bool ok = true;
    if (measured("powieść")) ok = targets("powieść", measure("powieść", novel(20, 108), Layout{}, dir.path()), 1.6);
    if (measured("powieść 20×45"))
      ok = targets("powieść 20×45", measure("powieść 20×45", novel(20, 45), Layout{}, dir.path()), 0) && ok;
    if (measured("powieść z przypisami"))
      ok = targets("powieść z przypisami",
                   measure("powieść z przypisami", annotated_novel(20, 80), Layout{}, dir.path()), 0) &&
           ok;

    // The real manuscripts, when they are at hand, as a run reads them, at its defaults.
    const char* korpus = std::getenv("TARVO_KORPUS");  // another checkout's corpus folder
    const fs::path folder = korpus ? korpus : TARVO_CORPUS_DIR;
    const fs::path lalka = folder / "lalka-tom-1-rozdzialy-1-10.txt";
    struct Ksiazka {
      const char* name;
      const char* file;
      const char* genre;
      double max_ratio;
    };
    for (const Ksiazka& k : {Ksiazka{"Ludzie bezdomni", "ludzie-bezdomni-tom-1.docx", "", 1.6},
                             Ksiazka{"Ballady i romanse", "ballady-i-romanse.docx", "poezja", 0}}) {
      const fs::path plik = folder / k.file;
      if (!measured(k.name)) continue;
      if (!fs::exists(plik)) {
        std::printf("dociąganie: brak rękopisu %s\n", plik.string().c_str());
        continue;
      }
      const Book book = test_support::wczytaj_rekopis(plik);
      ok = targets(k.name, measure(k.name, book, run_layout(book, k.genre, dir.path()), dir.path()), k.max_ratio) && ok;
    }
    if (fs::exists(lalka)) {
      if (measured("Lalka")) {
        const Book book = manuscript(lalka);
        ok = targets("Lalka", measure("Lalka", book, run_layout(book, "", dir.path()), dir.path()), 0) && ok;
        // The same text in the layout the generated novels get (no answers at all): shown beside
        // the run's, not held to the targets, which speak of a book at its defaults.
        targets("Lalka, układ bez odpowiedzi", measure("Lalka, układ bez odpowiedzi", book, Layout{}, dir.path()), 0);
      }
      const char* bez = std::getenv("TARVO_BEZ_TABELI");
      if ((!bez || std::string(bez) != "1") && measured("tabela")) ok = tabela(lalka) && ok;
    } else {
      std::printf("dociąganie: brak rękopisu %s\n", lalka.string().c_str());
    }
    std::printf("dociąganie: %s\n", ok ? "CELE OSIĄGNIĘTE" : "CELE NIEOSIĄGNIĘTE");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dociąganie: błąd: %s\n", e.what());
    return 2;
  }
}
