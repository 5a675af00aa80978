#pragma once
// Outside programs the program can use but never needs: Calibre (MOBI, AZW3), Ghostscript (CMYK,
// PDF/X-3), Tesseract (scans) and Java (EPUB check). A missing one disables only its own function.
// Nothing is remembered: every lookup looks again, so a tool installed meanwhile is found.
#include "util/json.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::core::tools {

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

struct Tool {
  std::string key;
  std::string nazwa;        // shown to the user
  std::string plik;         // program file name without extension
  std::string odblokowuje;  // follows the verb "odblokowuje"
  bool dolaczany = false;   // ships with the program
  std::string licencja;
  std::string pobierz;                     // download page (HTTPS)
  std::vector<std::string> windows_paths;  // install-folder patterns, %VAR% and * ? [..] allowed

  // The program's path: `narzedzia` in the program folder first, then the search path (never the
  // current folder), then `windows_paths` in order. A pattern whose variable is unset or empty, or
  // that does not expand to an absolute path, is skipped. On this system the Windows patterns use
  // "\" inside a component name, so they find nothing here.
  std::optional<std::string> find() const;
};

// The four tools in report order: calibre, ghostscript, tesseract, java.
extern const std::vector<Tool> TOOLS;
extern const std::map<std::string, Tool, std::less<>> TOOLS_BY_KEY;

// {"dostepne": {key: {"nazwa", "ścieżka"}}, "brakujace": [{"nazwa", "wyłącza", "licencja",
//  "pobierz"}], "system": "Linux", "gotowy_do_pracy": true}, tools in TOOLS order.
util::ojson check();

// (path, "") when found; (nullopt, what to install and where) when missing; (nullopt,
// "Nieznane narzędzie: " + key) for an unknown key.
std::pair<std::optional<std::string>, std::string> require_tool(std::string_view key);

}  // namespace tarvo::core::tools
