// ODT, DOC and RTF manuscripts through the real LibreOffice (a few seconds each: kept few).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/importers/docx_in.hpp"
#include "core/importers/errors.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/process.hpp"
#include "util/zip.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;

namespace {

// Builds a small OpenDocument manuscript in memory, writes it to a temporary folder and imports it
// through the real soffice program, then checks the resulting Book block by block. The expected
// values in the first test mirror the XML in odt(), so the two have to change together. The same
// test goes on to feed in a damaged package and checks the message of the failed conversion. The
// second test runs without LibreOffice: it points PATH at a folder that holds no programs and
// checks what the author is told.
const char* kNs =
    " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
    " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
    " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
    " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
    " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
    " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
    " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
    " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
    " xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"";

// An OpenDocument text with headings, italic and bold spans, a footnote, dialogue, a scene break,
// a table and a picture.
std::string odt() {
  // The automatic styles T1 (italic) and T2 (bold) are what the spans refer to; in the imported
  // text they come back as \x02 and \x03 marks. The Title paragraph stands before the first
  // heading, which is why it is expected as front matter and not as a block of a chapter.
  std::string content = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content") + kNs +
                        " office:version=\"1.3\"><office:automatic-styles>"
                        "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
                        "fo:font-style=\"italic\"/></style:style>"
                        "<style:style style:name=\"T2\" style:family=\"text\"><style:text-properties "
                        "fo:font-weight=\"bold\"/></style:style></office:automatic-styles><office:body><office:text>"
                        "<text:p text:style-name=\"Title\">Tytuł książki</text:p>"
                        "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">Rozdział pierwszy</text:h>"
                        "<text:p text:style-name=\"Standard\">Zwykły tekst z <text:span text:style-name=\"T1\">kursywą"
                        "</text:span> i <text:span text:style-name=\"T2\">pogrubieniem</text:span>.<text:note "
                        "text:id=\"ftn1\" text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
                        "<text:note-body><text:p>Treść <text:span text:style-name=\"T1\">przypisu</text:span>."
                        "</text:p></text:note-body></text:note></text:p>"
                        "<text:p text:style-name=\"Standard\">— Dialog — powiedział.</text:p>"
                        "<text:p text:style-name=\"Standard\">* * *</text:p>"
                        "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"2\"/>"
                        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>A</text:p>"
                        "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>B</text:p>"
                        "</table:table-cell></table:table-row></table:table>"
                        "<text:p text:style-name=\"Standard\"><draw:frame draw:name=\"Obraz1\" "
                        "text:anchor-type=\"as-char\" svg:width=\"5cm\" svg:height=\"2.5cm\"><draw:image "
                        "xlink:href=\"Pictures/obraz.png\" xlink:type=\"simple\" xlink:show=\"embed\" "
                        "xlink:actuate=\"onLoad\"/><svg:desc>Opis obrazka</svg:desc></draw:frame></text:p>"
                        "<text:h text:style-name=\"Heading_20_1\" text:outline-level=\"1\">Rozdział drugi</text:h>"
                        "<text:p text:style-name=\"Standard\">Koniec.</text:p></office:text></office:body>"
                        "</office:document-content>";
  // The paragraph styles that content.xml names have to exist here. In ODF an internal style name
  // escapes a space as _20_, so Heading_20_1 is the style shown as "Heading 1".
  std::string styles = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles") + kNs +
                       " office:version=\"1.3\"><office:styles>"
                       "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>"
                       "<style:style style:name=\"Heading\" style:family=\"paragraph\" "
                       "style:parent-style-name=\"Standard\" style:class=\"text\"/>"
                       "<style:style style:name=\"Heading_20_1\" style:display-name=\"Heading 1\" "
                       "style:family=\"paragraph\" style:parent-style-name=\"Heading\" "
                       "style:default-outline-level=\"1\" style:class=\"text\"/>"
                       "<style:style style:name=\"Title\" style:family=\"paragraph\" "
                       "style:parent-style-name=\"Heading\" style:class=\"chapter\"/>"
                       "</office:styles></office:document-styles>";
  // An ODF manifest lists the parts with their media types, and the entry for "/" repeats the type
  // given in the mimetype part. A part added to the package below needs its entry here as well.
  std::string manifest = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest") + kNs +
                         " manifest:version=\"1.3\">"
                         "<manifest:file-entry manifest:full-path=\"/\" "
                         "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
                         "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                         "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
                         "<manifest:file-entry manifest:full-path=\"Pictures/obraz.png\" "
                         "manifest:media-type=\"image/png\"/></manifest:manifest>";
  util::ZipWriter z;
  // ODF wants mimetype as the first entry and uncompressed, so that the file type can be read from
  // the start of the archive. Keep this call ahead of the others.
  z.add("mimetype", "application/vnd.oasis.opendocument.text", util::ZipMethod::Store);
  z.add("content.xml", content);
  z.add("styles.xml", styles);
  z.add("META-INF/manifest.xml", manifest);
  // The 40 by 20 pixels are checked as px_w and px_h after the import. They have the same 2:1
  // shape as the 5 cm by 2.5 cm frame in content.xml. PNG data is compressed already, so it is
  // stored as it is.
  z.add("Pictures/obraz.png", util::image::Image::solid(40, 20, 3, 128).to_png(), util::ZipMethod::Store);
  return z.bytes();
}

}  // namespace

// Skipped, not failed, on a machine without soffice.
TEST(DocxConvert, OpenDocumentThroughLibreOffice) {
  if (util::find_program("soffice").empty()) GTEST_SKIP() << "LibreOffice is not installed";
  util::TempDir dir;
  std::filesystem::path manuscript = dir.path() / "Powieść.ODT";  // the suffix in capitals converts too
  util::write_atomic(manuscript, odt());

  Book b = import_docx(manuscript);

  // The converted copy lived in a folder of its own, removed once the import was over.
  std::filesystem::path copy = b.source;
  // b.source names the converted copy, not the author's file: the stem is kept and just the suffix
  // changes, Powieść.ODT to Powieść.docx.
  EXPECT_EQ(copy.filename(), "Powieść.docx");
  EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));

  // The size checks are ASSERTs because the lines after them index into the vectors.
  ASSERT_EQ(b.front_matter.size(), 1u);
  EXPECT_EQ(b.front_matter[0].text, "Tytuł książki");
  EXPECT_EQ(b.front_matter[0].meta.value("przedtekst", false), true);
  ASSERT_EQ(b.chapters.size(), 2u);
  const auto& blocks = b.chapters[0].blocks;
  // In document order: the heading, the paragraph with the footnote, the dialogue, the scene
  // break, the table and the picture. The second heading starts the next chapter.
  ASSERT_EQ(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].type, BlockType::CHAPTER);
  EXPECT_EQ(blocks[0].text, "Rozdział pierwszy");
  // \x02 opens and closes italics, \x03 does the same for bold, and \x04 is the anchor of the
  // footnote, whose text is kept apart in meta["przypisy"]. When changing the words, mind that a
  // hex escape swallows a following letter from a to f.
  EXPECT_EQ(blocks[1].text, "Zwykły tekst z \x02kursywą\x02 i \x03pogrubieniem\x03.\x04");
  EXPECT_EQ(blocks[1].meta["przypisy"], util::ojson::parse("[\"Treść \\u0002przypisu\\u0002.\"]"));
  EXPECT_EQ(blocks[2].type, BlockType::DIALOGUE);
  EXPECT_EQ(blocks[3].type, BlockType::SCENE_BREAK);
  EXPECT_EQ(blocks[4].type, BlockType::TABLE);
  EXPECT_EQ(blocks[4].meta["wiersze"], util::ojson::parse("[[\"A\",\"B\"]]"));
  EXPECT_EQ(blocks[5].type, BlockType::IMAGE);
  ASSERT_TRUE(blocks[5].obraz());
  EXPECT_EQ(blocks[5].ilustracja->alt, "Opis obrazka");
  EXPECT_EQ(blocks[5].ilustracja->px_w, 40);
  EXPECT_EQ(blocks[5].ilustracja->px_h, 20);
  // 5 cm by 2.5 cm is 50 by 25 mm; the tolerance leaves room for rounding when the size is
  // converted between units.
  EXPECT_NEAR(blocks[5].ilustracja->szer_mm, 50.0, 0.02);
  EXPECT_NEAR(blocks[5].ilustracja->wys_mm, 25.0, 0.02);
  EXPECT_EQ(b.chapters[1].title, "Rozdział drugi");
  // The summary is the last warning. Anything LibreOffice's output may have triggered before it is
  // not checked here.
  EXPECT_EQ(b.warnings.back(), "Import DOCX: 2 rozdziały.");

  // A file LibreOffice cannot load: it says so and exits 0, leaving no DOCX behind.
  std::filesystem::path broken = dir.path() / "zepsuty.odt";
  // The signature of a ZIP entry followed by 200 filler bytes: it begins like an ODT package but
  // contains nothing that can be unpacked.
  util::write_atomic(broken, std::string("PK\x03\x04", 4) + std::string(200, '\x7f'));
  try {
    import_docx(broken);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) { EXPECT_STREQ(e.what(), "Konwersja do DOCX nie powiodła się."); }
}

TEST(DocxConvert, MissingLibreOfficeIsANotFoundError) {
  util::TempDir dir;
  std::filesystem::path manuscript = dir.path() / "szkic.rtf";
  util::write_atomic(manuscript, "{\\rtf1 tekst}");
  // getenv returns a pointer into the environment, which setenv may invalidate, so the value is
  // copied before PATH is replaced.
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  // The folder holds nothing but szkic.rtf, so the search for soffice comes up empty even where
  // LibreOffice is installed.
  setenv("PATH", dir.path().c_str(), 1);
  try {
    import_docx(manuscript);
    // ADD_FAILURE records the failure without leaving the test, so PATH is still put back at the
    // end; FAIL would return at once.
    ADD_FAILURE() << "no error";
  } catch (const NotFoundError& e) {
    // The author's file and what to do, not only the program's name.
    const std::string said = e.what();
    for (const char* part : {"„szkic.rtf”", "formacie RTF", "Zainstaluj LibreOffice", "zapisz rękopis jako DOCX"})
      EXPECT_NE(said.find(part), std::string::npos) << said;
  }
  // The environment belongs to the whole process, so tests that run later would otherwise miss
  // their programs too.
  setenv("PATH", saved.c_str(), 1);
}
