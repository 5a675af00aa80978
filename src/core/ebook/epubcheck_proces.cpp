// EPUBCheck kept warm: one Java process, started ahead of the first check, serves every later one.
// Its class (epubcheck-worker/TarvoEpubCheck.java, compiled by the build) lies beside the program.
#include <chrono>
#include <mutex>
#include <string>

#include "core/ebook/epubcheck.hpp"
#include "core/ebook/epubcheck_detail.hpp"
#include "core/projekt/tools.hpp"
#include "platform/zasoby.hpp"
#include "util/json.hpp"
#include "util/worker_process.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

namespace {

struct Warm {
  std::mutex lock;  // one check at a time; a second caller meanwhile takes the command line
  util::WorkerProcess process;
};

// Lives to the program's end, whose destructor stops the process with it.
Warm& warm() {
  static Warm w;
  return w;
}

fs::path class_folder() { return katalog_programu() / "epubcheck-worker"; }

}  // namespace

void rozgrzej_epubcheck(bool dlugo) {
  Warm& w = warm();
  std::unique_lock held(w.lock, std::try_to_lock);
  if (!held.owns_lock() || w.process.running()) return;
  auto [java, missing] = tools::require_tool("java");
  std::optional<fs::path> jar = znajdz_epubcheck();
  std::error_code ec;
  if (!java || !jar || !fs::is_regular_file(class_folder() / "TarvoEpubCheck.class", ec)) return;
  std::vector<std::string> argv{*java};
  // One run's process starts quickest on the quick compiler tier; the window's lives long enough
  // for the full one to pay.
  if (!dlugo) argv.push_back("-XX:TieredStopAtLevel=1");
  for (const char* a : {"-XX:+UseSerialGC", "-Xshare:auto", "-cp"}) argv.emplace_back(a);
  argv.push_back(fs::absolute(class_folder()).string() + ":" + fs::absolute(*jar).string());
  argv.emplace_back("TarvoEpubCheck");
  std::string error;
  if (!w.process.start(argv, {}, &error)) w.process.stop();
}

void zatrzymaj_epubcheck() {
  Warm& w = warm();
  std::lock_guard held(w.lock);
  w.process.stop(std::chrono::milliseconds(500));
}

bool _cieply_dziala() {
  Warm& w = warm();
  std::lock_guard held(w.lock);
  return w.process.running();
}

bool _sprawdz_cieplo(const fs::path& epub, const fs::path& raport) {
  Warm& w = warm();
  std::unique_lock held(w.lock, std::try_to_lock);
  if (!held.owns_lock() || !w.process.running()) return false;
  util::ojson request = util::ojson::object();
  request["epub"] = epub.string();
  request["raport"] = fs::absolute(raport).string();
  if (!w.process.write_line(util::dump_line(request))) {
    w.process.stop();
    return false;
  }
  std::string line;
  switch (w.process.read_line(line, std::chrono::steady_clock::now() + EPUBCHECK_TIMEOUT)) {
    case util::WorkerProcess::Read::line: {
      std::optional<util::ojson> answer = util::parse(line);
      // An exception inside the checker is its answer for this file: the command line says it again.
      return answer && answer->is_object() && util::get_bool(*answer, "ok", false);
    }
    case util::WorkerProcess::Read::timeout:
    case util::WorkerProcess::Read::closed:
      break;
  }
  // Dead or stuck: the command line takes over, now and for the checks to come.
  w.process.stop();
  return false;
}

}  // namespace tarvo::core::export_
