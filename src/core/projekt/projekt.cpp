#include "core/projekt/projekt.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace fs = std::filesystem;

namespace {

std::string now_iso() { return util::format_utc_now("%Y-%m-%dT%H:%M:%S+00:00"); }

bool something_at(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

// Absolute, with links resolved as far as the path exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  fs::path r = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : r;
}

// A file name's extension: from its last dot, unless that dot is its first character.
std::size_t extension_start(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  return dot;
}

std::string stem_of(const fs::path& p) {
  std::string name = p.filename().string();
  std::size_t dot = extension_start(name);
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The parser's complaint as a line and column of the text.
std::string parse_fault(const std::string& text) {
  try {
    ojson unused = ojson::parse(text);
    (void)unused;
  } catch (const nlohmann::json::parse_error& e) {
    std::size_t at = e.byte > 0 ? std::min<std::size_t>(e.byte - 1, text.size()) : 0;
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < at; ++i) {
      if (text[i] == '\n')
        ++line, col = 1;
      else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
        ++col;
    }
    return "niepoprawny JSON w wierszu " + std::to_string(line) + ", kolumnie " + std::to_string(col);
  } catch (const std::exception&) {}
  return "niepoprawny JSON";
}

// One mutex per destination, so that two saves of one file never interleave.
std::mutex& path_mutex(const fs::path& p) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard lock(guard);
  auto& m = mutexes[resolved(p).string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// One save or read-change-write of a project file at a time: in this process by the file's mutex,
// between processes by an advisory lock on the folder that holds it (a lock on the file itself
// would go with the file its atomic replacement renames away).
class ProjectLock {
 public:
  explicit ProjectLock(const fs::path& dest) : guard_(path_mutex(dest)) {
    fs::path dir = resolved(dest).parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
  }
  ~ProjectLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// The recent list is read, changed and written under one lock for the whole process.
std::mutex& recent_mutex() {
  static std::mutex m;
  return m;
}

std::string read_utf8(const fs::path& p, const char* what) {
  std::string text = util::read_file(p);
  if (!util::is_valid_utf8(text))
    throw std::runtime_error(std::string(what) + " nie jest zapisany w UTF-8: " + p.string());
  return text;
}

struct Loaded {
  std::optional<Projekt> projekt;
  std::string blad;  // why it could not be loaded; empty when it could
};

// Steps 2 to 5 of loading: what a save must also know before it replaces a file.
Loaded load_file(const fs::path& sciezka) {
  std::string text = read_utf8(sciezka, "Plik projektu");
  std::optional<ojson> doc = util::parse(text);
  if (!doc) return {std::nullopt, "Plik projektu jest uszkodzony (" + parse_fault(text) + ")."};
  if (!doc->is_object()) return {std::nullopt, "Plik projektu jest uszkodzony (zawartość nie jest obiektem JSON)."};
  auto f = doc->find("format");
  if (f != doc->end() && f->is_number() && !f->is_boolean() && f->get<double>() > double(FORMAT))
    return {std::nullopt,
            "Ten projekt powstał w nowszej wersji programu. Zaktualizuj Tarvo albo utwórz projekt "
            "od nowa."};
  Projekt p = projekt_from_json(*doc);
  p.sciezka = sciezka.string();
  return {std::move(p), ""};
}

std::vector<ojson> read_recent() {
  std::vector<ojson> out;
  fs::path file = plik_ostatnich();
  if (!something_at(file)) return out;
  // A list that is not UTF-8 reads as empty, like any list that cannot be read; the next save
  // replaces it.
  const std::string text = util::read_file(file);
  if (!util::is_valid_utf8(text)) return out;
  std::optional<ojson> doc = util::parse(text);
  if (!doc || !doc->is_array()) return out;
  for (const auto& e : *doc) {
    if (!e.is_object()) continue;
    std::string s = util::get_string(e, "sciezka", "");
    if (s.empty() || !something_at(s)) continue;
    out.push_back(e);
  }
  return out;
}

void write_recent(const std::vector<ojson>& entries, std::size_t limit) {
  ojson list = ojson::array();
  for (std::size_t i = 0; i < entries.size() && i < limit; ++i) list.push_back(entries[i]);
  util::write_atomic(plik_ostatnich(), util::dump_stored(list));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ojson to_json(const Projekt& p) {
  ojson m = ojson::object();
  m["nazwa"] = p.nazwa;
  m["rekopis"] = p.rekopis;
  m["rekopis_wzgledny"] = p.rekopis_wzgledny;
  m["wyjscie"] = p.wyjscie;
  m["ustawienia"] = p.ustawienia.is_object() ? p.ustawienia : ojson::object();
  m["ostatni_wynik"] = p.ostatni_wynik.is_object() ? p.ostatni_wynik : ojson::object();
  m["okladka"] = p.okladka.is_object() ? p.okladka : ojson::object();
  m["utworzony"] = p.utworzony;
  m["zmieniony"] = p.zmieniony;
  m["format"] = p.format;
  return m;
}

Projekt projekt_from_json(const ojson& m) {
  using namespace util;
  Projekt p;
  p.nazwa = get_string(m, "nazwa", "");
  p.rekopis = get_string(m, "rekopis", "");
  p.rekopis_wzgledny = get_string(m, "rekopis_wzgledny", "");
  p.wyjscie = get_string(m, "wyjscie", "");
  p.ustawienia = get_object(m, "ustawienia");
  p.ostatni_wynik = get_object(m, "ostatni_wynik");
  p.okladka = get_object(m, "okladka");
  p.utworzony = get_string(m, "utworzony", "");
  p.zmieniony = get_string(m, "zmieniony", "");
  p.format = get_int(m, "format", FORMAT);
  return p;
}

Answers Projekt::answers() const { return answers_from_json(ustawienia); }

void Projekt::zapisz_ustawienia(const Answers& a) { ustawienia = to_json(a); }

std::optional<fs::path> Projekt::sciezka_rekopisu() const {
  fs::path base;
  if (!sciezka.empty()) base = fs::path(sciezka).parent_path();
  if (base.empty()) {
    std::error_code ec;
    base = fs::current_path(ec);
  }
  if (!rekopis_wzgledny.empty()) {
    fs::path candidate = resolved(base / rekopis_wzgledny);
    if (something_at(candidate)) return candidate;
  }
  if (!rekopis.empty() && something_at(rekopis)) return fs::path(rekopis);
  return std::nullopt;
}

fs::path sciezka_projektu(const fs::path& rekopis) {
  fs::path p = rekopis;
  // "folder/ksiazka.docx/" names the same file as without the slash.
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..")
    throw std::invalid_argument("Ścieżka rękopisu nie zawiera nazwy pliku: „" + rekopis.string() + "”.");
  std::size_t dot = extension_start(name);
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const fs::path wspolny = p.parent_path() / (stem + ROZSZERZENIE);
  // "a.txt" and "a.docx" in one folder: the shared name belongs to the manuscript it names, the
  // other one keeps its whole name ("a.docx.tarvo").
  std::error_code ec;
  if (dot != std::string::npos && fs::is_regular_file(wspolny, ec)) {
    const std::optional<ojson> doc = util::parse(util::read_file(wspolny));
    if (doc && doc->is_object()) {
      std::string jego = util::get_string(*doc, "rekopis_wzgledny", "");
      if (jego.empty()) jego = fs::path(util::get_string(*doc, "rekopis", "")).filename().string();
      const fs::path jego_p(jego);
      if (!jego.empty() && !jego_p.has_parent_path() && jego_p.filename().string() != name)
        return p.parent_path() / (name + ROZSZERZENIE);
    }
  }
  return wspolny;
}

Projekt utworz(const fs::path& rekopis, const Answers& a, const fs::path& wyjscie) {
  fs::path abs = resolved(rekopis);
  std::string teraz = now_iso();
  Projekt p;
  p.nazwa = util::strip(!a.title.empty() ? a.title : stem_of(abs));
  p.rekopis = abs.string();
  p.rekopis_wzgledny = abs.filename().string();
  p.wyjscie = !wyjscie.empty() ? resolved(wyjscie).string() : (abs.parent_path() / "gotowe").string();
  p.utworzony = teraz;
  p.zmieniony = teraz;
  p.sciezka = sciezka_projektu(abs).string();
  p.format = FORMAT;
  p.zapisz_ustawienia(a);
  return p;
}

namespace {

fs::path destination(const Projekt& p, const fs::path& sciezka) {
  return !sciezka.empty() ? sciezka : !p.sciezka.empty() ? fs::path(p.sciezka) : sciezka_projektu(p.rekopis);
}

std::pair<std::optional<Projekt>, std::string> wczytaj_dla(const fs::path& sciezka, const fs::path* dla);

// zapisz with the project's lock already held.
fs::path zapisz_pod_blokada(Projekt& p, const fs::path& dest) {
  std::optional<fs::path> place = p.sciezka_rekopisu();
  fs::path miejsce = place ? *place : fs::path(p.rekopis);

  // A project file that is there but cannot be loaded may still be the only copy of someone's
  // settings: leave it alone.
  if (something_at(dest)) {
    std::string why;
    try {
      why = load_file(dest).blad;
    } catch (const std::exception& e) { why = e.what(); }
    if (!why.empty())
      throw ProjektNieNadpisany("Nie zapisano projektu — plik „" + dest.string() +
                                "” istnieje, ale nie daje się wczytać: " + why);
  }

  if (dest.has_parent_path()) fs::create_directories(dest.parent_path());

  Projekt next = p;
  next.sciezka = dest.string();
  next.zmieniony = now_iso();
  next.rekopis_wzgledny.clear();
  if (!miejsce.empty()) {
    fs::path folder = resolved(dest.parent_path().empty() ? fs::path(".") : dest.parent_path());
    fs::path rel = resolved(miejsce).lexically_relative(folder);
    std::string r = rel.string();
    bool inside = !rel.empty() && r != "." && *rel.begin() != "..";
    if (inside) next.rekopis_wzgledny = r;
  }

  util::write_atomic(dest, util::dump_stored(to_json(next)));
  p = std::move(next);
  dopisz_do_ostatnich(p);
  return dest;
}

}  // namespace

fs::path zapisz(Projekt& p, const fs::path& sciezka) {
  const fs::path dest = destination(p, sciezka);
  const ProjectLock lock(dest);
  return zapisz_pod_blokada(p, dest);
}

std::optional<fs::path> zmien_dla(const fs::path& rekopis,
                                  const std::function<std::optional<Projekt>(std::optional<Projekt>)>& zmiana) {
  const fs::path dest = fs::absolute(sciezka_projektu(rekopis));
  const ProjectLock lock(dest);
  std::optional<Projekt> stary;
  if (something_at(dest)) stary = wczytaj_dla(dest, &rekopis).first;
  std::optional<Projekt> nowy = zmiana(std::move(stary));
  if (!nowy) return std::nullopt;
  return zapisz_pod_blokada(*nowy, dest);
}

namespace {

// A trim the program does not know (a hand-edited file, a newer version) would fail every run of
// the manuscript, or every cover; it reads as the default like any other loosely typed field, with
// a note saying where it stood.
std::string drop_unknown_trim(ojson& mapa, const char* klucz, const std::string& gdzie) {
  if (!mapa.is_object()) return "";
  auto it = mapa.find(klucz);
  if (it == mapa.end()) return "";
  if (it->is_string() && Trim::znajdz(it->get<std::string>())) return "";
  const std::string value = it->is_string() ? it->get<std::string>() : it->dump();
  mapa.erase(it);
  return gdzie + ": " + nieznany_format(value) + " Przyjęto domyślny " + std::string(DOMYSLNY_FORMAT) + ".";
}

}  // namespace

namespace {

// `dla`: the manuscript the project was found beside; a project that names none belongs to it.
std::pair<std::optional<Projekt>, std::string> wczytaj_dla(const fs::path& sciezka, const fs::path* dla) {
  if (!something_at(sciezka)) return {std::nullopt, "Nie ma pliku projektu: " + sciezka.string()};
  Loaded l = load_file(sciezka);
  if (!l.projekt) return {std::nullopt, l.blad};
  Projekt& p = *l.projekt;
  std::vector<std::string> notes;
  const std::string plik = "Projekt „" + sciezka.string() + "”";
  if (std::string n = drop_unknown_trim(p.ustawienia, "trim", plik); !n.empty()) notes.push_back(std::move(n));
  if (std::string n = drop_unknown_trim(p.okladka, "format", plik + ", okładka"); !n.empty())
    notes.push_back(std::move(n));
  const bool bez_rekopisu = p.rekopis_wzgledny.empty() && p.rekopis.empty();
  if (bez_rekopisu && dla) {
    p.rekopis = resolved(fs::absolute(*dla)).string();
  } else if (bez_rekopisu) {
    notes.push_back("Projekt „" + sciezka.string() +
                    "” się otworzył, ale nie wskazuje rękopisu. Wskaż plik — ustawienia zostają.");
  } else if (p.brakuje_rekopisu()) {
    notes.push_back("Projekt się otworzył, ale nie znalazłem rękopisu „" +
                    (!p.rekopis_wzgledny.empty() ? p.rekopis_wzgledny : p.rekopis) +
                    "”. Wskaż plik ponownie — ustawienia zostają.");
  }
  return {std::move(p), util::join(notes, " ")};
}

}  // namespace

std::pair<std::optional<Projekt>, std::string> wczytaj(const fs::path& sciezka) {
  return wczytaj_dla(sciezka, nullptr);
}

std::pair<std::optional<Projekt>, std::string> otworz_dla(const fs::path& rekopis) {
  fs::path p = sciezka_projektu(rekopis);
  if (something_at(p)) return wczytaj_dla(p, &rekopis);
  return {std::nullopt, ""};
}

// ---------------------------------------------------------------------------------------------

fs::path plik_ostatnich() { return katalog_aplikacji() / "ostatnie.json"; }

ojson ostatnie() {
  ojson out = ojson::array();
  for (auto& e : read_recent()) out.push_back(std::move(e));
  return out;
}

void dopisz_do_ostatnich(const Projekt& p) {
  std::lock_guard lock(recent_mutex());
  std::vector<ojson> entries;
  ojson entry = ojson::object();
  entry["nazwa"] = p.nazwa;
  entry["sciezka"] = p.sciezka;
  entry["rekopis"] = fs::path(p.rekopis).filename().string();
  entry["zmieniony"] = p.zmieniony;
  entries.push_back(std::move(entry));
  for (auto& e : read_recent())
    if (util::get_string(e, "sciezka", "") != p.sciezka) entries.push_back(std::move(e));
  fs::create_directories(plik_ostatnich().parent_path());
  write_recent(entries, MAX_OSTATNICH);
}

void zapomnij(const fs::path& sciezka) {
  std::lock_guard lock(recent_mutex());
  const std::string s = sciezka.string();
  std::vector<ojson> entries;
  for (auto& e : read_recent())
    if (util::get_string(e, "sciezka", "") != s) entries.push_back(std::move(e));
  write_recent(entries, entries.size());
}

}  // namespace tarvo::core
