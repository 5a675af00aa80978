/*
 * Checks utworz, which builds a DOCX of three stories in a given folder, by reading the result
 * back through two separate paths: the raw WordprocessingML and the DOCX importer. The helpers
 * _akapity and _przebiegi, which cut source text into paragraphs and then into upright or italic
 * runs, are tested directly on short strings. _utworz takes the folder of source texts as a second
 * argument, so failures can be provoked with made-up inputs. The last test hands the sample and a
 * hand-built document to LibreOffice and looks for their text in the resulting PDFs.
 */
#include "core/projekt/przyklad.hpp"
#include "core/projekt/przyklad_detail.hpp"

#include <gtest/gtest.h>

#include "core/importers/docx_in.hpp"
#include "util/image.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/wordml.hpp"

using namespace tarvo;
using namespace tarvo::core;

TEST(Przyklad, BuildsTheSampleOnceAndItReadsBack) {
  util::TempDir dir;
  std::filesystem::path folder = dir.path() / "aplikacja" / "przyklad";
  std::filesystem::path path = utworz(folder);
  // The file name is the title and the creator joined by a spaced em dash, and the folders above
  // it do not exist before the call.
  EXPECT_EQ(path, folder / "Nowele — Klasyka polska.docx");
  ASSERT_TRUE(std::filesystem::is_regular_file(path));

  // Every run states its slant, the headings use the built-in "Heading 1".
  util::wordml::Document doc = util::wordml::Document::open(path);
  EXPECT_EQ(doc.core().title, "Nowele");
  EXPECT_EQ(doc.core().creator, "Klasyka polska");
  int headings = 0, italic = 0, upright = 0;
  for (pugi::xml_node p = doc.body().child("w:p"); p; p = p.next_sibling("w:p")) {
    if (doc.styles().paragraph_style(p)->name == "Heading 1") {
      ++headings;
      continue;
    }
    for (pugi::xml_node r = p.child("w:r"); r; r = r.next_sibling("w:r")) {
      pugi::xml_node i = r.child("w:rPr").child("w:i");
      // A run without w:i would inherit its slant from the style, so its absence stops the test
      // instead of counting as upright.
      ASSERT_TRUE(i);
      (util::wordml::on_off(i) ? italic : upright)++;
    }
  }
  EXPECT_EQ(headings, 3);
  EXPECT_GT(italic, 0);
  EXPECT_GT(upright, italic);

  Book b = importers::import_docx(path);
  ASSERT_EQ(b.chapters.size(), 3u);
  EXPECT_EQ(b.chapters[0].title, "Kamizelka");
  EXPECT_EQ(b.chapters[1].title, "Katarynka");
  EXPECT_EQ(b.chapters[2].title, "Antek");
  EXPECT_EQ(b.meta.title, "Nowele");
  EXPECT_EQ(b.meta.author, "Klasyka polska");
  for (const Chapter& c : b.chapters) {
    EXPECT_EQ(c.blocks[0].type, BlockType::CHAPTER);
    EXPECT_GT(c.blocks.size(), 4u);
  }

  // An existing file is returned as it is, whatever it holds.
  util::write_atomic(path, "stara zawartość");
  // The file now holds plain text that is no DOCX, so an unchanged file shows that the second call
  // neither checks nor rebuilds it.
  EXPECT_EQ(utworz(folder.string()), path);
  EXPECT_EQ(util::read_file(path), "stara zawartość");
}

TEST(Przyklad, ParagraphsAndRuns) {
  using Runs = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(_akapity("Pierwszy\nwiersz.\r\n\r\nDrugi.\r\n"), _akapity("Pierwszy\nwiersz.\n\nDrugi.\n"));
  // Several blank lines make one break, the piece holding only a space and a tab is dropped, and
  // the two spaces in "c  d" become one.
  EXPECT_EQ(_akapity("a\n\n\n\nb\n\n \t \n\nc  d\n"), (std::vector<std::string>{"a", "b", "c d"}));
  EXPECT_EQ(_przebiegi("Zwykły *pochyły* tekst"), (Runs{{"Zwykły ", false}, {"pochyły", true}, {" tekst", false}}));
  // An asterisk left open keeps the slant on until the end of the text.
  EXPECT_EQ(_przebiegi("a *b"), (Runs{{"a ", false}, {"b", true}}));
  // Each asterisk flips the slant, so two in a row turn it on and off again. The empty piece
  // between them gives no run, and "b" stays separate from "a " although both are upright.
  EXPECT_EQ(_przebiegi("a **b"), (Runs{{"a ", false}, {"b", false}}));
  EXPECT_EQ(_przebiegi("*całość*"), (Runs{{"całość", true}}));
}

TEST(Przyklad, MissingTextsStopTheCallBeforeAnythingIsWritten) {
  util::TempDir dir;
  std::filesystem::path folder = dir.path() / "nowy";
  EXPECT_THROW(_utworz(folder, dir.path() / "nie-ma-tekstow"), util::FileError);
  EXPECT_FALSE(std::filesystem::exists(folder));
  std::filesystem::create_directory(dir.path() / "teksty");
  util::write_atomic(dir.path() / "teksty" / "kamizelka.txt", "ok");
  // Byte B3 is a UTF-8 continuation byte with no lead byte before it, so the text is invalid. All
  // three files exist here, which makes the content the only cause of the failure.
  util::write_atomic(dir.path() / "teksty" / "katarynka.txt", "z\xB3y bajt");
  util::write_atomic(dir.path() / "teksty" / "antek.txt", "ok");
  EXPECT_THROW(_utworz(folder, dir.path() / "teksty"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// One LibreOffice run for both: the sample, and a document using the rest of the writer.
TEST(Przyklad, SampleAndWriterOutputOpenInLibreOffice) {
  std::filesystem::path soffice = util::find_program("soffice");
  std::filesystem::path pdftotext = util::find_program("pdftotext");
  if (soffice.empty() || pdftotext.empty()) GTEST_SKIP() << "LibreOffice or pdftotext missing";
  util::TempDir dir;
  std::filesystem::path sample = utworz(dir.path());

  namespace wml = util::wordml;
  wml::Writer w;
  w.core.title = "Próba";
  w.add_heading("Rozdział z przypisem", 1);
  wml::Note& n = w.add_footnote();
  n.add_paragraph().run("Treść przypisu dolnego.");
  wml::Note& e = w.add_endnote();
  e.add_paragraph().run("Treść przypisu końcowego.");
  wml::RunProps bold;
  bold.bold = true;
  w.add_paragraph().run("Akapit ").run("pogrubiony", bold).footnote_ref(n.id()).run(" i dalej.").endnote_ref(e.id());
  wml::Table& t = w.add_table();
  // The header cell spans two grid columns because the next row has two cells, "Lewa" and "Prawa".
  t.add_row().add_cell("Komórka nagłówka").grid_span = 2;
  wml::Row& r = t.add_row();
  r.add_cell("Lewa");
  r.add_cell("Prawa");
  w.add_paragraph().picture(w.add_image(util::image::Image::solid(40, 20, 3, 30).to_png(), "png"), 40, 20, "opis");
  wml::ParaProps item;
  item.style = "ListParagraph";
  item.num_id = w.add_bullet_list();
  w.add_paragraph("Punkt listy", item);
  w.add_page_break();
  w.add_paragraph().run("Strona ").field("PAGE", "2").hyperlink("https://example.com", " odnośnik");
  std::filesystem::path rich = dir.path() / "bogaty.docx";
  w.save(rich);

  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  // The profile lives in the temporary folder, so the conversion does not touch the user's own
  // LibreOffice settings or collide with an open instance.
  auto run = util::run_process(
      {soffice.string(), "-env:UserInstallation=file://" + (dir.path() / "profil").string(), "--headless",
       "--convert-to", "pdf", "--outdir", dir.path().string(), sample.string(), rich.string()},
      opts);
  ASSERT_TRUE(run.ok()) << run.err;
  // The "-" makes pdftotext write to standard output, which is where the returned text comes from.
  // ASSERT macros need a function returning void, so the checks in here are EXPECTs.
  auto text_of = [&](const std::string& pdf_name) {
    std::filesystem::path pdf = dir.path() / pdf_name;
    EXPECT_TRUE(std::filesystem::exists(pdf)) << run.out << run.err;
    auto t = util::run_process({pdftotext.string(), pdf.string(), "-"});
    EXPECT_TRUE(t.ok());
    return t.out;
  };
  std::string a = text_of("Nowele — Klasyka polska.pdf");
  for (const char* title : {"Kamizelka", "Katarynka", "Antek"}) EXPECT_NE(a.find(title), std::string::npos);
  std::string b = text_of("bogaty.pdf");
  for (const char* piece : {"Rozdział z przypisem", "Treść przypisu dolnego.", "Treść przypisu końcowego.",
                            "Komórka nagłówka", "Prawa", "Punkt listy", "odnośnik"})
    EXPECT_NE(b.find(piece), std::string::npos) << piece;
  EXPECT_NE(b.find('\f'), std::string::npos);  // the page break made a second page
}
