#include "core/serwis/aktualizacje.hpp"
#include "core/serwis/aktualizacje_detail.hpp"

#include "core/serwis/about.hpp"
#include "core/serwis/budowa_detail.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/https.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

#ifndef TARVO_USLUGA
#define TARVO_USLUGA "tarvo.example.org"
#endif

namespace tarvo::core::aktualizacje {

static std::filesystem::path _katalog();

using util::ojson;

const std::string ADRES = "https://" TARVO_USLUGA "/wersja.json";
const std::string STRONA_POBIERANIA = "https://" TARVO_USLUGA "/pobierz/";

namespace {

// ASCII digits only and the whole text: "1.2.3\n" or Arabic-Indic digits are no release version.
// The patterns are never destroyed: the update thread may still use them while the program ends.
const util::Regex& wzor_wersji() {
  static const util::Regex& r = *new util::Regex("^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\z");
  return r;
}

std::string bez_zer(std::string cyfry) {
  const auto p = cyfry.find_first_not_of('0');
  return p == std::string::npos ? "0" : cyfry.substr(p);
}

// Two digit runs without leading zeros compare as numbers of any length.
int porownaj(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string wersja_programu() {
  try {
    const auto& s = _budowa::stempel();
    if (s && _krotka(ojson(s->WERSJA))) return s->WERSJA;
  } catch (...) {
    // A build without a readable stamp has no version to compare: no update is offered.
  }
  return "";
}

std::optional<Krotka> _krotka(const ojson& w) {
  if (!w.is_string()) return std::nullopt;
  const auto& tekst = w.get_ref<const std::string&>();
  const auto m = wzor_wersji().search(tekst);
  if (!m) return std::nullopt;
  return Krotka{bez_zer(m->str(1)), bez_zer(m->str(2)), bez_zer(m->str(3))};
}

bool nowsza(const ojson& kandydat, const ojson& obecna) {
  const auto k = _krotka(kandydat), o = _krotka(obecna);
  if (!k || !o) return false;
  for (int i = 0; i < 3; ++i) {
    const int c = porownaj((*k)[i], (*o)[i]);
    if (c != 0) return c > 0;
  }
  return false;
}

std::optional<std::string> _pobierz(const std::string& url) {
  util::HttpsLimity limity;
  limity.bezczynnosc_s = TIMEOUT;
  limity.calosc_s = 20;
  limity.maks_bajtow = LIMIT_BAJTOW;
  return util::https_get(url, {{"User-Agent", "Tarvo/" + WERSJA}}, limity);
}

ojson _zmiany(const ojson& z) {
  static const util::Regex& tagi = *new util::Regex("<[^>]*>");
  static const util::Regex& biale = *new util::Regex("\\s+");
  ojson wynik = ojson::array();
  if (!z.is_array()) return wynik;
  for (const auto& el : z) {
    if (wynik.size() >= 8) break;
    if (!el.is_string()) continue;
    std::string t = tagi.replace(el.get_ref<const std::string&>(), "");
    t = util::strip(biale.replace(t, " "));
    if (t.empty()) continue;
    wynik.push_back(util::cp_truncate(t, 200));
  }
  return wynik;
}

std::optional<ojson> sprawdz(const std::string& obecna, const Pobierz& pobierz) {
  if (!_krotka(ojson(obecna))) return std::nullopt;
  try {
    const std::optional<std::string> cialo = pobierz(ADRES);
    // Whatever the fetch, no more than the limit is read.
    const std::string bajty = cialo.value_or("").substr(0, LIMIT_BAJTOW);
    // Strict: invalid UTF-8 and a byte-order mark are both no version file.
    if (!util::is_valid_utf8(bajty) || bajty.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    const auto dok = util::parse(bajty);
    if (!dok || !dok->is_object()) return std::nullopt;
    const ojson wersja = dok->contains("wersja") ? (*dok)["wersja"] : ojson();
    if (!nowsza(wersja, ojson(obecna))) return std::nullopt;
    const bool wazna = dok->contains("wazna") && (*dok)["wazna"].is_boolean() && (*dok)["wazna"].get<bool>();
    if (!wazna && _pominieta() == wersja.get<std::string>()) return std::nullopt;
    const std::string data = dok->contains("data") ? util::text_form((*dok)["data"]) : "";
    ojson notka = ojson::object();
    notka["wersja"] = wersja;
    notka["data"] = util::cp_truncate(data, 10);
    notka["zmiany"] = _zmiany(dok->contains("zmiany") ? (*dok)["zmiany"] : ojson());
    notka["wazna"] = wazna;
    notka["adres"] = STRONA_POBIERANIA;
    return notka;
  } catch (...) { return std::nullopt; }  // a malformed answer of the update server is no notice
}

std::optional<ojson> sprawdz(const std::string& obecna) { return sprawdz(obecna, _pobierz); }

std::filesystem::path _katalog() { return katalog_aplikacji(); }
std::filesystem::path _plik_stanu() { return _katalog() / "aktualizacje.json"; }

std::string _pominieta() {
  try {
    const std::string bajty = util::read_file(_plik_stanu());
    if (!util::is_valid_utf8(bajty)) return "";
    const auto dok = util::parse(bajty);
    if (!dok || !dok->is_object()) return "";
    return dok->contains("pominieta") ? util::text_form((*dok)["pominieta"]) : "";
  } catch (...) { return ""; }  // an unreadable state file skips no version
}

bool pomin(const ojson& wersja) {
  try {
    std::filesystem::create_directories(_katalog());
    ojson nota = ojson::object();
    nota["pominieta"] = util::text_form(wersja);
    // Written whole or not at all: a check meeting a half-written note would lose the skip.
    util::write_atomic(_plik_stanu(), util::dump_ascii(nota));
    return true;
  } catch (const std::exception&) { return false; }
}

}  // namespace tarvo::core::aktualizacje
