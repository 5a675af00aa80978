// The bridge's about panel, update notice and problem reports: thin calls to the services, with
// what only the bridge knows (the loaded book, the manuscript, the settings last sent).
#include "core/serwis/about.hpp"
#include "core/serwis/aktualizacje.hpp"
#include "core/serwis/aktualizacje_detail.hpp"
#include "core/serwis/zgloszenie.hpp"
#include "core/serwis/zgloszenie_detail.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"

#ifndef TARVO_TWORCA_STRONA
#define TARVO_TWORCA_STRONA "tarvo.example.org"
#endif

namespace tarvo::gui {

using detail::blad;

namespace {

// The program's terms page on the maker's site.
const std::string REGULAMIN = "https://" TARVO_TWORCA_STRONA "/tarvo/regulamin.html";

// A key present in the report map passes as it is; a missing one is the empty text.
std::optional<std::string> pole(const ojson& d, const char* k) {
  if (!d.contains(k)) return std::string();
  const ojson& v = d[k];
  if (v.is_null()) return std::nullopt;
  return util::text_form(v);
}

}  // namespace

void _sprawdz_aktualizacje(const std::shared_ptr<Wspolne<ojson>>& stan) {
  try {
    const std::string wersja = core::aktualizacje::wersja_programu();
    auto notka =
        core::aktualizacje::sprawdz(wersja, [](const std::string& url) { return core::aktualizacje::_pobierz(url); });
    stan->set(notka ? *notka : ojson());
  } catch (...) { stan->set(ojson()); }  // no answer from the update check is "no news", never an error
}

ojson Api::o_programie() {
  const auto& p = core::PANEL;
  return ojson{{"program", p.nazwa_programu}, {"wersja", p.wersja},
               {"opis", p.tagline},           {"autor", p.tworca.imie_nazwisko},
               {"strona", p.tworca.strona},   {"kontakt", p.tworca.email},
               {"regulamin", REGULAMIN},      {"skladniki", p.podziekowania()}};
}

ojson Api::aktualizacja() {
  auto v = _aktualizacja->get();
  return v ? *v : ojson();
}

ojson Api::pobierz_aktualizacje() {
  try {
    _otworz(core::aktualizacje::STRONA_POBIERANIA);
  } catch (const std::exception& e) { return blad(e.what()); }
  return ojson{{"ok", true}};
}

ojson Api::pomin_aktualizacje(const ojson& wersja) {
  if (!core::aktualizacje::pomin(wersja))
    return blad("Nie udało się zapamiętać pominiętej wersji — program zapyta o nią przy następnym uruchomieniu.");
  return ojson{{"ok", true}};
}

ojson _zgloszenie(const Api& api, const ojson& d) {
  if (!d.is_object()) throw BladWywolania("Zgłoszenie musi być mapą.");
  core::zgloszenie::Dane dane;
  dane.blad = pole(d, "blad");
  dane.krok = pole(d, "krok");
  dane.opis = pole(d, "opis");
  dane.email = pole(d, "email");
  // Each field is taken whole now; the book and the settings may come from different runs.
  const auto ksiazka = api._ksiazka.get();
  dane.ksiazka = ksiazka.get();
  const auto ustawienia = api._ustawienia_zgloszenia.get();
  if (ustawienia) dane.ustawienia = *ustawienia;
  const auto rekopis = api._rekopis.get();
  dane.rekopis = rekopis ? rekopis->string() : "";
  return core::zgloszenie::zbierz(dane);
}

ojson Api::zgloszenie_podglad(const ojson& d) {
  return ojson{{"tekst", core::zgloszenie::podglad(_zgloszenie(*this, d))}};
}

ojson Api::zgloszenie_wyslij(const ojson& d) {
  return core::zgloszenie::wyslij(_zgloszenie(*this, d), [](const std::string& url, const ojson& dane) {
    return core::zgloszenie::_post(url, dane);
  });
}

ojson Api::zgloszenie_mail(const ojson& adres) {
  const std::string a = util::text_form(adres);
  if (a.rfind("mailto:", 0) != 0) return ojson{{util::KLUCZ_BLEDU, "To nie jest adres e-mail."}};
  // Only the link the program built: one address, a subject and a body, nothing attached.
  if (!core::zgloszenie::_nasz_mailto(a)) return ojson{{util::KLUCZ_BLEDU, "To nie jest adres e-mail."}};
  try {
    _otworz(a);
  } catch (const std::exception& e) { return blad(e.what()); }
  return ojson{{"ok", true}};
}

}  // namespace tarvo::gui
