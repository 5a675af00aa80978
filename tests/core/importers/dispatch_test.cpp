#include "core/importers/dispatch.hpp"

#include <gtest/gtest.h>

#include "core/importers/errors.hpp"
#include "util/files.hpp"
#include "util/wordml.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;

namespace {
const std::string kList = ". Obsługiwane: .doc, .docx, .markdown, .md, .odt, .pdf, .rtf, .txt";
}

TEST(Dispatch, Suffixes) {
  EXPECT_EQ(suffix_of("Powieść.tar.DOCX"), ".docx");
  EXPECT_EQ(suffix_of("a.b.txt"), ".txt");
  EXPECT_EQ(suffix_of("plik"), "");
  EXPECT_EQ(suffix_of(".md"), "");
  EXPECT_EQ(suffix_of("katalog.d/plik"), "");
}

TEST(Dispatch, RoutesBySuffixAfterCheckingExistence) {
  util::TempDir dir;
  util::wordml::Writer w;
  w.add_heading("Jedyny", 1);
  w.save(dir.path() / "Rozdział.DOCX");
  util::write_atomic(dir.path() / "szkic.Md", "# Nagłówek\n\nTekst.\n");
  util::write_atomic(dir.path() / "a.b.txt", "Tekst.\n");
  util::write_atomic(dir.path() / "plik", "x");
  util::write_atomic(dir.path() / "notatki.odp", "x");
  util::write_atomic(dir.path() / "skan.PDF", "%PDF-1.4\n");
  std::filesystem::create_directory(dir.path() / "folder.docx");

  ImportOptions opts = {{"max_pages", 1}};  // reaches only the PDF importer
  Book docx = import_any(dir.path() / "Rozdział.DOCX", opts);
  EXPECT_EQ(docx.warnings.back(), "Import DOCX: 1 rozdział.");
  Book md = import_any((dir.path() / "szkic.Md").string(), opts);
  EXPECT_EQ(md.chapters.at(0).title, "Nagłówek");
  EXPECT_EQ(import_any(dir.path() / "a.b.txt").meta.title, "a.b");

  try {
    import_any(dir.path() / "brak.xyz");
    FAIL();
  } catch (const NotFoundError& e) { EXPECT_EQ(e.what(), "Nie ma pliku: " + (dir.path() / "brak.xyz").string()); }
  try {
    import_any(dir.path() / "plik");
    FAIL();
  } catch (const InvalidValueError& e) { EXPECT_EQ(e.what(), "Nieobsługiwany format: " + kList); }
  try {
    import_any(dir.path() / "notatki.odp");
    FAIL();
  } catch (const InvalidValueError& e) { EXPECT_EQ(e.what(), "Nieobsługiwany format: .odp" + kList); }
  // Existence is all the dispatcher checks: a folder with a DOCX name fails in the importer.
  EXPECT_THROW(import_any(dir.path() / "folder.docx"), util::wordml::DocxError);
  // A PDF goes to the PDF importer, never to the refusal of unknown formats.
  try {
    import_any(dir.path() / "skan.PDF", opts);
  } catch (const InvalidValueError&) { ADD_FAILURE() << "refused as an unknown format"; } catch (const NotFoundError&) {
    ADD_FAILURE() << "reported missing";
  } catch (const std::exception&) {}
}

// An empty file of any known kind, and a file whose text is white space only, are refused by name
// before anything downstream sees an empty book.
TEST(Dispatch, RefusesManuscriptWithoutText) {
  util::TempDir dir;
  for (const char* n : {"pusty.txt", "pusty.docx", "pusty.pdf", "pusty.md"}) util::write_atomic(dir.path() / n, "");
  util::write_atomic(dir.path() / "spacje.txt", "  \n\t\n\u00a0\u2003\n\n");
  {
    util::wordml::Writer w;
    w.add_paragraph("   ");
    w.add_paragraph("");
    w.save(dir.path() / "Bez słów.docx");
  }
  for (const char* n : {"pusty.txt", "pusty.docx", "pusty.pdf", "pusty.md", "spacje.txt", "Bez słów.docx"}) {
    try {
      import_any(dir.path() / n);
      ADD_FAILURE() << n << " was imported";
    } catch (const EmptyManuscriptError& e) {
      EXPECT_EQ(e.what(), std::string("Rękopis „") + n + "” nie zawiera tekstu.");
    }
  }
  // One word is a manuscript.
  util::write_atomic(dir.path() / "slowo.txt", "\n\nSłowo\n");
  EXPECT_NO_THROW(import_any(dir.path() / "slowo.txt"));
}

// A manuscript far larger than any book is refused before it is read, its size named. Sparse
// files: nothing is written to the disk.
TEST(Dispatch, RefusesAManuscriptOverTheSizeLimitAtOnce) {
  util::TempDir dir;
  struct Case {
    const char* name;
    std::uintmax_t size;
    const char* says;
  };
  for (const Case& c : {Case{"ogromny.txt", 2ull << 30, "ma 2,0 GB"}, Case{"duzy.md", MAX_TEKSTU + 1, "ma 100 MB"},
                        Case{"ogromny.docx", MAX_DOKUMENTU + (1ull << 29), "ma 1,5 GB"}}) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path p = dir.path() / c.name;
    util::write_atomic(p, "Słowo\n");
    std::filesystem::resize_file(p, c.size);
    try {
      import_any(p);
      ADD_FAILURE() << "imported";
    } catch (const InvalidValueError& e) {
      const std::string said = e.what();
      EXPECT_EQ(said.rfind(std::string("Rękopis „") + c.name + "” " + c.says + " — to za dużo", 0), 0u) << said;
    }
  }
}
