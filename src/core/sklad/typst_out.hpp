#pragma once
// The one place where the book's typesetting runs the Typst compiler, so that the font settings of
// every export stay the same. Typst runs in a long-lived Node worker (typst-worker/worker.js beside
// the program), started on first use and restarted when it dies.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core::export_ {

// The font folders handed to every compile and to the family list. One list shared by the whole
// process: the typeface module's refresh replaces its contents, and every later compile sees them.
class FontPathList {
 public:
  std::vector<std::string> get() const;  // a snapshot
  void replace(std::vector<std::string> paths);

 private:
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;  // filled from fonty_katalogi() on first use
  mutable std::vector<std::string> paths_;
};

extern FontPathList FONT_PATHS;
// Whether system fonts are visible to the compiler and in the family list.
extern std::atomic<bool> SYSTEMOWE;

// A place in a source file that Typst reported, line and column counted from 1 (0 when unknown).
struct Diagnostic {
  std::string severity;  // "error" or "warning"
  std::string message;
  std::string path;
  int line = 0;
  int column = 0;
};

// A compile failed: an error in the source, a file it names, an output that cannot be written. The
// message is Polish and names the line and column of the source.
class TypstError : public std::runtime_error {
 public:
  TypstError(const std::string& message, std::vector<Diagnostic> diagnostics = {})
      : std::runtime_error(message), diagnostics_(std::move(diagnostics)) {}
  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }

 private:
  std::vector<Diagnostic> diagnostics_;
};

// The compiler itself cannot run (no Node, the compiler package missing, the worker crashed or did
// not answer in time).
class TypstUnavailable : public TypstError {
 public:
  using TypstError::TypstError;
};

// What a compile's source reads as `sys.inputs`: names to texts. Only the program writes them.
using Wejscia = std::map<std::string, std::string>;

// Compiles the Typst source `typ_path` into the PDF `out_path` (files the source names are found in
// the output's folder) with `wejscia` as its inputs, stamps the PDF and answers the compiler's
// warnings as texts, each naming its line and column. Throws TypstError when the compile fails
// (nothing is stamped then).
std::vector<std::string> kompiluj(const std::filesystem::path& typ_path, const std::filesystem::path& out_path,
                                  const Wejscia& wejscia = {});

// A reusable compiler for repeated passes over a source that changes on disk between calls: each
// call compiles `typ_path` as it is at that moment into `out_path`, reusing the earlier work. It
// collects no warnings and does not stamp. Errors of a compile (TypstError) reach the caller.
using Zloz = std::function<void()>;
Zloz kompilator(const std::filesystem::path& typ_path, const std::filesystem::path& out_path);

// A reusable compiler that also serves other sources of the same folder: `zloz(wejscia)` compiles
// its own source with those inputs (a change of inputs alone lets Typst reuse all it laid out that
// they do not touch); `zapytaj(typ, label)`
// lays one out without writing a PDF and answers the values of the metadata carrying that label
// ("<name>"), in document order; `zloz_inny(typ, pdf)` compiles one into another PDF. All share one
// compiler, so what one laid out the others reuse.
using Zapytaj = std::function<util::ojson(const std::filesystem::path& typ_path, const std::string& etykieta)>;
struct Sesja {
  std::function<void(const Wejscia& wejscia)> zloz;
  Zapytaj zapytaj;
  std::function<void(const std::filesystem::path& typ_path, const std::filesystem::path& out_path)> zloz_inny;
};
Sesja sesja_kompilatora(const std::filesystem::path& typ_path, const std::filesystem::path& out_path);

// How the worker is found and how long it may take.
struct WorkerSetup {
  std::filesystem::path node;    // the Node program
  std::filesystem::path script;  // worker.js
  std::chrono::milliseconds start_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds request_timeout{std::chrono::minutes(15)};
};
// node from the search path, script at <program folder>/typst-worker/worker.js.
WorkerSetup default_worker_setup();
// Replaces the setup (nullopt: back to the defaults); running workers are stopped.
void set_worker_setup(std::optional<WorkerSetup> setup);
// Starts the worker for the current SYSTEMOWE now (when not running) and answers how long it took
// from the start of the process until it reported ready; zero when it was running already.
// Throws TypstUnavailable when it cannot start.
std::chrono::microseconds start_worker();
// Stops the workers of every lane (they start again on the next compile).
void stop_worker();

// While one lives, this thread's compiles go to another lane: workers of their own, started on
// first use, so a typesetting there runs beside one on the first lane. What one worker laid out
// the other does not reuse. Sessions stay with the lane they were made on.
class NaPasie {
 public:
  NaPasie(const NaPasie&) = delete;
  NaPasie& operator=(const NaPasie&) = delete;

 protected:
  explicit NaPasie(int pas);
  ~NaPasie();

 private:
  int byl_;
};
// The second lane: the screen PDF's, beside the print.
class DrugiPas : NaPasie {
 public:
  DrugiPas() : NaPasie(1) {}
};
// The third lane: line fitting's probe laid out beside the first compile.
class TrzeciPas : NaPasie {
 public:
  TrzeciPas() : NaPasie(2) {}
};

}  // namespace tarvo::core::export_

// The book's typesetting built on this gateway: the source (typst_src.hpp) and export_pdf.
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_src.hpp"
