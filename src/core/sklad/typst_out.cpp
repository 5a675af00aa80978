#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_out_detail.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <nlohmann/json.hpp>
#include <pugixml.hpp>
// qpdf's smart-pointer transition: use std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unicode/utf8.h>

#include "core/serwis/about.hpp"
#include "core/projekt/zasoby.hpp"
#include "platform/folders.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/worker_process.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- module settings

std::vector<std::string> FontPathList::get() const {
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
  loaded_ = true;
}

FontPathList FONT_PATHS;
std::atomic<bool> SYSTEMOWE{false};
const std::string ZAPASOWY = "New Computer Modern";
const std::map<std::string, std::vector<std::string>> OPTICAL_PREFERENCE = {
    {"EB Garamond", {"EB Garamond 12", "EB Garamond 08"}},
};

namespace {

// ---------------------------------------------------------------- small helpers

std::string seconds_text(std::chrono::milliseconds ms) {
  auto s = ms.count() / 1000.0;
  std::ostringstream os;
  os << s;
  return os.str();
}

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

std::string random_tag() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(m);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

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
    throw TypstUnavailable("Nie można utworzyć folderu tymczasowego dla kompilatora Typst: " +
                           util::describe_errno(e.error()) + ".");
  }
  const fs::path dir = made->path();
  std::error_code ec;
  fs::create_directories(dir / "puste", ec);
  std::ofstream out(dir / "fonts.conf");
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <dir>"
      << (dir / "puste").string() << "</dir>\n</fontconfig>\n";
  out.close();
  if (ec || !out)
    throw TypstUnavailable("Nie można zapisać konfiguracji fontów dla kompilatora Typst w " + dir.string() + ".");
  return std::move(*made);
}

// ---------------------------------------------------------------- the worker

std::mutex setup_mutex;
std::optional<WorkerSetup> setup_override;

WorkerSetup current_setup() {
  std::lock_guard lock(setup_mutex);
  return setup_override ? *setup_override : default_worker_setup();
}

class Worker {
 public:
  explicit Worker(bool systemowe) : systemowe_(systemowe) {}
  ~Worker() {
    std::lock_guard lock(mutex_);
    shutdown_locked();
  }

  // Sends one request and waits for its answer; TypstUnavailable when the worker cannot serve it.
  json request(json req, std::chrono::milliseconds timeout = 0ms) {
    std::lock_guard lock(mutex_);
    ensure_started_locked();
    long id = ++next_id_;
    req["id"] = id;
    if (timeout == 0ms) timeout = setup_.request_timeout;
    if (!proc_.write_line(req.dump(-1, ' ', false, json::error_handler_t::replace))) {
      throw died_locked("nie przyjął zlecenia");
    }
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    while (true) {
      auto r = proc_.read_line(line, deadline);
      if (r == util::WorkerProcess::Read::timeout) {
        stop_locked();
        throw TypstUnavailable("Kompilator Typst nie odpowiedział w ciągu " + seconds_text(timeout) +
                               " s — przerwano jego pracę.");
      }
      if (r == util::WorkerProcess::Read::closed) throw died_locked("zakończył pracę");
      json answer = json::parse(line, nullptr, false);
      if (answer.is_discarded() || !answer.is_object()) continue;   // stray output: not ours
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
    setup_ = current_setup();
    if (setup_.node.empty())
      throw TypstUnavailable("Nie znaleziono programu node (Node.js), którego potrzebuje kompilator Typst — "
                             "zainstaluj Node.js (scripts/setup).");
    if (!fs::exists(setup_.script))
      throw TypstUnavailable("Brak programu pomocniczego kompilatora Typst: " + setup_.script.string() + ".");
    std::map<std::string, std::string> env;
    if (!systemowe_) {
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
      if (!hello.is_object() || !hello.contains("ready")) continue;
      if (hello["ready"] == true) break;
      std::string why = str_at(hello, "error");
      stop_locked();
      throw TypstUnavailable("Nie można wczytać kompilatora Typst (pakiet npm @myriaddreamin/typst-ts-node-compiler): " +
                             why + ". Uruchom scripts/setup, który instaluje pakiety npm.");
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  }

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
  std::optional<util::TempDir> fonts_;
  std::mutex mutex_;
  util::WorkerProcess proc_;
  WorkerSetup setup_;
  long next_id_ = 0;
};

// The lane this thread's compiles go to (see DrugiPas): each lane has workers of its own, so two
// typesettings on two lanes run side by side instead of queueing for one process.
constexpr int PASOW = 2;
thread_local int pas_watku = 0;

Worker& worker_at(bool systemowe, int pas) {
  static Worker hidden[PASOW] = {Worker(false), Worker(false)}, visible[PASOW] = {Worker(true), Worker(true)};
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
                     const std::string& session) {
  json req;
  req["op"] = "compile";
  req["main"] = typ.string();
  req["root"] = out.parent_path().string();
  req["out"] = out.string();
  req["fontPaths"] = fonts;
  if (!session.empty()) req["session"] = session;
  return req;
}

// Runs a compile request; answers the warnings, throws TypstError for a failed compile.
std::vector<Diagnostic> run_compile(bool systemowe, const json& req, int pas = pas_watku) {
  json answer = worker_at(systemowe, pas).request(req);
  if (!answer.contains("ok") || !answer["ok"].is_boolean())
    throw TypstUnavailable("Program pomocniczy kompilatora Typst odpowiedział niezrozumiale.");
  if (answer["ok"].get<bool>()) {
    std::vector<Diagnostic> warnings = read_diagnostics(answer.contains("warnings") ? answer["warnings"] : json::array());
    return warnings;
  }
  std::string kind = str_at(answer, "kind");
  std::string message = str_at(answer, "message");
  std::vector<Diagnostic> diags = read_diagnostics(answer.contains("diagnostics") ? answer["diagnostics"] : json::array());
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
  if (text.empty()) text = message.empty() ? "nieznany błąd" : message;
  throw TypstError("Typst nie złożył dokumentu: " + text, std::move(diags));
}

fs::path absolute_of(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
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
      if (!w.running()) return;
      json req;
      req["op"] = "close";
      req["session"] = id;
      w.request(req, 5s);
    } catch (...) {
      // the worker forgets it anyway when it ends
    }
  }
};

// ---------------------------------------------------------------- families

std::mutex family_mutex;
std::optional<std::vector<std::string>> family_cache;

// Families built into the compiler itself.
const std::vector<std::string> kEmbeddedFamilies = {
    "DejaVu Sans Mono", "Libertinus Serif", "New Computer Modern", "New Computer Modern Math"};

// Typst names a family after the PostScript name of some fonts whose family names mislead.
const std::map<std::string_view, std::string_view> kFamilyExceptions = {
    {"ArchivoNarrow-Regular", "Archivo Narrow"}, {"ArchivoNarrow-Italic", "Archivo Narrow"},
    {"ArchivoNarrow-Bold", "Archivo Narrow"}, {"ArchivoNarrow-BoldItalic", "Archivo Narrow"},
    {"NotoNaskhArabicUISemi-Bold", "Noto Naskh Arabic UI"},
    {"NotoSansSoraSompengSemi-Bold", "Noto Sans Sora Sompeng"},
    {"NotoSerif-DisplayCondensedBold", "Noto Serif Display"},
    {"NotoSerif-DisplayExtraCondensedBold", "Noto Serif Display"},
    {"NotoSerif-DisplaySemiCondensedBold", "Noto Serif Display"},
    {"NewCM08-Book", "New Computer Modern 08"}, {"NewCM08-BookItalic", "New Computer Modern 08"},
    {"NewCM08-Italic", "New Computer Modern 08"}, {"NewCM08-Regular", "New Computer Modern 08"},
    {"NewCM10-Bold", "New Computer Modern"}, {"NewCM10-BoldItalic", "New Computer Modern"},
    {"NewCM10-Book", "New Computer Modern"}, {"NewCM10-BookItalic", "New Computer Modern"},
    {"NewCM10-Italic", "New Computer Modern"}, {"NewCM10-Regular", "New Computer Modern"},
    {"NewCMMath-Bold", "New Computer Modern Math"}, {"NewCMMath-Book", "New Computer Modern Math"},
    {"NewCMMath-Regular", "New Computer Modern Math"},
    {"NewCMMono10-Bold", "New Computer Modern Mono"}, {"NewCMMono10-BoldOblique", "New Computer Modern Mono"},
    {"NewCMMono10-Book", "New Computer Modern Mono"}, {"NewCMMono10-BookItalic", "New Computer Modern Mono"},
    {"NewCMMono10-Italic", "New Computer Modern Mono"}, {"NewCMMono10-Regular", "New Computer Modern Mono"},
    {"NewCMSans08-Book", "New Computer Modern Sans 08"}, {"NewCMSans08-BookOblique", "New Computer Modern Sans 08"},
    {"NewCMSans08-Oblique", "New Computer Modern Sans 08"}, {"NewCMSans08-Regular", "New Computer Modern Sans 08"},
    {"NewCMSans10-Bold", "New Computer Modern Sans"}, {"NewCMSans10-BoldOblique", "New Computer Modern Sans"},
    {"NewCMSans10-Book", "New Computer Modern Sans"}, {"NewCMSans10-BookOblique", "New Computer Modern Sans"},
    {"NewCMSans10-Oblique", "New Computer Modern Sans"}, {"NewCMSans10-Regular", "New Computer Modern Sans"},
    {"NewCMSansMath-Regular", "New Computer Modern Sans Math"},
    {"NewCMUncial08-Bold", "New Computer Modern Uncial 08"}, {"NewCMUncial08-Book", "New Computer Modern Uncial 08"},
    {"NewCMUncial08-Regular", "New Computer Modern Uncial 08"},
    {"NewCMUncial10-Bold", "New Computer Modern Uncial"}, {"NewCMUncial10-Book", "New Computer Modern Uncial"},
    {"NewCMUncial10-Regular", "New Computer Modern Uncial"},
    {"LMMono8-Regular", "Latin Modern Mono 8"}, {"LMMono9-Regular", "Latin Modern Mono 9"},
    {"LMMono12-Regular", "Latin Modern Mono 12"},
    {"LMRoman5-Regular", "Latin Modern Roman 5"}, {"LMRoman6-Regular", "Latin Modern Roman 6"},
    {"LMRoman7-Regular", "Latin Modern Roman 7"}, {"LMRoman8-Regular", "Latin Modern Roman 8"},
    {"LMRoman9-Regular", "Latin Modern Roman 9"}, {"LMRoman12-Regular", "Latin Modern Roman 12"},
    {"LMRoman17-Regular", "Latin Modern Roman 17"}, {"LMRoman7-Italic", "Latin Modern Roman 7"},
    {"LMRoman8-Italic", "Latin Modern Roman 8"}, {"LMRoman9-Italic", "Latin Modern Roman 9"},
    {"LMRoman12-Italic", "Latin Modern Roman 12"}, {"LMRoman5-Bold", "Latin Modern Roman 5"},
    {"LMRoman6-Bold", "Latin Modern Roman 6"}, {"LMRoman7-Bold", "Latin Modern Roman 7"},
    {"LMRoman8-Bold", "Latin Modern Roman 8"}, {"LMRoman9-Bold", "Latin Modern Roman 9"},
    {"LMRoman12-Bold", "Latin Modern Roman 12"}, {"LMRomanSlant8-Regular", "Latin Modern Roman 8"},
    {"LMRomanSlant9-Regular", "Latin Modern Roman 9"}, {"LMRomanSlant12-Regular", "Latin Modern Roman 12"},
    {"LMRomanSlant17-Regular", "Latin Modern Roman 17"}, {"LMSans8-Regular", "Latin Modern Sans 8"},
    {"LMSans9-Regular", "Latin Modern Sans 9"}, {"LMSans12-Regular", "Latin Modern Sans 12"},
    {"LMSans17-Regular", "Latin Modern Sans 17"}, {"LMSans8-Oblique", "Latin Modern Sans 8"},
    {"LMSans9-Oblique", "Latin Modern Sans 9"}, {"LMSans12-Oblique", "Latin Modern Sans 12"},
    {"LMSans17-Oblique", "Latin Modern Sans 17"},
};

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  int32_t len = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(cp), err);
  if (!err) out.append(buf, static_cast<std::size_t>(len));
}

std::optional<std::string> utf16be(const FT_Byte* p, FT_UInt n) {
  if (n % 2) return std::nullopt;
  std::string out;
  for (FT_UInt i = 0; i < n; i += 2) {
    char32_t u = (static_cast<char32_t>(p[i]) << 8) | p[i + 1];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 >= n) return std::nullopt;
      char32_t lo = (static_cast<char32_t>(p[i + 2]) << 8) | p[i + 3];
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, u);
  }
  return out;
}

std::string mac_roman(const FT_Byte* p, FT_UInt n) {
  static const char16_t high[128] = {
      0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
      0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
      0x2020, 0xB0, 0xA2, 0xA3, 0xA7, 0x2022, 0xB6, 0xDF, 0xAE, 0xA9, 0x2122, 0xB4, 0xA8, 0x2260, 0xC6, 0xD8,
      0x221E, 0xB1, 0x2264, 0x2265, 0xA5, 0xB5, 0x2202, 0x2211, 0x220F, 0x3C0, 0x222B, 0xAA, 0xBA, 0x3A9, 0xE6, 0xF8,
      0xBF, 0xA1, 0xAC, 0x221A, 0x192, 0x2248, 0x2206, 0xAB, 0xBB, 0x2026, 0xA0, 0xC0, 0xC3, 0xD5, 0x152, 0x153,
      0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7, 0x25CA, 0xFF, 0x178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
      0x2021, 0xB7, 0x201A, 0x201E, 0x2030, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
      0xF8FF, 0xD2, 0xDA, 0xDB, 0xD9, 0x131, 0x2C6, 0x2DC, 0xAF, 0x2D8, 0x2D9, 0x2DA, 0xB8, 0x2DD, 0x2DB, 0x2C7,
  };
  std::string out;
  for (FT_UInt i = 0; i < n; ++i) append_utf8(out, p[i] < 128 ? p[i] : high[p[i] - 128]);
  return out;
}

// The first record with this name id that decodes, in table order.
std::optional<std::string> find_name(FT_Face face, FT_UShort id) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName name;
    if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) continue;
    bool unicode = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                   (name.platform_id == TT_PLATFORM_MICROSOFT &&
                    (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS));
    if (unicode) {
      if (auto s = utf16be(name.string, name.string_len)) return s;
    }
    if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN)
      return mac_roman(name.string, name.string_len);
  }
  return std::nullopt;
}

bool strip_suffix(std::string_view& t, std::string_view suffix) {
  if (t.size() < suffix.size() || t.substr(t.size() - suffix.size()) != suffix) return false;
  t.remove_suffix(suffix.size());
  return true;
}

bool strip_separator(std::string_view& t) {
  if (t.empty() || (t.back() != ' ' && t.back() != '-' && t.back() != '_')) return false;
  t.remove_suffix(1);
  return true;
}

// Typst's own cleaning of a family name: style words at the end ("Bold", "SemiBold Italic") go.
std::string typographic_family(std::string_view family) {
  static const std::string_view modifiers[] = {"extra", "ext", "ex", "x", "semi", "sem", "sm", "demi", "dem", "ultra"};
  static const std::string_view suffixes[] = {
      "normal", "italic", "oblique", "slanted", "thin", "th", "hairline", "light", "lt", "regular",
      "medium", "med", "md", "bold", "bd", "demi", "extb", "black", "blk", "bk", "heavy",
      "narrow", "condensed", "cond", "cn", "cd", "compressed", "expanded", "exp"};
  std::string stripped = util::strip(family);
  family = stripped;
  while (!family.empty() && family.front() == '.') family.remove_prefix(1);
  std::string lower(family);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t len = std::string::npos;
  std::string_view trimmed = lower;
  while (trimmed.size() < len) {
    len = trimmed.size();
    std::string_view t = trimmed;
    bool shortened = false;
    while (true) {
      bool any = false;
      for (auto s : suffixes)
        if (strip_suffix(t, s)) {
          any = true;
          break;
        }
      if (!any) break;
      shortened = true;
    }
    if (!shortened) break;
    if (strip_separator(t)) trimmed = t;
    for (auto m : modifiers) {
      std::string_view u = t;
      if (strip_suffix(u, m)) {
        if (strip_separator(u)) trimmed = u;
        break;
      }
    }
  }
  return std::string(family.substr(0, len));
}

bool is_font_file(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc";
}

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() {
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

std::vector<std::string> families_of(FT_Library lib, const fs::path& file) {
  std::vector<std::string> out;
  FT_Face face = nullptr;
  if (FT_New_Face(lib, file.c_str(), 0, &face) != 0) return out;
  FT_Long faces = face->num_faces;
  FT_Done_Face(face);
  for (FT_Long i = 0; i < faces; ++i) {
    if (FT_New_Face(lib, file.c_str(), i, &face) != 0) continue;
    if (FT_IS_SFNT(face)) {
      std::optional<std::string> family;
      if (auto ps = find_name(face, TT_NAME_ID_PS_NAME)) {
        if (auto it = kFamilyExceptions.find(*ps); it != kFamilyExceptions.end()) family = std::string(it->second);
      }
      if (!family) {
        if (auto f = find_name(face, TT_NAME_ID_FONT_FAMILY)) family = typographic_family(*f);
      }
      if (family) out.push_back(*family);
    }
    FT_Done_Face(face);
  }
  return out;
}

void scan_folder(FT_Library lib, const fs::path& dir, std::set<std::string>& into) {
  std::error_code ec;
  auto opts = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
  for (fs::recursive_directory_iterator it(dir, opts, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (!it->is_regular_file(fec) || !is_font_file(it->path())) continue;
    for (auto& f : families_of(lib, it->path())) into.insert(std::move(f));
  }
}

// ---------------------------------------------------------------- the stamp

const char* const kXmpNs = "http://ns.adobe.com/xap/1.0/";

// The namespace a prefix is bound to at this node.
std::string ns_of(pugi::xml_node node, std::string_view prefix) {
  std::string attr = "xmlns:" + std::string(prefix);
  for (; node; node = node.parent())
    if (auto a = node.attribute(attr.c_str())) return a.value();
  return {};
}

bool is_creator_tool(pugi::xml_node context, const char* qname) {
  std::string_view n(qname);
  auto colon = n.find(':');
  if (colon == std::string_view::npos || n.substr(colon + 1) != "CreatorTool") return false;
  return ns_of(context, n.substr(0, colon)) == kXmpNs;
}

// Sets xmp:CreatorTool in an XMP packet; answers the new packet, or nullopt when it is not XML.
std::optional<std::string> stamp_xmp(const std::string& xmp, const std::string& tekst) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(xmp.data(), xmp.size(), pugi::parse_default | pugi::parse_pi | pugi::parse_ws_pcdata_single,
                                pugi::encoding_utf8);
  if (!parsed) return std::nullopt;
  bool done = false;
  std::vector<pugi::xml_node> stack{doc};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_attribute a : n.attributes())
      if (is_creator_tool(n, a.name())) {
        a.set_value(tekst.c_str());
        done = true;
      }
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (is_creator_tool(c, c.name())) {
        while (c.first_child()) c.remove_child(c.first_child());
        c.append_child(pugi::node_pcdata).set_value(tekst.c_str());
        done = true;
      } else {
        stack.push_back(c);
      }
    }
  }
  if (!done) {
    pugi::xml_node rdf = doc.find_node([](pugi::xml_node n) { return std::string_view(n.name()) == "rdf:RDF"; });
    if (!rdf) return std::nullopt;
    pugi::xml_node d = rdf.append_child("rdf:Description");
    d.append_attribute("rdf:about") = "";
    d.append_attribute("xmlns:xmp") = kXmpNs;
    d.append_child("xmp:CreatorTool").append_child(pugi::node_pcdata).set_value(tekst.c_str());
  }
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return os.str();
}

std::string minimal_xmp(const std::string& tekst) {
  pugi::xml_document doc;
  doc.append_child(pugi::node_pi).set_name("xpacket");
  doc.first_child().set_value("begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"");
  auto meta = doc.append_child("x:xmpmeta");
  meta.append_attribute("xmlns:x") = "adobe:ns:meta/";
  auto rdf = meta.append_child("rdf:RDF");
  rdf.append_attribute("xmlns:rdf") = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
  auto d = rdf.append_child("rdf:Description");
  d.append_attribute("rdf:about") = "";
  d.append_attribute("xmlns:xmp") = kXmpNs;
  d.append_child("xmp:CreatorTool").append_child(pugi::node_pcdata).set_value(tekst.c_str());
  auto end = doc.append_child(pugi::node_pi);
  end.set_name("xpacket");
  end.set_value("end=\"w\"");
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return os.str();
}

}  // namespace

// ---------------------------------------------------------------- worker setup

WorkerSetup default_worker_setup() {
  WorkerSetup s;
  s.node = util::find_program("node");
  s.script = katalog_programu() / "typst-worker" / "worker.js";
  return s;
}

void set_worker_setup(std::optional<WorkerSetup> setup) {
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

DrugiPas::DrugiPas() : byl_(pas_watku) { pas_watku = 1; }
DrugiPas::~DrugiPas() { pas_watku = byl_; }

// ---------------------------------------------------------------- compiling

std::vector<std::string> kompiluj(const fs::path& typ_path, const fs::path& out_path) {
  fs::path typ = absolute_of(typ_path), out = absolute_of(out_path);
  bool systemowe = SYSTEMOWE.load();
  std::vector<Diagnostic> warnings = run_compile(systemowe, compile_request(typ, out, FONT_PATHS.get(), ""));
  std::vector<std::string> texts;
  texts.reserve(warnings.size());
  for (const auto& w : warnings) texts.push_back(describe(w));
  oznacz_programem(out);
  return texts;
}

Sesja sesja_kompilatora(const fs::path& typ_path, const fs::path& out_path) {
  static std::atomic<long> counter{0};
  auto s = std::make_shared<Session>();
  s->id = "k" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  s->typ = absolute_of(typ_path);
  s->out = absolute_of(out_path);
  s->fonts = FONT_PATHS.get();
  s->systemowe = SYSTEMOWE.load();
  s->pas = pas_watku;
  Sesja out;
  out.zloz = [s]() { run_compile(s->systemowe, compile_request(s->typ, s->out, s->fonts, s->id), s->pas); };
  out.zloz_inny = [s](const fs::path& typ, const fs::path& pdf) {
    json req = compile_request(absolute_of(typ), absolute_of(pdf), s->fonts, s->id);
    req["root"] = s->out.parent_path().string();
    run_compile(s->systemowe, req, s->pas);
  };
  out.zapytaj = [s](const fs::path& typ, const std::string& etykieta) {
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
    return answer.contains("values") ? answer["values"] : json::array();
  };
  return out;
}

Zloz kompilator(const fs::path& typ_path, const fs::path& out_path) { return sesja_kompilatora(typ_path, out_path).zloz; }

// ---------------------------------------------------------------- stamp

namespace {

// A fresh name beside `pdf`, created exclusively; empty when none could be made.
fs::path exclusive_sibling(const fs::path& pdf) {
  for (int i = 0; i < 16; ++i) {
    fs::path candidate = pdf.parent_path() / ("_tarvo-stamp-" + random_tag() + ".pdf");
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in && !in.eof()) throw std::runtime_error("read");
  return ss.str();
}

// Offset of the last cross-reference section when it is a classic table ("xref"), else nullopt.
std::optional<std::size_t> classic_xref_offset(const std::string& bytes) {
  std::size_t at = bytes.rfind("startxref");
  if (at == std::string::npos) return std::nullopt;
  std::size_t i = at + 9;
  while (i < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
  std::size_t offset = 0, digits = 0;
  for (; i < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[i])) && digits < 12; ++i, ++digits)
    offset = offset * 10 + static_cast<std::size_t>(bytes[i] - '0');
  if (digits == 0 || offset + 4 > bytes.size() || bytes.compare(offset, 4, "xref") != 0) return std::nullopt;
  return offset;
}

std::string ref_text(int id, int gen) { return std::to_string(id) + " " + std::to_string(gen) + " R"; }

}  // namespace

void _oznacz_tekstem(const fs::path& pdf, const std::string& tekst) {
  fs::path tmp;
  try {
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(pdf.c_str());

    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle info = trailer.getKey("/Info");
    QPDFObjectHandle meta = root.getKey("/Metadata");
    std::optional<std::string> xmp;
    if (meta.isStream()) {
      std::shared_ptr<Buffer> data = meta.getStreamData(qpdf_dl_generalized);
      xmp = stamp_xmp(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), tekst);
    } else {
      xmp = minimal_xmp(tekst);
    }

    tmp = exclusive_sibling(pdf);
    if (tmp.empty()) return;

    // Our own PDFs end in a classic cross-reference table: the two changed objects are appended as
    // an incremental update, which leaves every other byte of the file as Typst wrote it and costs
    // nothing like a full rewrite. Anything else goes through a full rewrite by qpdf.
    std::string bytes = read_all(pdf);
    std::optional<std::size_t> prev = classic_xref_offset(bytes);
    bool incremental = prev && !q.isEncrypted() && !q.isLinearized() && !q.anyWarnings() &&
                       trailer.getKey("/Size").isInteger() && trailer.getKey("/Root").isIndirect() &&
                       (info.isNull() || (info.isIndirect() && info.isDictionary())) &&
                       (meta.isNull() || meta.isIndirect());
    if (incremental) {
      long long next_id = trailer.getKey("/Size").getIntValue();
      std::map<long long, std::pair<int, std::size_t>> xref;   // object -> (generation, offset)
      std::string update = "\n";
      auto put = [&](long long id, int gen, const std::string& body) {
        xref[id] = {gen, bytes.size() + update.size()};
        update += std::to_string(id) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
      };

      QPDFObjectHandle new_info = info.isDictionary() ? info.shallowCopy() : QPDFObjectHandle::newDictionary();
      new_info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(tekst));
      long long info_id = info.isDictionary() ? info.getObjectID() : next_id++;
      int info_gen = info.isDictionary() ? info.getGeneration() : 0;
      put(info_id, info_gen, new_info.unparse());

      if (xmp) {
        QPDFObjectHandle dict = meta.isStream() ? meta.getDict().shallowCopy() : QPDFObjectHandle::newDictionary();
        dict.removeKey("/Filter");
        dict.removeKey("/DecodeParms");
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(xmp->size())));
        long long meta_id = meta.isStream() ? meta.getObjectID() : next_id++;
        int meta_gen = meta.isStream() ? meta.getGeneration() : 0;
        put(meta_id, meta_gen, dict.unparse() + "\nstream\n" + *xmp + "\nendstream");
        if (!meta.isStream()) {
          // The catalogue gains its /Metadata entry.
          QPDFObjectHandle new_root = root.shallowCopy();
          new_root.removeKey("/Metadata");
          std::string text = new_root.unparse();
          std::size_t close = text.rfind(">>");
          if (close == std::string::npos) throw std::runtime_error("root");
          text.insert(close, " /Metadata " + ref_text(static_cast<int>(meta_id), 0) + " ");
          put(root.getObjectID(), root.getGeneration(), text);
        }
      }

      std::size_t xref_at = bytes.size() + update.size();
      update += "xref\n";
      for (const auto& [id, entry] : xref) {
        char line[64];
        std::snprintf(line, sizeof line, "%lld 1\n%010zu %05d n\r\n", id, entry.second, entry.first);
        update += line;
      }
      update += "trailer\n<< /Size " + std::to_string(std::max<long long>(next_id, trailer.getKey("/Size").getIntValue())) +
                " /Root " + ref_text(root.getObjectID(), root.getGeneration()) +
                " /Info " + ref_text(static_cast<int>(info_id), info_gen) +
                " /Prev " + std::to_string(*prev);
      if (trailer.getKey("/ID").isArray()) update += " /ID " + trailer.getKey("/ID").unparse();
      update += " >>\nstartxref\n" + std::to_string(xref_at) + "\n%%EOF\n";

      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.write(update.data(), static_cast<std::streamsize>(update.size()));
      out.close();
      if (!out) throw std::runtime_error("write");
    } else {
      if (!info.isDictionary()) {
        info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
        trailer.replaceKey("/Info", info);
      }
      info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(tekst));
      if (meta.isStream() && xmp) {
        meta.replaceStreamData(*xmp, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      } else if (!meta.isStream()) {
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, *xmp);
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
        stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
        root.replaceKey("/Metadata", stream);
      }
      QPDFWriter w(q, tmp.c_str());
      w.write();
    }
    fs::rename(tmp, pdf);
    tmp.clear();
  } catch (...) {
    // The stamp is a courtesy to printing houses: a PDF that cannot be stamped stays as it is.
  }
  if (!tmp.empty()) {
    std::error_code ec;
    fs::remove(tmp, ec);
  }
}

void oznacz_programem(const fs::path& pdf) { _oznacz_tekstem(pdf, "Tarvo " + WERSJA); }

// ---------------------------------------------------------------- families

std::vector<std::string> _font_file_families(const fs::path& file) {
  FtLibrary ft;
  if (!ft.lib) return {};
  return families_of(ft.lib, file);
}

std::vector<std::string> _scan_families(const std::vector<std::string>& folders, bool system) {
  FtLibrary ft;
  if (!ft.lib) return {};
  std::set<std::string> names(kEmbeddedFamilies.begin(), kEmbeddedFamilies.end());
  for (const auto& f : folders) scan_folder(ft.lib, f, names);
  if (system)
    for (const auto& f : platform::system_font_folders()) scan_folder(ft.lib, f, names);
  return {names.begin(), names.end()};   // std::set<std::string> orders by character code
}

std::vector<std::string> available_families() {
  std::lock_guard lock(family_mutex);
  if (family_cache) return *family_cache;
  std::vector<std::string> result;
  try {
    bool systemowe = SYSTEMOWE.load();
    // Families are only available when the compiler that uses them can run.
    worker_for(systemowe).start();
    result = _scan_families(FONT_PATHS.get(), systemowe);
  } catch (...) {
    result.clear();
  }
  family_cache = result;
  return result;
}

void clear_family_cache() {
  std::lock_guard lock(family_mutex);
  family_cache.reset();
}

std::pair<std::string, std::optional<std::string>> _resolve_font(const std::vector<std::string>& families,
                                                                 const std::string& requested,
                                                                 const std::string& fallback) {
  auto has = [&](const std::string& name) {
    return std::find(families.begin(), families.end(), name) != families.end();
  };
  if (families.empty()) return {requested, std::nullopt};
  if (!requested.empty() && has(requested)) return {requested, std::nullopt};
  if (auto it = OPTICAL_PREFERENCE.find(requested); it != OPTICAL_PREFERENCE.end()) {
    for (const auto& candidate : it->second)
      if (has(candidate)) return {candidate, std::nullopt};
  }
  if (!requested.empty()) {
    std::vector<std::string> numbered;
    for (const auto& f : families) {
      if (f.size() < requested.size() + 2 || f.compare(0, requested.size(), requested) != 0 ||
          f[requested.size()] != ' ')
        continue;
      std::string_view digits = std::string_view(f).substr(requested.size() + 1);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        numbered.push_back(f);
    }
    if (!numbered.empty()) return {*std::min_element(numbered.begin(), numbered.end()), std::nullopt};
  }
  const std::string& first = *std::min_element(families.begin(), families.end());
  if (requested.empty()) {
    if (has(fallback)) return {fallback, "Nie wybrano kroju — użyto zapasowego „" + fallback + "”."};
    return {first, "Nie wybrano kroju."};
  }
  if (has(fallback))
    return {fallback, "Font „" + requested + "” nie jest zainstalowany — użyto „" + fallback + "”."};
  return {first, "Font „" + requested + "” ani zapasowy „" + fallback + "” nie są dostępne — użyto „" + first + "”."};
}

std::pair<std::string, std::optional<std::string>> resolve_font(const std::string& requested,
                                                                const std::string& fallback) {
  return _resolve_font(available_families(), requested, fallback);
}

}  // namespace tarvo::core::export_
