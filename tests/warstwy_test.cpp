// Core's folders may use only what the table of docs/architecture.md lets them: the table is read
// from the document itself, so a new include against it fails here before anyone relies on it.
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// Whether the may-use table lets a folder reach itself again: with a cycle, two folders could each
// include the other without breaking a row. "*" (the whole run) may use every other folder, so no
// folder may use it back. Returns the folders of the first cycle found, empty when there is none.
std::vector<std::string> cycle(const std::map<std::string, std::set<std::string>>& table) {
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<bool(const std::string&)> visit = [&](const std::string& f) {
    state[f] = 1;
    path.push_back(f);
    std::set<std::string> uses = table.at(f);
    if (uses.count("*"))
      for (const auto& [other, _] : table) uses.insert(other);
    for (const auto& to : uses) {
      if (to == f || !table.count(to)) continue;  // itself, or a layer below core
      if (state[to] == 1) {
        path.push_back(to);
        return true;
      }
      if (state[to] == 0 && visit(to)) return true;
    }
    state[f] = 2;
    path.pop_back();
    return false;
  };
  for (const auto& [f, uses] : table)
    if (state[f] == 0 && visit(f)) return path;
  return {};
}

}  // namespace

TEST(Warstwy, CoreIncludesFollowTheTableAndNoIncludeLeavesItsFolder) {
  const auto table = may_use();
  ASSERT_GE(table.size(), 10u);
  // Includes that keep to an acyclic table cannot make one folder depend on itself.
  const auto loop = cycle(table);
  EXPECT_TRUE(loop.empty()) << "the table of docs/architecture.md lets folders use each other: " << [&] {
    std::string t;
    for (const auto& f : loop) t += (t.empty() ? "" : " -> ") + f;
    return t;
  }();
  const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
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
      ADD_FAILURE() << edge << ": " << folder << " may not use " << to
                    << (inc.find("_detail.hpp") != std::string::npos ? " (another folder's internal header)" : "");
    }
  }
}
