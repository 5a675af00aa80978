/*
 * Builds the paths of the program's resources, settings, cache and fonts. Shipped files hang off
 * the executable's folder and the user's off home_folder(), so one change to either base moves
 * everything under it. Paths are worked out afresh at each call, and only fonty_katalogi and
 * profil_icc look whether their results exist.
 */
#include "platform/zasoby.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/folders.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tarvo::platform {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& p) {
  // The error_code overload makes an unreadable path count as no folder instead of throwing.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

fs::path katalog_programu() { return util::executable_dir(); }

fs::path katalog_zasobow() { return katalog_programu() / "zasoby"; }

fs::path katalog_aplikacji() {
  fs::path home = home_folder();
#if defined(_WIN32)
  return home / "AppData" / "Roaming" / "Tarvo";
#elif defined(__APPLE__)
  return home / "Library" / "Application Support" / "Tarvo";
#else
  return home / ".config" / "tarvo";
#endif
}

fs::path katalog_uzytkownika() { return katalog_aplikacji() / "fonty"; }

fs::path katalog_pamieci() {
#if defined(_WIN32)
  return home_folder() / "AppData" / "Local" / "Tarvo" / "pamiec";
#elif defined(__APPLE__)
  return home_folder() / "Library" / "Caches" / "Tarvo";
#else
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative value is passed over, since it would tie the cache to the current working folder.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "tarvo";
  return home_folder() / ".cache" / "tarvo";
#endif
}

std::vector<std::string> fonty_katalogi() {
  std::vector<fs::path> kandydaci{katalog_zasobow() / "fonty", katalog_uzytkownika()};
  const char* env = std::getenv("TARVO_FONTY");
  std::string_view rest = env ? env : "";
  while (true) {
    std::size_t sep = rest.find(';');
    // At the last piece sep is npos, so substr takes the whole rest: "a; ;b" yields "a", an empty
    // piece and "b".
    std::string piece = util::strip(rest.substr(0, sep));
    if (!piece.empty()) kandydaci.emplace_back(piece);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 1);
  }
  std::vector<std::string> out;
  for (const auto& k : kandydaci)
    if (is_folder(k)) out.push_back(k.string());
  return out;
}

std::optional<fs::path> profil_icc(const std::string& nazwa) {
  fs::path p = katalog_zasobow() / "icc" / nazwa;
  std::error_code ec;
  if (fs::exists(p, ec)) return p;
  return std::nullopt;
}

}  // namespace tarvo::platform
