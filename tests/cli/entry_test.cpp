#include "cli/entry.hpp"
#include "cli/entry_detail.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>

#include <filesystem>

#include "../support/env_var.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

using namespace tarvo::cli;

TEST(Entry, ModeChoiceLooksAtTheFirstArgumentOnly) {
  struct Case {
    std::vector<std::string> argv;
    bool conversation;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"rozmowa"}, true},
      {{"rozmowa", "k.docx"}, true},
      {{"k.docx"}, true},
      {{"k.docx", "skladaj"}, true},         // a command word further on does not count
      {{"--stron", "10", "grzbiet"}, true},  // an option before the word
      {{"Skladaj"}, true},                   // case-sensitive
      {{"--autotest-okna"}, true},
      {{"-h"}, false},
      {{"--help"}, false},
      {{"grzbiet", "--stron", "10"}, false},
      {{"okladka"}, false},
      {{"namierz"}, false},
  };
  // The first argument labels a failing case; the empty list has no argv[0] to read, hence the
  // guard.
  for (const auto& c : cases) EXPECT_EQ(_tryb_rozmowy(c.argv), c.conversation) << (c.argv.empty() ? "" : c.argv[0]);
}

namespace {

// The lambdas from faces() capture this, so a Recorder has to stay alive, at the same address, for
// as long as main_entry uses them.
struct Recorder {
  std::vector<std::string> wizard_args;
  bool window_called = false, wizard_called = false, cli_called = false;
  // With these defaults a test that changes nothing exercises the fallback from window to wizard.
  bool window_fails = true, console = true;
  std::vector<std::string> boxes;
  Faces faces() {
    Faces f;
    f.window = [this](const std::vector<std::string>&) -> int {
      window_called = true;
      // A window reports failure by throwing; this message is the text that reappears in the
      // expected output, note and box.
      if (window_fails) throw std::runtime_error("brak okna");
      return 0;
    };
    f.wizard = [this](const std::vector<std::string>& a) {
      wizard_called = true;
      wizard_args = a;
      return 0;
    };
    f.command_line = [this](const std::vector<std::string>&) {
      cli_called = true;
      return 0;
    };
    f.has_console = [this] { return console; };
    f.error_box = [this](const std::string& t) { boxes.push_back(t); };
    return f;
  }
};

// Runs fn with std::cout redirected into a string; the exit code comes back through the pointer,
// the text as the result.
std::string capture(const std::function<int()>& fn, int* code) {
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  *code = fn();
  // The old buffer must return before out is destroyed, or std::cout would keep pointing at a dead
  // one.
  std::cout.rdbuf(old);
  return out.str();
}

}  // namespace

TEST(Entry, WindowFailurePaths) {
  {
    Recorder r;
    int code = -1;
    std::string out = capture([&] { return main_entry({"k.docx", "rozmowa"}, r.faces()); }, &code);
    EXPECT_TRUE(r.window_called);
    EXPECT_EQ(out, "Nie udało się otworzyć okna (brak okna). Przechodzę do trybu tekstowego.\n\n");
    // The word "rozmowa" is dropped from the wizard's arguments even in second place, where it did
    // not stop the window from being tried.
    EXPECT_EQ(r.wizard_args, std::vector<std::string>{"k.docx"});
    EXPECT_EQ(code, 0);
  }
  {
    Recorder r;
    int code = -1;
    std::string out = capture([&] { return main_entry({"rozmowa", "k.docx"}, r.faces()); }, &code);
    EXPECT_FALSE(r.window_called);  // the window is skipped only for "rozmowa" first
    EXPECT_EQ(out, "");
    EXPECT_EQ(r.wizard_args, std::vector<std::string>{"k.docx"});
  }
  {
    Recorder r;
    int code = -1;
    // The window self-test has no fallback: a failure gives one line and exit code 1, and the
    // wizard stays out of it.
    std::string out = capture([&] { return main_entry({"--autotest-okna"}, r.faces()); }, &code);
    EXPECT_EQ(out, "AUTOTEST OKNA: okno się nie otworzyło (brak okna)\n");
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(r.wizard_called);
  }
  {
    Recorder r;
    // A window that opens ends the matter: its own 0 becomes the exit code.
    r.window_fails = false;
    int code = -1;
    capture([&] { return main_entry({"k.docx"}, r.faces()); }, &code);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(r.wizard_called);
  }
  {
    Recorder r;
    int code = -1;
    capture([&] { return main_entry({"grzbiet", "--stron", "1"}, r.faces()); }, &code);
    EXPECT_TRUE(r.cli_called);
    EXPECT_FALSE(r.window_called);
  }
}

// Without a console: the trace goes to blad-okna.txt and the message box names the console
// program and that file; when the note cannot be written the box leaves those lines out.
TEST(Entry, WindowFailureWithoutAConsole) {
  tarvo::util::TempDir home("entry");
  // The folder for the note depends on HOME, so this must be set before main_entry runs.
  tarvo::test_support::EnvVar h("HOME", home.path().c_str());
  tarvo::test_support::EnvVar x("XDG_CONFIG_HOME", nullptr);
  Recorder r;
  r.console = false;
  int code = -1;
  std::string out = capture([&] { return main_entry({"k.docx"}, r.faces()); }, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
  EXPECT_FALSE(r.wizard_called);
  // Computed while the temporary home is in force; HOME changes again further down.
  const std::string note = tarvo::core::katalog_aplikacji() / "blad-okna.txt";
  ASSERT_TRUE(std::filesystem::exists(note));
  EXPECT_NE(tarvo::util::read_file(note).find("brak okna"), std::string::npos);
  // Fatal on purpose, since the next check indexes boxes[0].
  ASSERT_EQ(r.boxes.size(), 1u);
  EXPECT_EQ(r.boxes[0],
            "Nie udało się otworzyć okna Tarvo:\nbrak okna\n\n"
            "Uruchom tarvo-konsola (w katalogu programu) — tryb tekstowy działa bez okna.\n\n"
            "Szczegóły zapisano w:\n" +
                note);
  // A home that is a file: no note, so the box ends with the console line.
  tarvo::util::write_atomic(home.path() / "plik", "x");
  // Nothing can be created beneath a regular file, so writing the note fails.
  tarvo::test_support::EnvVar bad("HOME", (home.path() / "plik").c_str());
  Recorder r2;
  r2.console = false;
  capture([&] { return main_entry({}, r2.faces()); }, &code);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(r2.boxes.size(), 1u);
  EXPECT_EQ(r2.boxes[0],
            "Nie udało się otworzyć okna Tarvo:\nbrak okna\n\n"
            "Uruchom tarvo-konsola (w katalogu programu) — tryb tekstowy działa bez okna.");
  // An empty note path yields the text without the details lines, and a line break inside the
  // error is kept.
  EXPECT_EQ(_tekst_okienka("zły\nekran", ""),
            "Nie udało się otworzyć okna Tarvo:\nzły\nekran\n\n"
            "Uruchom tarvo-konsola (w katalogu programu) — tryb tekstowy działa bez okna.");
}

// Exit code 0 means success, 2 rejected arguments and 1 a run that failed; in the failures where
// standard output is checked it stays empty, with the message on standard error.
TEST(Program, CommandLineContract) {
  const std::string tarvo = std::string(TARVO_BUILD_DIR) + "/tarvo";
  tarvo::util::RunOptions o;
  o.timeout = std::chrono::seconds(30);
  o.env_set["HOME"] = std::string(TARVO_BUILD_DIR);

  auto help = tarvo::util::run_process({tarvo, "--help"}, o);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Tarvo — automatyczny skład książek po polsku"), std::string::npos);

  auto bad = tarvo::util::run_process({tarvo, "analiza"}, o);
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("użycie: tarvo analiza"), std::string::npos);

  // Too large for a 64-bit integer: it has to be refused like any bad argument, not wrapped or
  // clamped.
  auto huge = tarvo::util::run_process({tarvo, "grzbiet", "--stron", "99999999999999999999999"}, o);
  EXPECT_EQ(huge.exit_code, 2);

  auto ok = tarvo::util::run_process({tarvo, "grzbiet", "--stron", "300"}, o);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  auto j = tarvo::util::parse(ok.out);
  // Stops here if the output did not parse, because the next line dereferences the result.
  ASSERT_TRUE(j);
  EXPECT_TRUE((*j).contains("grzbiet_mm"));
  EXPECT_EQ(ok.out.back(), '\n');
  EXPECT_NE(ok.out.find("\n  \"grubość_kartki_mm\""), std::string::npos);  // indent 2, letters as they are

  // Unlike the bare "analiza" above, the arguments are well formed here and the file is absent,
  // hence 1 rather than 2.
  auto missing = tarvo::util::run_process({tarvo, "analiza", std::string(TARVO_BUILD_DIR) + "/nie-ma.docx"}, o);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("Nie ma pliku: "), std::string::npos);
}
