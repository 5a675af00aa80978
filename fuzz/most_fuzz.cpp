// The window bridge's dispatch (Api::obsluz) on call texts, one a line, as the page sends them:
// any name, any arguments, with the file dialogs answering "cancelled" and the desktop's opener
// doing nothing. Every call must come back as an answer: valid JSON when it succeeded, a message
// when it did not, and never an escaped exception.
//
// Calls that typeset (the run, the page and cover previews, the cover files, typeface samples)
// take seconds each and are left to their own targets; a report is not sent (it would be saved
// in the application folder at every execution). Paths outside the scratch folder are moved into
// it, so the target reads and writes nothing of the machine's.
#include <set>

#include "common.hpp"
#include "gui/app.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::util::ojson;

const std::set<std::string> POMIJANE = {"skladaj",        "podglad",         "podglad_strony",    "okladka_podglad",
                                        "okladka_zapisz", "okladka_szablon", "okladka_kod",       "probka_kroju",
                                        "kroje_windows",  "dodaj_kroj",      "zgloszenie_wyslij", "przyklad"};

// Any text argument that names a place outside the scratch folder (absolute, relative with "..",
// a drive or the home shortcut) is moved into it, keeping its last component: the call still runs,
// on a name of the scratch folder's.
void do_piaskownicy(ojson& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    const std::string wlasny = tarvo::fuzz::scratch().string() + "/";
    if (tarvo::util::starts_with(s, wlasny) && s.find("..") == std::string::npos) return;
    if (s.find_first_of("/\\:~") == std::string::npos && s.find("..") == std::string::npos) return;
    std::string nazwa = s.substr(s.find_last_of("/\\:~") == std::string::npos ? 0 : s.find_last_of("/\\:~") + 1);
    if (nazwa.empty() || nazwa.find_first_not_of('.') == std::string::npos) nazwa = "poza";
    v = (tarvo::fuzz::scratch() / "poza" / nazwa).string();
    return;
  }
  if (v.is_array() || v.is_object())
    for (auto& e : v) do_piaskownicy(e);
}

tarvo::gui::Api& most() {
  static tarvo::gui::Api* api = [] {
    auto* a = new tarvo::gui::Api();
    a->_dialog = [](bool, const std::vector<std::string>&) -> ojson { return nullptr; };
    a->_otworz = [](const std::string&) {};
    return a;
  }();
  return *api;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::fuzz::silence_stdout();
  // Dropped files and the bridge's temporary folders stay in the scratch folder too.
  ::setenv("TMPDIR", tarvo::fuzz::scratch().c_str(), 1);
  tarvo::fuzz::put("rekopis.txt", "Rozdział 1\n\nPierwszy akapit „cytat” — i dialog.\n\nRozdział 2\n\nDrugi akapit.\n");
  (void)most();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  // What one input saved (templates, dropped files, the skipped version) goes with it.
  std::error_code ec;
  fs::remove_all(tarvo::fuzz::scratch() / "home" / ".config", ec);
  for (std::string linia : tarvo::util::split(tarvo::fuzz::as_text(data, size), "\n")) {
    if (linia.empty()) continue;
    if (auto doc = tarvo::util::parse(linia); doc && doc->is_object()) {
      const auto n = doc->find("nazwa");
      const std::string nazwa = n != doc->end() && n->is_string() ? n->get<std::string>() : "";
      if (POMIJANE.count(nazwa)) continue;
      auto a = doc->find("argumenty");
      if (a != doc->end()) do_piaskownicy(*a);
      // A file name the page sends for a path is one in the scratch folder.
      if (a != doc->end() && a->is_array() && !a->empty() && (*a)[0].is_string() &&
          (nazwa == "analiza" || nazwa == "otworz_projekt" || nazwa == "otworz")) {
        const std::string s = (*a)[0].get<std::string>();
        if (s.empty() || s[0] != '/') (*a)[0] = (tarvo::fuzz::scratch() / s).string();
      }
      linia = doc->dump(-1, ' ', false, ojson::error_handler_t::replace);
    }
    tarvo::gui::Odpowiedz o;
    try {
      o = most().obsluz(linia);
    } catch (const std::exception& e) {
      tarvo::fuzz::finding(std::string("the bridge let an exception out: ") + e.what());
    }
    if (o.ok) {
      if (!tarvo::util::is_valid_utf8(o.tekst)) tarvo::fuzz::finding("an answer that is not UTF-8");
      if (!tarvo::util::parse(o.tekst)) tarvo::fuzz::finding("an answer that is not JSON: " + o.tekst.substr(0, 200));
    } else if (o.tekst.empty()) {
      tarvo::fuzz::finding("a failed call without a message");
    }
  }
  return 0;
}
