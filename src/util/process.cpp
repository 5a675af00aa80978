#include "util/process.hpp"

#include "util/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
  std::vector<char*> argv_c, envp;
  for (const auto& a : argv) argv_c.push_back(const_cast<char*>(a.c_str()));
  argv_c.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p.in_r, 0);
  posix_spawn_file_actions_adddup2(&actions, p.out_w, 1);
  posix_spawn_file_actions_adddup2(&actions, p.err_w, 2);
  const std::string cwd = opts.cwd.string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Descriptors other threads opened without O_CLOEXEC must not leak into the child either.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, so a time-out can kill all of it
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  SigpipeGuard sigpipe_guard;
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv_c.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(p.in_r);
  close_fd(p.out_w);
  close_fd(p.err_w);
  if (rc != 0) {
    std::string why = describe_errno(rc);
    if (!cwd.empty() && rc == ENOENT) {
      std::error_code ec;
      if (!fs::is_directory(opts.cwd, ec)) why = "nie ma folderu roboczego " + cwd;
    }
    return not_started(program, why);
  }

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
          const ssize_t w = ::write(p.in_w, input.data() + written, std::min<std::size_t>(input.size() - written, 65536));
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
