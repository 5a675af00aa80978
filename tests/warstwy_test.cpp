// Core's folders may use only what the table of docs/architecture.md lets them: the table is read
// from the document itself, so a new include against it fails here before anyone relies on it.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
const fs::path SRC = fs::path(TARVO_SOURCE_DIR) / "src";

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Folder -> the folders and layers its row says it may use ("every core folder" is written "*").
std::map<std::string, std::set<std::string>> may_use() {
  std::map<std::string, std::set<std::string>> out;
  std::istringstream doc(read(fs::path(TARVO_SOURCE_DIR) / "docs" / "architecture.md"));
  const std::regex row(R"(^\| `src/core/(\w+)/` \|.*\| ([^|]*) \|$)"), name("`(\\w+)`");
  for (std::string line; std::getline(doc, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    auto& set = out[m[1]];
    const std::string uses = m[2];
    if (uses.find("every `core` folder") != std::string::npos) set.insert("*");
    for (std::sregex_iterator it(uses.begin(), uses.end(), name), end; it != end; ++it) set.insert((*it)[1]);
  }
  return out;
}

// Edges against the table that were there before this check; each is to be moved, none added.
const std::set<std::string> STARE = {
    "druk/farba.hpp core/okladka/farba.hpp",
    "ebook/epub_out.cpp core/projekt/tools.hpp",
    "ebook/epub_out.cpp core/projekt/zasoby.hpp",
    "ebook/epubcheck.cpp core/projekt/tools.hpp",
    "ebook/epubcheck.cpp core/projekt/zasoby.hpp",
    "ebook/epubcheck.cpp core/projekt/zasoby_detail.hpp",
    "ebook/epubcheck_proces.cpp core/projekt/tools.hpp",
    "ebook/epubcheck_proces.cpp core/projekt/zasoby.hpp",
    "okladka/pdfx.cpp core/serwis/about.hpp",
    "serwis/about.cpp core/sklad/kroje.hpp",
    "serwis/zgloszenie.hpp core/model/model.hpp",
    "sklad/podglad.cpp core/przebieg/bundle.hpp",
    "sklad/podglad.cpp core/przebieg/pipeline.hpp",
    "sklad/podglad.cpp core/przebieg/pipeline_detail.hpp",
    "sklad/stempel.cpp core/serwis/about.hpp",
    "tekst/pisownia.cpp core/projekt/zasoby.hpp",
    // Another folder's internal header, where a public function should stand.
    "ebook/docx_out.cpp core/sklad/typst_src_detail.hpp",
    "przebieg/pipeline.cpp core/model/struktura_detail.hpp",
    "przebieg/pipeline.cpp core/sklad/presets_detail.hpp",
    "serwis/aktualizacje.cpp core/projekt/zasoby_detail.hpp",
    "serwis/zgloszenie.cpp core/projekt/zasoby_detail.hpp",
    "sklad/dociaganie.cpp core/model/struktura_detail.hpp",
    "sklad/dociaganie.cpp core/tekst/kontrola_detail.hpp",
    "sklad/szablony.cpp core/projekt/zasoby_detail.hpp",
};

}  // namespace

TEST(Warstwy, CoreIncludesFollowTheTableAndNoIncludeLeavesItsFolder) {
  const auto table = may_use();
  ASSERT_GE(table.size(), 10u);
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::set<std::string> seen_old;
  for (const auto& e : fs::recursive_directory_iterator(SRC)) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = fs::relative(e.path(), SRC);
    const std::string folder = rel.begin()->string() == "core" && std::distance(rel.begin(), rel.end()) > 2
                                   ? std::next(rel.begin())->string()
                                   : "";
    std::istringstream in(read(e.path()));
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string inc = m[1];
      // Layer libraries see headers by their path from src/: a relative path would pass them.
      EXPECT_EQ(inc.find(".."), std::string::npos) << rel << ": " << inc;
      if (folder.empty() || inc.rfind("core/", 0) != 0) continue;
      const std::string to = inc.substr(5, inc.find('/', 5) - 5);
      if (to == folder) continue;
      const auto& uses = table.at(folder);
      const bool allowed = (uses.count("*") || uses.count(to)) && inc.find("_detail.hpp") == std::string::npos;
      if (allowed) continue;
      const std::string edge = rel.lexically_relative("core").generic_string() + " " + inc;
      if (STARE.count(edge)) {
        seen_old.insert(edge);
        continue;
      }
      ADD_FAILURE() << edge << ": " << folder << " may not use " << to
                    << (inc.find("_detail.hpp") != std::string::npos ? " (another folder's internal header)" : "");
    }
  }
  // A moved edge leaves the list too, so the list only shrinks.
  for (const auto& e : STARE) EXPECT_TRUE(seen_old.count(e)) << e << " is gone: take it off the list";
}
