#include "platform/open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "util/process.hpp"

namespace tarvo::platform {

void run_detached(const std::vector<std::string>& argv) {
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
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGPIPE, &sa, nullptr);
    sigset_t wszystkie;
    sigemptyset(&wszystkie);
    ::sigprocmask(SIG_SETMASK, &wszystkie, nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(null);
  if (pid > 0)
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void open_with_desktop(const std::string& target) {
  const auto opener = util::find_program("xdg-open");
  if (opener.empty()) throw std::runtime_error("Nie ma programu, który otworzyłby " + target + " (xdg-open).");
  run_detached({opener.string(), target});
}

}  // namespace tarvo::platform
