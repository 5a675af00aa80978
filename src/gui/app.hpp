#pragma once
// The program's window face: the window's start (`uruchom`), the page folder, the bridge object
// `Api` whose public calls the page makes, and the window self-test.
//
// The bridge lives in the core library, so tests call it directly; the window itself comes from
// the module tarvo-okno.so (gui/okno.hpp), loaded only when a window is asked for.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/model.hpp"
#include "core/okladka/sklad.hpp"
#include "core/projekt/projekt.hpp"
#include "core/przebieg/podglad.hpp"
#include "core/sklad/presets.hpp"
#include "gui/okno.hpp"
#include "util/json.hpp"

namespace tarvo::gui {

using util::ojson;

inline constexpr const char* NAZWA_PRODUKTU = "Tarvo";
inline constexpr const char* PODPIS = "Tarvo · Dobrat Wemblicki";
inline constexpr const char* AUTOTEST = "--autotest-okna";
inline constexpr const char* PLIK_AUTOTESTU = "autotest-okna.json";

// The expression the self-test evaluates in the page.
extern const char* const SKRYPT_STANU_OKNA;
// The page's Content-Security-Policy: its own scripts, styles and fonts, pictures also as data
// URLs, nothing remote, no frames.
extern const char* const CSP_STRONY;
// The file-name cleaning pattern of dropped files (and cover files).
extern const char* const BEZPIECZNA_NAZWA;
// Output key -> label and description; output key -> where to send the file.
extern const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> OPISY_PLIKOW;
extern const std::vector<std::pair<std::string, std::string>> GDZIE_WYSLAC;
// The biggest dropped file accepted, decoded.
inline constexpr std::size_t MAX_UPUSZCZONY = 200u * 1024 * 1024;

// `nazwa` cleaned with BEZPIECZNA_NAZWA: each run of other characters becomes "_", white space
// trimmed at both ends.
std::string czysta_nazwa(const std::string& nazwa);

// A new private folder in the system's temporary folder: `prefiks`, the process number, "-" and
// six random characters.
std::filesystem::path nowy_katalog_tymczasowy(const std::string& prefiks);

// The page folder: `gui` beside the resource folder when it holds index.html, else the folder of
// the window module (the program's folder).
std::filesystem::path katalog_gui();

// Loads the window module and makes a new window. Throws std::runtime_error when it cannot load.
std::unique_ptr<Okno> nowe_okno();
class Api;
// The window's fixed parameters (title, page, sizes, colour, callable names, CSP) with calls
// going to `api`.
ParametryOkna parametry_okna(const std::shared_ptr<Api>& api);
// An error box through the window module; false when there is no module or no display.
bool okienko_bledu(const std::string& tytul, const std::string& tekst);

// Opens the window and runs it until it is closed; 0, or with the self-test switch the verdict
// (0 ok, 1 not). Lets every start-up error through.
int uruchom(const std::optional<std::vector<std::string>>& argumenty = std::nullopt);

// The self-test's verdict map, shared between the start and the self-test's threads.
struct Werdykt {
  std::mutex m;
  ojson mapa = ojson{{"ok", false}};
  bool ok() {
    std::lock_guard<std::mutex> l(m);
    return mapa.value("ok", false);
  }
};

// A value shared between call threads: each read takes the current value whole, each write
// replaces it whole.
template <class T>
class Wspolne {
 public:
  Wspolne() = default;
  explicit Wspolne(T v) : v_(std::make_shared<const T>(std::move(v))) {}
  std::shared_ptr<const T> get() const {
    std::lock_guard<std::mutex> l(m_);
    return v_;
  }
  void set(std::shared_ptr<const T> v) {
    std::lock_guard<std::mutex> l(m_);
    v_ = std::move(v);
  }
  void set(T v) { set(std::make_shared<const T>(std::move(v))); }
  void reset() { set(std::shared_ptr<const T>()); }
  std::shared_ptr<const T> exchange(std::shared_ptr<const T> v) {
    std::lock_guard<std::mutex> l(m_);
    std::swap(v, v_);
    return v;
  }

 private:
  mutable std::mutex m_;
  std::shared_ptr<const T> v_;
};

// A call the page made that fails without a result (unknown or private name, wrong arguments):
// the page's promise is rejected with the message.
class BladWywolania : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Api {
 public:
  Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // ---- Calling from the page ----
  // The callable names, in table order.
  static std::vector<std::string> nazwy();
  // Runs the call `nazwa` with the positional arguments `argumenty` (a JSON list). Throws
  // BladWywolania for a name that is not callable or for surplus arguments; errors a call does not
  // catch pass through.
  ojson wywolaj(const std::string& nazwa, const ojson& argumenty = ojson::array());
  // The host's entry: {"nazwa", "argumenty"} as JSON text -> the answer as JSON text, or the
  // rejection message. Never throws.
  Odpowiedz obsluz(const std::string& wywolanie_json);

  // ---- Start-up state ----
  ojson stan();
  // The six most recent projects, newest first (the start step's list, again after each save).
  ojson ostatnie();

  // ---- Manuscript ----
  std::string wybierz_plik();
  ojson zapisz_upuszczony(const ojson& nazwa, const ojson& dane_b64);
  ojson przyklad();
  ojson otworz_projekt(const ojson& sciezka);
  ojson analiza(const ojson& sciezka);
  ojson literowki();
  ojson szukaj_akapitu(const ojson& fraza);
  ojson sprawdz_isbn(const ojson& tekst);

  // ---- Settings ----
  double stopien_auto(const ojson& d);
  ojson marginesy_auto(const ojson& d);

  // ---- Typesetting ----
  ojson skladaj(const ojson& d);

  // ---- Page preview ----
  ojson podglad(const ojson& d);
  // Page images `szer` pixels wide (none: the preview's usual width; kept within what a
  // screen can show), as the page shows them in a spread or one enlarged; {"strony": {nr: url}},
  // with "bledy": {nr: message} for pages that could not be drawn. Numbers outside the preview are
  // left out.
  ojson podglad_strony(const ojson& nry, const ojson& zadanie = nullptr, const ojson& szer = nullptr);
  // Waits for the fitted pages of the newest preview (when its answer said "dopasowanie"):
  // {"stron", "rozdzialy", "uwagi"} once they are swapped in; skipped when a newer preview came or
  // none follow; {"blad"} when the fitting failed (the unfitted pages stay).
  ojson podglad_dopasowany();

  // ---- Templates and typefaces ----
  ojson szablony();
  ojson zapisz_szablon(const ojson& nazwa, const ojson& d);
  ojson wczytaj_szablon(const ojson& nazwa);
  ojson probka_kroju(const ojson& rodzina);
  ojson kroje_windows();
  ojson dodaj_kroj(const ojson& rodzina);

  // ---- Cover panel ----
  ojson okladka_stan();
  ojson okladka_podglad(const ojson& d);
  ojson okladka_zapisz(const ojson& d);
  ojson okladka_szablon(const ojson& d);
  ojson okladka_kod(const ojson& d);
  std::string wybierz_grafike();
  ojson otworz(const ojson& sciezka);

  // ---- About, update and problem reports ----
  ojson o_programie();
  ojson aktualizacja();
  ojson pobierz_aktualizacje();
  ojson pomin_aktualizacje(const ojson& wersja);
  ojson zgloszenie_podglad(const ojson& d);
  ojson zgloszenie_wyslij(const ojson& d);
  ojson zgloszenie_mail(const ojson& adres);

  // ---- State (per bridge) ----
  Okno* _okno = nullptr;
  // Calls from the page still running (the window may close while one works).
  std::atomic<int> _w_toku{0};
  Wspolne<core::Book> _ksiazka;
  Wspolne<std::filesystem::path> _rekopis;
  Wspolne<ojson> _ostatni;
  // Shared with the update thread, which may outlive the bridge (it never keeps the program alive).
  std::shared_ptr<Wspolne<ojson>> _aktualizacja = std::make_shared<Wspolne<ojson>>(ojson{{"czekam", true}});
  Wspolne<long long> _stron_szacunek;
  Wspolne<ojson> _ustawienia_zgloszenia{ojson::object()};

  // The host's open-file dialog: none, one path or a list of paths. Set by the window; tests set
  // their own.
  std::function<ojson(bool wiele, const std::vector<std::string>& filtry)> _dialog;
  // The desktop's open action for a checked path or a built link (tests record instead).
  std::function<void(const std::string&)> _otworz;
  // The preview's typesetting (core::podglad::sklad); tests may wrap it to hold a build open.
  std::function<core::podglad::Podglad(const core::Book&, const core::Answers&, const std::filesystem::path&,
                                       const core::podglad::Opcje&)>
      _sklad_podgladu;
  // The manuscript checks and the spelling check (core::rekopis, core::literowki); tests make them fail.
  std::function<ojson(const core::Book&)> _sprawdz_rekopis;
  std::function<std::optional<ojson>(const core::Book&)> _sprawdz_pisownie;
  // Its line fitting (core::podglad::dopasuj), run in the background on the compiler's second lane.
  std::function<core::podglad::Podglad(const core::Book&, const core::Answers&, const core::podglad::Podglad&,
                                       const std::filesystem::path&)>
      _dopasowanie_podgladu;

  // ---- State shared by every bridge in the process ----
  static std::mutex _blokada_stron;
  static std::atomic<long long> _pokolenie_stron;
  static std::atomic<long long> _zadanie_stron;
  static Wspolne<core::podglad::Podglad> _podglad_stron;
  // The book the current preview was typeset from (compared, never followed).
  static std::atomic<const core::Book*> _ksiazka_podgladu;
  // The generation whose background fitting has ended (swapped in or overtaken), and its signal.
  static std::mutex _blokada_dopasowania;
  static long long _dopasowane_pokolenie;
  static std::string _blad_dopasowania;  // why that fitting failed; empty when it did not
  static std::condition_variable _koniec_dopasowania;
  static std::mutex _blokada_okladki;
  static std::atomic<long long> _pokolenie_podgladu;
  static Wspolne<std::filesystem::path> _katalog_podgladu;

 private:
  // One analysis at a time: two at once would leave fields of different manuscripts.
  std::mutex _blokada_analizy;
};

}  // namespace tarvo::gui
