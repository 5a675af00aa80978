/*
 * Tests the file helpers on the real file system, each test in a temporary folder of its own. Many
 * of them check not just the result but the folder's whole listing, since a forgotten temporary
 * file is a failure too. Error cases compare the Polish message, the errno value and the path.
 * Some tests depend on the process itself: its user, its pid, a child that has ended or the TMPDIR
 * variable.
 */
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "../support/env_var.hpp"

namespace tarvo::util {
namespace {

// Lists one level, hidden names included, so a leftover with a leading dot shows up as well. The
// set makes comparisons independent of the order the folder is read in.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(WriteAtomic, WritesAndReplaces) {
  TempDir tmp("test");
  const fs::path target = tmp.path() / "projekt.tarvo";
  write_atomic(target, "pierwszy");
  EXPECT_EQ(read_file(target), "pierwszy");
  ::chmod(target.c_str(), 0640);
  // The length counts the zero byte (5 + 1 + 7 = 13); without it the string would end after
  // "drugi".
  write_atomic(target, std::string("drugi\0z zerem", 13));
  EXPECT_EQ(read_file(target), std::string("drugi\0z zerem", 13));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits. Under the common umask of 022 a newly made file would have
  // 0644, so 0640 shows that the mode was carried over.
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the permission bits survive the replacement
  write_atomic(target, "");
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"projekt.tarvo"});  // no temporary file left
}

TEST(WriteAtomic, FailureLeavesTheOldFileAndNoLeftovers) {
  TempDir tmp;
  // The target is a folder: the rename fails after the data was written.
  const fs::path dir_target = tmp.path() / "folder";
  fs::create_directory(dir_target);
  // Makes the folder non-empty, and lets the check below show that its contents were not touched.
  fs::create_directory(dir_target / "w środku");
  try {
    write_atomic(dir_target, "dane");
    // Without this the test would pass silently if nothing were thrown.
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Nie udało się zapisać pliku " + dir_target.string() + ": to jest folder");
    EXPECT_EQ(e.error(), EISDIR);
  }
  EXPECT_TRUE(fs::is_directory(dir_target / "w środku"));
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"folder"});

  // The folder of the target does not exist.
  const fs::path missing = tmp.path() / "nie-ma" / "plik.json";
  // Missing parent folders are an error; write_atomic does not create them.
  EXPECT_THROW(write_atomic(missing, "x"), std::runtime_error);

  // A folder that cannot be written to (root may write anywhere, so only without it).
  if (::geteuid() != 0) {
    const fs::path locked = tmp.path() / "zamkniety";
    fs::create_directory(locked);
    write_atomic(locked / "a.json", "stare");
    ::chmod(locked.c_str(), 0500);
    // a.json itself is still writable, so writing straight into it would succeed. The error comes
    // from the folder, where mode 0500 allows no new name. The mode is set back afterwards so that
    // the folder can be removed.
    EXPECT_THROW(write_atomic(locked / "a.json", "nowe"), FileError);
    ::chmod(locked.c_str(), 0700);
    EXPECT_EQ(read_file(locked / "a.json"), "stare");
    EXPECT_EQ(names_in(locked), std::set<std::string>{"a.json"});
  }
}

// Eight threads replace one file ten times each. Whichever write comes last, the file must hold
// one thread's body in full.
TEST(WriteAtomic, ConcurrentWritersNeverMixContents) {
  TempDir tmp;
  const fs::path target = tmp.path() / "ostatnie.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Letter and length belong together: thread 2 writes 20002 times 'c'. A mix of letters fails
      // the first comparison below, and a body cut short or with a foreign tail fails the second.
      const std::string body(20000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 10; ++i) write_atomic(target, body);
    });
  }
  for (auto& th : threads) th.join();
  const std::string last = read_file(target);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  EXPECT_EQ(last.size(), 20000u + static_cast<std::size_t>(last[0] - 'a'));
  // After 80 writes the target is the one name left.
  EXPECT_EQ(names_in(tmp.path()).size(), 1u);
}

TEST(ReadFile, ErrorsNameTheFile) {
  TempDir tmp;
  const fs::path missing = tmp.path() / "brak.txt";
  try {
    read_file(missing);
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Nie udało się odczytać pliku " + missing.string() + ": nie ma takiego pliku ani folderu");
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(e.path(), missing);
  }
  // A folder can be opened for reading on Linux but not read, so this covers an error other than a
  // missing file.
  EXPECT_THROW(read_file(tmp.path()), FileError);
}

TEST(ReadFile, Limited) {
  TempDir tmp;
  const fs::path f = tmp.path() / "a.bin";
  write_atomic(f, std::string(100000, 'x'));
  bool truncated = false;
  EXPECT_EQ(read_file_limited(f, 10, &truncated), std::string(10, 'x'));
  EXPECT_TRUE(truncated);
  // A limit equal to the file's size is not a cut: the flag tells whether bytes were left over.
  // That is why a limit of 0 below gives an empty string and still reports truncation.
  EXPECT_EQ(read_file_limited(f, 100000, &truncated).size(), 100000u);
  EXPECT_FALSE(truncated);
  EXPECT_EQ(read_file_limited(f, 0, &truncated), "");
  EXPECT_TRUE(truncated);
  EXPECT_EQ(read_file(f).size(), 100000u);
}

TEST(UniqueSibling, FreshNamesWithThePrefix) {
  TempDir tmp;
  // unique_sibling just proposes a name and creates nothing, whereas the create_ functions leave
  // an empty file or a folder that holds the name.
  const fs::path a = unique_sibling(tmp.path(), "gs-", ".ps");
  EXPECT_EQ(a.parent_path(), tmp.path());
  EXPECT_TRUE(a.filename().string().starts_with("_tarvo-gs-"));
  EXPECT_TRUE(a.filename().string().ends_with(".ps"));
  EXPECT_FALSE(fs::exists(a));
  const fs::path b = create_unique_sibling(tmp.path(), "okl-", ".pdf");
  const fs::path c = create_unique_sibling(tmp.path(), "okl-", ".pdf");
  EXPECT_NE(b, c);
  EXPECT_TRUE(fs::is_regular_file(b) && fs::file_size(b) == 0);
  const fs::path d = create_unique_dir(tmp.path(), "praca-");
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_TRUE(d.filename().string().starts_with("_tarvo-praca-"));
  EXPECT_THROW(create_unique_sibling(tmp.path() / "brak", "", ""), FileError);
}

// A run's working folder takes the lowest number free in its folder: a run after it gets the same
// folder again, a run beside it another, and a folder that stands there already is passed by.
TEST(WorkFolderTest, TheSameFolderForTheNextRunAnotherBesideALivingOne) {
  TempDir tmp;
  fs::path first;
  {
    const WorkFolder a(tmp.path());
    first = a.path();
    EXPECT_TRUE(first.filename().string().starts_with(".tarvo-praca-" + std::to_string(::getpid()) + "-"));
    // `a` is still alive and holds its number, so `b` has to take another. Both are removed when
    // the block ends, which frees the first number for `again`.
    const WorkFolder b(tmp.path());
    EXPECT_NE(b.path(), first);
    EXPECT_TRUE(fs::is_directory(a.path()) && fs::is_directory(b.path()));
  }
  EXPECT_FALSE(fs::exists(first));
  {
    const WorkFolder again(tmp.path());
    EXPECT_EQ(again.path(), first);
  }
  // Takes the freed name by hand. The new WorkFolder must pass it by, and its destructor must
  // leave the other folder's file alone.
  fs::create_directory(first);
  write_atomic(first / "cudzy.txt", "x");
  {
    const WorkFolder past(tmp.path());
    EXPECT_NE(past.path(), first);
  }
  EXPECT_TRUE(fs::exists(first / "cudzy.txt"));
}

TEST(TempDirTest, RemovedWithContentsUnlessReleased) {
  fs::path kept;
  fs::path removed;
  {
    TempDir a("podglad");
    removed = a.path();
    EXPECT_TRUE(a.path().filename().string().starts_with("tarvo-podglad"));
    EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
    fs::create_directories(a.path() / "x" / "y");
    std::ofstream(a.path() / "x" / "y" / "z.txt") << "z";
    TempDir b("zostaje");
    // release() hands the folder over to the caller, so the destructor of `b` leaves it; the test
    // deletes it itself at the end.
    kept = b.release();
    // The move passes on the duty to delete as well: the folder keeps its path and goes when
    // `moved` does.
    TempDir moved(std::move(a));
    EXPECT_EQ(moved.path(), removed);
  }
  EXPECT_FALSE(fs::exists(removed));
  EXPECT_TRUE(fs::is_directory(kept));
  fs::remove_all(kept);
}

// What killed runs left, whatever made it; folders of living processes, other names, links and
// files stay.
TEST(TempDirTest, SweepAllTakesTheFoldersOfEndedProcessesOnly) {
  // The sweep works on the whole temporary folder, so TMPDIR is pointed at a private one. `own`
  // must be created first, while the real folder is still in force.
  TempDir own("sweep-tmp");
  const test_support::EnvVar tmpdir("TMPDIR", own.path().c_str());
  // A way to get the pid of a process that has certainly ended. The child leaves by _exit so that
  // it runs none of the parent's cleanup, and waitpid reaps it, as a zombie would still count as
  // an existing process.
  const pid_t dead = ::fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead), me = std::to_string(::getpid());
  // The first four names go: they hold the dead pid and a tail of six characters, with or without
  // a dash before the pid. The rest stay: this process and pid 1 are alive, "tarvo-notatki" has no
  // pid, "inne-" is another prefix and "za-dlugie" is not a six-character tail.
  for (const std::string& n : std::vector<std::string>{
           "tarvo-ocr-" + d + "-a1B2c3", "tarvo-soffice-" + d + "-xxxxxx", "tarvo-epubcheck" + d + "-q1w2e3",
           "tarvo-" + d + "-zzzzzz", "tarvo-ocr-" + me + "-a1B2c3", "tarvo-ocr-1-a1B2c3", "tarvo-notatki",
           "inne-" + d + "-a1B2c3", "tarvo-ocr-" + d + "-za-dlugie"})
    fs::create_directories(own.path() / n / "strony");
  // A plain file and a link, both with names that would match if they were folders.
  std::ofstream(own.path() / ("tarvo-plik-" + d + "-abcdef")) << "x";
  fs::create_directory_symlink(own.path() / "tarvo-notatki", own.path() / ("tarvo-link-" + d + "-abcdef"));
  TempDir::sweep_all();
  EXPECT_EQ(names_in(own.path()),
            (std::set<std::string>{"tarvo-ocr-" + me + "-a1B2c3", "tarvo-ocr-1-a1B2c3", "tarvo-notatki",
                                   "inne-" + d + "-a1B2c3", "tarvo-ocr-" + d + "-za-dlugie",
                                   "tarvo-plik-" + d + "-abcdef", "tarvo-link-" + d + "-abcdef"}));
  // The sweep of one tag keeps to its tag.
  fs::create_directories(own.path() / ("tarvo-typst-" + d + "-abcdef"));
  // The pid must follow the tag directly. With the "x" between them this name belongs to another
  // tag, though its pid is just as dead.
  fs::create_directories(own.path() / ("tarvo-typst-x" + d + "-abcdef"));
  TempDir::sweep("typst-");
  EXPECT_FALSE(fs::exists(own.path() / ("tarvo-typst-" + d + "-abcdef")));
  EXPECT_TRUE(fs::exists(own.path() / ("tarvo-typst-x" + d + "-abcdef")));
}

TEST(ExecutableDir, IsTheTestBinaryFolder) {
  // Both sides are made canonical so that symbolic links in either path do not matter.
  EXPECT_EQ(fs::canonical(executable_dir()), fs::canonical(TARVO_BUILD_DIR));
}

}  // namespace
}  // namespace tarvo::util
