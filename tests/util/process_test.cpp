/*
 * Starts real shells and system programs through run_process and WorkerProcess, and looks programs
 * up with find_program. Shell scripts report back through their exit status, output or a pid file,
 * and the tests compare that with the returned RunResult. Where processes have to die, the script
 * hands over its own pid and the helpers look in /proc for survivors of that process group, which
 * ties these tests to Linux. Tests that change the environment or the working folder put them
 * back, as both belong to the whole test program.
 */
#include "util/process.hpp"

#include "../support/proc_stat.hpp"
#include "util/files.hpp"
#include "util/worker_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarvo::util {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members of a process group that are still alive (zombies do not count: nobody may reap them).
int live_members(pid_t pgid) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Process folders in /proc have purely numeric names; anything else there is skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto st = tarvo::test_support::proc_stat(e.path());
    // A process may vanish between the listing and the reading of its state, so an empty result
    // simply does not count.
    if (st && st->pgrp == pgid && st->state != 'Z' && st->state != 'X') ++n;
  }
  return n;
}

// Looks up to 200 times with 10 ms between, so it gives up after about two seconds. False means a
// member was still alive at each look.
bool group_gone(pid_t pgid) {
  // SIGKILL is delivered asynchronously; give the kernel a moment to finish it.
  for (int i = 0; i < 200; ++i) {
    if (live_members(pgid) == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(RunProcess, ExitCodesAndSignals) {
  // A normal exit reports its code and signal 0; a death by signal reports that signal and exit
  // code -1. The value 255 shows that a high code is not mistaken for -1.
  struct Case {
    std::string script;
    int exit_code, signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    const RunResult r = run_process({"/bin/sh", "-c", c.script});
    EXPECT_TRUE(r.started) << c.script;
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_EQ(r.ok(), c.exit_code == 0) << c.script;
  }
}

TEST(RunProcess, TimeoutKillsTheWholeGroup) {
  RunOptions o;
  o.timeout = 500ms;
  // The shell prints its pid, which the test then uses as the id of the process group. One sleep
  // runs in the background, so killing the shell alone would leave it behind.
  const RunResult r = run_process({"/bin/sh", "-c", "echo $$; sleep 30 & sleep 30"}, o);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.signal, SIGKILL);
  const pid_t pgid = std::atoi(r.out.c_str());
  // Output without a number makes atoi return 0, which is no group to look for.
  ASSERT_GT(pgid, 1);
  EXPECT_TRUE(group_gone(pgid));  // the background sleep went too
}

TEST(RunProcess, DoesNotWaitForLeftBehindProcesses) {
  RunOptions o;
  o.timeout = 20s;
  // The background sleep inherits the output pipe and holds it open for 30 seconds. Waiting for
  // end of file would run into the 20-second limit, so the call has to finish with the shell
  // itself and still deliver what it printed.
  const RunResult r = run_process({"/bin/sh", "-c", "echo $$; sleep 30 & echo gotowe"}, o);
  EXPECT_TRUE(r.ok());
  EXPECT_FALSE(r.timed_out);
  const pid_t pgid = std::atoi(r.out.c_str());
  EXPECT_NE(r.out.find("gotowe\n"), std::string::npos);
  // The sleep is still running and is removed here. A negative pid addresses a group, and the
  // guard matters: kill(-1) would signal every process the user may signal, and kill(0) the test's
  // own group.
  if (pgid > 1) ::kill(-pgid, SIGKILL);
}

TEST(RunProcess, LargeOutputOnBothStreamsAndLargeInput) {
  // Both amounts are far larger than a pipe holds. Reading one stream to its end before the other
  // would block the second writer, and wait would then never return.
  const RunResult r =
      run_process({"/bin/sh", "-c", "yes wyjscie | head -c 3000000 & yes bledy | head -c 2000000 >&2; wait"});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out.size(), 3000000u);
  EXPECT_EQ(r.err.size(), 2000000u);
  EXPECT_EQ(r.out.substr(0, 16), "wyjscie\nwyjscie\n");
  EXPECT_EQ(r.err.substr(0, 12), "bledy\nbledy\n");

  RunOptions o;
  std::string input;
  for (int i = 0; i < 200000; ++i) input += "wiersz " + std::to_string(i) + " zażółć\n";
  o.stdin_data = input;
  // tee writes each piece to both outputs while it is still reading. With about 4.9 MB of input, a
  // parent that wrote everything before reading would deadlock with it.
  const RunResult echoed = run_process({"/bin/sh", "-c", "tee /dev/stderr"}, o);
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(echoed.out, input);
  EXPECT_EQ(echoed.err, input);
}

TEST(RunProcess, InputOptionsAndLimits) {
  // No input given: the child reads end of file at once.
  EXPECT_EQ(run_process({"/bin/cat"}).out, "");
  // A child that never reads its input must not make the parent die of SIGPIPE.
  RunOptions big;
  // 8 MiB cannot fit in the pipe, so the child exits with input still unwritten. The broken pipe
  // must neither kill the parent nor turn the child's success into a failure.
  big.stdin_data = std::string(8 << 20, 'x');
  EXPECT_TRUE(run_process({"/bin/true"}, big).ok());
  RunOptions capped;
  // The limit holds for each stream separately: 5000 bytes are cut to 1000, while the two bytes on
  // the other stream arrive whole. Reaching it does not make the run fail.
  capped.max_output = 1000;
  const RunResult r = run_process({"/bin/sh", "-c", "head -c 5000 /dev/zero; echo b >&2"}, capped);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_TRUE(r.out_truncated);
  EXPECT_EQ(r.err, "b\n");
  EXPECT_FALSE(r.err_truncated);
}

TEST(RunProcess, EnvironmentAndFolder) {
  ::setenv("TARVO_TEST_USUN", "1", 1);
  RunOptions o;
  // The semicolon and $HOME must arrive as plain characters, which they would not if a shell
  // evaluated the assignment.
  o.env_set = {{"TARVO_TEST_ZMIENNA", "zażółć ; $HOME"}};
  // The script prints "brak" through ${NAME-brak}, which applies only when the variable is unset.
  // A variable merely emptied would print a blank line instead.
  o.env_unset = {"TARVO_TEST_USUN"};
  TempDir tmp;
  o.cwd = tmp.path();
  const RunResult r =
      run_process({"/bin/sh", "-c", "pwd; echo \"$TARVO_TEST_ZMIENNA\"; echo \"${TARVO_TEST_USUN-brak}\""}, o);
  ::unsetenv("TARVO_TEST_USUN");
  ASSERT_TRUE(r.ok());
  // The canonical path is expected because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(r.out, fs::canonical(tmp.path()).string() + "\nzażółć ; $HOME\nbrak\n");
}

// The lowered priority holds from the child's start, and for what it starts in turn.
TEST(RunProcess, ChildRunsAtTheNicenessAsked) {
  // The tests may themselves run at a raised niceness, so the starting value is measured through a
  // child, not assumed to be 0.
  const int own = std::stoi(run_process({"/bin/sh", "-c", "nice"}).out);
  RunOptions o;
  o.nice = 5;
  const RunResult r = run_process({"/bin/sh", "-c", "nice; /bin/sh -c nice"}, o);
  ASSERT_TRUE(r.ok()) << r.err;
  // Niceness adds up and stops at 19: starting from 0 the child gets 5, starting from 16 it gets
  // 19.
  const std::string mine = std::to_string(std::min(own + 5, 19));
  EXPECT_EQ(r.out, mine + "\n" + mine + "\n");
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
  // After -c and the script, "sh" becomes $0 and the rest become "$@". printf repeats its format
  // for each argument, so each one ends in a bar and the empty one shows as two bars in a row.
  const std::vector<std::string> args = {"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "$(echo x)", "*", "",
                                         "-n",      "'\""};
  EXPECT_EQ(run_process(args).out, "a b|$(echo x)|*||-n|'\"|");
}

TEST(RunProcess, OnlyStandardDescriptorsReachTheChild) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 0);
  // The copy made by dup2 has no close-on-exec flag either. Its high number catches a clean-up
  // that only covers the lowest descriptors.
  const int high = ::dup2(leaked, 57);
  // $$ is the shell's pid, so the listing shows the shell's descriptors.
  const RunResult r = run_process({"/bin/sh", "-c", "ls /proc/$$/fd"});
  ::close(leaked);
  ::close(high);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.out, "0\n1\n2\n");
}

TEST(RunProcess, FailuresToStartAreReportedNotThrown) {
  TempDir tmp;
  const fs::path not_exec = tmp.path() / "skrypt.sh";
  write_atomic(not_exec, "#!/bin/sh\nexit 0\n");
  RunOptions bad_cwd;
  bad_cwd.cwd = tmp.path() / "nie-ma";
  // argv is the command, and reason is a fragment of the expected message. The bare "sh" shows
  // that run_process does not search PATH: a program needs an absolute path. A folder given as the
  // program is reported as a lack of permission, like a file without the execute bit.
  struct Case {
    std::vector<std::string> argv;
    RunOptions opts;
    std::string reason;
  } cases[] = {
      {{"/nie/ma/programu"}, {}, "nie ma takiego pliku ani folderu"},
      {{not_exec.string()}, {}, "brak uprawnień"},
      {{tmp.path().string()}, {}, "brak uprawnień"},
      {{"sh", "-c", "true"}, {}, "ścieżka programu nie jest bezwzględna"},
      {{}, {}, "pusta lista argumentów"},
      {{"/bin/true"}, bad_cwd, "nie ma folderu roboczego"},
  };
  for (const auto& c : cases) {
    RunResult r;
    EXPECT_NO_THROW(r = run_process(c.argv, c.opts));
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.ok());
    // The same -1 as for a death by signal, so started is the field that tells the two apart.
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_TRUE(r.error.starts_with("Nie można uruchomić ")) << r.error;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
  }
}

// A program killed outright while it waits for a child, as a run waits for EPUBCheck's Java or
// keeps the Typst worker: the child ends with it instead of running on.
TEST(RunProcess, ChildrenEndWithTheirProgram) {
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker" : "run_process");
    TempDir tmp;
    const std::string pidfile = (tmp.path() / "pid").string();
    // The argument after the script becomes $0, here the pid file. exec keeps the pid, so the
    // number written stays that of the sleep.
    const std::vector<std::string> argv = {"/bin/sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pidfile};
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    // From here the forked copy plays the program that will be killed. It must leave through
    // _exit, or it would carry on as a second test runner.
    if (program == 0) {
      if (worker) {
        WorkerProcess w;
        w.start(argv, {}, nullptr);
        ::pause();
      } else {
        RunOptions o;
        // Longer than the 30-second sleep, so the time limit cannot be what ends the child.
        o.timeout = 60s;
        run_process(argv, o);
      }
      ::_exit(0);
    }
    pid_t child = 0;
    // Waits up to five seconds. A file that is missing or still empty leaves child at 0, and the
    // loop goes on.
    for (int i = 0; i < 500 && child == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream f(pidfile);
      f >> child;
    }
    ASSERT_GT(child, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Looks for the child's pid as a group id, so the check has meaning only while the child leads
    // its own group. The two seconds it waits are far shorter than the sleep.
    EXPECT_TRUE(group_gone(child));
    ::kill(child, SIGKILL);
  }
}

// Builds two folders holding a program of the same name: "tu", which becomes the working folder,
// and "bin", which also holds a file without the execute bit and a subfolder. PATH and the working
// folder are saved first and restored after each test.
class FindProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* p = std::getenv("PATH")) old_path_ = p;
    old_cwd_ = fs::current_path();
    fs::create_directories(tmp_.path() / "tu");
    fs::create_directories(tmp_.path() / "bin");
    make(tmp_.path() / "tu" / "narzedzie", 0755);
    make(tmp_.path() / "bin" / "narzedzie", 0755);
    make(tmp_.path() / "bin" / "zwykly-plik", 0644);
    fs::create_directories(tmp_.path() / "bin" / "folder");
    fs::current_path(tmp_.path() / "tu");
  }
  void TearDown() override {
    // Leaves the temporary folder first; tmp_ is destroyed only after TearDown, when it must no
    // longer be the working folder.
    fs::current_path(old_cwd_);
    ::setenv("PATH", old_path_.c_str(), 1);
  }
  static void make(const fs::path& p, mode_t mode) {
    write_atomic(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), mode);
  }
  TempDir tmp_;
  std::string old_path_;
  fs::path old_cwd_;
};

TEST_F(FindProgram, NeverTheCurrentFolder) {
  ::setenv("PATH", ".::tu:../tu", 1);
  // All four entries of PATH are relative, and an empty one traditionally means the current
  // folder. Several of them do lead to the program in "tu", yet none may be used.
  EXPECT_EQ(find_program("narzedzie"), fs::path());
  const fs::path bin = tmp_.path() / "bin";
  ::setenv("PATH", (".:" + bin.string()).c_str(), 1);
  EXPECT_EQ(find_program("narzedzie"), bin / "narzedzie");
  EXPECT_EQ(find_program("zwykly-plik"), fs::path());  // not executable
  EXPECT_EQ(find_program("folder"), fs::path());
  // A name with a slash bypasses PATH: the relative one is refused although the file exists, and
  // the absolute one below is returned as given.
  EXPECT_EQ(find_program("./narzedzie"), fs::path());
  EXPECT_EQ(find_program((bin / "narzedzie").string()), bin / "narzedzie");
  EXPECT_EQ(find_program(""), fs::path());
}

TEST_F(FindProgram, FindsSystemPrograms) {
  ::setenv("PATH", old_path_.c_str(), 1);
  const fs::path sh = find_program("sh");
  ASSERT_FALSE(sh.empty());
  // run_process refuses a program path that is not absolute, so the result must be usable there
  // directly.
  EXPECT_TRUE(sh.is_absolute());
  EXPECT_TRUE(run_process({sh.string(), "-c", "exit 0"}).ok());
}

}  // namespace
}  // namespace tarvo::util
