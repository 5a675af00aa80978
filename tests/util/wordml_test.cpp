#include "util/wordml.hpp"

#include <gtest/gtest.h>

#include <map>

#include "util/image.hpp"

using namespace tarvo::util;
using namespace tarvo::util::wordml;

namespace {

// A package from parts given by hand.
std::string package(const std::map<std::string, std::string>& parts) {
  ZipWriter z;
  for (const auto& [name, bytes] : parts) z.add(name, bytes);
  return z.bytes();
}

const char* kRootRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"word/document.xml\"/></Relationships>";

}  // namespace

TEST(WordML, ResolvesTargetsOnlyInsideThePackage) {
  struct Case {
    const char* source;
    const char* target;
    const char* part;
  } cases[] = {
      {"word/document.xml", "media/image1.png", "word/media/image1.png"},
      {"word/document.xml", "/word/media/a.png", "word/media/a.png"},
      {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word/document.xml", "./media//b%20c.png", "word/media/b c.png"},
      {"word/document.xml", "media\\d.png", "word/media/d.png"},
      {"word/document.xml", "../../etc/passwd", ""},
      {"word/document.xml", "file:///etc/passwd", ""},
      {"word/document.xml", "http://example.com/a.png", ""},
      {"word/document.xml", "//server/share/a.png", ""},
      {"word/document.xml", "C:/Windows/a.png", ""},
      {"", "word/document.xml", "word/document.xml"},
      {"word/document.xml", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_target(c.source, c.target), c.part) << c.target;
}

TEST(WordML, WriterOutputReadsBack) {
  Writer w;
  w.core.title = "Próba & <test>";
  w.core.creator = "Ala Kot";
  w.core.language = "pl";
  w.add_heading("Rozdział pierwszy", 1);
  Paragraph& p = w.add_paragraph();
  RunProps italic;
  italic.italic = true;
  RunProps upright;
  upright.italic = false;
  p.run("Zwykły ", upright).run("kursywa", italic).run(" i\tdalej\nnowy wiersz");
  Note& n = w.add_footnote();
  n.add_paragraph().run("Treść przypisu.");
  p.footnote_ref(n.id());
  Note& e = w.add_endnote();
  e.add_paragraph().run("Przypis końcowy.");
  p.endnote_ref(e.id());
  p.hyperlink("https://example.com/?a=1&b=2", "link");
  std::string png = image::Image::solid(4, 3, 3, 200).to_png();
  Image img = w.add_image(png, "png");
  w.add_paragraph().picture(img, 50, 25, "Opis \"obrazka\"");
  Table& t = w.add_table();
  Row& r1 = t.add_row();
  r1.add_cell("A").grid_span = 2;
  Row& r2 = t.add_row();
  r2.add_cell("B");
  r2.add_cell("C");
  int list = w.add_numbered_list();
  ParaProps item;
  item.style = "ListParagraph";
  item.num_id = list;
  w.add_paragraph("punkt", item);
  w.add_page_break();

  Document d = Document::from_bytes(w.to_bytes());
  EXPECT_EQ(d.main_part(), "word/document.xml");
  EXPECT_EQ(d.core().title, "Próba & <test>");
  EXPECT_EQ(d.core().creator, "Ala Kot");
  EXPECT_EQ(d.core().language, "pl");
  EXPECT_TRUE(d.problems().empty());

  pugi::xml_node body = d.body();
  pugi::xml_node h = body.child("w:p");
  const Style* hs = d.styles().paragraph_style(h);
  ASSERT_NE(hs, nullptr);
  EXPECT_EQ(hs->name, "Heading 1");  // stored as the built-in "heading 1"
  pugi::xml_node para = h.next_sibling("w:p");
  EXPECT_EQ(d.styles().paragraph_style(para)->name, "Normal");

  // The explicit upright run says so; the italic one is on.
  pugi::xml_node run1 = para.child("w:r");
  EXPECT_FALSE(on_off(run1.child("w:rPr").child("w:i")));
  EXPECT_TRUE(run1.child("w:rPr").child("w:i"));
  EXPECT_TRUE(on_off(run1.next_sibling("w:r").child("w:rPr").child("w:i")));
  EXPECT_EQ(std::string(run1.child("w:t").text().get()), "Zwykły ");

  // Notes, picture and hyperlink relationships.
  std::map<std::string, const Relationship*> by_kind;
  for (const Relationship& r : d.relationships()) by_kind[std::string(rel_kind(r.type))] = &r;
  ASSERT_TRUE(by_kind.count("footnotes"));
  ASSERT_TRUE(by_kind.count("endnotes"));
  ASSERT_TRUE(by_kind.count("image"));
  ASSERT_TRUE(by_kind.count("hyperlink"));
  EXPECT_TRUE(by_kind["hyperlink"]->external);
  EXPECT_FALSE(d.part_of(*by_kind["hyperlink"]).has_value());
  auto pic = d.part_of(*by_kind["image"]);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->bytes, png);
  EXPECT_EQ(pic->content_type, "image/png");
  auto notes = d.part_of(*by_kind["footnotes"]);
  ASSERT_TRUE(notes);
  xml::Document nx = parse_part(notes->bytes, notes->name);
  int count = 0;
  for (pugi::xml_node f = nx.root().child("w:footnote"); f; f = f.next_sibling("w:footnote")) ++count;
  EXPECT_EQ(count, 3);  // two separators and the note

  pugi::xml_node drawing = xml::first_descendant(body, "w:drawing");
  ASSERT_TRUE(drawing);
  EXPECT_EQ(std::string(xml::first_descendant(drawing, "wp:extent").attribute("cx").value()), "1800000");
  EXPECT_EQ(std::string(xml::first_descendant(drawing, "wp:docPr").attribute("descr").value()), "Opis \"obrazka\"");
  EXPECT_EQ(std::string(xml::first_descendant(drawing, "a:blip").attribute("r:embed").value()), by_kind["image"]->id);

  pugi::xml_node tbl = body.child("w:tbl");
  ASSERT_TRUE(tbl);
  EXPECT_EQ(std::string(tbl.child("w:tr").child("w:tc").child("w:tcPr").child("w:gridSpan").attribute("w:val").value()),
            "2");

  pugi::xml_node li = tbl.next_sibling("w:p");
  int num_id = std::stoi(li.child("w:pPr").child("w:numPr").child("w:numId").attribute("w:val").value());
  const NumberingLevel* lvl = d.numbering().level(num_id, 0);
  ASSERT_NE(lvl, nullptr);
  EXPECT_EQ(lvl->format, "decimal");
  EXPECT_EQ(lvl->text, "%1.");
}

TEST(WordML, ReadsOtherPrefixesStrictNamespacesAndAlternateContent) {
  std::string doc =
      "<x:document xmlns:x=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
      "xmlns:m=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><x:body>"
      "<x:p><x:r><x:t>a</x:t></x:r></x:p>"
      "<m:AlternateContent><m:Choice Requires=\"wps\"><x:p><x:r><x:t>nowe</x:t></x:r></x:p></m:Choice>"
      "<m:Fallback><x:p><x:r><x:t>stare</x:t></x:r></x:p></m:Fallback></m:AlternateContent>"
      "</x:body></x:document>";
  Document d = Document::from_bytes(package({{"_rels/.rels", kRootRels}, {"word/document.xml", doc}}));
  std::vector<std::string> texts;
  for (pugi::xml_node p = d.body().child("w:p"); p; p = p.next_sibling("w:p"))
    texts.push_back(p.child("w:r").child("w:t").text().get());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "stare"}));
  EXPECT_FALSE(d.body().child("mc:AlternateContent"));
}

TEST(WordML, UnreadablePackagesAreErrors) {
  EXPECT_THROW(Document::from_bytes("%PDF-1.7 to nie jest DOCX"), DocxError);
  // A ZIP without a main document part (an ODT, say).
  EXPECT_THROW(Document::from_bytes(package({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                             {"content.xml", "<office:document-content/>"}})),
               DocxError);
  // Damaged XML in the main part.
  try {
    Document::from_bytes(package({{"_rels/.rels", kRootRels}, {"word/document.xml", "<w:document><w:body>"}}));
    FAIL();
  } catch (const DocxError& e) { EXPECT_NE(std::string(e.what()).find("uszkodzony"), std::string::npos) << e.what(); }
  // Without package relationships the usual main part is still found.
  Document d = Document::from_bytes(
      package({{"word/document.xml",
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                "<w:body/></w:document>"}}));
  EXPECT_TRUE(d.body());
}

TEST(WordML, DamagedSecondaryPartsAreReportedNotFatal) {
  Writer w;
  w.add_paragraph("tekst");
  auto parts = w.parts();
  std::map<std::string, std::string> m(parts.begin(), parts.end());
  m["word/styles.xml"] = "<w:styles><w:style";
  m["docProps/core.xml"] = "<<<";
  Document d = Document::from_bytes(package(m));
  EXPECT_EQ(d.styles().size(), 0u);
  EXPECT_EQ(d.problems().size(), 2u);
  EXPECT_EQ(d.styles().paragraph_style(d.body().child("w:p")), nullptr);
}

TEST(WordML, RelationshipsLeavingThePackageAreNotFollowed) {
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdA\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"../../../../etc/passwd\"/>"
      "<Relationship Id=\"rIdB\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"file:///etc/passwd\" TargetMode=\"External\"/>"
      "<Relationship Id=\"rIdC\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"MEDIA/Obraz.PNG\"/></Relationships>";
  Document d = Document::from_bytes(
      package({{"_rels/.rels", kRootRels},
               {"word/_rels/document.xml.rels", rels},
               {"word/media/obraz.png", "x"},
               {"word/document.xml",
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                "<w:body/></w:document>"}}));
  EXPECT_FALSE(d.related_part("rIdA"));
  EXPECT_FALSE(d.related_part("rIdB"));
  EXPECT_FALSE(d.related_part("brak"));
  auto c = d.related_part("rIdC");  // part names ignore letter case
  ASSERT_TRUE(c);
  EXPECT_EQ(c->bytes, "x");
}
