// Line-fitting benchmark: a generated Polish novel of about 300 pages in the default layout, typeset
// once (the single pass) and then put through the line-fitting passes as the export runs them.
// Prints the passes, their time against one fresh compile of the book, the widows and orphans
// before and after, and the page counts; ends with status 1 when a target is missed.
//
// Targets: at most 10 % of the single pass's widows and orphans left; at most one page more than
// the single pass; the passes' whole cost within 2.5 × one fresh compile.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/export/dociaganie.hpp"
#include "core/export/typst_out.hpp"
#include "core/export/typst_pdf.hpp"
#include "core/export/typst_src.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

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
        ch.blocks.push_back(Block(BlockType::DIALOGUE, "—\u00a0" + prose.zdanie() + " — " + prose.slowo() + " " + prose.slowo() + "."));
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

}  // namespace

int main() {
  util::TempDir dir("bench-fitting");
  const fs::path typ = dir.path() / "powiesc.typ", pdf = dir.path() / "powiesc.pdf";
  Book book = novel(20, 108);
  const Layout lay;
  const double wciecie = lay.indent_em * lay.size_pt;
  const std::string font = resolve_font(lay.font).first;

  int passes = 0;
  const Zrodlo zrodlo = [&](const Korekty* korekty) {
    SourceOptions o;
    o.font_name = font;
    if (korekty) {
      o.korekty = *korekty;
      ++passes;
    }
    return build_typst_source(book, lay, o);
  };

  try {
    // One fresh compile: a newly started worker that has compiled nothing yet.
    util::write_atomic(typ, zrodlo(nullptr));
    stop_worker();
    start_worker();
    auto t0 = Clock::now();
    kompiluj(typ, pdf);
    const double fresh = seconds(t0);

    const std::vector<Problem> single = problemy(pdf, lay.size_pt, wciecie);
    const int single_pages = pages(pdf);

    // The passes, exactly as the export runs them after its first compile.
    t0 = Clock::now();
    const util::ojson report = _dociagnij(book, lay, typ, pdf, zrodlo);
    const double cost = seconds(t0);

    const std::vector<Problem> fitted = problemy(pdf, lay.size_pt, wciecie);
    const int fitted_pages = pages(pdf);

    auto ks = kinds(single), kf = kinds(fitted);
    const int w0 = ks["wdowa"] + ks["sierota"], w1 = kf["wdowa"] + kf["sierota"];
    const double left = w0 ? 100.0 * w1 / w0 : 0.0;
    const double ratio = cost / fresh;

    std::printf("dociąganie: powieść %d stron, %zu akapitów do korekty\n", single_pages, akapity(book).size());
    std::printf("dociąganie: kompilacja od zera          %8.2f s\n", fresh);
    std::printf("dociąganie: przebiegi                   %8d (%.2f s na przebieg)\n", passes, passes ? cost / passes : 0.0);
    std::printf("dociąganie: czas przebiegów             %8.2f s\n", cost);
    std::printf("dociąganie: stosunek do kompilacji      %8.2f × (cel: najwyżej 2.5 ×)\n", ratio);
    std::printf("dociąganie: wdowy i sieroty             %4d → %d (%.1f %%, cel: najwyżej 10 %%)\n", w0, w1, left);
    std::printf("dociąganie: wszystkie problemy          %4zu → %zu (poprawione %lld)\n", single.size(), fitted.size(),
                report["poprawione"].get<long long>());
    for (const auto& [k, n] : ks) std::printf("dociąganie:   %-14s %4d → %d\n", k.c_str(), n, kf[k]);
    std::printf("dociąganie: strony                      %4d → %d (cel: najwyżej o 1 więcej)\n", single_pages, fitted_pages);

    const bool ok = left <= 10.0 && fitted_pages <= single_pages + 1 && ratio <= 2.5;
    std::printf("dociąganie: %s\n", ok ? "CELE OSIĄGNIĘTE" : "CELE NIEOSIĄGNIĘTE");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dociąganie: błąd: %s\n", e.what());
    return 2;
  }
}
