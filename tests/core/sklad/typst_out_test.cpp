/*
 * Compiles small Typst sources through a node worker process and checks the results: PDFs are read
 * back with qpdf and MuPDF, while errors and warnings are matched against their Polish texts and
 * positions. Sources go into a fresh folder with write, kompiluj or a reusable Zloz turns them
 * into PDFs, and inspect collects the facts to compare. The later tests compare the families found
 * in font folders with those the compiler knows, then check how a requested family is resolved.
 * The worker setup, the family cache, FONT_PATHS and SYSTEMOWE are shared by the whole process:
 * TypstOutTest resets the first two after a test, and code that changes the others puts them back
 * itself.
 */
#include "core/sklad/rodziny.hpp"
#include "core/sklad/rodziny_detail.hpp"
#include "core/sklad/stempel.hpp"
#include "core/sklad/stempel_detail.hpp"
#include "core/sklad/typst_out.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The qpdf headers read this macro, so it has to stand before them. At 4 they leave out the old
// PointerHolder type and hand out std::shared_ptr, which is how inspect uses the stream data.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

extern "C" {
#include <mupdf/fitz.h>
}

#include "core/serwis/about.hpp"
#include "platform/zasoby.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Replaces the whole file. The stream is flushed and closed on return, so a compile started on the
// next line reads the complete text.
void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A file that cannot be opened gives an empty string, just as an empty file does. children_running
// depends on this when a process ends between being listed and being looked up.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The defaults double as "not found": pages stays -1 when MuPDF fails, and creator or xmp stays
// empty when the PDF has no such entry.
struct PdfFacts {
  int pages = -1;
  std::string creator;
  std::string xmp;
  std::string text;  // text of every page, through MuPDF
};

// Uses two readers: qpdf for the document information and the XMP stream, MuPDF for the page count
// and the text. A file qpdf cannot parse throws out of here, while a MuPDF error is caught and
// shows as -1 pages.
PdfFacts inspect(const fs::path& pdf) {
  PdfFacts f;
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.c_str());
  QPDFObjectHandle info = q.getTrailer().getKey("/Info");
  if (info.isDictionary() && info.getKey("/Creator").isString()) f.creator = info.getKey("/Creator").getUTF8Value();
  QPDFObjectHandle meta = q.getRoot().getKey("/Metadata");
  if (meta.isStream()) {
    // The generalized level undoes general-purpose filters such as Flate, so the tests can search
    // the XMP as plain XML.
    auto data = meta.getStreamData(qpdf_dl_generalized);
    f.xmp.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  }
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  fz_register_document_handlers(ctx);
  // fz_try is built on setjmp. A local changed inside the block has an indeterminate value after a
  // jump unless it is volatile, and fz_always needs the real pointer to drop the document.
  fz_document* volatile doc = nullptr;
  fz_try(ctx) {
    doc = fz_open_document(ctx, pdf.c_str());
    f.pages = fz_count_pages(ctx, doc);
    for (int i = 0; i < f.pages; ++i) {
      fz_page* page = fz_load_page(ctx, doc, i);
      fz_stext_page* st = fz_new_stext_page_from_page(ctx, page, nullptr);
      fz_buffer* buf = fz_new_buffer_from_stext_page(ctx, st);
      // The returned string points into the buffer, so it is appended before the buffer is
      // dropped.
      f.text += fz_string_from_buffer(ctx, buf);
      fz_drop_buffer(ctx, buf);
      fz_drop_stext_page(ctx, st);
      fz_drop_page(ctx, page);
    }
  }
  // Runs after success and after an error alike. If opening failed, doc is still null, which
  // fz_drop_document accepts.
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  fz_catch(ctx) { f.pages = -1; }
  fz_drop_context(ctx);
  return f;
}

// Directory iteration has no defined order; sorting lets callers compare the result with a literal
// list.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kStamp = "Tarvo " + WERSJA;

// Gives each test its own folder and leaves the worker setup and family cache as the next test
// expects them, even when the test returned early on a failed assertion.
class TypstOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tarvo-typst-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    set_worker_setup(std::nullopt);
    clear_family_cache();
    std::error_code ec;
    // A test may have left the folder read-only, and entries cannot be removed from it without
    // write permission. The error code keeps a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// Two explicit page breaks make three pages. Libertinus Serif is listed even when no font folder
// is given, as SystemFontsAreListedOnlyWhenVisible checks, so the text compiles without a font
// warning.
const char* kPolishBook =
    "#set page(width: 120mm, height: 170mm)\n"
    "#set text(lang: \"pl\", font: \"Libertinus Serif\")\n"
    "= Rozdział pierwszy\n"
    "Zażółć gęślą jaźń — pchnąć w tę łódź jeża lub ośm skrzyń fig.\n"
    "#pagebreak()\n"
    "= Rozdział drugi\n"
    "Źdźbło trawy i żółw.\n"
    "#pagebreak()\n"
    "Koniec.\n";

}  // namespace

TEST_F(TypstOutTest, CompilesAPolishDocumentAndStampsIt) {
  write(dir_ / "ksiazka.typ", kPolishBook);
  std::vector<std::string> warnings = kompiluj(dir_ / "ksiazka.typ", dir_ / "ksiazka.pdf");
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  PdfFacts f = inspect(dir_ / "ksiazka.pdf");
  EXPECT_EQ(f.pages, 3);
  EXPECT_EQ(f.creator, kStamp);
  EXPECT_THAT(f.xmp, HasSubstr("<xmp:CreatorTool>" + kStamp + "</xmp:CreatorTool>"));
  EXPECT_THAT(f.xmp, Not(HasSubstr("Typst")));
  EXPECT_THAT(f.text, HasSubstr("Zażółć gęślą jaźń"));
  EXPECT_THAT(f.text, HasSubstr("Źdźbło"));
  // Nothing temporary is left beside the output.
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"ksiazka.pdf", "ksiazka.typ"}));
}

TEST_F(TypstOutTest, WarningsNameLineAndColumnAndThePdfIsStampedAllTheSame) {
  write(dir_ / "w.typ", "Tekst.\n\n  #text(font: \"Krój Którego Nie Ma\", fallback: false)[ą]\n");
  std::vector<std::string> warnings = kompiluj(dir_ / "w.typ", dir_ / "w.pdf");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("unknown font family"));
  // The text call opens the third line. After two spaces, "#text(" fills columns 3 to 8 and "font:
  // " columns 9 to 14, so column 15 is the opening quote of the family name.
  EXPECT_THAT(warnings[0], HasSubstr("wiersz 3, kolumna 15"));
  EXPECT_EQ(inspect(dir_ / "w.pdf").creator, kStamp);
}

TEST_F(TypstOutTest, ATypstErrorNamesLineAndColumnAndLeavesTheEarlierPdf) {
  write(dir_ / "b.typ", kPolishBook);
  kompiluj(dir_ / "b.typ", dir_ / "b.pdf");
  std::string good = read(dir_ / "b.pdf");
  // the error stands after a multi-byte letter and a character outside the BMP: columns count code points
  write(dir_ / "b.typ", "Ala ma kota.\nŻółw 😀 #nieznana_zmienna\n");
  // TypstUnavailable has its own handler, placed first, so that a compiler that is missing or dead
  // fails the test instead of passing for an error in the source.
  try {
    kompiluj(dir_ / "b.typ", dir_ / "b.pdf");
    FAIL() << "no exception";
  } catch (const TypstUnavailable& e) { FAIL() << "wrong kind of error: " << e.what(); } catch (const TypstError& e) {
    // Counted in code points, the four letters, a space, the emoji and a space take columns 1 to 7
    // and # takes 8, so the unknown name starts at 9. UTF-16 units would give 10 and bytes 15.
    EXPECT_THAT(e.what(), HasSubstr("wiersz 2, kolumna 9"));
    EXPECT_THAT(e.what(), HasSubstr("b.typ"));
    EXPECT_THAT(e.what(), HasSubstr("nieznana_zmienna"));
    ASSERT_FALSE(e.diagnostics().empty());
    EXPECT_EQ(e.diagnostics()[0].line, 2);
    EXPECT_EQ(e.diagnostics()[0].column, 9);
  }
  // Byte equality shows that the failed compile did not touch the earlier output.
  EXPECT_EQ(read(dir_ / "b.pdf"), good);
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"b.pdf", "b.typ"}));
}

TEST_F(TypstOutTest, FilesNamedInTheSourceAreFoundOnlyInTheOutputFolder) {
  fs::create_directories(dir_ / "wyjscie");
  write(dir_ / "wyjscie" / "tresc.typ", "Wstawiony tekst.");
  write(dir_ / "wyjscie" / "main.typ", "#include \"tresc.typ\"\n");
  EXPECT_NO_THROW(kompiluj(dir_ / "wyjscie" / "main.typ", dir_ / "wyjscie" / "main.pdf"));
  // This file does exist, so the error expected below comes from its place one level above the
  // compiled source, not from a missing file.
  write(dir_ / "poza.typ", "Sekret.");
  write(dir_ / "wyjscie" / "main.typ", "#include \"../poza.typ\"\n");
  EXPECT_THROW(kompiluj(dir_ / "wyjscie" / "main.typ", dir_ / "wyjscie" / "main.pdf"), TypstError);
}

TEST_F(TypstOutTest, ReusableCompilerReadsTheSourceAsItIsAtEachCall) {
  fs::path typ = dir_ / "p.typ", pdf = dir_ / "p.pdf";
  write(typ, "Jeden.\n");
  // The returned callable is tied to these two paths and is run again after every rewrite of the
  // source below, including the rewrite that follows an error.
  Zloz zloz = kompilator(typ, pdf);
  zloz();
  EXPECT_EQ(inspect(pdf).pages, 1);
  // same length, different content: a pass that changes one number must not be missed
  for (int pages : {2, 3, 2}) {
    // Each turn of the loop ends in a page break and the last word stands on a page of its own:
    // for 3 pages, range(2) makes two breaks. Going back to 2 at the end catches a result kept
    // from an earlier pass.
    write(typ, "#for i in range(" + std::to_string(pages - 1) + ") [x #pagebreak()]\nKoniec.\n");
    zloz();
    EXPECT_EQ(inspect(pdf).pages, pages);
  }
  // no stamp from the passes
  EXPECT_NE(inspect(pdf).creator, kStamp);

  write(typ, "#let x = \n");
  try {
    zloz();
    // The source has no expression after the equals sign. That sign is in column 8, so the error
    // is reported at column 9.
    FAIL() << "no exception";
  } catch (const TypstError& e) { EXPECT_THAT(e.what(), HasSubstr("wiersz 1, kolumna 9")); }
  write(typ, "Znowu dobrze.\n");
  EXPECT_NO_THROW(zloz());
  EXPECT_EQ(inspect(pdf).pages, 1);
}

TEST_F(TypstOutTest, StampWithAGivenVersionAndOnFilesThatCannotTakeIt) {
  write(dir_ / "s.typ", "Strona.");
  kompiluj(dir_ / "s.typ", dir_ / "s.pdf");
  // kompiluj has already stamped this file, so the call has to replace both existing values rather
  // than add missing ones.
  _oznacz_tekstem(dir_ / "s.pdf", "Tarvo 1.1.0");
  PdfFacts f = inspect(dir_ / "s.pdf");
  EXPECT_EQ(f.creator, "Tarvo 1.1.0");
  EXPECT_THAT(f.xmp, HasSubstr("<xmp:CreatorTool>Tarvo 1.1.0</xmp:CreatorTool>"));
  EXPECT_EQ(f.pages, 1);

  // Not a PDF: left alone, no exception.
  write(dir_ / "nie.pdf", "to nie jest PDF");
  EXPECT_NO_THROW(oznacz_programem(dir_ / "nie.pdf"));
  EXPECT_EQ(read(dir_ / "nie.pdf"), "to nie jest PDF");
  EXPECT_NO_THROW(oznacz_programem(dir_ / "brak.pdf"));

  // A folder that cannot be written: the call returns normally and the file stays.
  if (geteuid() != 0) {
    std::string before = read(dir_ / "s.pdf");
    // Read and execute without write lets the PDF be opened, but nothing can be created or renamed
    // in the folder. Root is not held back by permission bits, hence the user check around this
    // block.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NO_THROW(oznacz_programem(dir_ / "s.pdf"));
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(read(dir_ / "s.pdf"), before);
  }
}

TEST_F(TypstOutTest, StampAddsXmpWhereThereIsNone) {
  write(dir_ / "x.typ", "Strona.");
  kompiluj(dir_ / "x.typ", dir_ / "x.pdf");
  {
    // qpdf reads objects from the input as it needs them, so the result goes to a second file. The
    // enclosing block closes both files before the stamp is applied.
    const std::string in = (dir_ / "x.pdf").string(), out = (dir_ / "bez.pdf").string();
    QPDF q;
    q.processFile(in.c_str());
    // Removes both places where kompiluj put the stamp, so oznacz_programem has to create the
    // metadata stream and the information dictionary anew.
    q.getRoot().removeKey("/Metadata");
    q.getTrailer().removeKey("/Info");
    QPDFWriter w(q, out.c_str());  // keeps the name: it must outlive the writer
    w.write();
  }
  oznacz_programem(dir_ / "bez.pdf");
  PdfFacts f = inspect(dir_ / "bez.pdf");
  EXPECT_EQ(f.creator, kStamp);
  EXPECT_THAT(f.xmp, HasSubstr("<xmp:CreatorTool>" + kStamp + "</xmp:CreatorTool>"));
}

TEST_F(TypstOutTest, ABrokenOrMissingWorkerGivesAPolishErrorQuickly) {
  WorkerSetup real = default_worker_setup();
  ASSERT_FALSE(real.node.empty()) << "node is needed for the tests";
  fs::path lone = dir_ / "samotny" / "worker.js";  // a copy that cannot reach the compiler package
  fs::create_directories(lone.parent_path());
  fs::copy_file(real.script, lone);
  // The exit code and the stderr text of this script both have to turn up in the reported message.
  write(dir_ / "umiera.js", "process.stderr.write('Error: coś poszło źle\\n'); process.exit(5);\n");
  // The timer keeps node running without it ever reporting that it is ready, so the start timeout
  // has to end the wait.
  write(dir_ / "milczy.js", "setInterval(() => {}, 1000);\n");
  write(dir_ / "ok.typ", "Tekst.");

  // One way of failing to start: the setup to install and the part of the message that tells it
  // from the others.
  struct Case {
    const char* name;
    fs::path node, script;
    std::chrono::milliseconds start_timeout;
    const char* message;
  };
  // Only the silent worker gets a short limit, 300 ms, which the message shows as 0.3 s. The other
  // cases should fail by themselves well inside their 10 s.
  const std::vector<Case> cases = {
      {"no node", "", real.script, std::chrono::seconds(10), "Nie znaleziono programu node"},
      {"node is not a program", dir_ / "ok.typ", real.script, std::chrono::seconds(10),
       "Nie można uruchomić programu node"},
      {"no worker", real.node, dir_ / "brak.js", std::chrono::seconds(10),
       "Brak programu pomocniczego kompilatora Typst"},
      {"no compiler package", real.node, lone, std::chrono::seconds(10), "Nie można wczytać kompilatora Typst"},
      {"worker dies", real.node, dir_ / "umiera.js", std::chrono::seconds(10),
       "nie uruchomił się (kod 5): Error: coś poszło źle"},
      {"worker never ready", real.node, dir_ / "milczy.js", std::chrono::milliseconds(300),
       "nie uruchomił się w ciągu 0.3 s"},
  };
  for (const auto& c : cases) {
    set_worker_setup(WorkerSetup{c.node, c.script, c.start_timeout, std::chrono::seconds(60)});
    try {
      kompiluj(dir_ / "ok.typ", dir_ / "ok.pdf");
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const TypstUnavailable& e) { EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name; }
    EXPECT_FALSE(fs::exists(dir_ / "ok.pdf")) << c.name;
    // Without a compiler no family can be checked: the family check says why, it does not answer
    // "no families" or keep the requested one unchecked.
    clear_family_cache();
    // The empty name is tried as well, because choosing a fallback for it also needs the list of
    // families.
    for (const char* rodzina : {"Cokolwiek", ""}) {
      try {
        resolve_font(rodzina);
        ADD_FAILURE() << c.name << ": the family check answered without a compiler";
      } catch (const TypstUnavailable& e) { EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name; }
    }
    EXPECT_THROW(available_families(), TypstUnavailable) << c.name;
  }
  // Nothing of the failures is kept: with the compiler back, families are checked again.
  set_worker_setup(std::nullopt);
  EXPECT_EQ(resolve_font("Cokolwiek").first, ZAPASOWY);
}

TEST_F(TypstOutTest, AHangingCompileIsCutOffAndTheNextOneWorks) {
  WorkerSetup s = default_worker_setup();
  // Only the limit for a single request is shortened; the time allowed for starting the worker
  // keeps its default.
  s.request_timeout = std::chrono::milliseconds(1500);
  set_worker_setup(s);
  // Ten billion empty turns, far more than can finish within 1.5 s.
  write(dir_ / "wolny.typ", "#for i in range(100000) { for j in range(100000) { } }\n");
  try {
    kompiluj(dir_ / "wolny.typ", dir_ / "wolny.pdf");
    FAIL() << "no exception";
  } catch (const TypstUnavailable& e) { EXPECT_THAT(e.what(), HasSubstr("nie odpowiedział w ciągu 1.5 s")); }
  write(dir_ / "ok.typ", "Tekst.");
  // The short limit is still in force here, so the next compile has to succeed within it too.
  EXPECT_NO_THROW(kompiluj(dir_ / "ok.typ", dir_ / "ok.pdf"));
}

namespace {

// Process ids of our children whose command line mentions `what`.
std::vector<pid_t> children_running(const std::string& what) {
  std::vector<pid_t> out;
  // Linux lists children under the thread that started them. The worker may have been started from
  // any thread, so the lists of all threads are read.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream kids(read(task.path() / "children"));
    pid_t pid;
    while (kids >> pid) {
      // Arguments in cmdline are separated by NUL bytes. The search runs over the whole
      // std::string and does not stop at the first of them.
      std::string cmd = read(fs::path("/proc") / std::to_string(pid) / "cmdline");
      if (cmd.find(what) != std::string::npos) out.push_back(pid);
    }
  }
  return out;
}

}  // namespace

TEST_F(TypstOutTest, AWorkerThatWasKilledIsStartedAgain) {
  write(dir_ / "a.typ", "Pierwszy.");
  kompiluj(dir_ / "a.typ", dir_ / "a.pdf");
  Zloz zloz = kompilator(dir_ / "a.typ", dir_ / "a2.pdf");
  zloz();
  std::vector<pid_t> workers = children_running("worker.js");
  // One process serves both kompiluj and the reusable compiler.
  ASSERT_EQ(workers.size(), 1u);
  kill(workers[0], SIGKILL);
  // The request that meets the dead worker fails in Polish, or the worker is already started anew.
  try {
    kompiluj(dir_ / "a.typ", dir_ / "a.pdf");
  } catch (const TypstUnavailable& e) { EXPECT_THAT(e.what(), HasSubstr("kompilatora Typst")); }
  EXPECT_NO_THROW(kompiluj(dir_ / "a.typ", dir_ / "a.pdf"));
  EXPECT_NO_THROW(zloz());  // the reusable compiler is rebuilt in the new worker
  std::vector<pid_t> now = children_running("worker.js");
  // A killed child that has not been reaped yet has an empty command line, so it is not counted
  // beside its successor.
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], workers[0]);
}

TEST_F(TypstOutTest, ConcurrentCompilesEachGetTheirOwnAnswer) {
  std::vector<std::thread> threads;
  // One slot per thread and no resizing, so the threads need no lock. The slots are checked on the
  // main thread after the join.
  std::vector<std::string> errors(6);
  for (int i = 0; i < 6; ++i) {
    // i is captured by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      fs::path typ = dir_ / ("t" + std::to_string(i) + ".typ"), pdf = dir_ / ("t" + std::to_string(i) + ".pdf");
      std::string body;
      for (int p = 0; p <= i; ++p) body += "Strona " + std::to_string(p) + ".\n#pagebreak()\n";
      // Thread 3 sends an unclosed call. Its error must reach that thread alone and must not spoil
      // the answers of the other five.
      write(typ, i == 3 ? std::string("#blad(") : body);
      try {
        kompiluj(typ, pdf);
        // Thread i writes i + 1 page breaks, and the last one leaves an empty page behind it:
        // thread 0 has one break and two pages.
        if (inspect(pdf).pages != i + 2) errors[i] = "pages " + std::to_string(inspect(pdf).pages);
      } catch (const TypstError& e) {
        if (i != 3) errors[i] = e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(errors[i], "") << i;
  EXPECT_FALSE(fs::exists(dir_ / "t3.pdf"));
}

// ---------------------------------------------------------------- families and their resolution

namespace {

// Lists the families of `folders` and has Typst typeset a line in each with fallback off: Typst warns
// about every family it does not know, so no warning may name one of ours, and a system family must
// stay unknown to it.
void expect_typst_knows_families(const fs::path& dir, const std::vector<std::string>& folders) {
  // FONT_PATHS is global and the fixture does not reset it, so the old value is kept here and
  // restored further down.
  std::vector<std::string> saved = FONT_PATHS.get();
  FONT_PATHS.replace(folders);
  clear_family_cache();
  std::vector<std::string> families = available_families();

  std::set<std::string> unique(families.begin(), families.end());
  EXPECT_EQ(unique.size(), families.size());
  EXPECT_TRUE(std::is_sorted(families.begin(), families.end()));
  for (const char* f : {"DejaVu Sans Mono", "Libertinus Serif", "New Computer Modern", "New Computer Modern Math"})
    EXPECT_TRUE(unique.count(f)) << f;
  EXPECT_FALSE(unique.count("DejaVu Sans")) << "a system font leaked into the list";
  // The four names checked above are present without any folder, so a larger count shows that the
  // given folders added something.
  EXPECT_GT(families.size(), 4u);
  // Weights of one face must be gathered under a single family, not listed as "X Bold".
  for (const auto& f : families) EXPECT_EQ(f.find("Bold"), std::string::npos) << f;

  std::string src;
  for (const auto& f : families) src += "#text(font: \"" + f + "\", fallback: false)[Zażółć]\n\n";
  // The one family that should be unknown. Its warning proves that the check can see an unknown
  // name at all, and exactly one warning means that every listed name was accepted.
  src += "#text(font: \"DejaVu Sans\", fallback: false)[systemowy]\n";
  write(dir / "rodziny.typ", src);
  std::vector<std::string> warnings = kompiluj(dir / "rodziny.typ", dir / "rodziny.pdf");
  // Restored before the ASSERT below, which returns from the function when it fails.
  FONT_PATHS.replace(saved);
  clear_family_cache();
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_THAT(warnings[0], HasSubstr("unknown font family: dejavu sans"));
}

}  // namespace

TEST_F(TypstOutTest, FamilyNamesOfTheShippedFontsAgreeWithTheCompiler) {
  fs::path shipped = katalog_zasobow() / "fonty";
  if (!fs::is_directory(shipped)) GTEST_SKIP() << "shipped fonts not in place";
  expect_typst_knows_families(dir_, {shipped.string()});
}

TEST_F(TypstOutTest, FamilyNamesOfDebianFontsAgreeWithTheCompiler) {
  // Other real files with many weights each, copied into a folder of their own.
  fs::path fonts = dir_ / "fonty";
  // The fonts lie one level down, so they are found only if subfolders are searched as well.
  fs::create_directories(fonts / "podfolder");
  int copied = 0;
  for (const char* sys : {"/usr/share/fonts/truetype/vollkorn", "/usr/share/fonts/truetype/andika",
                          "/usr/share/fonts/truetype/gentiumplus", "/usr/share/fonts/opentype/vollkorn"}) {
    // With an error code, a folder that is not installed gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sys, ec)) {
      fs::copy_file(e.path(), fonts / "podfolder" / e.path().filename(), fs::copy_options::skip_existing);
      ++copied;
    }
  }
  if (copied == 0) GTEST_SKIP() << "no Debian font packages here";
  // The second folder does not exist and must change nothing.
  expect_typst_knows_families(dir_, {fonts.string(), (dir_ / "nie-ma").string()});
}

TEST_F(TypstOutTest, SystemFontsAreListedOnlyWhenVisible) {
  std::vector<std::string> hidden = _scan_families({}, false);
  std::vector<std::string> visible = _scan_families({}, true);
  EXPECT_EQ(hidden, (std::vector<std::string>{"DejaVu Sans Mono", "Libertinus Serif", "New Computer Modern",
                                              "New Computer Modern Math"}));
  if (!fs::exists("/usr/share/fonts/truetype/dejavu")) GTEST_SKIP() << "no system DejaVu fonts";
  EXPECT_THAT(visible, ::testing::Contains("DejaVu Sans"));
}

TEST_F(TypstOutTest, SystemFontsReachTheCompilerOnlyWhenSwitchedOn) {
  if (!fs::exists("/usr/share/fonts/truetype/dejavu")) GTEST_SKIP() << "no system DejaVu fonts";
  write(dir_ / "sys.typ", "#text(font: \"DejaVu Sans\", fallback: false)[systemowy]\n");
  EXPECT_EQ(kompiluj(dir_ / "sys.typ", dir_ / "sys.pdf").size(), 1u);
  SYSTEMOWE = true;
  clear_family_cache();
  std::vector<std::string> warnings = kompiluj(dir_ / "sys.typ", dir_ / "sys.pdf");
  std::vector<std::string> families = available_families();
  // The fixture does not reset this flag, so it is cleared before the checks; the last compile
  // also needs it off.
  SYSTEMOWE = false;
  EXPECT_TRUE(warnings.empty()) << warnings.front();
  EXPECT_THAT(families, ::testing::Contains("DejaVu Sans"));
  // the hidden worker is still there for everyone else
  EXPECT_EQ(kompiluj(dir_ / "sys.typ", dir_ / "sys.pdf").size(), 1u);
}

// Passes the family list in directly, so the rules are checked without a worker or installed
// fonts. The second half of a result is the note for the user, or nullopt when nothing was
// substituted.
TEST(ResolveFont, RulesOverAFamilyList) {
  using R = std::pair<std::string, std::optional<std::string>>;
  const std::vector<std::string> garamond_opt = {"EB Garamond 08", "EB Garamond 12", "New Computer Modern"};
  struct Case {
    const char* name;
    std::vector<std::string> families;
    std::string requested, fallback;
    R expected;
  };
  // An exact name wins. Next come names made of the request, a space and digits to the end: 12 is
  // preferred, otherwise character order decides, so "Foo 10" goes before "Foo 9" because '1'
  // sorts before '9'. Then comes the fallback, and last the family that sorts first, so {"Lora",
  // "Literata"} gives "Literata". An empty list leaves the request as it is, and an empty request
  // does not match " 1".
  const std::vector<Case> cases = {
      {"no list: unchanged", {}, "Literata", ZAPASOWY, {"Literata", std::nullopt}},
      {"no list: empty stays empty", {}, "", ZAPASOWY, {"", std::nullopt}},
      {"installed", {"Literata", "New Computer Modern"}, "Literata", ZAPASOWY, {"Literata", std::nullopt}},
      {"optical 12 preferred", garamond_opt, "EB Garamond", ZAPASOWY, {"EB Garamond 12", std::nullopt}},
      {"optical 08 alone",
       {"EB Garamond 08", "New Computer Modern"},
       "EB Garamond",
       ZAPASOWY,
       {"EB Garamond 08", std::nullopt}},
      {"the family itself wins",
       {"EB Garamond", "EB Garamond 12"},
       "EB Garamond",
       ZAPASOWY,
       {"EB Garamond", std::nullopt}},
      {"numbered: character order",
       {"Foo 10", "Foo 9", "New Computer Modern"},
       "Foo",
       ZAPASOWY,
       {"Foo 10", std::nullopt}},
      {"not numbered variants",
       {"Foo Bold", "Foo 12 Display", "Foo12", "New Computer Modern"},
       "Foo",
       ZAPASOWY,
       {"New Computer Modern", "Font „Foo” nie jest zainstalowany — użyto „New Computer Modern”."}},
      {"letter case counts",
       {"Literata", "New Computer Modern"},
       "literata",
       ZAPASOWY,
       {"New Computer Modern", "Font „literata” nie jest zainstalowany — użyto „New Computer Modern”."}},
      {"empty: fallback",
       {"Literata", "New Computer Modern"},
       "",
       ZAPASOWY,
       {"New Computer Modern", "Nie wybrano kroju — użyto zapasowego „New Computer Modern”."}},
      {"empty: no fallback", {"Lora", "Literata"}, "", ZAPASOWY, {"Literata", "Nie wybrano kroju."}},
      {"empty does not match numbered",
       {" 1", "Lora"},
       "",
       "Lora",
       {"Lora", "Nie wybrano kroju — użyto zapasowego „Lora”."}},
      {"neither",
       {"Lora", "Literata"},
       "Foo",
       "Bar",
       {"Literata", "Font „Foo” ani zapasowy „Bar” nie są dostępne — użyto „Literata”."}},
  };
  for (const auto& c : cases) EXPECT_EQ(_resolve_font(c.families, c.requested, c.fallback), c.expected) << c.name;
}

TEST_F(TypstOutTest, ResolveAgainstTheShippedFonts) {
  std::vector<std::string> families = available_families();
  ASSERT_FALSE(families.empty());
  EXPECT_EQ(resolve_font("Libertinus Serif"),
            std::make_pair(std::string("Libertinus Serif"), std::optional<std::string>{}));
  EXPECT_EQ(resolve_font("libertinus serif").first, ZAPASOWY);
  EXPECT_EQ(resolve_font("").second, "Nie wybrano kroju — użyto zapasowego „New Computer Modern”.");
  auto neither = resolve_font("Nie Ma Takiego", "Też Nie Ma");
  // With neither name available the family that sorts first is used, and the list is sorted, so
  // that is front().
  EXPECT_EQ(neither.first, families.front());

  bool shipped = std::find(families.begin(), families.end(), "EB Garamond") != families.end();
  if (!shipped) GTEST_SKIP() << "shipped fonts not in place";
  EXPECT_EQ(resolve_font("EB Garamond"), std::make_pair(std::string("EB Garamond"), std::optional<std::string>{}));
  // "Source Serif 4" is a numbered variant of "Source Serif", not of "Source"
  if (std::find(families.begin(), families.end(), "Source Serif 4") != families.end()) {
    // The digit after the last space makes this a numbered variant, so it is chosen without a note
    // for the user.
    EXPECT_EQ(resolve_font("Source Serif"),
              std::make_pair(std::string("Source Serif 4"), std::optional<std::string>{}));
    EXPECT_EQ(resolve_font("Source").first, ZAPASOWY);
  }
  if (std::find(families.begin(), families.end(), "Literata") != families.end()) {
    EXPECT_EQ(resolve_font("Literata").second, std::nullopt);
    EXPECT_EQ(resolve_font("literata"),
              std::make_pair(ZAPASOWY, std::optional<std::string>(
                                           "Font „literata” nie jest zainstalowany — użyto „New Computer Modern”.")));
  }
}
