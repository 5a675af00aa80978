#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;

fs::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return {};
}

std::vector<std::filesystem::path> system_font_folders() {
  std::vector<fs::path> candidates;
#ifdef _WIN32
  // Fonts installed for every user, then those installed for the current user only.
  if (const char* windir = std::getenv("WINDIR"); windir && *windir)
    candidates.push_back(fs::path(windir) / "Fonts");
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
