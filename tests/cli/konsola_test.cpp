/*
 * Drives the typesetting console through scripted input and output streams, then compares the
 * returned values and the printed Polish text, often byte for byte. The tests climb from the
 * prompt helpers through manuscript choice, questions and summary to whole runs of uruchom. An
 * empty line means the default, while the end of input throws KoniecRozmowy, so a script with just
 * enough replies also proves that no further question was asked. Tests that touch files share a
 * fixture that points HOME and PATH into a temporary folder, which isolates the recent list and
 * the folder opener.
 */
#include "cli/konsola.hpp"
#include "cli/konsola_detail.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/env_var.hpp"
#include "../support/opener.hpp"
#include "../support/text_files.hpp"
#include "core/projekt/projekt.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::konsola;
using tarvo::test_support::EnvVar;
using tarvo::test_support::read_text;
using tarvo::test_support::write_text;
using tarvo::util::ojson;

namespace {

// Splits on newlines with getline, so a closing newline adds no empty entry, while an unterminated
// last line, such as a prompt still waiting for its reply, is kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Counts occurrences that do not overlap, because each search resumes just past the last match.
// The piece must not be empty: the position would then never advance and the loop would not end.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + piece.size())) ++n;
  return n;
}

// Input served line by line, with actions run just before a given line (0-based) is read.
class ScriptIn : public std::streambuf {
 public:
  // The hook keys are indexes into lines. A key equal to the number of lines never fires, because
  // underflow reports the end of input before it looks for a hook.
  ScriptIn(std::vector<std::string> lines, std::map<std::size_t, std::function<void()>> hooks = {})
      : lines_(std::move(lines)), hooks_(std::move(hooks)) {}

 protected:
  // The stream calls this when its get area is used up, so one line is loaded at a time. That
  // timing lets a hook change the disk after the program has printed its list and prompt but
  // before it sees the reply.
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (next_ >= lines_.size()) return traits_type::eof();
    if (auto h = hooks_.find(next_); h != hooks_.end()) h->second();
    // The text lives in a member because setg keeps raw pointers into it; a local string would
    // leave them dangling. It is replaced only once the previous line has been read to its end.
    current_ = lines_[next_++] + "\n";
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::vector<std::string> lines_;
  std::map<std::size_t, std::function<void()>> hooks_;
  // Index of the line to be served next, which is also the key under which its hook is looked up.
  std::size_t next_ = 0;
  std::string current_;
};

// The expected output is built with the console's own rule helper, so the layout tests stay
// readable; RulesAndLines checks separately that the rule itself has the right length and
// character.
const std::string DOUBLE = _kreska("═");
const std::string SINGLE = _kreska();

// A home folder of its own (so an empty recent list), a folder of books, and a stand-in for the
// desktop's opener on PATH that records the folder it was asked to show.
class KonsolaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves symbolic links once, since the tests compare paths and printed path text exactly.
    // canonical needs an existing path, which tmp_ has already made.
    root_ = fs::canonical(tmp_.path());
    fs::create_directories(root_ / "dom");
    books_ = root_ / "ksiazki";
    fs::create_directories(books_);
    // The opener must exist before PATH is built from its bin folder two steps below.
    opener_.emplace(root_);
    opened_ = opener_->record();
    path_.emplace("PATH", (opener_->bin().string() + ":/usr/bin:/bin").c_str());
  }
  // The name may include a subfolder, as in "k1/Tom 1.txt". The default text is not empty because
  // a whole run refuses a manuscript without text; the test of that refusal passes "" on purpose.
  fs::path manuscript(const std::string& rel, const std::string& text = "Tekst.") {
    fs::path p = books_ / rel;
    write_text(p, text);
    return p;
  }
  std::string opened() { return opener_->shown(); }
  // Saves a project for the manuscript, which also puts it first in the recent list.
  Projekt save_project(const fs::path& rekopis, const Answers& a, const fs::path& wyjscie = {}) {
    Projekt p = utworz(rekopis, a, wyjscie);
    zapisz(p);
    return p;
  }

  // Declared first because home_ is initialised from its path, and members are built in order of
  // declaration and destroyed in reverse, so the folder outlives what refers to it.
  tarvo::util::TempDir tmp_{"konsola"};
  EnvVar home_{"HOME", (tmp_.path() / "dom").c_str()};
  // Optional because its value depends on opener_, which SetUp creates only after root_ is known.
  std::optional<EnvVar> path_;
  std::optional<tarvo::test_support::FakeOpener> opener_;
  fs::path root_, books_, opened_;
};

}  // namespace

// ---- Prompts ------------------------------------------------------------------------------------

TEST(KonsolaHelpers, RulesAndLines) {
  // The size is in bytes: each box-drawing character takes three in UTF-8, so 62 columns make 186
  // bytes.
  EXPECT_EQ(SINGLE.size(), 62u * 3);
  EXPECT_EQ(SINGLE.substr(0, 3), "─");
  EXPECT_EQ(DOUBLE, _kreska("═", 62));
  // The last three bytes form a whole character, so the rule is not cut in the middle of one.
  EXPECT_EQ(DOUBLE.substr(DOUBLE.size() - 3), "═");
  EXPECT_EQ(_kreska("─", 0), "");
  EXPECT_EQ(_kreska("─", -3), "");

  std::ostringstream out;
  // An empty list writes nothing at all, whereas a list holding one empty string writes a blank
  // line.
  _pisz({}, out);
  EXPECT_EQ(out.str(), "");
  _pisz({""}, out);
  EXPECT_EQ(out.str(), "\n");
  _pisz({"a", "", "b"}, out);
  // The stream is not cleared between calls, so the expected text starts with the newline left by
  // the previous one.
  EXPECT_EQ(out.str(), "\na\n\nb\n");
}

TEST(KonsolaHelpers, AskShowsTheDefaultAndTrims) {
  struct Case {
    std::string input, def, answer, prompt;
  };
  // The bracketed default appears in the prompt only when there is one, and a blank reply returns
  // it. Trimming also removes the carriage return of a Windows line ending, a last line without a
  // newline still counts as a reply, and the invalid byte 0xFF becomes U+FFFD, written as EF BF
  // BD.
  const std::vector<Case> cases = {
      {"   \n", "1", "1", "Numer [1]: "},
      {"\n", "", "", "Numer: "},
      {"  abc  \n", "", "abc", "Numer: "},
      {"\tTak \r\n", "x", "Tak", "Numer [x]: "},
      {"ostatnia linia bez końca", "", "ostatnia linia bez końca", "Numer: "},
      {"z\xff"
       "z\n",
       "", "z\xEF\xBF\xBDz", "Numer: "},  // stray bytes never reach the book
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(_pytaj("Numer", c.def, in, out), c.answer) << c.input;
    EXPECT_EQ(out.str(), c.prompt) << c.input;
  }
}

TEST(KonsolaHelpers, AskAtTheEndOfInputEndsTheConversation) {
  std::istringstream in("");
  std::ostringstream out;
  // No line at all differs from an empty line, which would select the default. The prompt is
  // written before the read, so it is in the output even though the call throws.
  EXPECT_THROW(_pytaj("Autor (imię i nazwisko)", "", in, out), KoniecRozmowy);
  EXPECT_EQ(out.str(), "Autor (imię i nazwisko): ");
  // Not an error: nothing that catches errors may swallow it.
  EXPECT_FALSE((std::is_base_of_v<std::exception, KoniecRozmowy>));
}

TEST(KonsolaHelpers, ChoiceAsksAgainUntilAListedNumber) {
  const std::vector<std::pair<std::string, std::string>> opcje = {{"a", "Pierwsza"}, {"b", "Druga"}, {"c", "Trzecia"}};
  // Nine refused replies, then an accepted one. 0 and 4 lie outside 1 to 3; signs, fractions,
  // trailing letters, inner spaces and the superscript two are not plain decimal numbers; the
  // 23-digit number must be refused rather than overflow into a valid choice. The last, " 2 ", is
  // trimmed and selects "b".
  std::istringstream in("0\n4\n-1\n1.5\n2x\n\u00b2\n+2\n2 2\n99999999999999999999999\n 2 \n");
  std::ostringstream out;
  EXPECT_EQ(_wybierz("Co?", opcje, 1, in, out), "b");
  const std::string hint = "  Wpisz numer z listy.\n";
  EXPECT_EQ(
      out.str(), "\nCo?\n  1. Pierwsza\n  2. Druga\n  3. Trzecia\n" + [&] {
        std::string s;
        // Typed replies are not echoed to the output stream, so each hint directly follows the
        // prompt on the same line.
        for (int i = 0; i < 9; ++i) s += "Numer [1]: " + hint;
        return s;
      }() + "Numer [1]: ");

  // Leading zeros are allowed, and Enter takes the default, which is a position counted from 1 and
  // not an index: 1 gives "a".
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"02\n", "b"},   {"\n", "a"},       {"3\n", "c"},
      {"0003\n", "c"}, {"\u0662\n", "b"},  // ARABIC-INDIC DIGIT TWO is a decimal digit
  };
  for (const auto& [input, key] : answers) {
    std::istringstream in2(input);
    std::ostringstream out2;
    EXPECT_EQ(_wybierz("Co?", opcje, 1, in2, out2), key) << input;
    EXPECT_EQ(count_of(out2.str(), hint), 0u) << input;
  }

  // One refused number followed by the end of input: the second prompt throws instead of looping
  // forever.
  std::istringstream eof("7\n");
  std::ostringstream out3;
  EXPECT_THROW(_wybierz("Co?", opcje, 1, eof, out3), KoniecRozmowy);
  EXPECT_EQ(count_of(out3.str(), "  1. Pierwsza"), 1u);  // the list is not printed again
}

TEST(KonsolaHelpers, YesNo) {
  struct Case {
    std::string input;
    bool def, expected;
  };
  // A reply beginning with t, y or j in either case means yes, so "jasne" passes. Other non-blank
  // replies mean no, even when the default is yes, as "ok" and "x" show. Only a blank line takes
  // the default.
  const std::vector<Case> cases = {
      {"\n", true, true},     {"\n", false, false},     {"NIE\n", true, false},   {"ok\n", true, false},
      {"Yes\n", false, true}, {"Tak\n", false, true},   {"jasne\n", false, true}, {"t\n", false, true},
      {"y\n", false, true},   {"YES\n", false, true},   {"j\n", false, true},     {"n\n", true, false},
      {"x\n", true, false},   {"  T  \n", false, true},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(_tak_nie("Dalej?", c.def, in, out), c.expected) << c.input << c.def;
    // The capital letter in the brackets marks the answer that Enter gives.
    EXPECT_EQ(out.str(), c.def ? "Dalej? (T/n): " : "Dalej? (t/N): ");
  }
}

TEST_F(KonsolaTest, PathFromInput) {
  fs::path file = manuscript("Moja książka.docx");
  // Dragging a file onto a terminal often yields a quoted path with a trailing space. Double,
  // single and nested quotes are peeled off, while the space inside the file name stays.
  EXPECT_EQ(_sciezka_z_wejscia("\"" + file.string() + "\" "), file);
  EXPECT_EQ(_sciezka_z_wejscia("  '" + file.string() + "'\n"), file);
  EXPECT_EQ(_sciezka_z_wejscia("\"'" + file.string() + "'\""), file);
  // A folder is accepted at this stage; the manuscript prompt is what later explains that it needs
  // a file.
  EXPECT_EQ(_sciezka_z_wejscia(books_.string()), books_);
  EXPECT_EQ(_sciezka_z_wejscia(" \"\" ' \"  "), std::nullopt);
  EXPECT_EQ(_sciezka_z_wejscia(""), std::nullopt);
  EXPECT_EQ(_sciezka_z_wejscia((books_ / "brak.docx").string()), std::nullopt);
  // The explicit length 2 keeps the zero byte in the string. System calls stop at that byte and
  // would see the existing file, so the path has to be refused before it reaches them.
  EXPECT_EQ(_sciezka_z_wejscia(file.string() + std::string("\0x", 2)), std::nullopt);
  // Longer than a file name may be, so asking the system about it fails; the result must be an
  // empty optional, not an exception.
  EXPECT_EQ(_sciezka_z_wejscia(std::string(5000, 'a')), std::nullopt);

  // The tilde expands to the HOME set by the fixture.
  EXPECT_EQ(_sciezka_z_wejscia("~"), root_ / "dom");
  write_text(root_ / "dom" / "r.txt", "x");
  EXPECT_EQ(_sciezka_z_wejscia("\"~/r.txt\" "), root_ / "dom" / "r.txt");
  EXPECT_EQ(_sciezka_z_wejscia("~nikt/r.txt"), std::nullopt);  // another user's home is not guessed

  // A relative path is taken against the working folder and comes back as typed.
  fs::path before = fs::current_path();
  fs::current_path(books_);
  auto rel = _sciezka_z_wejscia(" Moja książka.docx ");
  // Restored before the assertions, because a failing ASSERT_TRUE leaves the test at once and
  // would strand later tests in the temporary folder.
  fs::current_path(before);
  ASSERT_TRUE(rel);
  EXPECT_EQ(*rel, fs::path("Moja książka.docx"));
}

TEST_F(KonsolaTest, OpeningAFolderIsDetachedAndSilent) {
  fs::path out_dir = root_ / "wynik";
  fs::create_directories(out_dir);
  _otworz_katalog(out_dir);
  EXPECT_EQ(opened(), out_dir.string() + "\n");

  // A folder named like an option reaches the opener as an absolute path.
  fs::remove(opened_);
  fs::path before = fs::current_path();
  fs::current_path(root_);
  fs::create_directories(root_ / "-h");
  _otworz_katalog("-h");
  fs::current_path(before);
  EXPECT_EQ(opened(), (root_ / "-h").string() + "\n");

  // Nothing to open, or nothing to open it with: no output, no failure.
  fs::remove(opened_);
  // GoogleTest redirects the file descriptors themselves, so output from a started child process
  // would be caught as well.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  _otworz_katalog(root_ / "nie-ma");
  {
    // This folder is never created, so no opener can be found. The inner scope brings the old PATH
    // back before the remaining checks.
    EnvVar no_opener("PATH", (root_ / "pusto").c_str());
    _otworz_katalog(out_dir);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The opener runs detached, so one started by mistake could write its record after the call
  // returned. The pause gives it time to show up before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(opened_));
}

// ---- Manuscript choice --------------------------------------------------------------------------

TEST_F(KonsolaTest, DroppedFileIsTakenWithoutAQuestion) {
  fs::path doc = manuscript("stary.doc");
  // With no input available, any question would throw, so a normal return shows that the argument
  // alone settled the choice. The folder and the missing file are skipped, and the quoted third
  // argument is used.
  std::istringstream in("");
  std::ostringstream out;
  EXPECT_EQ(_wybierz_rekopis({books_.string(), (books_ / "brak.txt").string(), "\"" + doc.string() + "\" "}, in, out),
            doc);
  EXPECT_EQ(out.str(), "");

  // The same file typed at the prompt is refused for its extension.
  std::istringstream typed(doc.string() + "\n");
  // The only argument is a folder, so the prompt is reached. The refused reply uses up the input,
  // and the second round, with the instructions printed again, ends in KoniecRozmowy.
  std::ostringstream out2;
  EXPECT_THROW(_wybierz_rekopis({books_.string()}, typed, out2), KoniecRozmowy);
  EXPECT_EQ(out2.str(),
            "Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n"
            "(albo wklej ścieżkę).\n"
            "Rękopis: "
            "  Nie obsługuję rozszerzenia „.doc”. Umiem: .docx, .md, .odt, .pdf, .rtf, .txt.\n"
            "Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n"
            "(albo wklej ścieżkę).\n"
            "Rękopis: ");
}

TEST_F(KonsolaTest, TypedAnswersAreExplainedUntilOneIsUsable) {
  manuscript("bez_rozszerzenia");
  fs::path docx = manuscript("Wielka.DOCX");
  // Seven replies in turn: blank, 0, 1, a missing file, a folder, a file without an extension, and
  // at last a quoted path whose upper-case .DOCX is accepted.
  const std::string input = "\n0\n1\n" + (books_ / "brak.txt").string() + "\n" + books_.string() + "\n" +
                            (books_ / "bez_rozszerzenia").string() + "\n\"" + docx.string() + "\" \n";
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(_wybierz_rekopis({}, in, out), docx);
  std::vector<std::string> said;
  // The prompt takes 10 bytes because "ę" needs two. What follows it on the line is the refusal
  // message; the final prompt, whose reply was accepted, has nothing after it and is dropped by
  // the size test.
  for (const auto& l : lines_of(out.str()))
    if (l.rfind("Rękopis: ", 0) == 0 && l.size() > 10) said.push_back(l.substr(10));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "  Nie widzę takiego pliku. Sprawdź ścieżkę.",  // empty reply
                      "  Nie widzę takiego pliku. Sprawdź ścieżkę.",  // 0
                      "  Nie widzę takiego pliku. Sprawdź ścieżkę.",  // 1 with no list shown
                      "  Nie widzę takiego pliku. Sprawdź ścieżkę.",
                      "  To katalog, a potrzebuję pliku z tekstem.",
                      "  Nie obsługuję rozszerzenia „”. Umiem: .docx, .md, .odt, .pdf, .rtf, .txt.",
                  }));
  // No recent list: the instructions come first.
  EXPECT_EQ(out.str().rfind("Przeciągnij plik z rękopisem", 0), 0u);
  EXPECT_EQ(out.str().find("Ostatnio składane:"), std::string::npos);
}

TEST_F(KonsolaTest, RecentProjectsByNumber) {
  std::vector<fs::path> books;
  for (int i = 1; i <= 7; ++i) {
    fs::path m = manuscript("k" + std::to_string(i) + "/Tom " + std::to_string(i) + ".txt");
    Answers a;
    a.title = "Tom " + std::to_string(i);
    save_project(m, a);
    books.push_back(m);
  }
  // Only the manuscript goes. The project file stays, so Tom 6 still appears in the list and fails
  // only when chosen.
  fs::remove(books[5]);  // Tom 6's manuscript moved away
  // Worked out in advance because the hook deletes this file and the expected message quotes its
  // full path.
  const fs::path tom5 = fs::absolute(sciezka_projektu(books[4]));

  // Tom 5's project file is deleted while the question waits, after the list was shown.
  ScriptIn script({"6", "2", "3", "04"}, {{2, [&] { fs::remove(tom5); }}});
  std::istream in(&script);
  std::ostringstream out;
  // The list holds the five newest projects, Tom 7 down to Tom 3. Reply 6 is beyond it, 2 is Tom 6
  // without its manuscript, and 3 is Tom 5, whose project file the hook on line index 2 has just
  // deleted. "04" then selects Tom 4, stored at index 3 of books.
  EXPECT_EQ(fs::canonical(_wybierz_rekopis({}, in, out)), fs::canonical(books[3]));
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Ostatnio składane:\n"
                       "  1. Tom 7  (Tom 7.txt)\n"
                       "  2. Tom 6  (Tom 6.txt)\n"
                       "  3. Tom 5  (Tom 5.txt)\n"
                       "  4. Tom 4  (Tom 4.txt)\n"
                       "  5. Tom 3  (Tom 3.txt)\n"
                       "\n"
                       "Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n",
                       0),
            0u)
      << text;
  std::vector<std::string> said;
  for (const auto& l : lines_of(text))
    if (l.rfind("Rękopis: ", 0) == 0 && l.size() > 10) said.push_back(l.substr(10));
  EXPECT_EQ(said, (std::vector<std::string>{
                      "  Nie widzę takiego pliku. Sprawdź ścieżkę.",
                      "  Projekt się otworzył, ale nie znalazłem rękopisu „Tom 6.txt”. Wskaż plik ponownie — "
                      "ustawienia zostają.",
                      "  Nie ma pliku projektu: " + tom5.string(),
                  }))
      << text;
  // Refused replies repeat the instructions but not the list.
  EXPECT_EQ(count_of(text, "Ostatnio składane:"), 1u);
}

// ---- Answers ------------------------------------------------------------------------------------

TEST_F(KonsolaTest, EnterAtEveryQuestionKeepsTheDefaults) {
  fs::path m = manuscript("Noce i dnie.txt");
  // Six blank lines for six questions: author, title, ISBN, target, genre and own settings.
  std::istringstream in("\n\n\n\n\n\n");
  std::ostringstream out;
  auto [a, wyjscie] = _zbierz_odpowiedzi(m, in, out);
  // Only the title, taken from the file name, and the formats of the combined target are filled
  // in. Comparing whole records means that a change in another default fails here too.
  Answers expected;
  expected.title = "Noce i dnie";
  expected.targets = {"epub", "pdf_druk", "pdf_ekran", "docx", "mobi"};
  EXPECT_EQ(a, expected);
  EXPECT_EQ(wyjscie, books_ / "gotowe");
  // Enter is not echoed, so consecutive prompts share a line.
  EXPECT_EQ(out.str(),
            "Autor (imię i nazwisko): Tytuł książki [Noce i dnie]: ISBN (Enter = pomiń): \n"
            "Co składamy?\n"
            "  1. Oba naraz — e-book i plik do druku\n"
            "  2. Tylko e-book (EPUB + MOBI + PDF na ekran)\n"
            "  3. Tylko plik do drukarni\n"
            "Numer [1]: \n"
            "Rodzaj publikacji?\n"
            "  1. Powieść / proza\n"
            "  2. Poradnik\n"
            "  3. Poezja\n"
            "  4. Dla dzieci\n"
            "  5. Naukowa\n"
            "Numer [1]: Ustawić resztę samemu (format, papier, marginesy)? (t/N): ");
}

TEST_F(KonsolaTest, QuestionRoadByTarget) {
  struct Case {
    std::string name, input;
    std::string target, genre, trim, paper;
    std::vector<std::string> targets;
    bool paper_asked;
  };
  // Replies run in the order author, title, ISBN, target, genre, own settings, trim, paper. In the
  // first row target 2 is the e-book, genre 3 is poetry, "t" opens the own settings and trim 4 is
  // A5; paper matters only in print, so it is not asked for and stays offset-80. The other two
  // rows end with a paper number.
  const std::vector<Case> cases = {
      {"Powieść.v2.docx",
       "  Jan Kowalski \n\n 978-83-7181-510-2 \n2\n3\nt\n4\n",
       "ebook",
       "poezja",
       "A5",
       "offset-80",
       {"epub", "mobi", "pdf_ekran"},
       false},
      {"druk.txt", "\nInny\n\n3\n5\ntak\n2\n3\n", "druk", "naukowa", "125x195", "vol-80-2.0", {"pdf_druk"}, true},
      {"oba.md",
       "\n\n\n1\n4\nj\n5\n4\n",
       "oba",
       "dziecieca",
       "B5",
       "kreda-130",
       {"epub", "pdf_druk", "pdf_ekran", "docx", "mobi"},
       true},
  };
  for (const auto& c : cases) {
    fs::path m = manuscript(c.name);
    std::istringstream in(c.input);
    std::ostringstream out;
    auto [a, wyjscie] = _zbierz_odpowiedzi(m, in, out);
    EXPECT_EQ(a.target, c.target) << c.name;
    EXPECT_EQ(a.targets, c.targets) << c.name;
    EXPECT_EQ(a.genre, c.genre) << c.name;
    EXPECT_EQ(a.trim, c.trim) << c.name;
    EXPECT_EQ(a.paper_key, c.paper) << c.name;
    EXPECT_EQ(out.str().find("Papier (decyduje o grubości i masie)?") != std::string::npos, c.paper_asked) << c.name;
    EXPECT_EQ(wyjscie, books_ / "gotowe");
    // peek sets the end-of-file flag only when nothing is left, so an unread reply reveals a
    // question that was skipped.
    in.peek();
    EXPECT_TRUE(in.eof()) << c.name << ": every answer was asked for";
  }
  // The title's default drops only the last extension; typed texts are trimmed.
  std::istringstream in("  Jan Kowalski \n\n 978-83-7181-510-2 \n2\n3\nn\n");
  std::ostringstream out;
  auto [a, _] = _zbierz_odpowiedzi(books_ / "Powieść.v2.docx", in, out);
  EXPECT_EQ(a.author, "Jan Kowalski");
  EXPECT_EQ(a.title, "Powieść.v2");
  EXPECT_EQ(a.isbn, "978-83-7181-510-2");
  EXPECT_NE(out.str().find("Tytuł książki [Powieść.v2]: "), std::string::npos);
}

TEST_F(KonsolaTest, SavedProjectAcceptedOrDeclined) {
  fs::path m = manuscript("Lalka.txt");
  Answers saved;
  saved.title = "Lalka";
  saved.author = "Bolesław Prus";
  saved.target = "druk";
  saved.targets = {"pdf_druk"};
  saved.trim = "A5";
  saved.overrides = ojson{{"leading", 1.5}};
  // An output folder away from the manuscript lets the checks tell the stored folder from the
  // default "gotowe".
  Projekt p = utworz(m, saved, root_ / "gdzie-indziej");
  zapisz(p);

  {  // Enter takes the stored settings and folder, and asks nothing else.
    // A single reply: a second question would meet the end of input and throw.
    std::istringstream in("\n");
    std::ostringstream out;
    auto [a, wyjscie] = _zbierz_odpowiedzi(m, in, out);
    EXPECT_EQ(a, saved);
    EXPECT_EQ(wyjscie, root_ / "gdzie-indziej");
    EXPECT_EQ(out.str(), "Znalazłem zapisany projekt „Lalka”.\nZłożyć z zapisanymi ustawieniami? (T/n): ");
  }
  {  // Declined: the questions, and the output beside the manuscript.
    // "nie" is followed by six blank lines, one for each ordinary question.
    std::istringstream in("nie\n\n\n\n\n\n\n");
    std::ostringstream out;
    auto [a, wyjscie] = _zbierz_odpowiedzi(m, in, out);
    EXPECT_EQ(a.author, "");
    // The default trim returns in place of the stored A5, so nothing from the declined project
    // leaks into the new answers.
    EXPECT_EQ(a.trim, "145x205");
    EXPECT_EQ(wyjscie, books_ / "gotowe");
    EXPECT_NE(out.str().find("Autor (imię i nazwisko): "), std::string::npos);
  }
  {  // A stored project without an output folder: "gotowe" beside the manuscript.
    p.wyjscie.clear();
    zapisz(p);
    std::istringstream in("t\n");
    std::ostringstream out;
    EXPECT_EQ(_zbierz_odpowiedzi(m, in, out).second, books_ / "gotowe");
  }
  // The console reads the project and never writes it.
  const std::string before = read_text(sciezka_projektu(m));
  std::istringstream in("\n");
  std::ostringstream out;
  _zbierz_odpowiedzi(m, in, out);
  EXPECT_EQ(read_text(sciezka_projektu(m)), before);
}

TEST_F(KonsolaTest, UnusableSavedProjectIsPassedOverSilently) {
  // Four ways to be unusable: broken JSON, bytes that are not UTF-8, valid JSON that is not an
  // object, and format number 99.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"uszkodzony", "{nie json"},
      {"nie-utf8", "{\"nazwa\": \"\xff\xfe\"}"},
      {"lista", "[1, 2]"},
      {"nowszy", "{\"format\": 99}"},
  };
  for (const auto& [name, content] : bad) {
    fs::path m = manuscript(name + ".txt");
    write_text(sciezka_projektu(m), content);
    // Just enough for the six questions. An extra one about the saved project would use up a reply
    // and run out of input.
    std::istringstream in("\n\n\n\n\n\n");
    std::ostringstream out;
    auto [a, wyjscie] = _zbierz_odpowiedzi(m, in, out);
    EXPECT_EQ(out.str().rfind("Autor (imię i nazwisko): ", 0), 0u) << name;
    EXPECT_EQ(a.title, name);
  }
  // A project whose manuscript is gone (here another manuscript of the same name was typeset).
  fs::path txt = manuscript("Tom.txt");
  Answers a;
  a.title = "Zapisany";
  save_project(txt, a);
  // Both manuscripts share one project file, since its name comes from the stem. The saved record
  // still points to Tom.txt, so once that is removed the project is passed over and the title
  // comes from the new file name, not from "Zapisany".
  fs::path docx = manuscript("Tom.docx");
  fs::remove(txt);
  std::istringstream in("\n\n\n\n\n\n");
  std::ostringstream out;
  EXPECT_EQ(_zbierz_odpowiedzi(docx, in, out).first.title, "Tom");
  EXPECT_EQ(out.str().find("Znalazłem"), std::string::npos);
}

// ---- Summary ------------------------------------------------------------------------------------

TEST_F(KonsolaTest, SummaryOfAFullRun) {
  // Holds entries that the summary must filter: a format with an empty path and an error, keys
  // with a leading underscore that are not output files, five notes of which three are shown, and
  // a null section.
  const ojson wynik = ojson::parse(R"({
    "analiza": {"źródło": "/k/Lalka.docx", "statystyki": {"rozdziałów": 12, "znaków": 123456, "arkuszy_wydawniczych": 3.0}},
    "korekta": {"poprawek": 57, "wg_reguły": {}, "do_ręcznego_sprawdzenia": [{"tekst": "a"}, {"tekst": "b"}]},
    "kreator": {},
    "eksport": {"formaty": ["epub", "pdf_druk", "pdf_ekran", "docx", "mobi"], "pliki": {
      "epub": {"plik": "/k/gotowe/Lalka.epub", "walidacja": {}},
      "pdf_druk": {"plik": "/k/gotowe/Lalka_druk.pdf", "stron": 312},
      "pdf_ekran": {"plik": "/k/gotowe/Lalka_ekran.pdf", "stron": 298},
      "docx": {"plik": "/k/gotowe/Lalka.docx"},
      "mobi": {"plik": "", "błąd": "Brak programu Calibre"},
      "_uwagi": ["pierwsza", "druga", "trzecia", "czwarta", "piąta"],
      "_sciagawka": "/k/gotowe/.tarvo/GDZIE_CO_WYSLAC.md",
      "fizyczna_ksiazka": {"stron": 312, "grzbiet_mm": 17.5, "masa_g": 402.0, "papier": "Offset 80 g"}
    }},
    "egzemplarz": null
  })");
  fs::path out_dir = root_ / "gotowe";
  fs::create_directories(out_dir);
  std::ostringstream out;
  _pokaz_wynik(wynik, out_dir, out);
  // Files are listed by bare name in their stored order, with a page count only where there is
  // one. Whole decimals keep their fraction, as in 3.0 and 402.0.
  EXPECT_EQ(out.str(), "\n" + DOUBLE + "\n  GOTOWE\n" + DOUBLE +
                           "\n"
                           "  Rozdziałów: 12 · znaków: 123456 · arkuszy wydawniczych: 3.0\n"
                           "  Poprawek typograficznych: 57 · do ręcznego sprawdzenia: 2\n"
                           "\n"
                           "  Pliki:\n"
                           "    • Lalka.epub\n"
                           "    • Lalka_druk.pdf  (312 stron)\n"
                           "    • Lalka_ekran.pdf  (298 stron)\n"
                           "    • Lalka.docx\n"
                           "\n"
                           "  Fizyczna książka: 312 stron · grzbiet 17.5 mm · 402.0 g · Offset 80 g\n"
                           "  ! pierwsza\n"
                           "  ! druga\n"
                           "  ! trzecia\n"
                           "\n"
                           "  Wszystko leży w: " +
                           out_dir.string() + "\n" + SINGLE + "\n");
  EXPECT_EQ(opened(), out_dir.string() + "\n");
}

TEST_F(KonsolaTest, SummaryLeavesOutWhatIsMissing) {
  const std::string head = "\n" + DOUBLE + "\n  GOTOWE\n" + DOUBLE + "\n";
  const std::string tail = "\n  Wszystko leży w: /nie/ma\n" + SINGLE + "\n";
  struct Case {
    std::string name, wynik, body;
  };
  // A row disappears when its data is missing or its count is zero: with 0 corrections even five
  // manual checks are not mentioned. A row that has some data shows "?" for each missing value. A
  // page count of 0 adds no brackets, and entries with a null path or of the wrong type are
  // skipped.
  const std::vector<Case> cases = {
      {"empty", "{}", "\n  Pliki:\n"},
      {"not a map", "[1]", "\n  Pliki:\n"},
      {"no analysis, corrections", R"({"korekta": {"poprawek": 12, "do_ręcznego_sprawdzenia": []}})",
       "  Poprawek typograficznych: 12\n\n  Pliki:\n"},
      {"zero corrections", R"({"korekta": {"poprawek": 0, "do_ręcznego_sprawdzenia": [1,2,3,4,5]}})", "\n  Pliki:\n"},
      {"stats lacking characters", R"({"analiza": {"statystyki": {"rozdziałów": 3, "arkuszy_wydawniczych": 0.25}}})",
       "  Rozdziałów: 3 · znaków: ? · arkuszy wydawniczych: 0.25\n\n  Pliki:\n"},
      {"empty stats", R"({"analiza": {"statystyki": {}}, "eksport": {}})", "\n  Pliki:\n"},
      {"odd entries", R"({"eksport": {"pliki": {"txt": {"plik": "a/b/k.txt", "stron": 0}, "x": {"plik": null},
         "y": "tekst", "_uwagi": [], "fizyczna_ksiazka": {"stron": 10}}}})",
       "\n  Pliki:\n    • k.txt\n\n  Fizyczna książka: 10 stron · grzbiet ? mm · ? g · ?\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    _pokaz_wynik(ojson::parse(c.wynik), "/nie/ma", out);
    EXPECT_EQ(out.str(), head + c.body + tail) << c.name;
  }
  EXPECT_FALSE(fs::exists(opened_));  // a missing folder is not handed to the opener
}

// ---- The conversation ---------------------------------------------------------------------------

TEST_F(KonsolaTest, InputEndedFromTheStart) {
  std::istringstream in("");
  std::ostringstream out;
  // Ending the input is a normal way to leave, so the exit code is 0 and the closing prompt is
  // still printed.
  EXPECT_EQ(uruchom({}, in, out), 0);
  EXPECT_EQ(out.str(), "\n" + DOUBLE + "\n  Tarvo\n" + DOUBLE + "\n" + SINGLE +
                           "\n\n"
                           "Przeciągnij plik z rękopisem na to okno i naciśnij Enter\n"
                           "(albo wklej ścieżkę).\n"
                           "Rękopis: \n"
                           "Naciśnij Enter, żeby zamknąć okno. ");
}

TEST_F(KonsolaTest, AManuscriptWithoutTextIsRefusedAndNothingIsWritten) {
  fs::path pusty = manuscript("pusty.txt", "");
  // Enough replies for a whole conversation, so if the empty manuscript were let through, the run
  // would go on and the checks below would notice it.
  std::istringstream in("\n\n\n3\n\n\nt\n\n");
  std::ostringstream out;
  EXPECT_EQ(uruchom({pusty.string()}, in, out), 1);
  const std::string text = out.str();
  EXPECT_NE(text.find("\n  Rękopis „pusty.txt” nie zawiera tekstu.\n"), std::string::npos) << text;
  // An empty manuscript gets a plain message and exit code 1, without the banner used for failed
  // runs.
  EXPECT_EQ(text.find("COŚ POSZŁO NIE TAK"), std::string::npos) << text;
  // Refused before the first question.
  EXPECT_EQ(text.find("Autor (imię i nazwisko)"), std::string::npos) << text;
  // Neither the output folder nor the project file may exist, so the refusal comes before anything
  // is saved.
  EXPECT_FALSE(fs::exists(pusty.parent_path() / "gotowe"));
  EXPECT_FALSE(fs::exists(pusty.parent_path() / "pusty.tarvo"));
}

TEST_F(KonsolaTest, AFailedRunIsReportedOnceAndEndsWithOne) {
  // A .docx file is a ZIP archive, so plain text under that extension makes reading fail.
  fs::path bad = manuscript("zepsuty.docx", "to nie jest archiwum ZIP");
  std::istringstream in("\n\n\n3\n\n\nt\n\n");
  std::ostringstream out;
  EXPECT_EQ(uruchom({bad.string()}, in, out), 1);
  const std::string text = out.str();
  // The manuscript is read before the questions: a damaged one fails before any is asked.
  EXPECT_EQ(text.find("Autor (imię i nazwisko)"), std::string::npos) << text;
  const std::string report = "\n" + DOUBLE + "\n  COŚ POSZŁO NIE TAK\n" + DOUBLE + "\n";
  std::size_t at = text.find(report);
  // Must stop the test here: adding to npos below would wrap around and give a meaningless
  // position.
  ASSERT_NE(at, std::string::npos) << text;
  const std::string after = text.substr(at + report.size());
  const std::string end =
      "\n\nSkopiuj powyższe i wyślij — bez tego nie da się tego naprawić.\n\n"
      "Naciśnij Enter, żeby zamknąć okno. ";
  // Guards the unsigned subtraction that follows, which would wrap and make substr throw if the
  // report were shorter than its expected ending.
  ASSERT_GE(after.size(), end.size());
  EXPECT_EQ(after.substr(after.size() - end.size()), end) << after;
  EXPECT_NE(after.find(": "), std::string::npos);  // kind and message
  // After a failure the program goes straight to the closing prompt and does not offer another
  // book.
  EXPECT_EQ(text.find("Złożyć jeszcze jedną?"), std::string::npos);
  EXPECT_EQ(text.find("Przeciągnij plik"), std::string::npos);  // the argument spared the question
}
