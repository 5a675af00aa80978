/*
 * Holds the program's identity, the maker's record, the component credits and the licence notes,
 * and turns them into JSON for an about panel. The constructors fill the fields from build macros
 * and text constants, and PANEL is the shared instance made that way at start. AboutPanel::as_dict
 * gathers everything, building fresh values on each call. What counts as a filled or a missing
 * maker field is decided in one place, so the two lists drawn from it never overlap. A separate
 * check recognises host names reserved for examples and tests.
 */
#include "core/serwis/about.hpp"
#include "core/serwis/about_detail.hpp"

#include "core/sklad/kroje.hpp"
#include "util/text.hpp"

// The maker's site and address come from the build (CMake cache variables); neutral defaults keep
// a build without them working.
#ifndef TARVO_TWORCA_STRONA
#define TARVO_TWORCA_STRONA "tarvo.example.org"
#endif
#ifndef TARVO_TWORCA_EMAIL
#define TARVO_TWORCA_EMAIL "kontakt@tarvo.example.org"
#endif

namespace tarvo::core {

using util::ojson;

namespace {

const char* const BIO =
    "Piszę i wydaję książki samodzielnie. Tarvo powstało, bo chciałem, żeby każda z nich była "
    "złożona tak starannie, jak robili to dawni zecerzy, bez tygodni ręcznej pracy nad każdą "
    "stroną.";

const char* const OPIS =
    "Kiedyś zecer składał tekst litera po literze z metalowych czcionek. Ten zawód zniknął, gdy "
    "pracę przejęły programy komputerowe. Tarvo wykonuje ją tak, jak zrobiłby to dobry zecer — z "
    "polską typografią, a nie wbrew niej.";

ojson wiersz(const std::string& nazwa, const std::string& rola, const std::string& licencja) {
  ojson r = ojson::object();
  r["nazwa"] = nazwa;
  r["rola"] = rola;
  r["licencja"] = licencja;
  return r;
}

// (name, value) of every field in field order; maps as JSON objects.
std::vector<std::pair<std::string, ojson>> pola(const Creator& c) {
  ojson social = ojson::object();
  for (const auto& [k, v] : c.social) social[k] = v;
  // The order here is the order of both wypelnione and braki; a new Creator field that is not
  // added here appears in neither.
  return {{"imie_nazwisko", c.imie_nazwisko},
          {"pseudonim", c.pseudonim},
          {"rola", c.rola},
          {"strona", c.strona},
          {"email", c.email},
          {"firma", c.firma},
          {"nip", c.nip},
          {"social", social},
          {"bio", c.bio}};
}

// On a JSON string empty() is false even for "", hence the second test; for null and for an object
// without entries, such as an unfilled social map, the first is enough. A string of spaces counts
// as filled.
bool pusty(const ojson& v) { return v.empty() || (v.is_string() && v.get<std::string>().empty()); }

}  // namespace

std::string _wersja_programu(const std::optional<std::string>& wersja_stempla) {
  return wersja_stempla && !wersja_stempla->empty() ? *wersja_stempla : std::string(WERSJA_ROZWOJOWA);
}

bool adres_zastepczy(std::string_view host) {
  std::string h = util::to_lower(util::strip(host));
  // A scheme, a path or a port name the same host.
  if (const auto s = h.find("://"); s != std::string::npos) h.erase(0, s + 3);
  // The path goes before the port: with "/x" still attached, the text after the last colon would
  // not be all digits and the port would stay.
  if (const auto p = h.find_first_of("/?#"); p != std::string::npos) h.erase(p);
  if (const auto c = h.rfind(':'); c != std::string::npos && h.find_first_not_of("0123456789", c + 1) == std::string::npos)
    h.erase(c);
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (h.empty()) return true;
  // The dot before the suffix keeps "latest" from matching "test"; the size comparison comes first
  // so that the index of that dot cannot wrap below zero.
  for (std::string_view domena :
       {"example.org", "example.com", "example.net", "example", "test", "invalid", "localhost"})
    if (h == domena || (h.size() > domena.size() && h.ends_with(domena) && h[h.size() - domena.size() - 1] == '.'))
      return true;
  return false;
}

Creator::Creator() : strona(TARVO_TWORCA_STRONA), email(TARVO_TWORCA_EMAIL), bio(BIO) {}

ojson Creator::wypelnione() const {
  ojson out = ojson::object();
  // pola returns a temporary that lives until the loop ends, so its values can be moved out
  // without touching the record.
  for (auto& [name, value] : pola(*this))
    if (!pusty(value)) out[name] = std::move(value);
  return out;
}

std::vector<std::string> Creator::braki() const {
  std::vector<std::string> out;
  // With the default record and a non-empty site and e-mail from the build, this gives firma, nip
  // and social.
  for (const auto& [name, value] : pola(*this))
    if (pusty(value)) out.push_back(name);
  return out;
}

AboutPanel::AboutPanel() : opis(OPIS) {}

ojson AboutPanel::podziekowania() const {
  ojson rows = ojson::array();
  rows.push_back(wiersz("Typst", "silnik składu", "Apache-2.0"));
  rows.push_back(wiersz("WebKitGTK", "okno programu", "LGPL-2.1 / BSD"));
  rows.push_back(wiersz("Tarvo / qpdf", "PDF do druku i metadane", "AGPL-3.0-or-later / Apache-2.0"));
  // MuPDF reads, renders and extracts the text of PDFs on its own.
  rows.push_back(wiersz("MuPDF", "odczyt i podgląd PDF-ów", "AGPL-3.0"));
  rows.push_back(wiersz("MuPDF", "odczyt tekstu z PDF-ów", "AGPL-3.0"));
  rows.push_back(wiersz("libzip + pugixml", "odczyt i zapis DOCX", "BSD-3 / MIT"));
  rows.push_back(wiersz("libvips", "grafika i kolory CMYK", "LGPL-2.1"));
  rows.push_back(wiersz("FreeType + HarfBuzz", "sprawdzanie krojów (licencja osadzania, polskie znaki)", "FTL / MIT"));
  rows.push_back(wiersz("LittleCMS (w libvips)", "przeliczanie kolorów na CMYK", "MIT"));
  rows.push_back(wiersz("Profil FOGRA39L Coated", "kolory okładki do druku (CMYK)", "wolny od ograniczeń autorskich"));
  rows.push_back(wiersz("uchardet", "wykrywanie kodowania", "MPL-1.1"));
  rows.push_back(wiersz("Hunspell", "sprawdzanie pisowni (Hunspell)", "MPL-1.1 / GPL / LGPL"));
  rows.push_back(wiersz("Słownik ortograficzny SJP.PL (pl_PL)", "możliwe literówki",
                        "Apache-2.0 (do wyboru także GPL, LGPL, MPL, CC-SA)"));

  // The last row states one licence for every name in it, so a family under other terms has to be
  // filtered out here.
  std::vector<std::string> kroje;
  for (const auto& [grupa, rodziny] : GRUPY)
    for (const auto& r : rodziny)
      if (r != "New Computer Modern") kroje.push_back(r);
  std::string nazwa = util::join(kroje, ", ") + ", " + util::join(TYLKO_TYTULY, ", ");
  rows.push_back(wiersz(nazwa, "kroje pisma", "SIL Open Font License 1.1"));
  return rows;
}

std::vector<std::string> AboutPanel::uwagi_licencyjne() const {
  // Adjacent literals join into one string, so only the comma after a whole note separates it from
  // the next.
  return {
      "Ghostscript jest na AGPL. W programie sprzedawanym komercyjnie oznacza to albo licencję "
      "komercyjną od Artifex, albo udostępnienie własnego kodu. Alternatywa: konwersję CMYK zlecać "
      "drukarni i nie dołączać Ghostscriptu.",
      "Calibre jest na GPL-3.0. Wywoływanie `ebook-convert` jako osobnego procesu jest przyjętą "
      "praktyką, ale przed wydaniem warto to potwierdzić z prawnikiem.",
      "Warunki dystrybucji każdego kroju pisma sprawdź osobno przed dołączeniem do instalatora.",
  };
}

ojson AboutPanel::as_dict() const {
  ojson program = ojson::object();
  program["nazwa"] = nazwa_programu;
  program["wersja"] = wersja;
  program["tagline"] = tagline;
  program["opis"] = opis;
  program["rok"] = ROK;
  ojson out = ojson::object();
  out["program"] = std::move(program);
  // The filled fields go here and the names of the empty ones under "do_uzupełnienia", so together
  // they cover the whole record.
  out["twórca"] = tworca.wypelnione();
  out["zbudowane_na"] = podziekowania();
  out["do_uzupełnienia"] = tworca.braki();
  out["uwagi_licencyjne"] = uwagi_licencyjne();
  return out;
}

// Its constructors read BIO and OPIS, which are constant-initialised and therefore ready before
// any dynamic initialisation.
const AboutPanel PANEL;

}  // namespace tarvo::core
