// Line-fitting benchmark: a generated Polish novel of about 300 pages and the real manuscript of
// the corpus, in the default layout, each typeset once (the single pass) and then fitted as the
// export fits it. Prints the passes, their time against one fresh compile of the same book
// measured in the same run, the problems of each kind and the pages before and after, and whether
// a second fitting gives the same file; ends with status 1 when a target is missed.
//
// Targets, for each book: at most 5 % of the single pass's widows and orphans left; no other kind
// more often than before; no page more; the fitting within 2 × one fresh compile; the same PDF
// (apart from its dates) from a second fitting.
//
// Then the real novel in both its forms (the corpus text, and the same as Markdown with scene
// breaks) read as a run reads it, on every built-in trim in a new user's layout, in its typeface
// and in New Computer Modern: a row per case and the sums, against at most 3 % of the widows and
// orphans left over the sixteen cases of each form, each row saying how many of those left were
// never tried (TARVO_BEZ_TABELI=1 leaves the table out).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/sklad/dociaganie.hpp"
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

double seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::map<std::string, int> kinds(const std::vector<Problem>& p) {
  std::map<std::string, int> m;
  for (const Problem& x : p) ++m[x.rodzaj];
  return m;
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

struct Result {
  int passes = 0, w0 = 0, w1 = 0, pages0 = 0, pages1 = 0;
  double fresh = 0, cost = 0;
  bool others_ok = true, same = false;
};

// The file without the dates it carries and the instance identifier Typst derives from them.
std::string without_dates(const fs::path& pdf) {
  static const util::Regex dates(
      "D:[0-9]{14}[^)]*|[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.+Z-]+|InstanceID>[^<]*<|/ID \\[ ?\\([^)]*\\) \\([^)]*\\) "
      "?\\]");
  return dates.replace(util::read_file(pdf), "");
}

// Typesets `book` once in `dir`, then runs the passes on it; prints what it measured.
Result measure(const char* name, const Book& book, const fs::path& dir) {
  const fs::path typ = dir / "ksiazka.typ", pdf = dir / "ksiazka.pdf";
  const Layout lay;
  const double wciecie = lay.indent_em * lay.size_pt;
  const std::string font = resolve_font(lay.font).first;
  Result r;
  const Zrodlo zrodlo = [&](const Korekty* korekty) {
    SourceOptions o;
    o.font_name = font;
    if (korekty) {
      o.korekty = *korekty;
      ++r.passes;
    }
    return build_typst_source(book, lay, o);
  };

  // One fresh compile: a newly started worker that has compiled nothing yet.
  util::write_atomic(typ, zrodlo(nullptr));
  stop_worker();
  start_worker();
  auto t0 = Clock::now();
  kompiluj(typ, pdf);
  r.fresh = seconds(t0);
  const std::vector<Problem> single = problemy(pdf, lay.size_pt, wciecie);
  r.pages0 = pages(pdf);

  // The passes, exactly as the export runs them after its first compile.
  t0 = Clock::now();
  const util::ojson report = _dociagnij(book, lay, typ, pdf, zrodlo);
  r.cost = seconds(t0);
  const std::vector<Problem> fitted = problemy(pdf, lay.size_pt, wciecie);
  r.pages1 = pages(pdf);

  auto ks = kinds(single), kf = kinds(fitted);
  r.w0 = ks["wdowa"] + ks["sierota"];
  r.w1 = kf["wdowa"] + kf["sierota"];
  for (const char* k : {"lustro", "rynna", "przeniesienie"}) r.others_ok = r.others_ok && kf[k] <= ks[k];

  // The same again from the single pass: the same book must come out.
  const std::string first = without_dates(pdf);
  const int passes = r.passes;
  util::write_atomic(typ, zrodlo(nullptr));
  kompiluj(typ, pdf);
  _dociagnij(book, lay, typ, pdf, zrodlo);
  r.same = without_dates(pdf) == first;
  r.passes = passes;
  std::printf("dociąganie [%s]: %d stron, %zu rozdziałów, %zu akapitów do korekty\n", name, r.pages0,
              book.chapters.size(), akapity(book).size());
  std::printf("dociąganie [%s]: kompilacja od zera          %8.2f s\n", name, r.fresh);
  std::printf("dociąganie [%s]: przebiegi                   %8d (%.2f s na przebieg)\n", name, r.passes,
              r.passes ? r.cost / r.passes : 0.0);
  std::printf("dociąganie [%s]: czas przebiegów             %8.2f s (%.2f × kompilacji od zera)\n", name, r.cost,
              r.cost / r.fresh);
  std::printf("dociąganie [%s]: wdowy i sieroty             %4d → %d (%.1f %%)\n", name, r.w0, r.w1,
              r.w0 ? 100.0 * r.w1 / r.w0 : 0.0);
  std::printf("dociąganie [%s]: wszystkie problemy          %4zu → %zu (poprawione %lld)\n", name, single.size(),
              fitted.size(), report["poprawione"].get<long long>());
  for (const auto& [k, n] : ks) std::printf("dociąganie [%s]:   %-14s %4d → %d\n", name, k.c_str(), n, kf[k]);
  std::printf("dociąganie [%s]: strony                      %4d → %d\n", name, r.pages0, r.pages1);
  std::printf("dociąganie [%s]: drugie dociąganie           %s\n", name, r.same ? "ten sam PDF" : "INNY PDF");
  return r;
}

// Prints the book's figures beside the targets; true when it meets them all.
bool targets(const char* name, const Result& r) {
  const double left = r.w0 ? 100.0 * r.w1 / r.w0 : 0.0, ratio = r.cost / r.fresh;
  std::printf(
      "dociąganie [%s]: cele: wdowy i sieroty najwyżej 5 %% (jest %.1f %%), inne rodzaje nie częściej (%s), "
      "stron nie więcej (jest %+d), koszt najwyżej 2 × kompilacji od zera (jest %.2f ×), ten sam PDF za "
      "drugim razem (%s)\n",
      name, left, r.others_ok ? "tak" : "NIE", r.pages1 - r.pages0, ratio, r.same ? "tak" : "NIE");
  return left <= 5.0 && r.others_ok && r.pages1 <= r.pages0 && ratio <= 2.0 && r.same;
}

// One case of the table: the book typeset once and fitted, in a fresh worker.
struct Przypadek {
  int wo0 = 0, wo1 = 0, pages0 = 0, pages1 = 0;
  std::map<std::string, int> inne0, inne1;
  double fresh = 0, cost = 0;
  long long poprawione = 0;
  int nietkniete = 0;  // widows and orphans left that fitting never tried
};

Przypadek przypadek(const Book& book, const Layout& lay, const fs::path& dir) {
  const fs::path typ = dir / "ksiazka.typ", pdf = dir / "ksiazka.pdf";
  const double wciecie = lay.indent_em * lay.size_pt;
  const std::string font = resolve_font(lay.font).first;
  const Zrodlo zrodlo = [&](const Korekty* korekty) {
    SourceOptions o;
    o.font_name = font;
    if (korekty) o.korekty = *korekty;
    return build_typst_source(book, lay, o);
  };
  Przypadek r;
  util::write_atomic(typ, zrodlo(nullptr));
  stop_worker();
  start_worker();
  auto t0 = Clock::now();
  kompiluj(typ, pdf);
  r.fresh = seconds(t0);
  auto ks = kinds(problemy(pdf, lay.size_pt, wciecie));
  r.pages0 = pages(pdf);
  t0 = Clock::now();
  const util::ojson raport = _dociagnij(book, lay, typ, pdf, zrodlo);
  r.cost = seconds(t0);
  auto kf = kinds(problemy(pdf, lay.size_pt, wciecie));
  r.pages1 = pages(pdf);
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
      "strony      poprawione  koszt    nietknięte\n");
  for (const auto& [forma, book] : formy) {
    int wo0 = 0, wo1 = 0;
    bool inne_ok = true, strony_ok = true;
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
        std::printf(
            "dociąganie [tabela]: %-9s %-20s %-10s %4d → %-4d    %2d/%2d/%2d → %2d/%2d/%2d   %4d → %-4d  %5lld  %5.2f "
            "×  %4d\n",
            forma, lay.font.c_str(), trim.c_str(), p.wo0, p.wo1, p.inne0.at("lustro"), p.inne0.at("rynna"),
            p.inne0.at("przeniesienie"), p.inne1.at("lustro"), p.inne1.at("rynna"), p.inne1.at("przeniesienie"),
            p.pages0, p.pages1, p.poprawione, p.cost / p.fresh, p.nietkniete);
      }
    const double left = wo0 ? 100.0 * wo1 / wo0 : 0.0;
    const bool form_ok = left <= 3.0 && inne_ok && strony_ok;
    std::printf(
        "dociąganie [tabela %s]: razem wdowy i sieroty %d → %d (%.1f %%; cel najwyżej 3 %%), inne rodzaje nie "
        "częściej (%s), stron nie więcej (%s), koszt najwyżej %.2f × (cel 2 ×)\n",
        forma, wo0, wo1, left, inne_ok ? "tak" : "NIE", strony_ok ? "tak" : "NIE", koszt_max);
    ok = ok && form_ok;
  }
  return ok;
}

}  // namespace

int main() {
  try {
    util::TempDir dir("bench-fitting");
    bool ok = targets("powieść", measure("powieść", novel(20, 108), dir.path()));

    // The real manuscript, when it is at hand.
    const char* korpus = std::getenv("TARVO_KORPUS");  // another checkout's corpus folder
    const fs::path lalka = fs::path(korpus ? korpus : TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
    if (fs::exists(lalka)) {
      util::TempDir dir2("bench-fitting");
      ok = targets("Lalka", measure("Lalka", manuscript(lalka), dir2.path())) && ok;
      const char* bez = std::getenv("TARVO_BEZ_TABELI");
      if (!bez || std::string(bez) != "1") ok = tabela(lalka) && ok;
    } else {
      std::printf("dociąganie: brak rękopisu %s, tylko powieść\n", lalka.string().c_str());
    }
    std::printf("dociąganie: %s\n", ok ? "CELE OSIĄGNIĘTE" : "CELE NIEOSIĄGNIĘTE");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dociąganie: błąd: %s\n", e.what());
    return 2;
  }
}
