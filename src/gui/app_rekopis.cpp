// The bridge's manuscript step: choosing, dropping or opening a manuscript, its analysis and the
// checks and searches the analysis panel makes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ebook/epubcheck.hpp"
#include "core/model/isbn.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/tekst/pisownia.hpp"
#include "core/projekt/projekt.hpp"
#include "core/projekt/przyklad.hpp"
#include "core/model/struktura.hpp"
#include "platform/zasoby.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "platform/folders.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using core::Answers;
using core::Book;
using namespace detail;

namespace {

// The private folder for dropped files, one per account, so that on a shared temporary folder
// the first account's folder never blocks the others.
fs::path katalog_upuszczonych() { return platform::private_temp_folder("Tarvo"); }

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

}  // namespace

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
    fs::path p = core::utworz(core::katalog_aplikacji() / "przyklad");
    return ojson{{"sciezka", p.string()}};
  } catch (const std::exception& e) { return blad(std::string("Nie udało się przygotować przykładu: ") + e.what()); }
}

ojson Api::otworz_projekt(const ojson& sciezka) {
  const std::string s = tekst_arg(sciezka, "sciezka");
  auto [projekt, uwaga] = core::wczytaj(s);
  if (!projekt) return blad(uwaga);
  if (auto r = projekt->sciezka_rekopisu()) return ojson{{"rekopis", r->string()}};
  return blad(uwaga.empty() ? "Nie znalazłem rękopisu tego projektu." : uwaga);
}

// A check that failed is said to have failed: an empty list would read as a clean manuscript.
ojson _kontrola(const Api& api, const Book& book) {
  try {
    return api._sprawdz_rekopis(book);
  } catch (const std::exception& e) { return blad_z(e); }
}

ojson Api::analiza(const ojson& sciezka) {
  std::lock_guard<std::mutex> jedna(_blokada_analizy);
  // One EPUB check for the window's life, started with the first manuscript, long before the first
  // EPUB is made.
  core::export_::rozgrzej_epubcheck(true);
  fs::path path;
  try {
    path = tekst_arg(sciezka, "sciezka");
    auto [imported, raport] = core::pipeline::analyze(path);
    auto book = std::make_shared<const Book>(std::move(imported));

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

    Answers wstepne;
    wstepne.genre = "powiesc";
    wstepne.pages_estimate = szacunek;
    wstepne.dialogue_heavy = util::get_double(st, "udział_dialogów", 0.0) > 0.15;
    ojson uklad = core::to_json(core::build_layout(wstepne));

    ojson r = ojson::object();
    r["nazwa_pliku"] = path.filename().string();
    r["rozdzialow"] = przeglad.value("rozdzialow", 0LL);
    r["struktura"] = przeglad;
    r["kontrola"] = _kontrola(*this, *book);
    r["bez_rozdzialow"] = bez;
    r["znakow"] = znakow;
    r["slow"] = util::get_int(st, "słów", 0);
    r["arkuszy"] = util::get_double(st, "arkuszy_wydawniczych", 0.0);
    r["dialogi"] = util::get_double(st, "udział_dialogów", 0.0);
    ojson ostrz = ojson::array();
    // The chapter count is shown by its own card: that note is left out by its kind.
    for (const auto& w : util::get_array(raport, "ostrzeżenia"))
      if (w.is_string() && (book->chapter_count_note.empty() || w.get_ref<const std::string&>() != book->chapter_count_note))
        ostrz.push_back(w);
    r["ostrzezenia"] = ostrz;
    std::string autor = zapisane.is_object() ? util::get_string(zapisane, "author", "") : "";
    // What the manuscript says of itself fills what no saved answer gives: its title block's
    // author (a plain text has no other), its ISBN.
    const std::string sufiks = util::to_lower(path.extension().string());
    if (autor.empty() && book->meta.author != "Autor nieznany" &&
        (sufiks == ".txt" || sufiks == ".md" || sufiks == ".markdown"))
      autor = book->meta.author;
    r["autor"] = autor;
    r["isbn"] = book->meta.isbn;
    // A title that is only the file's name is shown as a suggestion to change.
    r["tytul_z_nazwy_pliku"] = raport.contains("tytuł_z_nazwy_pliku");
    std::string tytul = book->meta.title;
    if (tytul.empty() && zapisane.is_object()) tytul = util::get_string(zapisane, "title", "");
    if (tytul.empty()) tytul = path.stem().string();
    r["tytul"] = tytul;
    r["ustawienia"] = projekt ? projekt->ustawienia : ojson();
    r["uklad"] = uklad;

    // The bridge takes the new book only now that all of it is read: a failure above leaves the
    // previous book whole, as the page still shows it.
    _ksiazka.set(book);
    auto poprzedni = _rekopis.get();
    if (!poprzedni || *poprzedni != path) _ostatni.reset();
    _rekopis.set(path);
    _stron_szacunek.set(szacunek);
    return r;
  } catch (const std::exception& e) {
    ojson b = blad_z(e);
    b["plik"] = path.filename().string();
    if (auto otwarta = _ksiazka.get()) {
      const auto rekopis = _rekopis.get();
      std::string tytul = otwarta->meta.title;
      if (tytul.empty() && rekopis) tytul = rekopis->stem().string();
      b["rada"] = b["rada"].get<std::string>() + " Poprzednia książka „" + tytul + "” jest nadal otwarta.";
    }
    return b;
  }
}

ojson Api::literowki() {
  auto book = _ksiazka.get();
  if (!book) return ojson{{"kontrola", nullptr}};
  // No findings reads as "every word is in the dictionary": a failure must not.
  try {
    auto r = _sprawdz_pisownie(*book);
    return ojson{{"kontrola", r ? *r : ojson()}};
  } catch (const std::exception& e) { return blad_z(e); }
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

}  // namespace tarvo::gui
