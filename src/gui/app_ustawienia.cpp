// The bridge's settings step: the window's settings read into the typesetter's answers, the
// automatic size and margins, the page preview, templates and typefaces.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "core/przebieg/bundle.hpp"
#include "core/sklad/kroje.hpp"
#include "core/sklad/odpowiedzi.hpp"
#include "core/druk/prepress.hpp"
#include "core/sklad/presets.hpp"
#include "core/sklad/szablony.hpp"
#include "core/sklad/typst_out.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "util/bledy.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using core::Answers;
using core::Book;
using namespace detail;

namespace {

ojson pominiety() { return ojson{{"pominiety", true}}; }

// The switch rule of the settings: off for false, null, 0, "", [] and {}.
bool wlaczony(const ojson& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object())
    return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
  return true;
}

std::optional<double> czytaj_liczbe(std::string_view t) {
  std::string s = util::strip(t);
  std::string_view v = s;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return d;
}

// A number of the settings: a JSON number, or a text that reads as one with a decimal point.
double liczba(const ojson& v, const char* klucz) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string())
    if (auto d = czytaj_liczbe(v.get_ref<const std::string&>())) return *d;
  throw std::invalid_argument(std::string("Ustawienie „") + klucz + "” nie jest liczbą: " + v.dump());
}

std::string pierwsze_znaki(const std::string& s, std::size_t n) {
  std::size_t i = 0, cp = 0;
  while (i < s.size() && cp < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++cp;
  }
  return s.substr(0, i);
}

ojson z_mapy(const ojson& d, const char* klucz) {
  auto it = d.find(klucz);
  return it == d.end() ? ojson() : *it;
}

bool obecny(const ojson& d, const char* klucz) { return d.find(klucz) != d.end(); }

// A required text of the settings: absent gives "", anything but a string fails the conversion.
std::string tekst_ustawienia(const ojson& d, const char* klucz) {
  auto it = d.find(klucz);
  if (it == d.end()) return "";
  if (!it->is_string()) throw std::invalid_argument(std::string("Ustawienie „") + klucz + "” musi być tekstem.");
  return it->get<std::string>();
}

void nie_lista(const ojson& v, const char* klucz) {
  if (v.is_array() || v.is_object())
    throw std::invalid_argument(std::string("Ustawienie „") + klucz + "” nie może być listą ani mapą.");
}

std::string data_url(const char* typ, const std::string& bajty) {
  return std::string("data:") + typ + ";base64," + util::base64(bajty);
}

}  // namespace

// ---- Settings ----

namespace {

bool pusty_tekst(const ojson& v) { return v.is_string() && v.get_ref<const std::string&>().empty(); }

bool wsrod(const core::PoleOkna& p, const std::string& t) {
  if (!p.dozwolone) return true;
  const auto d = p.dozwolone();
  return std::find(d.begin(), d.end(), t) != d.end();
}

// One row's value from the window's map (nullopt: the key is absent), as its way of being sent
// says; a null answer leaves the row as it is (absent from the layout's fine-tuning).
ojson z_okna(const core::PoleOkna& p, const std::optional<ojson>& wyslana, const ojson& domyslnie) {
  const std::string klucz(p.klucz);
  const ojson v = wyslana.value_or(ojson());
  switch (p.jak) {
    case core::Okno::tekst:
      if (!wyslana) return "";
      if (!v.is_string()) throw std::invalid_argument("Ustawienie „" + klucz + "” musi być tekstem.");
      return util::strip(v.get<std::string>());
    case core::Okno::podpis:
      if (!v.is_null() && !v.is_string()) throw std::invalid_argument("Ustawienie „" + klucz + "” musi być tekstem.");
      return pierwsze_znaki(util::join(util::split_ws(v.is_string() ? v.get<std::string>() : ""), " "), 80);
    case core::Okno::jak_wyslano: {
      if (v.is_null()) return domyslnie;
      nie_lista(v, klucz.c_str());
      const std::string t = jako_tekst(v);
      return wsrod(p, t) ? ojson(t) : domyslnie;
    }
    case core::Okno::wybor: return v.is_string() && wsrod(p, v.get<std::string>()) ? v : domyslnie;
    case core::Okno::przelacznik: return wlaczony(v);
    case core::Okno::tekst_wlaczony: return wlaczony(v) ? util::strip(jako_tekst(v)) : "";
    case core::Okno::tektura: {
      // Nothing sent (off, 0, empty) or no number keeps the default.
      if (!wlaczony(v)) return domyslnie;
      try {
        return liczba(v, klucz.c_str());
      } catch (const std::invalid_argument&) { return domyslnie; }
    }
    case core::Okno::struktura: {
      ojson out = ojson::object();
      if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!it->is_object()) continue;
          ojson e = ojson::object();
          for (const char* k : {"typ", "tytul"})
            if (it->contains(k)) e[k] = (*it)[k];
          out[it.key()] = e;
        }
      } else if (wlaczony(v)) {
        throw std::invalid_argument("Ustawienie „" + klucz + "” musi być mapą.");
      }
      return out;
    }
    case core::Okno::teksty: {
      ojson out = ojson::object();
      if (v.is_object())
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!it->is_string()) continue;
          std::string t = util::strip(it->get<std::string>());
          if (!t.empty()) out[it.key()] = t;
        }
      return out;
    }
    case core::Okno::material:
      // The key as sent; the material is made with the binding once every row is read.
      if (v.is_null()) return "";
      nie_lista(v, klucz.c_str());
      return jako_tekst(v);
    case core::Okno::wartosc: return v.is_null() ? domyslnie : v;
    case core::Okno::liczba: return wyslana ? ojson(liczba(v, klucz.c_str())) : domyslnie;
    case core::Okno::liczba_auto: return v.is_null() || pusty_tekst(v) ? ojson() : ojson(liczba(v, klucz.c_str()));
    case core::Okno::mm_auto: {
      if (v.is_null() || pusty_tekst(v)) return ojson();
      const auto mm = czytaj_liczbe(util::replace_all(jako_tekst(v), ",", "."));
      return mm ? ojson(*mm) : ojson();
    }
    case core::Okno::nazwa:
      if (v.is_string()) {
        std::string t = util::strip(v.get<std::string>());
        return t.empty() ? ojson() : ojson(t);
      }
      if (wlaczony(v)) throw std::invalid_argument("Ustawienie „" + klucz + "” musi być tekstem.");
      return ojson();
    case core::Okno::wybor_ukladu:
      nie_lista(v, klucz.c_str());
      return v.is_string() && wsrod(p, v.get<std::string>()) ? v : ojson();
  }
  return domyslnie;
}

// The value under a window key; "marginesy.gora" is a key of the map "marginesy", which must be
// a map when it is sent at all.
std::optional<ojson> wyslane(const ojson& d, std::string_view klucz) {
  const auto kropka = klucz.find('.');
  const ojson* m = &d;
  if (kropka != std::string_view::npos) {
    const std::string mapa(klucz.substr(0, kropka));
    auto it = d.find(mapa);
    if (it == d.end() || !it->is_object()) {
      if (it != d.end() && wlaczony(*it)) throw std::invalid_argument("Ustawienie „" + mapa + "” musi być mapą.");
      return std::nullopt;
    }
    m = &*it;
    klucz.remove_prefix(kropka + 1);
  }
  auto it = m->find(std::string(klucz));
  if (it == m->end()) return std::nullopt;
  return *it;
}

ojson domyslna(std::string_view klucz) {
  const ojson& d = core::okno_domyslne();
  const auto kropka = klucz.find('.');
  if (kropka == std::string_view::npos) return z_mapy(d, std::string(klucz).c_str());
  return z_mapy(d[std::string(klucz.substr(0, kropka))], std::string(klucz.substr(kropka + 1)).c_str());
}

}  // namespace

Answers _answers(Api& api, const ojson& wejscie) {
  if (!wejscie.is_null() && !wejscie.is_object()) throw std::invalid_argument("Ustawienia okna muszą być mapą.");
  const ojson d = wejscie.is_object() ? wejscie : ojson::object();

  fs::path sciezka;
  std::string s = obecny(d, "sciezka") ? tekst_ustawienia(d, "sciezka") : "";
  if (!s.empty())
    sciezka = s;
  else if (auto r = api._rekopis.get())
    sciezka = *r;
  else
    sciezka = "ksiazka";

  Answers a;
  if (auto szac = api._stron_szacunek.get(); szac && *szac != 0) a.pages_estimate = *szac;
  // The book's own words come first: a problem report of a later failure still names this call's.
  {
    ojson zgloszenie = ojson::object();
    for (const char* k : {"format", "font", "tytul", "autor", "wydawca", "lamacz"})
      zgloszenie[k] = jako_tekst(z_mapy(d, k));
    for (const auto& p : core::okno_odpowiedzi_pola())
      if (p.klucz == "tytul" || p.klucz == "autor" || p.klucz == "wydawca")
        zgloszenie[std::string(p.klucz)] = z_okna(p, wyslane(d, p.klucz), "");
    if (zgloszenie["tytul"] == "") zgloszenie["tytul"] = sciezka.stem().string();
    api._ustawienia_zgloszenia.set(zgloszenie);
  }

  // Every answer the window sends, through its row, into the record's stored map.
  ojson mapa = core::to_json(a);
  for (const auto& p : core::okno_odpowiedzi_pola()) {
    ojson v = z_okna(p, wyslane(d, p.klucz), domyslna(p.klucz));
    // A number outside its row's limits is refused as the command line and the project file refuse it.
    if (v.is_number())
      if (const std::string b = core::sprawdz_odpowiedz(*util::pole(core::answers_pola(), p.pole), v.get<double>());
          !b.empty())
        throw std::invalid_argument("Ustawienie „" + std::string(p.klucz) + "”: " + b + ".");
    if (!v.is_null()) mapa[std::string(p.pole)] = std::move(v);
  }
  a = core::answers_from_json(mapa);
  // The trim is resolved here, where its key enters: an unknown one is refused in the words every face uses.
  a.trim = core::Trim(a.trim).key();
  if (a.title.empty()) a.title = sciezka.stem().string();
  a.targets = core::targets_for(a.target);
  a.cover_stock = core::material_dla(a.binding, a.cover_stock);

  // The layout's fields go into the fine-tuning, which wins over the layout rules.
  ojson ov = ojson::object();
  for (const auto& p : core::okno_ukladu_pola()) {
    ojson v = z_okna(p, wyslane(d, p.klucz), domyslna(p.klucz));
    if (!v.is_null()) ov[std::string(p.pole)] = std::move(v);
  }
  a.overrides = ov;
  return a;
}

double Api::stopien_auto(const ojson& d) {
  ojson kopia = d.is_object() ? d : ojson::object();
  kopia["stopien"] = nullptr;
  return core::build_layout(_answers(*this, kopia)).size_pt;
}

ojson Api::marginesy_auto(const ojson& d) {
  ojson kopia = d.is_object() ? d : ojson::object();
  kopia["marginesy"] = ojson::object();
  const core::Layout lay = core::build_layout(_answers(*this, kopia));
  return ojson{{"gora", lay.margin_top_mm},
               {"dol", lay.margin_bottom_mm},
               {"wew", lay.margin_inner_mm},
               {"zew", lay.margin_outer_mm}};
}

// ---- Page preview ----

namespace {

ojson opis_podgladu(const core::podglad::Podglad& p) {
  ojson rozdzialy = ojson::array();
  for (const auto& [t, s] : p.rozdzialy) rozdzialy.push_back(ojson::array({t, s}));
  ojson uwagi = ojson::array();
  for (std::size_t i = 0; i < p.uwagi.size() && i < 3; ++i) uwagi.push_back(p.uwagi[i]);
  return ojson{{"stron", p.stron}, {"rozdzialy", rozdzialy}, {"uwagi", uwagi}};
}

}  // namespace

ojson Api::podglad(const ojson& d) {
  auto book = _ksiazka.get();
  if (!book) return blad("Najpierw wczytaj rękopis.");
  const long long pokolenie = ++_pokolenie_stron;
  {
    // Whoever waits for the fitted pages of an older preview waits no more.
    std::lock_guard<std::mutex> lock(_blokada_dopasowania);
  }
  _koniec_dopasowania.notify_all();
  // This preview's fitting has ended (or there is none): told once, to whoever waits for it.
  auto koniec = [pokolenie](std::string blad) {
    {
      std::lock_guard<std::mutex> lock(_blokada_dopasowania);
      if (pokolenie >= _dopasowane_pokolenie) {
        _dopasowane_pokolenie = pokolenie;
        _blad_dopasowania = std::move(blad);
      }
    }
    _koniec_dopasowania.notify_all();
  };
  struct BezDopasowania {
    std::function<void(std::string)> powiedz;
    bool w_tle = false;
    ~BezDopasowania() {
      if (!w_tle) powiedz("");
    }
  } bez{koniec};
  Answers a;
  try {
    a = _answers(*this, d);
  } catch (const std::exception& e) { return blad_z(e); }
  core::podglad::Podglad nowy;
  {
    std::unique_lock<std::mutex> lock(_blokada_stron);
    if (_pokolenie_stron.load() != pokolenie) return pominiety();
    fs::path katalog;
    try {
      katalog = nowy_katalog_tymczasowy("tarvo-strony-");
      // The last preview of this book tells its page count, so its inner margin needs no sample.
      auto poprzedni = _podglad_stron.get();
      core::podglad::Opcje opcje;
      if (poprzedni && _ksiazka_podgladu.load() == book.get()) opcje.poprzedni = poprzedni.get();
      nowy = _sklad_podgladu(*book, a, katalog, opcje);
    } catch (const std::exception& e) {
      // The previous preview stays current; this one's folder goes.
      if (!katalog.empty()) usun_cicho(katalog);
      return blad_z(e);
    }
    auto stary = _podglad_stron.exchange(std::make_shared<const core::podglad::Podglad>(nowy));
    _ksiazka_podgladu.store(book.get());
    if (stary) {
      usun_cicho(stary->pdf.parent_path());
    } else {
      static std::once_flag raz;
      std::call_once(raz, [] { std::atexit(sprzatnij_podglad); });
    }
  }
  ojson out = opis_podgladu(nowy);
  if (!core::podglad::do_dopasowania(nowy) || !_dopasowanie_podgladu) return out;

  // The fitted pages follow in the background, on the compiler's second lane, so the next
  // settings change is typeset at once beside them; a newer preview makes them useless.
  auto dopasuj = _dopasowanie_podgladu;
  auto ten = [pokolenie] { return _pokolenie_stron.load() == pokolenie; };
  auto praca = [book, a, nowy, dopasuj, ten, koniec] {
    fs::path katalog;
    std::string blad;
    try {
      if (ten()) {
        core::export_::DrugiPas pas;
        katalog = nowy_katalog_tymczasowy("tarvo-strony-");
        core::podglad::Podglad gotowy = dopasuj(*book, a, nowy, katalog);
        std::lock_guard<std::mutex> lock(_blokada_stron);
        if (ten()) {
          auto stary = _podglad_stron.exchange(std::make_shared<const core::podglad::Podglad>(std::move(gotowy)));
          if (stary) usun_cicho(stary->pdf.parent_path());
          katalog.clear();
        }
      }
    } catch (const std::exception& e) {
      // The pages without fitting stay; the window learns why no others came.
      blad = util::error_trace(e);
    }
    if (!katalog.empty()) usun_cicho(katalog);
    koniec(std::move(blad));
  };
  try {
    ++dopasowania_w_tle;
    std::thread([praca] {
      praca();
      --dopasowania_w_tle;
    }).detach();
    bez.w_tle = true;
    out["dopasowanie"] = true;
  } catch (const std::exception&) {
    --dopasowania_w_tle;  // no thread to be had: the pages without fitting stay, and none are announced
  }
  return out;
}

ojson Api::podglad_dopasowany() {
  const long long pokolenie = _pokolenie_stron.load();
  {
    std::unique_lock<std::mutex> lock(_blokada_dopasowania);
    _koniec_dopasowania.wait(
        lock, [&] { return _dopasowane_pokolenie >= pokolenie || _pokolenie_stron.load() != pokolenie; });
    if (_pokolenie_stron.load() == pokolenie && _dopasowane_pokolenie == pokolenie && !_blad_dopasowania.empty())
      return blad(_blad_dopasowania);
  }
  auto p = _podglad_stron.get();
  if (_pokolenie_stron.load() != pokolenie || !p || !p->dopasowany) return pominiety();
  return opis_podgladu(*p);
}

ojson Api::podglad_strony(const ojson& nry, const ojson& zadanie, const ojson& szer) {
  int szer_px = 460;
  if (!szer.is_null()) {
    if (!szer.is_number() || !std::isfinite(szer.get<double>()))
      throw BladWywolania("Szerokość stron musi być liczbą.");
    szer_px = int(std::clamp(std::lround(szer.get<double>()), 120L, 2000L));
  }
  std::optional<long long> z;
  if (!zadanie.is_null()) {
    if (!zadanie.is_number()) throw BladWywolania("Numer żądania stron musi być liczbą.");
    z = zadanie.is_number_float() ? (long long)std::floor(zadanie.get<double>()) : zadanie.get<long long>();
    long long cur = _zadanie_stron.load();
    while (true) {
      if (*z < cur) return pominiety();
      if (_zadanie_stron.compare_exchange_weak(cur, *z)) break;
    }
  }
  if (!_ksiazka.get()) return ojson{{"strony", ojson::object()}};
  std::unique_lock<std::mutex> lock(_blokada_stron);
  if (z && *z < _zadanie_stron.load()) return pominiety();
  auto p = _podglad_stron.get();
  if (!p) return ojson{{"strony", ojson::object()}};
  if (!nry.is_null() && !nry.is_array()) throw BladWywolania("Numery stron muszą być listą.");
  ojson strony = ojson::object(), bledy = ojson::object();
  for (std::size_t i = 0; i < nry.size() && i < 8 && nry.is_array(); ++i) {
    const ojson& v = nry[i];
    std::optional<long long> nr;
    if (v.is_number_float())
      nr = (long long)std::trunc(v.get<double>());
    else if (v.is_number())
      nr = v.get<long long>();
    else if (v.is_string()) {
      std::string t = util::strip(v.get<std::string>());
      std::string_view sv = t;
      bool minus = false;
      if (!sv.empty() && (sv[0] == '+' || sv[0] == '-')) {
        minus = sv[0] == '-';
        sv.remove_prefix(1);
      }
      long long n = 0;
      auto [ptr, ec] = std::from_chars(sv.data(), sv.data() + sv.size(), n);
      if (!sv.empty() && ec == std::errc() && ptr == sv.data() + sv.size()) nr = minus ? -n : n;
    }
    if (!nr || *nr < 1 || *nr > p->stron) continue;
    // A page that cannot be drawn is told with its reason; the others still come.
    try {
      strony[std::to_string(*nr)] = data_url("image/jpeg", core::podglad::strona_obraz(*p, *nr, szer_px));
    } catch (const std::exception& e) {
      bledy[std::to_string(*nr)] = "Nie udało się pokazać strony " + std::to_string(*nr) + ": " + e.what();
    }
  }
  ojson r{{"strony", strony}};
  if (!bledy.empty()) r["bledy"] = bledy;
  return r;
}

// ---- Templates and typefaces ----

// The lookups say when they failed: an empty list would read as "there are none".
ojson Api::szablony() {
  try {
    return ojson(core::szablony::lista());
  } catch (const std::exception& e) { return blad(std::string("Nie udało się odczytać listy szablonów: ") + e.what()); }
}

ojson Api::zapisz_szablon(const ojson& nazwa, const ojson& d) {
  try {
    std::optional<std::string> n;
    if (!nazwa.is_null()) n = tekst_arg(nazwa, "nazwa");
    return core::szablony::zapisz(n, d.is_object() ? d : ojson::object());
  } catch (const std::exception& e) { return blad(std::string("Nie udało się zapisać szablonu: ") + e.what()); }
}

ojson Api::wczytaj_szablon(const ojson& nazwa) {
  std::optional<std::string> n;
  if (!nazwa.is_null()) n = tekst_arg(nazwa, "nazwa");
  auto r = core::szablony::wczytaj(n);
  if (!r) return blad("Nie ma takiego szablonu.");
  return *r;
}

ojson Api::probka_kroju(const ojson& rodzina) {
  std::optional<std::string> png;
  try {
    png = core::probka_png(tekst_arg(rodzina, "rodzina", true));
  } catch (const std::exception& e) { return blad(std::string("Nie udało się przygotować próbki kroju: ") + e.what()); }
  if (!png || png->empty()) return ojson::object();
  return ojson{{"png", data_url("image/png", *png)}};
}

ojson Api::kroje_windows() {
  try {
    return core::kroje_windows();
  } catch (const std::exception& e) { return blad(std::string("Nie udało się przejrzeć krojów systemu: ") + e.what()); }
}

ojson Api::dodaj_kroj(const ojson& rodzina) {
  ojson r;
  try {
    r = core::dodaj_z_windows(tekst_arg(rodzina, "rodzina"));
  } catch (const std::exception& e) { return blad(std::string("Nie udało się dodać kroju: ") + e.what()); }
  if (util::get_bool(r, "ok", false)) r["kroje_wlasne"] = ojson(core::wlasne());
  return r;
}

}  // namespace tarvo::gui
