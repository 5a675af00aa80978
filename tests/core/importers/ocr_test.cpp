/*
 * Checks how PDFs without usable text are handled: the page images are read with Tesseract, and
 * when that cannot be done, the book says why. One picture-only PDF is built once and shared by
 * the tests that need a scan. Each test then changes the conditions around it through PATH,
 * TESSDATA_PREFIX, TMPDIR or the options, and compares warnings, chapters and leftover files. The
 * last test takes the other route into OCR, a PDF with real text whose character map has been
 * spoiled. The tests run the real program, so Tesseract and its Polish model must be installed.
 */
#include "core/importers/ocr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

// Has to stand before the qpdf headers, which read it to decide how far their old PointerHolder
// type gives way to std::shared_ptr.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "../../support/env_var.hpp"
#include "../../support/typeset.hpp"
#include "core/importers/dispatch.hpp"
#include "core/importers/errors.hpp"
#include "core/importers/pdf_in.hpp"
#include "core/importers/pdf_in_detail.hpp"
#include "core/projekt/tools.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/process.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::core::importers {
namespace {

namespace fs = std::filesystem;
using test_support::EnvVar;
using test_support::typeset;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The messages are spelled out in full here, so a change of wording in the importer must be
// repeated in these constants.
const char* const SCAN_WARNING = "PDF wygląda na skan albo ma uszkodzoną mapę znaków — potrzebny OCR.";
// Comes after the reason for the failure, and each expectation supplies the space between the two.
const char* const GET_IT =
    "Do odczytu skanów potrzebny jest Tesseract OCR z modelem języka polskiego: zainstaluj pakiety tesseract-ocr i "
    "tesseract-ocr-pol (np. sudo apt install tesseract-ocr tesseract-ocr-pol). Tarvo wykryje go automatycznie po "
    "instalacji.";
// When OCR succeeds this is the only warning expected: SCAN_WARNING does not appear beside it.
const char* const OCR_WARNING = "Tekst odczytany przez OCR — wymaga korekty przed składem.";

// Pages typeset in large, clear type, then rasterised and put back into a PDF as pictures only:
// a scan the way a scanner would make it.
fs::path make_scan(const fs::path& dir, const std::string& name, const std::string& pages_markup) {
  // The text version gets its own name, because the finished scan is written to the same folder
  // under the plain name, and the import later makes the book's title from that name.
  const fs::path text = typeset(dir, name + "_tekst",
                                "#set page(width: 105mm, height: 148mm, margin: 12mm)\n"
                                "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 13pt)\n"
                                "#set par(justify: true, spacing: 2em)\n" +
                                    pages_markup);
  const util::pdf::Document doc = util::pdf::Document::open(text);
  std::string scan = "#set page(width: 105mm, height: 148mm, margin: 0pt)\n";
  for (int i = 0; i < doc.page_count(); ++i) {
    util::pdf::RenderOptions ro;
    // PDF units are 1/72 inch, so this renders at 200 dots per inch: a page 105 mm wide comes out
    // about 827 pixels across.
    ro.scale = 200.0 / 72;
    ro.gray = true;
    const std::string png = name + "_s" + std::to_string(i) + ".png";
    test_support::write_bytes(dir / png, doc.render(i, ro).png());
    // Breaks go only between pages. One before the first picture would put a blank page in front
    // and shift the page numbers the tests rely on.
    if (i) scan += "#pagebreak()\n";
    scan += "#image(\"" + png + "\", width: 100%, height: 100%)\n";
  }
  return typeset(dir, name, scan);
}

// Throws if the folder does not exist, so a test cannot pass merely because the folder has
// vanished.
bool empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

// The folder Tesseract keeps its models in, as it names it.
fs::path tessdata() {
  // Gives an empty path both when the program is not found and when its listing has no quoted
  // folder. The caller must ask before it changes TESSDATA_PREFIX, or it would get the replacement
  // folder back.
  const std::optional<std::string> exe = tools::TOOLS_BY_KEY.at("tesseract").find();
  if (!exe) return {};
  const util::RunResult r = util::run_process({*exe, "--list-langs"});
  const auto m = util::Regex("\"([^\"]+)\"").search(r.out);
  return m ? fs::path(m->str(1)) : fs::path();
}

class Ocr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new util::TempDir("ocr");
    // Four pages: a heading with a paragraph, an empty page made by the two breaks in a row, a
    // second heading with a dialogue and a paragraph, and a page that only an import without a
    // limit would reach.
    scan_ = new fs::path(make_scan(dir_->path(), "skan_ksiazki", R"(
ROZDZIAŁ I

Pan Ignacy zamknął sklep wcześnie, bo całe przenie-#linebreak(justify: true)sienie towaru do nowego lokalu trwało od rana do wieczora.

#pagebreak()
#pagebreak()
ROZDZIAŁ II

— Dobranoc — powiedział subiekt, zamykając okiennice, i jeszcze raz obejrzał się na puste półki sklepu.

Potem zgasił lampę, zamknął drzwi na dwa spusty i wyszedł na ciemną, mokrą od deszczu ulicę.

#pagebreak()
Ta strona zostaje nieprzeczytana.
)"));
  }
  static void TearDownTestSuite() {
    delete scan_;
    delete dir_;
  }
  static util::TempDir* dir_;
  static fs::path* scan_;
};
util::TempDir* Ocr::dir_ = nullptr;
fs::path* Ocr::scan_ = nullptr;

TEST_F(Ocr, ScanIsReadByTesseractPageByPage) {
  ASSERT_EQ(tesseract_available(), std::make_pair(true, std::string("ok")));
  // The OCR's page images go to the system's temporary folder and are gone afterwards.
  const util::TempDir tmp("ocr-tmp");
  // Set after the availability check and before the import, so the folder shows what the import
  // leaves behind. Being declared after tmp, it is destroyed before it.
  const EnvVar tmpdir("TMPDIR", tmp.path().c_str());

  PdfOptions opts;
  opts.max_pages = 3;  // the fourth page is never read
  const Book book = import_pdf(*scan_, opts);
  EXPECT_TRUE(empty_dir(tmp.path()));
  EXPECT_THAT(book.warnings, ElementsAre(OCR_WARNING));
  EXPECT_EQ(book.meta.title, "skan ksiazki");
  EXPECT_EQ(book.meta.author, "Autor nieznany");
  EXPECT_EQ(book.source, scan_->string());

  ASSERT_EQ(book.chapters.size(), 2u);
  // The first heading goes into the first chapter, which keeps its title.
  const Chapter& first = book.chapters[0];
  EXPECT_EQ(first.title, "Początek");
  ASSERT_EQ(first.blocks.size(), 2u);
  EXPECT_EQ(first.blocks[0].type, BlockType::CHAPTER);
  EXPECT_EQ(first.blocks[0].text, "ROZDZIAŁ I");
  EXPECT_EQ(first.blocks[0].confidence, 0.6);  // 0.95 as a heading, but read by OCR
  // The heading carries only the lowered confidence, while the paragraph below also gets a note.
  EXPECT_TRUE(first.blocks[0].notes.empty());
  EXPECT_EQ(first.blocks[1].type, BlockType::PARAGRAPH);
  EXPECT_THAT(first.blocks[1].text, HasSubstr("przenie- sienie"));  // lines joined, hyphen kept
  EXPECT_THAT(first.blocks[1].text, StartsWith("Pan Ignacy zamknął sklep"));
  EXPECT_EQ(first.blocks[1].confidence, 0.6);
  EXPECT_THAT(first.blocks[1].notes, ElementsAre("z OCR"));

  // The empty second page adds nothing; the third opens a chapter.
  const Chapter& second = book.chapters[1];
  EXPECT_EQ(second.title, "ROZDZIAŁ II");
  ASSERT_EQ(second.blocks.size(), 3u);
  EXPECT_EQ(second.blocks[0].type, BlockType::CHAPTER);
  EXPECT_EQ(second.blocks[1].type, BlockType::DIALOGUE);
  EXPECT_THAT(second.blocks[1].text, HasSubstr("Dobranoc"));
  EXPECT_THAT(second.blocks[1].notes, ElementsAre("z OCR"));
  EXPECT_EQ(second.blocks[2].type, BlockType::PARAGRAPH);
  for (const Block* b : book.all_blocks()) EXPECT_THAT(b->text, ::testing::Not(HasSubstr("nieprzeczytana")));
}

TEST_F(Ocr, WithoutTesseractTheBookSaysWhy) {
  const util::TempDir empty("bez-programow");
  // An empty folder as the whole search path hides Tesseract even where it is installed.
  const EnvVar path("PATH", empty.path().c_str());
  EXPECT_EQ(tesseract_available(), std::make_pair(false, std::string("Brak Tesseracta.")));
  const Book book = import_pdf(*scan_);
  EXPECT_THAT(book.warnings, ElementsAre(SCAN_WARNING, std::string("OCR nie powiódł się: Brak Tesseracta. ") + GET_IT));
  EXPECT_TRUE(book.chapters.empty());
  EXPECT_EQ(book.meta.title, "Bez tytułu");  // not replaced on this path
  try {
    (void)ocr_pdf(*scan_);
    // FAIL records the failure and returns without throwing, so the handler below cannot swallow
    // it.
    FAIL() << "OCR ran without Tesseract";
  } catch (const std::runtime_error& e) { EXPECT_EQ(e.what(), std::string("Brak Tesseracta. ") + GET_IT); }
  // The reader of a manuscript is told it is a scan and what to install, not only that it is empty.
  try {
    (void)import_any(*scan_);
    FAIL() << "a scan without OCR imported";
  } catch (const EmptyManuscriptError& e) {
    // The exception's text is the opening sentence followed by both of the book's warnings, in
    // their order and separated by spaces.
    EXPECT_EQ(e.what(), "Z rękopisu „" + scan_->filename().string() + "” nie odczytano tekstu. " + SCAN_WARNING +
                            " OCR nie powiódł się: Brak Tesseracta. " + GET_IT);
  }
}

TEST_F(Ocr, ModelMissingOrBroken) {
  const fs::path models = tessdata();
  ASSERT_FALSE(models.empty());
  const util::TempDir only_english("modele");
  // With only the English model in the folder, Tesseract itself still starts, so the failure must
  // come from the missing Polish one and not from a missing program.
  fs::create_symlink(models / "eng.traineddata", only_english.path() / "eng.traineddata");
  {
    // Confined to this block so that it ends before the second half of the test sets the same
    // variable to another folder.
    const EnvVar prefix("TESSDATA_PREFIX", only_english.path().c_str());
    EXPECT_EQ(tesseract_available(),
              std::make_pair(false, std::string("Tesseract bez modelu języka polskiego (pakiet tesseract-ocr-pol).")));
    EXPECT_THAT(import_pdf(*scan_).warnings,
                ElementsAre(SCAN_WARNING,
                            std::string("OCR nie powiódł się: Tesseract bez modelu języka polskiego (pakiet "
                                        "tesseract-ocr-pol). ") +
                                GET_IT));
  }

  // A Polish model that is listed but cannot be loaded: Tesseract fails on the page, and that is a
  // failure of the OCR, with the page images removed all the same.
  const util::TempDir broken("modele");
  // The file name alone gets the model listed, so the availability check passes and the error
  // appears only when the first page is read.
  test_support::write_bytes(broken.path() / "pol.traineddata", "to nie jest model");
  const util::TempDir tmp("ocr-tmp");
  const EnvVar prefix("TESSDATA_PREFIX", broken.path().c_str());
  const EnvVar tmpdir("TMPDIR", tmp.path().c_str());
  EXPECT_TRUE(tesseract_available().first);
  const Book book = import_pdf(*scan_);
  ASSERT_EQ(book.warnings.size(), 2u);
  EXPECT_EQ(book.warnings[0], SCAN_WARNING);
  // Only the beginning is compared, because the rest of the message is not fixed by this test.
  EXPECT_THAT(book.warnings[1], StartsWith("OCR nie powiódł się: Tesseract zakończył się błędem na stronie 1: "));
  EXPECT_TRUE(book.chapters.empty());
  EXPECT_TRUE(empty_dir(tmp.path()));

  PdfOptions no_ocr;
  no_ocr.ocr_if_needed = false;
  // The broken model is still in force, so an attempt at OCR would add a second warning. Having
  // just one shows that none was made.
  const Book plain = import_pdf(*scan_, no_ocr);
  EXPECT_THAT(plain.warnings, ElementsAre(SCAN_WARNING));
  EXPECT_TRUE(plain.chapters.empty());
}

// Every ToUnicode map of `in` replaced by one that turns every code into a control character.
void break_character_maps(const fs::path& in, const fs::path& out) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  char buf[64];
  // The 8192 ranges of eight codes cover all 65536 two-byte codes. They are written in groups
  // because a CMap allows at most 100 entries in one, which makes 81 full groups and a last one of
  // 92.
  for (int block = 0; block < 8192; block += 100) {
    const int n = std::min(100, 8192 - block);
    cmap += std::to_string(n) + " beginbfrange\n";
    for (int k = block; k < block + n; ++k) {
      // Targets count up within a range, so eight codes give U+0001 to U+0008, all of them control
      // characters. One range over everything would run on into printable ones. For k = 8191 the
      // line covers FFF8 to FFFF.
      std::snprintf(buf, sizeof buf, "<%04X> <%04X> <0001>\n", k * 8, k * 8 + 7);
      cmap += buf;
    }
    cmap += "endbfrange\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  QPDF q;
  q.processFile(in.c_str());
  int replaced = 0;
  for (QPDFObjectHandle obj : q.getAllObjects()) {
    if (!obj.isDictionary() || !obj.hasKey("/ToUnicode")) continue;
    QPDFObjectHandle map = obj.getKey("/ToUnicode");
    if (!map.isStream()) continue;
    // The null filter and parameters mark the new data as plain, uncompressed bytes; keeping the
    // old filter would make readers try to decompress it.
    map.replaceStreamData(cmap, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    ++replaced;
  }
  // Without this, a file with no map to replace would come out unchanged and the test would run on
  // intact text.
  if (!replaced) throw std::runtime_error("no character map to break");
  QPDFWriter w(q, out.c_str());
  w.write();
}

TEST_F(Ocr, BrokenCharacterMapGoesToOcr) {
  // The sentence has 122 characters, close to the 120 a page below which a PDF counts as a scan.
  // If it is shortened, the intact file may go to OCR too.
  const fs::path good = typeset(dir_->path(), "mapa",
                                "#set page(width: 105mm, height: 80mm, margin: 10mm)\n"
                                "#set text(lang: \"pl\", font: \"Libertinus Serif\", size: 14pt)\n"
                                "Pan Wokulski wszedł do sklepu i długo rozglądał się po półkach, na których "
                                "leżały rękawiczki, parasole, laski i kapelusze.\n");
  const fs::path broken = dir_->path() / "mapa_zepsuta.pdf";
  // Only the mapping from codes to characters changes. The glyphs are still drawn as before, so
  // the page image given to OCR stays legible.
  break_character_maps(good, broken);

  // The control case: with its map intact the same page is read directly, without an OCR warning.
  EXPECT_THAT(import_pdf(good).warnings, ElementsAre("Import PDF: 1 strona, font tekstu ok. 14,0 pt."));
  // Every character now reads as U+0001: nothing of it reaches the lines.
  EXPECT_TRUE(_collect_lines(broken).lines.empty());
  const Book book = import_pdf(broken);
  EXPECT_THAT(book.warnings, ElementsAre(OCR_WARNING));
  ASSERT_EQ(book.chapters.size(), 1u);
  ASSERT_EQ(book.chapters[0].blocks.size(), 1u);
  EXPECT_THAT(book.chapters[0].blocks[0].text, StartsWith("Pan Wokulski wszedł do sklepu"));
  for (const Block* b : book.all_blocks())
    for (char32_t c : util::to_u32(b->text)) EXPECT_GE(c, 0x20u);
}

}  // namespace
}  // namespace tarvo::core::importers
