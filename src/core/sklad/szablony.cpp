/*
 * Offers built-in styles and the user's templates through one set of names: styles come from
 * memory under a fixed prefix, templates from JSON files in one folder. Saving cleans the name,
 * refuses those that clash with a style or a Windows device, and stores only known keys. Loading
 * runs the same cleaning and key filter, and answers nothing where a file is missing or
 * unreadable.
 */
#include "core/sklad/szablony.hpp"
#include "core/sklad/szablony_detail.hpp"

#include <algorithm>
#include <system_error>

#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::core::szablony {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DLUGOSC_NAZWY = 80;

// The last three values come as JSON, so a literal 0 stays an integer while 1.36 is a
// floating-point number.
ojson styl(const char* font, const char* font_tytulow, const char* otwarcie, bool ozdobnik, bool inicjal,
           const char* przerwa_sceny, const char* spis, const char* pagina, ojson leading, ojson indent, ojson odstep) {
  ojson m = ojson::object();
  m["font"] = font;
  m["font_tytulow"] = font_tytulow;
  m["otwarcie"] = otwarcie;
  m["ozdobnik"] = ozdobnik;
  m["inicjal"] = inicjal;
  m["przerwa_sceny"] = przerwa_sceny;
  m["spis"] = spis;
  m["pagina"] = pagina;
  m["leading"] = std::move(leading);
  m["indent"] = std::move(indent);
  m["odstep"] = std::move(odstep);
  return m;
}

// Characters a template name may not hold: anything but word characters, white space and - . , ( ).
const util::Regex& niedozwolone() {
  static const util::Regex re(R"([^\w\s\-.,()]+)");
  return re;
}

const util::Regex& biale() {
  static const util::Regex re(R"(\s+)");
  return re;
}

// Device names Windows forbids as file names.
const util::Regex& zastrzezone() {
  static const util::Regex re(R"((con|prn|aux|nul|com\d|lpt\d))", util::Regex::ICASE);
  return re;
}

// A string of nothing but spaces and dots gives an empty one, which saving and loading both treat
// as no name.
std::string trim_spaces_and_dots(const std::string& s) {
  std::size_t b = s.find_first_not_of(" .");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" .");
  return s.substr(b, e - b + 1);
}

// Compares without the dash because cleaning has already removed it: "Styl — Romans" arrives here
// as "Styl Romans".
bool is_style_name(const std::string& czysta) {
  for (const auto& [name, style] : STYLE)
    if (czysta == "Styl " + name) return true;
  return false;
}

}  // namespace

std::vector<std::pair<std::string, ojson>> _zbuduj_style() {
  return {
      {"Thriller", styl("Source Serif 4", "", "numer", false, false, "* * *", "brak", "autor_tytul", 1.36, 1.2, 0)},
      {"Romans",
       styl("Lora", "Playfair Display", "tytul", true, true, "* * *", "brak", "autor_rozdzial", 1.42, 1.2, 0)},
      {"Fantastyka", styl("EB Garamond", "Playfair Display", "rzymski", true, true, "* * *", "poczatek",
                          "tytul_rozdzial", 1.4, 1.3, 0)},
      {"Literatura piękna", styl("Crimson Pro", "", "numer", false, false, "", "brak", "autor_tytul", 1.4, 1.4, 0)},
      {"Poradnik", styl("Source Sans 3", "", "tekst", false, false, "* * *", "poczatek", "rozdzial", 1.45, 0, 0.6)},
      {"Poezja", styl("Cormorant Garamond", "", "tekst", true, false, "~", "koniec", "tytul", 1.5, 0, 0.4)},
  };
}

// Filled during start-up, so the initialiser of a global in another source file cannot count on
// finding the styles here.
const std::vector<std::pair<std::string, ojson>> STYLE = _zbuduj_style();

fs::path katalog() { return katalog_aplikacji() / "szablony"; }

// Path separators are among the characters replaced, so the result names a file in the folder,
// never a path. For example "Mój: styl." becomes "Mój  styl." with two spaces, loses its dot, and
// ends as "Mój styl".
std::string _czysta(const std::optional<std::string>& nazwa) {
  std::string s = nazwa.value_or("");
  s = niedozwolone().replace(s, [](const util::Match&) { return std::string(" "); });
  s = trim_spaces_and_dots(s);
  s = biale().replace(s, [](const util::Match&) { return std::string(" "); });
  return util::cp_truncate(s, DLUGOSC_NAZWY);
}

std::vector<std::string> lista() {
  std::vector<std::string> out;
  for (const auto& [name, style] : STYLE) out.push_back(PRZEDROSTEK_STYLU + name);
  std::error_code ec;
  fs::path dir = katalog();
  if (!fs::is_directory(dir, ec)) return out;
  std::vector<std::string> own;
  fs::directory_iterator it(dir, ec), end;
  // The error_code forms keep a folder that fails midway from throwing: the loop stops and the
  // names read so far are still listed.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".json") continue;
    own.push_back(p.stem().string());
  }
  std::sort(own.begin(), own.end());  // UTF-8 byte order is code-point order
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

ojson zapisz(const std::optional<std::string>& nazwa, const ojson& dane) {
  auto blad = [](std::string msg) {
    ojson r = ojson::object();
    r[util::KLUCZ_BLEDU] = std::move(msg);
    return r;
  };
  std::string czysta = _czysta(nazwa);
  if (czysta.empty()) return blad("Podaj nazwę szablonu.");
  // Tested on the name as typed, since cleaning would remove the dash. Dropping the prefix's final
  // space also catches "Styl —Romans"; the second test catches a style's name typed without the
  // dash.
  std::string prefix = PRZEDROSTEK_STYLU;
  prefix.pop_back();  // without its final space
  if (util::starts_with(util::strip(nazwa.value_or("")), prefix) || is_style_name(czysta))
    return blad("Nazwy zaczynające się od „Styl —” mają gotowe style programu — wybierz inną.");
  // Windows reserves a device name with an extension too, so "con.v2" is tested as "con" and
  // refused, while "console" passes the full match. Without a dot the whole name is tested.
  std::string przed_kropka = czysta.substr(0, czysta.find('.'));
  if (zastrzezone().full_match(przed_kropka))
    return blad("Nazwy „" + czysta + "” Windows nie pozwala użyć dla pliku — wybierz inną.");

  // Comes after the name checks, so a refused name does not create the folder.
  fs::create_directories(katalog());
  // Walking POLA rather than `dane` drops unknown keys and fixes their order. Where `dane` is not
  // an object, an empty template is stored.
  ojson stored = ojson::object();
  if (dane.is_object())
    for (const auto& key : POLA) {
      auto it = dane.find(key);
      if (it != dane.end()) stored[key] = *it;
    }
  util::write_atomic(katalog() / (czysta + ".json"), util::dump_stored(stored));
  ojson r = ojson::object();
  r["ok"] = true;
  // The cleaned name can differ from the typed one, and it is the one lista() shows and wczytaj()
  // accepts.
  r["nazwa"] = czysta;
  return r;
}

std::optional<ojson> wczytaj(const std::optional<std::string>& nazwa) {
  std::string n = nazwa.value_or("");
  // A prefixed name is settled here: an unknown style gives nullopt and no file is tried.
  if (util::starts_with(n, PRZEDROSTEK_STYLU)) {
    std::string rest = n.substr(std::string(PRZEDROSTEK_STYLU).size());
    for (const auto& [name, style] : STYLE)
      if (name == rest) return style;
    return std::nullopt;
  }
  // Outer white space is forgiven, so " Romans " finds "Romans.json"; "a/b" cleans to "a b",
  // differs from what was asked and is refused.
  std::string czysta = _czysta(n);
  // A name that cleaning would change is never looked up.
  if (czysta.empty() || czysta != util::strip(n)) return std::nullopt;
  fs::path file = katalog() / (czysta + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  std::string text;
  try {
    text = util::read_file(file);
  } catch (const std::exception&) { return std::nullopt; }
  if (!util::is_valid_utf8(text)) return std::nullopt;
  std::optional<ojson> doc = util::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  // Filtered again because the file may have been edited by hand since it was saved.
  ojson out = ojson::object();
  for (auto it = doc->begin(); it != doc->end(); ++it)
    if (std::find(POLA.begin(), POLA.end(), it.key()) != POLA.end()) out[it.key()] = it.value();
  return out;
}

}  // namespace tarvo::core::szablony
