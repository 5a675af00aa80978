/*
 * Writes, reads and places files, and makes temporary and working folders that go away with their
 * owner. New content is written under a fresh random name beside the target and renamed over it,
 * so readers see the old file or the new one. TempDir and WorkFolder also hold a slot in the
 * cleanup tables, so a signal can remove their folders where destructors don't run. The sweeps
 * deal with folders whose process is gone, found by the pid in the name. Where a function reports
 * a system failure it throws FileError, with a text from describe_errno.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <unordered_map>

#include "util/cleanup.hpp"

namespace tarvo::util {

namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Reports the result of close, since a delayed write error may first show there. The descriptor
  // is forgotten even on failure: Linux has released the number by then, and a second close could
  // hit a file another thread has just opened.
  int close_checked() {
    const int rc = ::close(fd);
    fd = -1;
    return rc;
  }
};

// Twelve characters from 0-9 and a-z. The generator is per thread, so no lock is needed, and the
// pid fills the upper 32 bits of the seed above the random 32. A name can still repeat, so callers
// test it or create it exclusively.
std::string random_tag() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(::getpid()) << 32)};
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s(12, '0');
  for (char& c : s) c = kDigits[rng() % 36];
  return s;
}

// One mutex per written path, kept while someone holds it.
std::shared_ptr<std::mutex> path_mutex(const fs::path& target) {
  static std::mutex table_mutex;
  static std::unordered_map<std::string, std::weak_ptr<std::mutex>> table;
  std::error_code ec;
  // The key is made absolute and normalised as text, so "a.txt" and "./x/../a.txt" share one
  // mutex.
  fs::path key = fs::absolute(target, ec);
  if (ec) key = target;
  const std::string k = key.lexically_normal().string();
  std::lock_guard<std::mutex> lock(table_mutex);
  // Entries outlive their mutexes because the table holds only weak pointers; past 256 entries the
  // expired ones are dropped, so the table does not keep growing with each path once written.
  if (table.size() > 256) {
    for (auto it = table.begin(); it != table.end();) it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  auto& slot = table[k];
  auto m = slot.lock();
  if (!m) {
    m = std::make_shared<std::mutex>();
    slot = m;
  }
  return m;
}

[[noreturn]] void fail_write(const fs::path& target, int error) {
  throw FileError("Nie udało się zapisać pliku " + target.string() + ": " + describe_errno(error), error, target);
}

[[noreturn]] void fail_read(const fs::path& path, int error) {
  throw FileError("Nie udało się odczytać pliku " + path.string() + ": " + describe_errno(error), error, path);
}

fs::path parent_or_here(const fs::path& p) {
  fs::path dir = p.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// Opens a new file exclusively under a fresh "_tarvo-" name in `dir`; returns the descriptor and
// sets `path`, or -1 with errno set.
int open_unique(const fs::path& dir, std::string_view tag, std::string_view suffix, fs::path& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = dir / ("_tarvo-" + std::string(tag) + random_tag() + std::string(suffix));
    // O_EXCL makes the creation itself the test for a free name. Only a taken name leads to
    // another draw; other errors go back at once with errno as open left it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string read_fd(const fs::path& path, std::size_t max_bytes, bool* truncated) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) fail_read(path, errno);
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISDIR(st.st_mode)) fail_read(path, EISDIR);
  std::string out;
  // The size is only a hint for the reservation: files under /proc report 0 yet have content, so
  // the loop reads until end of file.
  if (S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes));
  char buf[65536];
  bool more = false;
  while (true) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_read(path, errno);
    }
    if (n == 0) break;
    // `out` never exceeds max_bytes, so this cannot wrap. With a limit of 10, a 10-byte file fits
    // and the next read returns 0, so it is not truncated; an 11-byte file keeps 10 bytes and sets
    // `more`.
    const std::size_t room = max_bytes - out.size();
    if (static_cast<std::size_t>(n) > room) {
      out.append(buf, room);
      more = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (truncated) *truncated = more;
  return out;
}

}  // namespace

std::string describe_errno(int error) {
  switch (error) {
    case ENOENT: return "nie ma takiego pliku ani folderu";
    case EACCES:
    case EPERM: return "brak uprawnień";
    case EEXIST: return "plik już istnieje";
    case EISDIR: return "to jest folder";
    case ENOTDIR: return "część ścieżki nie jest folderem";
    case ENOTEMPTY: return "folder nie jest pusty";
    case ENOSPC: return "brak miejsca na dysku";
    case EDQUOT: return "przekroczony przydział miejsca na dysku";
    case EROFS: return "system plików tylko do odczytu";
    case ENAMETOOLONG: return "za długa nazwa";
    case ELOOP: return "za dużo dowiązań symbolicznych";
    case EMFILE:
    case ENFILE: return "za dużo otwartych plików";
    case EIO: return "błąd wejścia-wyjścia";
    case EBUSY:
    case ETXTBSY: return "plik jest zajęty";
    case ENOEXEC: return "nie jest to program, który da się uruchomić";
    case ENOMEM: return "brak pamięci";
    case EFBIG: return "plik za duży";
    case EXDEV: return "inny system plików";
    case EOPNOTSUPP: return "system plików nie obsługuje tej operacji";
    case EINVAL: return "nieprawidłowa nazwa albo operacja";
    case EAGAIN: return "zasób chwilowo niedostępny";
    case ETIMEDOUT: return "przekroczony czas oczekiwania";
    case EPIPE: return "odbiorca zamknął połączenie";
    case ENODEV:
    case ENXIO: return "brak urządzenia";
    case ESTALE: return "nieaktualny uchwyt pliku sieciowego";
    case EMLINK: return "za dużo dowiązań";
    default: return "błąd systemu " + std::to_string(error) + " (" + std::generic_category().message(error) + ")";
  }
}

std::string describe_error(const std::exception& e) {
  // filesystem_error derives from system_error, so it must be tried first or its paths and
  // operation would be lost.
  if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
    // The operation is only in the library's English text; the longest known phrase wins.
    static const std::pair<std::string_view, std::string_view> kOperations[] = {
        {"cannot create directories", "utworzyć folderu"},
        {"cannot create directory", "utworzyć folderu"},
        {"cannot open directory", "otworzyć folderu"},
        {"directory iterator", "odczytać folderu"},
        {"cannot remove all", "usunąć"},
        {"cannot remove", "usunąć"},
        {"cannot rename", "przenieść"},
        {"cannot copy file", "skopiować pliku"},
        {"cannot copy", "skopiować"},
        {"cannot create hard link", "utworzyć dowiązania"},
        {"cannot create symlink", "utworzyć dowiązania"},
        {"cannot create directory symlink", "utworzyć dowiązania"},
        {"cannot read symlink", "odczytać dowiązania"},
        {"cannot set permissions", "zmienić uprawnień"},
        {"cannot resize file", "zmienić rozmiaru pliku"},
        {"cannot get file size", "odczytać rozmiaru pliku"},
        {"cannot get free space", "sprawdzić wolnego miejsca w"},
        {"cannot make canonical path", "ustalić ścieżki"},
        {"cannot canonicalize", "ustalić ścieżki"},
        {"cannot make absolute path", "ustalić ścieżki"},
        {"cannot get current path", "ustalić bieżącego folderu"},
        {"cannot set current path", "przejść do folderu"},
        {"cannot set file time", "zmienić czasu pliku"},
        {"cannot get file time", "odczytać czasu pliku"},
        {"cannot get file status", "odczytać informacji o"},
        {"cannot check file status", "odczytać informacji o"},
    };
    const std::string text = fe->what();
    std::string_view op = "wykonać operacji na";
    std::size_t best = 0;
    // Phrases overlap: "cannot create directory symlink" also contains "cannot create directory",
    // and the longer match must win to speak of a link. No match leaves the general wording.
    for (const auto& [en, pl] : kOperations)
      if (en.size() > best && text.find(en) != std::string::npos) {
        op = pl;
        best = en.size();
      }
    std::string out = "Nie udało się " + std::string(op);
    if (!fe->path1().empty()) out += " " + fe->path1().string();
    if (!fe->path2().empty()) out += " → " + fe->path2().string();
    return out + ": " + describe_errno(fe->code().value());
  }
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) {
    // Other categories number their errors in their own way, so their values must not be read as
    // errno.
    if (se->code().category() == std::generic_category() || se->code().category() == std::system_category())
      return "Błąd systemu: " + describe_errno(se->code().value());
  }
  return e.what();
}

void write_atomic(const fs::path& target, std::string_view bytes) {
  // Declared before the lock, so the mutex is unlocked before the last reference to it can go.
  const auto mutex = path_mutex(target);
  std::lock_guard<std::mutex> lock(*mutex);

  fs::path tmp;
  Fd f(open_unique(parent_or_here(target), "", ".tmp", tmp));
  if (f.fd < 0) fail_write(target, errno);
  // Each call passes errno by value, so the close and unlink here cannot change the reason
  // reported. After close_checked the descriptor is -1 and is not closed again.
  auto fail = [&](int error) {
    if (f.fd >= 0) f.close_checked();
    ::unlink(tmp.c_str());
    fail_write(target, error);
  };

  struct stat st {};
  // Without this the replaced file would take the default mode of a new one: a target with 0600
  // would come back as 0666 less the umask. Anything but a regular file lends no bits.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(f.fd, st.st_mode & 07777);

  const char* p = bytes.data();
  std::size_t left = bytes.size();
  // write may take less than it is given, so the pointer and the remaining count move by what it
  // accepted. Empty content skips the loop and yields an empty file.
  while (left > 0) {
    const ssize_t n = ::write(f.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Flushed before the rename; otherwise a crash could leave the target's name on a file whose
  // data never reached the disk.
  if (::fsync(f.fd) != 0) fail(errno);
  if (f.close_checked() != 0) fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail(errno);

  // Make the rename itself durable; the data is already safe, so this is best effort.
  Fd dir(::open(parent_or_here(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

std::string read_file(const fs::path& path) { return read_fd(path, std::string().max_size(), nullptr); }

std::string read_file_limited(const fs::path& path, std::size_t max_bytes, bool* truncated) {
  return read_fd(path, max_bytes, truncated);
}

fs::path unique_sibling(const fs::path& dir, std::string_view tag, std::string_view suffix) {
  fs::path p;
  for (int attempt = 0; attempt < 100; ++attempt) {
    p = dir / ("_tarvo-" + std::string(tag) + random_tag() + std::string(suffix));
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(p, ec))) break;
  }
  return p;
}

fs::path create_unique_sibling(const fs::path& dir, std::string_view tag, std::string_view suffix) {
  fs::path p;
  Fd f(open_unique(dir, tag, suffix, p));
  if (f.fd < 0) {
    const int error = errno;
    throw FileError("Nie udało się utworzyć pliku tymczasowego w " + dir.string() + ": " + describe_errno(error), error,
                    dir);
  }
  return p;
}

fs::path create_unique_dir(const fs::path& dir, std::string_view tag) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path p = dir / ("_tarvo-" + std::string(tag) + random_tag());
    if (::mkdir(p.c_str(), 0777) == 0) return p;
    if (errno != EEXIST) break;
  }
  const int error = errno;
  throw FileError("Nie udało się utworzyć folderu roboczego w " + dir.string() + ": " + describe_errno(error), error,
                  dir);
}

namespace {

std::string temp_name(std::string_view tag) {
  std::string name = "tarvo-" + std::string(tag);
  // A slash in the tag would name a parent folder that mkdtemp does not make: "a/b" becomes
  // "tarvo-a_b".
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

TempDir::TempDir(std::string_view tag) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // The process number in the name tells a later sweep whose folder it is.
  std::string templ = (base / (temp_name(tag) + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) {
    const int error = errno;
    throw FileError("Nie udało się utworzyć folderu tymczasowego w " + base.string() + ": " + describe_errno(error),
                    error, base);
  }
  path_ = templ;
  slot_ = cleanup::remember_folder(path_);
}

TempDir::~TempDir() {
  cleanup::forget_folder(slot_);
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The cleanup slot holds its own copy of the path, so only its number moves. The source is emptied
// explicitly, because its destructor would otherwise remove the folder now owned here.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), slot_(other.slot_) {
  other.path_.clear();
  other.slot_ = -1;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    cleanup::forget_folder(slot_);
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    slot_ = other.slot_;
    other.path_.clear();
    other.slot_ = -1;
  }
  return *this;
}

namespace {

// The folders "tarvo-" + tag + pid + "-" + six characters in the system's temporary folder whose
// tag passes `ours` and whose process is gone; only the user's own folders, never a link.
template <class F>
void sweep_dead(F&& ours) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const std::string prefix = temp_name("");
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // In "tarvo-pdf4242-Ab12Cd" the dash is 7 from the end, at index 13. Walking back over digits
    // stops at 9, which gives the tag "pdf" and the pid 4242.
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 9 || name[name.size() - 7] != '-') continue;
    const std::size_t dash = name.size() - 7;
    std::size_t start = dash;
    while (start > prefix.size() && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    if (start == dash || !ours(std::string_view(name).substr(prefix.size(), start - prefix.size()))) continue;
    const long pid = std::strtol(name.substr(start, dash - start).c_str(), nullptr, 10);
    // Signal 0 sends nothing and only asks whether the process exists; EPERM means it does, under
    // another user. A number since taken by another process therefore spares the folder.
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
  }
}

}  // namespace

void TempDir::sweep(std::string_view tag) {
  const std::string wanted = temp_name(tag).substr(temp_name("").size());
  sweep_dead([&](std::string_view t) { return t == wanted; });
}

void TempDir::sweep_all() {
  sweep_dead([](std::string_view) { return true; });
}

fs::path TempDir::release() {
  cleanup::forget_folder(slot_);
  slot_ = -1;
  fs::path p = std::move(path_);
  path_.clear();
  return p;
}

void place_file(const fs::path& from, const fs::path& to, bool keep) {
  if (!keep && ::rename(from.c_str(), to.c_str()) == 0) return;
  const int first = errno;
  // Only EXDEV, a rename across file systems, can be helped by copying; other failures end here
  // with the target as it was.
  if (!keep && first != EXDEV) fail_write(to, first);
  // A new name beside the target first, so the target changes in one step.
  const fs::path tmp = unique_sibling(parent_or_here(to), "", ".tmp");
  // A hard link costs no copying but shares the data: with `keep`, a later in-place write through
  // one name shows under the other. Where linking fails, the bytes are copied.
  if (::link(from.c_str(), tmp.c_str()) != 0) {
    std::error_code ec;
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(tmp, ec);
      fail_write(to, ec.value());
    }
  }
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    fail_write(to, error);
  }
  // The source goes last, so a failure before this leaves it in place.
  if (!keep) ::unlink(from.c_str());
}

void make_folders(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    throw FileError("Nie udało się utworzyć folderu " + dir.string() + ": " + describe_errno(ec.value()), ec.value(),
                    dir);
}

WorkFolder::WorkFolder(const fs::path& parent, std::string_view prefix) {
  const fs::path base = parent.empty() ? fs::path(".") : parent;
  int error = 0;
  // The lowest number free: a run made again in the same process works in the folder the last one
  // used, so the compiler finds the same sources at the same paths and reuses what it laid out.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const fs::path p = base / (std::string(prefix) + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    // mkdir both tests and claims the number. Process 4242 gets ".tarvo-praca-4242-0", or the same
    // ending in "-1" while the first still stands.
    if (::mkdir(p.c_str(), 0700) == 0) {
      path_ = p;
      break;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  if (path_.empty())
    throw FileError("Nie udało się utworzyć folderu roboczego w " + base.string() + ": " + describe_errno(error), error,
                    base);
  // Stored absolute, so the handler still finds the folder if the process has changed its current
  // directory.
  slot_ = cleanup::remember_folder(fs::absolute(path_));
  // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep the
  // folder locked after this object is gone.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The lock tells a sweeping run that this folder is in use; where locks are not supported the
  // process number in the name says it.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
}

// The folder is removed while still registered and locked: a signal in the middle lets cleanup go
// on with it, and a sweeping run finds the lock taken.
WorkFolder::~WorkFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  cleanup::forget_folder(slot_);
  if (fd_ >= 0) ::close(fd_);
}

void WorkFolder::sweep(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::error_code sec;
    if (!fs::is_directory(fs::symlink_status(it->path(), sec))) continue;
    // For ".tarvo-praca-4242-0" this is "4242-0": the dash is at 4, where the first non-digit must
    // also be. In "12ab-0" the first non-digit is at 2, so that folder is passed over.
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    // Only a whole process number before the dash names the run ("12ab" is some other folder).
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash) continue;
    long long pid = 0;
    try {
      pid = std::stoll(rest.substr(0, dash));
    } catch (...) { continue; }  // too many digits for a process number: not a run's folder
    if (pid <= 0 || pid > 0x7fffffff) continue;
    if (pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;  // its run is alive
    Fd dir(::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) continue;
    // A lock held elsewhere spares the folder even though no such process is visible, as with a
    // run in another pid namespace. If flock fails for another reason, the missing process
    // decides.
    if (::flock(dir.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    fs::remove_all(it->path(), sec);
  }
}

FileError for_target(const FileError& e, const fs::path& work, const fs::path& target) {
  // The closing slash keeps a neighbour out: with work "p-1", the path "p-10/a" does not match,
  // while "p-1/a" does.
  const std::string inside = work.string() + "/";
  if (e.path().string().rfind(inside, 0) != 0) return e;
  return FileError("Nie udało się zapisać pliku " + target.string() + ": " + describe_errno(e.error()), e.error(),
                   target);
}

fs::path executable_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace tarvo::util
