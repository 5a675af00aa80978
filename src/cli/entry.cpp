/*
 * Decides which face of the program a start leads to and runs it. The first argument alone picks
 * between the command line and conversation; in conversation the window is tried first unless the
 * word "rozmowa" asks for the console wizard directly. When the window throws, the same arguments
 * fall back to the wizard if there is a console, or to a saved trace and an error box if there is
 * none. The faces come in as callbacks, so the choice itself depends on neither a window nor a
 * terminal.
 */
#include "cli/entry.hpp"
#include "cli/entry_detail.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "cli/commands.hpp"
#include "cli/konsola.hpp"
#include "platform/zasoby.hpp"
#include "platform/system.hpp"
#include "util/bledy.hpp"
#include "util/cleanup.hpp"
#include "util/files.hpp"

namespace tarvo::cli {

static bool _ma_konsole();
// Writes the whole error trace to blad-okna.txt in the application folder; "" when it cannot.
static std::string _zapisz_blad_okna(const std::string& tekst);

// A command word missing from this set never reaches the parser: _tryb_rozmowy takes it for a
// conversation argument.
const std::set<std::string> POLECENIA = {"analiza",  "kreator", "projekty", "projekt", "narzedzia",
                                         "otworcy",  "grzbiet", "papiery",  "okladka", "dodruku",
                                         "kontrola", "uklad",   "skladaj",  "namierz", "rozmowa"};

void prepare_streams() {
  // Going upwards matters because open returns the lowest free number. Left closed, number 1 could
  // go to a file opened later, and printed text would land in it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      // With descriptor 0 closed, open normally returns 0 itself; closing it then would undo the
      // repair.
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
  // A reader that went away must not kill the program half-way through a run.
  signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(true);
}

bool _tryb_rozmowy(const std::vector<std::string>& argv) {
  if (argv.empty()) return true;
  const std::string& first = argv[0];
  if (first == "rozmowa") return true;
  if (first == "-h" || first == "--help") return false;
  // An unknown first word counts as conversation, so a manuscript's path opens the window, and so
  // does a misspelt command.
  return POLECENIA.count(first) == 0;
}

bool _ma_konsole() { return platform::has_console(); }

std::string _zapisz_blad_okna(const std::string& tekst) {
  try {
    auto dir = core::katalog_aplikacji();
    std::filesystem::create_directories(dir);
    auto path = dir / "blad-okna.txt";
    util::write_atomic(path, tekst);
    return path.string();
  } catch (...) { return ""; }  // the report is already on the screen; an empty path says it was not kept
}

void _okienko_bledu(const std::string& tekst) { std::cerr << "Tarvo: " << tekst << std::endl; }

std::string _tekst_okienka(const std::string& blad, const std::string& notatka) {
  std::string t = "Nie udało się otworzyć okna Tarvo:\n" + blad + "\n\nUruchom " + PROGRAM_KONSOLI +
                  " (w katalogu programu) — tryb tekstowy działa bez okna.";
  if (!notatka.empty()) t += "\n\nSzczegóły zapisano w:\n" + notatka;
  return t;
}

Faces default_faces() {
  Faces f;
  // Throwing sends main_entry down the same fallback as a window that failed to open.
  f.window = [](const std::vector<std::string>&) -> int { throw std::runtime_error("Ten program nie ma okna."); };
  f.wizard = [](const std::vector<std::string>& args) { return core::konsola::uruchom(args); };
  f.command_line = [](const std::vector<std::string>& args) { return run_command_line(args); };
  f.has_console = [] { return _ma_konsole(); };
  f.error_box = [](const std::string& tekst) { _okienko_bledu(tekst); };
  return f;
}

int main_entry(const std::vector<std::string>& argv, const Faces& faces) {
  if (!_tryb_rozmowy(argv)) return faces.command_line(argv);

  // The wizard tries its arguments as file paths, so the mode word is dropped wherever it stands.
  std::vector<std::string> without;
  for (const auto& a : argv)
    if (a != "rozmowa") without.push_back(a);
  // The console wizard typesets too: a signal that ends it takes the run's helpers and working
  // folders with it (its own Ctrl+C handling stays in charge of SIGINT).
  if (!argv.empty() && argv[0] == "rozmowa") {
    util::cleanup::on_signals();
    return faces.wizard(without);
  }

  try {
    return faces.window(argv);
  } catch (const std::exception& e) {
    // Tested before the console check, so a self-test ends with code 1 instead of waiting at the
    // wizard's prompts.
    if (std::find(argv.begin(), argv.end(), "--autotest-okna") != argv.end()) {
      std::cout << "AUTOTEST OKNA: okno się nie otworzyło (" << e.what() << ")" << std::endl;
      return 1;
    }
    if (!faces.has_console()) {
      std::string trace = util::error_trace(e);
      // Saved before the box is built, because its text names the file.
      std::string note = _zapisz_blad_okna(trace);
      const std::string box = _tekst_okienka(e.what(), note);
      if (faces.error_box) faces.error_box(box);
      return 1;
    }
    std::cout << "Nie udało się otworzyć okna (" << e.what() << "). Przechodzę do trybu tekstowego."
              << "\n"
              << std::endl;
    util::cleanup::on_signals();
    return faces.wizard(without);
  }
}

}  // namespace tarvo::cli
