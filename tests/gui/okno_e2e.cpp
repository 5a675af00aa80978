// End to end in the real window: a private X server (Xvfb), the WebKit window with the shipped
// page and the real bridge. It loads the sample, analyses it, waits for a sharp preview page, changes
// a setting and times the new first page against one reused compile, typesets the book, finds the
// files on disk and the book in the recent list, then fails to load a broken DOCX and an empty
// file with the book kept open, opens two more books (the second fresh, its title from its file's
// name, its ISBN from its text, a TIFF front on its cover), and takes files dragged from another
// window onto it (a real X drag, pointer moved by XTest). With TARVO_ZRZUT=<file.png> it saves a
// picture of the window after the setting change (the README's screenshot).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gui/app.hpp"
#include "util/json.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvo::gui::Api;
using tarvo::gui::Okno;
using tarvo::util::ojson;
using Zegar = std::chrono::steady_clock;

namespace {

constexpr int SZER = 1360, WYS = 820;

struct Blad : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Xvfb on a free display, its screen kept as an XWD file in `fb`.
struct SerwerX {
  pid_t pid = -1;
  std::string ekran;
  explicit SerwerX(const fs::path& fb) {
    fs::create_directories(fb);
    int rury[2];
    if (pipe(rury) != 0) throw Blad("pipe");
    pid = fork();
    if (pid == 0) {
      close(rury[0]);
      const std::string fd = std::to_string(rury[1]);
      const std::string ekr = std::to_string(SZER) + "x" + std::to_string(WYS) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", ekr.c_str(), "-fbdir", fb.c_str(), "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(rury[1]);
    pollfd p{rury[0], POLLIN, 0};
    std::string nr;
    while (poll(&p, 1, 15000) > 0) {
      char c;
      if (read(rury[0], &c, 1) != 1 || c == '\n') break;
      nr += c;
    }
    close(rury[0]);
    if (nr.empty()) throw Blad("Xvfb nie wystartował (czy jest zainstalowany?)");
    ekran = ":" + nr;
  }
  ~SerwerX() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

std::string js(Okno& okno, const std::string& skrypt) { return okno.wykonaj_js(skrypt); }

// Polls a condition in the page; answers the seconds it took.
double czekaj(Okno& okno, const std::string& warunek, std::chrono::seconds limit, const std::string& co) {
  const auto t0 = Zegar::now();
  while (Zegar::now() - t0 < limit) {
    if (js(okno, "String(!!(" + warunek + "))") == "true")
      return std::chrono::duration<double>(Zegar::now() - t0).count();
    const std::string blad = js(okno, "(document.querySelector('.blad') || {}).textContent || ''");
    if (!blad.empty()) throw Blad(co + ": strona pokazała błąd: " + blad);
    std::this_thread::sleep_for(50ms);
  }
  throw Blad(co + ": nie doczekałem się w " + std::to_string(limit.count()) + " s");
}

// Polls a condition in the page, an error shown there being what is waited for.
void czekaj_bez_bledu(Okno& okno, const std::string& warunek, std::chrono::seconds limit, const std::string& co) {
  const auto t0 = Zegar::now();
  while (js(okno, "String(!!(" + warunek + "))") != "true") {
    if (Zegar::now() - t0 > limit) throw Blad(co + ": nie doczekałem się w " + std::to_string(limit.count()) + " s");
    std::this_thread::sleep_for(50ms);
  }
}

void klik(Okno& okno, const std::string& selektor) {
  if (js(okno, "(() => { const e = document.querySelector('" + selektor +
                   "'); if (!e) return 'brak'; e.click(); return 'ok'; })()") != "ok")
    throw Blad("nie ma na stronie " + selektor);
}

// The screen from Xvfb's XWD file (ZPixmap, 32 bits a pixel), saved as a small PNG.
void zrzut(const fs::path& fb, const fs::path& cel) {
  std::ifstream f(fb / "Xvfb_screen0", std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(f)), {});
  auto u32 = [&](std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(d.data() + 4 * i);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
  };
  if (d.size() < 100) throw Blad("pusty obraz ekranu");
  const std::uint32_t naglowek = u32(0), w = u32(4), h = u32(5), kolejnosc = u32(7), bpp = u32(11), linia = u32(12),
                      kolorow = u32(19);
  const std::size_t start = naglowek + 12 * std::size_t(kolorow);
  if (bpp != 32 || d.size() < start + std::size_t(linia) * h) throw Blad("nieznany układ obrazu ekranu");
  std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(d.data() + start + std::size_t(y) * linia + 4 * x);
      unsigned char* o = &rgb[(std::size_t(y) * w + x) * 3];
      if (kolejnosc == 0) {
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
      }  // LSBFirst: B G R x
      else {
        o[0] = p[1];
        o[1] = p[2];
        o[2] = p[3];
      }
    }
  vips::VImage obraz = vips::VImage::new_from_memory(rgb.data(), rgb.size(), int(w), int(h), 3, VIPS_FORMAT_UCHAR);
  // A palette keeps the picture of a flat interface small; a libvips without quantising saves true colour.
  try {
    obraz.pngsave(cel.c_str(), vips::VImage::option()->set("compression", 9)->set("palette", true)->set("Q", 90));
  } catch (const vips::VError&) { obraz.pngsave(cel.c_str(), vips::VImage::option()->set("compression", 9)); }
}

// A broken DOCX and then an empty file chosen after a good book: each error names the file, gives
// the message and what to do, and the good book stays open in the page and in the bridge.
void sprawdz_nieudane_wczytania(Okno& okno, Api& api, const fs::path& folder) {
  const auto ksiazka = api._ksiazka.get();
  const std::string tytul = js(okno, "document.querySelector('#analizaTytul').textContent");
  struct Przypadek {
    std::string plik, tresc, powod, rada;
  };
  const std::vector<Przypadek> przypadki = {
      {"zepsuty.docx", "to nie jest archiwum ZIP", "", "zapisz go ponownie jako DOCX"},
      {"pusty.txt", "", "Rękopis „pusty.txt” nie zawiera tekstu.", "w którym jest tekst książki"},
  };
  for (const auto& p : przypadki) {
    const fs::path plik = folder / p.plik;
    std::ofstream(plik, std::ios::binary) << p.tresc;
    api._dialog = [plik](bool, const std::vector<std::string>&) { return ojson(plik.string()); };
    js(okno, "document.querySelector('#bladStart').replaceChildren(); 'ok'");
    klik(okno, "#tab-start");
    klik(okno, "#przyciskWybierz");
    const auto t0 = Zegar::now();
    while (js(okno, "String(!!document.querySelector('#bladStart .blad'))") != "true") {
      if (Zegar::now() - t0 > 60s) throw Blad(p.plik + ": błąd wczytania się nie pokazał");
      std::this_thread::sleep_for(50ms);
    }
    const ojson b =
        ojson::parse(js(okno,
                        "JSON.stringify({ tytul: document.querySelector('#bladStart .blad-tytul').textContent,"
                        " powod: document.querySelector('#bladStart .blad-powod').textContent,"
                        " rada: (document.querySelector('#bladStart .blad-rada') || {}).textContent || '',"
                        " slad: (document.querySelector('#bladStart .slad') || {}).textContent || '',"
                        " analiza: document.querySelector('#analizaTytul').textContent,"
                        " ustawienia: !document.querySelector('#tab-ustawienia').disabled })"));
    const std::string powod = b["powod"], rada = b["rada"], slad = b["slad"];
    if (b["tytul"] != "Nie udało się wczytać „" + p.plik + "”.") throw Blad(p.plik + ": tytuł błędu " + b.dump());
    if (!p.powod.empty() && powod != p.powod) throw Blad(p.plik + ": treść błędu " + b.dump());
    if (powod.find("tarvo::") != std::string::npos || powod.find('\n') != std::string::npos)
      throw Blad(p.plik + ": w treści błędu są szczegóły techniczne: " + powod);
    if (rada.find(p.rada) == std::string::npos || rada.find("jest nadal otwarta") == std::string::npos)
      throw Blad(p.plik + ": brak rady albo wzmianki o otwartej książce: " + b.dump());
    if (slad.find("rodzaj: tarvo::") == std::string::npos)
      throw Blad(p.plik + ": szczegóły bez rodzaju błędu: " + b.dump());
    if (b["analiza"] != tytul || !b["ustawienia"].get<bool>() || api._ksiazka.get() != ksiazka)
      throw Blad(p.plik + ": poprzednia książka nie została otwarta: " + b.dump());
    std::cout << p.plik << ": " << powod << " — " << rada << "\n";
  }
}

// Runs `f` on the GTK loop's thread and waits for it.
void na_petli(std::function<void()> f) {
  std::promise<void> gotowe;
  auto wynik = gotowe.get_future();
  struct Zadanie {
    std::function<void()> f;
    std::promise<void>* p;
  };
  g_main_context_invoke(
      nullptr,
      [](gpointer d) -> gboolean {
        auto* z = static_cast<Zadanie*>(d);
        z->f();
        z->p->set_value();
        delete z;
        return G_SOURCE_REMOVE;
      },
      new Zadanie{std::move(f), &gotowe});
  wynik.get();
}

// A small window offering a uri-list for dragging, as a file manager does, laid over the bottom
// right corner of the program's window.
struct ZrodloPrzeciagania {
  static constexpr int X = SZER - 180, Y = WYS - 100, W = 140, H = 70;
  GtkWidget* okno = nullptr;
  std::string lista;  // what the next drag carries

  ZrodloPrzeciagania() {
    na_petli([this] {
      okno = gtk_window_new(GTK_WINDOW_POPUP);
      gtk_window_move(GTK_WINDOW(okno), X, Y);
      gtk_window_set_default_size(GTK_WINDOW(okno), W, H);
      GtkWidget* pole = gtk_event_box_new();
      gtk_container_add(GTK_CONTAINER(pole), gtk_label_new("plik"));
      gtk_container_add(GTK_CONTAINER(okno), pole);
      GtkTargetEntry cel{const_cast<gchar*>("text/uri-list"), 0, 0};
      gtk_drag_source_set(pole, GDK_BUTTON1_MASK, &cel, 1, GDK_ACTION_COPY);
      g_signal_connect(pole, "drag-data-get",
                       G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* dane, guint, guint, gpointer d) {
                         const std::string& t = static_cast<ZrodloPrzeciagania*>(d)->lista;
                         gtk_selection_data_set(dane, gtk_selection_data_get_target(dane), 8,
                                                reinterpret_cast<const guchar*>(t.data()), gint(t.size()));
                       }),
                       this);
      gtk_widget_show_all(okno);
    });
  }
  ~ZrodloPrzeciagania() {
    na_petli([this] { gtk_widget_destroy(okno); });
  }

  // Presses on the source, moves the pointer in steps onto the page and releases it there.
  void przeciagnij(const std::string& uri_lista, int do_x, int do_y) {
    lista = uri_lista;
    Display* d = XOpenDisplay(nullptr);
    if (!d) throw Blad("brak połączenia z serwerem X dla XTest");
    auto ruch = [d](int x, int y) {
      XTestFakeMotionEvent(d, 0, x, y, 0);
      XFlush(d);
      std::this_thread::sleep_for(25ms);
    };
    const int x0 = X + W / 2, y0 = Y + H / 2;
    ruch(x0, y0);
    std::this_thread::sleep_for(200ms);
    XTestFakeButtonEvent(d, 1, True, 0);
    XFlush(d);
    std::this_thread::sleep_for(100ms);
    for (int i = 1; i <= 40; ++i) ruch(x0 + (do_x - x0) * i / 40, y0 + (do_y - y0) * i / 40);
    for (int i = 0; i < 10; ++i) ruch(do_x + (i % 2), do_y);
    std::this_thread::sleep_for(300ms);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
    std::this_thread::sleep_for(300ms);
    XCloseDisplay(d);
  }
};

std::string js_napis(const std::string& s) { return ojson(s).dump(); }

// Files dragged from another window: a web address and a folder are refused with a message and
// the open book kept; a manuscript whose path has spaces and Polish letters is opened from where
// it lies, as if chosen in the dialog.
void sprawdz_upuszczenie(Okno& okno, Api& api, const fs::path& folder) {
  const fs::path rekopis = folder / "Mój rękopis — zażółć gęślą jaźń.txt";
  std::ofstream(rekopis) << "Przeciągnięta książka\n\nRozdział pierwszy\n\n"
                            "Był sobie rękopis, który przyjechał z pulpitu na okno programu.\n";
  const fs::path katalog = folder / "folder z rękopisami";
  fs::create_directories(katalog);
  auto uri = [](const fs::path& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::string t = u ? u : "";
    g_free(u);
    return t;
  };
  ZrodloPrzeciagania zrodlo;
  const int cel_x = SZER / 2, cel_y = WYS / 3;
  struct Odmowa {
    std::string lista, powod;
  };
  for (const Odmowa& o : std::vector<Odmowa>{
           {"http://example.com/ksiazka.docx\r\n",
            "„http://example.com/ksiazka.docx” nie jest plikiem na tym komputerze."},
           {uri(katalog) + "\r\n", "„folder z rękopisami” to folder, a nie plik."},
       }) {
    const auto ksiazka = api._ksiazka.get();
    js(okno, "document.querySelector('#bladStart').replaceChildren(); 'ok'");
    zrodlo.przeciagnij(o.lista, cel_x, cel_y);
    czekaj_bez_bledu(okno, "document.querySelector('#bladStart .blad')", 20s, "odmowa upuszczenia");
    const ojson b =
        ojson::parse(js(okno,
                        "JSON.stringify({ tytul: document.querySelector('#bladStart .blad-tytul').textContent,"
                        " powod: document.querySelector('#bladStart .blad-powod').textContent, widok: "
                        "document.documentElement.dataset.widok })"));
    if (b["tytul"] != "Nie udało się wczytać upuszczonego pliku." || b["powod"] != o.powod || b["widok"] != "start" ||
        api._ksiazka.get() != ksiazka)
      throw Blad("upuszczenie " + o.lista + ": " + b.dump());
    std::cout << "upuszczenie odrzucone: " << o.powod << "\n";
  }
  js(okno, "document.querySelector('#bladStart').replaceChildren(); 'ok'");
  zrodlo.przeciagnij(uri(rekopis) + "\r\n", cel_x, cel_y);
  czekaj(okno,
         "Tarvo.app.ust.d.sciezka === " + js_napis(rekopis.string()) +
             " && document.documentElement.dataset.widok === 'analiza'",
         60s, "analiza upuszczonego rękopisu");
  std::cout << "upuszczony z innego okna: " << rekopis.filename().string() << " → "
            << js(okno, "document.querySelector('#analizaTytul').textContent") << "\n";
}

// The header, the step tabs and the content's top edge from the first moment the page answers
// until a second after it is ready: none may move once drawn, down or sideways (a late font, the
// product's name or a bar pushing the page).
void sprawdz_bez_skoku(Okno& okno) {
  const std::string pomiar =
      "(() => { const h = document.querySelector('header'), m = document.querySelector('main');"
      " const t1 = document.querySelector('#tab-start'), t5 = document.querySelector('#tab-okladka');"
      " if (!h || !m || !t1 || !t5 || !document.body) return 'brak';"
      " const a = h.getBoundingClientRect(), b = m.getBoundingClientRect();"
      " if (a.height === 0 || getComputedStyle(h).display !== 'flex') return 'brak';"
      " return [a.top, a.height, b.top, t1.getBoundingClientRect().left, t5.getBoundingClientRect().right]"
      "   .map(Math.round).join(' '); })()";
  std::vector<std::string> probki;
  const auto t0 = Zegar::now();
  std::optional<Zegar::time_point> gotowa;
  while (Zegar::now() - t0 < 30s && (!gotowa || Zegar::now() < *gotowa + 1500ms)) {
    const std::string p = js(okno, pomiar);
    if (p != "brak" && (probki.empty() || probki.back() != p)) probki.push_back(p);
    if (!gotowa && js(okno, "document.documentElement.dataset.tarvo || ''") == "gotowy") gotowa = Zegar::now();
    std::this_thread::sleep_for(10ms);
  }
  if (!gotowa) throw Blad("start strony: nie doczekałem się w 30 s");
  std::string t;
  for (const auto& p : probki) t += (t.empty() ? "" : " → ") + p;
  std::cout << "nagłówek (góra, wysokość, początek treści, lewa krawędź kroku 1, prawa kroku 5) od pierwszego rysunku: "
            << t << "\n";
  if (probki.size() != 1) throw Blad("nagłówek albo treść przesunęły się po pierwszym rysunku: " + t);
}

// The first page of the spread shown: drawn from an image exactly as wide as it is shown times the
// pixel density, so it is sharp. Answers its natural width.
long ostrosc(Okno& okno, const std::string& co) {
  const std::string stan =
      "(() => { const i = document.querySelector('#podgladStrony img'); if (!i || !i.complete) return '';"
      " return [i.naturalWidth, i.getBoundingClientRect().width, window.devicePixelRatio || 1].join(' '); })()";
  try {
    czekaj(okno, stan + " !== ''", 120s, co + ": obraz strony");
  } catch (const Blad&) {
    std::cout << "STAN: " << js(okno, "(() => { const p = Tarvo.app.podglad; return JSON.stringify({stron: p.stron, strona: p.strona, czeka: p.czekaNaWidok, szerObr: p.szerObrazow, szer: p.szerokosc(), obrazy: p.obrazy.size, nieudane: [...p.nieudane.entries()], zadanie: p.zadanie, imgs: document.querySelectorAll('#podgladStrony img').length, html: document.querySelector('#podgladStrony').innerHTML.slice(0, 300), widok: document.documentElement.dataset.widok, stan: document.querySelector('#stanPodgladu').textContent, blad: document.querySelector('#bladPodgladu').textContent}); })()") << "\n";
    throw;
  }
  double naturalna = 0, pokazana = 0, dpr = 1;
  std::sscanf(js(okno, stan).c_str(), "%lf %lf %lf", &naturalna, &pokazana, &dpr);
  std::printf("%s: obraz %.0f px, pokazany %.1f px × gęstość %.2f\n", co.c_str(), naturalna, pokazana, dpr);
  if (std::fabs(naturalna - pokazana * dpr) > 1) throw Blad(co + ": rozmyta strona podglądu");
  return std::lround(naturalna);
}

// Opens step 3 as a user does: once the preview built behind the analysis has answered.
void otworz_podglad(Okno& okno) {
  czekaj(okno, "Tarvo.app.podglad.stron > 0", 180s, "podgląd w tle");
  std::this_thread::sleep_for(300ms);
  klik(okno, "#tab-ustawienia");
}

// The second book has no title of its own (its file's name stands in) and its ISBN in the manuscript.
constexpr const char* ISBN_DRUGIEJ = "978-83-240-0000-5";
// A manuscript opening with `poczatek` (a title, an ISBN line).
std::string tekst_ksiazki(const std::string& poczatek, int rozdzialow, int akapitow) {
  std::string t = poczatek + "\n\n";
  for (int r = 1; r <= rozdzialow; ++r) {
    t += "Rozdział " + std::to_string(r) + "\n\n";
    for (int a = 0; a < akapitow; ++a)
      t += "Był sobie akapit numer " + std::to_string(a + 1) +
           ", który ciągnął się przez kilka wierszy, żeby książka miała więcej niż jedną rozkładówkę, "
           "a podgląd miał co przewracać, kiedy autor wróci do niej po raz drugi.\n\n";
  }
  return t;
}

std::string cyfry(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// What the window shows of a book with no title of its own and an ISBN in its text: the file's
// name offered as the title with the request for the real one, the ISBN in the book's field and on
// the cover step, where a TIFF front made here is taken.
void sprawdz_tytul_isbn_okladke(Okno& okno, Api& api, const fs::path& folder, const std::string& nazwa) {
  const ojson a = ojson::parse(js(okno,
                                  "JSON.stringify({ podpowiedz: document.querySelector('#analizaTytulPodpowiedz').hidden"
                                  " ? '' : document.querySelector('#analizaTytulPodpowiedz').textContent,"
                                  " tytul: document.querySelector('[data-klucz=\"tytul\"]').value,"
                                  " isbn: document.querySelector('#poleIsbn').value })"));
  std::cout << "bez tytułu: " << a.dump() << "\n";
  if (a["tytul"] != nazwa || a["podpowiedz"].get<std::string>().find("z nazwy pliku") == std::string::npos)
    throw Blad("tytuł z nazwy pliku nie został pokazany jako podpowiedź: " + a.dump());
  if (cyfry(a["isbn"]) != cyfry(ISBN_DRUGIEJ)) throw Blad("ISBN z rękopisu nie trafił do pola ISBN: " + a.dump());

  klik(okno, "#tab-okladka");
  czekaj(okno, "document.querySelector('#okRysunek svg')", 120s, "podgląd okładki");
  const std::string isbn_okladki = js(okno, "document.querySelector('[data-ok=\"isbn\"]').value");
  if (cyfry(isbn_okladki) != cyfry(ISBN_DRUGIEJ)) throw Blad("ISBN z rękopisu nie trafił na okładkę: " + isbn_okladki);

  const fs::path tiff = folder / "przód okładki.tif";
  {
    // CMYK in LZW as libvips writes it: the directory after the picture, at the end of the file.
    // The front of 145 × 205 mm with its bleed (148 × 211 mm) at 300 dpi.
    constexpr int W = 1749, H = 2493;
    vips::VImage obraz = vips::VImage::xyz(W, H)[0].linear(0.1, 10).bandjoin(
        {vips::VImage::xyz(W, H)[1].linear(0.05, 30), vips::VImage::black(W, H).linear(1, 90),
         vips::VImage::black(W, H).linear(1, 20)});
    obraz = obraz.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    obraz.tiffsave(tiff.c_str(), vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW));
  }
  api._dialog = [tiff](bool, const std::vector<std::string>&) { return ojson(tiff.string()); };
  klik(okno, "[data-wybierz=\"przod\"]");
  czekaj(okno,
         "(() => { const m = document.querySelector('#okRysunek image.miniatura[data-slot=\"przod\"]');"
         " return m && (m.getAttribute('href') || '').startsWith('data:image/jpeg;base64,'); })()",
         120s, "przód TIFF na okładce");
  const ojson o = ojson::parse(js(okno,
                                  "JSON.stringify({ plik: document.querySelector('[data-slot=\"przod\"] .plik-grafiki').textContent,"
                                  " kontrola: [...document.querySelectorAll('#okKontrola li')].map((l) => l.className + ': ' + l.textContent),"
                                  " blad: document.querySelector('#bladOkladki').textContent })"));
  std::cout << "okładka: ISBN " << isbn_okladki << ", przód " << o.dump() << "\n";
  if (o["plik"] != tiff.filename().string() || o["blad"] != "") throw Blad("przód TIFF nie został przyjęty: " + o.dump());
  // The cover still lacks its back; of the front itself nothing may be wrong.
  for (const auto& k : o["kontrola"])
    if (k.get<std::string>().starts_with("poziom-blad") && k.get<std::string>().find("Przód") != std::string::npos)
      throw Blad("przód TIFF odrzucony w kontroli okładki: " + o.dump());
  klik(okno, "#tab-ustawienia");
}

// A second book after the first one was read half-way: it opens at the top of its analysis and of
// its settings, at its first page, and that page is sharp.
// Opens a manuscript through the dialog, as a user does, and waits for its analysis.
void otworz_ksiazke(Okno& okno, Api& api, const fs::path& plik) {
  api._dialog = [plik](bool, const std::vector<std::string>&) { return ojson(plik.string()); };
  js(okno, "document.querySelector('#bladStart').replaceChildren(); 'ok'");
  klik(okno, "#tab-start");
  klik(okno, "#przyciskWybierz");
  czekaj(okno,
         "Tarvo.app.ust.d.sciezka === " + ojson(plik.string()).dump() +
             " && document.documentElement.dataset.widok === 'analiza'",
         120s, "analiza " + plik.filename().string());
}

void sprawdz_druga_ksiazke(Okno& okno, Api& api, const fs::path& folder) {
  // The first book is long enough (40 chapters in the structure table) for its analysis to scroll.
  const fs::path pierwsza = folder / "Pierwsza książka.txt";
  std::ofstream(pierwsza) << tekst_ksiazki("Zimowa podróż", 40, 2);
  otworz_ksiazke(okno, api, pierwsza);
  // Its title is its own: no request for the real one.
  if (js(okno, "String(document.querySelector('#analizaTytulPodpowiedz').hidden)") != "true" ||
      js(okno, "document.querySelector('[data-klucz=\"tytul\"]').value") != "Zimowa podróż")
    throw Blad("tytuł z rękopisu pokazany jako wzięty z nazwy pliku");
  otworz_podglad(okno);
  klik(okno, "#tab-analiza");
  const std::string przewin =
      "(() => { const t = document.querySelector('#tresc'); t.scrollTop = t.scrollHeight; return String(t.scrollTop); })()";
  const std::string analiza_przed = js(okno, przewin);
  klik(okno, "#tab-ustawienia");
  ostrosc(okno, "pierwsza książka");
  klik(okno, "#stronyDalej");
  klik(okno, "#stronyDalej");
  czekaj(okno, "/^Strony 4–5 /.test(document.querySelector('#stronyOpis').textContent)", 60s, "rozkładówka 4–5");
  const std::string ustawienia_przed = js(okno, przewin);
  const fs::path druga = folder / "Druga książka.txt";
  std::ofstream(druga) << tekst_ksiazki(std::string("ISBN ") + ISBN_DRUGIEJ, 3, 14);
  otworz_ksiazke(okno, api, druga);
  const std::string analiza_po = js(okno, "String(document.querySelector('#tresc').scrollTop)");
  sprawdz_tytul_isbn_okladke(okno, api, folder, druga.stem().string());
  otworz_podglad(okno);
  const long szer = ostrosc(okno, "druga książka");
  const std::string opis = js(okno, "document.querySelector('#stronyOpis').textContent");
  const std::string ustawienia_po = js(okno, "String(document.querySelector('#tresc').scrollTop)");
  std::cout << "druga książka: analiza przewinięta " << analiza_przed << " → " << analiza_po << " px, ustawienia "
            << ustawienia_przed << " → " << ustawienia_po << " px, podgląd „" << opis << "” (" << szer << " px)\n";
  if (analiza_przed == "0" || ustawienia_przed == "0") throw Blad("pierwsza książka nie dała się przewinąć");
  if (analiza_po != "0" || ustawienia_po != "0") throw Blad("druga książka otwarła się przewinięta");
  if (!opis.starts_with("Strona 1 z ")) throw Blad("druga książka otwarła się na stronach: " + opis);
}

int scenariusz(Okno& okno, Api& api, const fs::path& fb) {
  sprawdz_bez_skoku(okno);
  if (js(okno, "String(document.querySelectorAll('#listaOstatnich li').length)") != "0")
    throw Blad("nowy folder domowy, a lista ostatnich projektów nie jest pusta");
  klik(okno, "#przyciskPrzyklad");
  const double analiza =
      czekaj(okno, "document.documentElement.dataset.widok === 'analiza'", 120s, "analiza przykładu");
  std::cout << "analiza przykładu: " << analiza << " s\n";
  otworz_podglad(okno);
  const double pierwszy = czekaj(okno, "document.querySelector('#podgladStrony img')", 180s, "pierwszy podgląd");
  std::cout << "pierwsza strona podglądu: " << pierwszy << " s\n";
  ostrosc(okno, "pierwszy podgląd");

  // One reused compile: the bridge's preview after a change of the line spacing, the compiler
  // warm; every call sets a value not typeset before, so no compile is answered from memory.
  ojson d = ojson::parse(js(okno, "JSON.stringify(Tarvo.app.ust.mapa())"));
  std::vector<double> sklady, zmiany;
  for (double v : {1.62, 1.64, 1.66, 1.68, 1.70}) {
    d["leading"] = v;
    const auto t0 = Zegar::now();
    const ojson w = api.wywolaj("podglad", ojson::array({d}));
    if (!w.contains("stron")) throw Blad("podgląd z mostu: " + w.dump());
    sklady.push_back(std::chrono::duration<double, std::milli>(Zegar::now() - t0).count());
  }
  // The same change in the page: steps of the line spacing with the arrow key (1,42 → 1,44 → …),
  // each timed by the page from the key to the new first page on screen (preview, page image,
  // drawing).
  for (int i = 0; i < 5; ++i) {
    const std::string ile = js(okno, "String(window.__tarvoPomiary.length)");
    js(okno,
       "(() => { const p = document.querySelector('[data-klucz=\"leading\"]');"
       " p.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })); return p.value; })()");
    czekaj(okno, "window.__tarvoPomiary.length > " + ile, 120s, "podgląd po zmianie");
    zmiany.push_back(std::stod(js(okno, "String(window.__tarvoPomiary.at(-1).od_zmiany_ms)")));
    std::this_thread::sleep_for(1s);  // the automatic values and the next spread, asked after the page
  }
  auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto lista = [](const std::vector<double>& v) {
    std::string t;
    for (double x : v) t += (t.empty() ? "" : ", ") + std::to_string(long(std::lround(x)));
    return t;
  };
  std::cout << "po zmianie (ms): " << lista(zmiany) << "; ponowne składy (ms): " << lista(sklady) << "\n";
  const double zmiana_ms = mediana(zmiany), sklad_ms = mediana(sklady);
  std::printf(
      "nowa pierwsza strona po zmianie ustawień: %.0f ms (mediana z %zu); jeden ponowny skład: %.0f ms (mediana z %zu);"
      " stosunek %.2f (cel: < 2)\n",
      zmiana_ms, zmiany.size(), sklad_ms, sklady.size(), zmiana_ms / sklad_ms);
  {
    // Where the rest goes: one page image in the engine, and a round trip through the window host.
    const auto t0 = Zegar::now();
    api.wywolaj("podglad_strony", ojson::array({ojson::array({1}), nullptr}));
    const double obraz_ms = std::chrono::duration<double, std::milli>(Zegar::now() - t0).count();
    js(okno,
       "window.__podroz = null; (async () => { const t = performance.now(); await window.tarvo.wywolaj('szablony', []);"
       " window.__podroz = performance.now() - t; })(); 'ok'");
    czekaj(okno, "window.__podroz !== null", 10s, "podróż przez most");
    std::printf("w tym obraz strony w silniku: %.0f ms; jedna podróż przez okno (wywołanie bez pracy): %s ms\n",
                obraz_ms, js(okno, "String(Math.round(window.__podroz))").c_str());
  }
  std::this_thread::sleep_for(400ms);  // the new picture decoded and painted
  if (const char* cel = std::getenv("TARVO_ZRZUT"); cel && *cel) {
    zrzut(fb, cel);
    std::cout << "zrzut okna: " << cel << " (" << fs::file_size(cel) / 1024 << " KiB)\n";
  }

  klik(okno, "#tab-sklad");
  klik(okno, "#przyciskSkladaj");
  const double sklad = czekaj(okno, "!document.querySelector('#podsumowanie').hidden", 600s, "skład");
  std::cout << "skład książki: " << sklad << " s\n";
  const ojson wynik = ojson::parse(
      js(okno,
         "JSON.stringify({ katalog: document.querySelector('#podsumowanieKatalog').textContent,"
         " pliki: [...document.querySelectorAll('#listaPlikow .nazwa-pliku')].map((e) => e.textContent) })"));
  const fs::path katalog = wynik["katalog"].get<std::string>();
  int znalezione = 0;
  bool druk = false;
  for (const auto& p : wynik["pliki"]) {
    const fs::path plik = katalog / p.get<std::string>();
    if (!fs::is_regular_file(plik) || fs::file_size(plik) == 0) throw Blad("brak pliku na dysku: " + plik.string());
    ++znalezione;
    druk = druk || plik.string().ends_with("_druk.pdf");
  }
  if (znalezione < 3 || !druk) throw Blad("podsumowanie pokazało za mało plików: " + wynik.dump());
  std::cout << "pliki na dysku: " << znalezione << " w " << katalog << "\n";

  // The start step's list of recent projects shows the book just typeset without a restart.
  czekaj(okno,
         "document.querySelectorAll('#listaOstatnich .projekt-nazwa').length === 1 && "
         "document.querySelector('#brakOstatnich').hidden",
         10s, "lista ostatnich projektów po składzie");
  std::cout << "lista ostatnich projektów odświeżona po składzie\n";
  sprawdz_nieudane_wczytania(okno, api, katalog.parent_path());
  sprawdz_druga_ksiazke(okno, api, katalog.parent_path());
  sprawdz_upuszczenie(okno, api, katalog.parent_path());

  const ojson diag = ojson::parse(js(okno, "JSON.stringify(window.__tarvoDiag)"));
  for (const auto& w : diag)
    if (w.get<std::string>().find("błąd") != std::string::npos) throw Blad("strona zgłosiła: " + w.get<std::string>());
  return 0;
}

}  // namespace

int main() {
  if (VIPS_INIT("tarvo_okno_e2e")) return 1;
  const fs::path dom = fs::temp_directory_path() / ("tarvo-e2e-" + std::to_string(getpid()));
  fs::create_directories(dom);
  setenv("HOME", dom.c_str(), 1);
  // Without compositing WebKit paints into the X server's own framebuffer, which the screenshot
  // reads; only then, since it paints more slowly.
  if (const char* z = std::getenv("TARVO_ZRZUT"); z && *z) setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  int kod = 1;
  try {
    SerwerX x(dom / "fb");
    setenv("DISPLAY", x.ekran.c_str(), 1);
    std::unique_ptr<Okno> okno = tarvo::gui::nowe_okno();
    auto api = std::make_shared<Api>();
    tarvo::gui::ParametryOkna p = tarvo::gui::parametry_okna(api);
    okno->utworz(p);
    api->_okno = okno.get();
    Okno* o = okno.get();
    okno->petla([&] {
      try {
        kod = scenariusz(*o, *api, dom / "fb");
      } catch (const std::exception& e) { std::cerr << "BŁĄD: " << e.what() << "\n"; }
      o->zamknij();
    });
    okno.release();  // call threads may still hold it; the process ends right after
  } catch (const std::exception& e) { std::cerr << "BŁĄD: " << e.what() << "\n"; }
  std::error_code ec;
  fs::remove_all(dom, ec);
  std::cout << (kod == 0 ? "OK" : "NIEPOWODZENIE") << "\n";
  std::fflush(nullptr);
  _exit(kod);
}
