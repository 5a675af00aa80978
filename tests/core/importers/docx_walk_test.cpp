// The DOCX document walk: metadata, chapter level, front matter, block kinds, closing warnings, and
// files that are damaged or not what their name says.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <algorithm>

#include "core/importers/docx_in.hpp"
#include "core/importers/docx_in_detail.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/wordml.hpp"

#include "../../support/sample_book.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;
namespace wml = tarvo::util::wordml;

namespace {

// Writes small DOCX files with the WordprocessingML writer, imports them and compares the
// resulting Book with what the walk should make of them. Most tests fill a Docx, call its import()
// and flatten the Book with outline() and line(), so that one comparison covers chapters, block
// kinds, levels and order together. Warnings are usually compared as a whole list, which checks
// their order and also that no others were raised. The style level rule is tested by a direct
// call, and damaged archives are written as raw bytes without the helper.
const std::string kSummary = "Import DOCX: ";
// Expected ahead of the summary when headings were guessed in a document without heading styles.
// Plain text in which no heading was guessed does not raise it.
const std::string kNoStyles =
    "Rękopis nie używa stylów nagłówkowych — podział na rozdziały wykryty heurystycznie, sprawdź podgląd.";

using test_support::readable_marks;

// One block as one line, for example "chapter1 XV @0.70" or "para Tekst.". The level is shown for
// CHAPTER blocks, and a block without text, such as a table or a picture, shows its kind alone.
std::string line(const Block& b) {
  std::string s = std::string(block_type_value(b.type));
  if (b.type == BlockType::CHAPTER) s += std::to_string(b.level);
  if (!b.text.empty()) s += " " + readable_marks(b.text);
  // Full confidence is left out, so an "@" in an outline marks a heading that was guessed.
  // to_string gives "0.950000", and its first four characters are "0.95".
  if (b.confidence != 1.0) s += " @" + std::to_string(b.confidence).substr(0, 4);
  return s;
}

// "== title" for every chapter, then one line per block; front matter under "== (przed)".
std::vector<std::string> outline(const Book& book) {
  std::vector<std::string> out;
  // The "== (przed)" line is missing when there is no front matter, so an outline that starts with
  // a chapter also proves that there was none.
  if (!book.front_matter.empty()) {
    out.push_back("== (przed)");
    for (const Block& b : book.front_matter) out.push_back(line(b));
  }
  for (const Chapter& c : book.chapters) {
    out.push_back("== " + c.title);
    for (const Block& b : c.blocks) out.push_back(line(b));
  }
  return out;
}

// A document under construction together with the folder it is saved in. Tests use para() and
// empty() for the common cases and go to w directly for tables, notes, pictures, raw XML and core
// properties.
struct Docx {
  util::TempDir dir;
  wml::Writer w;

  // Takes the style id, "Heading1", not the display name "Heading 1". The paragraph is returned so
  // that a test can append runs, note references or pictures to it.
  wml::Paragraph& para(const std::string& text, const std::string& style = "") {
    wml::ParaProps pp;
    pp.style = style;
    return w.add_paragraph(text, pp);
  }
  void empty() { w.add_paragraph(); }
  // The file name matters: when the properties give no title, its stem becomes the book's title,
  // here "rekopis".
  Book import(const std::string& name = "rekopis.docx") {
    std::filesystem::path p = dir.path() / name;
    w.save(p);
    return import_docx(p);
  }
};

}  // namespace

TEST(DocxWalk, StyleLevels) {
  // Case, Polish diacritics and the space before the number make no difference, but the name has
  // to begin with the heading word: "Mój nagłówek 1" is no heading. One digit is read, so "Heading
  // 12" gives 1. A title, a subtitle or a bare "heading" counts as level 1. nullopt means no
  // heading style at all, which is not the same as the 0 of "Heading 0".
  struct Case {
    const char* name;
    std::optional<int> level;
  } cases[] = {{"Heading 1", 1},
               {"heading 3", 3},
               {"Heading3", 3},
               {"Heading 12", 1},
               {"NAGŁÓWEK 2", 2},
               {"nagłówek 2", 2},
               {"Naglowek 4", 4},
               {"Title", 1},
               {"Subtitle", 1},
               {"Tytuł", 1},
               {"Podtytuł", 1},
               {"heading", 1},
               {"Heading 0", 0},
               {"Normal", std::nullopt},
               {"Mój nagłówek 1", std::nullopt},
               {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(_style_level(c.name), c.level) << c.name;
}

// Five Heading1 paragraphs against three Heading2 with text: level 1 opens the chapters, and the
// deeper headings stay inside them as blocks.
TEST(DocxWalk, ChapterLevelAndSubheadings) {
  Docx d;
  for (int i = 1; i <= 5; ++i) {
    d.para("Rozdział " + std::to_string(i), "Heading1");
    d.para("Tekst rozdziału " + std::to_string(i) + ".");
    // Just the first three chapters get a scene, so chapter 1 has three blocks: heading, text and
    // subheading.
    if (i <= 3) d.para("Scena " + std::to_string(i), "Heading2");
  }
  d.para("Rozdział 7");    // looks like a heading, but this manuscript uses heading styles
  d.para("", "Heading2");  // blank heading paragraphs count only as empty paragraphs
  d.para("", "Heading2");
  Book b = d.import();
  ASSERT_EQ(b.chapters.size(), 5u);
  EXPECT_EQ(outline(b)[0], "== Rozdział 1");
  EXPECT_EQ(b.chapters[0].blocks.size(), 3u);
  // A subheading is a CHAPTER block too, told apart by its level; it does not start an entry in
  // b.chapters.
  EXPECT_EQ(line(b.chapters[0].blocks[2]), "chapter2 Scena 1");
  EXPECT_EQ(line(b.chapters[4].blocks.back()), "para Rozdział 7");
  EXPECT_TRUE(b.front_matter.empty());
  // The exact list also shows that the warning about missing heading styles was not raised. The
  // noun follows Polish plurals: 1 rozdział, 2 rozdziały, 5 or 0 rozdziałów.
  EXPECT_EQ(b.warnings, (std::vector<std::string>{kSummary + "5 rozdziałów."}));
}

TEST(DocxWalk, FrontMatterEndsAtTheFirstChapterHeading) {
  Docx d;
  d.w.core.title = "  Powieść  ";
  d.w.core.creator = "  Jan Autor ";
  d.w.core.language = "pl-PL";
  // Subtitle and Title count as level 1 by name, yet before the first chapter heading they stay
  // front matter and become plain paragraphs.
  d.para("Jan Autor", "Subtitle");
  d.para("Powieść o wszystkim", "Title");
  d.empty();
  wml::ParaProps centred;
  centred.align = wml::Align::Center;
  // Bold and centring of a front matter line are expected as flags in its meta, besides the
  // "przedtekst" flag the other lines carry as well.
  d.w.add_paragraph(centred).run("Dla Ani", [] {
    wml::RunProps r;
    r.bold = true;
    return r;
  }());
  // The note is created first because the reference in the paragraph needs its id.
  wml::Note& motto = d.w.add_footnote();
  motto.add_paragraph().run("Źródło motta.");
  d.para("Motto z przypisem").footnote_ref(motto.id());
  d.para("* * *");
  d.w.add_table().add_row().add_cell("Spis postaci");
  d.para("Tom pierwszy", "Heading1");  // level 1: not deeper than 2, so it opens the first chapter
  for (int i = 1; i <= 4; ++i) {
    d.para("Część " + std::to_string(i), "Heading2");
    d.para("Tekst " + std::to_string(i));
  }
  d.para("Posłowie", "Title");  // after the first chapter a title style opens a chapter
  d.para("Koniec.");
  Book b = d.import();
  EXPECT_EQ(b.meta.title, "Powieść");
  EXPECT_EQ(b.meta.author, "Jan Autor");
  EXPECT_EQ(b.meta.language, "pl-PL");

  // Seven items stand before "Tom pierwszy", but the empty paragraph leaves no block.
  ASSERT_EQ(b.front_matter.size(), 6u);
  for (const Block& blk : b.front_matter) EXPECT_EQ(blk.meta.value("przedtekst", false), true) << line(blk);
  EXPECT_EQ(line(b.front_matter[0]), "para Jan Autor");
  // Comparing the dumped text makes the order of the keys part of the expectation.
  EXPECT_EQ(b.front_matter[2].meta.dump(), "{\"przedtekst\":true,\"pogrubiony\":true,\"wysrodkowany\":true}");
  EXPECT_EQ(line(b.front_matter[3]), "para Motto z przypisem");  // the anchor is dropped
  EXPECT_EQ(line(b.front_matter[4]), "para * * *");              // a scene-break line is front matter here
  EXPECT_EQ(line(b.front_matter[5]), "table");
  EXPECT_EQ(b.front_matter[5].meta["wiersze"], util::ojson::parse("[[\"Spis postaci\"]]"));

  // Heading 2 is the chapter level here: every "Część" opens a chapter.
  ASSERT_EQ(b.chapters.size(), 6u);
  // Index 0 is the "== (przed)" line and 1 to 6 are the front matter blocks, so 7 is the first
  // chapter's title.
  EXPECT_EQ(outline(b)[7], "== Tom pierwszy");
  // "Część 1" follows "Tom pierwszy" directly, which leaves that chapter with its own heading and
  // nothing else.
  EXPECT_EQ(b.chapters[0].blocks.size(), 1u);
  // A heading that opens a chapter is recorded as level 1 even though its style here is Heading 2.
  EXPECT_EQ(line(b.chapters[1].blocks[0]), "chapter1 Część 1");
  EXPECT_EQ(b.chapters[5].title, "Posłowie");
  EXPECT_EQ(b.warnings, (std::vector<std::string>{
                            "Przypis przed pierwszym rozdziałem został pominięty — przenieś go do zwykłego akapitu.",
                            kSummary + "6 rozdziałów."}));
}

// A document saved without a title in its properties takes author and title from the lines before
// its first chapter when they name both; the lines stay its opening page.
TEST(DocxWalk, ATitleBlockNamesAuthorAndTitleWhenThePropertiesDoNot) {
  // Each row gives the title property, the lines before the first chapter and the expected title,
  // author and subtitle. In the first row the ISBN line is passed over, so "Tom I" still becomes
  // the subtitle.
  struct Case {
    const char* props_title;
    std::vector<std::string> front;
    const char* title;
    const char* author;
    const char* subtitle;
  } cases[] = {
      {"", {"Bolesław Prus", "Lalka", "ISBN 978-83-288-2673-1", "Tom I"}, "Lalka", "Bolesław Prus", "Tom I"},
      {"", {"Bolesław Prus", "Lalka"}, "Lalka", "Bolesław Prus", ""},
      // The properties' title holds; the lines stay as they are.
      {"Powieść", {"Bolesław Prus", "Lalka"}, "Powieść", "Autor nieznany", ""},
      // Without an author before it a line may be a dedication: the file name stays the title.
      {"", {"Dla Marty"}, "rekopis", "Autor nieznany", ""},
      {"", {"Lalka", "Tom I"}, "rekopis", "Autor nieznany", ""},
      // A sentence is no title block.
      {"", {"Bolesław Prus", "Był sobie raz kupiec."}, "rekopis", "Autor nieznany", ""},
  };
  for (const Case& c : cases) {
    Docx d;
    d.w.core.title = c.props_title;
    for (const std::string& l : c.front) d.para(l);
    // Two headings of the same style make it the chapter style, so the lines above are front
    // matter. With a single one they would land in a chapter of their own, as the next test shows.
    d.para("I. Jak wygląda firma", "Heading1");
    d.para("W początkach roku 1878 warszawscy kupcy interesowali się sklepem.");
    d.para("II. Rządy starego subiekta", "Heading1");
    d.para("Od roku mieszkał w tym pokoju.");
    Book b = d.import();
    const std::string name = c.front.front();
    EXPECT_EQ(b.meta.title, c.title) << name;
    EXPECT_EQ(b.meta.author, c.author) << name;
    EXPECT_EQ(b.meta.subtitle, c.subtitle) << name;
    // The creator property is not set in any row, so an author other than the default can only
    // have come from the text, and the flag has to say so.
    EXPECT_EQ(b.autor_z_tekstu, std::string(c.author) != "Autor nieznany") << name;
    // Lines that gave the author or the title are copied, not moved: four lines in, four front
    // matter blocks out.
    EXPECT_EQ(b.front_matter.size(), c.front.size()) << name;
    EXPECT_EQ(b.chapters.size(), 2u) << name;
  }
}

// With a single styled heading, the text before it is not taken as front matter but goes into an
// implied chapter named "Początek".
TEST(DocxWalk, OneStyledHeadingOpensAChapterWithoutFrontMatter) {
  Docx d;
  d.para("Wstęp bez stylu.");
  d.para("Rozdział jedyny", "Heading1");
  d.para("Rozdział 7");  // no style used twice: the heuristic still judges unstyled lines
  // Without a title property the file name is used, with underscores turned into spaces. Author
  // and language fall back to their defaults.
  Book b = d.import("Moja_powiesc.docx");
  EXPECT_EQ(b.meta.title, "Moja powiesc");
  EXPECT_EQ(b.meta.author, "Autor nieznany");
  EXPECT_EQ(b.meta.language, "pl");
  EXPECT_EQ(outline(b),
            (std::vector<std::string>{"== Początek", "para Wstęp bez stylu.", "== Rozdział jedyny",
                                      "chapter1 Rozdział jedyny", "== Rozdział 7", "chapter1 Rozdział 7 @0.95"}));
}

// The confidence depends on the pattern: 0.95 for "Rozdział" with a number, 0.85 for "1. Początek"
// and 0.70 for a Roman numeral alone, which also needs an empty paragraph before it.
TEST(DocxWalk, HeuristicHeadingsWithoutStyles) {
  Docx d;
  // A placeholder title counts as none, so the stem "szkic" is expected in its place.
  d.w.core.title = "Untitled Document";
  // A creator made of spaces ends as an empty author, unlike a creator that was not set, which
  // gives "Autor nieznany".
  d.w.core.creator = "   ";
  d.para("Rozdział 3. Powrót");
  d.para("Tekst.");
  d.para("XIV");  // 0.7 without an empty paragraph before it: body text
  d.empty();
  d.para("XV");  // with one: a heading
  d.para("— Tak — odparł.");
  wml::RunProps bold;
  bold.bold = true;
  d.w.add_paragraph().run("Rozdział 4", bold);  // begins with the bold mark: no pattern matches
  wml::RunProps it;
  it.italic = true;
  d.w.add_paragraph().run("—", it).run(" Nie wiem.");  // an italic dash is no dialogue dash
  d.empty();
  d.para("1. Początek");
  d.para("Tekst końcowy.");
  d.w.add_paragraph().run("* * *", bold);  // bold scene-break line: a paragraph
  d.para("* * *");
  Book b = d.import("szkic.docx");
  EXPECT_EQ(b.meta.title, "szkic");
  EXPECT_EQ(b.meta.author, "");
  EXPECT_EQ(outline(b),
            (std::vector<std::string>{
                "== Rozdział 3. Powrót", "chapter1 Rozdział 3. Powrót @0.95", "para Tekst.", "para XIV", "== XV",
                "chapter1 XV @0.70", "dialogue — Tak — odparł.", "para <b>Rozdział 4<b>", "para <i>—<i> Nie wiem.",
                "== 1. Początek", "chapter1 1. Początek @0.85", "para Tekst końcowy.", "para <b>* * *<b>", "scene"}));
  // A guessed heading carries a note of its own, so the doubt is visible on the block and not just
  // in the book's warnings.
  EXPECT_EQ(b.chapters[1].blocks[0].notes, (std::vector<std::string>{"nagłówek bez stylu — rozpoznany po wyglądzie"}));
  EXPECT_EQ(b.warnings, (std::vector<std::string>{kNoStyles, kSummary + "3 rozdziały."}));
}

TEST(DocxWalk, ClosingWarningsForOneChapterAndForNothing) {
  Docx one;
  // Text without any heading still makes one chapter, and since no heading was guessed the summary
  // stands alone.
  one.para("Sam tekst.");
  EXPECT_EQ(one.import().warnings, (std::vector<std::string>{kSummary + "1 rozdział."}));
  Docx nothing;
  nothing.empty();
  // A paragraph of spaces counts as empty. A document with nothing else imports as a book without
  // chapters, not as an error.
  nothing.para("   ");
  Book b = nothing.import();
  EXPECT_TRUE(b.chapters.empty());
  EXPECT_EQ(b.warnings, (std::vector<std::string>{kSummary + "0 rozdziałów."}));
}

TEST(DocxWalk, BlockKindsPicturesCaptionsAndNotes) {
  Docx d;
  std::string png = util::image::Image::solid(10, 10, 3, 50).to_png();
  wml::Image img = d.w.add_image(png, "png");
  d.para("Pierwszy", "Heading1");
  // The Quote style is stronger than the leading dash, which would otherwise make this line
  // dialogue.
  d.para("— Cytat z myślnikiem.", "Quote");
  d.para("Punkt listy", "ListParagraph");
  int list = d.w.add_numbered_list();
  wml::ParaProps numbered;
  numbered.num_id = list;
  // Numbering without a list style does not make a list item; the dash decides, and the line
  // becomes dialogue.
  d.w.add_paragraph("— Numerowany bez stylu listy", numbered);
  d.para("Podpis bez obrazka", "Caption");
  // The caption right after a picture is taken into the picture's podpis. A second caption, like
  // the one before the picture, remains a paragraph.
  d.w.add_paragraph().picture(img, 20, 20, "opis");
  wml::Note& n = d.w.add_footnote();
  n.add_paragraph().run("w podpisie");
  d.para("Podpis obrazka", "Caption").footnote_ref(n.id());
  d.para("Drugi podpis", "Caption");
  d.w.add_table().add_row().add_cell("  ");  // blank table: no block
  wml::Note& a = d.w.add_footnote();
  a.add_paragraph().run("Przypis A.");
  wml::Note& bn = d.w.add_footnote();
  bn.add_paragraph().run("Przypis B.");
  wml::Paragraph& body = d.para("Akapit");
  body.footnote_ref(a.id()).run(" i dalej").footnote_ref(bn.id());
  wml::Paragraph& heading = d.para("Drugi", "Heading1");
  // The same two notes are referenced again from a heading, where they are dropped; the body
  // paragraph above keeps both of its own.
  heading.footnote_ref(a.id()).footnote_ref(bn.id());
  // A picture inside a heading becomes a block of its own after the heading.
  heading.picture(img, 5, 5);
  d.para("Tekst.");
  Book b = d.import();

  EXPECT_EQ(outline(b),
            (std::vector<std::string>{
                "== Pierwszy", "chapter1 Pierwszy", "quote — Cytat z myślnikiem.", "li Punkt listy",
                "dialogue — Numerowany bez stylu listy", "para Podpis bez obrazka", "image", "para Drugi podpis",
                "para Akapit<n> i dalej<n>", "== Drugi", "chapter1 Drugi", "image", "para Tekst."}));
  // Block 5 of the chapter: the heading is 0, then come the quote, the list item, the dialogue and
  // the lone caption.
  const Block& pic = b.chapters[0].blocks[5];
  ASSERT_TRUE(pic.obraz());
  EXPECT_EQ(pic.ilustracja->podpis, "Podpis obrazka");
  EXPECT_EQ(pic.ilustracja->alt, "opis");
  EXPECT_EQ(b.chapters[0].blocks[7].meta["przypisy"], util::ojson::parse("[\"Przypis A.\",\"Przypis B.\"]"));
  EXPECT_EQ(b.chapters[1].title, "Drugi");
  // Both references dropped from the heading are reported by a single warning.
  EXPECT_EQ(b.warnings,
            (std::vector<std::string>{"Przypis w podpisie obrazka został pominięty — przenieś go do zwykłego akapitu.",
                                      "Przypis w tytule rozdziału został pominięty — przenieś go do zwykłego akapitu.",
                                      kSummary + "2 rozdziały."}));
}

TEST(DocxWalk, ContentControlsTrackedChangesAndEndnotes) {
  Docx d;
  // A content control marked as a table of contents is left out with its text; the outline below
  // starts directly with "Jeden".
  d.w.add_raw(
      "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Table of Contents\"/></w:docPartObj></w:sdtPr>"
      "<w:sdtContent><w:p><w:r><w:t>Spis treści 1</w:t></w:r></w:p></w:sdtContent></w:sdt>");
  d.para("Jeden", "Heading1");
  // Any other content control is transparent: the paragraph inside it is imported as if it stood
  // in the body.
  d.w.add_raw(
      "<w:sdt><w:sdtPr><w:alias w:val=\"pole\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>W polu.</w:t></w:r>"
      "</w:p></w:sdtContent></w:sdt>");
  // Tracked insertions are taken as accepted and deletions as gone, which leaves "Ala ma kota.".
  d.para("Ala ").raw(
      "<w:ins w:id=\"1\" w:author=\"R\"><w:r><w:t>ma </w:t></w:r></w:ins><w:del w:id=\"2\" "
      "w:author=\"R\"><w:r><w:delText>nie ma </w:delText></w:r></w:del><w:r><w:t>kota.</w:t></w:r>");
  wml::Note& e = d.w.add_endnote();
  e.add_paragraph().run("Na końcu.");
  d.para("Z przypisem końcowym").endnote_ref(e.id());
  d.para("Dwa", "Heading1");
  Book b = d.import();
  EXPECT_EQ(outline(b), (std::vector<std::string>{"== Jeden", "chapter1 Jeden", "para W polu.", "para Ala ma kota.",
                                                  "para Z przypisem końcowym<n>", "== Dwa", "chapter1 Dwa"}));
  // Endnotes end up in the same "przypisy" list as footnotes and leave the same anchor in the
  // text.
  EXPECT_EQ(b.chapters[0].blocks[3].meta["przypisy"], util::ojson::parse("[\"Na końcu.\"]"));
}

TEST(DocxWalk, EveryTextIsNfcAndCountsCodePoints) {
  Docx d;
  // Z with U+0307 and o with U+0301 compose to Ż and ó. The letter ł has no decomposed form, so
  // its usual bytes C5 82 stand here.
  d.w.core.title = "Z\xCC\x87o\xCC\x81\xC5\x82w";  // decomposed
  // The literal is split because in "\x87a" the letter a would be read as part of the hex escape.
  d.para(
      "Ro\xCC\x81z\xCC\x87"
      "a",
      "Heading1");
  d.para("Z\xCC\x87o\xCC\x81\xC5\x82ta\xCC\xA8 ge\xCC\xA8s\xCC\x81");
  Book b = d.import();
  EXPECT_EQ(b.meta.title, "Żółw");
  EXPECT_EQ(b.chapters[0].title, "Róża");
  EXPECT_EQ(b.chapters[0].blocks[1].text, "Żółtą gęś");
  // "Róża" is 4 code points and "Żółtą gęś" is 9 with its space. The title from the properties is
  // not counted.
  EXPECT_EQ(b.char_count(), 4u + 9u);
}

TEST(DocxWalk, BadFilesNeverCrash) {
  util::TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::filesystem::path p = dir.path() / name;
    util::write_atomic(p, bytes);
    return p;
  };
  // Not a ZIP at all (a PDF or text named .docx), an empty file, a cut archive.
  wml::Writer w;
  w.add_paragraph("Tekst");
  // A valid package to start from. Its first half lacks the central directory, which a ZIP keeps
  // at the end.
  std::string good = w.to_bytes();
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"pdf.docx", "%PDF-1.7\n..."}, {"pusty.docx", ""}, {"uciety.docx", good.substr(0, good.size() / 2)}}) {
    EXPECT_THROW(import_docx(write(name, bytes)), wml::DocxError) << name;
  }
  // Malformed XML in the main part, and a main part that inflates like a bomb.
  util::ZipWriter bad_xml, bomb;
  // Both packages copy the valid one and replace the main part alone, so a rejection can be blamed
  // on that part.
  for (auto& [name, bytes] : w.parts()) {
    bad_xml.add(name, name == "word/document.xml" ? "<w:document><w:body><w:p>" : bytes);
    // 20u << 20 is 20 MiB of spaces, a run that deflate shrinks to a tiny fraction of its size.
    bomb.add(name, name == "word/document.xml" ? std::string(20u << 20, ' ') : bytes);
  }
  try {
    import_docx(write("xml.docx", bad_xml.bytes()));
    FAIL();
  } catch (const wml::DocxError& e) {
    // The message has to name the part that could not be parsed.
    EXPECT_NE(std::string(e.what()).find("word/document.xml"), std::string::npos) << e.what();
  }
  EXPECT_THROW(import_docx(write("bomba.docx", bomb.bytes())), wml::DocxError);

  // Content controls nested far deeper than any real document: imported without running away, and
  // the text inside is kept.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<w:sdt><w:sdtContent>";
  deep += "<w:p><w:r><w:t>głęboko</w:t></w:r></w:p>";
  for (int i = 0; i < 5000; ++i) deep += "</w:sdtContent></w:sdt>";
  wml::Writer dw;
  dw.add_raw(deep);
  // A plain paragraph after the nest shows that the walk comes back out and carries on with the
  // body.
  dw.add_paragraph("płytko");
  dw.save(dir.path() / "gleboki.docx");
  Book b = import_docx(dir.path() / "gleboki.docx");
  EXPECT_EQ(outline(b), (std::vector<std::string>{"== Początek", "para głęboko", "para płytko"}));
}

TEST(DocxWalk, TheDocumentsOwnLanguageHoldsOverTheCoreProperties) {
  const std::string polish =
      "Pan Deklewski, fabrykant powozów, który majątek i stanowisko zawdzięczał wytrwałej pracy w jednym fachu, "
      "tudzież radca Węgrowicz, który od dwudziestu lat był członkiem-opiekunem jednego i tego samego Towarzystwa "
      "Dobroczynności, znali S. Wokulskiego najdawniej i najgłośniej przepowiadali mu ruinę.";
  // The names Węgrowicz and Łódź are there on purpose of the last rows: a few Polish letters must
  // not turn an English text into a Polish one.
  const std::string english =
      "Mr Deklewski, a coachbuilder who owed his fortune and position to persistent work in a single trade, and "
      "councillor Węgrowicz, a member of the same Charitable Society for twenty years, had known Wokulski longest "
      "and foretold his ruin most loudly, over their sixth bottle of beer in the eating house in Łódź.";
  struct Case {
    const char* core;
    const char* styles;
    const std::string* text;
    const char* language;
    bool noted;
  };
  // The language of the styles beats the core property when the two name different languages. When
  // they differ in spelling alone, as pl and pl-PL do, the core's form is kept. Without a core
  // language the result is pl, whatever the styles say. The text itself overrules an English mark
  // in the last row.
  const Case cases[] = {
      {"en-US", "pl-PL", &polish, "pl-PL", false},  // what LibreOffice saves: its own locale in the core
      {"pl", "pl-PL", &polish, "pl", false},        // they agree: the core's spelling stays
      {"", "de-DE", &english, "pl", false},         // no core language: Polish, as before
      {"de-DE", "en-GB", &english, "en-GB", false},
      {"en-US", "en-US", &english, "en-US", false},  // English text quoting a Polish name
      {"en-US", "en-US", &polish, "pl", true},       // a Polish text is never English
  };
  for (const Case& c : cases) {
    Docx d;
    d.w.core.language = c.core;
    d.w.default_run.lang = c.styles;
    d.para("Rozdział 1", "Heading1");
    for (int i = 0; i < 3; ++i) d.para(*c.text);
    const Book b = d.import();
    EXPECT_EQ(b.meta.language, c.language) << c.core << " " << c.styles;
    // The whole warning is matched, en-US included, so it can be found just in the row where both
    // marks are English and the text is Polish.
    const bool noted = std::any_of(b.warnings.begin(), b.warnings.end(), [](const std::string& w) {
      return w == "Rękopis jest oznaczony jako en-US, ale tekst jest po polsku — przyjęto język polski.";
    });
    EXPECT_EQ(noted, c.noted) << c.core << " " << c.styles;
  }
}

TEST(DocxWalk, ControlCharactersLeaveTheMetadata) {
  Docx d;
  // The carriage return and the tab become spaces, while the escape character is removed and the
  // printable "[31m" after it stays. The trailing space is trimmed.
  d.w.core.title = "Tytuł\rz\tpowrotem\x1b[31m ";
  // \r\n becomes one space, not two, and the bell character disappears.
  d.w.core.creator = "Jan\r\nKowalski\x07";
  d.para("Tekst.");
  const Book b = d.import();
  EXPECT_EQ(b.meta.title, "Tytuł z powrotem[31m");
  EXPECT_EQ(b.meta.author, "Jan Kowalski");
}
