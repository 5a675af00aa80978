// A public header shows what a caller may use: the internal helpers, which keep their leading
// underscore, are declared in the `.cpp` or in the `*_detail.hpp` beside the header.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Names that begin with an underscore but are not ours.
const std::set<std::string, std::less<>> NOT_OURS = {"_WIN32", "_WIN64", "_MSC_VER", "_GNU_SOURCE"};

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with comments, string and character literals blanked (line breaks kept).
std::string blank_comments_and_literals(std::string_view s) {
  std::string out(s);
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < out.size(); ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "//") == 0) {
      std::size_t e = s.find('\n', i);
      if (e == std::string_view::npos) e = s.size();
      blank(i, e);
      i = e;
    } else if (s.compare(i, 2, "/*") == 0) {
      std::size_t e = s.find("*/", i + 2);
      e = e == std::string_view::npos ? s.size() : e + 2;
      blank(i, e);
      i = e;
    } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !ident_char(s[i - 1]))) {
      std::size_t open = s.find('(', i + 2);
      if (open == std::string_view::npos) break;
      std::string end = ")" + std::string(s.substr(i + 2, open - i - 2)) + "\"";
      std::size_t e = s.find(end, open);
      e = e == std::string_view::npos ? s.size() : e + end.size();
      blank(i, e);
      i = e;
    } else if (s[i] == '"' || (s[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(s[i - 1]))))) {
      const char q = s[i];
      std::size_t e = i + 1;
      while (e < s.size() && s[e] != q && s[e] != '\n') e += s[e] == '\\' ? 2 : 1;
      blank(i, std::min(e + 1, s.size()));
      i = e + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// The underscore names a header puts before its callers: every such name at namespace scope (or
// among an unscoped enum's values) and every member function so named. A class's data members are
// its layout and stay with it; bodies and initialisers only use names.
std::vector<std::string> underscore_names(std::string_view header) {
  enum class Scope { Namespace, Class, Body };
  const std::string s = blank_comments_and_literals(header);
  std::vector<Scope> scopes;
  std::string statement;  // the text since the last `;`, `{` or `}`
  std::vector<std::string> found;
  auto inside_body = [&] { return std::find(scopes.begin(), scopes.end(), Scope::Body) != scopes.end(); };
  auto has_word = [&](std::string_view w) {
    for (std::size_t p = statement.find(w); p != std::string::npos; p = statement.find(w, p + 1))
      if ((p == 0 || !ident_char(statement[p - 1])) &&
          (p + w.size() == statement.size() || !ident_char(statement[p + w.size()])))
        return true;
    return false;
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '{') {
      Scope k = Scope::Body;
      const bool unscoped_enum = has_word("enum") && !has_word("class") && !has_word("struct");
      if (has_word("namespace") || has_word("extern") || unscoped_enum)
        k = Scope::Namespace;
      else if ((has_word("class") || has_word("struct") || has_word("union") || has_word("enum")) &&
               statement.find('(') == std::string::npos)
        k = Scope::Class;
      scopes.push_back(k);
      statement.clear();
      ++i;
    } else if (c == '}') {
      if (!scopes.empty()) scopes.pop_back();
      statement.clear();
      ++i;
    } else if (c == ';') {
      statement.clear();
      ++i;
    } else if (ident_char(c) && (i == 0 || !ident_char(s[i - 1]))) {
      std::size_t e = i;
      while (e < s.size() && ident_char(s[e])) ++e;
      const std::string name = s.substr(i, e - i);
      if (name[0] == '_' && !inside_body() && !NOT_OURS.contains(name)) {
        const bool in_class = !scopes.empty() && scopes.back() == Scope::Class;
        std::size_t n = e;
        while (n < s.size() && std::isspace(static_cast<unsigned char>(s[n]))) ++n;
        if (!in_class || (n < s.size() && s[n] == '(')) found.push_back(name);
      }
      statement += name;
      i = e;
    } else {
      statement += c;
      ++i;
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

TEST(PublicHeaders, ScannerFindsTheNamesACallerWouldSee) {
  struct Case {
    const char* source;
    std::vector<std::string> names;
  } cases[] = {
      {"namespace a::b {\nint _pomocnik(int x);\nint publiczna();\n}", {"_pomocnik"}},
      {"namespace a {\nconst int _STALA = 3;\nstruct _Ukryta { int x; };\nenum E { _PIERWSZA };\n}",
       {"_PIERWSZA", "_STALA", "_Ukryta"}},
      {"namespace _wewnetrzna {\nvoid f();\n}", {"_wewnetrzna"}},
      // a public declaration whose default is an internal helper shows that helper
      {"namespace a {\nint f(int (*g)() = _domyslna);\n}", {"_domyslna"}},
      // member functions count, data members do not
      {"namespace a {\nclass Api {\n public:\n  static int _licz(int);\n  int _stan = 0;\n"
       "  std::atomic<int> _w_toku{0};\n  std::function<void()> _zwrotna;\n};\n}",
       {"_licz"}},
      // names in bodies, comments, literals and enum-class values are not declarations for callers
      {"namespace a {\n// _komentarz(\n/* _blok */\ninline int f() { return _g(1); }\n"
       "const char* t = \"_tekst(\";\nconst char* r = R\"x(_surowy()x\";\nconst int m = 1'000;\n"
       "enum class K { _WARTOSC };\nconst std::vector<int> V = {_h(2)};\n}",
       {}},
      {"#ifdef _WIN32\n#include <windows.h>\n#endif\nnamespace a { int f(); }", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(underscore_names(c.source), c.names) << c.source;
}

TEST(PublicHeaders, DeclareNoUnderscoreNamesAndIncludeNoDetailHeader) {
  const fs::path src = fs::path(TARVO_SOURCE_DIR) / "src";
  std::vector<std::string> offenders;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".hpp" || name.ends_with("_detail.hpp")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> names = underscore_names(text.str());
    // Including a detail header would hand its internals to every caller.
    std::istringstream lines(text.str());
    for (std::string l; std::getline(lines, l);)
      if (l.starts_with("#include") && l.find("_detail.hpp") != std::string::npos) names.push_back(l);
    if (names.empty()) continue;
    std::string line = fs::relative(entry.path(), src).generic_string() + ":";
    for (const auto& n : names) line += " " + n;
    offenders.push_back(line);
  }
  std::sort(offenders.begin(), offenders.end());
  std::string all;
  for (const auto& o : offenders) all += o + "\n";
  EXPECT_TRUE(offenders.empty()) << "internal helpers belong in the .cpp or in the *_detail.hpp beside the header:\n"
                                 << all;
}

}  // namespace
