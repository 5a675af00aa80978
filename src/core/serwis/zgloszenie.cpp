#include "core/serwis/zgloszenie.hpp"
#include "core/serwis/zgloszenie_detail.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <set>
#include <unordered_set>
#include <unistd.h>

#include "core/serwis/about.hpp"
#include "platform/zasoby.hpp"
#include "platform/folders.hpp"
#include "platform/system.hpp"
#include "util/files.hpp"
#include "util/https.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

#ifndef TARVO_USLUGA
#define TARVO_USLUGA "tarvo.example.org"
#endif

namespace tarvo::core::zgloszenie {

// The replacement of one matched path.
static std::string _zamien_sciezke(const std::string& dopasowanie);

static std::filesystem::path _katalog();

using util::ojson;
using util::Regex;

const std::string ADRES = "https://" TARVO_USLUGA "/api/zgloszenie";

namespace {

// Names of the program's own source files stay readable: they point into the program, not to the
// user's data.
constexpr std::string_view KONCOWKA_ZRODLA = ".cpp";
const std::string NIE_WYSLANO = "Nie udało się wysłać zgłoszenia — brak połączenia z serwerem.";

const Regex& sciezka_win() {
  // A drive letter starts no path inside a word ("https://"); environment variables and UNC
  // shares with either slash are paths too.
  static const Regex r(
      R"((?<!\w)(?:\\\\[?.]\\)?[A-Za-z]:[\\/][^"'<>|\r\n]*|\\\\[^\\\s"'<>|]+\\[^"'<>|\r\n]*)"
      R"(|%[A-Za-z_()]+%[\\/][^"'<>|\r\n]*|(?<![\w:/])//[^\s/"'<>|]+/[^"'<>|\r\n]*)");
  return r;
}
// Any absolute path; whether it is the program's own is judged on the match.
const Regex& sciezka_unix() {
  static const Regex r("(?<![\\w.~:/\\\\])/(?=[^\\s/\"'<>|])[^\"'<>|\\r\\n\u201E\u201D\u201C\u00AB\u00BB]*");
  return r;
}
const Regex& sciezka_domowa() {
  static const Regex r("(?<![\\w.~])~/[^\"'<>|\\r\\n\u201E\u201D\u201C\u00AB\u00BB]*");
  return r;
}
// Quotations of any length; straight quotes within a line, typographic pairs also across lines.
const Regex& cytat_wzor() {
  static const Regex r(
      "\"([^\"\\n]+)\"|'([^'\\n]+)'"
      "|\u201E([^\u201D\u201C]+)[\u201D\u201C]|\u201C([^\u201D]+)\u201D"
      "|\u00AB([^\u00BB]+)\u00BB|\u00BB([^\u00AB]+)\u00AB"
      "|\u201A([^\u2019\u2018]+)[\u2019\u2018]|\u2018([^\u2019]+)\u2019");
  return r;
}
const Regex& adres_email() {
  static const Regex r(R"((?<![\w.+-])[\w.+-]+@[\w-]+(?:\.[\w-]+)+)");
  return r;
}
// Phone numbers, PESEL, NIP, REGON, account numbers: digits in groups joined by single spaces or
// hyphens, with an optional "+" or country letters; counted on the match.
const Regex& ciag_cyfr() {
  static const Regex r(R"((?<![\w+:.])(?:\+\h?|[A-Z]{2}(?=\d\d))?(?:\(\d{2,4}\)\h?)?\d(?:[\h\-.]?\d)*(?![\d:]))");
  return r;
}
constexpr int CYFR_NUMERU = 9;
// A street with its house number, flat, town and postal code where they follow.
const Regex& adres_ulicy() {
  static const Regex r(
      R"((?<![\w.])(?i:ul\.|al\.|pl\.|os\.|ulic[aęyą]|alej[aęią]|alei|plac(?:u|em)?|osiedl(?:e|u|em))\s*)"
      R"((?:\p{L}[\p{L}\-.]*\s+){1,4}?\d+\p{L}?(?:\s*/\s*\d+\p{L}?)?(?:\s*(?:m\.|lok\.)\s*\d+)?)"
      R"((?:,?\s+(?:w|we)\s+\p{Lu}\p{L}+)?(?:,?\s+\d\d-\d{3}(?:\s+\p{Lu}\p{L}+)?)?)");
  return r;
}
const Regex& kod_pocztowy() {
  static const Regex r(R"((?<![\w-])\d\d-\d{3}(?:\h+\p{L}+)?(?![\w-]))");
  return r;
}
// A place and its house number without a street word ("Wólka 15", "Długa 1 m. 5"): a capitalised
// word and a number, the flat after it; words that name the program's own things are left.
const Regex& adres_bez_ulicy() {
  static const Regex r(
      R"((?<![\w.])(?!(?i:strona|stron|str|rozdział|rozdziale|rozdziału|akapit|akapicie|część|tom|wiersz|wierszu|)"
      R"(linia|linii|krok|kroku|punkt|rok|wersja|wersji|windows|linux|ubuntu|debian|fedora|macos|typst|java|python|)"
      R"(tarvo|ghostscript|qpdf|tesseract|calibre|libreoffice|epub|mobi|pdf|docx|isbn|rozmiar|format|pozycja|)"
      R"(błąd|kod|plik|numer|strony|stronie|obrazek|tabela|przypis)(?!\w)))"
      R"(\p{Lu}\p{Ll}{2,}\h+\d{1,4}\p{L}?(?:\h*/\h*\d{1,4}\p{L}?)?(?:\h*(?:m\.|lok\.)\h*\d{1,4})?)"
      R"((?=\h*(?:$|[,;.)\n]|(?:w|we)\h+\p{Lu})))");
  return r;
}
// ID cards (ABA 123456) and passports (EA1234567).
const Regex& dokument() {
  static const Regex r(R"((?<!\w)(?:[A-Z]{3}\h?\d{6}|[A-Z]{2}\h?\d{7})(?!\w))");
  return r;
}
// Car plates: two or three letters, a space, four or five letters and digits with a digit.
const Regex& tablica() {
  static const Regex r(R"((?<![\w-])(?!ISO\h|DIN\h|PN\h)[A-Z]{2,3}\h(?=[0-9A-Z]{0,4}\d)[0-9A-Z]{4,5}(?![\w-]))");
  return r;
}
// Dates with a year: 12.03.1985, 12/03/1985, 12 marca 1985, 1985-03-12 (not when a time follows:
// that is when something happened, not a birthday).
const Regex& data_wzor() {
  static const Regex r(
      R"((?<![\w.])(?:\d{1,2}[./]\d{1,2}[./](\d{4})|\d{1,2}\h+(?:stycznia|lutego|marca|kwietnia|maja|czerwca|lipca|)"
      R"(sierpnia|września|października|listopada|grudnia)\h+(\d{4})|(\d{4})-\d{2}-\d{2}(?!\h*T?\d{1,2}:\d{2}))(?!\w))",
      Regex::ICASE);
  return r;
}
// IPv4 and MAC addresses.
const Regex& adres_sieci() {
  static const Regex r(
      R"((?<![\w.:-])(?:(?:\d{1,3}\.){3}\d{1,3}|[0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\1[0-9A-Fa-f]{2}){4})(?![\w.:-]))");
  return r;
}
// Accounts of social networks: @name.
const Regex& konto() {
  static const Regex r(R"((?<![\w.@])@\w(?:[\w.]*\w)?)");
  return r;
}
// A date this many years old or more may be a birthday; a newer one is when something happened.
constexpr int LAT_DATY = 10;
const Regex& rozszerzenie() {
  static const Regex r(R"(\.([A-Za-z0-9]{1,5})\s*$)");
  return r;
}
const Regex& email_wzor() {
  static const Regex r(R"(^[^\s@]{1,64}@[^\s@]{1,190}\.[^\s@]{2,}$)");
  return r;
}

const std::string UZYTKOWNIK = "<użytkownik>";
const std::string AUTOR = "<autor>";

// The program's own folders: paths inside them point into the program, not to the user's data.
std::vector<std::string> wlasne_katalogi() {
  std::vector<std::string> w;
  for (const auto& k : {katalog_programu(), katalog_zasobow()}) {
    std::string s = k.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() > 1) w.push_back(s);
  }
  return w;
}

// A whole-word pattern for one word of a Polish name with its case forms: the stems are the word,
// the word without its final vowel or two, and the word without a fleeting "e" (Marek, Marka);
// the endings are those of nouns and adjectives (Kowalski, Kowalskiego, Kowalskim, Kowalską); the
// forms with a changed consonant (Agnieszce, Małgorzacie, Kowalscy) are whole words of their own.
std::string wzor_nazwiska(const std::string& slowo) {
  static const std::u32string SAMOGLOSKI = U"aąeęioóuyAĄEĘIOÓUY";
  const auto samogloska = [](char32_t c) { return SAMOGLOSKI.find(c) != std::u32string::npos; };
  const std::u32string z = util::to_u32(slowo);
  std::vector<std::u32string> tematy{z};
  std::u32string t = z;
  // A three-letter name keeps a stem of two (Ewa: Ewie, Ewą).
  for (int i = 0; i < 2 && t.size() > (i == 0 ? 2u : 3u) && samogloska(t.back()); ++i) {
    t.pop_back();
    tematy.push_back(t);
  }
  if (z.size() > 3 && (z[z.size() - 2] == U'e' || z[z.size() - 2] == U'E') && !samogloska(z.back()))
    tematy.push_back(z.substr(0, z.size() - 2) + z.back());
  std::vector<std::u32string> formy;
  const std::u32string male = util::to_u32(util::to_lower(slowo));
  static const std::pair<std::u32string_view, std::u32string_view> OBOCZNOSCI[] = {
      {U"ka", U"ce"}, {U"ga", U"dze"}, {U"ta", U"cie"}, {U"da", U"dzie"}, {U"ra", U"rze"}, {U"ła", U"le"},
      {U"sa", U"sie"}, {U"cha", U"sze"}, {U"ki", U"cy"}, {U"gi", U"dzy"}, {U"ty", U"ci"}, {U"ry", U"rzy"}};
  for (const auto& [koniec, zamiana] : OBOCZNOSCI)
    if (male.size() > koniec.size() + 1 && male.compare(male.size() - koniec.size(), koniec.size(), koniec) == 0)
      formy.push_back(z.substr(0, z.size() - koniec.size()) + std::u32string(zamiana));
  std::string alternatywy;
  for (const auto& temat : tematy)
    alternatywy += (alternatywy.empty() ? "" : "|") + Regex::escape(util::to_utf8(temat));
  std::string calosc;
  for (const auto& f : formy) calosc += "|" + Regex::escape(util::to_utf8(f));
  return "(?<!\\w)(?:(?:" + alternatywy +
         ")(?:a|ą|ę|e|i|y|o|u|em|om|ie|iem|owi|owie|ów|owa|owej|ową|ego|emu|iego|iemu|im|ym|ich|ych|imi|ymi|ej|iej|"
         "ami|ach|ze)?" + calosc + ")(?!\\w)";
}

// Common diminutives of Polish first names: the report hides them with the name.
const std::vector<std::string>& zdrobnienia(const std::string& imie) {
  static const std::map<std::string, std::vector<std::string>> Z = {
      {"agnieszka", {"Aga", "Agusia", "Agnisia"}}, {"aleksandra", {"Ola", "Olka", "Oleńka"}},
      {"aleksander", {"Olek", "Oluś"}},             {"andrzej", {"Andrzejek", "Jędrek"}},
      {"anna", {"Ania", "Anka", "Anusia", "Aneczka"}}, {"barbara", {"Basia", "Baśka"}},
      {"elżbieta", {"Ela", "Elka", "Elżunia"}},     {"ewa", {"Ewka", "Ewunia", "Ewcia"}},
      {"grzegorz", {"Grześ", "Grzesiek"}},          {"jadwiga", {"Jadzia"}},
      {"jakub", {"Kuba", "Kubuś"}},                 {"jan", {"Janek", "Jaś", "Jasiek"}},
      {"joanna", {"Asia", "Aśka", "Joasia"}},       {"józef", {"Józek", "Józio"}},
      {"katarzyna", {"Kasia", "Kaśka", "Kasieńka"}}, {"krystyna", {"Krysia"}},
      {"krzysztof", {"Krzyś", "Krzysiek"}},         {"magdalena", {"Magda", "Madzia"}},
      {"małgorzata", {"Małgosia", "Gosia", "Gośka"}}, {"maria", {"Marysia", "Maryśka"}},
      {"michał", {"Michałek", "Misiek"}},           {"paweł", {"Pawełek"}},
      {"piotr", {"Piotrek", "Piotruś"}},            {"stanisław", {"Staś", "Staszek", "Stasiek"}},
      {"teresa", {"Tereska", "Terenia"}},           {"tomasz", {"Tomek", "Tomuś"}},
      {"wojciech", {"Wojtek", "Wojtuś"}},           {"zofia", {"Zosia", "Zośka"}},
      {"dorota", {"Dorotka", "Dora"}},              {"marek", {"Mareczek"}},
      {"adam", {"Adaś"}},                           {"mateusz", {"Mati", "Mateuszek"}},
  };
  static const std::vector<std::string> BRAK;
  const auto it = Z.find(util::to_lower(imie));
  return it == Z.end() ? BRAK : it->second;
}

std::string ukosniki(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string nazwa_pliku(const std::string& sciezka) {
  const std::string s = ukosniki(sciezka);
  const auto p = s.rfind('/');
  return p == std::string::npos ? s : s.substr(p + 1);
}

// The last suffix of a file name with its dot ("" for none; a leading dot starts no suffix).
std::string przyrostek(const std::string& nazwa) {
  const auto p = nazwa.rfind('.');
  if (p == std::string::npos || p == 0 || p + 1 == nazwa.size()) return "";
  return nazwa.substr(p);
}

std::string bez_przyrostka(const std::string& nazwa) {
  const std::string p = przyrostek(nazwa);
  return nazwa.substr(0, nazwa.size() - p.size());
}

std::string cytat(const util::Match& m) {
  std::string tresc;
  for (std::size_t g = 1; g < m.groups.size(); ++g)
    if (m.matched(g)) {
      tresc = m.str(g);
      break;
    }
  if (util::ends_with(tresc, KONCOWKA_ZRODLA) || (util::starts_with(tresc, "<") && util::ends_with(tresc, ">")))
    return m.str();
  const std::string calosc = m.str();
  const auto znaki = util::to_u32(calosc);
  return util::to_utf8(znaki.front()) + "<\u2026>" + util::to_utf8(znaki.back());
}

long long jako_liczba(const ojson& v) {
  if (!util::truthy(v)) return 0;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  if (v.is_string()) {
    const std::string s = util::strip(v.get<std::string>());
    std::size_t uzyte = 0;
    const long long n = std::stoll(s, &uzyte);
    if (uzyte != s.size()) throw std::invalid_argument("_status");
    return n;
  }
  throw std::invalid_argument("_status");
}

std::string tekst_pola(const ojson& obj, const char* klucz) {
  return obj.is_object() && obj.contains(klucz) ? util::text_form(obj[klucz]) : "";
}

// The system's line ends for a text file (CR LF on Windows).
std::string koncowki_systemu(std::string t) {
#ifdef _WIN32
  t = util::replace_all(t, "\n", "\r\n");
#endif
  return t;
}

// "zgloszenie-YYYYmmdd-HHMMSS.json", created exclusively; a name that exists gets "-2", "-3", ….
std::filesystem::path zapisz_zgloszenie(const std::string& tekst) {
  const auto katalog = _katalog() / "zgloszenia";
  std::filesystem::create_directories(katalog);
  const std::time_t t = std::time(nullptr);
  std::tm lokalny{};
  localtime_r(&t, &lokalny);
  char stempel[32];
  std::strftime(stempel, sizeof stempel, "%Y%m%d-%H%M%S", &lokalny);
  const std::string dane = koncowki_systemu(tekst);
  for (int n = 1; n < 1000; ++n) {
    const std::string nazwa = std::string("zgloszenie-") + stempel + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const auto sciezka = katalog / nazwa;
    // The name is reserved exclusively, then filled whole by the shared writer.
    const int fd = ::open(sciezka.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw std::runtime_error(util::describe_errno(errno));
    }
    ::close(fd);
    try {
      util::write_atomic(sciezka, dane);
    } catch (...) {
      ::unlink(sciezka.c_str());
      throw;
    }
    return sciezka;
  }
  throw std::runtime_error("Za dużo zgłoszeń w tej samej sekundzie.");
}

// Percent-encoding of a mail link: everything but ASCII letters, digits and "_.-~".
std::string koduj(std::string_view s) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

}  // namespace

void Prywatne::wstaw(const std::string& tekst, const std::string& zastepnik) {
  for (auto& [k, v] : pary_)
    if (k == tekst) {
      v = zastepnik;
      return;
    }
  pary_.emplace_back(tekst, zastepnik);
}

std::filesystem::path _katalog() { return katalog_aplikacji(); }

std::string _zamien_sciezke(const std::string& dopasowanie) {
  const std::string sciezka = util::rstrip(dopasowanie);
  static const Regex separator(R"([\\/])");
  const auto kawalki = separator.split(sciezka);
  const std::string nazwa = kawalki.empty() ? sciezka : kawalki.back();
  if (util::ends_with(nazwa, KONCOWKA_ZRODLA)) return nazwa;
  if (const auto m = rozszerzenie().search(nazwa)) return "<plik>." + util::to_lower(m->str(1));
  return "<katalog>";
}

Prywatne _prywatne(const Book* ksiazka, const std::string& rekopis) {
  Prywatne p;
  if (ksiazka) {
    const auto& t = ksiazka->meta.title;
    if (!t.empty() && t != "Bez tytułu") p.wstaw(t, "<tytuł>");
    const auto& a = ksiazka->meta.author;
    if (!a.empty() && a != "Autor nieznany") p.wstaw(a, "<autor>");
  }
  if (!rekopis.empty()) p.wstaw(bez_przyrostka(nazwa_pliku(rekopis)), "<plik>");
  return p;
}

namespace {

// How much of a path match is the path: an error text goes on after it on the same line ("…/a.pdf:
// brak miejsca na dysku"), so the path ends after a file name's suffix with no folder after it, or
// where a clause starts; the rest is left to the next scrubs.
std::size_t dlugosc_sciezki(const std::string& m) {
  static const Regex koniec_nazwy(R"(\.[A-Za-z0-9]{1,5}(?=$|[\s:,;)\]]))");
  static const Regex zdanie(R"(: |, |; | \(| — | – | - )");
  std::size_t cut = m.size();
  if (const auto z = zdanie.search(m)) cut = z->begin;
  const auto odstep = [](char c) { return c == ' ' || c == '\t'; };
  for (const auto& e : koniec_nazwy.find_all(m)) {
    if (e.begin >= cut) break;
    // After a file name: the end, a punctuation mark, or a word that is no part of a path (the
    // next path of a list is scrubbed on its own).
    std::size_t slowo = e.end;
    while (slowo < m.size() && odstep(m[slowo])) ++slowo;
    std::size_t koniec = slowo;
    while (koniec < m.size() && !odstep(m[koniec])) ++koniec;
    const std::string_view nastepne(m.data() + slowo, koniec - slowo);
    const bool sciezka_dalej = slowo > e.end && nastepne.find_first_of("/\\") != std::string_view::npos &&
                               nastepne.front() != '/' && nastepne.front() != '\\' && nastepne.front() != '%';
    if (e.end == m.size() || !sciezka_dalej) {
      cut = e.end;
      break;
    }
  }
  return cut;
}

std::string sciezki(const std::string& tekst, const std::vector<std::string>& wlasne);

// A path match replaced by its kind; what follows the path on its line is scrubbed again.
std::string zamien_z_reszta(const std::string& m, const std::vector<std::string>& wlasne, bool unix_) {
  const std::size_t n = dlugosc_sciezki(m);
  const std::string sciezka = m.substr(0, n);
  std::string zamiana = _zamien_sciezke(sciezka);
  if (unix_) {
    const std::string p = util::rstrip(sciezka);
    for (const auto& k : wlasne)
      if (p.size() > k.size() && util::starts_with(p, k) && p[k.size()] == '/') zamiana = sciezka;
  }
  return zamiana + (n < m.size() ? sciezki(m.substr(n), wlasne) : std::string());
}

std::string sciezki(const std::string& tekst, const std::vector<std::string>& wlasne) {
  std::string t = sciezka_win().replace(tekst, [&](const util::Match& m) { return zamien_z_reszta(m.str(), wlasne, false); });
  t = sciezka_unix().replace(t, [&](const util::Match& m) { return zamien_z_reszta(m.str(), wlasne, true); });
  return sciezka_domowa().replace(t, [&](const util::Match& m) { return zamien_z_reszta(m.str(), wlasne, false); });
}

}  // namespace

std::string oczysc(const std::optional<std::string>& tekst, const Prywatne* prywatne,
                   const std::optional<std::string>& uzytkownik, bool cytaty) {
  std::string t = tekst.value_or("");
  if (t.empty()) return t;
  t = sciezki(t, wlasne_katalogi());
  if (cytaty) t = cytat_wzor().replace(t, cytat);
  const auto staly = [](const char* z) { return [z](const util::Match&) { return std::string(z); }; };
  t = adres_email().replace(t, staly("<e-mail>"));
  t = konto().replace(t, staly("<konto>"));
  t = adres_sieci().replace(t, staly("<adres sieci>"));
  t = data_wzor().replace(t, [](const util::Match& m) {
    int rok = 0;
    for (std::size_t g = 1; g <= 3; ++g)
      if (m.matched(g)) rok = std::stoi(m.str(g));
    const std::time_t teraz = std::time(nullptr);
    std::tm dzis{};
    localtime_r(&teraz, &dzis);
    return rok <= dzis.tm_year + 1900 - LAT_DATY ? std::string("<data>") : m.str();
  });
  t = dokument().replace(t, staly("<dokument>"));
  t = tablica().replace(t, staly("<tablica>"));
  t = adres_ulicy().replace(t, staly("<adres>"));
  t = adres_bez_ulicy().replace(t, staly("<adres>"));
  t = kod_pocztowy().replace(t, staly("<adres>"));
  t = ciag_cyfr().replace(t, [](const util::Match& m) {
    const std::string s = m.str();
    const auto cyfry = std::count_if(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    return cyfry >= CYFR_NUMERU ? std::string("<numer>") : s;
  });

  std::string login;
  if (uzytkownik) {
    login = *uzytkownik;
  } else {
    try {
      login = platform::login_name().value_or("");
    } catch (const std::exception&) { login.clear(); }
  }
  std::vector<std::pair<std::string, std::string>> lista;
  if (prywatne) lista = prywatne->pary();
  if (util::cp_length(login) >= 3) lista.emplace_back(login, UZYTKOWNIK);
  std::stable_sort(lista.begin(), lista.end(),
                   [](const auto& a, const auto& b) { return util::cp_length(a.first) > util::cp_length(b.first); });

  for (const auto& [prywatny, zastepnik] : lista) {
    const std::string przyciety = util::strip(prywatny);
    if (util::cp_length(przyciety) < 3) continue;
    const auto wstaw = [&zastepnik = zastepnik](const util::Match&) { return zastepnik; };
    // Names are whole words: the login "root" is no part of "rootkit"; the author's names also in
    // their Polish case forms.
    if (zastepnik == UZYTKOWNIK || zastepnik == AUTOR) {
      t = Regex("(?<!\\w)" + Regex::escape(przyciety) + "(?!\\w)", Regex::ICASE).replace(t, wstaw);
      if (zastepnik == UZYTKOWNIK) continue;
      // Each part of a double surname (Wiśniewska-Nowak) is a name of its own; so is a first
      // name's diminutive.
      for (const auto& slowo : util::split_ws(prywatny))
        for (const auto& kawalek : util::split(slowo, "-")) {
          if (util::cp_length(kawalek) < 3) continue;
          t = Regex(wzor_nazwiska(kawalek), Regex::ICASE).replace(t, wstaw);
          for (const auto& z : zdrobnienia(kawalek)) t = Regex(wzor_nazwiska(z), Regex::ICASE).replace(t, wstaw);
        }
      continue;
    }
    // A short title or file name ("Dom") is replaced only as a whole word: inside "Domyślny" it
    // names nothing.
    const bool krotki = util::cp_length(przyciety) <= 4;
    t = Regex(krotki ? "(?<!\\w)" + Regex::escape(przyciety) + "(?!\\w)" : Regex::escape(przyciety), Regex::ICASE)
            .replace(t, wstaw);
    // A folder is hidden whole: its words are no names of the user's.
    if (zastepnik == "<katalog>") continue;
    for (const auto& kawalek : util::split_ws(prywatny)) {
      if (util::cp_length(kawalek) < 4) continue;
      t = Regex("\\b" + Regex::escape(kawalek) + "\\b", Regex::ICASE).replace(t, wstaw);
    }
  }
  return t;
}

namespace {

constexpr std::size_t SLOW_CYTATU = 5;

struct Slowo {
  std::size_t od, do_;
  std::string male;
};

std::vector<Slowo> slowa(std::string_view t) {
  std::vector<Slowo> w;
  std::size_t i = 0;
  while (i < t.size()) {
    const std::size_t start = i;
    if (!util::is_alnum(util::next_cp(t, i))) continue;
    std::size_t end = i;
    while (end < t.size()) {
      std::size_t j = end;
      if (!util::is_alnum(util::next_cp(t, j))) break;
      end = j;
    }
    w.push_back({start, end, util::to_lower(t.substr(start, end - start))});
    i = end;
  }
  return w;
}

std::size_t skrot(const std::vector<Slowo>& w, std::size_t i) {
  std::string k;
  for (std::size_t j = i; j < i + SLOW_CYTATU; ++j) (k += w[j].male) += ' ';
  return std::hash<std::string>{}(k);
}

// Every run of five words of the book, as hashes.
std::unordered_set<std::size_t> piatki(const Book& b) {
  std::unordered_set<std::size_t> out;
  for (const Block* k : b.all_blocks()) {
    const auto w = slowa(k->text);
    for (std::size_t i = 0; i + SLOW_CYTATU <= w.size(); ++i) out.insert(skrot(w, i));
  }
  return out;
}

// The text with every run of five or more words that occurs in the book replaced: the book's
// text is quoted into an error without quotation marks too.
std::string bez_tekstu_ksiazki(const std::string& t, const std::unordered_set<std::size_t>& ksiazka) {
  if (ksiazka.empty()) return t;
  const auto w = slowa(t);
  std::vector<bool> z(w.size(), false);
  for (std::size_t i = 0; i + SLOW_CYTATU <= w.size(); ++i)
    if (ksiazka.count(skrot(w, i)))
      for (std::size_t j = i; j < i + SLOW_CYTATU; ++j) z[j] = true;
  std::string out;
  std::size_t poz = 0;
  for (std::size_t i = 0; i < w.size();) {
    if (!z[i]) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < w.size() && z[j + 1]) ++j;
    out.append(t, poz, w[i].od - poz);
    out += "<\u2026>";
    poz = w[j].do_;
    i = j + 1;
  }
  out.append(t, poz, std::string::npos);
  return out;
}

}  // namespace

ojson zbierz(const Dane& d) {
  Prywatne prywatne = _prywatne(d.ksiazka, d.rekopis);
  const ojson ustawienia = d.ustawienia && d.ustawienia->is_object() ? *d.ustawienia : ojson::object();
  for (const auto& [klucz, zastepnik] : std::vector<std::pair<const char*, const char*>>{
           {"tytul", "<tytuł>"}, {"autor", "<autor>"}, {"wydawca", "<wydawca>"}, {"lamacz", "<łamacz>"}}) {
    const std::string v = util::strip(tekst_pola(ustawienia, klucz));
    if (!v.empty()) prywatne.wstaw(v, zastepnik);
  }
  // Folders outside the usual user and system roots would otherwise leak through the error text.
  if (!d.rekopis.empty()) {
    const std::string s = ukosniki(d.rekopis);
    const auto p = s.rfind('/');
    if (p != std::string::npos && p > 0) prywatne.wstaw(s.substr(0, p), "<katalog>");
  }
  try {
    const std::string dom = platform::home_folder().string();
    if (dom.size() > 1) prywatne.wstaw(dom, "<katalog>");
  } catch (const std::exception&) {
    // No home folder to hide; the paths themselves are scrubbed all the same.
  }

  ojson liczby = ojson::object();
  if (d.ksiazka) {
    const auto bloki = d.ksiazka->all_blocks();
    std::set<std::string> rodzaje;
    for (const Block* b : bloki) rodzaje.insert(std::string(block_type_value(b->type)));
    liczby["rozdzialow"] = d.ksiazka->chapters.size();
    liczby["akapitow"] = bloki.size();
    liczby["znakow"] = d.ksiazka->char_count();
    liczby["rodzaje_blokow"] = ojson(std::vector<std::string>(rodzaje.begin(), rodzaje.end()));
  }
  if (!liczby.empty() || !ustawienia.empty()) {
    if (const auto f = tekst_pola(ustawienia, "format"); !f.empty()) liczby["format"] = ustawienia["format"];
    if (const auto k = tekst_pola(ustawienia, "font"); !k.empty()) liczby["kroj"] = ustawienia["font"];
  }
  if (!d.rekopis.empty()) liczby["rodzaj_pliku"] = util::to_lower(przyrostek(nazwa_pliku(d.rekopis)));

  std::string email = util::strip(d.email.value_or(""));
  if (!email_wzor().search(email)) email.clear();

  const auto sys = platform::system_info();
  ojson r = ojson::object();
  r["wersja"] = WERSJA;
  r["system"] = util::cp_truncate(sys.name + " " + sys.release + " (" + sys.version + ")", 200);
  const auto ksiazka = d.ksiazka ? piatki(*d.ksiazka) : std::unordered_set<std::size_t>{};
  const auto pole = [&](const std::optional<std::string>& v, bool cytaty) {
    return oczysc(bez_tekstu_ksiazki(v.value_or(""), ksiazka), &prywatne, std::nullopt, cytaty);
  };
  r["krok"] = util::cp_truncate(pole(d.krok, false), 100);
  r["blad"] = util::cp_truncate(pole(d.blad, true), 16000);
  r["ksiazka"] = liczby;
  r["opis"] = util::cp_truncate(pole(d.opis, false), 2000);
  r["email"] = email;
  return r;
}

std::string podglad(const ojson& dane) {
  std::string t = util::dump_stored(dane);
  // The preview and the body sent use line feeds whatever the system's file convention.
  return util::replace_all(t, "\r\n", "\n");
}

ojson _post(const std::string& url, const ojson& dane) {
  // A development build names the placeholder service: nothing goes out.
  if (url == ADRES && adres_zastepczy(TARVO_USLUGA))
    throw util::HttpsBlad("Ta kompilacja programu nie wysyła zgłoszeń.");
  util::HttpsLimity limity;
  limity.bezczynnosc_s = TIMEOUT;
  limity.calosc_s = 60;
  limity.maks_bajtow = 65536;
  const auto o = util::https_post(url, podglad(dane),
                                  {{"Content-Type", "application/json"}, {"User-Agent", "Tarvo/" + WERSJA}}, limity);
  if (!util::is_valid_utf8(o.tresc)) throw util::HttpsBlad("Odpowiedź serwera nie jest tekstem UTF-8.");
  const auto dok = util::parse(o.tresc);
  if (o.status >= 200 && o.status < 300) {
    if (!dok) throw util::HttpsBlad("Odpowiedź serwera nie jest JSON-em.");
    return *dok;
  }
  if (!dok || !dok->is_object()) throw util::HttpsBlad("Serwer odpowiedział kodem " + std::to_string(o.status) + ".");
  ojson wynik = *dok;
  wynik["_status"] = o.status;
  return wynik;
}

ojson wyslij(const ojson& dane, const Post& post) {
  std::string powod;
  try {
    const ojson odp = post(ADRES, dane);
    if (odp.is_object() && odp.contains("ok") && util::truthy(odp["ok"])) {
      ojson w = ojson::object();
      w["ok"] = true;
      w["numer"] = odp.contains("numer") ? odp["numer"] : ojson();
      return w;
    }
    const bool ma_blad = odp.is_object() && odp.contains(util::KLUCZ_BLEDU) && util::truthy(odp[util::KLUCZ_BLEDU]);
    if (ma_blad && jako_liczba(odp.contains("_status") ? odp["_status"] : ojson()) < 500) {
      ojson w = ojson::object();
      w[util::KLUCZ_BLEDU] = util::cp_truncate(util::text_form(odp[util::KLUCZ_BLEDU]), 300);
      return w;
    }
    if (ma_blad) powod = util::cp_truncate(util::text_form(odp[util::KLUCZ_BLEDU]), 300);
  } catch (...) { powod.clear(); }  // an answer without a usable reason gets the general one below
  std::string zapisane;
  try {
    zapisane = zapisz_zgloszenie(podglad(dane)).string();
  } catch (...) { zapisane.clear(); }  // not kept on disk either: the message says only that it was not sent
  ojson w = ojson::object();
  w[util::KLUCZ_BLEDU] = powod.empty() ? NIE_WYSLANO : powod;
  w["zapisane"] = zapisane;
  w["mailto"] = _mailto(dane);
  return w;
}

ojson wyslij(const ojson& dane) { return wyslij(dane, _post); }

std::string _mailto(const ojson& dane) {
  const std::string temat = "Zgłoszenie błędu — Tarvo " + tekst_pola(dane, "wersja");
  ojson kopia = dane.is_object() ? dane : ojson::object();
  std::string blad = tekst_pola(dane, "blad");
  if (util::cp_length(blad) > 700) blad = "\u2026" + util::cp_substr(blad, util::cp_length(blad) - 700);
  kopia["blad"] = blad;
  kopia["opis"] = util::cp_truncate(tekst_pola(dane, "opis"), 300);
  return "mailto:" + PANEL.tworca.email + "?" + koduj("subject") + "=" + koduj(temat) + "&" + koduj("body") + "=" +
         koduj(podglad(kopia));
}

bool _nasz_mailto(const std::string& link) {
  static const Regex zakodowane("^subject=[A-Za-z0-9_.~%\\-]*&body=[A-Za-z0-9_.~%\\-]*\\z");
  const std::string poczatek = "mailto:" + PANEL.tworca.email + "?";
  return link.rfind(poczatek, 0) == 0 && zakodowane.search(link.substr(poczatek.size())).has_value();
}

}  // namespace tarvo::core::zgloszenie
