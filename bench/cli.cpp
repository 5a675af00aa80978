// Command-line benchmark: every sub-command that does no typesetting, run as the built program
// (start-up included), five times each; prints the median wall time and its share of the 0.2 s
// a user may wait for such an answer. Then the start of `grzbiet` against what it would cost with
// GTK and WebKit linked in (they are preloaded), and, when TARVO_PRZED names an earlier build of
// the program, against that build: the window module must leave the sub-commands' start within
// 10 % of a program without a window.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "util/files.hpp"
#include "util/process.hpp"

using Clock = std::chrono::steady_clock;

int main() {
  const std::string tarvo = std::string(TARVO_BUILD_DIR) + "/tarvo";
  tarvo::util::TempDir home("bench-cli");
  tarvo::util::RunOptions o;
  o.timeout = std::chrono::seconds(60);
  o.env_set["HOME"] = home.path().string();
  const std::vector<std::vector<std::string>> commands = {
      {"uklad", "ksiazka.docx"},
      {"kreator"},
      {"grzbiet", "--stron", "300"},
      {"papiery", "--stron", "300"},
      {"projekty"},
      {"narzedzia"},
      {"otworcy"},
  };
  bool all_fast = true;
  std::printf("%-10s %10s %8s\n", "polecenie", "mediana_s", "udział");
  for (const auto& c : commands) {
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      std::vector<std::string> argv = {tarvo};
      argv.insert(argv.end(), c.begin(), c.end());
      auto t0 = Clock::now();
      auto r = tarvo::util::run_process(argv, o);
      times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      if (!r.ok()) {
        std::fprintf(stderr, "%s: kod %d\n%s", c[0].c_str(), r.exit_code, r.err.c_str());
        return 1;
      }
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    all_fast = all_fast && median <= 0.2;
    std::printf("%-10s %10.3f %7.0f%%\n", c[0].c_str(), median, median / 0.2 * 100.0);
  }
  std::printf(all_fast ? "wszystkie w 0.2 s\n" : "CELE NIEOSIĄGNIĘTE\n");

  auto start = [&](const std::string& program, const std::map<std::string, std::string>& env) {
    tarvo::util::RunOptions ro = o;
    for (const auto& [k, v] : env) ro.env_set[k] = v;
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
      auto t0 = Clock::now();
      auto r = tarvo::util::run_process({program, "grzbiet", "--stron", "300"}, ro);
      times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      if (!r.ok()) return -1.0;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const double teraz = start(tarvo, {});
  const double z_gtk = start(tarvo, {{"LD_PRELOAD", "libwebkit2gtk-4.1.so.0:libgtk-3.so.0"}});
  std::printf("grzbiet: start %.1f ms; z GTK i WebKit dołączonymi byłoby %.1f ms (+%.1f ms)\n", teraz * 1000,
              z_gtk * 1000, (z_gtk - teraz) * 1000);
  bool w_normie = true;
  if (const char* przed = std::getenv("TARVO_PRZED")) {
    const double poprzednio = start(przed, {});
    const double ratio = teraz / poprzednio;
    w_normie = ratio <= 1.10;
    std::printf("grzbiet: program bez okna %.1f ms, teraz %.1f ms: %.2f × (cel: najwyżej 1.10) %s\n", poprzednio * 1000,
                teraz * 1000, ratio, w_normie ? "" : "CEL NIEOSIĄGNIĘTY");
  }
  return all_fast && w_normie ? 0 : 1;
}
