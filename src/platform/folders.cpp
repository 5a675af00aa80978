#include "platform/folders.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "util/files.hpp"

namespace tarvo::platform {

namespace fs = std::filesystem;

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return {};
}

namespace {
// The user's runtime folder when the session has one: no other account can create a name in it
// first, as it can in the shared temporary folder.
std::optional<fs::path> runtime_folder() {
  const char* env = std::getenv("XDG_RUNTIME_DIR");
  if (!env || env[0] != '/') return std::nullopt;
  struct stat st {};
  if (lstat(env, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return fs::path(env);
}
}  // namespace

fs::path private_temp_folder(const std::string& name) {
  const auto runtime = runtime_folder();
  const fs::path dir = runtime ? *runtime / name : fs::temp_directory_path() / (name + "-" + std::to_string(geteuid()));
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("nie można utworzyć folderu " + dir.string() + ": " + util::describe_errno(errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) throw std::runtime_error("nie można odczytać folderu " + dir.string());
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    throw std::runtime_error("folder " + dir.string() +
                             " nie należy do tego użytkownika albo nie jest zwykłym folderem");
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("nie można zabezpieczyć folderu " + dir.string());
  return dir;
}

std::vector<std::filesystem::path> system_font_folders() {
  std::vector<fs::path> candidates;
#ifdef _WIN32
  // Fonts installed for every user, then those installed for the current user only.
  if (const char* windir = std::getenv("WINDIR"); windir && *windir) candidates.push_back(fs::path(windir) / "Fonts");
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local)
    candidates.push_back(fs::path(local) / "Microsoft" / "Windows" / "Fonts");
#else
  // The places fontconfig reads by default on Linux.
  candidates = {"/usr/share/fonts", "/usr/local/share/fonts"};
  fs::path home = home_folder();
  if (!home.empty()) {
    candidates.push_back(home / ".fonts");
    candidates.push_back(home / ".local" / "share" / "fonts");
  }
#endif
  std::vector<fs::path> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) out.push_back(c);
  }
  return out;
}

}  // namespace tarvo::platform
