/*
 * Runs one child program over three pipes and exchanges newline-ended messages with it. start ends
 * any earlier child, spawns the new one and keeps the parent's pipe ends; write_line sends a
 * request, and read_line returns output lines from a buffer that it refills by polling, emptying
 * standard error along the way. stop closes the input, waits, kills the group and reaps the child;
 * the destructor goes through it too. A descriptor of -1 means that stream is closed, and a
 * positive pid_ means a child still has to be reaped.
 */
#include "util/worker_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/cleanup.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/process_detail.hpp"

extern char** environ;

namespace tarvo::util {

namespace {

constexpr std::size_t kErrTail = 8192;

// Storing -1 makes a second call harmless and is what the other methods test for.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "kod " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "sygnał " + std::to_string(WTERMSIG(status));
  return "stan " + std::to_string(status);
}

}  // namespace

WorkerProcess::~WorkerProcess() { stop(); }

bool WorkerProcess::start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env_set,
                          std::string* error) {
  // This comes before the argument check, so even a refused start ends the previous child.
  stop();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return fail("ścieżka programu nie jest bezwzględna");

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec is set atomically with creation: a copy of the input's write end inherited by
  // another program would keep the child from seeing end of file when stop closes in_.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return fail(describe_errno(errno));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(describe_errno(errno));
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return fail(describe_errno(errno));
  }

  std::vector<std::string> env_strings;
  // Overridden keys are left out here, so with LANG=pl inherited and LANG=C in env_set the child
  // gets only LANG=C.
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    if (env_set.count(std::string(key)) == 0) env_strings.emplace_back(kv);
  }
  for (const auto& [k, v] : env_set) env_strings.push_back(k + "=" + v);
  // The parent-death signal follows the thread that started the child: only the main thread lives
  // as long as the program. A worker started elsewhere ends when its input closes.
  const bool main_thread = ::syscall(SYS_gettid) == ::getpid();
  const int fds[3] = {in_pipe[0], out_pipe[1], err_pipe[1]};
  int spawn_error = 0;
  const pid_t pid = _spawn(argv, env_strings, fds, "", main_thread ? SIGTERM : 0, &spawn_error);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The child's ends are closed by now on both paths; a write end still held here would keep
  // read_line from ever seeing end of file.
  if (pid < 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return fail(describe_errno(spawn_error));
  }
  cleanup::remember_group(pid);
  pid_ = pid;
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  out_buf_.clear();
  err_tail_.clear();
  return true;
}

bool WorkerProcess::write_line(std::string_view line) {
  if (in_ < 0) return false;
  // A line feed inside the text would reach the child as two lines.
  std::string data(line);
  data.push_back('\n');
  // A child that has gone away must not kill us with SIGPIPE: block it on this thread while
  // writing and swallow one that arrives.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  std::size_t done = 0;
  // One write may take only part of the data, so `done` marks where the next continues.
  while (done < data.size()) {
    ssize_t n = ::write(in_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (!ok) {
    timespec zero{0, 0};
    // Pending signals must be consumed before the old mask returns, or SIGPIPE would be delivered
    // at that moment.
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {}
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

// Does a single read, which could block, so callers poll first.
void WorkerProcess::drain_stderr() {
  if (err_ < 0) return;
  char buf[4096];
  ssize_t n = ::read(err_, buf, sizeof buf);
  if (n <= 0) {
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(err_);
    return;
  }
  err_tail_.append(buf, static_cast<std::size_t>(n));
  // Keeps the newest bytes: 8000 held plus 4096 read makes 12096, and the oldest 3904 go.
  if (err_tail_.size() > kErrTail) err_tail_.erase(0, err_tail_.size() - kErrTail);
}

WorkerProcess::Read WorkerProcess::read_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // The buffer is searched before the deadline and the pipe are looked at. After "a\nb\nc"
    // arrives, two calls return "a" and "b" at once, while "c" stays until its line feed comes.
    if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
      line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return Read::line;
    }
    if (out_ < 0) return Read::closed;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return Read::timeout;
    // The cast truncates, so 0.4 ms left would give 0 and a busy loop; adding one makes it 1.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    int n = ::poll(fds, err_ >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(wait, 1000)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Read::closed;
    }
    if (err_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) drain_stderr();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      ssize_t got = ::read(out_, buf, sizeof buf);
      if (got > 0) {
        out_buf_.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(out_);
        // Collect what it said on the way out, for the error message.
        for (int i = 0; i < 16 && err_ >= 0; ++i) {
          pollfd e{err_, POLLIN, 0};
          if (::poll(&e, 1, 50) <= 0) break;
          drain_stderr();
        }
      }
    }
  }
}

std::string WorkerProcess::stop(std::chrono::milliseconds grace) {
  close_fd(in_);
  std::string how;
  if (pid_ > 0) {
    // Wait for it without reaping, so that its process group id cannot be reused before the kill.
    auto until = std::chrono::steady_clock::now() + grace;
    while (true) {
      // Zeroed because WNOHANG reports success with si_pid 0 while the child still runs.
      siginfo_t info{};
      int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || info.si_pid == pid_) break;
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The group goes in any case: anything the child started ends with it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    how = describe_status(status);
    cleanup::forget_group(pid_);
    pid_ = -1;
  }
  // err_tail_ is kept, so the owner can still quote it after the stop.
  close_fd(out_);
  close_fd(err_);
  out_buf_.clear();
  return how;
}

}  // namespace tarvo::util
