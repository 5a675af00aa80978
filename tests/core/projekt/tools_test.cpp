/*
 * Checks how external programs are located and reported. A pattern first has its %NAME% variables
 * expanded by _rozwin_zmienne and is then matched against the disk by _szukaj_wzorca; Tool::find
 * tries the bundled folder, then PATH, then the tool's patterns in order. check() runs that search
 * over the tool table and sorts the outcome into available and missing, while require_tool answers
 * for one key with a path or a message. Most tests steer the search through environment variables
 * and a temporary tree, but the last one relies on the programs really installed.
 */
#include "core/projekt/tools.hpp"
#include "core/projekt/tools_detail.hpp"

#include "platform/zasoby.hpp"
#include "../../support/env_var.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvo::core::tools;
using tarvo::test_support::EnvVar;
using tarvo::util::ojson;

namespace {

// Makes a file along with its missing parent folders. The stream is a temporary, so it is closed
// before the permissions change; without the flag the file has no execute bit.
void touch(const fs::path& p, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Gives each test its own empty folder under /tmp and removes it with its content afterwards.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tarvo-narzedzia-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

}  // namespace

TEST_F(ToolsTest, PatternSearchTakesTheGreatestText) {
  // Versions are compared as text, not as numbers: "gs9.56.1" beats "gs10.03.1" because "9" sorts
  // after "1". For the JDK folders below the same rule happens to pick the newer one, 21 over 17.
  touch(root_ / "gs/gs9.56.1/bin/gswin64c.exe");
  touch(root_ / "gs/gs10.03.1/bin/gswin64c.exe");
  touch(root_ / "Adoptium/jdk-17.0.9+9/bin/java.exe");
  touch(root_ / "Adoptium/jdk-21.0.2+13/bin/java.exe");
  fs::create_directories(root_ / "gs/gs9.99/bin");  // greater, but without the program
  touch(root_ / "Tesseract-OCR/tesseract.exe");
  touch(root_ / "znaki/żółw/a");
  touch(root_ / "znaki/b1/a");
  touch(root_ / "znaki/b2/a");
  // In a pattern "[" opens a set, so a folder really called "[x]" is reached by writing "[[]x]",
  // where the set holds just the bracket.
  touch(root_ / "znaki/[x]/a");

  struct Case {
    std::string pattern;
    std::optional<std::string> found;
  };
  const std::string r = root_.string();
  // A wildcard may stand in any part of the path, and a missing folder on the way gives no result
  // instead of an error. With several matches the greatest wins: "b[0-9]" fits b1 and b2 and
  // yields b2, while "*" yields "żółw" because ż (U+017C) lies above "b" and "[".
  const std::vector<Case> cases = {
      {r + "/gs/gs*/bin/gswin64c.exe", r + "/gs/gs9.56.1/bin/gswin64c.exe"},
      {r + "/Adoptium/jdk*/bin/java.exe", r + "/Adoptium/jdk-21.0.2+13/bin/java.exe"},
      {r + "/Tesseract-OCR/tesseract.exe", r + "/Tesseract-OCR/tesseract.exe"},
      {r + "/Tesseract-OCR", r + "/Tesseract-OCR"},  // a folder exists too
      {r + "/Brak/tesseract.exe", std::nullopt},
      {r + "/gs/gs*/bin/gs", std::nullopt},
      {r + "/nie-ma/*/bin", std::nullopt},
      {r + "/znaki/?ółw/a", r + "/znaki/żółw/a"},  // "?" is one character, not one byte
      {r + "/znaki/b[1]/a", r + "/znaki/b1/a"},
      {r + "/znaki/b[!1]/a", r + "/znaki/b2/a"},
      {r + "/znaki/b[0-9]/a", r + "/znaki/b2/a"},
      {r + "/znaki/[[]x]/a", r + "/znaki/[x]/a"},
      {r + "/*/b1/a", r + "/znaki/b1/a"},
      {r + "/znaki/*/*", r + "/znaki/żółw/a"},  // greatest by code point
  };
  for (const auto& c : cases) EXPECT_EQ(_szukaj_wzorca(c.pattern), c.found) << c.pattern;
}

// One variable that is unset or empty voids the whole pattern, even when another one in it
// expands. Otherwise "%TARVO_PROBA_PUSTA%/x" would turn into "/x", a path at the root.
TEST(Tools, ExpandVariables) {
  EnvVar a("TARVO_PROBA_A", "/opt/a");
  EnvVar b("TARVO_PROBA_B", "b");
  EnvVar unset("TARVO_PROBA_BRAK", nullptr);
  EnvVar empty("TARVO_PROBA_PUSTA", "");
  struct Case {
    std::string pattern;
    std::optional<std::string> expanded;
  };
  // A percent sign that encloses no name stays as it is, so "/100%" is unchanged. In
  // "/%%TARVO_PROBA_B%" the first sign is kept and the second opens the name, which gives "/%b".
  const std::vector<Case> cases = {
      {"%TARVO_PROBA_A%\\Calibre2\\x.exe", "/opt/a\\Calibre2\\x.exe"},
      {"%TARVO_PROBA_A%/%TARVO_PROBA_B%/c", "/opt/a/b/c"},
      {"%TARVO_PROBA_BRAK%\\x.exe", std::nullopt},
      {"%TARVO_PROBA_A%/%TARVO_PROBA_BRAK%", std::nullopt},
      {"%TARVO_PROBA_PUSTA%/x", std::nullopt},
      {"/bez/zmiennych", "/bez/zmiennych"},
      {"/100%", "/100%"},
      {"/%%TARVO_PROBA_B%", "/%b"},
  };
  for (const auto& c : cases) EXPECT_EQ(_rozwin_zmienne(c.pattern), c.expanded) << c.pattern;
}

TEST_F(ToolsTest, FindOrderAndNeverTheCurrentFolder) {
  // The process id keeps the name apart from real programs and from other test runs, which matters
  // because the bundled folder is shared.
  const std::string plik = "tarvo-proba-" + std::to_string(::getpid());
  // This path lies beside the test executable, outside root_, so TearDown does not remove it and
  // the test has to delete it itself.
  const fs::path bundled = tarvo::core::katalog_programu() / "narzedzia" / plik;
  const fs::path on_path = root_ / "bin" / plik;
  const fs::path installed32 = root_ / "pf86" / "App" / plik;
  const fs::path installed = root_ / "pf" / "App-2.1" / plik;
  touch(on_path, true);
  touch(installed32, true);
  touch(bundled, false);  // any entry there counts
  EnvVar path("PATH", (root_ / "bin").c_str());
  EnvVar pf("TARVO_PROBA_PF", (root_ / "pf").c_str());
  EnvVar pf86("TARVO_PROBA_PF86", (root_ / "pf86").c_str());

  Tool t{"proba",
         "Próba",
         plik,
         "test",
         false,
         "MIT",
         "https://example.org/",
         {"%TARVO_PROBA_PF%/App-*/" + plik, "%TARVO_PROBA_PF86%/App/" + plik}};

  // All candidates but the newest install exist at the start. Each step removes the current winner
  // or adds a better one, so the expected path walks down the search order.
  EXPECT_EQ(t.find(), bundled.string());
  fs::remove(bundled);
  std::error_code ec;
  fs::remove(bundled.parent_path(), ec);  // only when nothing else is there

  EXPECT_EQ(t.find(), on_path.string());
  fs::remove(on_path);
  EXPECT_EQ(t.find(), installed32.string());  // the first pattern finds nothing yet
  touch(installed, true);
  EXPECT_EQ(t.find(), installed.string());  // installed meanwhile: found by the next call
  {
    EnvVar gone("TARVO_PROBA_PF", nullptr);  // an unset variable's pattern is skipped
    EXPECT_EQ(t.find(), installed32.string());
  }

  // A program in the current folder is never taken: not through PATH entries "" or ".", and not
  // through a pattern that expands to a relative path.
  const fs::path cwd = fs::current_path();
  const fs::path here = root_ / "tu";
  touch(here / plik, true);
  touch(here / "App-1" / plik, true);
  // The working directory belongs to the whole process. The checks up to its restoration are
  // EXPECTs, so a failure still reaches that line.
  fs::current_path(here);
  {
    // This value holds "." and two empty entries, and each of them traditionally means the current
    // folder.
    EnvVar p2("PATH", ".::");
    EnvVar rel("TARVO_PROBA_PF", "tu-rel");
    EnvVar gone("TARVO_PROBA_PF86", nullptr);
    Tool rel_tool = t;
    // Both patterns are still relative after expansion, and the current folder does hold a
    // matching App-1.
    rel_tool.windows_paths = {"%TARVO_PROBA_PF%/../App-*/" + plik, "App-*/" + plik};
    EXPECT_EQ(t.find(), std::nullopt);
    EXPECT_EQ(rel_tool.find(), std::nullopt);
  }
  fs::current_path(cwd);
}

TEST_F(ToolsTest, ReportWithoutToolsAndAfterAnInstall) {
  fs::create_directories(root_ / "bin");
  EnvVar path("PATH", (root_ / "bin").c_str());
  EnvVar pf("ProgramFiles", nullptr);
  EnvVar pf86("ProgramFiles(x86)", nullptr);

  // The whole report is compared as text, so the order of keys and of tools counts too.
  // "gotowy_do_pracy" is true although all four tools are missing: they are optional.
  const ojson r = check();
  EXPECT_EQ(r.dump(),
            "{\"dostepne\":{},\"brakujace\":["
            "{\"nazwa\":\"Calibre\",\"wyłącza\":\"eksport do MOBI i AZW3\",\"licencja\":\"GPL-3.0\","
            "\"pobierz\":\"https://calibre-ebook.com/download_windows\"},"
            "{\"nazwa\":\"Ghostscript\",\"wyłącza\":\"konwersję na CMYK i PDF/X-3 dla drukarni\","
            "\"licencja\":\"AGPL\",\"pobierz\":\"https://www.ghostscript.com/releases/gsdnld.html\"},"
            "{\"nazwa\":\"Tesseract OCR\",\"wyłącza\":\"odczyt skanów i PDF-ów bez warstwy tekstowej\","
            "\"licencja\":\"Apache-2.0\",\"pobierz\":\"https://github.com/UB-Mannheim/tesseract/wiki\"},"
            "{\"nazwa\":\"Java (dla EPUBCheck)\",\"wyłącza\":\"urzędową kontrolę EPUB-a przed wysyłką do sklepu\","
            "\"licencja\":\"GPL+CE\",\"pobierz\":\"https://adoptium.net/\"}],"
            "\"system\":\"Linux\",\"gotowy_do_pracy\":true}");

  // The result is a pair of path and message. A missing tool gives no path and a text with the
  // download address, a found one gives its path and an empty message, and an unknown key gets a
  // message of its own.
  const auto [none, msg] = require_tool("ghostscript");
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(msg,
            "Do tego potrzebny jest Ghostscript — odblokowuje konwersję na CMYK i PDF/X-3 dla drukarni. "
            "Pobierz: https://www.ghostscript.com/releases/gsdnld.html. Tarvo wykryje go automatycznie po "
            "instalacji.");
  EXPECT_EQ(require_tool("libreoffice"),
            std::make_pair(std::optional<std::string>(), std::string("Nieznane narzędzie: libreoffice")));

  touch(root_ / "bin" / "tesseract", true);
  // Nothing is remembered between calls, so a program that appeared after the first report is in
  // the second one. Available tools are keyed by their short key, whereas missing ones form a
  // list.
  const ojson again = check();
  EXPECT_EQ(again["dostepne"].dump(),
            "{\"tesseract\":{\"nazwa\":\"Tesseract OCR\",\"ścieżka\":\"" + (root_ / "bin/tesseract").string() + "\"}}");
  EXPECT_EQ(again["brakujace"].size(), 3u);
  EXPECT_EQ(require_tool("tesseract"),
            std::make_pair(std::optional<std::string>((root_ / "bin/tesseract").string()), std::string()));
}

TEST_F(ToolsTest, WindowsPatternsFindNothingHere) {
  // Even with the variable pointing at a real install tree, "\" is no separator on this system.
  touch(root_ / "Calibre2" / "ebook-convert.exe", true);
  fs::create_directories(root_ / "bin");
  // With an empty folder as PATH, a Calibre installed on the machine cannot be found that way and
  // hide the outcome of the patterns.
  EnvVar path("PATH", (root_ / "bin").c_str());
  EnvVar pf("ProgramFiles", root_.c_str());
  EXPECT_EQ(TOOLS_BY_KEY.at("calibre").find(), std::nullopt);
}

TEST(Tools, Table) {
  // The order of the table is also the order of the missing tools in the report, so it is pinned
  // here along with the keys.
  std::vector<std::string> keys;
  for (const Tool& t : TOOLS) keys.push_back(t.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"calibre", "ghostscript", "tesseract", "java"}));
  EXPECT_EQ(TOOLS_BY_KEY.size(), 4u);
  EXPECT_EQ(TOOLS_BY_KEY.at("ghostscript").plik, IS_WINDOWS ? "gswin64c" : "gs");
  EXPECT_EQ(TOOLS_BY_KEY.at("calibre").windows_paths,
            (std::vector<std::string>{"%ProgramFiles%\\Calibre2\\ebook-convert.exe",
                                      "%ProgramFiles(x86)%\\Calibre2\\ebook-convert.exe"}));
  for (const Tool& t : TOOLS) {
    EXPECT_FALSE(t.dolaczany);
    EXPECT_EQ(t.pobierz.rfind("https://", 0), 0u) << t.key;
  }
}

TEST(Tools, InstalledToolsAreFound) {
  // Setup installs all four; the real search path finds them as absolute programs.
  const ojson r = check();
  for (const char* key : {"calibre", "ghostscript", "tesseract", "java"}) {
    // Stops before the lookup below, because reading an absent key of a const JSON object is
    // undefined.
    ASSERT_TRUE(r["dostepne"].contains(key)) << key;
    EXPECT_TRUE(fs::path(r["dostepne"][key]["ścieżka"].get<std::string>()).is_absolute());
  }
  EXPECT_TRUE(r["brakujace"].empty());
}
