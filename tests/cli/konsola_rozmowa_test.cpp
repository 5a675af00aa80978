// The console conversation of the real program, driven through a pseudo-terminal with scripted
// answers, the way a person at the console would answer it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../support/env_var.hpp"
#include "../support/opener.hpp"
#include "../support/text_files.hpp"
#include "core/przebieg/bundle.hpp"
#include "core/projekt/przyklad.hpp"
#include "core/projekt/projekt.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/process.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tarvo;
using test_support::read_text;
using test_support::write_text;

namespace {

const std::string PROGRAM = std::string(TARVO_BUILD_DIR) + "/tarvo";
const std::string ZAMKNIJ = "Naciśnij Enter, żeby zamknąć okno. ";
const std::string BLAD = "COŚ POSZŁO NIE TAK";

// The lines of `text` between the first line equal to `from` and the next line starting with `to`.
std::vector<std::string> lines_between(const std::string& text, const std::string& from, const std::string& to) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool inside = false;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (inside && line.rfind(to, 0) == 0) break;
    if (inside) out.push_back(line);
    if (line == from) inside = true;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

// One run of the program on a pseudo-terminal of its own (echo off, so the transcript holds only
// what the program wrote).
class Konsola {
 public:
  Konsola(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& cwd) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const std::string key = kv.substr(0, kv.find('='));
      // Without a display the window cannot open, so the program falls back to the console.
      if (key == "DISPLAY" || key == "WAYLAND_DISPLAY") continue;
      if (!env.count(key)) envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> argv = {PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(s.data());
    e.push_back(nullptr);
    std::string dir = cwd.string();

    int slave = -1;
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 200;
    if (openpty(&master_, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    termios t{};
    tcgetattr(slave, &t);
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
    t.c_oflag &= ~ONLCR;
    tcsetattr(slave, TCSANOW, &t);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave) != 0) _exit(126);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    close(slave);
  }
  ~Konsola() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Waits until the output after the previous match holds `text`; false when the program ended
  // or `seconds` passed first. Only a guard against hanging: no test depends on how fast it is.
  bool czekaj(const std::string& text, int seconds = 60) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      std::size_t at = out_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      if (ended_ || std::chrono::steady_clock::now() > limit) return false;
      pompuj(200);
    }
  }
  void wpisz(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = write(master_, s.data() + done, s.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // The exit code once the program has ended (its output read to the end); nullopt after `seconds`.
  std::optional<int> koniec(int seconds = 60) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ended_ && std::chrono::steady_clock::now() < limit) pompuj(200);
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) break;
      if (std::chrono::steady_clock::now() > limit) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
  }
  // What the program has written so far; after the last match only.
  const std::string& wszystko() const { return out_; }
  std::string od_ostatniego() const { return out_.substr(seen_); }

 private:
  void pompuj(int ms) {
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r <= 0) return;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') out_ += buf[i];
    } else if (n == 0 || errno != EINTR) {
      ended_ = true;  // EIO: the last holder of the terminal went away
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_;
  std::size_t seen_ = 0;
  bool ended_ = false;
};

class Rozmowa : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path());
    home_ = root_ / "dom";
    books_ = root_ / "ksiazki";
    fs::create_directories(home_);
    fs::create_directories(books_);
    // The desktop's opener, standing in for a file manager this machine does not have.
    opener_.emplace(root_);
    home_env_.emplace("HOME", home_.c_str());  // projects saved here enter this home's recent list
    env_ = {
        {"HOME", home_.string()}, {"PATH", opener_->bin().string() + ":" + std::getenv("PATH")}, {"LANG", "C.UTF-8"}};
  }
  Konsola start(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"rozmowa"};
    all.insert(all.end(), args.begin(), args.end());
    return Konsola(all, env_, root_);
  }
  // A short novel in two chapters, as a plain-text manuscript.
  fs::path novel(const std::string& name) {
    std::string text = "Rozdział 1\n\n";
    for (int i = 0; i < 30; ++i)
      text +=
          "Szedł przez miasto - powoli, bez celu... Mówił \"dzień dobry\" każdemu, kogo spotkał na ulicy, "
          "a oni odpowiadali mu uśmiechem.\n\n";
    text += "Rozdział 2\n\n";
    for (int i = 0; i < 30; ++i) text += "Wieczorem wrócił do domu i długo patrzył w okno, za którym padał deszcz.\n\n";
    fs::path p = books_ / name;
    write_text(p, text);
    return p;
  }
  std::string opened() { return opener_->shown(); }
  util::RunResult run_piped(const std::vector<std::string>& args, const std::string& input) {
    util::RunOptions o;
    o.stdin_data = input;
    o.cwd = root_;
    o.env_set = env_;
    o.timeout = std::chrono::seconds(120);
    std::vector<std::string> argv = {PROGRAM, "rozmowa"};
    argv.insert(argv.end(), args.begin(), args.end());
    return util::run_process(argv, o);
  }

  util::TempDir tmp_{"rozmowa"};
  std::optional<test_support::FakeOpener> opener_;
  fs::path root_, home_, books_;
  std::map<std::string, std::string> env_;
  std::optional<test_support::EnvVar> home_env_;
};

}  // namespace

// A dropped manuscript typeset from start to finish; the next cycle asks for a manuscript again,
// explains unusable answers, and the end of input there closes the conversation.
TEST_F(Rozmowa, FreshManuscriptFromStartToFinish) {
  fs::path docx = core::utworz(books_);
  Konsola k = start({docx.string()});
  ASSERT_TRUE(k.czekaj("Autor (imię i nazwisko)")) << k.wszystko();
  EXPECT_EQ(k.wszystko().find("Przeciągnij plik"), std::string::npos);  // the argument spared the question
  // Each prompt awaited, then its answer typed: invalid numbers get the hint and the prompt again.
  const std::vector<std::pair<std::string, std::string>> dialogue = {
      {"", "Jan Testowy\n"},
      {"Tytuł książki [Nowele]: ", "\n"},
      {"ISBN (Enter = pomiń): ", "\n"},
      {"Co składamy?\n", ""},
      {"Numer [1]: ", "4\n"},
      {"  Wpisz numer z listy.\nNumer [1]: ", "3\n"},
      {"Rodzaj publikacji?\n", ""},
      {"Numer [1]: ", "\n"},
      {"Ustawić resztę samemu (format, papier, marginesy)? (t/N): ", "t\n"},
      {"Format bloku?\n", ""},
      {"Numer [1]: ", "x\n"},
      {"  Wpisz numer z listy.\nNumer [1]: ", "4\n"},
      {"Papier (decyduje o grubości i masie)?\n", ""},
      {"Numer [1]: ", "3\n"},
  };
  for (const auto& [prompt, answer] : dialogue) {
    ASSERT_TRUE(k.czekaj(prompt)) << prompt << "\n" << k.wszystko();
    k.wpisz(answer);
  }
  ASSERT_TRUE(k.czekaj("\nSkładam. Przy grubszej książce to kilkanaście sekund…\n"));
  ASSERT_TRUE(k.czekaj("Złożyć jeszcze jedną? (t/N): ", 300)) << k.wszystko();

  // The summary, read back against the files on disk.
  const std::string text = k.wszystko();
  EXPECT_EQ(text.find(BLAD), std::string::npos) << text;
  const fs::path gotowe = books_ / "gotowe";
  std::vector<std::string> pdfs;
  for (const auto& e : fs::directory_iterator(gotowe))
    if (e.path().extension() == ".pdf") pdfs.push_back(e.path().filename().string());
  ASSERT_EQ(pdfs.size(), 1u);  // only the printer's file was asked for
  const int pages = util::pdf::Document::open(gotowe / pdfs[0]).page_count();
  const auto summary = lines_between(text, "  GOTOWE", "Złożyć jeszcze jedną?");
  ASSERT_GE(summary.size(), 8u) << text;
  EXPECT_EQ(summary[0].size(), 62u * 3);  // the double rule
  EXPECT_EQ(summary[1].rfind("  Rozdziałów: 3 · znaków: ", 0), 0u) << summary[1];
  EXPECT_NE(summary[1].find(" · arkuszy wydawniczych: 0."), std::string::npos) << summary[1];
  std::size_t at = 2;
  if (summary[at].rfind("  Poprawek typograficznych: ", 0) == 0) ++at;
  EXPECT_EQ(summary[at], "");
  EXPECT_EQ(summary[at + 1], "  Pliki:");
  EXPECT_EQ(summary[at + 2], "    • " + pdfs[0] + "  (" + std::to_string(pages) + " stron)");
  EXPECT_EQ(summary[at + 3], "");
  EXPECT_EQ(summary[at + 4].rfind("  Fizyczna książka: ", 0), 0u) << summary[at + 4];
  EXPECT_NE(summary[at + 4].find(" stron · grzbiet "), std::string::npos) << summary[at + 4];
  EXPECT_NE(summary[at + 4].find(" mm · "), std::string::npos) << summary[at + 4];
  EXPECT_NE(summary[at + 4].find(" g · Objętościowy 80 g"), std::string::npos) << summary[at + 4];
  const std::string where = "  Wszystko leży w: " + gotowe.string();
  ASSERT_NE(std::find(summary.begin(), summary.end(), where), summary.end()) << text;
  EXPECT_EQ(opened(), gotowe.string() + "\n");

  // Another book: the argument is spent, so the manuscript is asked for.
  k.wpisz("t\n");
  ASSERT_TRUE(
      k.czekaj("Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n"
               "(albo wklej ścieżkę).\n"
               "Rękopis: "));
  write_text(books_ / "stary.doc", "x");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {(books_ / "brak.txt").string(), "  Nie widzę takiego pliku. Sprawdź ścieżkę.\n"},
      {books_.string(), "  To katalog, a potrzebuję pliku z tekstem.\n"},
      {"\"" + (books_ / "stary.doc").string() + "\" ",
       "  Nie obsługuję rozszerzenia „.doc”. Umiem: .docx, .md, .odt, .pdf, .rtf, .txt.\n"},
  };
  for (const auto& [answer, explained] : refused) {
    k.wpisz(answer + "\n");
    ASSERT_TRUE(k.czekaj(explained)) << k.wszystko();
    ASSERT_TRUE(
        k.czekaj("Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n"
                 "(albo wklej ścieżkę).\n"
                 "Rękopis: "));
  }
  k.wpisz("\x04");  // Ctrl+D: the end of input
  ASSERT_TRUE(k.czekaj("\n" + ZAMKNIJ));
  EXPECT_EQ(k.od_ostatniego(), "");
  k.wpisz("\n");
  EXPECT_EQ(k.koniec(), 0);
  EXPECT_EQ(k.wszystko().find(BLAD), std::string::npos);
  // The console writes no project and no recent list.
  EXPECT_FALSE(fs::exists(core::sciezka_projektu(docx)));
  EXPECT_FALSE(fs::exists(home_ / ".config" / "tarvo" / "ostatnie.json"));
}

// A saved project chosen from the recent list by its number and typeset with its own settings;
// Ctrl+C at the next question still ends through the closing wait.
TEST_F(Rozmowa, SavedProjectFromTheRecentList) {
  fs::path txt = novel("spacer.txt");
  core::Answers a;
  a.title = "Spacer po mieście";
  a.author = "Anna Zapisana";
  a.target = "ebook";
  a.targets = {"pdf_ekran", "txt"};
  core::Projekt p = core::utworz(txt, a, root_ / "wyjscie projektu");
  core::zapisz(p);  // the project and the recent list, as the command line or the window leave them
  const std::string saved = read_text(core::sciezka_projektu(txt));

  Konsola k = start({});
  ASSERT_TRUE(
      k.czekaj("Ostatnio składane:\n  1. Spacer po mieście  (spacer.txt)\n\n"
               "Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n"
               "(albo wpisz numer z listy powyżej, albo wklej ścieżkę).\n"
               "Rękopis: "))
      << k.wszystko();
  k.wpisz("2\n");  // not on the list: taken as a path
  ASSERT_TRUE(k.czekaj("  Nie widzę takiego pliku. Sprawdź ścieżkę.\n"));
  ASSERT_TRUE(k.czekaj("Rękopis: "));
  k.wpisz("1\n");
  ASSERT_TRUE(
      k.czekaj("Znalazłem zapisany projekt „Spacer po mieście”.\n"
               "Złożyć z zapisanymi ustawieniami? (T/n): "));
  k.wpisz("\n");
  ASSERT_TRUE(k.czekaj("\nSkładam. Przy grubszej książce to kilkanaście sekund…\n"));
  EXPECT_EQ(k.wszystko().find("Autor (imię i nazwisko)"), std::string::npos);  // nothing else was asked
  ASSERT_TRUE(k.czekaj("Złożyć jeszcze jedną? (t/N): ", 300)) << k.wszystko();

  const fs::path out_dir = root_ / "wyjscie projektu";
  const auto summary = lines_between(k.wszystko(), "  GOTOWE", "Złożyć jeszcze jedną?");
  std::vector<std::string> files;
  for (const auto& l : summary)
    if (l.rfind("    • ", 0) == 0) files.push_back(l.substr(std::string("    • ").size()));
  ASSERT_EQ(files.size(), 2u) << k.wszystko();
  // The saved settings decided the outputs and their names: the screen PDF with its pages, and
  // the plain text, both named after the saved title.
  const std::string base = core::base_name(a.title);
  const std::string pdf = base + "_ekran.pdf";
  EXPECT_EQ(files[0], pdf + "  (" + std::to_string(util::pdf::Document::open(out_dir / pdf).page_count()) + " stron)");
  EXPECT_EQ(files[1], base + ".txt");
  EXPECT_NE(read_text(out_dir / files[1]).find("Wieczorem wrócił do domu"), std::string::npos);
  EXPECT_NE(std::find(summary.begin(), summary.end(), "  Wszystko leży w: " + out_dir.string()), summary.end());
  EXPECT_EQ(opened(), out_dir.string() + "\n");

  k.wpisz("\x03");  // Ctrl+C at the prompt
  ASSERT_TRUE(k.czekaj("\n" + ZAMKNIJ));
  k.wpisz("\n");
  EXPECT_EQ(k.koniec(), 0) << k.wszystko();
  EXPECT_EQ(k.wszystko().find(BLAD), std::string::npos);
  EXPECT_EQ(read_text(core::sciezka_projektu(txt)), saved);  // read, never written
}

// The end of input at each question before the typesetting: the conversation closes with 0, after
// the closing wait, without an error report.
TEST_F(Rozmowa, EndOfInputAtEachPrompt) {
  fs::path txt = novel("koniec.txt");
  fs::path other = novel("zapisany.txt");
  core::Answers a;
  a.title = "Zapisany";
  core::Projekt p = core::utworz(other, a);
  core::zapisz(p, core::sciezka_projektu(other));
  struct Case {
    std::string input, last_prompt;
  };
  const std::string t = txt.string() + "\n";
  const std::vector<Case> cases = {
      {"", "Rękopis: "},
      {other.string() + "\n", "Złożyć z zapisanymi ustawieniami? (T/n): "},
      {t, "Autor (imię i nazwisko): "},
      {t + "\n", "Tytuł książki (z nazwy pliku — wpisz właściwy) [koniec]: "},
      {t + "\n\n", "ISBN (Enter = pomiń): "},
      {t + "\n\n\n", "Numer [1]: "},
      {t + "\n\n\n9\n", "  Wpisz numer z listy.\nNumer [1]: "},
      {t + "\n\n\n\n", "Naukowa\nNumer [1]: "},
      {t + "\n\n\n\n\n", "Ustawić resztę samemu (format, papier, marginesy)? (t/N): "},
      {t + "\n\n\n\n\nt\n", "B5 — 176 × 250 mm\nNumer [1]: "},
      {t + "\n\n\n\n\nt\n\n", "Kreda 130 g — ilustracje\nNumer [1]: "},
  };
  for (const auto& c : cases) {
    util::RunResult r = run_piped({}, c.input);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0) << c.last_prompt << r.out << r.err;
    const std::string end = c.last_prompt + "\n" + ZAMKNIJ;
    ASSERT_GE(r.out.size(), end.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
    EXPECT_EQ(r.out.find(BLAD), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

// Ctrl+C while a question waits, before anything was typeset.
TEST_F(Rozmowa, InterruptAtAQuestion) {
  Konsola k = start({novel("przerwa.txt").string()});
  ASSERT_TRUE(k.czekaj("Autor (imię i nazwisko): "));
  k.wpisz("\x03");
  ASSERT_TRUE(k.czekaj("\n" + ZAMKNIJ));
  EXPECT_EQ(k.od_ostatniego(), "");
  k.wpisz("\x03");  // at the closing wait, Ctrl+C closes like Enter
  EXPECT_EQ(k.koniec(), 0);
  EXPECT_EQ(k.wszystko().find(BLAD), std::string::npos);
}

// A manuscript that cannot be read: one report with the trace, the closing wait, exit code 1.
TEST_F(Rozmowa, FailedRunIsReported) {
  write_text(books_ / "zepsuty.docx", "to nie jest archiwum");
  util::RunResult r = run_piped({(books_ / "zepsuty.docx").string()}, "\n\n\n3\n\n\nt\n\n");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const std::string rule = std::string() + [] {
    std::string s;
    for (int i = 0; i < 62; ++i) s += "═";
    return s;
  }();
  // The manuscript is read before the questions: its failure comes first.
  const std::string head = "\n" + rule + "\n  " + BLAD + "\n" + rule + "\n";
  ASSERT_NE(r.out.find(head), std::string::npos) << r.out;
  const std::string end = "\n\nSkopiuj powyższe i wyślij — bez tego nie da się tego naprawić.\n\n" + ZAMKNIJ;
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
  EXPECT_EQ(r.out.find("Złożyć jeszcze jedną?"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// Ctrl+C while the book is being typeset: no report; the closing wait, then the interruption ends
// the program with its note on standard error and exit code 1.
TEST_F(Rozmowa, InterruptWhileTypesetting) {
  const fs::path corpus = fs::path(TARVO_CORPUS_DIR);
  fs::path lalka;
  if (fs::is_directory(corpus))
    for (const auto& e : fs::directory_iterator(corpus))
      if (e.path().extension() == ".txt") lalka = e.path();
  if (lalka.empty()) GTEST_SKIP() << "no manuscript in " << corpus;
  fs::copy_file(lalka, books_ / "lalka.txt");
  Konsola k = start({(books_ / "lalka.txt").string()});
  ASSERT_TRUE(k.czekaj("Autor (imię i nazwisko)"));
  k.wpisz("\n\n\n\n\n\n");
  ASSERT_TRUE(k.czekaj("\nSkładam. Przy grubszej książce to kilkanaście sekund…\n"));
  k.wpisz("\x03");
  ASSERT_TRUE(k.czekaj("\n" + ZAMKNIJ, 120)) << k.wszystko();
  k.wpisz("\n");
  EXPECT_EQ(k.koniec(120), 1);
  EXPECT_NE(k.od_ostatniego().find("Przerwanie (Ctrl+C)"), std::string::npos) << k.od_ostatniego();
  EXPECT_EQ(k.wszystko().find(BLAD), std::string::npos);
  EXPECT_EQ(k.wszystko().find("GOTOWE"), std::string::npos);
}
