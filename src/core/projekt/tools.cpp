/*
 * Locates the external programs that unlock optional features and reports which are present. check
 * walks the whole table for a report, while require_tool looks up one key and returns either a
 * path or a message for the user; both rely on Tool::find. That search ends with path patterns,
 * whose environment variables are expanded by _rozwin_zmienne and whose wildcards are resolved
 * against the disk by _szukaj_wzorca. Results are not cached here, so a program installed while
 * Tarvo runs is looked for afresh on the next call.
 */
#include "core/projekt/tools.hpp"
#include "core/projekt/tools_detail.hpp"

#include "platform/zasoby.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tarvo::core::tools {

namespace fs = std::filesystem;
using util::ojson;

// The third field is the program name without ".exe", which find appends on Windows. The last one
// holds patterns that may contain %VARIABLE% and wildcards.
const std::vector<Tool> TOOLS = {
    {"calibre",
     "Calibre",
     "ebook-convert",
     "eksport do MOBI i AZW3",
     false,
     "GPL-3.0",
     "https://calibre-ebook.com/download_windows",
     {"%ProgramFiles%\\Calibre2\\ebook-convert.exe", "%ProgramFiles(x86)%\\Calibre2\\ebook-convert.exe"}},
    {"ghostscript",
     "Ghostscript",
     IS_WINDOWS ? "gswin64c" : "gs",
     "konwersję na CMYK i PDF/X-3 dla drukarni",
     false,
     "AGPL",
     "https://www.ghostscript.com/releases/gsdnld.html",
     {"%ProgramFiles%\\gs\\gs*\\bin\\gswin64c.exe"}},
    {"tesseract",
     "Tesseract OCR",
     "tesseract",
     "odczyt skanów i PDF-ów bez warstwy tekstowej",
     false,
     "Apache-2.0",
     "https://github.com/UB-Mannheim/tesseract/wiki",
     {"%ProgramFiles%\\Tesseract-OCR\\tesseract.exe"}},
    {"java",
     "Java (dla EPUBCheck)",
     "java",
     "urzędową kontrolę EPUB-a przed wysyłką do sklepu",
     false,
     "GPL+CE",
     "https://adoptium.net/",
     {"%ProgramFiles%\\Eclipse Adoptium\\jdk*\\bin\\java.exe"}},
};

// Holds copies of the entries, so it must stay below TOOLS: within one file, globals are
// initialised in order of definition. std::less<> allows lookup by string_view without building a
// string.
const std::map<std::string, Tool, std::less<>> TOOLS_BY_KEY = [] {
  std::map<std::string, Tool, std::less<>> m;
  for (const Tool& t : TOOLS) m.emplace(t.key, t);
  return m;
}();

namespace {

bool has_wildcard(std::u32string_view s) { return s.find_first_of(U"*?[") != std::u32string_view::npos; }

// One bracket set starting at pattern[p] == '['. Sets `end` past the closing bracket; false when
// the bracket is not closed (then "[" is an ordinary character).
bool match_set(std::u32string_view pat, std::size_t p, char32_t c, bool& hit, std::size_t& end) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pat.size() && pat[i] == U'!') {
    negate = true;
    ++i;
  }
  // A "]" standing first in the set is an ordinary member, so "[]a]" matches "]" or "a".
  const std::size_t first = i;
  bool found = false;
  while (i < pat.size() && (pat[i] != U']' || i == first)) {
    // A "-" makes a range only with a character other than "]" after it; "[a-]" therefore matches
    // "a" or "-".
    if (i + 2 < pat.size() && pat[i + 1] == U'-' && pat[i + 2] != U']') {
      if (pat[i] <= c && c <= pat[i + 2]) found = true;
      i += 3;
    } else {
      if (pat[i] == c) found = true;
      ++i;
    }
  }
  // The pattern ran out before a closing bracket; `hit` and `end` stay untouched, and the caller
  // must not use them.
  if (i >= pat.size()) return false;
  hit = found != negate;
  end = i + 1;
  return true;
}

// Shell-style match of one name by code points: "*" any run, "?" one character, "[...]" one of a
// set ("!" negates, "a-z" ranges).
bool match_name(std::u32string_view pat, std::u32string_view name) {
  // star_p remembers the latest "*" and star_n where the text after it was last tried. On a
  // mismatch that star swallows one more character and matching resumes behind it. With "gs*" and
  // "gs10", star_p and star_n are both 2; star_n then climbs to 4, the name is used up and the
  // match succeeds. Going back to an earlier star is never needed, which avoids recursion.
  std::size_t p = 0, n = 0, star_p = std::u32string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pat.size()) {
      const char32_t pc = pat[p];
      if (pc == U'*') {
        star_p = p++;
        star_n = n;
        continue;
      }
      if (pc == U'?') {
        ++p;
        ++n;
        continue;
      }
      if (pc == U'[') {
        bool hit = false;
        std::size_t end = 0;
        if (match_set(pat, p, name[n], hit, end)) {
          if (hit) {
            p = end;
            ++n;
            continue;
          }
        } else if (name[n] == pc) {
          ++p;
          ++n;
          continue;
        }
      } else if (pc == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star_p == std::u32string_view::npos) return false;
    p = star_p + 1;
    n = ++star_n;
  }
  while (p < pat.size() && pat[p] == U'*') ++p;
  // The whole name is consumed by now, so only trailing stars, which can match nothing, may remain
  // in the pattern.
  return p == pat.size();
}

// Names compare without regard to case on Windows only; pattern and name must both pass through
// here to stay comparable.
std::u32string fold(std::u32string s) {
  if constexpr (IS_WINDOWS) return util::to_u32(util::to_lower(util::to_utf8(s)));
  return s;
}

// Every existing path below `dir` matching the remaining components.
void collect(const fs::path& dir, const std::vector<std::u32string>& comps, std::size_t i, std::vector<fs::path>& out) {
  std::error_code ec;
  // Literal components are appended unchecked on the way down, so this is where a path such as
  // "gs10/bin/gs" proves to exist or is dropped.
  if (i == comps.size()) {
    if (fs::exists(dir, ec)) out.push_back(dir);
    return;
  }
  if (!has_wildcard(comps[i])) {
    collect(dir / util::to_utf8(comps[i]), comps, i + 1, out);
    return;
  }
  // A non-folder matched by an earlier wildcard merely ends this branch, whereas a folder that
  // cannot be listed throws and ends the whole search.
  if (!fs::is_directory(dir.empty() ? fs::path(".") : dir, ec)) return;
  const std::u32string pat = fold(comps[i]);
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end;
  if (ec) throw fs::filesystem_error("katalog", dir, ec);
  for (; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (match_name(pat, fold(util::to_u32(name)))) collect(dir / name, comps, i + 1, out);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished;
  // only `ec` tells the two apart.
  if (ec) throw fs::filesystem_error("katalog", dir, ec);
}

// Comparing component lists keeps the separator out of the ordering. As plain text "gs10.1/bin"
// sorts before "gs10/bin" because "." precedes "/", but by components "gs10.1" is the greater.
std::vector<std::u32string> key_of(const fs::path& p) {
  std::vector<std::u32string> k;
  for (const auto& c : p) k.push_back(fold(util::to_u32(c.string())));
  return k;
}

std::string system_name() {
  if constexpr (IS_WINDOWS) return "Windows";
  struct utsname u {};
  if (::uname(&u) == 0) return u.sysname;
  return "";
}

}  // namespace

// An unset or empty variable rejects the whole pattern, since dropping just the variable would
// leave a different path. A "%" without a partner stays as text. For "%ProgramFiles%\x", a is 0
// and b is 13, so copying resumes at 14.
std::optional<std::string> _rozwin_zmienne(std::string_view pattern) {
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t a = pattern.find('%', i);
    if (a == std::string_view::npos) break;
    const std::size_t b = pattern.find('%', a + 1);
    if (b == std::string_view::npos) break;
    const std::string name(pattern.substr(a + 1, b - a - 1));
    if (name.empty()) {  // "%%" is no variable; keep the first "%" and look on from the second
      out.append(pattern.substr(i, a + 1 - i));
      i = a + 1;
      continue;
    }
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    out.append(pattern.substr(i, a - i));
    out += value;
    i = b + 1;
  }
  out.append(pattern.substr(i));
  return out;
}

// Returns one existing path, the greatest by key_of when several match. Any exception, including
// an unreadable folder met in collect, counts as not found.
std::optional<std::string> _szukaj_wzorca(std::string_view sciezka) {
  try {
    const fs::path path{std::string(sciezka)};
    std::vector<std::u32string> comps;
    for (const auto& c : path.relative_path()) comps.push_back(util::to_u32(c.string()));
    const auto wild = std::find_if(comps.begin(), comps.end(), [](const std::u32string& c) { return has_wildcard(c); });
    if (wild == comps.end()) {
      std::error_code ec;
      if (fs::exists(path, ec)) return path.string();
      return std::nullopt;
    }
    fs::path root = path.root_path();
    for (auto it = comps.begin(); it != wild; ++it) root /= util::to_utf8(*it);
    const std::vector<std::u32string> rest(wild, comps.end());
    std::vector<fs::path> found;
    collect(root, rest, 0, found);
    if (found.empty()) return std::nullopt;
    // Descending by text, component by component; a leading part sorts before the longer path.
    const auto best = std::max_element(found.begin(), found.end(),
                                       [](const fs::path& x, const fs::path& y) { return key_of(x) < key_of(y); });
    return best->string();
  } catch (const std::exception&) { return std::nullopt; }
}

// The order sets the priority: a copy in the program's own "narzedzia" folder, then
// util::find_program, then the patterns in table order. The first hit is returned.
std::optional<std::string> Tool::find() const {
  const std::string name = plik + (IS_WINDOWS ? ".exe" : "");
  // An empty name would make the path below the "narzedzia" folder itself, which could pass the
  // existence test.
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path bundled = katalog_programu() / "narzedzia" / name;
  if (fs::exists(bundled, ec)) return bundled.string();
  if (const fs::path p = util::find_program(name); !p.empty()) return p.string();
  for (const std::string& pattern : windows_paths) {
    const auto expanded = _rozwin_zmienne(pattern);
    if (!expanded || !fs::path(*expanded).is_absolute()) continue;  // never the current folder
    if (auto hit = _szukaj_wzorca(*expanded)) return hit;
  }
  return std::nullopt;
}

ojson check() {
  ojson report = ojson::object();
  report["dostepne"] = ojson::object();
  report["brakujace"] = ojson::array();
  report["system"] = system_name();
  for (const Tool& t : TOOLS) {
    const auto path = t.find();
    if (path && !path->empty()) {
      report["dostepne"][t.key] = ojson{{"nazwa", t.nazwa}, {"ścieżka", *path}};
    } else {
      report["brakujace"].push_back(
          ojson{{"nazwa", t.nazwa}, {"wyłącza", t.odblokowuje}, {"licencja", t.licencja}, {"pobierz", t.pobierz}});
    }
  }
  // Stays true whatever is missing, because an absent tool only switches off the feature listed
  // for it.
  report["gotowy_do_pracy"] = true;
  return report;
}

// Exactly one half of the pair is filled: a path with an empty message, or nullopt with a text
// explaining an unknown key or a tool that was not found.
std::pair<std::optional<std::string>, std::string> require_tool(std::string_view key) {
  const auto it = TOOLS_BY_KEY.find(key);
  if (it == TOOLS_BY_KEY.end()) return {std::nullopt, "Nieznane narzędzie: " + std::string(key)};
  const Tool& t = it->second;
  if (auto path = t.find()) return {std::move(path), ""};
  return {std::nullopt, "Do tego potrzebny jest " + t.nazwa + " — odblokowuje " + t.odblokowuje +
                            ". Pobierz: " + t.pobierz + ". Tarvo wykryje go automatycznie po instalacji."};
}

}  // namespace tarvo::core::tools
