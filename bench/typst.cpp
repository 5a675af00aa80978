// Typst gateway benchmark: a generated Polish novel of about 300 pages, typeset fresh and then again
// through the reusable compiler after a one-word change, as the line-fitting passes do.
// Prints the worker's start time, both compile times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

// Has to stand before the first qpdf header, which reads it to choose between its old
// PointerHolder type and std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>

#include "core/sklad/typst_out.hpp"
#include "../tests/support/proza.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core::export_;
using Clock = std::chrono::steady_clock;

namespace {

// The header and footer work from marks that novel() scatters through the text: numeracja starts
// false, so the front matter carries no running heads or folios until the state is switched on.
// strona_pusta finds the blank page left by a break to an odd page: when a chapter ends on page 11
// and the next opens on 13, page 12 has a heading after it and its last tarvo-koniec on 11, below
// 12, so it stays bare. Renaming a label here means renaming it in novel() too.
const char* kPreamble = R"(#let kap(t) = smallcaps(t)
#set document(title: "Lalki i ludzie", author: "Anna Nowak", keywords: ("ISBN 978-83-0000-000-0", "Wydawnictwo Próbne"))
#let numeracja = state("tarvo-numeracja", false)
#let strona_otwarcia(p) = query(heading.where(level: 1)).any(h => h.location().page() == p)
#let strona_spisu_konc(p) = query(<tarvo-spis>).any(s => s.location().page() <= p)
#let strona_pusta(p) = {
  if not (query(heading.where(level: 1)).any(h => h.location().page() == p + 1)
          or query(<tarvo-spis>).any(s => s.location().page() == p + 1)) { return false }
  let konce = query(<tarvo-koniec>).map(k => k.location().page()).filter(k => k <= p)
  konce.len() > 0 and konce.last() < p
}
#set page(
  width: 145.0mm,
  height: 205.0mm,
  margin: (inside: 18.0mm, outside: 14.0mm, top: 18.0mm, bottom: 20.0mm),
  binding: left,
  header: context {
    let p = here().page()
    if p <= 1 or not numeracja.get() or strona_otwarcia(p) or strona_pusta(p) or strona_spisu_konc(p) { return }
    if calc.odd(p) {
      let nazwa = { let hs = query(selector(heading.where(level: 1)).before(here()))
      let ps = query(selector(<tarvo-pagina>).before(here()))
      if ps.len() > 0 and hs.len() > 0 and ps.last().location().page() >= hs.last().location().page() { ps.last().value }
      else if hs.len() > 0 { hs.last().body } else { [Lalki i ludzie] } }
      align(right, text(size: 0.78em, tracking: 0.04em, kap(nazwa)))
    } else {
      let nazwa = [Anna Nowak]
      align(left, text(size: 0.78em, tracking: 0.04em, kap(nazwa)))
    }
  },
  numbering: "1",
  number-align: center + bottom,
  footer: context {
    let p = here().page()
    if not true or not numeracja.get() or strona_pusta(p) or strona_spisu_konc(p) { return }
    align(center, counter(page).display("1"))
  },
)
#set text(lang: "pl", region: "PL", font: ("EB Garamond", "New Computer Modern"), size: 10.5pt,
  hyphenate: true, spacing: 100.0%, tracking: 0.0em,
  costs: (hyphenation: 60%, runt: 250%, widow: 400%, orphan: 400%))
#set par(justify: true,
  justification-limits: (spacing: (min: 85%, max: 120%), tracking: (min: -0.02em, max: 0.025em)),
  leading: 0.42em, spacing: 0.42em, first-line-indent: (amount: 1.2em, all: false), linebreaks: "optimized")
#set heading(numbering: none)
#show heading.where(level: 1): it => {
  pagebreak(to: "odd", weak: true)
  block(width: 100%, {
    v(4.0em)
    align(center, text(size: 1.45em, weight: "regular", tracking: 0.08em, smallcaps(it.body)))
    v(2.2em)
  })
}
#let scene() = block(width: 100%, { v(1.0em); align(center, text(tracking: 0.5em)[\* \* \*]); v(1.0em) })
)";

// The fixed seed gives the same book on each run of one build, so timings can be compared. Adding,
// dropping or reordering a draw from rng changes all the text after it.
struct Prose {
  std::mt19937 rng{20240611};
  std::string word() { return tarvo::test_support::slowa_prozy()[rng() % tarvo::test_support::slowa_prozy().size()]; }
  std::string sentence() {
    int n = 6 + static_cast<int>(rng() % 14);
    std::string s;
    for (int i = 0; i < n; ++i) {
      std::string w = word();
      // Only an ASCII first letter is raised; a word opening with a letter such as ś starts with a
      // multi-byte UTF-8 sequence and is left as it is. This must come before the underscores are
      // added, since they would hide the letter.
      if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (i) s += (rng() % 9 == 0) ? ", " : " ";
      if (rng() % 40 == 0) w = "_" + w + "_";
      s += w;
    }
    return s + ".";
  }
  std::string paragraph() {
    // Three to seven sentences, each of 6 to 19 words.
    int n = 3 + static_cast<int>(rng() % 5);
    std::string p;
    for (int i = 0; i < n; ++i) p += (i ? " " : "") + sentence();
    return p;
  }
};

// About 300 pages of A5-like pages: front matter with a table of contents, chapters with their own
// running heads, dialogue, scene breaks and footnotes.
std::string novel(int chapters, int paragraphs) {
  Prose prose;
  std::string s = kPreamble;
  s += "\n#v(28%)\n#align(center, text(size: 2.1em, tracking: 0.06em, kap[Lalki i ludzie]))\n";
  s += "#pagebreak()\n#align(center, text(size: 1.3em, kap[Spis treści]))\n#v(2em)\n";
  // The query guards the lookup: on the first layout pass the chapter labels are not placed yet,
  // and asking the counter for a missing label would stop the compile.
  for (int c = 1; c <= chapters; ++c)
    s += "#context par(first-line-indent: 0em, justify: false)[Rozdział " + std::to_string(c) +
         " #box(width: 1fr, repeat[.#h(0.3em)]) #{ if query(<rozdzial-" + std::to_string(c) +
         ">).len() > 0 { counter(page).at(<rozdzial-" + std::to_string(c) + ">).first() } }]\n";
  // The page break comes before the counter reset, so the reset counts from the new page and not
  // from the last page of the contents.
  s += "#metadata(none) <tarvo-koniec>\n#pagebreak()\n#counter(page).update(1)\n#numeracja.update(true)\n";
  for (int c = 1; c <= chapters; ++c) {
    s += "\n= Rozdział " + std::to_string(c) + " <rozdzial-" + std::to_string(c) + ">\n";
    // The header takes its text from this mark when it lies on the page of the latest heading or
    // after it.
    s += "#metadata[Rozdział " + std::to_string(c) + "] <tarvo-pagina>\n\n";
    for (int p = 0; p < paragraphs; ++p) {
      // With 70 paragraphs, scene breaks fall before paragraphs 17, 34, 51 and 68; a chapter does
      // not open with one.
      if (p > 0 && p % 17 == 0) s += "#scene()\n\n";
      if (p % 5 == 3) s += "–\u00a0" + prose.sentence() + " — " + prose.word() + " " + prose.word() + ".\n\n";
      std::string para = prose.paragraph();
      // Paragraphs 7, 30 and 53 of 70 get a footnote, so 26 chapters hold 78.
      if (p % 23 == 7) para += "#footnote[" + prose.sentence() + "]";
      s += para + "\n\n";
    }
    s += "#metadata(none) <tarvo-koniec>\n";
  }
  return s;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes a copy, so the caller's order is kept. The list must not be empty; with the odd counts
// used here the result is the true middle, index 2 of 5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // A writable array, because mkdtemp replaces the X's in place.
  char tmpl[] = "/tmp/tarvo-bench-typst-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  fs::path dir = tmpl;
  fs::path typ = dir / "powiesc.typ", pdf = dir / "powiesc.pdf";
  std::string source = novel(26, 70);
  { std::ofstream(typ, std::ios::binary) << source; }

  try {
    // Start-up of the worker, measured from the start of the process until it reports ready.
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i) {
      stop_worker();
      starts.push_back(std::chrono::duration<double, std::milli>(start_worker()).count());
    }

    // Fresh compile: a freshly started worker that has compiled nothing yet.
    std::vector<double> fresh;
    for (int i = 0; i < 3; ++i) {
      stop_worker();
      start_worker();
      // The clock starts after the worker is up, which leaves start-up out of the compile time.
      auto t0 = Clock::now();
      kompiluj(typ, pdf);
      fresh.push_back(ms_since(t0));
    }

    // Reused compile after a one-word change, as a line-fitting pass does it.
    Zloz zloz = kompilator(typ, pdf);
    // An untimed first run, so that the five timed ones measure recompiling after a change.
    zloz();
    // The spaces on both sides match a whole word, and at + 1 is its first letter. Searching from
    // the middle puts the change deep in the book.
    std::size_t at = source.find(" dom ", source.size() / 2);
    std::vector<double> reused;
    for (int i = 0; i < 5; ++i) {
      // Runs 0, 2 and 4 write "las", runs 1 and 3 "dom", so the source differs from the one
      // compiled just before. Both words have three bytes, which keeps the position valid.
      source.replace(at + 1, 3, i % 2 ? "dom" : "las");
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the clock starts.
      std::ofstream(typ, std::ios::binary | std::ios::trunc) << source;
      auto t0 = Clock::now();
      zloz();
      reused.push_back(ms_since(t0));
    }

    // For example, 3000 ms fresh and 240 ms reused give 8 %, within the target of 10 %.
    double f = median(fresh), r = median(reused), ratio = 100.0 * r / f;
    QPDF q;
    q.processFile(pdf.c_str());
    std::printf("typst: powieść %zu stron, %zu KiB źródła, %zu KiB PDF\n", q.getAllPages().size(), source.size() / 1024,
                static_cast<std::size_t>(fs::file_size(pdf) / 1024));
    std::printf("typst: start procesu pomocniczego   %7.1f ms (mediana z 5; limit 300 ms)\n", median(starts));
    std::printf("typst: kompilacja od zera (kompiluj) %7.1f ms (mediana z 3)\n", f);
    std::printf("typst: ponowna po zmianie słowa      %7.1f ms (mediana z 5)\n", r);
    std::printf("typst: stosunek                      %7.1f %% (cel: najwyżej 10 %%)\n", ratio);
    // Both limits must hold for exit code 0; a missed target gives 1, as an exception does, and a
    // failed mkdtemp gives 2.
    bool ok = ratio <= 10.0 && median(starts) <= 300.0;
    std::printf("typst: %s\n", ok ? "cele osiągnięte" : "CELE NIEOSIĄGNIĘTE");
    stop_worker();
    fs::remove_all(dir);
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "typst: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
}
