#include "cli/konsola.hpp"
#include "cli/konsola_detail.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <streambuf>
#include <system_error>
#include <typeinfo>

#include "core/importers/errors.hpp"
#include "core/przebieg/bundle.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/projekt/projekt.hpp"
#include "platform/folders.hpp"
#include "platform/open.hpp"
#include "util/bledy.hpp"
#include "util/cleanup.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace tarvo::core::konsola {

static void _powitanie(std::ostream& out = std::cout);

namespace fs = std::filesystem;
using util::ojson;

const std::set<std::string> ZNANE_ROZSZERZENIA = {".txt", ".pdf", ".rtf", ".md", ".docx", ".odt"};

namespace {

// ---- Ctrl+C on the console ----------------------------------------------------------------------
//
// While a prompt waits, Ctrl+C only marks the wait as interrupted: the read returns and the prompt
// ends the conversation like the end of input. Outside a prompt (typesetting, the summary) the
// work cannot be abandoned half-way from a signal, so the handler itself keeps the console open
// for the closing wait and then ends the process with the interruption reported on standard error.

enum Tryb : int { BEZ_KONSOLI = 0, PYTANIE = 1, PRACA = 2 };

volatile sig_atomic_t g_tryb = BEZ_KONSOLI;
volatile sig_atomic_t g_przerwano = 0;
volatile pid_t g_watek = 0;  // the thread that talks to the console

void pisz_fd(int fd, const char* tekst) {
  std::size_t n = std::strlen(tekst);
  while (n > 0) {
    ssize_t w = ::write(fd, tekst, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    tekst += w;
    n -= static_cast<std::size_t>(w);
  }
}

[[noreturn]] void zamknij_po_przerwaniu() {
  // The run's helpers and working folders go at once, not after the closing wait.
  util::cleanup::now();
  // From here on a second Ctrl+C only ends the closing wait.
  g_przerwano = 0;
  g_tryb = PYTANIE;
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigprocmask(SIG_UNBLOCK, &s, nullptr);
  pisz_fd(1, "\nNaciśnij Enter, żeby zamknąć okno. ");
  char c;
  for (;;) {
    ssize_t n = ::read(0, &c, 1);
    if (n == 1 && c != '\n') continue;
    if (n < 0 && errno == EINTR && !g_przerwano) continue;
    break;
  }
  pisz_fd(2, "\nPrzerwanie (Ctrl+C): praca przerwana przed końcem.\n");
  _exit(1);
}

void przy_przerwaniu(int) {
  int zachowany = errno;
  pid_t watek = g_watek;
  // The signal may land on any thread; only the console's thread blocks in the read it must end.
  if (watek != 0 && static_cast<pid_t>(syscall(SYS_gettid)) != watek) {
    syscall(SYS_tgkill, getpid(), watek, SIGINT);
    errno = zachowany;
    return;
  }
  if (g_tryb == PRACA) zamknij_po_przerwaniu();
  g_przerwano = 1;
  errno = zachowany;
}

// Standard input read straight from the descriptor, so that an interrupted read ends the line
// whatever the C library's buffering does with EINTR.
class WejscieKonsoli : public std::streambuf {
 public:
  explicit WejscieKonsoli(int fd) : fd_(fd) {}

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    for (;;) {
      if (g_przerwano) return traits_type::eof();
      ssize_t n = ::read(fd_, bufor_, sizeof bufor_);
      if (n > 0) {
        setg(bufor_, bufor_, bufor_ + n);
        return traits_type::to_int_type(*gptr());
      }
      if (n < 0 && errno == EINTR) continue;  // g_przerwano decides above
      return traits_type::eof();
    }
  }

 private:
  int fd_;
  char bufor_[4096];
};

// While it lives, Ctrl+C counts as the end of input for the prompt being shown. It is set up
// before the prompt is written, so that a Ctrl+C pressed as soon as the prompt appears counts too.
class Pytanie {
 public:
  Pytanie() : konsola_(g_tryb != BEZ_KONSOLI), poprzedni_(g_tryb) {
    if (konsola_) {
      g_przerwano = 0;
      g_tryb = PYTANIE;
    }
  }
  ~Pytanie() {
    if (konsola_) {
      g_tryb = poprzedni_;
      g_przerwano = 0;
    }
  }
  Pytanie(const Pytanie&) = delete;
  Pytanie& operator=(const Pytanie&) = delete;
  // Reads one line; false at the end of input or when Ctrl+C interrupted the wait.
  bool czytaj(std::istream& in, std::string& linia) const {
    bool ok = static_cast<bool>(std::getline(in, linia));
    return ok && !(konsola_ && g_przerwano);
  }

 private:
  bool konsola_;
  sig_atomic_t poprzedni_;
};

// ---- Small text helpers -------------------------------------------------------------------------

// The extension of the last path component the way the user sees it: from the last dot, when
// that dot is neither the first nor the last character of the name.
std::string przyrostek(const fs::path& p) {
  std::string name = p.filename().string();
  std::size_t i = name.rfind('.');
  if (i == std::string::npos || i == 0 || i + 1 >= name.size()) return "";
  return name.substr(i);
}

std::string rdzen(const fs::path& p) {
  std::string name = p.filename().string();
  std::string suf = przyrostek(p);
  return name.substr(0, name.size() - suf.size());
}

// A value of the run's result as plain text; nullopt for a missing value.
std::optional<std::string> tekst(const ojson* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "True" : "False";
  if (v->is_number_integer()) return v->dump();
  if (v->is_number_float()) return util::format_float(v->get<double>());
  return v->dump();
}

std::string tekst_lub(const ojson* v, const std::string& brak) { return tekst(v).value_or(brak); }

// A page count with its Polish form; a value that is no whole number as it is, before " stron".
std::string liczba_stron(const ojson& v) {
  if (v.is_number_integer()) return util::pages_pl(v.get<long long>());
  return tekst_lub(&v, "?") + " stron";
}

const ojson* pole(const ojson& m, const char* klucz) {
  if (!m.is_object()) return nullptr;
  auto it = m.find(klucz);
  return it == m.end() ? nullptr : &*it;
}

const ojson& rekord(const ojson& m, const char* klucz) {
  static const ojson pusty = ojson::object();
  const ojson* v = pole(m, klucz);
  return (v && v->is_object()) ? *v : pusty;
}

// Whether a value counts as given: not null, not false, not zero, not empty.
bool niepusty(const ojson* v) {
  if (v == nullptr || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0.0;
  if (v->is_string()) return !v->get_ref<const std::string&>().empty();
  if (v->is_array() || v->is_object()) return !v->empty();
  return true;
}

bool tylko_cyfry_ascii(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The value of a text of decimal digits (any script) when it lies in 1..najwyzej; else 0.
long long numer_z_listy(const std::string& s, long long najwyzej) {
  std::u32string cps = util::to_u32(s);
  if (cps.empty()) return 0;
  long long v = 0;
  for (char32_t cp : cps) {
    if (u_charType(static_cast<UChar32>(cp)) != U_DECIMAL_DIGIT_NUMBER) return 0;
    int d = u_charDigitValue(static_cast<UChar32>(cp));
    if (d < 0 || d > 9) return 0;
    v = v * 10 + d;
    if (v > najwyzej) return 0;  // also keeps endless digit strings from overflowing
  }
  return v >= 1 ? v : 0;
}

// The closing wait: the console stays open until the user presses Enter. The end of input and
// Ctrl+C end the wait like Enter does.
void czekaj_na_enter(std::istream& in, std::ostream& out) {
  Pytanie pytanie;
  _pisz({""}, out);
  out << "Naciśnij Enter, żeby zamknąć okno. " << std::flush;
  in.clear();
  std::string linia;
  pytanie.czytaj(in, linia);
}

}  // namespace

// ---- Prompts and helpers ------------------------------------------------------------------------

void _pisz(const std::vector<std::string>& co, std::ostream& out) {
  if (co.empty()) return;
  for (const auto& s : co) out << s << '\n';
  out << std::flush;
}

std::string _kreska(const std::string& znak, int ile) {
  std::string r;
  for (int i = 0; i < ile; ++i) r += znak;
  return r;
}

std::string _pytaj(const std::string& pytanie, const std::string& domyslnie, std::istream& in, std::ostream& out) {
  Pytanie czeka;
  std::string podpowiedz = domyslnie.empty() ? "" : " [" + domyslnie + "]";
  out << pytanie << podpowiedz << ": " << std::flush;
  std::string linia;
  if (!czeka.czytaj(in, linia)) throw KoniecRozmowy{};
  // Typed text goes into the book and its metadata: it must be valid UTF-8.
  std::string odp = util::strip(util::fix_utf8(linia));
  return odp.empty() ? domyslnie : odp;
}

std::string _wybierz(const std::string& pytanie, const std::vector<std::pair<std::string, std::string>>& opcje,
                     int domyslnie, std::istream& in, std::ostream& out) {
  _pisz({"", pytanie}, out);
  for (std::size_t i = 0; i < opcje.size(); ++i) _pisz({"  " + std::to_string(i + 1) + ". " + opcje[i].second}, out);
  for (;;) {
    std::string odp = _pytaj("Numer", std::to_string(domyslnie), in, out);
    long long n = numer_z_listy(odp, static_cast<long long>(opcje.size()));
    if (n >= 1) return opcje[static_cast<std::size_t>(n - 1)].first;
    _pisz({"  Wpisz numer z listy."}, out);
  }
}

bool _tak_nie(const std::string& pytanie, bool domyslnie, std::istream& in, std::ostream& out) {
  std::string odp = util::to_lower(_pytaj(pytanie + " (" + (domyslnie ? "T/n" : "t/N") + ")", "", in, out));
  if (odp.empty()) return domyslnie;
  std::size_t pos = 0;
  char32_t pierwsza = util::next_cp(odp, pos);
  return pierwsza == U't' || pierwsza == U'y' || pierwsza == U'j';
}

std::optional<fs::path> _sciezka_z_wejscia(const std::string& wejscie) {
  std::string t = util::strip(wejscie);
  std::size_t a = t.find_first_not_of('"');
  t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of('"') - a + 1);
  a = t.find_first_not_of('\'');
  t = a == std::string::npos ? "" : t.substr(a, t.find_last_not_of('\'') - a + 1);
  t = util::strip(t);
  if (t.empty() || t.find('\0') != std::string::npos) return std::nullopt;

  fs::path p(t);
  if (t[0] == '~' && (t.size() == 1 || t[1] == '/')) {
    fs::path dom = platform::home_folder();
    if (!dom.empty()) {
      std::size_t reszta = t.find_first_not_of('/', 1);
      p = reszta == std::string::npos ? dom : dom / t.substr(reszta);
    }
  }
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return p;
}

void _otworz_katalog(const fs::path& katalog) {
  try {
    std::error_code ec;
    if (!fs::is_directory(katalog, ec) || ec) return;
    // Absolute, so that a folder named like an option is never read as one.
    fs::path pelna = fs::absolute(katalog, ec);
    if (ec) return;
    fs::path opener = util::find_program("xdg-open");
    if (opener.empty()) return;
    platform::run_detached({opener.string(), pelna.string()});
  } catch (...) {
    // Opening the folder is a courtesy; the book is done either way.
  }
}

// ---- The steps of one cycle ---------------------------------------------------------------------

void _powitanie(std::ostream& out) { _pisz({"", _kreska("═"), "  Tarvo", _kreska("═"), _kreska(), ""}, out); }

fs::path _wybierz_rekopis(const std::vector<std::string>& argumenty, std::istream& in, std::ostream& out) {
  // A file dropped on the icon: taken as it is, whatever its extension.
  for (const auto& arg : argumenty) {
    auto p = _sciezka_z_wejscia(arg);
    std::error_code ec;
    if (p && fs::is_regular_file(*p, ec)) return *p;
  }

  ojson lista = ostatnie();
  std::vector<ojson> pozycje;
  for (const auto& e : lista) {
    if (pozycje.size() == 5) break;
    pozycje.push_back(e);
  }
  if (!pozycje.empty()) {
    _pisz({"Ostatnio składane:"}, out);
    for (std::size_t i = 0; i < pozycje.size(); ++i)
      _pisz({"  " + std::to_string(i + 1) + ". " + tekst_lub(pole(pozycje[i], "nazwa"), "") + "  (" +
             tekst_lub(pole(pozycje[i], "rekopis"), "") + ")"},
            out);
    _pisz({""}, out);
  }

  for (;;) {
    _pisz({"Przeciągnij plik z rękopisem na to okno i naciśnij Enter",
           pozycje.empty() ? "(albo wklej ścieżkę)." : "(albo wpisz numer z listy powyżej, albo wklej ścieżkę)."},
          out);
    std::string odp = _pytaj("Rękopis", "", in, out);

    if (tylko_cyfry_ascii(odp) && !pozycje.empty()) {
      std::size_t z = odp.find_first_not_of('0');
      std::string cyfry = z == std::string::npos ? "0" : odp.substr(z);
      if (cyfry.size() <= 2) {
        std::size_t n = std::stoul(cyfry);
        if (n >= 1 && n <= pozycje.size()) {
          auto [projekt, komunikat] = wczytaj(tekst_lub(pole(pozycje[n - 1], "sciezka"), ""));
          if (projekt && !projekt->brakuje_rekopisu()) return *projekt->sciezka_rekopisu();
          _pisz({"  " + (komunikat.empty() ? std::string("Nie znalazłem rękopisu tego projektu.") : komunikat)}, out);
          continue;
        }
      }
    }

    auto p = _sciezka_z_wejscia(odp);
    std::error_code ec;
    if (!p) {
      _pisz({"  Nie widzę takiego pliku. Sprawdź ścieżkę."}, out);
      continue;
    }
    if (fs::is_directory(*p, ec)) {
      _pisz({"  To katalog, a potrzebuję pliku z tekstem."}, out);
      continue;
    }
    std::string suf = przyrostek(*p);
    if (ZNANE_ROZSZERZENIA.count(util::to_lower(suf))) return *p;
    std::vector<std::string> znane(ZNANE_ROZSZERZENIA.begin(), ZNANE_ROZSZERZENIA.end());
    _pisz({"  Nie obsługuję rozszerzenia „" + suf + "”. Umiem: " + util::join(znane, ", ") + "."}, out);
  }
}

std::pair<Answers, fs::path> _zbierz_odpowiedzi(const fs::path& rekopis, std::istream& in, std::ostream& out,
                                                const Metadata* z_rekopisu) {
  const fs::path gotowe = rekopis.parent_path() / "gotowe";

  std::optional<Projekt> projekt;
  try {
    projekt = otworz_dla(rekopis).first;
  } catch (const std::exception&) {
    // A project file that cannot even be read is passed over like a damaged one.
    projekt.reset();
  }
  if (projekt && !projekt->brakuje_rekopisu()) {
    _pisz({"Znalazłem zapisany projekt „" + projekt->nazwa + "”."}, out);
    if (_tak_nie("Złożyć z zapisanymi ustawieniami?", true, in, out))
      return {projekt->answers(), projekt->wyjscie.empty() ? gotowe : fs::path(projekt->wyjscie)};
  }

  Answers a;
  std::string autor, tytul = rdzen(rekopis), isbn;
  bool z_nazwy = true;
  if (z_rekopisu) {
    if (z_rekopisu->author != "Autor nieznany") autor = z_rekopisu->author;
    z_nazwy = clean_meta_text(util::replace_all(rekopis.stem().string(), "_", " ")) == z_rekopisu->title;
    if (!z_nazwy) tytul = z_rekopisu->title;
    isbn = z_rekopisu->isbn;
  }
  a.author = _pytaj("Autor (imię i nazwisko)", autor, in, out);
  // A title from the file's name is only a stand-in: the user is told to give the real one.
  a.title = _pytaj(z_rekopisu && z_nazwy ? "Tytuł książki (z nazwy pliku — wpisz właściwy)" : "Tytuł książki", tytul,
                   in, out);
  a.isbn = _pytaj(isbn.empty() ? "ISBN (Enter = pomiń)" : "ISBN (z rękopisu)", isbn, in, out);
  a.target = _wybierz("Co składamy?",
                      {{"oba", "Oba naraz — e-book i plik do druku"},
                       {"ebook", "Tylko e-book (EPUB + MOBI + PDF na ekran)"},
                       {"druk", "Tylko plik do drukarni"}},
                      1, in, out);
  a.targets = targets_for(a.target);
  a.genre = _wybierz("Rodzaj publikacji?",
                     {{"powiesc", "Powieść / proza"},
                      {"poradnik", "Poradnik"},
                      {"poezja", "Poezja"},
                      {"dziecieca", "Dla dzieci"},
                      {"naukowa", "Naukowa"}},
                     1, in, out);
  if (_tak_nie("Ustawić resztę samemu (format, papier, marginesy)?", false, in, out)) {
    a.trim = _wybierz("Format bloku?",
                      {{std::string(core::DOMYSLNY_FORMAT), "145 × 205 mm — najczęstszy w polskiej powieści"},
                       {"125x195", "125 × 195 mm — kieszonkowy"},
                       {"135x205", "135 × 205 mm"},
                       {"A5", "A5 — 148 × 210 mm"},
                       {"B5", "B5 — 176 × 250 mm"}},
                      1, in, out);
    if (a.target == "druk" || a.target == "oba")
      a.paper_key = _wybierz("Papier (decyduje o grubości i masie)?",
                             {{std::string(core::DOMYSLNY_PAPIER), "Offset 80 g — standard"},
                              {"offset-90", "Offset 90 g — grubszy, sztywniejszy"},
                              {"vol-80-2.0", "Objętościowy 80 g — książka wygląda na grubszą"},
                              {"kreda-130", "Kreda 130 g — ilustracje"}},
                             1, in, out);
  }
  return {a, gotowe};
}

void _pokaz_wynik(const ojson& wynik, const fs::path& wyjscie, std::ostream& out) {
  _pisz({"", _kreska("═"), "  GOTOWE", _kreska("═")}, out);

  const ojson& stat = rekord(rekord(wynik, "analiza"), "statystyki");
  if (!stat.empty())
    _pisz({"  Rozdziałów: " + tekst_lub(pole(stat, "rozdziałów"), "?") +
           " · znaków: " + tekst_lub(pole(stat, "znaków"), "?") +
           " · arkuszy wydawniczych: " + tekst_lub(pole(stat, "arkuszy_wydawniczych"), "?")},
          out);

  const ojson& korekta = rekord(wynik, "korekta");
  const ojson* poprawek = pole(korekta, "poprawek");
  if (niepusty(poprawek)) {
    std::string linia = "  Poprawek typograficznych: " + tekst_lub(poprawek, "?");
    const ojson* reczne = pole(korekta, "do_ręcznego_sprawdzenia");
    if (reczne && (reczne->is_array() || reczne->is_object()) && !reczne->empty())
      linia += " · do ręcznego sprawdzenia: " + std::to_string(reczne->size());
    _pisz({linia}, out);
  }

  _pisz({"", "  Pliki:"}, out);
  const ojson& pliki = rekord(rekord(wynik, "eksport"), "pliki");
  for (const auto& [klucz, wpis] : pliki.items()) {
    if (!wpis.is_object()) continue;
    const ojson* plik = pole(wpis, "plik");
    if (!niepusty(plik)) continue;
    std::string linia = "    • " + fs::path(tekst_lub(plik, "")).filename().string();
    const ojson* stron = pole(wpis, "stron");
    if (niepusty(stron)) linia += "  (" + liczba_stron(*stron) + ")";
    _pisz({linia}, out);
  }

  const ojson* fiz = pole(pliki, "fizyczna_ksiazka");
  if (fiz && fiz->is_object())
    _pisz({"", "  Fizyczna książka: " +
                   (pole(*fiz, "stron") ? liczba_stron(*pole(*fiz, "stron")) : std::string("? stron")) + " · grzbiet " +
                   tekst_lub(pole(*fiz, "grzbiet_mm"), "?") + " mm · " + tekst_lub(pole(*fiz, "masa_g"), "?") +
                   " g · " + tekst_lub(pole(*fiz, "papier"), "?")},
          out);

  const ojson* uwagi = pole(pliki, "_uwagi");
  if (uwagi && uwagi->is_array())
    for (std::size_t i = 0; i < uwagi->size() && i < 3; ++i) _pisz({"  ! " + tekst_lub(&(*uwagi)[i], "")}, out);

  _pisz({"", "  Wszystko leży w: " + wyjscie.string(), _kreska()}, out);
  _otworz_katalog(wyjscie);
}

// ---- The conversation ---------------------------------------------------------------------------

int uruchom(const std::vector<std::string>& argumenty_wejscia, std::istream& in, std::ostream& out) {
  _powitanie(out);
  std::vector<std::string> argumenty = argumenty_wejscia;
  int kod = 0;
  try {
    for (;;) {
      fs::path rekopis = _wybierz_rekopis(argumenty, in, out);
      argumenty.clear();
      // The manuscript is read before any question: one without text is refused at once, and
      // what it says of itself becomes the questions' defaults.
      const Book ksiazka = pipeline::analyze(rekopis).first;
      auto [odpowiedzi, wyjscie] = _zbierz_odpowiedzi(rekopis, in, out, &ksiazka.meta);
      _pisz({"", "Składam. Przy grubszej książce to kilkanaście sekund…"}, out);
      ojson wynik = pipeline::run(rekopis, odpowiedzi, wyjscie);
      _pokaz_wynik(wynik, wyjscie, out);
      if (!_tak_nie("Złożyć jeszcze jedną?", false, in, out)) {
        kod = 0;
        break;
      }
    }
  } catch (const KoniecRozmowy&) { kod = 0; } catch (const importers::EmptyManuscriptError& e) {
    // The author's mistake, not the program's: nothing to copy and send.
    _pisz({"", std::string("  ") + e.what(), "  Wybierz plik, w którym jest tekst książki."}, out);
    kod = 1;
  } catch (const std::exception& e) {
    _pisz({"", _kreska("═"), "  COŚ POSZŁO NIE TAK", _kreska("═"), util::rstrip(util::error_trace(e)), "",
           "Skopiuj powyższe i wyślij — bez tego nie da się tego naprawić."},
          out);
    kod = 1;
  } catch (...) {
    _pisz({"", _kreska("═"), "  COŚ POSZŁO NIE TAK", _kreska("═"), "nieznany błąd", "",
           "Skopiuj powyższe i wyślij — bez tego nie da się tego naprawić."},
          out);
    kod = 1;
  }
  czekaj_na_enter(in, out);
  return kod;
}

int uruchom(const std::vector<std::string>& argumenty) {
  struct sigaction nowy {
  }, stary{};
  nowy.sa_handler = przy_przerwaniu;
  sigemptyset(&nowy.sa_mask);
  nowy.sa_flags = 0;  // no SA_RESTART: an interrupted read must return
  g_watek = static_cast<pid_t>(syscall(SYS_gettid));
  g_przerwano = 0;
  sigaction(SIGINT, nullptr, &stary);
  // A program started with Ctrl+C ignored (in the background) keeps ignoring it.
  const bool sluchaj = stary.sa_handler != SIG_IGN;
  if (sluchaj) {
    g_tryb = PRACA;
    sigaction(SIGINT, &nowy, nullptr);
  }

  WejscieKonsoli bufor(STDIN_FILENO);
  std::istream in(&bufor);
  int kod = uruchom(argumenty, in, std::cout);

  g_tryb = BEZ_KONSOLI;
  if (sluchaj) sigaction(SIGINT, &stary, nullptr);
  g_watek = 0;
  return kod;
}

}  // namespace tarvo::core::konsola
