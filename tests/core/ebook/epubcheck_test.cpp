/*
 * Tests how verdicts of EPUBCheck are kept and how a long-lived checker process is used in place
 * of a new one. A kept verdict is found by a key made from the archive and the checker, in which
 * the modification date does not count. The tests alter single entries of a small book and see
 * whether the old verdict still applies. They then compare the warm process with the command line
 * on faulty books, and kill it to see the fallback. Each phase that must not find earlier verdicts
 * points the cache variable at a folder of its own.
 */
#include "core/ebook/epubcheck.hpp"
#include "core/ebook/epubcheck_detail.hpp"

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../support/env_var.hpp"
#include "../../support/proc_stat.hpp"
#include "core/ebook/epub_out.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::export_;

namespace {

// The head stops exactly where the date begins, so write_zip can put any date between the two
// halves and leave the rest of the entry alike.
const std::string OPF_HEAD = "<package><metadata><meta property=\"dcterms:modified\">";
const std::string OPF_TAIL = "</meta></metadata></package>";

// A small archive shaped like an EPUB: what the key reads.
void write_zip(const fs::path& p, const std::string& modified, const std::string& chapter, bool extra = false) {
  util::ZipWriter z;
  z.add("mimetype", "application/epub+zip", util::ZipMethod::Store);
  z.add("OEBPS/content.opf", OPF_HEAD + modified + OPF_TAIL);
  z.add("OEBPS/r1.xhtml", chapter);
  // The additional entry repeats the chapter's bytes, so only the set of entries differs.
  if (extra) z.add("OEBPS/r2.xhtml", chapter);
  z.save(p);
}

// The same archive with another date in its package document.
void redate(const fs::path& from, const fs::path& to, const std::string& modified) {
  util::ZipReader in(from);
  util::ZipWriter z;
  for (const std::string& name : in.names()) {
    std::string bytes = in.read(name);
    if (util::ends_with(name, ".opf")) {
      std::size_t at = bytes.find("dcterms:modified\">");
      // A failed ASSERT leaves only this helper, not the test that called it. The target file is
      // then not written.
      ASSERT_NE(at, std::string::npos);
      // The marker is 18 characters long: 16 for dcterms:modified, then the quote and the bracket.
      // The old date runs from there to the next "<", so the new one may have another length.
      at += 18;
      bytes.replace(at, bytes.find('<', at) - at, modified);
    }
    z.add(name, bytes, name == "mimetype" ? util::ZipMethod::Store : util::ZipMethod::Deflate);
  }
  z.save(to);
}

// The tests search for "Ala ma kota" and "kota" in the exported pages, so a change to this
// sentence must be made there too.
Book small_book() {
  Book b;
  b.meta.title = "Próba";
  b.meta.author = "Anna Nowak";
  Chapter c("Rozdział pierwszy");
  c.blocks.emplace_back(BlockType::PARAGRAPH, "Ala ma kota, a kot ma Alę.");
  b.chapters.push_back(c);
  return b;
}

// The EPUBCheck process this test process started, if any.
pid_t warm_child() {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // In /proc, processes are the folders whose names are all digits; other entries are passed
    // over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto st = test_support::proc_stat(e.path());
    // A process may end between the listing and this read, so a missing status is passed over.
    // Comparing the parent keeps out checkers started by other programs.
    if (!st || st->ppid != getpid()) continue;
    std::ifstream cmd(e.path() / "cmdline");
    std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    // The arguments in cmdline are separated by zero bytes. The search still covers them all,
    // because the string was built from iterators and knows its full length.
    if (args.find("TarvoEpubCheck") != std::string::npos) return static_cast<pid_t>(std::stoi(name));
  }
  return 0;
}

// Messages are compared as a whole list, so their order has to agree too.
void expect_same_verdict(const util::ojson& a, const util::ojson& b) {
  EXPECT_EQ(a["ok"], b["ok"]);
  EXPECT_EQ(a["błędy"], b["błędy"]);
  EXPECT_EQ(a["ostrzeżenia"], b["ostrzeżenia"]);
  EXPECT_EQ(a["komunikaty"], b["komunikaty"]);
}

class EpubCheckKept : public ::testing::Test {
 protected:
  util::TempDir tmp_{"test-epubcheck"};
  fs::path at(const std::string& n) const { return tmp_.path() / n; }
};

}  // namespace

// Changes one thing at a time against a.zip: the date must leave the key alone, while a chapter,
// an entry or the checker must change it. A file that is no archive has no key at all.
TEST_F(EpubCheckKept, KeyIgnoresOnlyTheModificationDate) {
  const fs::path jar = at("epubcheck.jar");
  util::write_atomic(jar, "jar");
  write_zip(at("a.zip"), "2026-01-01T10:00:00Z", "<p>Ala</p>");
  write_zip(at("b.zip"), "2026-12-27T21:15:09Z", "<p>Ala</p>");
  write_zip(at("c.zip"), "2026-01-01T10:00:00Z", "<p>Ola</p>");
  write_zip(at("d.zip"), "2026-01-01T10:00:00Z", "<p>Ala</p>", true);
  util::write_atomic(at("e.zip"), "not an archive");
  const auto a = _klucz_epub(at("a.zip"), jar);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(_klucz_epub(at("b.zip"), jar), a) << "only the date differs";
  EXPECT_NE(_klucz_epub(at("c.zip"), jar), a) << "a chapter differs";
  EXPECT_NE(_klucz_epub(at("d.zip"), jar), a) << "an entry more";
  EXPECT_FALSE(_klucz_epub(at("e.zip"), jar).has_value());
  // Another checker judges anew.
  util::write_atomic(at("inny.jar"), "another jar");
  EXPECT_NE(_klucz_epub(at("a.zip"), at("inny.jar")), a);
}

TEST_F(EpubCheckKept, VerdictIsKeptForAnEpubMadeAgainWithANewDate) {
  // Set before the export, because export_epub checks the book and the verdict is stored at that
  // moment.
  test_support::EnvVar cache("XDG_CACHE_HOME", at("pamiec").c_str());
  zatrzymaj_epubcheck();
  util::ojson made = export_epub(small_book(), at("a.epub"));
  ASSERT_EQ(made["walidacja"]["ok"], true) << made.dump();
  const std::optional<fs::path> jar = znajdz_epubcheck();
  ASSERT_TRUE(jar.has_value());
  // Worked out again from the finished file, this must be the key the check itself used; otherwise
  // no verdict would lie at that path.
  const std::optional<std::string> key = _klucz_epub(at("a.epub"), *jar);
  ASSERT_TRUE(key.has_value());
  ASSERT_TRUE(fs::exists(_plik_werdyktu(*key))) << "the verdict is kept under the program's cache folder";
  EXPECT_TRUE(util::starts_with(_plik_werdyktu(*key).string(), at("pamiec").string()));

  // A kept verdict that only this test could have written shows that the check did not run again.
  util::write_atomic(_plik_werdyktu(*key),
                     R"({"ok":false,"błędy":7,"ostrzeżenia":0,"komunikaty":["ERROR(X) z pamięci"]})");
  // Only the date changes, so b.epub has the same key as a.epub and must be given the planted 7
  // errors, which a real check of this good book would not report.
  redate(at("a.epub"), at("b.epub"), "2031-05-05T05:05:05Z");
  util::ojson again = sprawdz_epub(at("b.epub"));
  EXPECT_EQ(again["błędy"], 7) << again.dump();

  // Anything else changed is checked again.
  util::ZipReader in(at("a.epub"));
  util::ZipWriter z;
  for (const std::string& name : in.names())
    z.add(name, name == "mimetype" ? in.read(name) : util::replace_all(in.read(name), "kota", "psa"),
          name == "mimetype" ? util::ZipMethod::Store : util::ZipMethod::Deflate);
  z.save(at("c.epub"));
  // With "kota" changed to "psa" the key is new. The book is judged afresh and gets 0 errors, not
  // the planted 7.
  util::ojson other = sprawdz_epub(at("c.epub"));
  EXPECT_EQ(other["ok"], true) << other.dump();
  EXPECT_EQ(other["błędy"], 0);
}

// The warm process compiles each schema only when a check first needs it (the ones an EPUB 3 book
// uses ahead of time): on faults found by each kind of schema, and on an EPUB 2 package whose
// schemas it never compiles ahead, it must judge exactly as the command line does.
TEST_F(EpubCheckKept, WarmProcessJudgesAsTheCommandLineAndGivesWayWhenItDies) {
  util::ZipWriter z;
  z.add("mimetype", "application/epub+zip", util::ZipMethod::Store);
  z.add("META-INF/container.xml", "<container/>");
  // The paragraph is never closed, so this page is not well-formed XML.
  z.add("OEBPS/r1.xhtml", "<html><body><p>bez deklaracji</body></html>");
  z.save(at("zly.epub"));
  {
    util::ojson made = export_epub(small_book(), at("dobry.epub"));
    ASSERT_EQ(made["walidacja"]["ok"], true) << made.dump();
  }
  // One edit to the good book: in an entry whose name has the given ending, the first occurrence
  // of one text is replaced by another.
  struct Case {
    const char* name;
    const char* entry;  // the part of the good book changed, by the end of its name
    const char* from;
    const char* to;
  };
  const std::vector<Case> cases = {
      {"blok-w-akapicie", ".xhtml", "Ala ma kota", "<div>Ala</div> ma kota"},
      {"obcy-atrybut", "rozdzial-001.xhtml", "<p>", "<p wielkosc=\"duza\">"},
      {"powtorzone-id", "rozdzial-001.xhtml", "<p>", "<p id=\"n1\"><span id=\"n1\">x</span></p><p>"},
      {"nawigacja-bez-toc", "nav.xhtml", "epub:type=\"toc\"", "epub:type=\"landmarks\""},
      {"pakiet-bez-jezyka", ".opf", "<dc:language>pl</dc:language>", ""},
      {"pakiet-epub2", ".opf", "version=\"3.0\"", "version=\"2.0\""},
      {"brak-obrazka", "rozdzial-001.xhtml", "<p>", "<p><img src=\"brak.png\" alt=\"\"/></p><p>"},
  };
  // The order matters further down: index 0 is the broken archive and index 1 the good book, the
  // one file expected to have no errors.
  std::vector<std::string> files = {"zly.epub", "dobry.epub"};
  for (const Case& c : cases) {
    util::ZipReader in(at("dobry.epub"));
    util::ZipWriter out;
    bool changed = false;
    for (const std::string& name : in.names()) {
      std::string bytes = in.read(name);
      const std::size_t found = util::ends_with(name, c.entry) ? bytes.find(c.from) : std::string::npos;
      // Several entries can share an ending such as .xhtml. The edit goes to the first that
      // contains the text, so each file has a single fault.
      if (!changed && found != std::string::npos) {
        bytes.replace(found, std::string(c.from).size(), c.to);
        changed = true;
      }
      out.add(name, bytes, name == "mimetype" ? util::ZipMethod::Store : util::ZipMethod::Deflate);
    }
    // Without this, a text no longer found in the export would leave an unchanged good book to be
    // tested under the name of a fault.
    ASSERT_TRUE(changed) << c.name;
    out.save(at(std::string(c.name) + ".epub"));
    files.push_back(std::string(c.name) + ".epub");
  }

  zatrzymaj_epubcheck();
  // Sized before the threads start, so each writes to an element of its own and the vector never
  // moves. Reading begins after all have been joined.
  std::vector<util::ojson> cold(files.size());
  {
    test_support::EnvVar cache("XDG_CACHE_HOME", at("pamiec1").c_str());
    // The results are the measure for the warm process, so it must not be running when they are
    // made.
    ASSERT_FALSE(_cieply_dziala());
    std::vector<std::thread> checks;
    for (std::size_t i = 0; i < files.size(); ++i)
      checks.emplace_back([&, i] { cold[i] = sprawdz_epub(at(files[i])); });
    for (std::thread& t : checks) t.join();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_FALSE(cold[i]["ok"].is_null()) << files[i] << ": " << cold[i].dump();
    // Every changed book is one the check finds fault with; the good one it passes.
    EXPECT_EQ(cold[i]["błędy"].get<int>() > 0, i != 1) << files[i] << ": " << cold[i].dump();
  }

  rozgrzej_epubcheck();
  ASSERT_TRUE(_cieply_dziala()) << "javac, EPUBCheck and the program's class are installed by setup";
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    const fs::path raport = at(files[i] + ".json");
    // Calls the warm process directly and reads its report, without going through sprawdz_epub,
    // which could answer from a kept verdict.
    ASSERT_TRUE(_sprawdz_cieplo(fs::absolute(at(files[i])), raport));
    std::optional<util::ojson> warm = _werdykt_z_raportu(raport);
    ASSERT_TRUE(warm.has_value());
    expect_same_verdict(*warm, cold[i]);
  }
  const util::ojson& zly = cold[0];

  // Killed under it, the process gives way to the command line, for this check and the next.
  const pid_t child = warm_child();
  // The helper returns 0 when it finds no process, and kill() with 0 would signal the whole
  // process group, this test included.
  ASSERT_GT(child, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // A new cache folder is needed, as the verdict for zly.epub may already lie in the first one and
  // would hide whether the fallback works.
  test_support::EnvVar cache("XDG_CACHE_HOME", at("pamiec2").c_str());
  util::ojson after = sprawdz_epub(at("zly.epub"));
  expect_same_verdict(after, zly);
  EXPECT_FALSE(_cieply_dziala());
}
