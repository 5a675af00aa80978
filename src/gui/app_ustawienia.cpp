// The bridge's settings step: the window's settings read into the typesetter's answers, the
// automatic size and margins, the page preview, templates and typefaces.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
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

const std::vector<std::pair<std::string, std::string>> MARGINESY = {
    {"gora", "margin_top_mm"}, {"dol", "margin_bottom_mm"}, {"wew", "margin_inner_mm"}, {"zew", "margin_outer_mm"}};

const std::vector<std::string> PRZERWY_SCEN = {"* * *", "\u2042", "\u00a7", "~", ""};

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

// A value "taken as sent" into a text field: a text as it is, absent or none the default.
std::string jak_wyslano(const ojson& d, const char* klucz, const std::string& domyslnie) {
  ojson v = z_mapy(d, klucz);
  if (v.is_null()) return domyslnie;
  nie_lista(v, klucz);
  return jako_tekst(v);
}

std::string data_url(const char* typ, const std::string& bajty) {
  return std::string("data:") + typ + ";base64," + util::base64(bajty);
}

}  // namespace

// ---- Settings ----

Answers _answers(Api& api, const ojson& wejscie) {
  if (!wejscie.is_null() && !wejscie.is_object()) throw std::invalid_argument("Ustawienia okna muszą być mapą.");
  const ojson d = wejscie.is_object() ? wejscie : ojson::object();

  // 1.
  fs::path sciezka;
  std::string s = obecny(d, "sciezka") ? tekst_ustawienia(d, "sciezka") : "";
  if (!s.empty())
    sciezka = s;
  else if (auto r = api._rekopis.get())
    sciezka = *r;
  else
    sciezka = "ksiazka";

  // 2.
  Answers a;
  if (auto szac = api._stron_szacunek.get(); szac && *szac != 0) a.pages_estimate = *szac;

  // 3.
  a.author = util::strip(tekst_ustawienia(d, "autor"));
  a.title = util::strip(tekst_ustawienia(d, "tytul"));
  if (a.title.empty()) a.title = sciezka.stem().string();
  a.publisher = util::strip(tekst_ustawienia(d, "wydawca"));

  // 4. Replaced before the rest is read, so a later failure still leaves this call's values.
  api._ustawienia_zgloszenia.set(ojson{{"format", jako_tekst(z_mapy(d, "format"))},
                                       {"font", jako_tekst(z_mapy(d, "font"))},
                                       {"tytul", a.title},
                                       {"autor", a.author},
                                       {"wydawca", a.publisher},
                                       {"lamacz", jako_tekst(z_mapy(d, "lamacz"))}});

  // 5.
  a.isbn = util::strip(tekst_ustawienia(d, "isbn"));
  {
    ojson l = z_mapy(d, "lamacz");
    if (!l.is_null() && !l.is_string()) throw std::invalid_argument("Ustawienie „lamacz” musi być tekstem.");
    a.typesetter = pierwsze_znaki(util::join(util::split_ws(l.is_string() ? l.get<std::string>() : ""), " "), 80);
  }
  a.year = util::strip(tekst_ustawienia(d, "rok"));
  a.target = jak_wyslano(d, "cel", a.target);
  a.targets = core::targets_for(a.target);
  a.genre = jak_wyslano(d, "gatunek", a.genre);
  a.audience = jak_wyslano(d, "odbiorca", a.audience);
  a.trim = core::Trim(jak_wyslano(d, "format", a.trim)).key();
  a.running_head = jak_wyslano(d, "pagina", "autor_rozdzial");
  a.paper_key = jak_wyslano(d, "papier", a.paper_key);
  {
    std::string o = jak_wyslano(d, "oprawa", a.binding);
    if (core::BINDINGS.contains(o)) a.binding = o;
  }
  a.cover_stock = core::material_dla(a.binding, jak_wyslano(d, "karton", ""));
  {
    // Nothing sent (off, 0, empty) or no number keeps the default; a number outside the row's
    // limits is refused as the command line and the project file refuse it.
    const auto& pole = *util::pole(core::answers_pola(), "board_mm");
    const std::string klucz(core::okno_odpowiedzi(pole.name));
    ojson t = z_mapy(d, klucz.c_str());
    if (wlaczony(t)) {
      double mm = a.board_mm;
      try {
        mm = liczba(t, "tektura");
      } catch (const std::invalid_argument&) { mm = a.board_mm; }  // not a number: the default
      if (const std::string b = core::sprawdz_odpowiedz(pole, mm); !b.empty())
        throw std::invalid_argument("Ustawienie „" + klucz + "”: " + b + ".");
      if (mm == mm) a.board_mm = mm;
    }
  }
  a.title_page = wlaczony(z_mapy(d, "strona_tytulowa"));
  a.colophon = wlaczony(z_mapy(d, "strona_redakcyjna"));
  {
    ojson st = z_mapy(d, "struktura");
    ojson out = ojson::object();
    if (st.is_object()) {
      for (auto it = st.begin(); it != st.end(); ++it) {
        if (!it->is_object()) continue;
        ojson e = ojson::object();
        for (const char* k : {"typ", "tytul"})
          if (it->contains(k)) e[k] = (*it)[k];
        out[it.key()] = e;
      }
    } else if (wlaczony(st)) {
      throw std::invalid_argument("Ustawienie „struktura” musi być mapą.");
    }
    a.struktura = out;
  }
  a.bez_rozdzialow = wlaczony(z_mapy(d, "bez_rozdzialow"));

  ojson ov = ojson::object();
  {
    ojson f = z_mapy(d, "font");
    ov["font"] = f.is_null() ? ojson("Literata") : f;
  }
  ov["leading"] = obecny(d, "leading") ? liczba(d["leading"], "leading") : 1.42;
  ov["indent_em"] = obecny(d, "indent") ? liczba(d["indent"], "indent") : 1.2;
  ov["para_spacing_em"] = obecny(d, "odstep") ? liczba(d["odstep"], "odstep") : 0.0;
  {
    ojson st = z_mapy(d, "stopien");
    if (!st.is_null() && !(st.is_string() && st.get_ref<const std::string&>().empty()))
      ov["size_pt"] = liczba(st, "stopien");
  }
  {
    ojson m = z_mapy(d, "marginesy");
    if (m.is_object()) {
      for (const auto& [klucz, pole] : MARGINESY) {
        auto it = m.find(klucz);
        if (it == m.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty())) continue;
        std::string t = util::replace_all(jako_tekst(*it), ",", ".");
        if (auto v = czytaj_liczbe(t)) ov[pole] = *v;
      }
    } else if (wlaczony(m)) {
      throw std::invalid_argument("Ustawienie „marginesy” musi być mapą.");
    }
  }
  for (const char* k : {"dedykacja", "motto", "motto_autor"}) {
    ojson v = z_mapy(d, k);
    std::string t = wlaczony(v) ? util::strip(jako_tekst(v)) : "";
    if (std::string_view(k) == "dedykacja")
      a.dedykacja = t;
    else if (std::string_view(k) == "motto")
      a.motto = t;
    else
      a.motto_autor = t;
  }
  {
    ojson v = z_mapy(d, "spis");
    std::string t = v.is_string() ? v.get<std::string>() : "";
    a.spis = (t == "poczatek" || t == "koniec") ? t : "brak";
  }
  {
    ojson v = z_mapy(d, "spis_tytuly");
    ojson out = ojson::object();
    if (v.is_object())
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it->is_string()) continue;
        std::string t = util::strip(it->get<std::string>());
        if (!t.empty()) out[it.key()] = t;
      }
    a.spis_tytuly = out;
  }
  {
    ojson v = z_mapy(d, "otwarcie");
    std::string t = v.is_string() ? v.get<std::string>() : "";
    a.otwarcie = (t == "numer" || t == "rzymski" || t == "tytul") ? t : "tekst";
  }
  a.ozdobnik = wlaczony(z_mapy(d, "ozdobnik"));
  a.dropcap = wlaczony(z_mapy(d, "inicjal"));
  {
    ojson v = z_mapy(d, "przerwa_sceny");
    std::string t = v.is_string() ? v.get<std::string>() : "* * *";
    a.przerwa_sceny = std::find(PRZERWY_SCEN.begin(), PRZERWY_SCEN.end(), t) != PRZERWY_SCEN.end() ? t : "* * *";
  }
  {
    ojson v = z_mapy(d, "font_tytulow");
    if (v.is_string()) {
      std::string t = util::strip(v.get<std::string>());
      if (!t.empty()) ov["heading_font"] = t;
    } else if (wlaczony(v)) {
      throw std::invalid_argument("Ustawienie „font_tytulow” musi być tekstem.");
    }
  }
  {
    ojson v = z_mapy(d, "pagina_wyrownanie");
    nie_lista(v, "pagina_wyrownanie");
    if (v.is_string() && szukaj(core::RUNNING_HEAD_ALIGN, v.get_ref<const std::string&>()))
      ov["running_head_align"] = v;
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
