// The bridge's cover panel: starting values, previews that do not pile up, the three cover files
// beside the book's files, the artwork dialog and the open action.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/okladka/kod.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "platform/folders.hpp"
#include "platform/open.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace tarvo::gui {

namespace fs = std::filesystem;
using core::okladka::Okladka;

namespace {

const char* const ZABLOKOWANY =
    "Nie mogę zapisać pliku — jest otwarty w innym programie (np. w przeglądarce PDF). Zamknij go i spróbuj ponownie.";

ojson blad(const std::string& tekst) { return ojson{{util::KLUCZ_BLEDU, tekst}}; }

bool niepuste(const ojson& m, const char* k) { return m.is_object() && m.contains(k) && util::truthy(m[k]); }

// A refused write (the file held by another program, a folder without permission) anywhere in the
// chain of errors.
bool odmowa_zapisu(const std::exception& e) {
  if (const auto* f = dynamic_cast<const util::FileError*>(&e); f && (f->error() == EACCES || f->error() == EPERM))
    return true;
  if (const auto* s = dynamic_cast<const std::system_error*>(&e);
      s && (s->code() == std::errc::permission_denied || s->code() == std::errc::operation_not_permitted))
    return true;
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& w) { return odmowa_zapisu(w); } catch (...) {
  }
  return false;
}

// Settings that make no cover, or artwork that is none: refused in Polish before anything is written.
void wymagaj(const Okladka& o, bool z_grafikami) {
  auto bledy = core::okladka::sprawdz_okladke(o);
  if (z_grafikami)
    for (auto& b : core::okladka::sprawdz_grafiki(o)) bledy.push_back(std::move(b));
  if (!bledy.empty()) throw core::okladka::BledneUstawienia(util::join(bledy, " "));
}

// The primary subtag of a language tag ("en-GB" → "en"); `inny` when that is no ISO 639 code.
std::string jezyk_ksiazki(const std::string& tag, const std::string& inny) {
  std::string j = util::to_lower(util::strip(tag.substr(0, tag.find_first_of("-_"))));
  const bool kod =
      (j.size() == 2 || j.size() == 3) && std::all_of(j.begin(), j.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  return kod ? j : inny;
}

// A failure of the cover's own work: what to do is about the artwork, never about a manuscript.
ojson blad_okladki(const std::exception& e) {
  ojson r = detail::blad_z(e);
  if (dynamic_cast<const util::pdf::PdfError*>(&e))
    r["rada"] = "Sprawdź, czy grafika otwiera się w przeglądarce PDF, albo poproś grafika o PDF w CMYK (np. "
                "PDF/X-1a) lub o obraz TIFF/JPG 300 dpi.";
  return r;
}

ojson blad_zapisu(const std::exception& e) { return odmowa_zapisu(e) ? blad(ZABLOKOWANY) : blad_okladki(e); }

// The preview folder is removed with everything in it when the program ends.
void usun_katalog_podgladu() {
  if (auto k = Api::_katalog_podgladu.get()) {
    std::error_code ec;
    fs::remove_all(*k, ec);
  }
}

}  // namespace

std::optional<core::Projekt> _projekt_okladki(const Api& api) {
  auto r = api._rekopis.get();
  if (!r) return std::nullopt;
  return core::otworz_dla(*r).first;
}

Okladka _okladka(const ojson& d) { return Okladka::from_dict(d); }

fs::path _katalog_okladki(const Api& api, const Okladka& o) {
  if (auto ost = api._ostatni.get(); ost && ost->is_object() && !ost->empty())
    return fs::path(util::get_string(*ost, "katalog", ""));
  if (auto r = api._rekopis.get()) return r->parent_path() / "gotowe";
  // Never beside the artwork: a path from the page may name any folder of the system.
  return platform::home_folder() / "Documents";
}

std::string _nazwa_okladki(const Api& api, const Okladka& o, const std::string& koncowka) {
  std::string baza = o.tytul;
  if (baza.empty()) {
    auto r = api._rekopis.get();
    baza = r ? r->stem().string() : "okladka";
  }
  baza = czysta_nazwa(baza);
  if (baza.empty()) baza = "okladka";
  return baza + "_" + koncowka;
}

ojson Api::okladka_stan() {
  try {
    const auto p = _projekt_okladki(*this);
    Okladka o = Okladka::from_dict(p ? p->okladka : ojson::object());
    if (p && (!p->okladka.is_object() || p->okladka.empty())) {
      const ojson s = p->ustawienia.is_object() ? p->ustawienia : ojson::object();
      if (s.contains("trim")) o.format = util::get_string(s, "trim", o.format);
      if (s.contains("paper_key")) o.papier = util::get_string(s, "paper_key", o.papier);
      if (s.contains("binding")) o.oprawa = util::get_string(s, "binding", o.oprawa);
      if (niepuste(s, "board_mm")) o.tektura = util::get_double(s, "board_mm", o.tektura);
      o.material = niepuste(s, "cover_stock") ? util::get_string(s, "cover_stock", "") : "";
      o.isbn = niepuste(s, "isbn") ? util::get_string(s, "isbn", "") : "";
      o.tytul = niepuste(s, "title") ? util::get_string(s, "title", "") : "";
    }
    // A cover not yet set up takes the ISBN the manuscript names, as the book's pages do.
    if (const auto k = _ksiazka.get(); k && o.isbn.empty() && (!p || !p->okladka.is_object() || p->okladka.empty()))
      o.isbn = k->meta.isbn;
    const auto ost = _ostatni.get();
    const bool z_skladu = ost && ost->is_object() && !ost->empty() && niepuste(*ost, "stron");
    if (z_skladu) {
      const ojson& t = *ost;
      o.format = util::get_string(t, "format", o.format);
      o.papier = util::get_string(t, "papier", o.papier);
      o.oprawa = util::get_string(t, "oprawa", o.oprawa);
      o.szer = 0.0;
      o.wys = 0.0;
      o.stron = util::get_int(t, "stron", o.stron);
      if (niepuste(t, "tektura")) o.tektura = util::get_double(t, "tektura", o.tektura);
      if (niepuste(t, "material")) o.material = util::get_string(t, "material", o.material);
      if (niepuste(t, "isbn")) o.isbn = util::get_string(t, "isbn", o.isbn);
      if (niepuste(t, "tytul")) o.tytul = util::get_string(t, "tytul", o.tytul);
    }
    // The language is the book's, whatever a stored cover says.
    if (const auto k = _ksiazka.get()) o.jezyk = jezyk_ksiazki(k->meta.language, o.jezyk);
    return ojson{{"okladka", o.as_dict()}, {"z_skladu", z_skladu}};
  } catch (const std::exception& e) { return detail::blad_z(e); }
}

ojson Api::okladka_podglad(const ojson& d) {
  const long long moje = ++_pokolenie_podgladu;
  try {
    const Okladka o = _okladka(d);
    wymagaj(o, true);
    std::lock_guard<std::mutex> l(_blokada_okladki);
    if (moje != _pokolenie_podgladu.load()) return ojson{{"pominiety", true}};
    if (!_katalog_podgladu.get()) {
      _katalog_podgladu.set(nowy_katalog_tymczasowy("tarvo-podglad-"));
      std::atexit(usun_katalog_podgladu);
    }
    return core::okladka::podglad(o, *_katalog_podgladu.get());
  } catch (const core::okladka::BledneUstawienia& e) { return blad(e.what()); } catch (const std::exception& e) {
    return blad_okladki(e);
  }
}

ojson Api::okladka_zapisz(const ojson& d) {
  try {
    const Okladka o = _okladka(d);
    wymagaj(o, true);
    const fs::path katalog = _katalog_okladki(*this, o);
    ojson wynik;
    {
      // A save never looks at the preview counter: it is never skipped and makes no preview stale.
      std::lock_guard<std::mutex> l(_blokada_okladki);
      wynik = core::okladka::zapisz(o, katalog / _nazwa_okladki(*this, o, "okladka.pdf"));
    }
    // The cover is written; its settings go into the project under the project's lock (so that
    // typesetting meanwhile loses neither), and a failure to keep them is said.
    try {
      if (auto r = _rekopis.get())
        core::zmien_dla(*r, [&](std::optional<core::Projekt> p) {
          if (p) p->okladka = o.as_dict();
          return p;
        });
    } catch (const std::exception& e) {
      wynik["uwaga"] =
          std::string("Okładka jest zapisana, ale jej ustawień nie udało się zapisać w projekcie: ") + e.what();
    }
    wynik["katalog"] = katalog.string();
    return wynik;
  } catch (const core::okladka::BledneUstawienia& e) { return blad(e.what()); } catch (const std::exception& e) {
    return blad_zapisu(e);
  }
}

ojson Api::okladka_szablon(const ojson& d) {
  try {
    const Okladka o = _okladka(d);
    wymagaj(o, false);
    const fs::path katalog = _katalog_okladki(*this, o);
    ojson wynik = core::okladka::szablon(o, katalog / _nazwa_okladki(*this, o, "szablon_okladki.pdf"));
    wynik["katalog"] = katalog.string();
    return wynik;
  } catch (const core::okladka::BledneUstawienia& e) { return blad(e.what()); } catch (const std::exception& e) {
    return blad_zapisu(e);
  }
}

ojson Api::okladka_kod(const ojson& d) {
  try {
    const Okladka o = _okladka(d);
    const fs::path katalog = _katalog_okladki(*this, o);
    ojson wynik =
        core::okladka::kod::zapisz_kod_pdf(o.isbn, katalog / _nazwa_okladki(*this, o, "kod_kreskowy.pdf"), o.kod_skala);
    if (wynik.contains("plik")) wynik["katalog"] = katalog.string();
    return wynik;
  } catch (const std::exception& e) { return blad_zapisu(e); }
}

std::string Api::wybierz_grafike() {
  const ojson r = _dialog(false, {"Grafika okładki (*.jpg;*.jpeg;*.png;*.tif;*.tiff;*.pdf)", "Wszystkie pliki (*.*)"});
  if (r.is_null() || (r.is_array() && r.empty())) return "";
  if (r.is_array()) return util::text_form(r[0]);
  return util::text_form(r);
}

ojson Api::otworz(const ojson& sciezka) {
  try {
    if (!sciezka.is_string()) throw std::invalid_argument("Ścieżka musi być tekstem.");
    const fs::path p = sciezka.get<std::string>();
    // Only the program's own files and folders are shown: an existing absolute path that is no
    // program and no desktop launcher, so a page cannot start anything through the opener.
    if (!p.is_absolute()) throw std::invalid_argument("To nie jest pełna ścieżka: " + p.string());
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw std::runtime_error(p.string() + ": " + util::describe_errno(errno));
    // The target is judged, and handed on, as the links resolve: a name proves nothing.
    std::error_code ec;
    const fs::path cel = fs::canonical(p, ec);
    if (ec) throw std::runtime_error(p.string() + ": " + util::describe_errno(ec.value()));
    if (platform::runs_as_program(cel))
      throw std::invalid_argument("Tego pliku nie otworzę, bo to program: " + p.string());
    if (::stat(cel.c_str(), &st) != 0) throw std::runtime_error(p.string() + ": " + util::describe_errno(errno));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
      throw std::invalid_argument("To nie jest plik ani folder: " + p.string());
    _otworz(cel.string());
    return ojson{{"ok", true}};
  } catch (const std::exception& e) { return blad(e.what()); }
}

}  // namespace tarvo::gui
