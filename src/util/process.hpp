#pragma once
// Child processes: an argument vector (never a shell), a time-out that kills the whole process
// group, captured standard output and error, and the exit status.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::util {

struct RunOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::filesystem::path cwd;                   // empty: inherit
  std::map<std::string, std::string> env_set;  // added to / overriding the environment
  std::vector<std::string> env_unset;
  std::optional<std::string> stdin_data;  // none: /dev/null
  std::size_t max_output = 64u << 20;     // captured bytes per stream; the rest is dropped
  int nice = 0;                           // added to the child's niceness before it starts
};

struct RunResult {
  bool started = false;    // false: the program could not be started (see `error`)
  bool timed_out = false;  // killed after the time-out
  int exit_code = -1;      // exit status; -1 when killed by a signal or not started
  int signal = 0;          // the signal that ended it, 0 when it exited
  std::string out, err;
  std::string error;           // why it could not start (Polish)
  bool out_truncated = false;  // more than max_output bytes were written to the stream
  bool err_truncated = false;
  bool ok() const { return started && !timed_out && exit_code == 0; }
};

// argv[0] must be an absolute path (use find_program); a relative one is refused (not started).
// The child runs in a process group of its own, with default signal handling, no descriptors
// beyond 0-2, and stdin from `stdin_data` or /dev/null. At the time-out the whole group gets
// SIGKILL; the child also gets SIGKILL when this program dies, and its group when a signal ends
// this program (see cleanup::on_signals). Once the child has exited, output still held open by
// processes it left behind is not waited for. Never throws for the child's failures.
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Looks a program up on PATH (never in the current folder: empty, "." and other relative entries
// are skipped); only executable regular files count. A name with a "/" is taken only when it is
// an absolute path to an executable file. Empty when not found.
std::filesystem::path find_program(const std::string& name);

}  // namespace tarvo::util
