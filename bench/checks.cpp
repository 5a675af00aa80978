// Manuscript checks on a novel of 600,000 characters (the Lalka manuscript repeated): the checks of
// the manuscript with the name variants, and the typo check, against the one-second target for all
// of them together. The dictionary load is timed apart: it happens once per process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/importers/txt_in.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/model/model.hpp"
#include "core/tekst/pisownia.hpp"
#include "util/text.hpp"

using namespace tarvo::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t ZNAKOW = 600000;
constexpr double CEL_S = 1.0;

double sekundy(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The manuscript as the importer reads it, its chapters repeated until the book holds ZNAKOW
// characters (each copy's titles numbered, so the places stay apart).
Book powiesc(const Book& wzor) {
  Book book;
  book.meta = wzor.meta;
  book.front_matter = wzor.front_matter;
  std::size_t znakow = 0;
  for (const Block* b : book.all_blocks()) znakow += tarvo::util::cp_length(b->text);
  for (int kopia = 1; znakow < ZNAKOW; ++kopia) {
    for (const Chapter& ch : wzor.chapters) {
      if (znakow >= ZNAKOW) break;
      book.chapters.emplace_back(ch.title + " (" + std::to_string(kopia) + ")");
      for (const Block& b : ch.blocks) {
        if (znakow >= ZNAKOW) break;
        book.chapters.back().blocks.push_back(b);
        znakow += tarvo::util::cp_length(b.text);
      }
    }
  }
  return book;
}

}  // namespace

int main() {
  const std::filesystem::path korpus = std::filesystem::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!std::filesystem::exists(korpus)) {
    std::printf("checks: brak korpusu w %s — pominięto\n", TARVO_CORPUS_DIR);
    return 0;
  }
  const Book book = powiesc(importers::import_txt(korpus));

  auto t0 = Clock::now();
  slownik();
  double wczytanie = sekundy(t0);

  t0 = Clock::now();
  auto uwagi = rekopis(book);
  double t_rekopis = sekundy(t0);

  t0 = Clock::now();
  auto typo = literowki(book);
  double t_literowki = sekundy(t0);

  if (std::getenv("TARVO_BENCH_POKAZ")) {
    std::printf("%s\n", uwagi.dump(2).c_str());
    if (typo) std::printf("%s\n", typo->dump(2).c_str());
  }
  double razem = t_rekopis + t_literowki;
  std::printf("checks: %zu znaków, %zu rozdziałów, %zu uwag rękopisu, %lld możliwych literówek\n",
              static_cast<std::size_t>(book.char_count()), book.chapters.size(), uwagi.size(),
              typo ? (*typo)["liczba"].get<long long>() : 0LL);
  std::printf("checks: słownik wczytany w %.3f s (raz na proces)\n", wczytanie);
  std::printf("checks: rekopis %.3f s, literowki %.3f s, razem %.3f s = %.2f × celu %.1f s\n", t_rekopis, t_literowki,
              razem, razem / CEL_S, CEL_S);
  return razem < CEL_S ? 0 : 1;
}
