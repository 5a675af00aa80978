#pragma once
// The contract between the program and its window module (tarvo-okno.so). The module alone links
// GTK and WebKit; the program loads it with dlopen only when a window is asked for, so the command
// line never pays for them. Both sides are built from this tree with the same compiler, so plain
// C++ types cross the boundary; only the entry points are extern "C".
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::gui {

// One answer of the bridge: `ok` with a JSON text, or a call that failed without a result, with
// the message the page's promise is rejected with.
struct Odpowiedz {
  bool ok = false;
  std::string tekst;
};

// Runs one call from the page, given as the JSON text {"nazwa": name, "argumenty": [...]}. The host
// calls it on a thread of its own for every call, so calls overlap.
using Obsluga = std::function<Odpowiedz(const std::string& wywolanie_json)>;

struct ParametryOkna {
  std::string tytul;
  std::string strona;  // local path of index.html
  int szer = 1360, wys = 820;
  int min_szer = 880, min_wys = 600;
  std::string tlo = "#F7F5F0";
  bool zaznaczanie = false;        // text selection in the page
  std::vector<std::string> nazwy;  // the callable names the page's bridge object offers
  std::string csp;                 // Content-Security-Policy of the page
  Obsluga obsluga;
  // Opens a web or mail link the user clicked (the page itself never leaves); none: the desktop's
  // default handler.
  std::function<void(const std::string& adres)> otworz_link;
};

// The window. GTK and WebKit are touched only on the thread that runs `petla`; the other
// operations may be called from any thread and go through the main loop.
// Whether a file name passes a dialog filter "Label (*.a;*.b)": suffix patterns ignore case, "*"
// and "*.*" pass every name (one without a dot too), other patterns compare exactly.
inline bool pasuje_do_filtra(const std::string& filtr, const std::string& nazwa) {
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  };
  const auto open = filtr.rfind('('), close = filtr.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return true;
  const std::string inner = filtr.substr(open + 1, close - open - 1);
  const std::string n = lower(nazwa);
  std::size_t start = 0;
  while (start <= inner.size()) {
    auto sep = inner.find(';', start);
    std::string w = inner.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    while (!w.empty() && w.front() == ' ') w.erase(w.begin());
    while (!w.empty() && w.back() == ' ') w.pop_back();
    w = lower(w);
    if (w == "*" || w == "*.*") return true;
    if (w.size() > 1 && w[0] == '*' && w.find_first_of("*?[", 1) == std::string::npos) {
      const std::string suffix = w.substr(1);
      if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
    } else if (!w.empty() && w == n) {
      return true;
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return false;
}

// The local paths of a dropped `text/uri-list` (lines, `#` comments, CR LF ends): `file:` URIs
// with no host or "localhost", percent-decoded. Anything else (a web address, another host's
// file, a malformed escape, a NUL) lands in `obce`, as given.
struct UpuszczoneUri {
  std::vector<std::string> sciezki;
  std::vector<std::string> obce;
};

inline UpuszczoneUri sciezki_z_uri(const std::string& lista) {
  UpuszczoneUri out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::size_t start = 0;
  while (start < lista.size()) {
    auto koniec = lista.find('\n', start);
    std::string uri = lista.substr(start, koniec == std::string::npos ? std::string::npos : koniec - start);
    start = koniec == std::string::npos ? lista.size() : koniec + 1;
    while (!uri.empty() && (uri.back() == '\r' || uri.back() == ' ' || uri.back() == '\0')) uri.pop_back();
    while (!uri.empty() && uri.front() == ' ') uri.erase(uri.begin());
    if (uri.empty() || uri[0] == '#') continue;
    std::string reszta;
    const std::string schemat = uri.substr(0, 5);
    if (schemat.size() == 5 && (schemat[0] | 0x20) == 'f' && (schemat[1] | 0x20) == 'i' && (schemat[2] | 0x20) == 'l' &&
        (schemat[3] | 0x20) == 'e' && schemat[4] == ':') {
      reszta = uri.substr(5);
      if (reszta.starts_with("//")) {
        auto kreska = reszta.find('/', 2);
        const std::string host = reszta.substr(2, kreska == std::string::npos ? std::string::npos : kreska - 2);
        if (kreska == std::string::npos || !(host.empty() || host == "localhost"))
          reszta.clear();
        else
          reszta = reszta.substr(kreska);
      }
    }
    std::string sciezka;
    bool dobra = !reszta.empty() && reszta[0] == '/';
    for (std::size_t i = 0; dobra && i < reszta.size(); ++i) {
      if (reszta[i] == '%') {
        const int a = i + 2 < reszta.size() ? hex(reszta[i + 1]) : -1, b = a >= 0 ? hex(reszta[i + 2]) : -1;
        if (a < 0 || b < 0 || (a == 0 && b == 0))
          dobra = false;
        else
          sciezka += static_cast<char>(a * 16 + b);
        i += 2;
      } else if (reszta[i] == '?' || reszta[i] == '#') {
        dobra = false;
      } else {
        sciezka += reszta[i];
      }
    }
    (dobra ? out.sciezki : out.obce).push_back(dobra ? sciezka : uri);
  }
  return out;
}

class Okno {
 public:
  virtual ~Okno() = default;
  // Creates the window (shown when the loop starts). Throws std::runtime_error with a Polish
  // message when there is no display or the web view cannot start.
  virtual void utworz(const ParametryOkna& p) = 0;
  // Runs the loop on the calling thread until the window is closed (or SIGINT/SIGTERM arrive).
  // `po_starcie`, when given, runs once on a worker thread of its own after the loop has started.
  virtual void petla(std::function<void()> po_starcie) = 0;
  // Open-file dialog; filters are "Label (*.a;*.b)". None when cancelled, else the chosen paths.
  // Must not be called on the loop's thread.
  virtual std::optional<std::vector<std::string>> dialog(bool wiele, const std::vector<std::string>& filtry) = 0;
  // Evaluates a script in the page and answers its value: a string value as it is, any other value
  // as JSON. Blocks until the page answers (which may be never); throws std::runtime_error when the
  // evaluation fails. Must not be called on the loop's thread.
  virtual std::string wykonaj_js(const std::string& skrypt) = 0;
  // Closes the window from any thread; the loop then returns.
  virtual void zamknij() = 0;
};

}  // namespace tarvo::gui

extern "C" {
// A new, not yet created window; the caller owns it.
tarvo::gui::Okno* tarvo_okno_nowe();
// A modal error box with an OK button and no owner; false when no display can be opened.
bool tarvo_okno_komunikat(const char* tytul, const char* tekst);
}
