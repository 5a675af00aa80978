/*
 * Keeps two fixed tables, of folders and of process groups, and clears away what they list when a
 * signal ends the process. Normal code claims and frees slots through atomics; `handler` calls
 * `now`, which kills the groups first and then empties and removes the folders. The signal path
 * keeps to plain system calls and stack buffers, because it may interrupt an allocation or a held
 * lock.
 */
#include "util/cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarvo::util::cleanup {

namespace {

constexpr int kFolders = 32;
constexpr int kGroups = 64;
constexpr std::size_t kPath = 4096;

// 0 free, 1 being written, 2 ready for the handler.
struct FolderSlot {
  // The handler reads `path` only in state 2, so a signal that lands during the copy skips the
  // slot instead of opening half a path.
  std::atomic<int> state{0};
  char path[kPath];
};

FolderSlot g_folders[kFolders];
std::atomic<pid_t> g_groups[kGroups];

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Empties the folder open at `fd`; folders inside are emptied and removed down to `depth` levels.
void empty_folder(int fd, int depth) {
  alignas(8) char buf[8192];
  // Removing entries while listing can make the listing skip some, so the folder is read again
  // until a pass removes nothing.
  for (int pass = 0; pass < 64; ++pass) {
    bool removed = false;
    ::lseek(fd, 0, SEEK_SET);
    while (true) {
      // The raw call is used because readdir needs a DIR, which opendir allocates.
      const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n <= 0) break;
      for (long off = 0; off < n;) {
        auto* d = reinterpret_cast<linux_dirent64*>(buf + off);
        off += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        if (::unlinkat(fd, name, 0) == 0) {
          removed = true;
          continue;
        }
        // unlinkat without AT_REMOVEDIR refuses a folder with one of these. From remove_folder's
        // depth of 2, a/b/file goes, but a folder a/b/c stays, and so do its parents.
        if ((errno == EISDIR || errno == EPERM) && depth > 0) {
          const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (sub >= 0) {
            empty_folder(sub, depth - 1);
            ::close(sub);
          }
          if (::unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
        }
      }
    }
    if (!removed) break;
  }
}

void remove_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  empty_folder(fd, 2);
  ::close(fd);
  ::rmdir(path);
}

void handler(int sig) {
  now();
  ::signal(sig, SIG_DFL);
  // Delivered with the default action once the handler returns and the signal is unblocked.
  ::raise(sig);
}

}  // namespace

int remember_folder(const std::filesystem::path& folder) {
  const std::string& p = folder.native();
  // The longest path taken is 4095 bytes, which leaves room for the terminating zero.
  if (p.empty() || p.size() >= kPath) return -1;
  for (int i = 0; i < kFolders; ++i) {
    int expected = 0;
    if (!g_folders[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_folders[i].path, p.c_str(), p.size() + 1);
    g_folders[i].state.store(2);
    return i;
  }
  return -1;
}

void forget_folder(int slot) {
  if (slot >= 0 && slot < kFolders) g_folders[slot].state.store(0);
}

void remember_group(pid_t group) {
  if (group <= 0) return;
  for (auto& g : g_groups) {
    pid_t expected = 0;
    if (g.compare_exchange_strong(expected, group)) return;
  }
}

void forget_group(pid_t group) {
  if (group <= 0) return;
  for (auto& g : g_groups) {
    pid_t expected = group;
    if (g.compare_exchange_strong(expected, 0)) return;
  }
}

void now() {
  // The interrupted code may be about to read errno.
  const int saved = errno;
  for (auto& g : g_groups) {
    const pid_t group = g.load();
    if (group > 0) ::kill(-group, SIGKILL);
  }
  for (auto& f : g_folders)
    if (f.state.load() == 2) remove_folder(f.path);
  errno = saved;
}

void on_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    // Someone else's handler, or an ignored signal, stays as it is.
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

}  // namespace tarvo::util::cleanup
