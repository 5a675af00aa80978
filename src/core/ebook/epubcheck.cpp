/*
 * Judges a written EPUB with EPUBCheck and turns the checker's JSON report into one verdict
 * object. sprawdz_epub needs both Java and the jar before anything else, then derives a key from
 * the EPUB's content and looks for a stored verdict. On a miss it tries the warm process and falls
 * back to a fresh JVM; both write a report that _werdykt_z_raportu reads. A verdict whose "ok" is
 * null is returned but not stored, so a check that could not run is tried again on the next call.
 */
#include "core/ebook/epubcheck.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "core/ebook/epubcheck_detail.hpp"
#include "core/projekt/tools.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using util::ojson;

namespace {

// Carries the same keys as a real verdict plus the reason; the null "ok" is what keeps it out of
// the stored verdicts.
ojson not_run(const std::string& why) {
  ojson r = ojson::object();
  r["ok"] = nullptr;
  r["błędy"] = 0;
  r["ostrzeżenia"] = 0;
  r["komunikaty"] = ojson::array();
  r["powód"] = why;
  return r;
}

// The package document with the text of its `dcterms:modified` meta taken out: the one thing that
// differs between two EPUBs made from the same book with the same settings.
std::string without_modified(std::string opf) {
  // Matched as plain text, double quotes included: a package document that writes the attribute
  // otherwise comes back unchanged, and its date then counts in the key.
  const std::string mark = "property=\"dcterms:modified\"";
  std::size_t at = opf.find(mark);
  if (at == std::string::npos) return opf;
  std::size_t open_end = opf.find('>', at);
  // A missing '>' passes npos on, so the one test below covers both failures.
  std::size_t close = open_end == std::string::npos ? open_end : opf.find('<', open_end);
  if (close == std::string::npos) return opf;
  // In `modified">ABC</meta>` the '>' and the '<' are 4 apart, so 4 - 1 = 3 characters go and the
  // tags stay.
  return opf.erase(open_end + 1, close - open_end - 1);
}

// Keeps the verdicts' folder small: past a few hundred, the oldest go.
void prune(const fs::path& folder) {
  constexpr std::size_t KEEP = 300;
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  std::error_code ec;
  // A folder that cannot be opened yields no entries, so nothing is removed.
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".json") kept.emplace_back(e.last_write_time(ec), e.path());
  if (kept.size() < KEEP) return;
  std::sort(kept.begin(), kept.end());
  // Cuts to half the limit, so that a full folder is not pruned again at each write: with 300
  // files, indices 0 to 149 go and the 150 newest stay.
  for (std::size_t i = 0; i + KEEP / 2 < kept.size(); ++i) fs::remove(kept[i].second, ec);
}

// The cold road: EPUBCheck's command line, one JVM for one file.
ojson check_cold(const std::string& java, const fs::path& jar, const fs::path& epub) {
  util::TempDir tmp("epubcheck");
  const fs::path report = tmp.path() / "raport.json";
  util::RunOptions opts;
  opts.timeout = EPUBCHECK_TIMEOUT;
  // The child starts in this folder, so the jar and the EPUB go to it as absolute paths; a
  // relative one would be looked up here.
  opts.cwd = tmp.path();
  // A short-lived run: the quick compiler tier and the serial collector start it in half the time.
  util::RunResult run =
      util::run_process({java, "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Xshare:auto", "-jar",
                         fs::absolute(jar).string(), fs::absolute(epub).string(), "--json", report.string()},
                        opts);
  if (!run.started) return not_run("Nie udało się uruchomić EPUBChecka: " + run.error);
  if (run.timed_out)
    return not_run("EPUBCheck nie skończył w " + std::to_string(EPUBCHECK_TIMEOUT.count()) + " s — przerwany.");
  // The exit code plays no part: a report that can be read is the verdict, whether or not it lists
  // errors.
  if (std::optional<ojson> verdict = _werdykt_z_raportu(report)) return *verdict;
  std::string tail = util::strip(run.err.empty() ? run.out : run.err);
  // Keeps the end of the output, counted in code points: of 1000, the last 400 from position 600.
  if (util::cp_length(tail) > 400) tail = util::cp_substr(tail, util::cp_length(tail) - 400);
  return not_run("EPUBCheck nie oddał raportu: " + tail);
}

}  // namespace

std::optional<fs::path> znajdz_epubcheck() {
  std::vector<fs::path> places;
  // The order is the priority: the first place that holds a regular file wins.
  places.push_back(katalog_zasobow() / "epubcheck" / "epubcheck.jar");
  places.push_back(katalog_aplikacji() / "epubcheck" / "epubcheck.jar");
  // An empty HOME would give a relative path, looked up in the current folder.
  if (const char* home = std::getenv("HOME"); home && *home)
    places.push_back(fs::path(home) / "epubcheck" / "epubcheck.jar");
  places.push_back("/opt/epubcheck/epubcheck.jar");
  fs::path on_path = util::find_program("epubcheck");
  if (!on_path.empty()) {
    places.push_back(on_path.parent_path() / "epubcheck.jar");
    std::error_code ec;
    // When the program found is a link, the jar may lie beside its target instead; the link's own
    // folder is still tried first.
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

std::optional<std::string> _klucz_epub(const fs::path& epub, const fs::path& jar) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  auto feed = [&](std::string_view part) {
    // Each part with its length first, so that no two sequences of parts feed the same bytes.
    const std::string len = std::to_string(part.size()) + ":";
    // The parts "ab", "c" go in as "2:ab1:c" and "a", "bc" as "1:a2:bc"; without lengths both
    // would be "abc".
    EVP_DigestUpdate(ctx.get(), len.data(), len.size());
    EVP_DigestUpdate(ctx.get(), part.data(), part.size());
  };
  // Another checker may judge the same book otherwise.
  std::error_code ec;
  // The jar is known by path, size and time, not by content, so replacing, moving or touching it
  // makes the older verdicts unreachable. A failed query does not throw; its error value goes into
  // the key.
  const auto jar_size = fs::file_size(jar, ec);
  const auto jar_time = fs::last_write_time(jar, ec).time_since_epoch().count();
  feed(fs::absolute(jar).string() + "|" + std::to_string(jar_size) + "|" + std::to_string(jar_time));
  try {
    util::ZipReader zip(epub);
    for (const std::string& name : zip.names()) {
      // Name and content are separate parts, so renaming an entry changes the key as much as
      // editing it.
      feed(name);
      std::string bytes = zip.read(name);
      if (util::ends_with(name, ".opf")) bytes = without_modified(std::move(bytes));
      feed(bytes);
    }
  } catch (const util::ZipError&) {
    return std::nullopt;  // not a readable EPUB: the check itself says what is wrong
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return std::nullopt;
  std::string hex;
  // Two hex digits and the terminator; byte 10 gives "0a".
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

fs::path _plik_werdyktu(const std::string& klucz) { return katalog_pamieci() / "epubcheck" / (klucz + ".json"); }

std::optional<ojson> _werdykt_z_raportu(const fs::path& raport) {
  std::optional<ojson> doc;
  std::error_code ec;
  // Tested first, so that a report never written means "no verdict" and not a read error.
  if (fs::is_regular_file(raport, ec)) doc = util::parse(util::read_file(raport));
  if (!doc || !doc->is_object()) return std::nullopt;
  int errors = 0, warnings = 0;
  ojson messages = ojson::array();
  // Messages of other severities are skipped whole, neither counted nor listed.
  for (const ojson& m : util::get_array(*doc, "messages")) {
    const std::string severity = util::get_string(m, "severity", "");
    if (severity == "FATAL" || severity == "ERROR")
      ++errors;
    else if (severity == "WARNING")
      ++warnings;
    else
      continue;
    std::string where;
    // Only the first location is named, however many the message has.
    ojson locations = util::get_array(m, "locations");
    if (!locations.empty()) {
      const ojson& l = locations[0];
      where = util::get_string(l, "path", "");
      long long line = util::get_int(l, "line", -1), col = util::get_int(l, "column", -1);
      if (line >= 0) where += ":" + std::to_string(line) + ":" + std::to_string(col);
    }
    // The limit holds for the texts only: 70 errors still give "błędy" 70, with 50 texts.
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

util::ojson sprawdz_epub(const fs::path& epub) {
  auto [java, missing] = tools::require_tool("java");
  if (!java) return not_run("Brak Javy — EPUB nie został sprawdzony przez EPUBCheck. " + missing);
  std::optional<fs::path> jar = znajdz_epubcheck();
  if (!jar) return not_run("Brak EPUBChecka (epubcheck.jar) — EPUB nie został sprawdzony.");

  // Without a key the check still runs, but no stored verdict is read or written.
  const std::optional<std::string> key = _klucz_epub(epub, *jar);
  if (key) {
    std::error_code ec;
    const fs::path kept = _plik_werdyktu(*key);
    // A stored file counts only when it parses to an object with "ok"; otherwise control falls
    // through to a new check.
    if (fs::is_regular_file(kept, ec)) try {
        if (std::optional<ojson> v = util::parse(util::read_file(kept)); v && v->is_object() && v->contains("ok"))
          return *v;
      } catch (const util::FileError&) {
        // Unreadable: check again, and write it anew below.
      }
  }

  util::TempDir::sweep("epubcheck");
  ojson verdict;
  bool warm = false;
  // The warm road counts only when the process answers ok and its report can be read. A busy or
  // dead process, or a missing report, leaves `warm` false and the cold run decides.
  if (_cieply_dziala()) {
    util::TempDir tmp("epubcheck");
    const fs::path report = tmp.path() / "raport.json";
    if (_sprawdz_cieplo(fs::absolute(epub), report))
      if (std::optional<ojson> v = _werdykt_z_raportu(report)) {
        verdict = std::move(*v);
        warm = true;
      }
  }
  if (!warm) verdict = check_cold(*java, *jar, epub);

  // Only a check that ran is kept; a cache that cannot be written costs only the time.
  if (key && !verdict["ok"].is_null()) try {
      util::make_folders(_plik_werdyktu(*key).parent_path());
      // Pruned before the write, so the new verdict is not among the files that may go.
      prune(_plik_werdyktu(*key).parent_path());
      util::write_atomic(_plik_werdyktu(*key), util::dump_stored(verdict));
    } catch (const std::exception&) {
      // The verdict stands; only the next identical check will run again.
    }
  return verdict;
}

}  // namespace tarvo::core::export_
