#include "core/ebook/epubcheck.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/projekt/tools.hpp"
#include "core/projekt/zasoby.hpp"
#include "core/projekt/zasoby_detail.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using util::ojson;

std::optional<fs::path> znajdz_epubcheck() {
  std::vector<fs::path> places;
  places.push_back(katalog_zasobow() / "epubcheck" / "epubcheck.jar");
  places.push_back(_katalog_aplikacji() / "epubcheck" / "epubcheck.jar");
  if (const char* home = std::getenv("HOME"); home && *home)
    places.push_back(fs::path(home) / "epubcheck" / "epubcheck.jar");
  places.push_back("/opt/epubcheck/epubcheck.jar");
  fs::path on_path = util::find_program("epubcheck");
  if (!on_path.empty()) {
    places.push_back(on_path.parent_path() / "epubcheck.jar");
    std::error_code ec;
    fs::path real = fs::canonical(on_path, ec);
    if (!ec) places.push_back(real.parent_path() / "epubcheck.jar");
  }
  places.push_back("/usr/share/java/epubcheck.jar");
  for (const fs::path& p : places) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

util::ojson sprawdz_epub(const fs::path& epub) {
  auto not_run = [](const std::string& why) {
    ojson r = ojson::object();
    r["ok"] = nullptr;
    r["błędy"] = 0;
    r["ostrzeżenia"] = 0;
    r["komunikaty"] = ojson::array();
    r["powód"] = why;
    return r;
  };
  auto [java, missing] = tools::require_tool("java");
  if (!java) return not_run("Brak Javy — EPUB nie został sprawdzony przez EPUBCheck. " + missing);
  std::optional<fs::path> jar = znajdz_epubcheck();
  if (!jar) return not_run("Brak EPUBChecka (epubcheck.jar) — EPUB nie został sprawdzony.");

  util::TempDir::sweep("epubcheck");
  util::TempDir tmp("epubcheck");
  const fs::path report = tmp.path() / "raport.json";
  util::RunOptions opts;
  opts.timeout = EPUBCHECK_TIMEOUT;
  opts.cwd = tmp.path();
  // A short-lived run: the quick compiler tier and the serial collector start it in half the time.
  util::RunResult run =
      util::run_process({*java, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Xshare:auto", "-jar",
                         fs::absolute(*jar).string(), fs::absolute(epub).string(), "--json", report.string()},
                        opts);
  if (!run.started) return not_run("Nie udało się uruchomić EPUBChecka: " + run.error);
  if (run.timed_out)
    return not_run("EPUBCheck nie skończył w " + std::to_string(EPUBCHECK_TIMEOUT.count()) + " s — przerwany.");
  std::optional<ojson> doc;
  std::error_code ec;
  if (fs::is_regular_file(report, ec)) doc = util::parse(util::read_file(report));
  if (!doc || !doc->is_object()) {
    std::string tail = util::strip(run.err.empty() ? run.out : run.err);
    if (util::cp_length(tail) > 400) tail = util::cp_substr(tail, util::cp_length(tail) - 400);
    return not_run("EPUBCheck nie oddał raportu: " + tail);
  }
  int errors = 0, warnings = 0;
  ojson messages = ojson::array();
  for (const ojson& m : util::get_array(*doc, "messages")) {
    const std::string severity = util::get_string(m, "severity", "");
    if (severity == "FATAL" || severity == "ERROR")
      ++errors;
    else if (severity == "WARNING")
      ++warnings;
    else
      continue;
    std::string where;
    ojson locations = util::get_array(m, "locations");
    if (!locations.empty()) {
      const ojson& l = locations[0];
      where = util::get_string(l, "path", "");
      long long line = util::get_int(l, "line", -1), col = util::get_int(l, "column", -1);
      if (line >= 0) where += ":" + std::to_string(line) + ":" + std::to_string(col);
    }
    if (messages.size() < 50)
      messages.push_back(severity + "(" + util::get_string(m, "ID", "") + ") " + (where.empty() ? "" : where + ": ") +
                         util::get_string(m, "message", ""));
  }
  ojson r = ojson::object();
  r["ok"] = errors == 0 && warnings == 0;
  r["błędy"] = errors;
  r["ostrzeżenia"] = warnings;
  r["komunikaty"] = messages;
  return r;
}

}  // namespace tarvo::core::export_
