/*
 * Starts programs that can outlive this process, and tells files the desktop would run from those
 * it would show. open_with_desktop looks up xdg-open and passes it with the target to
 * run_detached, which forks twice and waits only for the short-lived middle process.
 * open_with_desktop does not ask runs_as_program, so that question is left to the caller.
 */
#include "platform/open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "util/process.hpp"

namespace tarvo::platform {

void run_detached(const std::vector<std::string>& argv) {
  // The pointers borrow from argv and are laid out before the fork, so the child allocates nothing
  // for them; execv needs the closing null.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  pid_t pid = ::fork();
  if (pid == 0) {
    // The grandchild is adopted by init, so no zombie remains.
    ::setsid();
    if (::fork() != 0) _exit(0);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    // Ignored signals and the signal mask survive execv, so both are reset for the new program.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGPIPE, &sa, nullptr);
    sigset_t wszystkie;
    sigemptyset(&wszystkie);
    ::sigprocmask(SIG_SETMASK, &wszystkie, nullptr);
    ::execv(args[0], args.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  ::close(null);
  // Reaps the middle process; a wait interrupted by a signal is taken up again.
  if (pid > 0)
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

bool runs_as_program(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  std::string name = file.filename().string();
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' || name.back() == '\r'))
    name.pop_back();
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (name.ends_with(".desktop") || name.ends_with(".kdelnk")) return true;
  // The first line that is neither blank nor a comment tells a launcher, however many blank lines
  // stand before it (the launchers' readers skip them all); the old KDE header and an action group
  // are launchers too.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    // Trailing blanks go too: "  [Desktop Entry]\r" has start 2 and last 16, which leaves the 15
    // characters compared below.
    const auto last = line.find_last_not_of(" \t\r");
    const std::string head = line.substr(start, last - start + 1);
    return head == "[Desktop Entry]" || head == "[KDE Desktop Entry]" || head.rfind("[Desktop Action", 0) == 0;
  }
  return false;
}

void open_with_desktop(const std::string& target) {
  const auto opener = util::find_program("xdg-open");
  if (opener.empty()) throw std::runtime_error("Nie ma programu, który otworzyłby " + target + " (xdg-open).");
  run_detached({opener.string(), target});
}

}  // namespace tarvo::platform
