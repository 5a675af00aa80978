// Manuscript checks on a novel of 600,000 characters (the Lalka manuscript repeated): the checks of
// the manuscript with the name variants, and the typo check, against the one-second target for all
// of them together. The dictionary load is timed apart: it happens once per process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/kontrola.hpp"
#include "core/model.hpp"
#include "core/pisownia.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

using namespace tarvo::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t ZNAKOW = 600000;
constexpr double CEL_S = 1.0;

double sekundy(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Paragraphs at blank lines, a chapter at every heading-like line; repeated until the book holds
// ZNAKOW characters.
Book powiesc(const std::string& tekst) {
  std::vector<std::string> akapity;
  for (const auto& kawalek : tarvo::util::split(tekst, "\n\n")) {
    std::string a = tarvo::util::strip(kawalek);
    if (!a.empty()) akapity.push_back(a);
  }
  // The corpus heads its chapters "IV. Title".
  const tarvo::util::Regex naglowek("[IVXLC]{1,6}\\. \\S.{0,80}");
  Book book;
  std::size_t znakow = 0;
  for (int kopia = 1; znakow < ZNAKOW; ++kopia) {
    for (const auto& a : akapity) {
      if (znakow >= ZNAKOW) break;
      if (naglowek.full_match(a) || looks_like_chapter(a).is_heading || book.chapters.empty()) {
        book.chapters.emplace_back(a + " (" + std::to_string(kopia) + ")");
        book.chapters.back().blocks.emplace_back(BlockType::CHAPTER, a);
      } else {
        book.chapters.back().blocks.emplace_back(starts_dialogue(a) ? BlockType::DIALOGUE : BlockType::PARAGRAPH, a);
      }
      znakow += tarvo::util::cp_length(a);
    }
  }
  return book;
}

}  // namespace

int main() {
  std::ifstream in(std::string(TARVO_CORPUS_DIR) + "/lalka-tom-1-rozdzialy-1-10.txt", std::ios::binary);
  if (!in) {
    std::printf("checks: brak korpusu w %s — pominięto\n", TARVO_CORPUS_DIR);
    return 0;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  Book book = powiesc(ss.str());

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
  std::printf("checks: rekopis %.3f s, literowki %.3f s, razem %.3f s = %.2f × celu %.1f s\n", t_rekopis,
              t_literowki, razem, razem / CEL_S, CEL_S);
  return razem < CEL_S ? 0 : 1;
}
