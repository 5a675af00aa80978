// The real window under a virtual display (xvfb-run): the program's self-test on small pages, its
// failure paths, and the host's calls, navigation lock and file dialog driven in this process.
#include "gui/app.hpp"
#include "gui/app_detail.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "../support/text_files.hpp"
#include "../support/proc_stat.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

namespace fs = std::filesystem;
using tarvo::test_support::read_text;
using tarvo::test_support::write_text;
using tarvo::util::ojson;

namespace {

const fs::path BUILD = TARVO_BUILD_DIR;
const fs::path STRONA = fs::path(TARVO_SOURCE_DIR) / "tests" / "fixtures" / "okno" / "gotowy";

// The test page with the chosen variant.
void strona(const fs::path& gui, const std::string& wariant) {
  fs::create_directories(gui);
  std::string html = read_text(STRONA / "index.html");
  html.replace(html.find("<html lang=\"pl\">"), 16, "<html lang=\"pl\" data-wariant=\"" + wariant + "\">");
  write_text(gui / "index.html", html);
  fs::copy_file(STRONA / "strona.js", gui / "strona.js", fs::copy_options::overwrite_existing);
  fs::copy_file(STRONA / "strona.css", gui / "strona.css", fs::copy_options::overwrite_existing);
}

// A program folder of its own: the program (a hard link, so that it finds its resources here), the
// window module, the resources and a test page.
struct Program {
  fs::path dir;
  Program(const std::string& nazwa, const std::string& wariant, bool z_modulem = true) {
    // Beside the build (hard links need the same file system), one folder per test process.
    dir = BUILD / "okno-testy" / (nazwa + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dom");
    fs::create_hard_link(BUILD / "tarvo", dir / "tarvo");
    if (z_modulem) fs::create_hard_link(BUILD / "tarvo-okno.so", dir / "tarvo-okno.so");
    fs::create_directory_symlink(BUILD / "zasoby", dir / "zasoby");
    fs::create_directory_symlink(BUILD / "typst-worker", dir / "typst-worker");
    strona(dir / "gui", wariant);
  }
  ~Program() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  tarvo::util::RunResult run(const std::vector<std::string>& args, bool xvfb = true) const {
    std::vector<std::string> argv;
    if (xvfb) argv = {tarvo::util::find_program("xvfb-run").string(), "-a"};
    argv.push_back((dir / "tarvo").string());
    argv.insert(argv.end(), args.begin(), args.end());
    tarvo::util::RunOptions o;
    o.cwd = dir;
    o.timeout = std::chrono::seconds(60);
    o.env_set["HOME"] = (dir / "dom").string();
    o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    return tarvo::util::run_process(argv, o);
  }
};

ojson read_json(const fs::path& p) {
  auto d = tarvo::util::parse(read_text(p));
  return d ? *d : ojson();
}

}  // namespace

TEST(OknoProgram, SelfTestOnAReadyPage) {
  Program p("gotowy", "");
  auto t0 = std::chrono::steady_clock::now();
  auto r = p.run({tarvo::gui::AUTOTEST, "wynik.json"});
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::printf("self-test: %.1f s (target under 10 s)\n", s);
  const std::string text = read_text(p.dir / "wynik.json");
  ojson w = read_json(p.dir / "wynik.json");
  std::vector<std::string> keys;
  for (auto it = w.begin(); it != w.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "sekund", "oczekiwana_nazwa", "kroje", "stan"}));
  EXPECT_EQ(w["ok"], true);
  EXPECT_EQ(w["oczekiwana_nazwa"], "Tarvo");
  EXPECT_TRUE(std::regex_search(text, std::regex("\"sekund\": [0-9]+\\.[0-9],")));
  EXPECT_EQ(w["stan"]["znacznik"], "gotowy");
  EXPECT_EQ(w["stan"]["nazwa"], "Tarvo");
  EXPECT_EQ(w["stan"]["diag"][0], "most: object");
  EXPECT_NE(text.find("\"kroje\": \"EB Garamond: "), std::string::npos);

  // The switch as the last argument: the default file in the working folder.
  auto d = p.run({"rekopis.docx", tarvo::gui::AUTOTEST});
  EXPECT_EQ(d.exit_code, 0) << d.out << d.err;
  EXPECT_EQ(read_json(p.dir / "autotest-okna.json")["ok"], true);
  // Followed by another switch: that text is the file's name; given twice: the first decides.
  auto e = p.run({tarvo::gui::AUTOTEST, "--inny", tarvo::gui::AUTOTEST, "drugi.json"});
  EXPECT_EQ(e.exit_code, 0);
  EXPECT_TRUE(fs::exists(p.dir / "--inny"));
  EXPECT_FALSE(fs::exists(p.dir / "drugi.json"));
}

TEST(OknoProgram, SelfTestFailures) {
  {
    Program p("zla-nazwa", "zla-nazwa");
    auto r = p.run({tarvo::gui::AUTOTEST, "wynik.json"});
    EXPECT_EQ(r.exit_code, 1);
    ojson w = read_json(p.dir / "wynik.json");
    EXPECT_EQ(w["ok"], false);
    EXPECT_EQ(w["stan"]["nazwa"], "Tarvo ");
  }
  {
    Program p("blad", "blad");
    auto r = p.run({tarvo::gui::AUTOTEST, "wynik.json"});
    EXPECT_EQ(r.exit_code, 1);
    ojson w = read_json(p.dir / "wynik.json");
    EXPECT_EQ(w["ok"], false);
    EXPECT_EQ(w["stan"]["znacznik"], "blad");
    EXPECT_EQ(w["stan"]["tresc_bledu"], "strona nie wystartowała");
    EXPECT_LT(w["sekund"].get<double>(), 30.0);  // stopped at the first such answer
  }
}

TEST(OknoProgram, WindowThatCannotOpen) {
  // No display: the self-test reports the failed start; no verdict file is written.
  Program p("bez-ekranu", "");
  auto r = p.run({tarvo::gui::AUTOTEST, "wynik.json"}, false);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out.rfind("AUTOTEST OKNA: okno się nie otworzyło (", 0), 0u) << r.out;
  EXPECT_FALSE(fs::exists(p.dir / "wynik.json"));

  // No window module: the same path, with the module named.
  Program q("bez-modulu", "", false);
  auto m = q.run({tarvo::gui::AUTOTEST, "wynik.json"});
  EXPECT_EQ(m.exit_code, 1);
  EXPECT_NE(m.out.find("tarvo-okno.so"), std::string::npos) << m.out;

  // Without arguments and without a display the console wizard takes over.
  Program k("konsola", "");
  auto c = k.run({}, false);
  EXPECT_NE(c.out.find("Przechodzę do trybu tekstowego."), std::string::npos) << c.out;
}

TEST(OknoProgram, ClosedWhileTypesetting) {
  // SIGTERM closes the window while a typesetting call works: the program ends cleanly, at once.
  Program p("sklad", "sklad");
  tarvo::util::RunResult r;
  std::thread t([&] { r = p.run({}); });
  const fs::path przyklad = p.dir / "dom" / ".config" / "tarvo" / "przyklad";
  pid_t pid = 0;
  for (int i = 0; i < 300 && !pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::error_code ec;
    if (!fs::exists(przyklad, ec) || fs::is_empty(przyklad, ec)) continue;
    // The program itself, not a child it has forked and not yet turned into another program
    // (such a child runs the same executable for a moment, longer on a loaded machine).
    const auto runs_tarvo = [&](const fs::path& proc) {
      std::error_code ec2;
      return fs::read_symlink(proc / "exe", ec2) == p.dir / "tarvo";
    };
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      if (!runs_tarvo(e.path())) continue;
      const auto st = tarvo::test_support::proc_stat(e.path());
      if (st && !runs_tarvo(fs::path("/proc") / std::to_string(st->ppid)))
        pid = std::stoi(e.path().filename().string());
    }
  }
  ASSERT_NE(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto t0 = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  t.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 15.0);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST(OknoProgram, RealPageSelfTest) {
  // The shipped page, as `xvfb-run -a build/tarvo --autotest-okna out.json` runs it.
  if (!fs::exists(BUILD / "gui" / "index.html")) GTEST_SKIP() << "no gui/index.html in this build";
  tarvo::util::TempDir tmp("autotest");
  tarvo::util::RunOptions o;
  o.cwd = tmp.path();
  o.timeout = std::chrono::seconds(60);
  o.env_set["HOME"] = tmp.path().string();
  o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto t0 = std::chrono::steady_clock::now();
  auto r = tarvo::util::run_process({tarvo::util::find_program("xvfb-run").string(), "-a", (BUILD / "tarvo").string(),
                                     tarvo::gui::AUTOTEST, "out.json"},
                                    o);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("real page self-test: %.1f s (target under 10 s)\n", s);
  EXPECT_EQ(r.exit_code, 0) << read_text(tmp.path() / "out.json") << r.out << r.err;
}

// ---- The host in this process ----

namespace {

// Runs the current test again in a child process under a virtual display; the child does the work.
bool w_srodku() { return std::getenv("TARVO_OKNO_W_SRODKU") != nullptr; }

void pod_xvfb() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filtr = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  tarvo::util::RunOptions o;
  // Generous: a machine busy with typesetting tests starts a web view and a GTK dialog slowly.
  o.timeout = std::chrono::seconds(240);
  o.env_set["TARVO_OKNO_W_SRODKU"] = "1";
  o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto r = tarvo::util::run_process(
      {tarvo::util::find_program("xvfb-run").string(), "-a", fs::read_symlink("/proc/self/exe").string(), filtr}, o);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// A window on the test page; `zadanie` runs on a worker thread once the loop runs and closes it.
struct Okno {
  tarvo::util::TempDir tmp{"okno"};
  std::unique_ptr<tarvo::gui::Okno> okno = tarvo::gui::nowe_okno();
  tarvo::gui::Api api;
  tarvo::gui::ParametryOkna p;

  explicit Okno(const std::string& wariant) {
    strona(tmp.path() / "gui", wariant);
    p.tytul = "Tarvo";
    p.strona = (tmp.path() / "gui" / "index.html").string();
    p.nazwy = tarvo::gui::Api::nazwy();
    p.csp = tarvo::gui::CSP_STRONY;
    p.obsluga = [this](const std::string& w) { return api.obsluz(w); };
  }
  // Evaluates until the script's value is not "null", for at most ~40 s (a loaded machine starts
  // the web view slowly).
  std::string czekaj_na(const std::string& skrypt) {
    for (int i = 0; i < 400; ++i) {
      std::string v = okno->wykonaj_js(skrypt);
      if (v != "null") return v;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "null";
  }
  void uruchom(std::function<void()> zadanie) {
    okno->utworz(p);
    api._okno = okno.get();
    okno->petla([this, zadanie] {
      try {
        zadanie();
      } catch (const std::exception& e) { ADD_FAILURE() << e.what(); }
      okno->zamknij();
    });
  }
};

}  // namespace

TEST(OknoHost, CallsRunInParallelOnTheirOwnThreads) {
  if (!w_srodku()) return pod_xvfb();
  Okno o("wywolania");
  std::mutex m;
  std::condition_variable cv;
  bool puszczony = false;
  std::set<std::thread::id> watki;
  const auto glowny = std::this_thread::get_id();
  o.p.nazwy.push_back("czekaj");
  o.p.nazwy.push_back("pusc");
  o.p.obsluga = [&](const std::string& w) -> tarvo::gui::Odpowiedz {
    ojson c = ojson::parse(w);
    const std::string n = c["nazwa"];
    if (n == "czekaj" || n == "pusc") {
      std::unique_lock<std::mutex> l(m);
      watki.insert(std::this_thread::get_id());
      if (n == "pusc") {
        puszczony = true;
        cv.notify_all();
        return {true, "\"puszczono\""};
      }
      bool ok = cv.wait_for(l, std::chrono::seconds(10), [&] { return puszczony; });
      return ok ? tarvo::gui::Odpowiedz{true, "\"doczekano\""} : tarvo::gui::Odpowiedz{false, "nikt nie puścił"};
    }
    return o.api.obsluz(w);
  };
  std::string wynik;
  o.uruchom([&] { wynik = o.czekaj_na("JSON.stringify(window.__wynik || null)"); });
  ojson r = ojson::parse(wynik);
  EXPECT_EQ(r["czekaj"], ojson({{"ok", "doczekano"}}));
  EXPECT_EQ(r["pusc"], ojson({{"ok", "puszczono"}}));
  EXPECT_EQ(watki.size(), 2u);
  EXPECT_EQ(watki.count(glowny), 0u);
  EXPECT_NE(r["prywatna"]["blad"].get<std::string>().find("Nie ma takiego wywołania"), std::string::npos);
  EXPECT_TRUE(r["nieznana"].contains("blad"));
  EXPECT_EQ(r["isbn"]["ok"]["ok"], true);
  EXPECT_EQ(r["zamrozony"], true);
}

TEST(OknoHost, PageStaysPutAndRunsOnlyItsOwnScripts) {
  if (!w_srodku()) return pod_xvfb();
  Okno o("");
  std::string adres, po_przejsciu, po_linku, okno_nowe, inline_js;
  std::mutex m;
  std::vector<std::string> linki;
  o.p.otworz_link = [&](const std::string& a) {
    std::lock_guard<std::mutex> l(m);
    linki.push_back(a);
  };
  o.uruchom([&] {
    o.czekaj_na("document.documentElement.dataset.tarvo || null");
    adres = o.okno->wykonaj_js("location.href");
    o.okno->wykonaj_js("location.href = 'file:///etc/hostname'; 'ok'");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    po_przejsciu = o.okno->wykonaj_js("location.href");
    o.okno->wykonaj_js("document.getElementById('link').click(); 'ok'");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    po_linku = o.okno->wykonaj_js("location.href");
    okno_nowe = o.okno->wykonaj_js("String(window.open('https://example.org/'))");
    // The page's inline script never ran (the policy allows only the page's own files).
    inline_js = o.okno->wykonaj_js("String(typeof window.__wPlikuStrony)");
  });
  EXPECT_EQ(adres.rfind("file://", 0), 0u);
  EXPECT_EQ(po_przejsciu, adres);
  EXPECT_EQ(po_linku, adres);
  // The clicked web link went to the system's browser instead.
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(linki, std::vector<std::string>{"https://example.org/"});
  EXPECT_EQ(okno_nowe, "null");
  EXPECT_EQ(inline_js, "undefined");
}

TEST(OknoHost, FileDialogDrivenByXdotool) {
  if (!w_srodku()) return pod_xvfb();
  Okno o("");
  tarvo::util::TempDir pliki("dialog");
  // Typed by xdotool, so plain ASCII: keys for other letters are remapped on the fly, unreliably.
  const fs::path wybrany = pliki.path() / "Rekopis.DOCX";
  write_text(wybrany, "x");
  std::string wynik;
  std::string anulowany = "?";
  auto xdotool = [](std::vector<std::string> args) {
    args.insert(args.begin(), tarvo::util::find_program("xdotool").string());
    tarvo::util::RunOptions ro;
    ro.timeout = std::chrono::seconds(60);
    return tarvo::util::run_process(args, ro);
  };
  // Drives the dialog until it has closed: a busy machine may drop keys typed too early.
  auto prowadz = [&](const std::vector<std::vector<std::string>>& kroki) {
    xdotool({"search", "--sync", "--onlyvisible", "--name", "Wybierz plik"});
    for (int proba = 0; proba < 8; ++proba) {
      auto s = xdotool({"search", "--onlyvisible", "--name", "Wybierz plik"});
      if (!s.ok() || s.out.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      xdotool({"windowfocus", "--sync", s.out.substr(0, s.out.find('\n'))});
      for (const auto& k : kroki) xdotool(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
  };
  o.uruchom([&] {
    o.czekaj_na("document.documentElement.dataset.tarvo || null");
    std::thread t([&] {
      prowadz({{"key", "ctrl+l"}, {"key", "ctrl+a"}, {"type", "--delay", "30", wybrany.string()}, {"key", "Return"}});
    });
    wynik = o.api.wybierz_plik();
    t.join();
    std::thread u([&] { prowadz({{"key", "Escape"}}); });
    anulowany = o.api.wybierz_plik();
    u.join();
  });
  EXPECT_EQ(wynik, wybrany.string());
  EXPECT_EQ(anulowany, "");
}

TEST(OknoHost, SelfTestPolling) {
  if (!w_srodku()) return pod_xvfb();
  // An empty marker reads as none, so polling goes on to the deadline.
  Okno o("pusty");
  tarvo::util::TempDir tmp("werdykt");
  tarvo::gui::Werdykt w;
  std::promise<int> kod;
  o.okno->utworz(o.p);
  o.okno->petla([&] {
    // The short limit is for the polling, not for a slow start of the web view.
    o.czekaj_na(
        "document.querySelector('#nazwaProduktu') && document.querySelector('#nazwaProduktu').textContent || null");
    tarvo::gui::_autotest_okna(*o.okno, tmp.path() / "w.json", w, 2.0, [&](int k) { kod.set_value(k); });
  });
  EXPECT_EQ(kod.get_future().get(), 1);
  ojson r = read_json(tmp.path() / "w.json");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["stan"]["znacznik"], nullptr);
  EXPECT_EQ(r["stan"]["nazwa"], "Tarvo");
  EXPECT_GE(r["sekund"].get<double>(), 2.0);
}

TEST(OknoHost, SelfTestWithoutTime) {
  if (!w_srodku()) return pod_xvfb();
  Okno o("");
  tarvo::util::TempDir tmp("werdykt");
  tarvo::gui::Werdykt w;
  std::promise<int> kod;
  o.okno->utworz(o.p);
  o.okno->petla(
      [&] { tarvo::gui::_autotest_okna(*o.okno, tmp.path() / "w.json", w, 0.0, [&](int k) { kod.set_value(k); }); });
  EXPECT_EQ(kod.get_future().get(), 1);
  ojson r = read_json(tmp.path() / "w.json");
  EXPECT_EQ(r["stan"], ojson({{"znacznik", nullptr}, {"tresc_bledu", "przekroczony czas oczekiwania na okno"}}));
}

TEST(OknoHost, SigtermEndsTheLoopNormally) {
  if (!w_srodku()) return pod_xvfb();
  Okno o("");
  bool po_petli = false;
  o.okno->utworz(o.p);
  o.okno->petla([&] {
    o.czekaj_na("document.documentElement.dataset.tarvo || null");
    kill(getpid(), SIGTERM);
  });
  po_petli = true;
  EXPECT_TRUE(po_petli);
}

TEST(DialogFilters, SuffixesIgnoreCaseAndStarDotStarTakesAll) {
  const std::string rekopisy = "Rękopisy (*.docx;*.pdf;*.txt;*.odt;*.rtf;*.md)";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"powiesc.docx", true}, {"POWIESC.DOCX", true}, {"a.Md", true},      {"notatki", false},
      {"obraz.png", false},   {"docx", false},        {"x.pdf.bak", false}};
  for (const auto& [n, ok] : cases) EXPECT_EQ(tarvo::gui::pasuje_do_filtra(rekopisy, n), ok) << n;
  for (const char* n : {"bez-kropki", "a.b", ".ukryty"})
    EXPECT_TRUE(tarvo::gui::pasuje_do_filtra("Wszystkie pliki (*.*)", n));
}

TEST(DroppedUris, LocalFileUrisArePercentDecodedAndTheRestRefused) {
  struct Case {
    std::string lista;
    std::vector<std::string> sciezki, obce;
  };
  const std::vector<Case> cases = {
      {"file:///home/ola/M%C3%B3j%20r%C4%99kopis.docx\r\n", {"/home/ola/Mój rękopis.docx"}, {}},
      {"file://localhost/tmp/a%2Bb.txt", {"/tmp/a+b.txt"}, {}},
      {"FILE:/tmp/x.md\n", {"/tmp/x.md"}, {}},
      {"# z menedżera plików\r\nfile:///a.txt\r\nfile:///b%25.txt\r\n\r\n", {"/a.txt", "/b%.txt"}, {}},
      {"http://example.com/a.docx\r\n", {}, {"http://example.com/a.docx"}},
      {"file://serwer/udzial/a.docx", {}, {"file://serwer/udzial/a.docx"}},
      {"file:///a%00b", {}, {"file:///a%00b"}},
      {"file:///a%zz", {}, {"file:///a%zz"}},
      {"file:///a%2", {}, {"file:///a%2"}},
      {"file:///a.txt?x=1", {}, {"file:///a.txt?x=1"}},
      {"file:relative.txt", {}, {"file:relative.txt"}},
      {"/tmp/a.txt", {}, {"/tmp/a.txt"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    const auto u = tarvo::gui::sciezki_z_uri(c.lista);
    EXPECT_EQ(u.sciezki, c.sciezki) << c.lista;
    EXPECT_EQ(u.obce, c.obce) << c.lista;
  }
}
