// The window bridge's call table and dispatch, its start-up state and the state every bridge in
// the process shares. The panels' calls live in the app_*.cpp rooms beside it.
#include "gui/app.hpp"

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/serwis/aktualizacje.hpp"
#include "core/sklad/kroje.hpp"
#include "core/druk/prepress.hpp"
#include "core/sklad/odpowiedzi.hpp"
#include "core/sklad/presets.hpp"
#include "core/projekt/projekt.hpp"
#include "core/importers/errors.hpp"
#include "core/model/model.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/tekst/pisownia.hpp"
#include "gui/app_detail.hpp"
#include "platform/open.hpp"
#include "util/bledy.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/wordml.hpp"
#include "util/zip.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using core::Answers;
using core::Book;
using detail::szukaj;

namespace detail {

namespace {

// The fallback of rada, given when the failure matches none of the types it tests for.
const char* const SPROBUJ_PONOWNIE = "Spróbuj jeszcze raz. Jeśli błąd się powtórzy, użyj przycisku „Zgłoś problem”.";

// What the author can do about a failure of this kind.
std::string rada(const std::exception& e) {
  namespace im = core::importers;
  // The tests run from top to bottom and the first type that fits decides, so an exception type
  // derived from another one tested here has to stand above it. A pointer dynamic_cast answers
  // null on a mismatch, so a failed test just falls through to the next.
  if (dynamic_cast<const im::EmptyManuscriptError*>(&e))
    return "Wybierz plik, w którym jest tekst książki (DOCX, ODT, RTF, TXT, Markdown albo PDF).";
  // A DOCX is a ZIP archive inside, so a broken container and broken content get the same advice:
  // have an editor write the file afresh.
  if (dynamic_cast<const util::wordml::DocxError*>(&e) || dynamic_cast<const util::ZipError*>(&e))
    return "Otwórz plik w edytorze tekstu (np. LibreOffice Writer albo Word), zapisz go ponownie jako DOCX "
           "i wczytaj jeszcze raz.";
  if (dynamic_cast<const util::pdf::PdfError*>(&e))
    return "Otwórz plik w przeglądarce PDF i sprawdź, czy się wyświetla; jeśli masz rękopis w DOCX, wczytaj go zamiast "
           "PDF-u.";
  if (dynamic_cast<const im::NotFoundError*>(&e))
    return "Sprawdź, czy plik nie został przeniesiony, usunięty albo przemianowany, i wybierz go ponownie.";
  if (dynamic_cast<const im::InvalidValueError*>(&e))
    return "Zapisz rękopis jako DOCX, ODT, RTF, TXT, Markdown albo PDF i wczytaj go ponownie.";
  // Disk trouble arrives in two forms, from the standard library's own calls and from the util
  // file helpers; both have to be tested or one of them would get only the general advice.
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e) || dynamic_cast<const util::FileError*>(&e))
    return "Sprawdź, czy folder nie jest tylko do odczytu, czy plik nie jest otwarty w innym programie i czy na "
           "dysku jest miejsce.";
  return SPROBUJ_PONOWNIE;
}

}  // namespace

// Packs a caught exception into an object for the page: the message under the shared error key,
// the advice picked by rada, and the trace. The advice depends on the exception's dynamic type, so
// pass the caught reference itself, not a copy cut down to std::exception.
ojson blad_z(const std::exception& e) {
  return ojson{{util::KLUCZ_BLEDU, util::describe_error(e)}, {"rada", rada(e)}, {"szczegoly", util::error_trace(e)}};
}

}  // namespace detail

// Matches what has to go, not what may stay: a run of characters other than word characters, white
// space, dot, hyphen, em dash and round brackets. Because of the plus, a whole run becomes a
// single underscore in czysta_nazwa.
const char* const BEZPIECZNA_NAZWA = "[^\\w\\s.\\-\u2014()]+";

namespace {

// One lasting null, so that arg can hand out a reference in either case; a null made on the spot
// would be gone before the caller read it.
const ojson& NUL() {
  static const ojson n = nullptr;
  return n;
}

// ---- The call table ----

using Funkcja = std::function<ojson(Api&, const ojson& a)>;
// One row of the table. `argumentow` is the highest number of arguments accepted, not the exact
// one: wywolaj refuses more, while fewer are let through and read as null by arg.
struct Wpis {
  const char* nazwa;
  std::size_t argumentow;
  Funkcja f;
};

// An argument the page left out reads as null instead of reaching past the end of the list, so the
// method called has to cope with null. For example, with two arguments given, index 2 answers
// null.
const ojson& arg(const ojson& a, std::size_t i) { return i < a.size() ? a[i] : NUL(); }

// Every call the page may make. Further groups of calls add their rows here.
const std::vector<Wpis>& wywolania() {
  // Built once, on the first use. A row's number has to be one more than the highest index its
  // lambda passes to arg: podglad_strony reads 0, 1 and 2, so it says 3. Were the number lower,
  // wywolaj would refuse a full list of arguments.
  static const std::vector<Wpis> t = {
      {"stan", 0, [](Api& api, const ojson&) { return api.stan(); }},
      {"ostatnie", 0, [](Api& api, const ojson&) { return api.ostatnie(); }},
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
      {"podglad_strony", 3,
       [](Api& api, const ojson& a) { return api.podglad_strony(arg(a, 0), arg(a, 1), arg(a, 2)); }},
      {"podglad_dopasowany", 0, [](Api& api, const ojson&) { return api.podglad_dopasowany(); }},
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

// Static members, hence one copy for all bridges in the process: a lock taken through one Api
// object also holds back the others.
std::mutex Api::_blokada_stron;
std::atomic<long long> Api::_pokolenie_stron{0};
std::atomic<long long> Api::_zadanie_stron{0};
Wspolne<core::podglad::Podglad> Api::_podglad_stron;
// The atomic covers the pointer alone. It neither owns the book nor keeps it alive, and it does
// not guard the book's contents.
std::atomic<const Book*> Api::_ksiazka_podgladu{nullptr};
std::mutex Api::_blokada_dopasowania;
// A plain number, unlike the atomic counters around it, so threads that share it have to hold a
// lock while they read or write it. The same goes for the error text below.
long long Api::_dopasowane_pokolenie = 0;
std::string Api::_blad_dopasowania;
std::condition_variable Api::_koniec_dopasowania;
std::mutex Api::_blokada_okladki;
std::atomic<long long> Api::_pokolenie_podgladu{0};
Wspolne<fs::path> Api::_katalog_podgladu;

// Makes a new, uniquely named folder under the system's temporary directory. With the prefix
// "abc-" and process 4321 the template ends in "abc-4321-XXXXXX". Nothing here removes the folder
// afterwards; that is left to the caller.
fs::path nowy_katalog_tymczasowy(const std::string& prefiks) {
  // The process number lets the next start sweep what a killed window left.
  std::string wzor = (fs::temp_directory_path() / (prefiks + std::to_string(::getpid()) + "-XXXXXX")).string();
  // mkdtemp needs the six X characters at the very end and overwrites them in place, so the
  // template has to be a writable string.
  if (!mkdtemp(wzor.data()))
    throw std::runtime_error("Nie można utworzyć folderu tymczasowego: " + util::describe_errno(errno));
  // By now the string holds the real folder name, no longer the template.
  return wzor;
}

std::string czysta_nazwa(const std::string& nazwa) {
  // Static, so the pattern is compiled on the first call only.
  static const util::Regex re(BEZPIECZNA_NAZWA);
  // Control characters go as they go from metadata; leading dots would hide the file.
  std::string n =
      util::strip(re.replace(core::clean_meta_text(nazwa), [](const util::Match&) { return std::string("_"); }));
  // When there is nothing but dots and spaces the search answers npos, and erasing npos characters
  // from 0 empties the string, as it should.
  n.erase(0, n.find_first_not_of(". "));
  // May be empty, for instance for "...", so a caller that needs a name has to supply its own in
  // that case.
  return n;
}

// ---- Construction and calling ----

Api::Api() {
  // The work is kept in callable members, so what the bridge runs can be exchanged without
  // touching the methods that use it. The values set here just forward to core.
  _sprawdz_rekopis = [](const Book& b) { return core::rekopis(b); };
  _sprawdz_pisownie = [](const Book& b) { return core::literowki(b); };
  _sklad_podgladu = [](const Book& b, const Answers& a, const fs::path& k, const core::podglad::Opcje& o) {
    return core::podglad::sklad(b, a, k, o);
  };
  _dopasowanie_podgladu = [](const Book& b, const Answers& a, const core::podglad::Podglad& p, const fs::path& k) {
    return core::podglad::dopasuj(b, a, p, k);
  };
  // The lambda keeps `this`, so a bridge that was copied or moved would go on asking the old
  // object for its window. The return type is spelled out because the branches return different
  // types.
  _dialog = [this](bool wiele, const std::vector<std::string>& filtry) -> ojson {
    // Tested at each call and not at construction, so the window may be attached after the bridge
    // is made.
    if (!_okno) throw std::runtime_error("brak okna do otwarcia okna wyboru pliku");
    auto r = _okno->dialog(wiele, filtry);
    // No answer from the dialog becomes JSON null, which the page can tell from an empty list.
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

// Reads the same table that wywolaj searches, so the names listed and the names that can be called
// cannot drift apart.
std::vector<std::string> Api::nazwy() {
  std::vector<std::string> out;
  for (const auto& w : wywolania()) out.emplace_back(w.nazwa);
  return out;
}

// Finds the row by its exact name, checks the arguments and runs it. Refusals are thrown as
// BladWywolania, and whatever the call itself throws passes through; obsluz turns both into a
// failed answer.
ojson Api::wywolaj(const std::string& nazwa, const ojson& argumenty) {
  // Names with a leading underscore are refused before the table is searched, so a row named that
  // way could not be reached.
  if (nazwa.empty() || nazwa[0] == '_') throw BladWywolania("Nie ma takiego wywołania: " + nazwa);
  for (const auto& w : wywolania()) {
    if (nazwa != w.nazwa) continue;
    // Has to come before the count: the JSON library gives null the size 0 and a lone string or
    // number the size 1, so these could pass for a short list.
    if (!argumenty.is_array()) throw BladWywolania("Argumenty wywołania „" + nazwa + "” muszą być listą.");
    // Only a surplus is an error. podglad_strony accepts three, so four are refused, while two go
    // through and the third reads as null.
    if (argumenty.size() > w.argumentow)
      throw BladWywolania("Wywołanie „" + nazwa + "” przyjmuje " + std::to_string(w.argumentow) +
                          " argumentów, podano " + std::to_string(argumenty.size()) + ".");
    return w.f(*this, argumenty);
  }
  throw BladWywolania("Nie ma takiego wywołania: " + nazwa);
}

// The entry for a raw call from the page: parses the JSON, dispatches through wywolaj and writes
// the result back as text. Exceptions thrown on the way become an answer marked false with the
// message.
Odpowiedz Api::obsluz(const std::string& wywolanie_json) {
  ++_w_toku;
  // Lowers the count of running calls on every way out, early returns and exceptions included. It
  // does so after the answer is built, so a call still counts as running while its result is being
  // written out.
  struct Koniec {
    std::atomic<int>& n;
    ~Koniec() { --n; }
  } koniec{_w_toku};
  try {
    auto doc = util::parse(wywolanie_json);
    // The order matters: looking up a key in a JSON value that is neither an object nor null
    // throws. In an object, a lookup of an absent "nazwa" adds it as null, which then fails the
    // string test.
    if (!doc || !doc->is_object() || !(*doc)["nazwa"].is_string()) return {false, "Niepoprawne wywołanie mostu."};
    const std::string nazwa = (*doc)["nazwa"].get<std::string>();
    // Leaving "argumenty" out means no arguments, but an explicit null stays null and wywolaj
    // refuses it as not being a list.
    ojson argumenty = doc->contains("argumenty") ? (*doc)["argumenty"] : ojson::array();
    ojson wynik = wywolaj(nazwa, argumenty);
    // Written compactly, with non-ASCII as it is. Broken UTF-8, say from a file name, is replaced
    // by the substitute character; the library's default would throw and lose the whole answer.
    return {true, wynik.dump(-1, ' ', false, ojson::error_handler_t::replace)};
  } catch (const std::exception& e) { return {false, e.what()}; } catch (...) {
    // For things thrown that do not derive from std::exception and so carry no message to pass on.
    return {false, "nieznany błąd"};
  }
}

// ---- Start-up state ----

ojson Api::stan() {
  // Gathers in one answer the choices the page offers. Most lists hold small arrays, with the
  // stored key first and the text to show after it, so the page gets them in the order of the core
  // tables.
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
      // A family listed in a group but not found among the book fonts still appears, only with an
      // empty note.
      const core::BookFont* f = szukaj(core::BOOK_FONTS, rodzina);
      lista.push_back(ojson::array({rodzina, f ? f->note : ""}));
    }
    kroje.push_back(ojson::array({grupa, lista}));
  }
  r["kroje"] = kroje;
  // The user's own typefaces that cannot be listed are said to be missing, not shown as none.
  try {
    r["kroje_wlasne"] = ojson(core::wlasne());
  } catch (const std::exception& e) {
    // The key is set on this path too, so the page finds a list either way; the separate error key
    // tells a failure from having no typefaces.
    r["kroje_wlasne"] = ojson::array();
    r["kroje_wlasne_blad"] = std::string("Nie udało się odczytać Twoich krojów: ") + e.what();
  }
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
    // A binding without an entry in OPRAWY is reported as not hard.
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
  // Goes through the method, so the start-up state and a later call of `ostatnie` are cut to the
  // same six entries.
  r["ostatnie"] = ostatnie();
  // The ranges the typesetter accepts for the fields typed by hand, under the window's keys: the
  // page says why a value is refused before the typesetter quietly passes it over.
  ojson zakresy = ojson::object();
  // A field without a limit gets no entry at all, so the page has to take an absent key as no
  // range to check. The others give the pair lowest, highest.
  for (const auto& p : core::okno_ukladu_pola())
    if (const core::Limit* l = core::layout_limit(p.pole))
      zakresy[std::string(p.klucz)] = ojson::array({l->lowest, l->highest});
  r["zakresy"] = zakresy;
  // The settings map as the engine reads it: a new book's values, the stored names of the window's
  // keys (a project keeps its answers under those) and what the layout rules pick.
  r["ustawienia"] =
      ojson{{"domyslne", core::okno_domyslne()}, {"nazwy", core::okno_nazwy()}, {"reguly", core::okno_reguly()}};
  return r;
}

// Passes on at most the first six entries in the order core gives them: nine become six, two stay
// two, and none gives an empty list.
ojson Api::ostatnie() {
  ojson ost = core::ostatnie();
  ojson szesc = ojson::array();
  for (std::size_t i = 0; i < ost.size() && i < 6; ++i) szesc.push_back(ost[i]);
  return szesc;
}

}  // namespace tarvo::gui
