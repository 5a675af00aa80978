// Runs of the built program that are killed part-way, that share one output folder, or that meet
// a read-only folder or a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <algorithm>
#include <random>
#include <set>
#include <thread>

#include "../support/env_var.hpp"
#include "../support/proc_stat.hpp"
#include "../support/proza.hpp"
#include "../support/typeset.hpp"
#include "core/projekt/projekt.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/json.hpp"
#include "util/pdf.hpp"
#include "util/process.hpp"
#include "util/process_detail.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;
using tarvo::util::ojson;
using namespace std::chrono_literals;

namespace {

const std::string TARVO = std::string(TARVO_BUILD_DIR) + "/tarvo";

// A manuscript of `rozdzialow` chapters; every paragraph begins with `znak`, so the outputs of two
// manuscripts are told apart.
std::string rekopis(unsigned ziarno, int rozdzialow, int akapitow, const std::string& znak) {
  tarvo::test_support::Proza p(ziarno);
  std::string t;
  for (int r = 1; r <= rozdzialow; ++r) {
    t += "Rozdział " + std::to_string(r) + "\n\n";
    for (int a = 0; a < akapitow; ++a) t += znak + ". " + p.akapit(3, 8) + "\n\n";
  }
  return t;
}

std::vector<std::string> page_texts(const fs::path& pdf) {
  auto doc = tarvo::util::pdf::Document::open(pdf);
  std::vector<std::string> out;
  for (int i = 0; i < doc.page_count(); ++i) {
    std::string s;
    for (const auto& c : doc.text_page(i).chars) tarvo::util::append_utf8(s, c.c);
    out.push_back(s);
  }
  return out;
}

// Everything in `dir` (relative names, one level of subfolders) that is not a finished output of
// the base name "ksiazka" or the manifest and upload note.
std::vector<std::string> leftovers(const fs::path& dir) {
  static const std::set<std::string> finished = {
      "ksiazka.epub", "ksiazka_druk.pdf",     "ksiazka_ekran.pdf",        "ksiazka.docx",
      "ksiazka.txt",  ".tarvo/manifest.json", ".tarvo/GDZIE_CO_WYSLAC.md"};
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(dir).string();
    if (rel == ".tarvo" || finished.count(rel)) continue;
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Processes still running (not zombies) whose environment carries `marker`: the program and
// everything it started.
std::vector<std::string> marked_processes(const std::string& marker) {
  std::vector<std::string> out;
  const std::string needle = "TARVO_TEST_ZNACZNIK=" + marker;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env;
    try {
      env = tarvo::util::read_file(it->path() / "environ");
    } catch (...) { continue; }
    const auto st = tarvo::test_support::proc_stat(it->path());
    if (!st || st->state == 'Z') continue;
    if (env.find(needle + '\0') != std::string::npos || tarvo::util::ends_with(env, needle)) {
      std::string cmd;
      try {
        cmd = tarvo::util::read_file(it->path() / "cmdline");
      } catch (...) {}
      for (char& c : cmd)
        if (c == '\0') c = ' ';
      out.push_back(pid + " " + cmd.substr(0, 80));
    }
  }
  return out;
}

// The temporary folders of the program `pid` with the given name prefix (the Typst worker's by
// default).
std::vector<std::string> worker_folders(pid_t pid, const std::string& kind = "tarvo-typst-") {
  std::vector<std::string> out;
  const std::string prefix = kind + std::to_string(pid) + "-";
  std::error_code ec;
  for (fs::directory_iterator it(fs::temp_directory_path(), ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(prefix, 0) == 0) out.push_back(it->path().string());
  return out;
}

template <class F>
bool within(std::chrono::milliseconds limit, F&& ok) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ok()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct Tarvo {
  tarvo::util::TempDir home{"cli-przerwane"};
  std::string marker = std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());

  std::vector<std::string> env() const {
    std::vector<std::string> e;
    for (char** p = environ; p && *p; ++p) {
      const std::string kv = *p;
      if (kv.rfind("HOME=", 0) == 0 || kv.rfind("TARVO_KLUCZ=", 0) == 0) continue;
      e.push_back(kv);
    }
    e.push_back("HOME=" + home.path().string());
    e.push_back("TARVO_TEST_ZNACZNIK=" + marker);
    return e;
  }

  tarvo::util::RunResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), TARVO);
    tarvo::util::RunOptions o;
    o.timeout = 300s;
    o.cwd = home.path();
    o.env_set["HOME"] = home.path().string();
    o.env_set["TARVO_TEST_ZNACZNIK"] = marker;
    o.env_unset.push_back("TARVO_KLUCZ");
    return tarvo::util::run_process(args, o);
  }

  // Started without waiting for it; its output is thrown away.
  pid_t start(std::vector<std::string> args) const {
    args.insert(args.begin(), TARVO);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int fds[3] = {null_in, null_out, null_out};
    int error = 0;
    const pid_t pid = tarvo::util::_spawn(args, env(), fds, home.path().string(), SIGKILL, &error);
    ::close(null_in);
    ::close(null_out);
    return pid;
  }
};

// Runs `sh -c script` in a user and mount namespace of its own (where the test may mount), or
// answers nullopt when this machine does not allow one.
std::optional<tarvo::util::RunResult> in_own_mounts(const Tarvo& t, const std::string& script) {
  const fs::path unshare = tarvo::util::find_program("unshare");
  const fs::path sh = tarvo::util::find_program("sh");
  if (unshare.empty() || sh.empty()) return std::nullopt;
  tarvo::util::RunOptions o;
  o.timeout = 300s;
  o.cwd = t.home.path();
  o.env_set["HOME"] = t.home.path().string();
  o.env_set["TARVO"] = TARVO;
  if (!tarvo::util::run_process({unshare.string(), "-rm", sh.string(), "-c", "mount -t tmpfs -o size=16k tmpfs ."}, o)
           .ok())
    return std::nullopt;
  return tarvo::util::run_process({unshare.string(), "-rm", sh.string(), "-c", script}, o);
}

const std::vector<std::string> FORMATY = {"--format-wyjscia", "epub", "pdf_druk", "pdf_ekran", "docx", "txt"};

}  // namespace

// A run killed at random moments never leaves a draft or a half-written file under a final name,
// nor a manifest that does not match the files; nothing it started outlives it; the next run
// removes what the killed ones left and finishes the set.
TEST(PrzerwanyBieg, KilledAtRandomMomentsThenRunAgain) {
  Tarvo t;
  tarvo::util::write_atomic(t.home.path() / "ksiazka.txt", rekopis(7, 5, 24, "Alfa"));
  auto with = [&](const std::string& out) {
    std::vector<std::string> a = {"skladaj", "ksiazka.txt", "--wyjscie", out, "--bez-projektu"};
    a.insert(a.end(), FORMATY.begin(), FORMATY.end());
    return a;
  };

  const auto t0 = std::chrono::steady_clock::now();
  auto wzor = t.run(with("wzor"));
  ASSERT_EQ(wzor.exit_code, 0) << wzor.err;
  const auto czas = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  const fs::path wz = t.home.path() / "wzor", out = t.home.path() / "out";
  const auto druk = page_texts(wz / "ksiazka_druk.pdf"), ekran = page_texts(wz / "ksiazka_ekran.pdf");
  const std::string txt = tarvo::util::read_file(wz / "ksiazka.txt");

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", run of " + std::to_string(czas.count()) + " ms");
  std::vector<pid_t> killed;
  for (int i = 0; i < 12; ++i) {
    const auto moment = std::chrono::milliseconds(50 + rng() % static_cast<unsigned>(czas.count()));
    SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(moment.count()) + " ms");
    const pid_t pid = t.start(with("out"));
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(moment);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    killed.push_back(pid);

    // Its helpers (the EPUB checker's Java, the Typst worker) end with it.
    EXPECT_TRUE(within(5s, [&] { return marked_processes(t.marker).empty(); }))
        << tarvo::util::join(marked_processes(t.marker), "\n");

    // What stands under a final name is finished.
    if (fs::exists(out / "ksiazka_druk.pdf")) { EXPECT_EQ(page_texts(out / "ksiazka_druk.pdf"), druk); }
    if (fs::exists(out / "ksiazka_ekran.pdf")) { EXPECT_EQ(page_texts(out / "ksiazka_ekran.pdf"), ekran); }
    if (fs::exists(out / "ksiazka.txt")) { EXPECT_EQ(tarvo::util::read_file(out / "ksiazka.txt"), txt); }
    for (const char* z : {"ksiazka.epub", "ksiazka.docx"}) {
      if (!fs::exists(out / z)) continue;
      tarvo::util::ZipReader zip(out / z);
      for (const auto& n : zip.names()) EXPECT_TRUE(zip.try_read(n).has_value()) << z << " " << n;
    }
    const fs::path manifest = out / ".tarvo" / "manifest.json";
    if (fs::exists(manifest)) {
      auto m = tarvo::util::parse(tarvo::util::read_file(manifest));
      ASSERT_TRUE(m && m->is_object());
      for (auto it = (*m)["pliki"].begin(); it != (*m)["pliki"].end(); ++it) {
        const fs::path f = out / it.value()["plik"].get<std::string>();
        ASSERT_TRUE(fs::exists(f)) << f;
        if (it.value().contains("stron")) {
          EXPECT_EQ(it.value()["stron"].get<int>(), tarvo::util::pdf::Document::open(f).page_count()) << f;
        }
      }
    }
  }

  auto again = t.run(with("out"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  // The worker removes its temporary folder when its input closes; one killed while it was still
  // starting goes at the next start, like the EPUB checker's.
  for (pid_t pid : killed) {
    EXPECT_EQ(worker_folders(pid), std::vector<std::string>{});
    EXPECT_EQ(worker_folders(pid, "tarvo-epubcheck"), std::vector<std::string>{});
  }
  EXPECT_EQ(page_texts(out / "ksiazka_druk.pdf"), druk);
  EXPECT_EQ(page_texts(out / "ksiazka_ekran.pdf"), ekran);
  EXPECT_TRUE(fs::exists(out / ".tarvo" / "manifest.json"));
  EXPECT_EQ(marked_processes(t.marker), std::vector<std::string>{});
}

// Ended by a signal (Ctrl+C, SIGTERM), a run takes its working folder and its helpers with it at
// once, without waiting for the next run.
TEST(PrzerwanyBieg, EndedBySignalCleansUpAtOnce) {
  Tarvo t;
  tarvo::util::write_atomic(t.home.path() / "ksiazka.txt", rekopis(5, 4, 24, "Alfa"));
  const fs::path out = t.home.path() / "out";
  auto working = [&] {
    std::vector<std::string> w;
    for (const auto& l : leftovers(out))
      if (l.rfind(".tarvo-praca-", 0) == 0 && l.find('/') == std::string::npos) w.push_back(l);
    return w;
  };
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::vector<std::string> a = {"skladaj", "ksiazka.txt", "--wyjscie", "out", "--bez-projektu"};
    a.insert(a.end(), FORMATY.begin(), FORMATY.end());
    const pid_t pid = t.start(a);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(within(60s, [&] { return !working().empty(); }));
    std::this_thread::sleep_for(1500ms);  // the Typst worker is up by now
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(working(), std::vector<std::string>{});
    EXPECT_TRUE(within(2s, [&] { return marked_processes(t.marker).empty(); }))
        << tarvo::util::join(marked_processes(t.marker), "\n");
    EXPECT_TRUE(within(2s, [&] { return worker_folders(pid).empty(); }));
  }
}

// Ctrl+C, SIGTERM or SIGKILL during the conversion for the printer leaves no work file beside the
// output (a killed run's folder goes at the next conversion there), and no unfinished output.
TEST(PrzerwanyBieg, ConversionForThePrinterLeavesNothingBeside) {
  Tarvo t;
  fs::copy_file(fs::path(TARVO_SOURCE_DIR) / "tests" / "fixtures" / "faults" / "rozrzucone-2000.pdf",
                t.home.path() / "ksiazka.pdf");
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(t.home.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> args = {"dodruku", "ksiazka.pdf", "--wyjscie", "druk.pdf", "--spad", "3"};
  std::mt19937 rng(std::random_device{}());
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    const auto moment = std::chrono::milliseconds(300 + rng() % 1200);
    SCOPED_TRACE(std::to_string(sig) + " after " + std::to_string(moment.count()) + " ms");
    const pid_t pid = t.start(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(moment);
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(within(5s, [&] { return marked_processes(t.marker).empty(); }))
        << tarvo::util::join(marked_processes(t.marker), "\n");
    std::vector<std::string> left = names();
    if (sig == SIGKILL) std::erase_if(left, [](const std::string& n) { return n.rfind(".tarvo-praca-", 0) == 0; });
    std::erase(left, "druk.pdf");  // only ever a finished one
    EXPECT_EQ(left, std::vector<std::string>{"ksiazka.pdf"});
  }
  auto again = t.run(args);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(names(), (std::vector<std::string>{"druk.pdf", "ksiazka.pdf"}));
}

// Two runs into one output folder at once: both finish, and each file under a final name is the
// complete output of one of them.
TEST(PrzerwanyBieg, TwoRunsIntoOneFolder) {
  Tarvo t;
  fs::create_directories(t.home.path() / "a");
  fs::create_directories(t.home.path() / "b");
  tarvo::util::write_atomic(t.home.path() / "a" / "ksiazka.txt", rekopis(1, 2, 20, "Alfa"));
  tarvo::util::write_atomic(t.home.path() / "b" / "ksiazka.txt", rekopis(2, 2, 20, "Beta"));
  const fs::path out = t.home.path() / "out";
  for (int round = 0; round < 5; ++round) {
    tarvo::util::RunResult r[2];
    std::thread th[2];
    for (int i = 0; i < 2; ++i)
      th[i] = std::thread([&, i] {
        r[i] = t.run({"skladaj", std::string(i ? "b" : "a") + "/ksiazka.txt", "--wyjscie", "out", "--bez-projektu",
                      "--format-wyjscia", "pdf_druk", "pdf_ekran", "txt"});
      });
    for (auto& x : th) x.join();
    for (int i = 0; i < 2; ++i) ASSERT_EQ(r[i].exit_code, 0) << "run " << i << ": " << r[i].err;

    for (const char* f : {"ksiazka_druk.pdf", "ksiazka_ekran.pdf"}) {
      const std::string all = tarvo::util::join(page_texts(out / f), "\n");
      EXPECT_NE(all.find("Alfa") == std::string::npos, all.find("Beta") == std::string::npos) << f;
      auto doc = tarvo::util::pdf::Document::open(out / f);
      EXPECT_FALSE(doc.repaired()) << f;  // whole, not cut short
    }
    const std::string txt = tarvo::util::read_file(out / "ksiazka.txt");
    EXPECT_NE(txt.find("Alfa") == std::string::npos, txt.find("Beta") == std::string::npos);
    EXPECT_TRUE(tarvo::util::parse(tarvo::util::read_file(out / ".tarvo" / "manifest.json")).has_value());
    EXPECT_EQ(leftovers(out), std::vector<std::string>{});
  }
}

// A project file that cannot be saved after a finished run is a note; the run still answers its
// JSON with exit code 0.
TEST(PrzerwanyBieg, ProjectThatCannotBeSavedIsANote) {
  Tarvo t;
  fs::create_directories(t.home.path() / "ro");
  tarvo::util::write_atomic(t.home.path() / "ro" / "ksiazka.txt", rekopis(3, 1, 3, "Alfa"));
  auto r = in_own_mounts(t,
                         "mount --bind ro ro && mount -o remount,ro,bind ro && "
                         "exec \"$TARVO\" skladaj ro/ksiazka.txt --wyjscie out --format-wyjscia txt");
  if (!r) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(r->exit_code, 0) << r->err;
  auto j = tarvo::util::parse(r->out);
  ASSERT_TRUE(j && j->contains("eksport")) << r->out;
  EXPECT_FALSE(j->contains("projekt"));
  EXPECT_TRUE(fs::exists(t.home.path() / "out" / "ksiazka.txt"));
  EXPECT_EQ(r->err.rfind("[projekt] Nie zapisano projektu: Nie udało się zapisać pliku ", 0), 0u) << r->err;
  EXPECT_NE(r->err.find("/ro/ksiazka.tarvo: system plików tylko do odczytu"), std::string::npos) << r->err;
}

// A read-only place and a full disk are told in Polish, naming the folder or file, with the
// system's reason after it.
TEST(PrzerwanyBieg, FolderAndDiskFaultsInPolish) {
  Tarvo t;
  tarvo::util::write_atomic(t.home.path() / "ksiazka.txt", rekopis(4, 3, 20, "Alfa"));
  ASSERT_EQ(t.run({"skladaj", "ksiazka.txt", "--bez-projektu", "--wyjscie", "zrodlo", "--format-wyjscia", "pdf_druk"})
                .exit_code,
            0);
  struct Case {
    std::string name, script, expected;
  };
  const std::vector<Case> cases = {
      {"read-only",
       "mkdir ro && mount -t tmpfs -o ro,size=64k tmpfs ro && "
       "exec \"$TARVO\" skladaj ksiazka.txt --bez-projektu --wyjscie ro/out --format-wyjscia txt",
       "Błąd: Nie udało się utworzyć folderu ro/out: system plików tylko do odczytu"},
      {"full, text",
       "mkdir pelny && mount -t tmpfs -o size=12k tmpfs pelny && "
       "exec \"$TARVO\" skladaj ksiazka.txt --bez-projektu --wyjscie pelny --format-wyjscia txt",
       "Nie udało się zapisać pliku pelny/ksiazka.txt: brak miejsca na dysku"},
      // The source fits, the PDF the Typst worker writes does not.
      {"full, PDF",
       "mkdir pdf && mount -t tmpfs -o size=120k tmpfs pdf && "
       "exec \"$TARVO\" skladaj ksiazka.txt --bez-projektu --wyjscie pdf --format-wyjscia pdf_ekran",
       "pdf/ksiazka_ekran.pdf: brak miejsca na dysku"},
      // Ghostscript runs out of room and still ends with 0; qpdf then finds no PDF.
      {"full, PDF/X",
       "mkdir px && mount -t tmpfs -o size=100k tmpfs px && "
       "exec \"$TARVO\" dodruku zrodlo/ksiazka_druk.pdf --wyjscie px/x.pdf",
       "Nie udało się zapisać pliku px/x.pdf: brak miejsca na dysku"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = in_own_mounts(t, c.script);
    if (!r) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(r->exit_code, 1);
    const std::string said = r->err + r->out;
    EXPECT_NE(said.find(c.expected), std::string::npos) << said;
    for (const char* english : {"filesystem error", "No space", "ENOSPC", "Read-only", "not supported", ".tarvo-praca",
                                "_tarvo-", "trailer", "damaged", "Ghostscript"})
      EXPECT_EQ(said.find(english), std::string::npos) << said;
  }
}

// Temporary folders (and files) of the program: in the temporary folder, the output folder and the
// run's working folder, one level down.
std::vector<std::string> temporary_entries(const fs::path& tmp, const fs::path& out) {
  std::vector<std::string> w;
  std::error_code ec;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
    w.push_back("$TMPDIR/" + it->path().filename().string());
  for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n == ".tarvo" || (n[0] != '.' && n.find("tarvo-") == std::string::npos)) continue;
    w.push_back(n);
    std::error_code sec;
    if (n.rfind(".tarvo-praca-", 0) == 0)
      for (fs::directory_iterator in(it->path(), sec), e2; !sec && in != e2; in.increment(sec))
        if (in->is_directory(sec)) w.push_back(n + "/" + in->path().filename().string());
  }
  std::sort(w.begin(), w.end());
  return w;
}

// A whole run killed at random moments: the book read from a scan with OCR and converted to MOBI
// and AZW3 with Calibre, and its cover made into the same folder. One start of the program after
// them leaves none of their temporary folders, in the temporary folder or beside the output, and
// nothing half-made under a final name.
TEST(PrzerwanyBieg, KilledOcrCalibreAndCoverRunsLeaveNoTemporaryFolders) {
  Tarvo t;
  {
    // A scan: typeset pages rasterised and put back as pictures only.
    tarvo::test_support::Proza p(3);
    std::string tekst = std::string(tarvo::test_support::TYPST_PAGE_A6) + "#set text(size: 13pt)\n";
    for (int i = 0; i < 3; ++i)
      tekst += (i ? "#pagebreak()\n" : "") + std::string("Rozdział ") + std::to_string(i + 1) + "\n\n" +
               p.akapit(3, 5) + "\n\n";
    const fs::path tekstowy = tarvo::test_support::typeset(t.home.path(), "tekst", tekst);
    const auto doc = tarvo::util::pdf::Document::open(tekstowy);
    std::string skan = "#set page(width: 105mm, height: 148mm, margin: 0pt)\n";
    for (int i = 0; i < doc.page_count(); ++i) {
      tarvo::util::pdf::RenderOptions ro;
      ro.scale = 200.0 / 72;
      ro.gray = true;
      const std::string png = "s" + std::to_string(i) + ".png";
      tarvo::test_support::write_bytes(t.home.path() / png, doc.render(i, ro).png());
      skan += (i ? "#pagebreak()\n" : "") + std::string("#image(\"") + png + "\", width: 100%, height: 100%)\n";
    }
    tarvo::test_support::typeset(t.home.path(), "skan", skan);
    // The cover's artwork: a front and a back picture, converted to CMYK in the cover's folder.
    for (const char* n : {"przod.jpg", "tyl.jpg"})
      tarvo::util::write_atomic(t.home.path() / n, tarvo::util::image::Image::solid(1000, 1560, 3, 140).to_jpeg(90));
  }
  // The runs' temporary folder (set after the scan, whose typesetting has a folder of its own there).
  const fs::path tmp = t.home.path() / "tmp", out = t.home.path() / "out";
  fs::create_directories(tmp);
  const tarvo::test_support::EnvVar tmpdir("TMPDIR", tmp.c_str());
  const std::vector<std::string> bieg = {"skladaj",          "skan.pdf", "--wyjscie", "out", "--bez-projektu",
                                         "--format-wyjscia", "txt",      "mobi",      "azw3"};
  const std::vector<std::string> okladka = {"okladka",   "--stron", "48",      "--format",  "125x195",        "--przod",
                                            "przod.jpg", "--tyl",   "tyl.jpg", "--wyjscie", "out/okladka.pdf"};
  // The kills fall within the longer of the two.
  std::chrono::milliseconds czas{0};
  for (const auto* args : {&bieg, &okladka}) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto wzor = t.run(*args);
    ASSERT_EQ(wzor.exit_code, 0) << wzor.err << wzor.out;
    czas = std::max(czas, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0));
  }
  const std::vector<std::string> gotowe = leftovers(out);
  EXPECT_EQ(gotowe, (std::vector<std::string>{"okladka.pdf", "skan.azw3", "skan.mobi", "skan.txt"}));
  const std::string txt = tarvo::util::read_file(out / "skan.txt");
  const int stron_okladki = tarvo::util::pdf::Document::open(out / "okladka.pdf").page_count();
  EXPECT_TRUE(within(5s, [&] { return fs::is_empty(tmp); })) << "a finished run leaves its temporary folder empty";

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", runs of " + std::to_string(czas.count()) + " ms");
  for (int i = 0; i < 12; ++i) {
    const auto moment = std::chrono::milliseconds(100 + rng() % static_cast<unsigned>(czas.count()));
    const pid_t run = t.start(bieg), cover = t.start(okladka);
    ASSERT_GT(run, 0);
    ASSERT_GT(cover, 0);
    if (i == 11) {
      // The last kill comes while the cover is at work, so that only the next start can sweep it.
      const std::string own = ".tarvo-okladka-" + std::to_string(cover) + "-";
      EXPECT_TRUE(within(60s, [&] {
        for (const auto& l : temporary_entries(tmp, out))
          if (l.rfind(own, 0) == 0) return true;
        return false;
      }));
    } else {
      std::this_thread::sleep_for(moment);
    }
    for (pid_t pid : {run, cover}) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(within(5s, [&] { return marked_processes(t.marker).empty(); }))
        << tarvo::util::join(marked_processes(t.marker), "\n");
    // What each kill left is told, for the record.
    std::cout << "kill " << i
              << (i == 11 ? std::string(" with the cover at work") : " after " + std::to_string(moment.count()) + " ms")
              << " left: " << tarvo::util::join(temporary_entries(tmp, out), " ") << std::endl;
    // What stands under a final name is finished.
    if (fs::exists(out / "skan.txt")) { EXPECT_EQ(tarvo::util::read_file(out / "skan.txt"), txt); }
    if (fs::exists(out / "okladka.pdf")) {
      EXPECT_EQ(tarvo::util::pdf::Document::open(out / "okladka.pdf").page_count(), stron_okladki);
    }
    for (const auto& l : leftovers(out)) {
      if (l.find('/') != std::string::npos || l[0] == '.') continue;  // working folders and their content
      EXPECT_TRUE(std::find(gotowe.begin(), gotowe.end(), l) != gotowe.end()) << l;
    }
  }
  const auto again = t.run(bieg);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The last run's Typst worker removes its own folder as it ends, just after the run.
  EXPECT_TRUE(within(5s, [&] { return temporary_entries(tmp, out).empty(); }))
      << tarvo::util::join(temporary_entries(tmp, out), "\n");
  EXPECT_EQ(leftovers(out), gotowe);
}

// A cover saved into the project while a run of the same manuscript is going stays: the run
// changes the project as it finds it at its end.
TEST(PrzerwanyBieg, ACoverSavedDuringARunStaysInTheProject) {
  Tarvo t;
  const fs::path m = t.home.path() / "ksiazka.txt";
  tarvo::util::write_atomic(m, rekopis(5, 4, 24, "Alfa"));
  tarvo::core::Projekt p = tarvo::core::utworz(m, {});
  tarvo::core::zapisz(p);
  const fs::path out = t.home.path() / "out";
  const pid_t pid =
      t.start({"skladaj", "ksiazka.txt", "--wyjscie", "out", "--format-wyjscia", "pdf_ekran", "--tytul", "Alfa"});
  ASSERT_GT(pid, 0);
  // The run has read the project once its working folder stands.
  ASSERT_TRUE(within(60s, [&] {
    for (const auto& l : leftovers(out))
      if (l.rfind(".tarvo-praca-", 0) == 0) return true;
    return false;
  }));
  tarvo::core::zmien_dla(m, [](std::optional<tarvo::core::Projekt> q) {
    q->okladka = ojson{{"tytul", "Okładka w trakcie"}};
    return q;
  });
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto po = tarvo::core::otworz_dla(m).first;
  ASSERT_TRUE(po);
  EXPECT_EQ(po->okladka, ojson({{"tytul", "Okładka w trakcie"}}));
  EXPECT_EQ(po->answers().title, "Alfa");
  EXPECT_FALSE(po->ostatni_wynik.is_null());
}
