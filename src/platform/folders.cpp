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
  // The places fontconfig reads by default on Linux.
  std::vector<fs::path> candidates = {"/usr/share/fonts", "/usr/local/share/fonts"};
  fs::path home = home_folder();
  if (!home.empty()) {
    candidates.push_back(home / ".fonts");
    candidates.push_back(home / ".local" / "share" / "fonts");
  }
  std::vector<fs::path> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) out.push_back(c);
  }
  return out;
}

}  // namespace tarvo::platform
