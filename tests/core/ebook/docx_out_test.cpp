// DOCX writer: the package read back through the program's own DOCX importer and its
// WordprocessingML reader, and opened by the real LibreOffice.
#include "core/ebook/docx_out.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/ebook/marks.hpp"
#include "core/importers/dispatch.hpp"
#include "core/importers/docx_in.hpp"
#include "core/znaki/watermark.hpp"
#include "../../support/sample_book.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/wordml.hpp"
#include "util/zip.hpp"

namespace tarvo::core::export_ {
namespace {

namespace fs = std::filesystem;
namespace wml = util::wordml;
using namespace tarvo::test_support;
using util::ojson;

// A text with its marks in a comparable form: spans of one formatting each.
std::string form(const std::string& text, std::size_t notes) {
  std::string s;
  for (const Span& sp : spans(text, notes)) {
    s += "[";
    if (sp.italic) s += "i";
    if (sp.bold) s += "b";
    s += sp.note >= 0 ? "^" : ":";
    s += sp.text + "]";
  }
  return s;
}

// One block as the comparison sees it: kind, level, text with marks, notes, picture and table data.
std::string describe(const Block& b) {
  std::vector<std::string> notes = note_texts(b);
  std::string s =
      std::string(block_type_value(b.type)) + "/" + std::to_string(b.level) + " " + form(b.text, notes.size());
  for (const std::string& n : notes) s += " {" + form(n, 0) + "}";
  if (b.type == BlockType::IMAGE) {
    const Ilustracja il = b.ilustracja.value_or(Ilustracja{"", "?"});
    s += " alt=" + il.alt + " podpis=" + il.podpis + " typ=" + il.typ + " px=[" + std::to_string(il.px_w) + "," +
         std::to_string(il.px_h) + "] bajtów=" + std::to_string(il.dane.size());
  }
  if (b.type == BlockType::TABLE) {
    s += " [";
    for (const ojson& row : util::get_array(b.meta, "wiersze"))
      for (const ojson& cell : row) s += form(cell.get<std::string>(), 0) + ";";
    s += "]";
  }
  if (util::get_bool(b.meta, "przedtekst", false)) s += " przedtekst";
  return s;
}

std::vector<std::string> describe(const Chapter& ch) {
  std::vector<std::string> out{"rozdział: " + ch.title};
  for (const Block& b : ch.blocks) out.push_back(describe(b));
  return out;
}

fs::path write_docx(const Book& book, const fs::path& dir, const Layout& lay = {}) {
  fs::path out = dir / "ksiazka.docx";
  export_docx(book, lay, out);
  return out;
}

TEST(DocxOut, ReadsBackIntoTheSameChaptersBlocksMarksAndNotes) {
  util::TempDir dir("docx");
  Book source = sample_book();
  Book back = importers::import_any(write_docx(source, dir.path()));

  EXPECT_EQ(back.meta.title, "Próbna książka");
  EXPECT_EQ(back.meta.author, "Anna Nowak");
  EXPECT_EQ(back.meta.language, "pl");

  // What the importer cannot tell apart comes back as its nearest kind: verse as a paragraph with
  // its line breaks, page breaks not at all; the front matter as pre-text paragraphs and the back
  // matter as text at the end of the last chapter.
  std::vector<std::vector<std::string>> expected;
  for (const Chapter& ch : source.chapters) {
    Chapter want(ch.title);
    for (Block b : ch.blocks) {
      if (b.type == BlockType::PAGE_BREAK) continue;
      if (b.type == BlockType::VERSE) b.type = BlockType::PARAGRAPH;
      want.blocks.push_back(b);
    }
    expected.push_back(describe(want));
  }
  expected.back().push_back("para/1 [:Egzemplarz dla Jana Kowalskiego · ABCD2345]");
  ASSERT_EQ(back.chapters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(describe(back.chapters[i]), expected[i]) << "rozdział " << i;

  std::vector<std::string> front;
  for (const Block& b : back.front_matter) front.push_back(describe(b));
  EXPECT_EQ(front,
            (std::vector<std::string>{"para/1 [:Próbna książka] przedtekst", "para/1 [:Opowieść] przedtekst",
                                      "para/1 [:Anna Nowak] przedtekst", "para/1 [:Dla Marty\ni Jana] przedtekst"}));

  // The picture keeps its bytes, and its size on the page (it fits the text column).
  const Block& img = back.chapters[1].blocks[10];
  ASSERT_EQ(img.type, BlockType::IMAGE);
  ASSERT_TRUE(img.obraz() && source.chapters[1].blocks[10].obraz());
  EXPECT_EQ(img.ilustracja->dane, source.chapters[1].blocks[10].ilustracja->dane);
  EXPECT_NEAR(img.ilustracja->szer_mm, 60.0, 0.01);
  EXPECT_NEAR(img.ilustracja->wys_mm, 40.0, 0.01);
}

// (style id, text) of every body paragraph, with "<obraz>", "<strona>" and "<przypis>" for pictures,
// page breaks and note references.
std::vector<std::pair<std::string, std::string>> body_paragraphs(const wml::Document& doc) {
  std::vector<std::pair<std::string, std::string>> out;
  for (pugi::xml_node p = doc.body().child("w:p"); p; p = p.next_sibling("w:p")) {
    std::string text;
    for (pugi::xml_node r = p.child("w:r"); r; r = r.next_sibling("w:r")) {
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        if (std::strcmp(c.name(), "w:t") == 0)
          text += c.text().get();
        else if (std::strcmp(c.name(), "w:br") == 0)
          text += std::strcmp(c.attribute("w:type").value(), "page") == 0 ? "<strona>" : "\n";
        else if (std::strcmp(c.name(), "w:drawing") == 0)
          text += "<obraz>";
        else if (std::strcmp(c.name(), "w:footnoteReference") == 0)
          text += "<przypis>";
      }
    }
    out.emplace_back(p.child("w:pPr").child("w:pStyle").attribute("w:val").value(), text);
  }
  return out;
}

TEST(DocxOut, StylesPageAndPropertiesFollowTheLayout) {
  util::TempDir dir("docx");
  Book book = sample_book();
  Layout lay;
  lay.trim = "A5";
  lay.font = "EB Garamond";
  lay.size_pt = 11.0;
  lay.indent_em = 1.5;
  lay.scene_break_glyph = "⁂";
  wml::Document doc = wml::Document::open(write_docx(book, dir.path(), lay));

  namespace st = docx_styles;
  using P = std::pair<std::string, std::string>;
  std::vector<P> expected = {
      {st::TYTUL, "Próbna książka"},
      {st::PODTYTUL, "Opowieść"},
      {st::AUTOR, "Anna Nowak"},
      {"", "<strona>"},
      {st::DEDYKACJA, "Dla Marty\ni Jana"},
      {st::ROZDZIAL, "Rozdział pierwszy"},
      {st::BEZ_WCIECIA, "Był ciepły wieczór<przypis> i w\u00a0oknach paliły się lampy."},
      {st::TEKST, "— Dobry wieczór — powiedział Wokulski."},
      {st::TEKST, "Cisza."},
      {st::ROZDZIAL, "Rozdział drugi"},
      {st::BEZ_WCIECIA, "Rano<przypis> padało."},
      {st::SRODTYTUL, "Na ulicy"},
      {st::BEZ_WCIECIA, "Szli Krakowskim Przedmieściem."},
      {st::PRZERWA, "⁂"},
      {st::WIERSZ, "Litwo, ojczyzno moja!\nTy jesteś jak zdrowie."},
      {st::CYTAT, "Cytat z Kuriera."},
      {st::LISTA, "pierwsza rzecz"},
      {st::LISTA, "druga rzecz"},
      // the table stands here, outside the paragraphs
      {st::ILUSTRACJA, "<obraz>"},
      {st::PODPIS, "Sklep Wokulskiego"},
      {"", "<strona>"},
      {st::BEZ_WCIECIA, "Koniec."},
      {"", "<strona>"},
      {st::BEZ_WCIECIA, "Egzemplarz dla Jana Kowalskiego · ABCD2345"},
  };
  EXPECT_EQ(body_paragraphs(doc), expected);

  // Page: the trim and the margins (inner on the left).
  pugi::xml_node sect = doc.body().child("w:sectPr");
  EXPECT_STREQ(sect.child("w:pgSz").attribute("w:w").value(), "8391");      // 148 mm
  EXPECT_STREQ(sect.child("w:pgSz").attribute("w:h").value(), "11906");     // 210 mm
  EXPECT_STREQ(sect.child("w:pgMar").attribute("w:left").value(), "1020");  // 18 mm
  EXPECT_STREQ(sect.child("w:pgMar").attribute("w:right").value(), "794");  // 14 mm

  // Body text: justified with a first-line indent of 1.5 em of 11 pt; chapters open a page.
  const wml::Style* normal = doc.styles().find(st::TEKST);
  ASSERT_NE(normal, nullptr);
  EXPECT_STREQ(normal->ppr().child("w:jc").attribute("w:val").value(), "both");
  EXPECT_STREQ(normal->ppr().child("w:ind").attribute("w:firstLine").value(), "330");  // 16.5 pt
  const wml::Style* first = doc.styles().find(st::BEZ_WCIECIA);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->ppr().child("w:ind").attribute("w:firstLine").value(), "0");
  // The leading is the print file's: 1.42 x 11 pt from baseline to baseline, a taller line may grow.
  EXPECT_STREQ(normal->ppr().child("w:spacing").attribute("w:line").value(), "312");
  EXPECT_STREQ(normal->ppr().child("w:spacing").attribute("w:lineRule").value(), "atLeast");
  const wml::Style* h1 = doc.styles().find(st::ROZDZIAL);
  ASSERT_NE(h1, nullptr);
  EXPECT_TRUE(wml::on_off(h1->ppr().child("w:pageBreakBefore")));
  EXPECT_STREQ(doc.styles().find(st::WIERSZ)->name.c_str(), "Wiersz");
  pugi::xml_document styles;
  ASSERT_TRUE(styles.load_string(doc.package().read("word/styles.xml")->c_str()));
  pugi::xml_node fonts = styles.child("w:styles").child("w:docDefaults").child("w:rPrDefault").child("w:rPr");
  // A reader's word processor has no EB Garamond: the document names the serif every system has.
  EXPECT_STREQ(fonts.child("w:rFonts").attribute("w:ascii").value(), "Times New Roman");
  EXPECT_STREQ(fonts.child("w:sz").attribute("w:val").value(), "22");

  // Core properties.
  EXPECT_EQ(doc.core().title, "Próbna książka");
  EXPECT_EQ(doc.core().creator, "Anna Nowak");
  EXPECT_EQ(doc.core().subject, "Opowieść");
  EXPECT_EQ(doc.core().description, "Krótka książka do sprawdzania zapisu.");
  EXPECT_EQ(doc.core().language, "pl");
  EXPECT_EQ(doc.core().keywords, "Wydawnictwo Próbne");
  EXPECT_EQ(doc.core().created.size(), 20u);

  // The two notes are real footnotes, in the notes part.
  std::string notes = *doc.package().read("word/footnotes.xml");
  EXPECT_NE(notes.find("Drugi przypis."), std::string::npos);
  EXPECT_NE(notes.find("wieczorze"), std::string::npos);
}

TEST(DocxOut, FacingPagesHyphenationLanguageAndTypefaceInTheSettings) {
  struct Case {
    double inner, outer;
    bool recto, hyphenate;
    std::string font, language;
    bool mirrored;
    std::string theme_language, face;
  };
  const std::vector<Case> cases = {
      {18, 14, true, true, "New Computer Modern", "pl", true, "pl-PL", "Times New Roman"},
      {16, 16, true, true, "Lora", "pl-PL", true, "pl-PL", "Times New Roman"},  // recto openings
      {18, 14, false, false, "Atkinson Hyperlegible", "pl", true, "pl-PL", "Arial"},
      {16, 16, false, true, "Georgia", "en-GB", false, "en-GB", "Georgia"},  // one-sided
  };
  for (const Case& c : cases) {
    util::TempDir dir("docx");
    Book book = sample_book();
    book.meta.language = c.language;
    Layout lay;
    lay.margin_inner_mm = c.inner;
    lay.margin_outer_mm = c.outer;
    lay.chapter_starts_recto = c.recto;
    lay.hyphenate = c.hyphenate;
    lay.font = c.font;
    wml::Document doc = wml::Document::open(write_docx(book, dir.path(), lay));
    pugi::xml_document settings;
    ASSERT_TRUE(settings.load_string(doc.package().read("word/settings.xml")->c_str()));
    const pugi::xml_node root = settings.child("w:settings");
    EXPECT_EQ(bool(root.child("w:mirrorMargins")), c.mirrored) << c.font;
    EXPECT_EQ(bool(root.child("w:autoHyphenation")), c.hyphenate) << c.font;
    EXPECT_STREQ(root.child("w:themeFontLang").attribute("w:val").value(), c.theme_language.c_str()) << c.font;
    // The schema's order: facing pages before the tab stop, hyphenation after it.
    std::vector<std::string> order;
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) order.push_back(n.name());
    const auto at = [&](const char* name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    if (c.mirrored) { EXPECT_LT(at("w:mirrorMargins"), at("w:defaultTabStop")); }
    if (c.hyphenate) { EXPECT_GT(at("w:autoHyphenation"), at("w:defaultTabStop")); }
    // Hyphenation comes with a limit of two lines in a row and a zone, in the schema's order;
    // without hyphenation neither is written.
    EXPECT_EQ(std::string(root.child("w:consecutiveHyphenLimit").attribute("w:val").value()),
              c.hyphenate ? "2" : "")
        << c.font;
    EXPECT_EQ(bool(root.child("w:hyphenationZone")), c.hyphenate) << c.font;
    if (c.hyphenate) {
      EXPECT_GT(std::stoi(root.child("w:hyphenationZone").attribute("w:val").value()), 0);
      EXPECT_LT(at("w:autoHyphenation"), at("w:consecutiveHyphenLimit"));
      EXPECT_LT(at("w:consecutiveHyphenLimit"), at("w:hyphenationZone"));
      EXPECT_LT(at("w:hyphenationZone"), at("w:characterSpacingControl"));
    }
    EXPECT_EQ(doc.styles().default_language(), c.theme_language) << c.font;
    pugi::xml_document styles;
    ASSERT_TRUE(styles.load_string(doc.package().read("word/styles.xml")->c_str()));
    EXPECT_STREQ(styles.child("w:styles")
                     .child("w:docDefaults")
                     .child("w:rPrDefault")
                     .child("w:rPr")
                     .child("w:rFonts")
                     .attribute("w:ascii")
                     .value(),
                 c.face.c_str());
  }
}

TEST(DocxOut, AnswersItsFigures) {
  util::TempDir dir("docx");
  fs::path out = dir.path() / "k.docx";
  ojson r = export_docx(sample_book(), Layout{}, out);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"plik", "rozmiar_kb", "rozdziałów", "przypisów", "obrazków", "tabel"}));
  EXPECT_EQ(r["plik"], out.string());
  EXPECT_EQ(r["rozdziałów"], 2);
  EXPECT_EQ(r["przypisów"], 2);
  EXPECT_EQ(r["obrazków"], 1);
  EXPECT_EQ(r["tabel"], 1);
  EXPECT_GT(r["rozmiar_kb"].get<double>(), 1.0);

  Layout bad;
  bad.trim = "A7";
  EXPECT_THROW(export_docx(sample_book(), bad, dir.path() / "zly.docx"), std::out_of_range);
  EXPECT_FALSE(fs::exists(dir.path() / "zly.docx"));
}

TEST(DocxOut, OpensInLibreOffice) {
  fs::path soffice = util::find_program("soffice");
  fs::path pdftotext = util::find_program("pdftotext");
  fs::path pdfinfo = util::find_program("pdfinfo");
  ASSERT_FALSE(soffice.empty()) << "LibreOffice is installed by scripts/setup";
  ASSERT_FALSE(pdftotext.empty() || pdfinfo.empty()) << "poppler-utils is installed by scripts/setup";
  util::TempDir dir("docx");
  fs::path docx = write_docx(sample_book(), dir.path());
  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  auto r = util::run_process({soffice.string(), "-env:UserInstallation=file://" + (dir.path() / "profil").string(),
                              "--headless", "--convert-to", "pdf", "--outdir", dir.path().string(), docx.string()},
                             opts);
  ASSERT_TRUE(r.ok()) << r.out << r.err;
  fs::path pdf = dir.path() / "ksiazka.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << r.out << r.err;

  auto info = util::run_process({pdfinfo.string(), pdf.string()});
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info.out.find("Page size:       410.995 x 581.102 pts"), std::string::npos) << info.out;  // 145 x 205 mm
  int pages = std::stoi(util::split(info.out.substr(info.out.find("Pages:") + 6), "\n")[0]);

  auto page_text = [&](int n) {
    auto t =
        util::run_process({pdftotext.string(), "-f", std::to_string(n), "-l", std::to_string(n), pdf.string(), "-"});
    EXPECT_TRUE(t.ok());
    return t.out;
  };
  auto has = [](const std::string& text, const char* s) { return text.find(s) != std::string::npos; };
  // The title page, the dedication and each chapter open a page of their own; the note stands on
  // its chapter's page, the copy note on the last one.
  EXPECT_TRUE(has(page_text(1), "Próbna książka"));
  EXPECT_FALSE(has(page_text(1), "Dla Marty"));
  EXPECT_TRUE(has(page_text(2), "Dla Marty"));
  std::string third = page_text(3);
  EXPECT_TRUE(has(third, "Rozdział pierwszy") && has(third, "Przypis o wieczorze."));
  EXPECT_FALSE(has(third, "Rozdział drugi"));
  EXPECT_TRUE(has(page_text(4), "Rozdział drugi"));
  EXPECT_TRUE(has(page_text(pages), "Egzemplarz dla Jana Kowalskiego"));
  EXPECT_FALSE(has(page_text(pages - 1), "Egzemplarz dla Jana Kowalskiego"));

  auto text = util::run_process({pdftotext.string(), pdf.string(), "-"});
  ASSERT_TRUE(text.ok());
  // A footnote's number stands apart from its text: a space's width between them.
  {
    const auto chars = util::pdf::Document::open(pdf).text_page(2).chars;
    double gap = -1;
    for (std::size_t i = 0; i + 2 < chars.size(); ++i)
      if (chars[i].c == U'1' && chars[i + 1].c == U' ' && chars[i + 2].c == U'P')
        gap = chars[i + 2].box.x0 - chars[i].box.x1;
    EXPECT_GT(gap, 1.5);
  }
  for (const char* s : {"Drugi przypis.", "Towar", "12 rubli", "Sklep Wokulskiego", "Litwo, ojczyzno moja!"})
    EXPECT_TRUE(has(text.out, s)) << s;

  // The layout's typeface is not on this system; the text is set in a serif, not the fallback sans.
  fs::path pdffonts = util::find_program("pdffonts");
  ASSERT_FALSE(pdffonts.empty());
  auto fonts = util::run_process({pdffonts.string(), pdf.string()});
  ASSERT_TRUE(fonts.ok());
  EXPECT_TRUE(has(fonts.out, "LiberationSerif")) << fonts.out;
  EXPECT_FALSE(has(fonts.out, "DejaVuSans")) << fonts.out;

  // LibreOffice takes the pages as facing ones, hyphenates automatically and in Polish.
  r = util::run_process({soffice.string(), "-env:UserInstallation=file://" + (dir.path() / "profil").string(),
                         "--headless", "--convert-to", "odt", "--outdir", dir.path().string(), docx.string()},
                        opts);
  ASSERT_TRUE(r.ok()) << r.out << r.err;
  const std::string odt_styles = *util::ZipReader(dir.path() / "ksiazka.odt").try_read("styles.xml");
  EXPECT_TRUE(has(odt_styles, "style:page-usage=\"mirrored\"")) << odt_styles.substr(0, 2000);
  EXPECT_TRUE(has(odt_styles, "fo:hyphenate=\"true\""));
  EXPECT_TRUE(has(odt_styles, "fo:language=\"pl\""));
  EXPECT_FALSE(has(odt_styles, "fo:language=\"en\""));
}

TEST(DocxOut, CopyMarksSurviveInTheDocument) {
  util::TempDir dir("docx");
  Book book = sample_book();
  ASSERT_GT(embed_fingerprint(book, "K7QM2XPA", 20), 0);
  wml::Document doc = wml::Document::open(write_docx(book, dir.path()));
  std::string text;
  for (const auto& [style, t] : body_paragraphs(doc)) text += t + "\n";
  EXPECT_EQ(extract_fingerprint(text), (std::vector<std::string>{"K7QM2XPA"}));
}

TEST(DocxOut, CorpusNovelReadsBackChapterByChapter) {
  fs::path corpus = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus missing";
  Book book = importers::import_any(corpus);
  util::TempDir dir("docx");
  Book back = importers::import_any(write_docx(book, dir.path()));
  std::size_t blocks = 0;
  for (const Chapter& ch : book.chapters) blocks += ch.blocks.size();
  ASSERT_GT(blocks, 500u);
  // The title block before chapter I names the book and leaves the body: the book opens with its
  // first chapter, and the DOCX has no front matter to read back.
  ASSERT_TRUE(book.chapters.front().blocks.front().is_heading());
  EXPECT_TRUE(back.front_matter.empty());
  ASSERT_EQ(back.chapters.size(), book.chapters.size());
  for (std::size_t i = 0; i < book.chapters.size(); ++i) {
    ASSERT_EQ(back.chapters[i].blocks.size(), book.chapters[i].blocks.size()) << i;
    for (std::size_t j = 0; j < book.chapters[i].blocks.size(); ++j)
      ASSERT_EQ(describe(back.chapters[i].blocks[j]), describe(book.chapters[i].blocks[j])) << i << "/" << j;
  }
}

}  // namespace
}  // namespace tarvo::core::export_
