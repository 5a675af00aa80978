// PDF import benchmark: a novel of at least 300 pages typeset by the program's Typst compiler
// (running heads, page numbers, chapter headings, hyphenated justified lines, footnotes), then
// imported. Prints the import time against the floor of merely reading every page's characters
// through MuPDF, and whether the import stays under 1.5 s.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/sklad/typst_out.hpp"
#include "core/importers/pdf_in.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"
#include "../tests/support/rozrzucone.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tarvo;

namespace {

constexpr double TARGET_SECONDS = 1.5;
constexpr double SCATTERED_SECONDS = 1.0;
constexpr double SCATTERED_MB = 200.0;
constexpr int SCATTERED_WORDS = 20000;
constexpr int MIN_PAGES = 300;

struct Unit {
  bool heading;
  std::string text;
};

// The corpus manuscript from its first chapter on: headings ("IV. Powrót") and paragraphs.
std::vector<Unit> corpus_units() {
  std::vector<Unit> out;
  const fs::path file = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  std::ifstream in(file);
  if (!in) return out;
  const util::Regex heading("^[IVXLC]+\\. \\S");
  std::string line;
  bool started = false;
  while (std::getline(in, line)) {
    line = util::strip(line);
    if (line.empty()) continue;
    const bool h = heading.search(line).has_value();
    started |= h;
    if (started) out.push_back({h, util::replace_all(line, "*", "")});
  }
  return out;
}

// Without the corpus: sentences drawn from a fixed word list.
std::vector<Unit> generated_units() {
  static const std::vector<std::string> words = {
      "pan",          "Wokulski",         "sklep",     "subiekt",    "Rzecki",    "powiedział",      "kamienica",
      "ulica",        "towary",           "wieczorem", "przyjaciel", "rachunek",  "półka",           "szuflada",
      "galanteryjny", "przedsiębiorstwo", "Warszawa",  "kupiec",     "spokojnie", "niespodziewanie", "rozmowa",
      "pamiętnik",    "dorożka",          "lampa",     "okno",       "wystawa",   "pieniądze"};
  std::mt19937 rng(7);
  std::vector<Unit> out;
  for (int ch = 1; ch <= 12; ++ch) {
    out.push_back({true, std::to_string(ch) + ". Rozdział próbny"});
    for (int p = 0; p < 60; ++p) {
      std::string para;
      const int sentences = 3 + int(rng() % 5);
      for (int s = 0; s < sentences; ++s) {
        const int n = 6 + int(rng() % 12);
        std::string sentence;
        for (int w = 0; w < n; ++w) sentence += (w ? " " : "") + words[rng() % words.size()];
        para += (s ? " " : "") + util::capitalize(sentence) + ".";
      }
      out.push_back({false, para});
    }
  }
  return out;
}

// Text as a Typst string: no markup inside can act.
std::string typst_string(const std::string& text) {
  std::string out = "#\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The first `count` units of the manuscript read over and over.
std::string book_source(const std::vector<Unit>& units, std::size_t count) {
  std::string src = R"(#set document(title: "Lalka", author: "Bolesław Prus")
#set page(width: 145mm, height: 205mm, margin: (inside: 18mm, outside: 14mm, top: 18mm, bottom: 20mm),
  header: context {
    let p = here().page()
    if p > 1 {
      set text(size: 8.5pt)
      if calc.even(p) [Bolesław Prus #h(1fr)] else {
        let hs = query(selector(heading).before(here()))
        [#h(1fr) #if hs.len() > 0 { hs.last().body } else [Lalka]]
      }
    }
  },
  footer: context { set text(size: 8.5pt); align(center, counter(page).display()) })
#set text(lang: "pl", font: "Libertinus Serif", size: 10.5pt, hyphenate: true)
#set par(justify: true, first-line-indent: 1.2em, spacing: 0.65em, leading: 0.6em)
#show heading: it => { pagebreak(weak: true); v(3em); text(size: 15pt, weight: "bold", it.body); v(1.5em) }
)";
  int n = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const Unit& u = units[k % units.size()];
    if (u.heading) {
      src += "\n= " + typst_string(u.text) + "\n";
    } else {
      src += "\n" + typst_string(u.text);
      // Now and then a footnote, set small at the foot of the page.
      if (++n % 40 == 0) src += "#footnote[Przypis wydawcy numer " + std::to_string(n / 40) + ".]";
      src += "\n";
    }
  }
  return src;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

// One page of 20,000 separate words, imported in a child process so that its peak memory is its
// own: the time against the floor of reading the page's characters, and both against the targets.
bool scattered_page(const fs::path& dir) {
  const fs::path pdf = dir / "rozrzucone.pdf";
  {
    std::ofstream out(pdf, std::ios::binary);
    out << test_support::scattered_words_pdf(SCATTERED_WORDS);
  }
  int pipefd[2];
  if (pipe(pipefd) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    auto t0 = Clock::now();
    const util::pdf::Document doc = util::pdf::Document::open(pdf);
    (void)doc.text_page(0);
    double times[2] = {seconds_since(t0), 0};
    t0 = Clock::now();
    const core::Book book = core::importers::import_pdf(pdf);
    times[1] = seconds_since(t0);
    (void)!write(pipefd[1], times, sizeof times);
    _exit(book.chapters.empty() ? 1 : 0);
  }
  close(pipefd[1]);
  double times[2] = {0, 0};
  const bool got = read(pipefd[0], times, sizeof times) == sizeof times;
  close(pipefd[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  const double mb = double(ru.ru_maxrss) / 1024.0;
  const bool ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::printf("one page of %d separate words: floor %.3f s, import_pdf %.3f s (%.1f x the floor), peak %.0f MB\n",
              SCATTERED_WORDS, times[0], times[1], times[0] > 0 ? times[1] / times[0] : 0.0, mb);
  const bool met = ok && times[1] < SCATTERED_SECONDS && mb < SCATTERED_MB;
  std::printf("target: under %.1f s and %.0f MB: %s\n", SCATTERED_SECONDS, SCATTERED_MB, met ? "met" : "MISSED");
  return met;
}

int main() {
  std::vector<Unit> units = corpus_units();
  const bool corpus = !units.empty();
  if (!corpus) units = generated_units();

  util::TempDir dir("bench-pdf");
  const fs::path typ = dir.path() / "ksiazka.typ", pdf = dir.path() / "ksiazka.pdf";
  // Typeset once, then again with as much text (the manuscript repeated) as about 300 pages take.
  int pages = 0;
  std::size_t count = units.size();
  for (int attempt = 0; attempt < 4 && pages < MIN_PAGES; ++attempt) {
    util::write_atomic(typ, book_source(units, count));
    try {
      core::export_::kompiluj(typ, pdf);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "typesetting failed: %s\n", e.what());
      return 1;
    }
    pages = util::pdf::Document::open(pdf).page_count();
    if (pages > 0) count = std::size_t(double(count) * (MIN_PAGES + 8) / pages) + 1;
  }
  std::printf("book: %s, %d pages, %.1f MB\n", corpus ? "Lalka (corpus)" : "generated text", pages,
              double(fs::file_size(pdf)) / 1e6);
  if (pages < MIN_PAGES) {
    std::fprintf(stderr, "the book has fewer than %d pages\n", MIN_PAGES);
    return 1;
  }

  // Each measured the best of three runs, so one slow start does not decide.
  double floor_s = 1e9, import_s = 1e9;
  std::size_t chars = 0;
  core::Book book;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    const util::pdf::Document doc = util::pdf::Document::open(pdf);
    std::size_t n = 0;
    for (int i = 0; i < doc.page_count(); ++i) n += doc.text_page(i).chars.size();
    floor_s = std::min(floor_s, seconds_since(t0));
    chars = n;

    t0 = Clock::now();
    book = core::importers::import_pdf(pdf);
    import_s = std::min(import_s, seconds_since(t0));
  }
  std::size_t blocks = 0;
  for (const core::Chapter& c : book.chapters) blocks += c.blocks.size();
  std::printf("characters on the pages: %zu; book: %zu chapters, %zu blocks\n", chars, book.chapters.size(), blocks);
  for (const std::string& w : book.warnings) std::printf("  warning: %s\n", w.c_str());
  std::printf("floor, MuPDF characters of every page: %.3f s\n", floor_s);
  std::printf("import_pdf:                            %.3f s  (%.2f x the floor)\n", import_s, import_s / floor_s);
  const bool met = import_s < TARGET_SECONDS;
  std::printf("target: under %.1f s for %d pages: %s\n", TARGET_SECONDS, pages, met ? "met" : "MISSED");
  const bool scattered = scattered_page(dir.path());
  return met && scattered ? 0 : 1;
}
