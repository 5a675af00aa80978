// Paragraph content of DOCX manuscripts: marks, note anchors and texts, appearance, pictures, tables.
#include "../../support/png_chunks.hpp"
#include "../../support/sample_book.hpp"
#include <gtest/gtest.h>
#include <vips/vips8>
#include <zlib.h>

#include <map>

#include "core/importers/docx_in.hpp"
#include "core/importers/docx_in_detail.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/wordml.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;
namespace wml = tarvo::util::wordml;

namespace {

// Declares the w prefix only; a test fragment that needs another prefix has to bring its own
// declaration, as the hyperlink case does with r.
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// A paragraph given as markup, parsed the way the importer parses the main part.
struct Para {
  // Owns the parsed tree. The node p below is just a handle into it, so p may be used only while
  // this Para lives.
  util::xml::Document doc;
  pugi::xml_node p;
  explicit Para(const std::string& inner) {
    doc = wml::parse_part("<w:document " + kW + "><w:body><w:p>" + inner + "</w:p></w:body></w:document>", "t");
    // The root is the w:document element itself, so the path starts at its body.
    p = doc.root().child("w:body").child("w:p");
  }
};

using test_support::readable_marks;

// Encodes an image in memory; the suffix, such as ".png", picks the libvips saver.
std::string save_vips(const vips::VImage& img, const char* suffix) {
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(suffix, &buf, &len);
  // The length is passed explicitly because encoded pictures contain zero bytes, at which a plain
  // C string would end.
  std::string s(static_cast<char*>(buf), len);
  // libvips hands over a buffer allocated by GLib, so it must be released with g_free once the
  // bytes are copied.
  g_free(buf);
  return s;
}

using test_support::be32;
using test_support::chunk;

// A small file that claims a picture of width x height.
std::string huge_png(std::uint32_t width, std::uint32_t height) {
  std::string s = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  // The explicit length keeps the trailing zeros; built from the literal alone, the string would
  // stop at the first of them and the header would be too short.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(s, "IHDR", ihdr);
  // Eight bytes of data are far too few for the claimed picture; its dimensions exist only in the
  // header.
  chunk(s, "IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  chunk(s, "IEND", "");
  return s;
}

}  // namespace

// Every formatted run is wrapped in its own marks, bold outside italic, and neighbouring runs are
// not merged: italic "a" followed by italic "b" keeps four marks. A run with empty text gives no
// marks, but one holding a single space does. An opening and a closing mark look alike because one
// character serves as both.
TEST(DocxContent, RunMarksAndRunText) {
  struct Case {
    const char* xml;
    const char* expected;
  } cases[] = {
      {"<w:r><w:rPr><w:b/><w:i/></w:rPr><w:t>oba</w:t></w:r>", "<b><i>oba<i><b>"},
      {"<w:r><w:rPr><w:i w:val=\"0\"/><w:b/></w:rPr><w:t>tylko b</w:t></w:r>", "<b>tylko b<b>"},
      {"<w:r><w:rPr><w:i w:val=\"false\"/><w:b w:val=\"off\"/></w:rPr><w:t>nic</w:t></w:r>", "nic"},
      {"<w:r><w:rPr><w:i w:val=\"cokolwiek\"/></w:rPr><w:t>x</w:t></w:r>", "<i>x<i>"},
      {"<w:r><w:rPr><w:rStyle w:val=\"Emphasis\"/></w:rPr><w:t>styl znakowy</w:t></w:r>", "styl znakowy"},
      {"<w:r><w:rPr><w:i/></w:rPr><w:t></w:t></w:r>", ""},
      {"<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> </w:t></w:r>", "<i> <i>"},
      {"<w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>b</w:t></w:r>", "<i>a<i><i>b<i>"},
      {"<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:br w:type=\"page\"/><w:t>c</w:t><w:br w:type=\"textWrapping\"/></w:r>",
       "a\nbc\n"},
      {"<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:cr/><w:noBreakHyphen/><w:softHyphen/><w:sym w:char=\"F04A\"/></w:r>",
       "a\tb\n-"},
      {"<w:hyperlink r:id=\"x\" xmlns:r=\"urn:r\"><w:r><w:rPr><w:i/></w:rPr><w:t>link</w:t></w:r></w:hyperlink>"
       "<w:r><w:t> po</w:t></w:r>",
       "<i>link<i> po"},
      // Stray control characters never turn into marks.
      {"<w:r><w:t>a&#x2;b&#x3;c&#x4;d&#x1F;e</w:t></w:r>", "abcde"},
      // Tracked insertions, moves, fields, smart tags and inline content controls are the author's
      // text; deletions and moved-away text are not.
      {"<w:r><w:t>Ala </w:t></w:r><w:ins w:id=\"1\"><w:r><w:t>ma </w:t></w:r></w:ins>"
       "<w:del w:id=\"2\"><w:r><w:delText>nie </w:delText></w:r></w:del>"
       "<w:moveFrom w:id=\"3\"><w:r><w:t>stare </w:t></w:r></w:moveFrom>"
       "<w:moveTo w:id=\"4\"><w:r><w:t>kota</w:t></w:r></w:moveTo>"
       "<w:fldSimple w:instr=\"PAGE\"><w:r><w:t>,</w:t></w:r></w:fldSimple>"
       "<w:smartTag><w:r><w:t> psa</w:t></w:r></w:smartTag>"
       "<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t> i rybki</w:t></w:r></w:sdtContent></w:sdt>",
       "Ala ma kota, psa i rybki"},
  };
  for (const Case& c : cases) {
    Para p(c.xml);
    EXPECT_EQ(readable_marks(_para_text(p.p)), c.expected) << c.xml;
  }
  // Combining letters come out composed.
  Para nfc(
      "<w:r><w:t>Z\xCC\x87"
      "o\xCC\x81\xC5\x82w</w:t></w:r>");
  // Z with U+0307 becomes the single letter Ż, and o with U+0301 becomes ó. Without composition
  // the text would look the same but compare as different.
  EXPECT_EQ(_para_text(nfc.p), "Żółw");
}

namespace {

// A document with footnotes and endnotes, written and read back.
struct NotesDoc {
  wml::Writer w;
  std::map<std::string, int> ids;
  // Serialises the writer and parses the result, so tests see what a reader of the file would see.
  // Nodes belong to the returned document; keep it in a variable while they are used.
  wml::Document open() { return wml::Document::from_bytes(w.to_bytes()); }
};

}  // namespace

// A reference to character zero disappears in any of its spellings, and so do U+007F to U+009F,
// while the text after them stays. U+00A0 and the newline are kept. An escaped ampersand before
// "#0;" makes it ordinary text, so a cleanup must not treat it as a reference.
TEST(DocxContent, NothingAfterANulOrControlIsLost) {
  struct Case {
    const char* xml;
    const char* expected;
  } cases[] = {
      {"<w:r><w:t>Przed&#0;po</w:t></w:r>", "Przedpo"},
      {"<w:r><w:t>a&#x0;b&#00;c&#x000;d</w:t></w:r><w:r><w:t>e</w:t></w:r>", "abcde"},
      {"<w:r><w:t>a&#x7F;b&#127;c&#x80;d&#x85;e&#x9F;f&#xA0;g</w:t></w:r>", "abcdef\u00A0g"},
      // Inside CDATA a reference is plain text.
      {"<w:r><w:t><![CDATA[x&#0;y]]></w:t></w:r>", "x&#0;y"},
      {"<w:r><w:t>a&#10;b&amp;#0;c</w:t></w:r>", "a\nb&#0;c"},
  };
  for (const Case& c : cases) {
    Para p(c.xml);
    EXPECT_EQ(readable_marks(_para_text(p.p)), c.expected) << c.xml;
  }
  // The manuscript that showed it: the rest of the run came back empty.
  Book b = import_docx(std::filesystem::path(TARVO_SOURCE_DIR) / "fuzz/corpus/docx/nul-referencja.docx");
  // These checks stop the test before the indexing below could run past an empty vector.
  ASSERT_FALSE(b.chapters.empty());
  ASSERT_FALSE(b.chapters[0].blocks.empty());
  EXPECT_EQ(b.chapters[0].blocks[0].text, "Przedpo tekst znika. Akapit ma dalszy ciag.");
}

TEST(DocxContent, ItalicAndBoldFromCharacterStyles) {
  wml::Writer w;
  // The flags have three states: true and false are written into the style, while nullopt leaves
  // the matter to the base style. That is how "Mocny" gets its italic from "Emphasis" and "Prosty"
  // switches it off.
  auto character = [&](const std::string& id, std::optional<bool> italic, std::optional<bool> bold,
                       const std::string& based_on = "") {
    wml::StyleDef s;
    s.id = id;
    s.name = id;
    s.type = wml::StyleType::Character;
    s.based_on = based_on;
    s.rpr.italic = italic;
    s.rpr.bold = bold;
    w.set_style(s);
  };
  character("Emphasis", true, std::nullopt);  // as LibreOffice and Word write it
  character("Strong", std::nullopt, true);
  character("Mocny", std::nullopt, true, "Emphasis");    // italic through its base style
  character("Prosty", false, std::nullopt, "Emphasis");  // switched off on the way
  // The two styles name each other as their base. Following the chain has to end, and the run that
  // uses it comes out plain.
  character("Petla1", std::nullopt, std::nullopt, "Petla2");
  character("Petla2", std::nullopt, std::nullopt, "Petla1");
  wml::StyleDef para;
  // The type is not set to Character here. A run that names this style must not become italic,
  // although the style asks for it.
  para.id = "Akapitowy";
  para.name = "Akapitowy";
  para.rpr.italic = true;
  w.set_style(para);
  // The second argument is formatting set on the run itself, and it beats the style: "Emphasis"
  // with false gives plain text.
  auto run = [](const std::string& style, std::optional<bool> italic = std::nullopt) {
    wml::RunProps rp;
    rp.style = style;
    rp.italic = italic;
    return rp;
  };
  w.add_heading("Rozdział", 1);
  wml::Paragraph& p = w.add_paragraph();
  p.run("a ").run("em", run("Emphasis")).run(" ").run("mocne", run("Mocny")).run(" ");
  p.run("prosty", run("Prosty")).run(" ").run("wyłączone", run("Emphasis", false)).run(" ");
  // No style called "Nieznany" is defined, so its run is expected to keep its text without marks.
  p.run("pętla", run("Petla1")).run(" ").run("brak", run("Nieznany")).run(" ");
  p.run("akapitowy", run("Akapitowy")).run(" ").run("gruby", run("Strong"));
  wml::Note& n = w.add_footnote();
  n.add_paragraph().run("w przypisie", run("Emphasis"));
  p.footnote_ref(n.id());
  wml::Table& t = w.add_table();
  t.add_row().add_cell("w tabeli", run("Emphasis"));
  // A title whose runs are bold through their character style counts as bold.
  w.add_paragraph().run("Cały pogrubiony", run("Strong"));
  util::TempDir dir;
  w.save(dir.path() / "style.docx");
  Book b = import_docx(dir.path() / "style.docx");
  ASSERT_EQ(b.chapters.size(), 1u);
  const auto& blocks = b.chapters[0].blocks;
  // The heading, the paragraph, the table and the last paragraph make one block each, in that
  // order; the indexes below depend on it.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(readable_marks(blocks[1].text),
            "a <i>em<i> <b><i>mocne<i><b> prosty wyłączone pętla brak akapitowy <b>gruby<b><n>");
  // Character styles apply inside notes and table cells too. Here the raw \x02 marks are compared,
  // without the readable form.
  EXPECT_EQ(blocks[1].meta["przypisy"][0], "\x02w przypisie\x02");
  EXPECT_EQ(blocks[2].meta["wiersze"][0][0], "\x02w tabeli\x02");
  wml::Document d = wml::Document::open(dir.path() / "style.docx");
  pugi::xml_node last = d.body().last_child().previous_sibling();  // before the section properties
  // Guards the sibling step above: if the writer ended the body differently, the checks below
  // would examine the wrong node.
  ASSERT_STREQ(last.name(), "w:p");
  // With the style table passed in, bold set by the runs' character style counts. The next call
  // leaves the table out, and the same paragraph then reports nothing.
  EXPECT_EQ(_wyglad(last, d.styles().paragraph_style(last), &d.styles()).dump(), "{\"pogrubiony\":true}");
  EXPECT_EQ(_wyglad(last, d.styles().paragraph_style(last)).dump(), "{}");
}

TEST(DocxContent, NotesBecomeAnchorsAndTexts) {
  NotesDoc nd;
  wml::Writer& w = nd.w;
  wml::Note& two = w.add_footnote();  // id 1
  two.add_paragraph().run("Pierwszy akapit ");
  wml::RunProps it;
  it.italic = true;
  // The note's two paragraphs are joined by one space, the white space after the italic run
  // shrinks to a single character, and the space at the end is trimmed.
  two.add_paragraph().run("drugi ", {}).run("kursywą", it).run("\xC2\xA0 koniec. ");
  wml::Note& empty = w.add_footnote();  // id 2: no text
  (void)empty;
  wml::Note& end = w.add_endnote();  // id 1 as well, told apart by kind
  end.add_paragraph().run("Końcowy.");

  wml::Paragraph& p = w.add_paragraph();
  p.run("Tekst");
  // The reference and the text share one run, so the anchor must not swallow what follows it.
  p.raw("<w:r><w:footnoteReference w:id=\"1\"/><w:t>po odnośniku</w:t></w:r>");
  p.endnote_ref(1);
  p.footnote_ref(2);                                       // empty note: nothing
  p.raw("<w:r><w:footnoteReference w:id=\"99\"/></w:r>");  // missing note: nothing
  w.add_paragraph().footnote_ref(1);

  wml::Document d = nd.open();
  // The key is the kind together with the id, because a footnote and an endnote may both have id
  // 1.
  NoteMap noty = _noty(d);
  EXPECT_EQ(noty.at({"footnote", "1"}), "Pierwszy akapit drugi \x02kursywą\x02 koniec.");
  EXPECT_EQ(noty.at({"endnote", "1"}), "Końcowy.");
  // An empty note stays in the map with an empty text. It is the paragraph reader that leaves out
  // its anchor.
  EXPECT_EQ(noty.at({"footnote", "2"}), "");
  EXPECT_FALSE(noty.count({"footnote", "-1"}));  // separators contribute nothing
  EXPECT_FALSE(noty.count({"footnote", "0"}));

  pugi::xml_node para = d.body().child("w:p");
  std::vector<std::string> przypisy;
  // Texts are collected in the order of their anchors, and dropped references add neither. Of the
  // four references two survive, so there are two anchors and two texts; the n-th anchor belongs
  // to the n-th text.
  EXPECT_EQ(readable_marks(_para_text(para, &noty, &przypisy)), "Tekst<n>po odnośniku<n>");
  EXPECT_EQ(przypisy, (std::vector<std::string>{noty.at({"footnote", "1"}), "Końcowy."}));
  // Without a note list (table cells) references give nothing.
  EXPECT_EQ(readable_marks(_para_text(para)), "Tekstpo odnośniku");
  // A fresh list, so that its size shows what the second paragraph alone adds.
  std::vector<std::string> only;
  EXPECT_EQ(readable_marks(_para_text(para.next_sibling("w:p"), &noty, &only)), "<n>");
  EXPECT_EQ(only.size(), 1u);
}

TEST(DocxContent, UnreadableNotesPartsAreSkipped) {
  wml::Writer w;
  w.add_footnote().add_paragraph().run("x");
  w.add_paragraph().run("a").footnote_ref(1);
  // The empty string removes the notes part from the package; the other value replaces it with XML
  // that breaks off inside a tag.
  for (const char* replacement : {"", "<w:footnotes><w:footnote"}) {
    util::ZipWriter z;
    // The archive is rebuilt part by part, which leaves the relationships and the reference in the
    // body as they were while the notes part is gone or broken.
    for (auto& [name, bytes] : w.parts()) {
      if (name == "word/footnotes.xml" && !*replacement) continue;  // part missing
      z.add(name, name == "word/footnotes.xml" ? replacement : bytes);
    }
    wml::Document d = wml::Document::from_bytes(z.bytes());
    NoteMap noty = _noty(d);
    EXPECT_TRUE(noty.empty());
    std::vector<std::string> przypisy;
    // The anchor goes together with its text; an anchor left behind would have no entry in the
    // note list.
    EXPECT_EQ(_para_text(d.body().child("w:p"), &noty, &przypisy), "a");
    EXPECT_TRUE(przypisy.empty());
  }
}

// A paragraph counts as bold when all its runs with visible text are bold. Their own setting is
// asked first, then the formatting written directly in the paragraph style.
TEST(DocxContent, Appearance) {
  wml::Writer w;
  wml::StyleDef own;
  own.id = "Gruby";
  own.name = "Gruby";
  own.rpr.bold = true;
  w.set_style(own);
  wml::StyleDef inherited;
  inherited.id = "Pochodny";
  inherited.name = "Pochodny";
  inherited.based_on = "Gruby";
  w.set_style(inherited);
  // Adds one paragraph from a style, raw run markup and optional centring. The number in the
  // comments below is its position in the result.
  auto add = [&](const std::string& style, const std::string& markup, bool centre = false) {
    wml::ParaProps pp;
    pp.style = style;
    if (centre) pp.align = wml::Align::Center;
    w.add_paragraph(pp).raw(markup);
  };
  const std::string b = "<w:r><w:rPr><w:b/></w:rPr><w:t>Tytuł</w:t></w:r>";
  // White space has no visible weight, so this plain run must not stop a bold title from counting
  // as bold.
  const std::string space = "<w:r><w:t xml:space=\"preserve\">  </w:t></w:r>";
  const std::string plain = "<w:r><w:t>zwykły</w:t></w:r>";
  add("", b + space + b, true);  // 0: bold despite a plain space run; centred
  add("", b + plain);            // 1: not bold
  add("Gruby", "");              // 2: no text run: never bold
  add("Gruby", plain);           // 3: bold from the style's own formatting
  add("Pochodny", plain);        // 4: bold only through the base style: no
  add("Gruby", "<w:r><w:rPr><w:b w:val=\"0\"/></w:rPr><w:t>x</w:t></w:r>");  // 5: own "off" wins
  wml::Document d = wml::Document::from_bytes(w.to_bytes());
  std::vector<std::string> got;
  // This call passes no style table, so bold that comes from a base style stays unseen, as case 4
  // expects.
  for (pugi::xml_node p = d.body().child("w:p"); p; p = p.next_sibling("w:p"))
    got.push_back(_wyglad(p, d.styles().paragraph_style(p)).dump());
  // A property appears only when it is true; a paragraph with nothing special gives an empty
  // object, not false values.
  EXPECT_EQ(got, (std::vector<std::string>{"{\"pogrubiony\":true,\"wysrodkowany\":true}", "{}", "{}",
                                           "{\"pogrubiony\":true}", "{}", "{}"}));

  std::vector<std::string> uwagi;
  // No dropped notes, no remark, whatever the place is called.
  _bez_przypisow({}, "w śródtytule", uwagi);
  EXPECT_TRUE(uwagi.empty());
  _bez_przypisow({"a", "b"}, "przed pierwszym rozdziałem", uwagi);
  _bez_przypisow({"c"}, "przed pierwszym rozdziałem", uwagi);
  // Three notes dropped by two calls at one place give a single remark: the same sentence is not
  // added to the list twice.
  EXPECT_EQ(uwagi, (std::vector<std::string>{
                       "Przypis przed pierwszym rozdziałem został pominięty — przenieś go do zwykłego akapitu."}));
}

TEST(DocxContent, PictureData) {
  using util::image::Image;
  const std::string emf_warning =
      "Obrazek w formacie EMF/WMF (rysunek z Worda lub Excela) został pominięty — zapisz go jako PNG lub JPG i "
      "wstaw ponownie.";
  // Adding a constant turns the pixels into floating point, so the cast brings them back to eight
  // bits a channel before saving.
  vips::VImage rgb = (vips::VImage::black(8, 5, vips::VImage::option()->set("bands", 3)) + 100).cast(VIPS_FORMAT_UCHAR);
  // The copy changes only the label: the four channels keep their values but are now taken as
  // CMYK.
  vips::VImage cmyk = (vips::VImage::black(8, 5, vips::VImage::option()->set("bands", 4)) + 60)
                          .cast(VIPS_FORMAT_UCHAR)
                          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
  void* buf = nullptr;
  size_t len = 0;
  // Written here rather than through save_vips because this picture needs the palette option.
  rgb.write_to_buffer(".png", &buf, &len, vips::VImage::option()->set("palette", true));
  std::string palette_png(static_cast<char*>(buf), len);
  g_free(buf);
  std::string cmyk_jpeg = save_vips(cmyk, ".jpg");
  std::string png = save_vips(rgb, ".png");

  // same_bytes tells the two accepted outcomes apart: PNG, JPEG and GIF data pass through
  // untouched, while TIFF, BMP and data without a declared type are encoded anew as PNG. An empty
  // typ means refusal, and the warning then has to say why.
  struct Case {
    std::string bytes, mime;
    std::string typ;  // "" when refused
    bool same_bytes;
    std::string warning;
  } cases[] = {
      {palette_png, "image/png", "png", true, ""},
      {cmyk_jpeg, "image/jpeg", "jpg", true, ""},
      {save_vips(rgb, ".gif"), "image/gif", "gif", true, ""},
      {png, "IMAGE/PNG", "png", true, ""},
      {save_vips(rgb, ".tif"), "image/tiff", "png", false, ""},
      {save_vips(cmyk, ".tif"), "image/tiff", "png", false, ""},
      {save_vips(rgb, ".bmp"), "image/bmp", "png", false, ""},
      {png, "", "png", false, ""},
      // A part labelled PNG that holds a JPEG is labelled by what it holds.
      {save_vips(rgb, ".jpg"), "image/png", "jpg", true, ""},
      {png.substr(0, png.size() / 2), "IMAGE/PNG", "", false,
       "Obrazek w formacie IMAGE/PNG został pominięty — program go nie odczytał."},
      {"śmieci", "", "", false, "Obrazek w formacie nieznanym został pominięty — program go nie odczytał."},
      {"\x01\x00\x00\x00 EMF", "image/x-emf", "", false, emf_warning},
      {"WMF", "image/WMF", "", false, emf_warning},
  };
  for (const Case& c : cases) {
    // The description has spaces and a newline around it, so the check for "opis" below shows that
    // the ends are trimmed.
    auto [il, warning] = _obraz_z_danych(c.bytes, c.mime, 50.005, 0.0, "  opis \n");
    EXPECT_EQ(warning, c.warning) << c.mime;
    if (c.typ.empty()) {
      EXPECT_FALSE(il) << c.mime;
      // A refused picture has no object to look into, so the checks of its fields must be skipped.
      continue;
    }
    ASSERT_TRUE(il) << c.mime;
    EXPECT_EQ(il->typ, c.typ) << c.mime;
    if (c.same_bytes)
      EXPECT_EQ(il->dane, c.bytes) << c.mime;
    else
      EXPECT_EQ(Image::decode(il->dane).format(), "png") << c.mime;
    // The pixel size is read from the picture itself and does not depend on the millimetres passed
    // in.
    EXPECT_EQ(il->px_w, 8);
    EXPECT_EQ(il->px_h, 5);
    EXPECT_EQ(il->alt, "opis");
    EXPECT_EQ(il->podpis, "");
  }
  auto [cmyk_tiff, w1] = _obraz_z_danych(save_vips(cmyk, ".tif"), "image/tiff", 1, 1, "");
  // PNG has no CMYK mode, so the picture cannot keep its original one when it is encoded again.
  EXPECT_EQ(Image::decode(cmyk_tiff->dane).mode(), tarvo::util::image::TrybObrazu::rgba);
  auto [sized, w2] = _obraz_z_danych(png, "image/png", 50.004999, 25.0, "");
  // The width 50.004999 comes out as exactly 50.0: sizes in millimetres are rounded, not passed
  // through.
  EXPECT_EQ(sized->szer_mm, 50.0);
  EXPECT_EQ(sized->wys_mm, 25.0);
}

// One paragraph carries eight drawings and only two become blocks: the ordinary picture and the
// one without an extent. The others are either reported or left out silently, depending on whether
// the author put in a picture that cannot be used.
TEST(DocxContent, PicturesOfAParagraph) {
  using util::image::Image;
  std::string png = Image::solid(30, 20, 3, 90).to_png();
  wml::Writer w;
  wml::Image ok = w.add_image(png, "png");
  wml::Image emf = w.add_image("EMF", "emf");
  wml::Image emf2 = w.add_image("EMF2", "emf");
  // Inflates far beyond its compressed size: refused by the archive caps, reported like damage.
  wml::Image bomb = w.add_image(std::string(8u << 20, '\0'), "png");
  wml::Paragraph& p = w.add_paragraph();
  p.picture(ok, 50, 25, "  Mapa  ");
  // Two separate files of one unsupported kind, to show that the author is told only once.
  p.picture(emf, 10, 10).picture(emf2, 10, 10);
  p.picture(bomb, 10, 10);
  // A drawing without an extent, one without a picture (a shape), one naming no part.
  std::string rid = w.relationship(0, std::string(wml::REL_BASE) + "image", "media/image1.png", false);
  // Points at the first picture's file through a relationship of its own. With no extent the
  // picture is still kept, and its size in millimetres is zero.
  p.raw(
      "<w:r><w:drawing><wp:inline><wp:docPr id=\"9\" name=\"x\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill>"
      "<a:blip r:embed=\"" +
      rid +
      "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline>"
      "</w:drawing></w:r>");
  // It has a size but names no picture, so it is passed over without a remark.
  p.raw("<w:r><w:drawing><wp:inline><wp:extent cx=\"100\" cy=\"100\"/></wp:inline></w:drawing></w:r>");
  // The relationship id leads nowhere. Neither a block nor a remark comes of it.
  p.raw(
      "<w:r><w:drawing><wp:inline><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rIdBrak\"/>"
      "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>");
  // A deleted picture is not the author's any more.
  p.raw(
      "<w:del w:id=\"5\"><w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><a:graphic><a:graphicData>"
      "<pic:pic><pic:blipFill><a:blip r:embed=\"" +
      rid +
      "\"/></pic:blipFill></pic:pic></a:graphicData>"
      "</a:graphic></wp:inline></w:drawing></w:r></w:del>");

  util::ZipWriter z;
  for (auto& [name, bytes] : w.parts()) z.add(name, bytes);
  wml::Document d = wml::Document::from_bytes(z.bytes());
  std::vector<std::string> uwagi;
  // Blocks are returned in document order, while remarks are appended to the list the caller
  // supplies.
  std::vector<Block> pics = _obrazki(d.body().child("w:p"), d, uwagi);
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].type, BlockType::IMAGE);
  EXPECT_EQ(pics[0].text, "");
  // Both pictures must be present before their fields are read through the pointers below.
  ASSERT_TRUE(pics[0].obraz() && pics[1].obraz());
  EXPECT_EQ(pics[0].ilustracja->szer_mm, 50.0);
  EXPECT_EQ(pics[0].ilustracja->wys_mm, 25.0);
  EXPECT_EQ(pics[0].ilustracja->alt, "Mapa");
  EXPECT_EQ(pics[0].ilustracja->dane, png);
  // Zero stands for a size the document does not state; the pixel size is still known from the
  // picture.
  EXPECT_EQ(pics[1].ilustracja->szer_mm, 0.0);
  EXPECT_EQ(pics[1].ilustracja->wys_mm, 0.0);
  EXPECT_EQ(pics[1].ilustracja->px_w, 30);
  EXPECT_EQ(pics[1].ilustracja->px_h, 20);
  // The first remark covers both EMF drawings, and the second covers the picture that inflates too
  // far, worded just like a damaged one.
  EXPECT_EQ(uwagi, (std::vector<std::string>{
                       "Obrazek w formacie EMF/WMF (rysunek z Worda lub Excela) został pominięty — zapisz go jako "
                       "PNG lub JPG i wstaw ponownie.",
                       "Obrazek w formacie image/png został pominięty — program go nie odczytał."}));
}

TEST(DocxContent, PictureOverThePixelCeilingIsRefused) {
  // 12000 x 8000 = 96 million pixels: over the ceiling, refused from its header alone.
  std::string png = huge_png(12000, 8000);
  // At three bytes a pixel the full picture would take 288 million bytes, though the file itself
  // is tiny. The refusal uses the same warning as unreadable data.
  auto [il, warning] = _obraz_z_danych(png, "image/png", 10, 10, "");
  EXPECT_FALSE(il);
  EXPECT_EQ(warning, "Obrazek w formacie image/png został pominięty — program go nie odczytał.");
}

// Rows come out as lists of cell texts. Merged cells, several paragraphs in a cell, blank rows and
// a note reference meet in one table, since each affects what a row holds.
TEST(DocxContent, TableRows) {
  wml::Writer w;
  wml::Table& t = w.add_table();
  wml::Row& head = t.add_row();
  // A cell three columns wide gives one text, not three, so rows of one result may differ in
  // length.
  head.add_cell("Nagłówek").grid_span = 3;
  wml::Row& r1 = t.add_row();
  wml::Cell& merged = r1.add_cell("Scalona");
  // The text of a vertically merged cell is repeated in each row it covers: "Scalona" stands first
  // in this row and again in the next, where the cell itself is empty.
  merged.v_merge = wml::Cell::Merge::Restart;
  wml::Cell& two = r1.add_cell();
  two.add_paragraph().run("A");
  two.add_paragraph();  // blank paragraphs are left out
  wml::RunProps it;
  it.italic = true;
  two.add_paragraph().run("B ").run("kursywa", it);
  r1.add_cell("x");
  wml::Row& r2 = t.add_row();
  r2.add_cell().v_merge = wml::Cell::Merge::Continue;
  // The second paragraph holds just a note reference. It adds nothing to the cell's text "C" but
  // causes the remark about pictures and notes.
  r2.add_cell("C").add_paragraph().raw("<w:r><w:footnoteReference w:id=\"1\"/></w:r>");
  r2.add_cell("D");
  // Neither cell has visible text, so the whole row is left out and "E" follows directly after the
  // row with "D".
  wml::Row& blank = t.add_row();
  blank.add_cell(" ");
  blank.add_cell("");
  // A row starting one grid column in, with a cell that merges with nothing above.
  t.add_row().add_cell("E");
  // Becomes footnote 1, the id that the raw reference in the table names.
  w.add_footnote().add_paragraph().run("przypis");

  wml::Table& empty = w.add_table();
  empty.add_row().add_cell("");
  empty.add_row().add_cell("  ");

  wml::Document d = wml::Document::from_bytes(w.to_bytes());
  pugi::xml_node tbl = d.body().child("w:tbl");
  std::vector<std::string> uwagi;
  auto rows = _wiersze_tabeli(tbl, &uwagi);
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows, (Rows{{"Nagłówek"}, {"Scalona", "A B \x02kursywa\x02", "x"}, {"Scalona", "C", "D"}, {"E"}}));
  EXPECT_EQ(uwagi, (std::vector<std::string>{"W tabeli są obrazki albo przypisy — w tabeli zostaje sam tekst."}));
  // Reading the table again with the same list must not repeat the remark, so a document with many
  // such tables yields one sentence.
  _wiersze_tabeli(tbl, &uwagi);
  EXPECT_EQ(uwagi.size(), 1u);
  // The list of remarks is optional. A table whose cells are all blank gives no rows at all, not
  // rows of empty strings.
  EXPECT_TRUE(_wiersze_tabeli(tbl.next_sibling("w:tbl")).empty());
}
