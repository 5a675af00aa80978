/*
 * Exports books to EPUB and checks the result from three sides: the report that export_epub
 * returns, the text of the entries inside the archive, and the verdict of EPUBCheck. One large
 * sample book feeds the main test, while smaller books probe missing metadata, layouts and odd
 * pictures. Visible and invisible copy marks go into the book before the export, because the tests
 * then look for them in the finished pages. Archives are written to a temporary folder and opened
 * again through a small reader helper. The last tests turn to the checker itself: what it says of
 * a damaged package, and which copy of it is chosen.
 */
#include "core/ebook/epub_out.hpp"
#include "core/ebook/epub_out_detail.hpp"
#include "core/ebook/epubcheck.hpp"

#include "../../support/env_var.hpp"
#include "core/importers/dispatch.hpp"
#include "core/projekt/przyklad.hpp"
#include "core/znaki/watermark.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/text.hpp"
#include "util/xml.hpp"
#include "util/zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Marks inside block text: the first two switch italics and bold on and off, the third is the
// place of a note. They are joined with + and not typed into longer literals, because a hex escape
// takes in all hex digits after it: "\x02bez" would read as \x02be followed by z.
const std::string I = "\x02", B = "\x03", P = "\x04";
const std::string NBSP = "\u00A0";

// Text and metadata are taken by value and moved on, so callers can pass temporaries. The level
// defaults to 1, and a lower heading has to give its metadata first.
Block block(BlockType t, std::string text, util::ojson meta = util::ojson::object(), int level = 1) {
  return Block(t, std::move(text), level, std::move(meta));
}

// The numbers 4, 3, 40.0 and 30.0 go in for any picture, whatever its bytes decode to: the 5 by 5
// JPEG carries them too. No check should lean on them.
Block picture(std::string bytes, std::string typ, std::string alt, std::string caption) {
  Block b(BlockType::IMAGE);
  b.ilustracja = Ilustracja{std::move(bytes), std::move(typ), 4, 3, 40.0, 30.0, std::move(alt), std::move(caption)};
  return b;
}

// A book with every block type, marks, notes, pictures and tables, as the pipeline hands it over.
Book full_book() {
  // The expected counts and file names in the tests come from this content, so a block added or
  // moved here changes them. The three notes, three pictures and one table are counted from the
  // blocks below.
  Book b;
  b.meta.title = "Dom nad rzeką";
  b.meta.author = "Anna Nowak";
  b.meta.subtitle = "Powieść";
  b.meta.publisher = "Wydawnictwo Próba";
  // A valid number: weighting the first twelve digits 1, 3, 1, 3 and so on gives 9+21+8+24+3+0+1 =
  // 66, and 4 brings it to 70. The same number ending in 2 is used elsewhere as an invalid one.
  b.meta.isbn = "978-83-01-00000-4";
  b.meta.year = "2024";
  // The angle brackets and the ampersand have to come out escaped in the package document.
  b.meta.description = "Opowieść o domu, rzece i <ludziach> & ich sprawach.";
  b.meta.series = "Seria Nad Wodą";
  b.meta.rights = "Wszelkie prawa zastrzeżone.";

  // Keep the order of the front matter: PlainBooksPassEpubCheckToo takes out the contents table by
  // index 4 and the title page by index 0, and the expected file names are numbered in this order.
  b.front_matter.push_back(
      block(BlockType::TITLE_PAGE, b.meta.title, {{"autor", b.meta.author}, {"podtytul", b.meta.subtitle}}));
  b.front_matter.push_back(block(BlockType::COLOPHON,
                                 "Copyright © 2024 Anna Nowak\nWydawnictwo Próba\n"
                                 "ISBN 978-83-01-00000-4\nSkład i łamanie: Tarvo"));
  b.front_matter.push_back(block(BlockType::DEDYKACJA, "Mamie — z wdzięcznością"));
  b.front_matter.push_back(block(BlockType::MOTTO, "Panta rhei", {{"autor", "Heraklit"}}));
  // The number that opens each pair equals the nr_spisu of a chapter heading below: 0 for
  // "Przyjazd", 1 for "Rzeka". The exported table is expected to link each title to that heading.
  b.front_matter.push_back(block(BlockType::SPIS, "Spis treści",
                                 {{"pozycje", util::ojson::array({util::ojson::array({0, "Przyjazd. Dom"}),
                                                                  util::ojson::array({1, "Własny tytuł"})})}}));
  // The przedtekst flag sets this paragraph apart as introductory text, expected in a document of
  // its own, wstep-006.xhtml.
  b.front_matter.push_back(block(BlockType::PARAGRAPH, "Od autorki: słowo wstępne.", {{"przedtekst", true}}));

  // A part holds nothing but its heading, yet it takes the first chapter file, rozdzial-001.xhtml.
  // That moves "Przyjazd" to 002 and "Rzeka" to 003.
  Chapter part("Część pierwsza");
  part.blocks.push_back(block(BlockType::PART, "Część pierwsza"));
  b.chapters.push_back(std::move(part));

  Chapter c1("Przyjazd");
  c1.blocks.push_back(block(BlockType::CHAPTER, "Przyjazd", {{"podtytul", "Dom"}, {"nr_spisu", 0}}));
  // Packs the inline cases together: italics alone, italics within bold, two notes matched in
  // order to the two texts in przypisy, a no-break space, characters that need escaping, and an
  // italic mark with no partner, which must leave no tag behind.
  c1.blocks.push_back(
      block(BlockType::PARAGRAPH,
            "Był " + I + "ciepły" + I + " wieczór, " + B + "bardzo " + I + "ciepły" + I + B + " i cichy" + P + ". W" +
                NBSP + "domu paliło się światło" + P +
                "."
                " Ktoś zostawił < & > znaki " +
                I + "bez pary.",
            {{"przypisy", util::ojson::array({"Przypis z " + I + "kursywą" + I + ".", "Drugi przypis."})}}));
  c1.blocks.push_back(block(BlockType::DIALOGUE, "— Jesteś?\n— Jestem — odpowiedziała."));
  c1.blocks.push_back(block(BlockType::SCENE_BREAK, ""));
  c1.blocks.push_back(block(BlockType::PARAGRAPH, "Po przerwie akapit bez wcięcia."));
  // A second-level heading stays within the chapter's document but gets an entry in the
  // navigation.
  c1.blocks.push_back(block(BlockType::CHAPTER, "Podrozdział", {}, 2));
  c1.blocks.push_back(block(BlockType::QUOTE, "Cytat z " + B + "książki" + B + "."));
  c1.blocks.push_back(block(BlockType::VERSE, "Płynie rzeka\nwśród pól\nna dół."));
  // Two list items in a row belong in one list; the plain paragraph after them ends it. The second
  // item carries the third note of the book, so notes are covered outside paragraphs too.
  c1.blocks.push_back(block(BlockType::LIST_ITEM, "pierwszy punkt"));
  c1.blocks.push_back(block(BlockType::LIST_ITEM, "drugi punkt z przypisem" + P,
                            {{"przypisy", util::ojson::array({"Przypis w liście."})}}));
  c1.blocks.push_back(block(BlockType::PARAGRAPH, "Akapit po liście."));
  b.chapters.push_back(std::move(c1));

  Chapter c2("Rzeka");
  // The navigation and the contents table should show tytul_spisu in place of the heading's own
  // text.
  c2.blocks.push_back(block(BlockType::CHAPTER, "Rzeka", {{"tytul_spisu", "Własny tytuł"}, {"nr_spisu", 1}}));
  c2.blocks.push_back(picture(util::image::Image::solid(4, 3, 3, 200).to_png(), "png", "Szary prostokąt",
                              "Ryc. 1. " + I + "Szarość" + I));
  c2.blocks.push_back(picture(util::image::Image::solid(5, 5, 3, 90).to_jpeg(), "jpg", "Ciemny kwadrat", ""));
  // A type the extras call "gif" but bytes of another format, and a typ that is no file type.
  c2.blocks.push_back(picture(util::image::Image::solid(3, 3, 1, 10).to_png(), "../../evil", "Mały kwadrat", ""));
  // The marks work inside cells too, and the last row ends in an empty cell.
  c2.blocks.push_back(block(
      BlockType::TABLE, "",
      {{"wiersze", util::ojson::array({util::ojson::array({"Rok", B + "Stan" + B}),
                                       util::ojson::array({"1900", "wysoki"}), util::ojson::array({"1901", ""})})}}));
  c2.blocks.push_back(block(BlockType::PAGE_BREAK, ""));
  c2.blocks.push_back(block(BlockType::PARAGRAPH, "Nowa strona, stary brzeg."));
  b.chapters.push_back(std::move(c2));

  // A chapter without blocks gives no document. The book therefore has four chapters, but the
  // report is expected to say 3.
  Chapter empty("Pusty");
  b.chapters.push_back(std::move(empty));
  return b;
}

// Gathers text depth first, in document order, and ends each p with a line break so that
// paragraphs do not run together. Nodes other than text, CDATA and elements add nothing.
std::string text_of(pugi::xml_node n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      out += text_of(c) + (std::string(c.name()) == "p" ? "\n" : "");
  }
  return out;
}

// The invisible marks may fall between any letters and would break up the phrases the tests search
// for. Strip them only from text to be compared: extract_fingerprint needs the unstripped text.
std::string without_zw(std::string text) {
  for (const char* z : {"\u200B", "\u200C", "\u200D", "\u2060", "\u2063"}) text = util::replace_all(text, z, "");
  return text;
}

// EPUBCheck takes seconds to start: the books of one test are checked side by side.
std::vector<util::ojson> check_all(const std::vector<fs::path>& files) {
  // The async policy is needed, since the default one may put off the work until get() and so run
  // the checks one after another. Results are collected in the order of the input files, whichever
  // finishes first, and get() passes on an exception from its check.
  std::vector<std::future<util::ojson>> runs;
  for (const fs::path& f : files) runs.push_back(std::async(std::launch::async, [f] { return sprawdz_epub(f); }));
  std::vector<util::ojson> out;
  for (auto& r : runs) out.push_back(r.get());
  return out;
}

// The names are full paths within the archive, while read expects a path below OEBPS/. Callers cut
// the first six characters, the length of "OEBPS/", to get from one to the other.
struct Epub {
  std::vector<std::string> names;
  std::function<std::string(const std::string&)> read;
  std::string raw;
};

// The lambda shares ownership of the reader, so the reader lives as long as read or a copy of it.
// A unique_ptr would not do, because std::function needs a callable that can be copied. The raw
// bytes are kept beside it for checks on the ZIP header.
Epub open_epub(const fs::path& p) {
  auto reader = std::make_shared<util::ZipReader>(p);
  return {reader->names(), [reader](const std::string& n) { return reader->read("OEBPS/" + n); }, util::read_file(p)};
}

// A null "ok" means the checker gave no verdict. That counts as a failure here, so a machine
// without a working checker cannot pass these tests by accident.
void expect_valid(const util::ojson& walidacja) {
  if (walidacja["ok"].is_null()) {
    ADD_FAILURE() << "EPUBCheck did not run: " << walidacja.dump();
    return;
  }
  EXPECT_EQ(walidacja["ok"], true) << walidacja.dump(2);
  EXPECT_EQ(walidacja["błędy"], 0);
  EXPECT_EQ(walidacja["ostrzeżenia"], 0);
}

}  // namespace

class EpubOut : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so files of the same name in two tests do not
  // meet.
  util::TempDir tmp_{"epub"};
  fs::path out(const std::string& name) const { return tmp_.path() / name; }
};

// Takes the full sample through the whole path: visible note, invisible marks, export, EPUBCheck,
// then a reading of the package, navigation, chapters and stylesheet. The marks are placed before
// the export, which has to carry them through unchanged.
TEST_F(EpubOut, FullBookPassesEpubCheckWithEveryBlockType) {
  Book book = full_book();
  const std::string code = make_code("Jan Kowalski", "Z-1", "klucz");
  // The buyer's name contains a literal {code} to show that text filled into the template is not
  // expanded a second time. The footer must read "Jan {code} Kowalski", followed by the real code.
  Copy copy(code, "Jan {code} Kowalski");
  const std::string note = apply_visible(book, "Egzemplarz dla {buyer} · {code}", copy);
  ASSERT_GT(embed_fingerprint(book, code, 60), 3);
  // Copied after the marks are in place, so any later difference comes from export_epub alone.
  const Book before = book;

  util::ojson r = export_epub(book, out("ksiazka.epub"), note, code);
  EXPECT_EQ(book.chapters.size(), before.chapters.size());
  EXPECT_EQ(book.chapters[2].blocks[1].meta, before.chapters[2].blocks[1].meta);  // no temporary extras left

  // ElementsAre compares order as well as content, so a key that is added, renamed or moved in the
  // report fails here.
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_THAT(keys,
              ElementsAre("plik", "rozmiar_kb", "rozdziałów", "obrazów", "przypisów", "tabel", "uwagi", "walidacja"));
  EXPECT_EQ(r["plik"], out("ksiazka.epub").string());
  EXPECT_EQ(r["rozdziałów"], 3);
  EXPECT_EQ(r["obrazów"], 3);
  EXPECT_EQ(r["przypisów"], 3);
  EXPECT_EQ(r["tabel"], 1);
  EXPECT_GT(r["rozmiar_kb"].get<double>(), 1.0);
  expect_valid(r["walidacja"]);

  Epub e = open_epub(out("ksiazka.epub"));
  // mimetype first, stored, without extra fields.
  ASSERT_FALSE(e.names.empty());
  EXPECT_EQ(e.names[0], "mimetype");
  // A ZIP local header has 30 fixed bytes, then the name. The compression method sits at offset 8,
  // with 0 for stored, and the length of the extra field at 28. With an 8-letter name and no extra
  // field the content starts at 30 + 8 = 38 and runs for the 20 characters of the media type.
  EXPECT_EQ(e.raw.substr(30, 8), "mimetype");
  EXPECT_EQ(e.raw[8], 0);
  EXPECT_EQ(e.raw[28], 0);
  EXPECT_EQ(e.raw.substr(38, 20), "application/epub+zip");

  const std::string opf = e.read("content.opf");
  EXPECT_THAT(opf, HasSubstr(">urn:isbn:9788301000004<"));
  EXPECT_THAT(opf, HasSubstr("urn:tarvo:egzemplarz:" + code));
  EXPECT_THAT(opf, HasSubstr("<dc:language>pl</dc:language>"));
  EXPECT_THAT(opf, HasSubstr("&lt;ludziach&gt; &amp; ich"));
  EXPECT_THAT(opf, HasSubstr("property=\"belongs-to-collection\" id=\"seria\">Seria Nad Wodą<"));
  EXPECT_THAT(opf, HasSubstr("property=\"collection-type\">series<"));
  EXPECT_THAT(opf, HasSubstr("<dc:date>2024</dc:date>"));
  EXPECT_THAT(opf, HasSubstr("dcterms:modified"));
  // Text alone counts as sufficient here because each picture in the book has a description.
  // PlainBooksPassEpubCheckToo shows the other outcome, where one description is empty.
  for (const char* a11y :
       {"schema:accessMode\">textual<", "schema:accessMode\">visual<", "schema:accessModeSufficient\">textual<",
        "structuralNavigation<", "tableOfContents<", "readingOrder<", "alternativeText<",
        "schema:accessibilityHazard\">none<", "schema:accessibilitySummary\">Publikacja"})
    EXPECT_THAT(opf, HasSubstr(a11y));

  const std::string nav = e.read("nav.xhtml");
  EXPECT_THAT(nav, HasSubstr("epub:type=\"toc\""));
  EXPECT_THAT(nav, HasSubstr("epub:type=\"landmarks\""));
  for (const char* landmark : {"titlepage", "copyright-page", "dedication", "epigraph", "bodymatter"})
    EXPECT_THAT(nav, HasSubstr(std::string("epub:type=\"") + landmark + "\"")) << landmark;
  // A heading's subtitle is joined to its title with a full stop and a space: "Przyjazd" and "Dom"
  // give "Przyjazd. Dom".
  EXPECT_THAT(nav, HasSubstr(">Przyjazd. Dom</a>"));
  EXPECT_THAT(nav, HasSubstr(">Własny tytuł</a>"));
  EXPECT_THAT(nav, HasSubstr(">Podrozdział</a>"));
  // The list opening right after the part's link shows that the following chapters are nested
  // beneath it.
  EXPECT_THAT(nav, HasSubstr(">Część pierwsza</a><ol>"));

  std::string chapter1, all_text;
  std::vector<std::string> docs;
  for (const std::string& n : e.names) {
    // The navigation document repeats the headings and has checks of its own above, so it is kept
    // out of the gathered text and the list of documents.
    if (!util::ends_with(n, ".xhtml") || util::ends_with(n, "nav.xhtml")) continue;
    std::string x = e.read(n.substr(6));
    EXPECT_THAT(x, HasSubstr("lang=\"pl\" xml:lang=\"pl\"")) << n;
    // A mark left in the output would be more than a stray character: XML 1.0 does not allow
    // U+0002 at all.
    EXPECT_THAT(x, Not(HasSubstr("\x02"))) << n;
    util::xml::Document d = util::xml::parse(x);
    all_text += text_of(d.root());
    docs.push_back(n.substr(6));
    // "Przyjazd" is in file 002, as the part comes first. Its copy loses the invisible marks,
    // while all_text above keeps them for the fingerprint check at the end.
    if (util::ends_with(n, "rozdzial-002.xhtml")) chapter1 = without_zw(x);
  }
  // Two counters are at work: chapters number themselves from 001, while the other pages share a
  // sequence, so the closing page continues at 007 after the six of the front matter.
  EXPECT_THAT(docs, ElementsAre("tytul-001.xhtml", "redakcja-002.xhtml", "dedykacja-003.xhtml", "motto-004.xhtml",
                                "spis-005.xhtml", "wstep-006.xhtml", "rozdzial-001.xhtml", "rozdzial-002.xhtml",
                                "rozdzial-003.xhtml", "koniec-007.xhtml"));
  // Marks, footnotes with links both ways, the scene break, verse, lists, no-break space.
  EXPECT_THAT(chapter1, HasSubstr("Był <i>ciepły</i> wieczór, <b>bardzo </b><b><i>ciepły</i></b> i cichy"));
  // The reference and the note must point at each other: odsylacz-1 leads to przypis-1, and the
  // link inside the note leads back.
  EXPECT_THAT(chapter1,
              HasSubstr("<a epub:type=\"noteref\" role=\"doc-noteref\" id=\"odsylacz-1\" href=\"#przypis-1\""));
  EXPECT_THAT(chapter1, HasSubstr("<aside epub:type=\"footnote\" role=\"doc-footnote\" id=\"przypis-1\""));
  EXPECT_THAT(chapter1, HasSubstr("<a href=\"#odsylacz-1\" role=\"doc-backlink\""));
  EXPECT_THAT(chapter1, HasSubstr("Przypis z <i>kursywą</i>."));
  EXPECT_THAT(chapter1, HasSubstr("W\u00A0domu"));
  EXPECT_THAT(chapter1, HasSubstr("&lt; &amp; &gt; znaki bez pary."));
  EXPECT_THAT(chapter1, HasSubstr("role=\"separator\" aria-label=\"Przerwa w tekście\">* * *</div>"));
  EXPECT_THAT(chapter1, HasSubstr("— Jesteś?<br/>— Jestem"));
  EXPECT_THAT(chapter1, HasSubstr("<p class=\"strofa\">Płynie rzeka<br/>wśród pól"));
  EXPECT_THAT(chapter1, HasSubstr("<ul><li>pierwszy punkt"));
  EXPECT_THAT(chapter1, HasSubstr("<p class=\"podtytul\">Dom</p>"));
  EXPECT_THAT(chapter1, HasSubstr("<footer class=\"egzemplarz\"><p>Egzemplarz dla Jan {code} Kowalski · " + code));
  const std::string chapter2 = without_zw(e.read("rozdzial-003.xhtml"));
  EXPECT_THAT(chapter2, HasSubstr("<img src=\"obrazy/obraz-001.png\" alt=\"Szary prostokąt\"/>"));
  EXPECT_THAT(chapter2, HasSubstr("<img src=\"obrazy/obraz-002.jpg\" alt=\"Ciemny kwadrat\"/>"));
  // The picture came with the type "../../evil". Its name must be built from the running number
  // and the format found in the bytes, with nothing of that type in the path.
  EXPECT_THAT(chapter2, HasSubstr("<img src=\"obrazy/obraz-003.png\""));
  EXPECT_THAT(chapter2, HasSubstr("<figcaption>Ryc. 1. <i>Szarość</i></figcaption>"));
  EXPECT_THAT(chapter2, HasSubstr("<td><b>Stan</b></td>"));
  // The pair numbered 0 resolves to the heading with nr_spisu 0, which is the first anchor, n1, in
  // the second chapter file.
  EXPECT_THAT(e.read("spis-005.xhtml"), HasSubstr("<a href=\"rozdzial-002.xhtml#n1\">Przyjazd. Dom</a>"));
  EXPECT_THAT(e.read("spis-005.xhtml"), HasSubstr("<a href=\"rozdzial-003.xhtml#n1\">Własny tytuł</a>"));
  EXPECT_THAT(e.read("koniec-007.xhtml"), HasSubstr("Ten egzemplarz jest oznaczony indywidualnie."));

  const std::string css = e.read("styl.css");
  for (const char* rule : {"text-align: justify", "hyphens: auto", "text-indent: 1.4em", "h1 + p", "div.przerwa + p"})
    EXPECT_THAT(css, HasSubstr(rule));

  // The invisible marks read back from the text of the XHTML, as a reader would copy it.
  EXPECT_THAT(extract_fingerprint(all_text), ElementsAre(code));
}

// Without a usable ISBN the identifier is derived from title and author, so two exports of the
// same book must agree on it.
TEST_F(EpubOut, IdentifierIsStableWithoutAValidIsbn) {
  Book a;
  a.meta.title = "Lalka";
  a.meta.author = "Bolesław Prus";
  a.meta.isbn = "978-83-01-00000-2";  // wrong check digit
  a.chapters.emplace_back("Rozdział 1");
  a.chapters[0].blocks.push_back(block(BlockType::PARAGRAPH, "Tekst."));
  const std::string id = _uuid_ksiazki("Lalka", "Bolesław Prus");
  EXPECT_EQ(id, _uuid_ksiazki("Lalka", "Bolesław Prus"));
  EXPECT_NE(id, _uuid_ksiazki("Lalka", "Bolesław Prus "));
  // Joined without a separator, both pairs would give "LalkaBolesław Prus". The identifiers must
  // differ, so the border between title and author has to count.
  EXPECT_NE(id, _uuid_ksiazki("LalkaBolesław", " Prus"));
  // "urn:uuid:" takes 9 characters and the UUID 36. In its 8-4-4-4-12 form, index 14 opens the
  // third group with the version digit, and index 19 opens the fourth, where the standard variant
  // allows 8, 9, a or b.
  ASSERT_EQ(id.size(), 9u + 36u);
  EXPECT_EQ(id[9 + 14], '5');  // version 5
  EXPECT_NE(std::string("89ab").find(id[9 + 19]), std::string::npos);

  export_epub(a, out("a.epub"), "", "", false);
  export_epub(a, out("b.epub"), "", "", false);
  const std::string opf = open_epub(out("a.epub")).read("content.opf");
  EXPECT_THAT(opf, HasSubstr("<dc:identifier id=\"id-ksiazki\">" + id + "</dc:identifier>"));
  EXPECT_THAT(opf, Not(HasSubstr("urn:isbn")));
  // The navigation documents are compared rather than the packages, since a package also records
  // its time of modification.
  EXPECT_EQ(open_epub(out("b.epub")).read("nav.xhtml"), open_epub(out("a.epub")).read("nav.xhtml"));
}

// The body follows the layout as the print does: its leading, and in poetry stanzas flush with a
// blank line between them (prose keeps its indented, unspaced paragraphs).
TEST_F(EpubOut, BodyTextFollowsTheLayout) {
  Book a;
  a.chapters.emplace_back("Jeden");
  // These are ordinary paragraphs with line breaks, not VERSE blocks, so a difference between the
  // two books can come only from the layout passed in.
  a.chapters[0].blocks.push_back(block(BlockType::PARAGRAPH, "Słuchaj, dzieweczko!\nOna nie słucha."));
  a.chapters[0].blocks.push_back(block(BlockType::PARAGRAPH, "To dzień biały!\nTo miasteczko!"));
  Layout prose = build_layout(Answers{});
  // An unusual leading makes the check telling: 1.62 has to reach line-height in the stylesheet
  // unchanged.
  prose.leading = 1.62;
  Answers poetry_answers;
  poetry_answers.genre = "poezja";
  const Layout poetry = build_layout(poetry_answers);
  export_epub(a, out("proza.epub"), "", "", false, &prose);
  export_epub(a, out("poezja.epub"), "", "", false, &poetry);
  const std::string proza = open_epub(out("proza.epub")).read("styl.css");
  const std::string poezja = open_epub(out("poezja.epub")).read("styl.css");
  EXPECT_THAT(proza, HasSubstr("body { margin: 0 4%; font-family: serif; line-height: 1.62;"));
  EXPECT_THAT(proza, HasSubstr("p { margin: 0; text-indent: 1.4em; text-align: justify;"));
  EXPECT_THAT(poezja, HasSubstr("p { margin: 0 0 1.0em; text-indent: 0; text-align: left; -webkit-hyphens: none;"));
  EXPECT_THAT(poezja, Not(HasSubstr("text-indent: 1.4em")));
  // Every line stays a line, every stanza a paragraph of its own.
  const std::string xhtml = open_epub(out("poezja.epub")).read("rozdzial-001.xhtml");
  EXPECT_THAT(xhtml, HasSubstr("<p>Słuchaj, dzieweczko!<br/>Ona nie słucha.</p>"));
  EXPECT_THAT(xhtml, HasSubstr("<p>To dzień biały!<br/>To miasteczko!</p>"));
}

TEST_F(EpubOut, PlainBooksPassEpubCheckToo) {
  // Nothing at all; then a book without headings whose contents table sits at the end and a
  // picture has no description.
  Book empty;
  // The last argument switches the check off, so the report has no "walidacja". The three books of
  // this test are checked together further down, which saves waiting for each in turn.
  util::ojson r = export_epub(empty, out("pusta.epub"), "", "", false);
  EXPECT_EQ(r["rozdziałów"], 0);
  EXPECT_FALSE(r.contains("walidacja"));

  Book b;
  // Each gap has its own expected result: an empty title becomes "Bez tytułu", an empty author
  // leaves out the creator, and "rok 2024" is no date, so dc:date is left out as well.
  b.meta.title = "";
  b.meta.author = "";
  b.meta.year = "rok 2024";
  b.chapters.emplace_back("Początek");
  b.chapters[0].blocks.push_back(block(BlockType::PARAGRAPH, "Tekst bez nagłówka, " + B + "pogrubiony bez końca."));
  b.chapters[0].blocks.push_back(picture(util::image::Image::solid(2, 2, 3, 0).to_png(), "png", "", ""));
  // These bytes are no picture. The export must go on, leave the picture out and say so in
  // "uwagi", which is why one picture is counted and not two.
  b.chapters[0].blocks.push_back(picture("to nie jest obraz", "png", "opis", ""));
  b.back_matter.push_back(block(BlockType::SPIS, "Spis treści", {{"pozycje", util::ojson::array()}}));
  r = export_epub(b, out("bez.epub"), "", "", false);
  Book toc_only_at_end = full_book();
  // Copy first, then erase from the back: taking out the title page first would shift the contents
  // table from index 4 to 3.
  toc_only_at_end.back_matter.push_back(toc_only_at_end.front_matter[4]);
  toc_only_at_end.front_matter.erase(toc_only_at_end.front_matter.begin() + 4);
  toc_only_at_end.front_matter.erase(toc_only_at_end.front_matter.begin());
  toc_only_at_end.meta.isbn = "";
  export_epub(toc_only_at_end, out("koniec.epub"), "", "", false);
  for (const util::ojson& v : check_all({out("pusta.epub"), out("bez.epub"), out("koniec.epub")})) expect_valid(v);
  EXPECT_EQ(r["obrazów"], 1);
  ASSERT_EQ(r["uwagi"].size(), 1u);
  EXPECT_THAT(r["uwagi"][0].get<std::string>(), HasSubstr("Obraz pominięto"));
  const std::string opf = open_epub(out("bez.epub")).read("content.opf");
  EXPECT_THAT(opf, Not(HasSubstr("alternativeText")));
  EXPECT_THAT(opf, Not(HasSubstr("<dc:date>")));
  EXPECT_THAT(opf, Not(HasSubstr("<dc:creator")));
  EXPECT_THAT(opf, HasSubstr("<dc:title id=\"tytul\">Bez tytułu</dc:title>"));
  EXPECT_THAT(opf, HasSubstr("schema:accessModeSufficient\">textual,visual<"));
  EXPECT_THAT(opf, Not(HasSubstr("schema:accessModeSufficient\">textual<")));
}

TEST_F(EpubOut, SampleManuscriptPassesEpubCheck) {
  fs::path docx;
  try {
    // Making the sample can fail for reasons outside the export, so an exception skips the test
    // and shows its message.
    docx = utworz(tmp_.path() / "przyklad");
  } catch (const std::exception& e) { GTEST_SKIP() << e.what(); }
  Book book = importers::import_any(docx);
  ASSERT_FALSE(book.chapters.empty());
  util::ojson r = export_epub(book, out("nowele.epub"));
  expect_valid(r["walidacja"]);
  EXPECT_GE(r["rozdziałów"].get<int>(), 3);
}

TEST_F(EpubOut, CheckerVerdicts) {
  // A damaged package is reported with its errors.
  util::ZipWriter z;
  // The package is broken on purpose: its container names no package document, so the checker must
  // run and report errors, which is different from not running.
  z.add("mimetype", "application/epub+zip", util::ZipMethod::Store);
  z.add("META-INF/container.xml", "<container/>");
  z.save(out("zly.epub"));
  util::ojson bad = sprawdz_epub(out("zly.epub"));
  ASSERT_FALSE(bad["ok"].is_null()) << bad.dump();
  EXPECT_EQ(bad["ok"], false);
  EXPECT_GT(bad["błędy"].get<int>(), 0);
  ASSERT_FALSE(bad["komunikaty"].empty());
  EXPECT_THAT(bad["komunikaty"][0].get<std::string>(), ::testing::StartsWith("ERROR("));

  // Makes sure a checker can be found, so that the null verdict below is down to the missing Java
  // and nothing else.
  ASSERT_TRUE(znajdz_epubcheck().has_value());
  // Without Java the check does not run, and says so.
  test_support::EnvVar path("PATH", "/nonexistent");
  util::ojson none = sprawdz_epub(out("zly.epub"));
  EXPECT_TRUE(none["ok"].is_null());
  EXPECT_THAT(none["powód"].get<std::string>(), HasSubstr("Brak Javy"));
}

TEST_F(EpubOut, RealManuscriptPassesEpubCheckAndCarriesItsMarks) {
  const fs::path lalka = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!fs::exists(lalka)) GTEST_SKIP() << "no corpus";
  Book book = importers::import_any(lalka);
  ASSERT_FALSE(book.chapters.empty());
  const std::string code = make_code("Czytelnik", "", "klucz", 10);
  int marks = embed_fingerprint(book, code);
  EXPECT_GT(marks, 200);
  util::ojson r = export_epub(book, out("lalka.epub"));
  expect_valid(r["walidacja"]);

  // A chapter's text as a reader copies it out of the book still names the copy.
  Epub e = open_epub(out("lalka.epub"));
  // Keeps the longest chapter, measured in bytes, which is enough to choose one. The slice below
  // is counted in code points and needs 2000 + 3000 of them, hence the check for more than 5000.
  std::string text;
  for (const std::string& n : e.names) {
    if (!util::starts_with(n, "OEBPS/rozdzial-")) continue;
    util::xml::Document d = util::xml::parse(e.read(n.substr(6)));
    std::string t = text_of(d.root());
    if (t.size() > text.size()) text = t;
  }
  ASSERT_GT(util::cp_length(text), 5000u);
  EXPECT_THAT(extract_fingerprint(util::cp_substr(text, 2000, 3000)), ElementsAre(code));
}

// Adds copies of the checker from the lowest rank to the highest and expects each new one to win:
// the system's copy, one beside a program on the search path, one under the home folder, one in
// the application folder. In the opposite order the first copy would hide the rest.
TEST_F(EpubOut, CheckerIsLookedForInTheDocumentedOrder) {
  const fs::path home = tmp_.path() / "dom";
  const fs::path bin = tmp_.path() / "bin";
  fs::create_directories(bin);
  auto touch = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    util::write_atomic(p, "to nie jest archiwum Javy");
  };
  test_support::EnvVar h("HOME", home.c_str());
  // Only the system's copy at first (the resource folder of the test build holds none).
  ASSERT_EQ(znajdz_epubcheck(), fs::path("/usr/share/java/epubcheck.jar"));

  // Beside an `epubcheck` on the search path.
  util::write_atomic(bin / "epubcheck", "#!/bin/sh\n");
  // A program on the search path has to be executable, so the script gets its permission before
  // the first lookup.
  fs::permissions(bin / "epubcheck", fs::perms::owner_all);
  touch(bin / "epubcheck.jar");
  {
    // The folder goes in front of the existing path rather than replacing it, so Java can still be
    // found for the last check.
    test_support::EnvVar path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
    EXPECT_EQ(znajdz_epubcheck(), bin / "epubcheck.jar");
    touch(home / "epubcheck" / "epubcheck.jar");
    EXPECT_EQ(znajdz_epubcheck(), home / "epubcheck" / "epubcheck.jar");
    touch(katalog_aplikacji() / "epubcheck" / "epubcheck.jar");
    EXPECT_EQ(znajdz_epubcheck(), katalog_aplikacji() / "epubcheck" / "epubcheck.jar");

    // A checker that gives no report is no pass.
    export_epub(Book(), out("k.epub"), "", "", false);
    // The chosen jar is plain text, so Java can start but no report comes out. The verdict must
    // stay null, with the reason given, and not turn into a pass.
    util::ojson v = sprawdz_epub(out("k.epub"));
    EXPECT_TRUE(v["ok"].is_null()) << v.dump();
    EXPECT_THAT(v["powód"].get<std::string>(), HasSubstr("EPUBCheck nie oddał raportu"));
  }
}
