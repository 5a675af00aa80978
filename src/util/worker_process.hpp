#pragma once
// A long-lived child process that talks in lines over its standard input and output: started with
// an argument vector (never a shell) in a process group of its own, so that stopping it ends
// everything it started. Not thread-safe; the owner serialises calls.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::util {

class WorkerProcess {
 public:
  WorkerProcess() = default;
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // argv[0] must be an absolute path. `env_set` is added to (or overrides) the inherited environment.
  // False, with a reason in `error`, when the program could not be started.
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_set,
             std::string* error);
  bool running() const { return pid_ > 0; }

  // Writes `line` and a line feed; false when the child no longer reads its input.
  bool write_line(std::string_view line);

  enum class Read { line, timeout, closed };
  // Next line of standard output (without its line feed), waiting until `deadline`. Standard error is
  // collected meanwhile (see stderr_tail). `closed`: the child closed its output (it ended).
  Read read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

  // The last few KiB the child wrote on standard error.
  const std::string& stderr_tail() const { return err_tail_; }

  // Closes the child's input, waits up to `grace` for it to end, then kills its process group.
  // Answers how it ended ("kod 0", "sygnał 9"), empty when nothing was running.
  std::string stop(std::chrono::milliseconds grace = std::chrono::milliseconds(0));

 private:
  void drain_stderr();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_, err_tail_;
};

}  // namespace tarvo::util
