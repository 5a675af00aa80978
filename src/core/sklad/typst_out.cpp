/*
 * Compiles Typst sources to PDF through Node child processes, exchanging one JSON object per line.
 * A call builds a request, picks a worker by the system-font flag and a lane number, and that
 * worker starts its process on first need, then waits for the answer carrying the same id.
 * TypstUnavailable means the worker could not start or answer properly; TypstError means it
 * answered that the job failed. One-off compiles read the font list, flag and lane at each call,
 * while a session fixes them when it is created. Each worker has its own mutex, so requests to one
 * worker queue up and those to different workers overlap.
 */
#include "core/sklad/typst_out.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/sklad/stempel.hpp"
#include "platform/zasoby.hpp"
#include "platform/folders.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/os_czasu.hpp"
#include "util/text.hpp"
#include "util/worker_process.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- module settings

std::vector<std::string> FontPathList::get() const {
  // The lock is held while the folders are looked up, so threads racing for the first call load
  // the list once. Callers get a copy and can use it without the lock.
  std::lock_guard lock(mutex_);
  if (!loaded_) {
    paths_ = fonty_katalogi();
    loaded_ = true;
  }
  return paths_;
}

void FontPathList::replace(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  paths_ = std::move(paths);
  // Marks even an empty list as loaded; otherwise the next get() would overwrite it with the
  // default folders.
  loaded_ = true;
}

FontPathList FONT_PATHS;
std::atomic<bool> SYSTEMOWE{false};

namespace {

// ---------------------------------------------------------------- small helpers

std::string seconds_text(std::chrono::milliseconds ms) {
  // Dividing by a double keeps the fraction: 1500 ms gives "1.5" and 30000 ms gives "30".
  auto s = ms.count() / 1000.0;
  std::ostringstream os;
  os << s;
  return os.str();
}

// Picks the first line containing "Error"; when there is none, the last non-empty line remains in
// `best`. Blank input gives an empty string, which died_locked leaves out of its message.
std::string first_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  // the last line of a stack trace is rarely the useful one; the first non-empty one is
  std::istringstream is(t);
  std::string line, best;
  while (std::getline(is, line)) {
    if (!line.empty()) {
      best = line;
      if (line.find("Error") != std::string::npos) break;
    }
  }
  return best;
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one emptiness test.
std::string str_at(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// ---------------------------------------------------------------- hidden system fonts

// The worker sees no system fonts when fontconfig points at a configuration with one empty folder.
// Every start of the worker gets such a folder of its own, "tarvo-typst-" + the program's process
// number + "-" + a unique part in the system's temporary folder. The worker removes it when it ends
// (its input closes when the program goes, however it goes), the program when it stops the worker,
// and a later start removes those whose program is gone.
util::TempDir make_hidden_fonts() {
  util::TempDir::sweep("typst-");
  std::optional<util::TempDir> made;
  try {
    made.emplace("typst-");
  } catch (const util::FileError& e) {
    throw TypstUnavailable(
        "Nie można utworzyć folderu tymczasowego dla kompilatora Typst: " + util::describe_errno(e.error()) + ".");
  }
  const fs::path dir = made->path();
  std::error_code ec;
  fs::create_directories(dir / "puste", ec);
  std::ofstream out(dir / "fonts.conf");
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>"
      << (dir / "puste").string() << "</dir>\n</fontconfig>\n";
  // Closing before the check flushes the buffer, so a write that fails only then, as on a full
  // disk, is still noticed.
  out.close();
  if (ec || !out)
    throw TypstUnavailable("Nie można zapisać konfiguracji fontów dla kompilatora Typst w " + dir.string() + ".");
  return std::move(*made);
}

// ---------------------------------------------------------------- the worker

std::mutex setup_mutex;
std::optional<WorkerSetup> setup_override;

// Called with a Worker's mutex held, so the lock order is worker first, setup_mutex second.
WorkerSetup current_setup() {
  std::lock_guard lock(setup_mutex);
  return setup_override ? *setup_override : default_worker_setup();
}

// Owns one child process and restarts it on demand. Methods ending in _locked expect mutex_ to be
// held already, and the public ones take it for their whole run. So running() and stop() also wait
// until a request in progress is answered or times out.
class Worker {
 public:
  Worker(bool systemowe, int pas) : systemowe_(systemowe), pas_(pas) {}
  ~Worker() {
    std::lock_guard lock(mutex_);
    shutdown_locked();
  }

  // Sends one request and waits for its answer; TypstUnavailable when the worker cannot serve it.
  json request(json req, std::chrono::milliseconds timeout = 0ms) {
    std::lock_guard lock(mutex_);
    ensure_started_locked();
    // The benchmark's lanes: what each worker lays out, from which source, and when.
    const util::Odmierz mark("typst " + std::to_string(pas_ + 1) + " " + str_at(req, "op") + " " + str_at(req, "main"));
    // Ids start at 1, which leaves 0 to the shutdown message. setup_ may be read from here on,
    // because ensure_started_locked has filled it.
    long id = ++next_id_;
    req["id"] = id;
    if (timeout == 0ms) timeout = setup_.request_timeout;
    // Dumping without indentation keeps the request on one line, as the line protocol needs. The
    // replace handler substitutes invalid UTF-8, for example from a file name, where the default
    // would throw.
    if (!proc_.write_line(req.dump(-1, ' ', false, json::error_handler_t::replace))) {
      throw died_locked("nie przyjął zlecenia");
    }
    // The deadline is fixed once, so stray lines or answers with another id cannot prolong the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (true) {
      auto r = proc_.read_line(line, deadline);
      if (r == util::WorkerProcess::Read::timeout) {
        // A process that missed its deadline is not reused: it may still be busy with the old
        // request. The next request starts a new one.
        stop_locked();
        throw TypstUnavailable("Kompilator Typst nie odpowiedział w ciągu " + seconds_text(timeout) +
                               " s — przerwano jego pracę.");
      }
      if (r == util::WorkerProcess::Read::closed) throw died_locked("zakończył pracę");
      json answer = json::parse(line, nullptr, false);
      if (answer.is_discarded() || !answer.is_object()) continue;  // stray output: not ours
      auto it = answer.find("id");
      if (it != answer.end() && it->is_number_integer() && it->get<long>() == id) return answer;
    }
  }

  // Answers the start time when this call started the worker, zero when it was running.
  std::chrono::microseconds start() {
    std::lock_guard lock(mutex_);
    return ensure_started_locked();
  }

  void stop() {
    std::lock_guard lock(mutex_);
    shutdown_locked();
  }

  bool running() {
    std::lock_guard lock(mutex_);
    return proc_.running();
  }

 private:
  std::chrono::microseconds ensure_started_locked() {
    if (proc_.running()) return 0us;
    // The setup is read only when a process starts, so a changed setup takes effect after the
    // running one has been stopped.
    setup_ = current_setup();
    if (setup_.node.empty())
      throw TypstUnavailable(
          "Nie znaleziono programu node (Node.js), którego potrzebuje kompilator Typst — "
          "zainstaluj Node.js (scripts/setup).");
    if (!fs::exists(setup_.script))
      throw TypstUnavailable("Brak programu pomocniczego kompilatora Typst: " + setup_.script.string() + ".");
    std::map<std::string, std::string> env;
    if (!systemowe_) {
      // A new folder is made for each start and kept in fonts_, since the process depends on it
      // for as long as it runs.
      fonts_.emplace(make_hidden_fonts());
      env["FONTCONFIG_FILE"] = (fonts_->path() / "fonts.conf").string();
      env["TARVO_TYPST_TMP"] = fonts_->path().string();
    }
    std::string error;
    auto t0 = std::chrono::steady_clock::now();
    if (!proc_.start({setup_.node.string(), setup_.script.string()}, env, &error)) {
      stop_locked();
      throw TypstUnavailable("Nie można uruchomić programu node (" + setup_.node.string() + "): " + error + ".");
    }
    std::string line;
    // Counted from before the launch, so the time spent creating the process is part of
    // start_timeout.
    auto deadline = t0 + setup_.start_timeout;
    while (true) {
      auto r = proc_.read_line(line, deadline);
      if (r == util::WorkerProcess::Read::timeout) {
        stop_locked();
        throw TypstUnavailable("Kompilator Typst nie uruchomił się w ciągu " + seconds_text(setup_.start_timeout) +
                               " s.");
      }
      if (r == util::WorkerProcess::Read::closed) throw died_locked("nie uruchomił się");
      json hello = json::parse(line, nullptr, false);
      // Lines that are not JSON objects or lack "ready" are skipped as stray output. "ready": true
      // ends the wait; any other value is a refusal, with the reason taken from "error".
      if (!hello.is_object() || !hello.contains("ready")) continue;
      if (hello["ready"] == true) break;
      std::string why = str_at(hello, "error");
      stop_locked();
      throw TypstUnavailable(
          "Nie można wczytać kompilatora Typst (pakiet npm @myriaddreamin/typst-ts-node-compiler): " + why +
          ". Uruchom scripts/setup, który instaluje pakiety npm.");
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  }

  // Builds the exception without throwing it, so callers write `throw died_locked(...)`. The
  // stderr tail is read before the process is stopped. The message grows from what is known: the
  // event, then how the process ended in brackets, then the chosen stderr line.
  TypstUnavailable died_locked(const std::string& what) {
    std::string tail = first_line(proc_.stderr_tail());
    std::string how = stop_locked();
    std::string msg = "Program pomocniczy kompilatora Typst " + what;
    if (!how.empty()) msg += " (" + how + ")";
    if (!tail.empty()) msg += ": " + tail;
    return TypstUnavailable(msg + ".");
  }

  void shutdown_locked() {
    if (!proc_.running()) return;
    // Asks the process to end by itself, then gives it 500 ms; the other paths stop it with no
    // grace. No answer is read.
    proc_.write_line(R"({"id":0,"op":"shutdown"})");
    stop_locked(500ms);
  }

  // Stops the worker and removes its temporary folder.
  std::string stop_locked(std::chrono::milliseconds grace = 0ms) {
    std::string how = proc_.stop(grace);
    fonts_.reset();
    return how;
  }

  bool systemowe_;
  int pas_;
  // Declared before proc_, so it is destroyed after it: the folder outlives the process that uses
  // it.
  std::optional<util::TempDir> fonts_;
  std::mutex mutex_;
  util::WorkerProcess proc_;
  WorkerSetup setup_;
  long next_id_ = 0;
};

// The lane this thread's compiles go to (see DrugiPas): each lane has workers of its own, so two
// typesettings on two lanes run side by side instead of queueing for one process.
constexpr int PASOW = 3;
// Every thread starts on lane 0 and changes lanes through NaPasie.
thread_local int pas_watku = 0;

// The workers are built on the first call, but their processes start only with start() or a
// request. `pas` indexes the arrays directly, so it must be 0 to 2. Raising PASOW needs an
// initialiser for each added lane, as Worker has no default constructor.
Worker& worker_at(bool systemowe, int pas) {
  static Worker hidden[PASOW] = {Worker(false, 0), Worker(false, 1), Worker(false, 2)},
                visible[PASOW] = {Worker(true, 0), Worker(true, 1), Worker(true, 2)};
  return systemowe ? visible[pas] : hidden[pas];
}

Worker& worker_for(bool systemowe) { return worker_at(systemowe, pas_watku); }

// ---------------------------------------------------------------- diagnostics

std::vector<Diagnostic> read_diagnostics(const json& list) {
  std::vector<Diagnostic> out;
  if (!list.is_array()) return out;
  for (const auto& d : list) {
    if (!d.is_object()) continue;
    Diagnostic x;
    x.severity = str_at(d, "severity");
    x.message = str_at(d, "message");
    x.path = str_at(d, "path");
    if (d.contains("line") && d["line"].is_number_integer()) x.line = d["line"].get<int>();
    if (d.contains("column") && d["column"].is_number_integer()) x.column = d["column"].get<int>();
    out.push_back(std::move(x));
  }
  return out;
}

std::string place_of(const Diagnostic& d) {
  std::string where;
  if (d.line > 0) where = "wiersz " + std::to_string(d.line) + ", kolumna " + std::to_string(d.column);
  if (!d.path.empty()) {
    std::string file = fs::path(d.path).filename().string();
    where = where.empty() ? "plik " + file : where + " w pliku " + file;
  }
  return where;
}

std::string describe(const Diagnostic& d) {
  std::string where = place_of(d);
  return where.empty() ? d.message : d.message + " (" + where + ")";
}

json compile_request(const fs::path& typ, const fs::path& out, const std::vector<std::string>& fonts,
                     const std::string& session, const Wejscia& wejscia = {}) {
  json req;
  req["op"] = "compile";
  req["main"] = typ.string();
  // The root is the output's folder, not the source's. Typst reads no project files outside its
  // root, so the source must lie under that folder.
  req["root"] = out.parent_path().string();
  req["out"] = out.string();
  req["fontPaths"] = fonts;
  if (!session.empty()) req["session"] = session;
  if (!wejscia.empty()) {
    json in = json::object();
    for (const auto& [k, v] : wejscia) in[k] = v;
    req["inputs"] = std::move(in);
  }
  return req;
}

// Runs a compile request; answers the warnings, throws TypstError for a failed compile.
std::vector<Diagnostic> run_compile(bool systemowe, const json& req, int pas = pas_watku) {
  json answer = worker_at(systemowe, pas).request(req);
  if (!answer.contains("ok") || !answer["ok"].is_boolean())
    throw TypstUnavailable("Program pomocniczy kompilatora Typst odpowiedział niezrozumiale.");
  if (answer["ok"].get<bool>()) {
    std::vector<Diagnostic> warnings =
        read_diagnostics(answer.contains("warnings") ? answer["warnings"] : json::array());
    return warnings;
  }
  std::string kind = str_at(answer, "kind");
  std::string message = str_at(answer, "message");
  std::vector<Diagnostic> diags =
      read_diagnostics(answer.contains("diagnostics") ? answer["diagnostics"] : json::array());
  if (kind == "io") {
    // The system's reason in Polish; Node's own text ("ENOSPC: no space left on device") only when
    // it gave no number.
    auto no = answer.find("errno");
    const std::string why = no != answer.end() && no->is_number_integer() && no->get<int>() > 0
                                ? util::describe_errno(no->get<int>())
                                : message;
    throw TypstError("Nie można zapisać pliku PDF " + str_at(req, "out") + ": " + why + ".");
  }
  std::string text;
  for (const auto& d : diags) {
    if (d.severity != "error") continue;
    if (!text.empty()) text += "; ";
    text += describe(d);
  }
  // With no diagnostic of severity "error", falls back to the worker's message, then to a fixed
  // text, so the exception always gives some reason.
  if (text.empty()) text = message.empty() ? "nieznany błąd" : message;
  throw TypstError("Typst nie złożył dokumentu: " + text, std::move(diags));
}

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  // Normalising is purely textual: "/a/b/../c.typ" becomes "/a/c.typ" and symbolic links are not
  // followed. If the absolute path cannot be found, the given one is used.
  return (ec ? p : a).lexically_normal();
}

// A reusable compiler lives in the worker under its session id until the last copy of `zloz` goes.
struct Session {
  std::string id;
  fs::path typ, out;
  std::vector<std::string> fonts;
  bool systemowe = false;
  int pas = 0;  // the lane whose worker holds it, whichever thread calls
  ~Session() {
    try {
      Worker& w = worker_at(systemowe, pas);
      // Without a running process there is nothing to close, and a request would start one just
      // for that.
      if (!w.running()) return;
      json req;
      req["op"] = "close";
      req["session"] = id;
      // The shorter limit keeps destruction from waiting the full request timeout. On a timeout
      // request() stops the whole worker. Nothing may escape a destructor, hence the catch-all.
      w.request(req, 5s);
    } catch (...) {
      // the worker forgets it anyway when it ends
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- worker setup

WorkerSetup default_worker_setup() {
  WorkerSetup s;
  s.node = util::find_program("node");
  s.script = katalog_programu() / "typst-worker" / "worker.js";
  return s;
}

void set_worker_setup(std::optional<WorkerSetup> setup) {
  // Stopping comes before taking setup_mutex. A starting worker holds its own mutex while it waits
  // for setup_mutex, so calling stop_worker() under setup_mutex could deadlock.
  stop_worker();
  std::lock_guard lock(setup_mutex);
  setup_override = std::move(setup);
}

std::chrono::microseconds start_worker() { return worker_for(SYSTEMOWE.load()).start(); }

void stop_worker() {
  for (int pas = 0; pas < PASOW; ++pas) {
    worker_at(false, pas).stop();
    worker_at(true, pas).stop();
  }
}

// Remembers the previous lane so that scopes nest: inside lane 1, a scope on lane 2 returns to 1
// when it ends. It must end on the thread that created it, since pas_watku belongs to the thread.
NaPasie::NaPasie(int pas) : byl_(pas_watku) { pas_watku = pas; }
NaPasie::~NaPasie() { pas_watku = byl_; }

// ---------------------------------------------------------------- compiling

std::vector<std::string> kompiluj(const fs::path& typ_path, const fs::path& out_path, const Wejscia& wejscia) {
  fs::path typ = absolute_of(typ_path), out = absolute_of(out_path);
  bool systemowe = SYSTEMOWE.load();
  // The empty session id leaves "session" out of the request.
  std::vector<Diagnostic> warnings = run_compile(systemowe, compile_request(typ, out, FONT_PATHS.get(), "", wejscia));
  std::vector<std::string> texts;
  texts.reserve(warnings.size());
  for (const auto& w : warnings) texts.push_back(describe(w));
  // Reached only after a successful compile, as run_compile throws otherwise. The session
  // functions do not make this call.
  oznacz_programem(out);
  return texts;
}

Sesja sesja_kompilatora(const fs::path& typ_path, const fs::path& out_path) {
  static std::atomic<long> counter{0};
  auto s = std::make_shared<Session>();
  // The process number and an atomic counter keep ids distinct across threads, for example
  // "k4321-1" and then "k4321-2".
  s->id = "k" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  s->typ = absolute_of(typ_path);
  s->out = absolute_of(out_path);
  s->fonts = FONT_PATHS.get();
  s->systemowe = SYSTEMOWE.load();
  s->pas = pas_watku;
  Sesja out;
  // Each of the three functions holds a share of the session, so it closes when the last of them,
  // copies included, is gone. Warnings are dropped here, unlike in kompiluj.
  out.zloz = [s](const Wejscia& wejscia) {
    run_compile(s->systemowe, compile_request(s->typ, s->out, s->fonts, s->id, wejscia), s->pas);
  };
  out.zloz_inny = [s](const fs::path& typ, const fs::path& pdf) {
    json req = compile_request(absolute_of(typ), absolute_of(pdf), s->fonts, s->id);
    // Keeps the session's root even when the other PDF goes to a different folder, so the source
    // must still lie under the session's output folder.
    req["root"] = s->out.parent_path().string();
    run_compile(s->systemowe, req, s->pas);
  };
  out.zapytaj = [s](const fs::path& typ, const std::string& etykieta) {
    // The session's output path serves only to set the root; "out" is then removed, as a query
    // writes no PDF.
    json req = compile_request(absolute_of(typ), s->out, s->fonts, s->id);
    req["op"] = "query";
    req.erase("out");
    req["selector"] = etykieta;
    json answer = worker_at(s->systemowe, s->pas).request(req);
    if (!answer.contains("ok") || !answer["ok"].is_boolean())
      throw TypstUnavailable("Program pomocniczy kompilatora Typst odpowiedział niezrozumiale.");
    if (!answer["ok"].get<bool>()) {
      std::string text;
      for (const auto& d : read_diagnostics(answer.contains("diagnostics") ? answer["diagnostics"] : json::array()))
        if (d.severity == "error") text += (text.empty() ? "" : "; ") + describe(d);
      if (text.empty()) text = str_at(answer, "message");
      throw TypstError("Typst nie złożył dokumentu: " + (text.empty() ? std::string("nieznany błąd") : text));
    }
    // An answer without "values" counts as no matches and gives an empty array.
    return answer.contains("values") ? answer["values"] : json::array();
  };
  return out;
}

Zloz kompilator(const fs::path& typ_path, const fs::path& out_path) {
  // Keeps only `zloz` from the temporary Sesja, and that copy alone holds the session open for as
  // long as the returned function exists.
  return [zloz = sesja_kompilatora(typ_path, out_path).zloz] { zloz({}); };
}

}  // namespace tarvo::core::export_
