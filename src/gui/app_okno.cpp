// The window's start: loading the window module, the window's parameters, the run until it
// closes, and the window self-test.
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/sklad/kroje.hpp"
#include "platform/zasoby.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "util/files.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using detail::sprzatnij_podglad;

// Brings up the program's window from a module loaded at run time and runs it until it closes,
// either for normal use or as a self-test that writes a JSON verdict. uruchom makes the window,
// gives it the page, its security policy and the call handler, then enters petla. In self-test
// mode petla gets a callback that asks the page for its state, through the script below, until it
// reports success or failure or time runs out. The verdict's map is changed under its own mutex,
// because a watchdog thread may write it too.
const char* const SKRYPT_STANU_OKNA =
    "JSON.stringify({\n"
    "  znacznik: document.documentElement.dataset.tarvo || null,\n"
    "  tresc_bledu: document.querySelector('#trescBledu').textContent,\n"
    "  nazwa: document.querySelector('#nazwaProduktu').textContent,\n"
    "  diag: window.__tarvoDiag || null\n"
    "})";

// All is refused unless listed. Without 'unsafe-inline', scripts and styles must come from the
// page's own files; data: images are allowed because previews and typeface samples arrive as
// base64 data URLs.
const char* const CSP_STRONY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'";

// ---- The window ----

namespace {

// The handle is never closed, so the function pointers stay valid for the whole process. When nowe
// is null, blad says why.
struct Modul {
  void* uchwyt = nullptr;
  Okno* (*nowe)() = nullptr;
  bool (*komunikat)(const char*, const char*) = nullptr;
  std::string blad;
};

const Modul& modul() {
  // The static is set once, even with several threads calling; a failed load is remembered as well
  // and not tried again.
  static const Modul m = [] {
    Modul m;
    const fs::path plik = core::katalog_programu() / "tarvo-okno.so";
    // RTLD_NOW resolves the module's functions here, so a missing one fails the load with a
    // message instead of stopping the program later.
    m.uchwyt = dlopen(plik.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.uchwyt) {
      const char* e = dlerror();
      m.blad = "nie można wczytać modułu okna " + plik.string() + (e ? std::string(": ") + e : "");
      return m;
    }
    m.nowe = reinterpret_cast<Okno* (*)()>(dlsym(m.uchwyt, "tarvo_okno_nowe"));
    m.komunikat = reinterpret_cast<bool (*)(const char*, const char*)>(dlsym(m.uchwyt, "tarvo_okno_komunikat"));
    // Only nowe is required; without komunikat the window still works and okienko_bledu returns
    // false.
    if (!m.nowe) m.blad = "moduł okna " + plik.string() + " jest niekompletny";
    return m;
  }();
  return m;
}

}  // namespace

fs::path katalog_gui() {
  const fs::path kandydat = core::katalog_zasobow().parent_path() / "gui";
  std::error_code ec;
  // With ec an unreadable folder counts as having no page and does not throw.
  if (fs::exists(kandydat / "index.html", ec)) return kandydat;
  return fs::absolute(core::katalog_programu());
}

std::unique_ptr<Okno> nowe_okno() {
  const Modul& m = modul();
  if (!m.nowe) throw std::runtime_error(m.blad);
  return std::unique_ptr<Okno>(m.nowe());
}

bool okienko_bledu(const std::string& tytul, const std::string& tekst) {
  const Modul& m = modul();
  return m.komunikat && m.komunikat(tytul.c_str(), tekst.c_str());
}

namespace {

// After the window closed: a call still at work (a typesetting, say) would run on while the
// program's globals are torn down. Give running calls a moment, then end the process at once,
// after the preview's clean-up.
int po_zamknieciu(const Api& api, int kod) {
  // Waits at most 20 times 100 ms, two seconds in all, and stops early once no call is running.
  for (int i = 0; i < 20 && api._w_toku.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (api._w_toku.load() == 0) return kod;
  // _Exit runs no atexit handlers, where the preview's clean-up is registered, and need not flush
  // stdio, so both are done by hand first.
  sprzatnij_podglad();
  std::fflush(nullptr);
  std::_Exit(kod);
}

}  // namespace

ParametryOkna parametry_okna(const std::shared_ptr<Api>& api) {
  ParametryOkna p;
  p.tytul = NAZWA_PRODUKTU;
  p.strona = (katalog_gui() / "index.html").string();
  p.szer = 1360;
  p.wys = 820;
  p.min_szer = 880;
  p.min_wys = 600;
  p.tlo = "#F7F5F0";
  p.zaznaczanie = false;
  p.nazwy = Api::nazwy();
  p.csp = CSP_STRONY;
  // The handler holds its own shared pointer, so the Api lives as long as any copy of the handler.
  p.obsluga = [api](const std::string& w) { return api->obsluz(w); };
  return p;
}

int uruchom(const std::optional<std::vector<std::string>>& argumenty) {
  // 1.
  std::unique_ptr<Okno> okno = nowe_okno();
  // 2-3.
  const std::vector<std::string> args = argumenty.value_or(std::vector<std::string>{});
  std::optional<fs::path> plik_wyniku;
  auto it = std::find(args.begin(), args.end(), AUTOTEST);
  if (it != args.end()) {
    // The argument after the flag is the result file; a flag standing last falls back to
    // PLIK_AUTOTESTU.
    std::string nazwa = (it + 1 != args.end()) ? *(it + 1) : PLIK_AUTOTESTU;
    // weakly_canonical accepts a file that does not exist yet, which is usual for a result still
    // to be written.
    plik_wyniku = fs::weakly_canonical(fs::absolute(nazwa));
  }
  // 4. Shared, so that call threads still running when the window closes keep it alive.
  auto api = std::make_shared<Api>();
  // 5.
  okno->utworz(parametry_okna(api));
  // 6.
  api->_okno = okno.get();
  // 7.
  if (!plik_wyniku) {
    okno->petla({});
    return po_zamknieciu(*api, 0);
  }
  // 8.
  auto werdykt = std::make_shared<Werdykt>();
  Okno* o = okno.get();
  const fs::path plik = *plik_wyniku;
  okno->petla([o, plik, werdykt] { _autotest_okna(*o, plik, *werdykt); });
  // The self-test writes its verdict before it closes the window, so a loop ended by that close
  // finds it filled in.
  const bool ok = werdykt->ok();
  // Call threads may still hold the window; it is left to the process's end.
  okno.release();
  return po_zamknieciu(*api, ok ? 0 : 1);
}

// ---- Self-test ----

namespace {

// One query of the page from a thread of its own, waited for at most `limit`.
std::optional<std::string> odpytaj(Okno& okno, std::chrono::milliseconds limit) {
  // Owned by both the asking thread and the waiter: an answer that comes after the time limit
  // still lands in live memory.
  struct Skrzynka {
    std::mutex m;
    std::condition_variable cv;
    bool koniec = false;
    std::optional<std::string> wartosc;
  };
  auto s = std::make_shared<Skrzynka>();
  std::thread([&okno, s] {
    std::optional<std::string> v;
    try {
      v = okno.wykonaj_js(SKRYPT_STANU_OKNA);
    } catch (...) {
      // A page that cannot answer has no state to keep; the waiter sees none.
    }
    std::lock_guard<std::mutex> l(s->m);
    s->wartosc = std::move(v);
    s->koniec = true;
    s->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(s->m);
  // The predicate covers an answer that came before the wait began, and spurious wake-ups.
  s->cv.wait_for(l, limit, [&] { return s->koniec; });
  return s->koniec ? s->wartosc : std::nullopt;
}

double sekundy_od(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void _autotest_okna(Okno& okno, const fs::path& plik_wyniku, Werdykt& wynik, double limit_s,
                    std::function<void(int)> zakoncz) {
  // Callers may pass their own ending, one that returns; the default ends the process on the spot.
  if (!zakoncz)
    zakoncz = [](int kod) {
      std::fflush(nullptr);
      std::_Exit(kod);
    };
  const auto t0 = std::chrono::steady_clock::now();
  const auto termin =
      t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit_s));
  const std::string oczekiwana = NAZWA_PRODUKTU;
  auto stan = std::make_shared<Wspolne<ojson>>(
      ojson{{"znacznik", nullptr}, {"tresc_bledu", "przekroczony czas oczekiwania na okno"}});

  // Computes the verdict and writes the result file; false when the file could not be written.
  auto zapisz = [&wynik, stan, t0, oczekiwana, plik_wyniku]() -> bool {
    // Rounded to tenths: 12.34 s becomes 123.4, then 123, then 12.3.
    const double sek = std::round(sekundy_od(t0) * 10.0) / 10.0;
    auto [kroje_ok, kroje] = core::samokontrola();
    ojson s = *stan->get();
    std::string tekst;
    {
      std::lock_guard<std::mutex> l(wynik.m);
      wynik.mapa["sekund"] = sek;
      wynik.mapa["oczekiwana_nazwa"] = oczekiwana;
      wynik.mapa["kroje"] = kroje;
      // All three must hold: the ready marker, the expected product name and the typeface check. A
      // missing key reads as null and so fails the comparison.
      const bool ok = s.is_object() && s.value("znacznik", ojson()) == "gotowy" &&
                      s.value("nazwa", ojson()) == oczekiwana && kroje_ok;
      wynik.mapa["ok"] = ok;
      wynik.mapa["stan"] = s;
      tekst = util::dump_stored(wynik.mapa);
    }
    try {
      util::write_atomic(plik_wyniku, tekst);
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "AUTOTEST OKNA: nie udało się zapisać wyniku %s: %s\n", plik_wyniku.c_str(), e.what());
      std::lock_guard<std::mutex> l(wynik.m);
      // A result that could not be written counts as a failure, so the exit code becomes 1.
      wynik.mapa["ok"] = false;
      return false;
    }
  };

  // The watchdog ends the process even when closing the window blocks.
  const double czuwanie = limit_s + 30.0;
  std::thread([stan, zapisz, czuwanie, &wynik, zakoncz] {
    std::this_thread::sleep_for(std::chrono::duration<double>(czuwanie));
    ojson s = *stan->get();
    // The note explains the forced end but does not alter the verdict, which zapisz works out
    // again from the same state.
    if (s.is_object() && !s.contains("uwaga")) s["uwaga"] = "strażnik: okno nie odpowiadało, program zamknięty siłą";
    stan->set(s);
    zapisz();
    zakoncz(wynik.ok() ? 0 : 1);
  }).detach();

  while (std::chrono::steady_clock::now() < termin) {
    std::optional<std::string> odp = odpytaj(okno, std::chrono::seconds(10));
    if (!odp || odp->empty()) {
      stan->set(ojson{{"znacznik", nullptr}, {"tresc_bledu", "evaluate_js nie odpowiedział w 10 s"}});
    } else {
      try {
        ojson v = ojson::parse(*odp);
        // Valid JSON such as a number or a list is treated like an unreadable answer: recorded,
        // then asked again.
        if (!v.is_object()) throw std::runtime_error("odpowiedź nie jest obiektem JSON");
        stan->set(v);
        const ojson z = v.value("znacznik", ojson());
        // Either marker is final and ends the polling, though only "gotowy" can pass; null means
        // the page is still loading.
        if (z == "gotowy" || z == "blad") break;
      } catch (const std::exception& e) {
        stan->set(ojson{{"znacznik", nullptr}, {"tresc_bledu", std::string("evaluate_js: ") + e.what()}});
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  zapisz();
  okno.zamknij();
  // The process gets five seconds to end by itself after the close; if it is still running, it is
  // ended with the same verdict.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  zakoncz(wynik.ok() ? 0 : 1);
}

}  // namespace tarvo::gui
