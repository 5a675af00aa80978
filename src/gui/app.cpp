#include "gui/app.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/aktualizacje.hpp"
#include "core/bundle.hpp"
#include "core/isbn.hpp"
#include "core/konsola.hpp"
#include "core/kontrola.hpp"
#include "core/kroje.hpp"
#include "core/pipeline.hpp"
#include "core/pisownia.hpp"
#include "core/druk/prepress.hpp"
#include "core/projekt.hpp"
#include "core/przyklad.hpp"
#include "core/struktura.hpp"
#include "core/szablony.hpp"
#include "core/zasoby.hpp"
#include "platform/open.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using core::Answers;
using core::Book;

const char* const SKRYPT_STANU_OKNA =
    "JSON.stringify({\n"
    "  znacznik: document.documentElement.dataset.tarvo || null,\n"
    "  tresc_bledu: document.querySelector('#trescBledu').textContent,\n"
    "  nazwa: document.querySelector('#nazwaProduktu').textContent,\n"
    "  diag: window.__tarvoDiag || null\n"
    "})";

const char* const CSP_STRONY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'";

const char* const BEZPIECZNA_NAZWA = "[^\\w\\s.\\-\u2014()]+";

const std::vector<std::pair<std::string, std::string>> MARGINESY = {
    {"gora", "margin_top_mm"}, {"dol", "margin_bottom_mm"}, {"wew", "margin_inner_mm"}, {"zew", "margin_outer_mm"}};

const std::vector<std::string> PRZERWY_SCEN = {"* * *", "\u2042", "\u00a7", "~", ""};

const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> OPISY_PLIKOW = {
    {"epub", {"EPUB", "Empik, Woblink, Legimi, Publio, Amazon KDP"}},
    {"pdf_druk", {"PDF", "do drukarni — spady i marginesy lustrzane"}},
    {"pdf_ekran", {"PDF", "do czytania na ekranie i sprzedaży bezpośredniej"}},
    {"docx", {"DOCX", "edytowalne archiwum po korekcie"}},
    {"mobi", {"MOBI", "czytniki Kindle"}},
    {"azw3", {"AZW3", "nowsze czytniki Kindle"}},
    {"txt", {"TXT", "czysty tekst"}},
    {"okladka", {"OKŁADKA", "rozkładówka z grzbietem, spady i znaczniki cięcia"}},
};

const std::vector<std::pair<std::string, std::string>> GDZIE_WYSLAC = {
    {"epub", "Wyślij do: Empik / Virtualo, Woblink, Legimi, Publio, Amazon KDP, Google Play Books"},
    {"mobi", "Do wgrania na czytnik Kindle i sprzedaży własnej (KDP przyjmuje EPUB)"},
    {"azw3", "Do wgrania na nowsze czytniki Kindle"},
    {"pdf_ekran", "Dla czytelników: sprzedaż własna, egzemplarze recenzenckie, beta-czytelnicy"},
    {"pdf_druk", "Do drukarni (spady i marginesy lustrzane) — nie dla czytelników"},
    {"docx", "Zapas dla Amazon KDP i archiwum po korekcie"},
    {"txt", "Archiwum i porównywanie wersji"},
    {"okladka", "Do drukarni razem z PDF-em środka"},
};

namespace {

const ojson& NUL() {
  static const ojson n = nullptr;
  return n;
}

template <class V>
const V* szukaj(const std::vector<std::pair<std::string, V>>& t, std::string_view k) {
  for (const auto& [key, v] : t)
    if (key == k) return &v;
  return nullptr;
}

std::string slad(const std::exception& e) { return core::konsola::_slad_bledu(e); }

ojson blad(std::string tekst) { return ojson{{"blad", std::move(tekst)}}; }

ojson pominiety() { return ojson{{"pominiety", true}}; }

// A text argument: none allowed where the call takes none for empty.
std::string tekst_arg(const ojson& v, const char* nazwa, bool nic_wolno = false) {
  if (v.is_string()) return v.get<std::string>();
  if (nic_wolno && v.is_null()) return "";
  throw std::invalid_argument(std::string("argument „") + nazwa + "” musi być tekstem");
}

// The switch rule of the settings: off for false, null, 0, "", [] and {}.
bool wlaczony(const ojson& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty() && !(v.is_string() && v.get_ref<const std::string&>().empty());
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

// The text form of any value, as the settings write values that must become text.
std::string jako_tekst(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return util::format_float(v.get<double>());
  return v.dump();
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

void usun_cicho(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

void sprzatnij_podglad() {
  if (auto p = Api::_podglad_stron.get()) usun_cicho(p->pdf.parent_path());
}

// The private folder for dropped files: created 0700, refused when it is a symbolic link, not a
// folder or not the user's own.
fs::path katalog_upuszczonych() {
  const fs::path dir = fs::temp_directory_path() / "Tarvo";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("nie można utworzyć folderu " + dir.string() + ": " + util::describe_errno(errno));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) throw std::runtime_error("nie można odczytać folderu " + dir.string());
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    throw std::runtime_error("folder " + dir.string() + " nie należy do tego użytkownika albo nie jest zwykłym folderem");
  if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0)
    throw std::runtime_error("nie można zabezpieczyć folderu " + dir.string());
  return dir;
}

// Writes through a temporary file created exclusively beside the target, then renames it over the
// target (a link at the target is replaced, never followed).
void zapisz_prywatnie(const fs::path& dir, const fs::path& cel, const std::string& dane) {
  std::string wzor = (dir / ".tarvo-XXXXXX").string();
  int fd = mkostemp(wzor.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("nie można utworzyć pliku: " + util::describe_errno(errno));
  bool ok = true;
  std::size_t off = 0;
  while (off < dane.size()) {
    ssize_t n = ::write(fd, dane.data() + off, dane.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += std::size_t(n);
  }
  int err = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(wzor.c_str(), cel.c_str()) != 0) {
    err = ok ? errno : err;
    ::unlink(wzor.c_str());
    throw std::runtime_error("nie można zapisać pliku " + cel.string() + ": " + util::describe_errno(err));
  }
}

std::string data_url(const char* typ, const std::string& bajty) {
  return std::string("data:") + typ + ";base64," + util::base64(bajty);
}

// ---- The call table ----

using Funkcja = std::function<ojson(Api&, const ojson& a)>;
struct Wpis {
  const char* nazwa;
  std::size_t argumentow;
  Funkcja f;
};

const ojson& arg(const ojson& a, std::size_t i) { return i < a.size() ? a[i] : NUL(); }

// Every call the page may make. Further groups of calls add their rows here.
const std::vector<Wpis>& wywolania() {
  static const std::vector<Wpis> t = {
      {"stan", 0, [](Api& api, const ojson&) { return api.stan(); }},
      {"wybierz_plik", 0, [](Api& api, const ojson&) { return ojson(api.wybierz_plik()); }},
      {"zapisz_upuszczony", 2, [](Api& api, const ojson& a) { return api.zapisz_upuszczony(arg(a, 0), arg(a, 1)); }},
      {"przyklad", 0, [](Api& api, const ojson&) { return api.przyklad(); }},
      {"otworz_projekt", 1, [](Api& api, const ojson& a) { return api.otworz_projekt(arg(a, 0)); }},
      {"analiza", 1, [](Api& api, const ojson& a) { return api.analiza(arg(a, 0)); }},
      {"literowki", 0, [](Api& api, const ojson&) { return api.literowki(); }},
      {"szukaj_akapitu", 1, [](Api& api, const ojson& a) { return api.szukaj_akapitu(arg(a, 0)); }},
      {"sprawdz_isbn", 1, [](Api& api, const ojson& a) { return api.sprawdz_isbn(arg(a, 0)); }},
      {"stopien_auto", 1, [](Api& api, const ojson& a) { return ojson(api.stopien_auto(arg(a, 0))); }},
      {"marginesy_auto", 1, [](Api& api, const ojson& a) { return api.marginesy_auto(arg(a, 0)); }},
      {"skladaj", 1, [](Api& api, const ojson& a) { return api.skladaj(arg(a, 0)); }},
      {"podglad", 1, [](Api& api, const ojson& a) { return api.podglad(arg(a, 0)); }},
      {"podglad_strony", 2, [](Api& api, const ojson& a) { return api.podglad_strony(arg(a, 0), arg(a, 1)); }},
      {"szablony", 0, [](Api& api, const ojson&) { return api.szablony(); }},
      {"zapisz_szablon", 2, [](Api& api, const ojson& a) { return api.zapisz_szablon(arg(a, 0), arg(a, 1)); }},
      {"wczytaj_szablon", 1, [](Api& api, const ojson& a) { return api.wczytaj_szablon(arg(a, 0)); }},
      {"probka_kroju", 1, [](Api& api, const ojson& a) { return api.probka_kroju(arg(a, 0)); }},
      {"kroje_windows", 0, [](Api& api, const ojson&) { return api.kroje_windows(); }},
      {"dodaj_kroj", 1, [](Api& api, const ojson& a) { return api.dodaj_kroj(arg(a, 0)); }},
      {"okladka_stan", 0, [](Api& api, const ojson&) { return api.okladka_stan(); }},
      {"okladka_podglad", 1, [](Api& api, const ojson& a) { return api.okladka_podglad(arg(a, 0)); }},
      {"okladka_zapisz", 1, [](Api& api, const ojson& a) { return api.okladka_zapisz(arg(a, 0)); }},
      {"okladka_szablon", 1, [](Api& api, const ojson& a) { return api.okladka_szablon(arg(a, 0)); }},
      {"okladka_kod", 1, [](Api& api, const ojson& a) { return api.okladka_kod(arg(a, 0)); }},
      {"wybierz_grafike", 0, [](Api& api, const ojson&) { return ojson(api.wybierz_grafike()); }},
      {"otworz", 1, [](Api& api, const ojson& a) { return api.otworz(arg(a, 0)); }},
      {"o_programie", 0, [](Api& api, const ojson&) { return api.o_programie(); }},
      {"aktualizacja", 0, [](Api& api, const ojson&) { return api.aktualizacja(); }},
      {"pobierz_aktualizacje", 0, [](Api& api, const ojson&) { return api.pobierz_aktualizacje(); }},
      {"pomin_aktualizacje", 1, [](Api& api, const ojson& a) { return api.pomin_aktualizacje(arg(a, 0)); }},
      {"zgloszenie_podglad", 1, [](Api& api, const ojson& a) { return api.zgloszenie_podglad(arg(a, 0)); }},
      {"zgloszenie_wyslij", 1, [](Api& api, const ojson& a) { return api.zgloszenie_wyslij(arg(a, 0)); }},
      {"zgloszenie_mail", 1, [](Api& api, const ojson& a) { return api.zgloszenie_mail(arg(a, 0)); }},
  };
  return t;
}

}  // namespace

std::mutex Api::_blokada_stron;
std::atomic<long long> Api::_pokolenie_stron{0};
std::atomic<long long> Api::_zadanie_stron{0};
Wspolne<core::podglad::Podglad> Api::_podglad_stron;
std::mutex Api::_blokada_okladki;
std::atomic<long long> Api::_pokolenie_podgladu{0};
Wspolne<fs::path> Api::_katalog_podgladu;

fs::path nowy_katalog_tymczasowy(const std::string& prefiks) {
  std::string wzor = (fs::temp_directory_path() / (prefiks + "XXXXXX")).string();
  if (!mkdtemp(wzor.data())) throw std::runtime_error("Nie można utworzyć folderu tymczasowego: " + util::describe_errno(errno));
  return wzor;
}

std::string czysta_nazwa(const std::string& nazwa) {
  static const util::Regex re(BEZPIECZNA_NAZWA);
  return util::strip(re.replace(nazwa, [](const util::Match&) { return std::string("_"); }));
}

// ---- Construction and calling ----

Api::Api() {
  _sklad_podgladu = [](const Book& b, const Answers& a, const fs::path& k) { return core::podglad::sklad(b, a, k); };
  _dialog = [this](bool wiele, const std::vector<std::string>& filtry) -> ojson {
    if (!_okno) throw std::runtime_error("brak okna do otwarcia okna wyboru pliku");
    auto r = _okno->dialog(wiele, filtry);
    if (!r) return nullptr;
    return ojson(*r);
  };
  _otworz = [](const std::string& cel) { platform::open_with_desktop(cel); };
  // Once per bridge, in the background; the page polls `aktualizacja`. A development build never
  // asks, so it settles at once (and no thread outlives a short-lived bridge).
  if (core::aktualizacje::wersja_programu().empty())
    _aktualizacja->set(ojson());
  else
    std::thread([stan = _aktualizacja] { _sprawdz_aktualizacje(stan); }).detach();
}

std::vector<std::string> Api::nazwy() {
  std::vector<std::string> out;
  for (const auto& w : wywolania()) out.emplace_back(w.nazwa);
  return out;
}

ojson Api::wywolaj(const std::string& nazwa, const ojson& argumenty) {
  if (nazwa.empty() || nazwa[0] == '_') throw BladWywolania("Nie ma takiego wywołania: " + nazwa);
  for (const auto& w : wywolania()) {
    if (nazwa != w.nazwa) continue;
    if (!argumenty.is_array()) throw BladWywolania("Argumenty wywołania „" + nazwa + "” muszą być listą.");
    if (argumenty.size() > w.argumentow)
      throw BladWywolania("Wywołanie „" + nazwa + "” przyjmuje " + std::to_string(w.argumentow) + " argumentów, podano " +
                          std::to_string(argumenty.size()) + ".");
    return w.f(*this, argumenty);
  }
  throw BladWywolania("Nie ma takiego wywołania: " + nazwa);
}

Odpowiedz Api::obsluz(const std::string& wywolanie_json) {
  ++_w_toku;
  struct Koniec {
    std::atomic<int>& n;
    ~Koniec() { --n; }
  } koniec{_w_toku};
  try {
    auto doc = util::parse(wywolanie_json);
    if (!doc || !doc->is_object() || !(*doc)["nazwa"].is_string())
      return {false, "Niepoprawne wywołanie mostu."};
    const std::string nazwa = (*doc)["nazwa"].get<std::string>();
    ojson argumenty = doc->contains("argumenty") ? (*doc)["argumenty"] : ojson::array();
    ojson wynik = wywolaj(nazwa, argumenty);
    return {true, wynik.dump(-1, ' ', false, ojson::error_handler_t::replace)};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "nieznany błąd"};
  }
}

// ---- Start-up state ----

ojson Api::stan() {
  ojson r = ojson::object();
  r["nazwa"] = NAZWA_PRODUKTU;
  r["podpis"] = PODPIS;
  ojson formaty = ojson::array();
  for (const auto& [k, v] : core::TRIM_SIZES) formaty.push_back(k);
  r["formaty"] = formaty;
  ojson fonty = ojson::array();
  for (const auto& [rodzina, f] : core::BOOK_FONTS) fonty.push_back(ojson::array({rodzina, rodzina + " — " + f.note}));
  r["fonty"] = fonty;
  ojson kroje = ojson::array();
  for (const auto& [grupa, rodziny] : core::GRUPY) {
    ojson lista = ojson::array();
    for (const auto& rodzina : rodziny) {
      const core::BookFont* f = szukaj(core::BOOK_FONTS, rodzina);
      lista.push_back(ojson::array({rodzina, f ? f->note : ""}));
    }
    kroje.push_back(ojson::array({grupa, lista}));
  }
  r["kroje"] = kroje;
  r["kroje_wlasne"] = _kroje_wlasne();
  r["kroje_tytulow"] = core::TYLKO_TYTULY;
  ojson paginy = ojson::array();
  for (const auto& [k, v] : core::RUNNING_HEAD_MODES) paginy.push_back(ojson::array({k, v}));
  r["paginy"] = paginy;
  ojson wyr = ojson::array();
  for (const auto& [k, v] : core::RUNNING_HEAD_ALIGN) wyr.push_back(ojson::array({k, v}));
  r["wyrownania_paginy"] = wyr;
  ojson papiery = ojson::array();
  for (const auto& [k, p] : core::PAPERS) papiery.push_back(ojson::array({k, p.nazwa}));
  r["papiery"] = papiery;
  ojson oprawy = ojson::array();
  for (const auto& [k, label] : core::BINDINGS) {
    const core::Oprawa* o = core::OPRAWY.find(k);
    oprawy.push_back(ojson::array({k, label, o ? o->twarda : false}));
  }
  r["oprawy"] = oprawy;
  ojson kartony = ojson::array();
  for (const auto& [k, p] : core::COVER_STOCKS) kartony.push_back(ojson::array({k, p.nazwa, p.dla}));
  r["kartony"] = kartony;
  ojson tektury = ojson::array();
  for (double t : core::TEKTURY_MM) tektury.push_back(t);
  r["tektury"] = tektury;
  ojson dm = ojson::object();
  for (const auto& [k, v] : core::DOMYSLNY_MATERIAL) dm[k] = v;
  r["domyslny_material"] = dm;
  ojson ost = core::ostatnie();
  ojson szesc = ojson::array();
  for (std::size_t i = 0; i < ost.size() && i < 6; ++i) szesc.push_back(ost[i]);
  r["ostatnie"] = szesc;
  return r;
}

// ---- Manuscript ----

std::string Api::wybierz_plik() {
  ojson r = _dialog(false, {"Rękopisy (*.docx;*.pdf;*.txt;*.odt;*.rtf;*.md)", "Wszystkie pliki (*.*)"});
  if (r.is_null()) return "";
  if (r.is_array()) {
    if (r.empty()) return "";
    return jako_tekst(r[0]);
  }
  return jako_tekst(r);
}

ojson Api::zapisz_upuszczony(const ojson& nazwa, const ojson& dane_b64) {
  try {
    std::string n = tekst_arg(nazwa, "nazwa");
    const std::string dane_tekst = tekst_arg(dane_b64, "dane_b64");
    // Only the last component: the page may send a folder part.
    auto kreska = n.find_last_of("/\\");
    if (kreska != std::string::npos) n = n.substr(kreska + 1);
    n = czysta_nazwa(n);
    // A name of dots only would name the folder itself or its parent.
    if (n.empty() || n.find_first_not_of('.') == std::string::npos) n = "rekopis";
    const std::string dane = util::z_base64(dane_tekst, MAX_UPUSZCZONY);
    const fs::path dir = katalog_upuszczonych();
    const fs::path cel = dir / n;
    zapisz_prywatnie(dir, cel, dane);
    return ojson{{"sciezka", cel.string()}};
  } catch (const std::exception& e) {
    return blad(std::string("Nie udało się wczytać upuszczonego pliku: ") + e.what());
  }
}

ojson Api::przyklad() {
  try {
    fs::path p = core::utworz(core::_katalog_aplikacji() / "przyklad");
    return ojson{{"sciezka", p.string()}};
  } catch (const std::exception& e) {
    return blad(std::string("Nie udało się przygotować przykładu: ") + e.what());
  }
}

ojson Api::otworz_projekt(const ojson& sciezka) {
  const std::string s = tekst_arg(sciezka, "sciezka");
  auto [projekt, uwaga] = core::wczytaj(s);
  if (!projekt) return blad(uwaga);
  if (auto r = projekt->sciezka_rekopisu()) return ojson{{"rekopis", r->string()}};
  return blad(uwaga.empty() ? "Nie znalazłem rękopisu tego projektu." : uwaga);
}

ojson Api::_kontrola(const Book& book) {
  try {
    return core::rekopis(book);
  } catch (...) {
    return ojson::array();
  }
}

ojson Api::analiza(const ojson& sciezka) {
  std::lock_guard<std::mutex> jedna(_blokada_analizy);
  try {
    const fs::path path = tekst_arg(sciezka, "sciezka");
    _ksiazka.reset();
    auto [imported, raport] = core::pipeline::analyze(path);
    auto book = std::make_shared<const Book>(std::move(imported));
    _ksiazka.set(book);
    auto poprzedni = _rekopis.get();
    if (!poprzedni || *poprzedni != path) _ostatni.reset();
    _rekopis.set(path);

    auto [projekt, uwaga] = core::otworz_dla(path);
    ojson zapisane = projekt ? projekt->ustawienia : ojson();
    ojson poprawki = ojson::object();
    bool bez = false;
    if (zapisane.is_object()) {
      auto it = zapisane.find("struktura");
      if (it != zapisane.end() && it->is_object() && !it->empty()) poprawki = *it;
      auto b = zapisane.find("bez_rozdzialow");
      bez = b != zapisane.end() && b->is_boolean() && b->get<bool>();
    }
    ojson przeglad = core::struktura::przeglad(*book, poprawki, bez);

    const ojson& st = raport["statystyki"];
    const long long znakow = util::get_int(st, "znaków", 0);
    const long long szacunek = std::max(40LL, znakow / 1800);
    _stron_szacunek.set(szacunek);

    Answers wstepne;
    wstepne.genre = "powiesc";
    wstepne.pages_estimate = szacunek;
    wstepne.dialogue_heavy = util::get_double(st, "udział_dialogów", 0.0) > 0.15;
    ojson uklad = core::to_json(core::build_layout(wstepne));

    ojson r = ojson::object();
    r["nazwa_pliku"] = path.filename().string();
    r["rozdzialow"] = przeglad.value("rozdzialow", 0LL);
    r["struktura"] = przeglad;
    r["kontrola"] = _kontrola(*book);
    r["bez_rozdzialow"] = bez;
    r["znakow"] = znakow;
    r["slow"] = util::get_int(st, "słów", 0);
    r["arkuszy"] = util::get_double(st, "arkuszy_wydawniczych", 0.0);
    r["dialogi"] = util::get_double(st, "udział_dialogów", 0.0);
    ojson ostrz = ojson::array();
    for (const auto& w : util::get_array(raport, "ostrzeżenia"))
      if (w.is_string() && w.get_ref<const std::string&>().find("rozdziałów.") == std::string::npos) ostrz.push_back(w);
    r["ostrzezenia"] = ostrz;
    std::string autor = zapisane.is_object() ? util::get_string(zapisane, "author", "") : "";
    r["autor"] = autor;
    std::string tytul = book->meta.title;
    if (tytul.empty() && zapisane.is_object()) tytul = util::get_string(zapisane, "title", "");
    if (tytul.empty()) tytul = path.stem().string();
    r["tytul"] = tytul;
    r["ustawienia"] = projekt ? projekt->ustawienia : ojson();
    r["uklad"] = uklad;
    return r;
  } catch (const std::exception& e) {
    return blad(slad(e));
  }
}

ojson Api::literowki() {
  auto book = _ksiazka.get();
  if (!book) return ojson{{"kontrola", nullptr}};
  try {
    auto r = core::literowki(*book);
    return ojson{{"kontrola", r ? *r : ojson()}};
  } catch (...) {
    return ojson{{"kontrola", nullptr}};
  }
}

ojson Api::szukaj_akapitu(const ojson& fraza) {
  const std::string f = tekst_arg(fraza, "fraza", true);
  auto book = _ksiazka.get();
  if (!book) return ojson::array();
  return core::struktura::szukaj(*book, f);
}

ojson Api::sprawdz_isbn(const ojson& tekst) {
  const core::isbn::IsbnCheck c = core::isbn::check(tekst_arg(tekst, "tekst"));
  std::string komunikat = c.message;
  if (komunikat.empty() && c.valid && !c.kind.empty()) komunikat = c.kind + ": " + c.formatted;
  return ojson{{"ok", c.valid}, {"komunikat", komunikat}};
}

// ---- Settings ----

Answers Api::_answers(const ojson& wejscie) {
  if (!wejscie.is_null() && !wejscie.is_object()) throw std::invalid_argument("Ustawienia okna muszą być mapą.");
  const ojson d = wejscie.is_object() ? wejscie : ojson::object();

  // 1.
  fs::path sciezka;
  std::string s = obecny(d, "sciezka") ? tekst_ustawienia(d, "sciezka") : "";
  if (!s.empty())
    sciezka = s;
  else if (auto r = _rekopis.get())
    sciezka = *r;
  else
    sciezka = "ksiazka";

  // 2.
  Answers a;
  if (auto szac = _stron_szacunek.get(); szac && *szac != 0) a.pages_estimate = *szac;

  // 3.
  a.author = util::strip(tekst_ustawienia(d, "autor"));
  a.title = util::strip(tekst_ustawienia(d, "tytul"));
  if (a.title.empty()) a.title = sciezka.stem().string();
  a.publisher = util::strip(tekst_ustawienia(d, "wydawca"));

  // 4. Replaced before the rest is read, so a later failure still leaves this call's values.
  _ustawienia_zgloszenia.set(ojson{{"format", jako_tekst(z_mapy(d, "format"))},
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
  a.target = jak_wyslano(d, "cel", "oba");
  if (a.target == "ebook")
    a.targets = core::EBOOK_SET;
  else if (a.target == "druk")
    a.targets = {"pdf_druk"};
  else
    a.targets = core::DEFAULT_SET;
  a.genre = jak_wyslano(d, "gatunek", "powiesc");
  a.audience = jak_wyslano(d, "odbiorca", "dorosly");
  a.trim = jak_wyslano(d, "format", "145x205");
  a.running_head = jak_wyslano(d, "pagina", "autor_rozdzial");
  a.paper_key = jak_wyslano(d, "papier", "offset-80");
  {
    std::string o = jak_wyslano(d, "oprawa", "klejona");
    a.binding = core::BINDINGS.contains(o) ? o : "klejona";
  }
  a.cover_stock = core::material_dla(a.binding, jak_wyslano(d, "karton", ""));
  {
    ojson t = z_mapy(d, "tektura");
    double mm = 2.0;
    if (wlaczony(t)) {
      try {
        mm = liczba(t, "tektura");
      } catch (const std::invalid_argument&) {
        mm = 2.0;
      }
      if (!(mm == mm)) mm = 2.0;
      mm = std::clamp(mm, 1.0, 4.0);
    }
    a.board_mm = mm;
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
  return core::build_layout(_answers(kopia)).size_pt;
}

ojson Api::marginesy_auto(const ojson& d) {
  ojson kopia = d.is_object() ? d : ojson::object();
  kopia["marginesy"] = ojson::object();
  const core::Layout lay = core::build_layout(_answers(kopia));
  return ojson{{"gora", lay.margin_top_mm}, {"dol", lay.margin_bottom_mm}, {"wew", lay.margin_inner_mm}, {"zew", lay.margin_outer_mm}};
}

// ---- Typesetting ----

std::optional<long long> _stron_ksiazki(const ojson& wynik) {
  ojson pliki = util::get_object(util::get_object(wynik, "eksport"), "pliki");
  ojson fiz = util::get_object(pliki, "fizyczna_ksiazka");
  if (long long n = util::get_int(fiz, "stron", 0); n != 0) return n;
  ojson druk = util::get_object(pliki, "pdf_druk");
  if (long long n = util::get_int(druk, "stron", 0); n != 0) return n;
  return std::nullopt;
}

ojson Api::_streszczenie(const ojson& wynik, const fs::path& wyjscie) {
  ojson eksport = util::get_object(wynik, "eksport");
  ojson pliki = util::get_object(eksport, "pliki");
  ojson lista = ojson::array();
  for (auto it = pliki.begin(); it != pliki.end(); ++it) {
    if (!it->is_object()) continue;
    std::string plik = util::get_string(*it, "plik", "");
    if (plik.empty()) continue;
    const std::string& klucz = it.key();
    const auto* opis = szukaj(OPISY_PLIKOW, klucz);
    const auto* gdzie = szukaj(GDZIE_WYSLAC, klucz);
    std::string typ = opis ? opis->first : util::to_upper(klucz);
    std::string o = opis ? opis->second : "";
    if (long long stron = util::get_int(*it, "stron", 0); stron != 0) o = std::to_string(stron) + " stron · " + o;
    lista.push_back(ojson{{"typ", typ},
                          {"nazwa", fs::path(plik).filename().string()},
                          {"sciezka", plik},
                          {"opis", o},
                          {"gdzie", gdzie ? *gdzie : ""}});
  }
  ojson uwagi = ojson::array();
  for (const auto& u : util::get_array(pliki, "_uwagi"))
    if (uwagi.size() < 4) uwagi.push_back(u);
  ojson fizyczna = nullptr;
  auto fit = pliki.find("fizyczna_ksiazka");
  if (fit != pliki.end() && fit->is_object()) {
    fizyczna = ojson::object();
    for (const char* k : {"stron", "grzbiet_mm", "masa_g", "papier"}) fizyczna[k] = fit->contains(k) ? (*fit)[k] : ojson();
  }
  ojson kontrola = ojson::array();
  for (const auto& k : util::get_array(eksport, "kontrola_skladu"))
    if (kontrola.size() < 6) kontrola.push_back(k);
  ojson r = ojson::object();
  const ojson& korekta = util::get_object(wynik, "korekta");
  r["poprawek"] = util::get_int(korekta, "poprawek", 0);
  r["rozdzialow"] = util::get_int(util::get_object(util::get_object(wynik, "analiza"), "statystyki"), "rozdziałów", 0);
  r["pliki"] = lista;
  r["uwagi"] = uwagi;
  r["fizyczna"] = fizyczna;
  r["katalog"] = wyjscie.string();
  r["kontrola_skladu"] = kontrola;
  return r;
}

ojson Api::skladaj(const ojson& d) {
  try {
    if (!d.is_object() || !d.contains("sciezka") || !d["sciezka"].is_string() ||
        d["sciezka"].get_ref<const std::string&>().empty())
      throw std::invalid_argument("Brak ścieżki rękopisu (sciezka) w ustawieniach.");
    const fs::path rekopis = d["sciezka"].get<std::string>();
    const Answers a = _answers(d);
    const fs::path wyjscie = rekopis.parent_path() / "gotowe";
    ojson wynik = core::pipeline::run(rekopis, a, wyjscie);

    // The project keeps the settings for the next time; failing to save it costs nothing else.
    try {
      auto [stary, uwaga] = core::otworz_dla(rekopis);
      core::Projekt p = core::utworz(rekopis, a, wyjscie);
      if (stary) p.okladka = stary->okladka;
      core::zapisz(p);
    } catch (...) {
    }

    ojson r = _streszczenie(wynik, wyjscie);
    auto stron = _stron_ksiazki(wynik);
    ojson ostatni{{"format", a.trim},       {"papier", a.paper_key},  {"oprawa", a.binding},
                  {"isbn", a.isbn},         {"tektura", a.board_mm},  {"material", a.cover_stock},
                  {"tytul", a.title},       {"katalog", wyjscie.string()},
                  {"stron", stron ? ojson(*stron) : ojson()}};
    _rekopis.set(rekopis);
    _ostatni.set(std::move(ostatni));
    return r;
  } catch (const std::exception& e) {
    return blad(slad(e));
  }
}

// ---- Page preview ----

ojson Api::podglad(const ojson& d) {
  auto book = _ksiazka.get();
  if (!book) return blad("Najpierw wczytaj rękopis.");
  const long long pokolenie = ++_pokolenie_stron;
  Answers a;
  try {
    a = _answers(d);
  } catch (const std::exception& e) {
    return blad(slad(e));
  }
  core::podglad::Podglad nowy;
  {
    std::unique_lock<std::mutex> lock(_blokada_stron);
    if (_pokolenie_stron.load() != pokolenie) return pominiety();
    fs::path katalog;
    try {
      katalog = nowy_katalog_tymczasowy("tarvo-strony-");
      nowy = _sklad_podgladu(*book, a, katalog);
    } catch (const std::exception& e) {
      // The previous preview stays current; this one's folder goes.
      if (!katalog.empty()) usun_cicho(katalog);
      return blad(slad(e));
    }
    auto stary = _podglad_stron.exchange(std::make_shared<const core::podglad::Podglad>(nowy));
    if (stary) {
      usun_cicho(stary->pdf.parent_path());
    } else {
      static std::once_flag raz;
      std::call_once(raz, [] { std::atexit(sprzatnij_podglad); });
    }
  }
  ojson rozdzialy = ojson::array();
  for (const auto& [t, s] : nowy.rozdzialy) rozdzialy.push_back(ojson::array({t, s}));
  ojson uwagi = ojson::array();
  for (std::size_t i = 0; i < nowy.uwagi.size() && i < 3; ++i) uwagi.push_back(nowy.uwagi[i]);
  return ojson{{"stron", nowy.stron}, {"rozdzialy", rozdzialy}, {"uwagi", uwagi}};
}

ojson Api::podglad_strony(const ojson& nry, const ojson& zadanie) {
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
  ojson strony = ojson::object();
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
    if (!nr) continue;
    try {
      strony[std::to_string(*nr)] = data_url("image/jpeg", core::podglad::strona_obraz(*p, *nr));
    } catch (...) {
    }
  }
  return ojson{{"strony", strony}};
}

// ---- Templates and typefaces ----

ojson Api::szablony() {
  try {
    return ojson(core::szablony::lista());
  } catch (...) {
    return ojson::array();
  }
}

ojson Api::zapisz_szablon(const ojson& nazwa, const ojson& d) {
  try {
    std::optional<std::string> n;
    if (!nazwa.is_null()) n = tekst_arg(nazwa, "nazwa");
    return core::szablony::zapisz(n, d.is_object() ? d : ojson::object());
  } catch (const std::exception& e) {
    return blad(std::string("Nie udało się zapisać szablonu: ") + e.what());
  }
}

ojson Api::wczytaj_szablon(const ojson& nazwa) {
  std::optional<std::string> n;
  if (!nazwa.is_null()) n = tekst_arg(nazwa, "nazwa");
  auto r = core::szablony::wczytaj(n);
  if (!r) return blad("Nie ma takiego szablonu.");
  return *r;
}

ojson Api::_kroje_wlasne() {
  try {
    return ojson(core::wlasne());
  } catch (...) {
    return ojson::array();
  }
}

ojson Api::probka_kroju(const ojson& rodzina) {
  std::optional<std::string> png;
  try {
    png = core::probka_png(tekst_arg(rodzina, "rodzina", true));
  } catch (...) {
    png.reset();
  }
  if (!png || png->empty()) return ojson::object();
  return ojson{{"png", data_url("image/png", *png)}};
}

ojson Api::kroje_windows() {
  try {
    return core::kroje_windows();
  } catch (...) {
    return ojson::array();
  }
}

ojson Api::dodaj_kroj(const ojson& rodzina) {
  ojson r;
  try {
    r = core::dodaj_z_windows(tekst_arg(rodzina, "rodzina"));
  } catch (const std::exception& e) {
    return blad(std::string("Nie udało się dodać kroju: ") + e.what());
  }
  if (util::get_bool(r, "ok", false)) r["kroje_wlasne"] = ojson(core::wlasne());
  return r;
}

// ---- The window ----

namespace {

struct Modul {
  void* uchwyt = nullptr;
  Okno* (*nowe)() = nullptr;
  bool (*komunikat)(const char*, const char*) = nullptr;
  std::string blad;
};

const Modul& modul() {
  static const Modul m = [] {
    Modul m;
    const fs::path plik = core::katalog_programu() / "tarvo-okno.so";
    m.uchwyt = dlopen(plik.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.uchwyt) {
      const char* e = dlerror();
      m.blad = "nie można wczytać modułu okna " + plik.string() + (e ? std::string(": ") + e : "");
      return m;
    }
    m.nowe = reinterpret_cast<Okno* (*)()>(dlsym(m.uchwyt, "tarvo_okno_nowe"));
    m.komunikat = reinterpret_cast<bool (*)(const char*, const char*)>(dlsym(m.uchwyt, "tarvo_okno_komunikat"));
    if (!m.nowe) m.blad = "moduł okna " + plik.string() + " jest niekompletny";
    return m;
  }();
  return m;
}

}  // namespace

fs::path katalog_gui() {
  const fs::path kandydat = core::katalog_zasobow().parent_path() / "gui";
  std::error_code ec;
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
  for (int i = 0; i < 20 && api._w_toku.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (api._w_toku.load() == 0) return kod;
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
    std::string nazwa = (it + 1 != args.end()) ? *(it + 1) : PLIK_AUTOTESTU;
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
  const bool ok = werdykt->ok();
  // Call threads may still hold the window; it is left to the process's end.
  okno.release();
  return po_zamknieciu(*api, ok ? 0 : 1);
}

// ---- Self-test ----

namespace {

// One query of the page from a thread of its own, waited for at most `limit`.
std::optional<std::string> odpytaj(Okno& okno, std::chrono::milliseconds limit) {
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
    }
    std::lock_guard<std::mutex> l(s->m);
    s->wartosc = std::move(v);
    s->koniec = true;
    s->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> l(s->m);
  s->cv.wait_for(l, limit, [&] { return s->koniec; });
  return s->koniec ? s->wartosc : std::nullopt;
}

double sekundy_od(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void _autotest_okna(Okno& okno, const fs::path& plik_wyniku, Werdykt& wynik, double limit_s,
                    std::function<void(int)> zakoncz) {
  if (!zakoncz)
    zakoncz = [](int kod) {
      std::fflush(nullptr);
      std::_Exit(kod);
    };
  const auto t0 = std::chrono::steady_clock::now();
  const auto termin = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(limit_s));
  const std::string oczekiwana = NAZWA_PRODUKTU;
  auto stan = std::make_shared<Wspolne<ojson>>(ojson{{"znacznik", nullptr}, {"tresc_bledu", "przekroczony czas oczekiwania na okno"}});

  // Computes the verdict and writes the result file; false when the file could not be written.
  auto zapisz = [&wynik, stan, t0, oczekiwana, plik_wyniku]() -> bool {
    const double sek = std::round(sekundy_od(t0) * 10.0) / 10.0;
    auto [kroje_ok, kroje] = core::samokontrola();
    ojson s = *stan->get();
    std::string tekst;
    {
      std::lock_guard<std::mutex> l(wynik.m);
      wynik.mapa["sekund"] = sek;
      wynik.mapa["oczekiwana_nazwa"] = oczekiwana;
      wynik.mapa["kroje"] = kroje;
      const bool ok = s.is_object() && s.value("znacznik", ojson()) == "gotowy" && s.value("nazwa", ojson()) == oczekiwana && kroje_ok;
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
      wynik.mapa["ok"] = false;
      return false;
    }
  };

  // The watchdog ends the process even when closing the window blocks.
  const double czuwanie = limit_s + 30.0;
  std::thread([stan, zapisz, czuwanie, &wynik, zakoncz] {
    std::this_thread::sleep_for(std::chrono::duration<double>(czuwanie));
    ojson s = *stan->get();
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
        if (!v.is_object()) throw std::runtime_error("odpowiedź nie jest obiektem JSON");
        stan->set(v);
        const ojson z = v.value("znacznik", ojson());
        if (z == "gotowy" || z == "blad") break;
      } catch (const std::exception& e) {
        stan->set(ojson{{"znacznik", nullptr}, {"tresc_bledu", std::string("evaluate_js: ") + e.what()}});
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  zapisz();
  okno.zamknij();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  zakoncz(wynik.ok() ? 0 : 1);
}

}  // namespace tarvo::gui
