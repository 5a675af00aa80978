// Polish typography over a novel-sized manuscript with every rule on, against one pass of a
// trivial regular expression over the same text; then a paragraph without spaces at two lengths,
// whose time ratio shows whether any rule grows faster than the text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/tekst/polish.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

using namespace tarvo::core::typo;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

PolishTypographer everything() {
  PolishTypographer t(nullptr, true);
  t.enable("dialogue", "mult");
  return t;
}

}  // namespace

int main() {
  const std::string path = std::string(TARVO_CORPUS_DIR) + "/lalka-tom-1-rozdzialy-1-10.txt";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "no corpus at %s\n", path.c_str());
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string one = ss.str();

  // The manuscript repeated, paragraph by paragraph, to 600,000 characters.
  std::vector<std::string> paras;
  std::string text;
  std::size_t chars = 0;
  for (std::size_t start = 0; chars < 600'000;) {
    std::size_t end = one.find("\n\n", start);
    if (end == std::string::npos) end = one.size();
    if (end > start) {
      paras.push_back(one.substr(start, end - start));
      text += paras.back() + "\n\n";
      chars += tarvo::util::cp_length(paras.back()) + 2;
    }
    start = end + 2 >= one.size() ? 0 : end + 2;
  }

  long long total = 0;
  const double fix_ms = best_ms(5, [&] {
    PolishTypographer t = everything();
    for (const std::string& p : paras) {
      const bool dialogue = p.rfind("\u2014", 0) == 0 || p.rfind("-", 0) == 0;
      (void)t.fix(p, {.dialogue = dialogue});
    }
    total = t.report.total();
  });
  const tarvo::util::Regex trivial("a");
  std::size_t hits = 0;
  const double regex_ms = best_ms(5, [&] { hits = trivial.find_all(text).size(); });

  std::printf("manuscript: %zu characters, %zu paragraphs, %lld corrections\n", tarvo::util::cp_length(text),
              paras.size(), total);
  std::printf("typographer, every rule on: %.1f ms (target under 200 ms)\n", fix_ms);
  std::printf("one pass of a trivial regex (%zu matches): %.1f ms\n", hits, regex_ms);
  std::printf("ratio typographer / trivial regex: %.1f\n", fix_ms / regex_ms);

  // One paragraph without a single space, full of what the rules act on; the second kind holds
  // something like an address at every step.
  for (const std::string unit : {"słowo...\"cytat\",1-2x3%(w)Ã³", "a@b.c,www.x"}) {
    auto spaceless = [&](std::size_t bytes) {
      std::string s;
      while (s.size() < bytes) s += unit;
      return s;
    };
    const std::string small = spaceless(100'000), big = spaceless(200'000);
    const double small_ms = best_ms(3, [&] { (void)everything().fix(small); });
    const double big_ms = best_ms(3, [&] { (void)everything().fix(big); });
    std::printf(
        "paragraph without spaces (\"%s\"...): %zu bytes %.1f ms, %zu bytes %.1f ms, ratio %.2f (2 is linear)\n",
        unit.c_str(), small.size(), small_ms, big.size(), big_ms, big_ms / small_ms);
  }
  return 0;
}
