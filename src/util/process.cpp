#include "util/process.hpp"
#include "util/process_detail.hpp"

#include "util/cleanup.hpp"
#include "util/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvo::util {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// All descriptors the parent holds for one child, closed on every way out.
struct Pipes {
  int in_r = -1, in_w = -1, out_r = -1, out_w = -1, err_r = -1, err_w = -1, pidfd = -1;
  ~Pipes() {
    for (int* fd : {&in_r, &in_w, &out_r, &out_w, &err_r, &err_w, &pidfd}) close_fd(*fd);
  }
};

std::vector<std::string> child_environment(const RunOptions& opts) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
  }
  for (const auto& k : opts.env_unset) env.erase(k);
  for (const auto& [k, v] : opts.env_set) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Reads what is available; closes the descriptor at end of file or on an error.
void drain(int& fd, std::string& into, std::size_t max, bool& truncated) {
  char buf[65536];
  while (fd >= 0) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = max > into.size() ? max - into.size() : 0;
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      into.append(buf, take);
      if (take < static_cast<std::size_t>(n)) truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);
  }
}

void decode_status(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
    r.exit_code = -1;
  }
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// The signal is blocked on this thread while the child runs, and one raised by our own writes is
// taken off again before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{}, old_{};
  bool was_pending_ = false;
};

RunResult not_started(const std::string& program, const std::string& why) {
  RunResult r;
  r.error = "Nie można uruchomić " + program + ": " + why;
  return r;
}

}  // namespace

pid_t _spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const int (&fds)[3],
             const std::string& cwd, int death_signal, int* error, int nice) {
  // Everything the child needs is prepared here: between fork and exec only system calls run.
  std::vector<char*> argv_c, envp;
  for (const auto& a : argv) argv_c.push_back(const_cast<char*>(a.c_str()));
  argv_c.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* dir = cwd.empty() ? nullptr : cwd.c_str();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = errno;
    return -1;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    auto fail = [&](int e) {
      while (::write(report[1], &e, sizeof e) < 0 && errno == EINTR) {}
      ::_exit(127);
    };
    ::setpgid(0, 0);
    if (death_signal != 0) {
      ::prctl(PR_SET_PDEATHSIG, death_signal);
      if (::getppid() != parent) ::_exit(127);  // the parent is gone already
    }
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Standard streams first, then the report pipe on 3, then nothing else.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
      moved[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
      if (moved[i] < 0) fail(errno);
    }
    for (int i = 0; i < 3; ++i)
      if (::dup2(moved[i], i) < 0) fail(errno);
    if (::dup2(report[1], 3) < 0) fail(errno);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0)
      for (int fd = 4; fd < 4096; ++fd) ::close(fd);
    report[1] = 3;
    if (dir && ::chdir(dir) != 0) fail(errno);
    // Before exec, so whatever the child starts inherits it; a refusal is no reason not to run.
    if (nice != 0 && ::nice(nice) == -1) errno = 0;
    ::execve(argv_c[0], argv_c.data(), envp.data());
    fail(errno);
  }
  ::close(report[1]);
  // Set from both sides, so the group exists before anyone may kill it.
  ::setpgid(pid, pid);
  int child_error = 0;
  ssize_t n;
  while ((n = ::read(report[0], &child_error, sizeof child_error)) < 0 && errno == EINTR) {}
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    *error = child_error;
    return -1;
  }
  return pid;
}

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty() || argv[0].empty()) return not_started("(brak programu)", "pusta lista argumentów");
  const std::string& program = argv[0];
  if (!fs::path(program).is_absolute()) return not_started(program, "ścieżka programu nie jest bezwzględna");

  Pipes p;
  int fds[2];
  if (opts.stdin_data) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return not_started(program, describe_errno(errno));
    p.in_r = fds[0];
    p.in_w = fds[1];
  } else {
    p.in_r = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (p.in_r < 0) return not_started(program, describe_errno(errno));
  }
  if (::pipe2(fds, O_CLOEXEC) != 0) return not_started(program, describe_errno(errno));
  p.out_r = fds[0];
  p.out_w = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return not_started(program, describe_errno(errno));
  p.err_r = fds[0];
  p.err_w = fds[1];

  const std::vector<std::string> env = child_environment(opts);
  const std::string cwd = opts.cwd.string();
  const int child_fds[3] = {p.in_r, p.out_w, p.err_w};
  SigpipeGuard sigpipe_guard;
  int spawn_error = 0;
  // This thread waits for the child until it ends, so the parent-death signal fires only when the
  // program itself dies.
  const pid_t pid = _spawn(argv, env, child_fds, cwd, SIGKILL, &spawn_error, opts.nice);
  close_fd(p.in_r);
  close_fd(p.out_w);
  close_fd(p.err_w);
  if (pid < 0) {
    std::string why = describe_errno(spawn_error);
    if (!cwd.empty() && spawn_error == ENOENT) {
      std::error_code ec;
      if (!fs::is_directory(opts.cwd, ec)) why = "nie ma folderu roboczego " + cwd;
    }
    return not_started(program, why);
  }
  cleanup::remember_group(pid);
  struct Forget {
    pid_t pid;
    ~Forget() { cleanup::forget_group(pid); }
  } forget{pid};

  RunResult r;
  r.started = true;
  const auto deadline = Clock::now() + opts.timeout;
  // -1 on old kernels: then the exit is noticed by polling.
  p.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  set_nonblocking(p.out_r);
  set_nonblocking(p.err_r);
  std::size_t written = 0;
  const std::string_view input = opts.stdin_data ? std::string_view(*opts.stdin_data) : std::string_view();
  if (p.in_w >= 0) {
    set_nonblocking(p.in_w);
    if (input.empty()) close_fd(p.in_w);
  }

  bool exited = false;
  int status = 0;
  while (true) {
    pollfd pf[4];
    nfds_t n = 0;
    int i_out = -1, i_err = -1, i_in = -1, i_pid = -1;
    if (p.out_r >= 0) i_out = static_cast<int>(n), pf[n++] = {p.out_r, POLLIN, 0};
    if (p.err_r >= 0) i_err = static_cast<int>(n), pf[n++] = {p.err_r, POLLIN, 0};
    if (p.in_w >= 0) i_in = static_cast<int>(n), pf[n++] = {p.in_w, POLLOUT, 0};
    if (p.pidfd >= 0) i_pid = static_cast<int>(n), pf[n++] = {p.pidfd, POLLIN, 0};

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);  // in case it left its group
      r.timed_out = true;
      break;
    }
    int wait_ms = static_cast<int>(std::min<long long>(left, 1000 * 60 * 60));
    if (p.pidfd < 0) wait_ms = std::min(wait_ms, 20);
    const int ready = ::poll(pf, n, wait_ms);
    if (ready < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
    if (ready > 0) {
      if (i_out >= 0 && pf[i_out].revents) drain(p.out_r, r.out, opts.max_output, r.out_truncated);
      if (i_err >= 0 && pf[i_err].revents) drain(p.err_r, r.err, opts.max_output, r.err_truncated);
      if (i_in >= 0 && pf[i_in].revents) {
        if (pf[i_in].revents & (POLLERR | POLLHUP)) {
          close_fd(p.in_w);  // the child closed its input: the rest is not wanted
        } else {
          const ssize_t w =
              ::write(p.in_w, input.data() + written, std::min<std::size_t>(input.size() - written, 65536));
          if (w > 0) written += static_cast<std::size_t>(w);
          if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input.size()) close_fd(p.in_w);
        }
      }
    }
    if (p.pidfd < 0 || (i_pid >= 0 && pf[i_pid].revents)) {
      if (::waitpid(pid, &status, p.pidfd < 0 ? WNOHANG : 0) == pid) exited = true;
    }
    if (exited) break;
  }

  if (!exited) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }
  decode_status(status, r);
  // Whatever the child wrote before it ended is in the pipes now; processes it left behind that
  // still hold them are not waited for.
  drain(p.out_r, r.out, opts.max_output, r.out_truncated);
  drain(p.err_r, r.err, opts.max_output, r.err_truncated);
  return r;
}

fs::path find_program(const std::string& name) {
  auto executable = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) {
    const fs::path p(name);
    return p.is_absolute() && executable(p) ? p : fs::path();
  }
  std::string path;
  if (const char* env = std::getenv("PATH")) {
    path = env;
  } else {
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    if (n) ::confstr(_CS_PATH, path.data(), n);
    path.resize(std::strlen(path.c_str()));
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const fs::path dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || !dir.is_absolute()) continue;  // "" and "." mean the current folder
    const fs::path candidate = dir / name;
    if (executable(candidate)) return candidate;
  }
  return {};
}

}  // namespace tarvo::util
