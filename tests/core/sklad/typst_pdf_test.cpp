// Typesets real books through the real Typst worker and reads the PDFs back with MuPDF and qpdf.
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/sklad/dociaganie.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/znaki/watermark.hpp"
#include "../../support/pdf_facts.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"
#include "typst_pdf_wspolne.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using namespace tarvo::test_support;
using tarvo::util::ojson;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace tarvo::test_typst_pdf;


// A real book: front matter, three chapters of the manuscript (one of them a single page, so the
// next chapter needs an inserted blank page), footnotes, a scene break, a picture, a table and a
// table of contents at the end; printed with bleed.
TEST(ExportPdf, RealBookThroughTheWorker) {
  if (!fs::exists(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt")) GTEST_SKIP() << "no corpus";
  tarvo::util::TempDir tmp("typeset");
  Book book;
  book.meta.title = "Lalka";
  book.meta.author = "Bolesław Prus";
  book.meta.isbn = "978-83-288-2673-1";
  Block title(BlockType::TITLE_PAGE, "Lalka");
  title.meta["autor"] = "Bolesław Prus";
  title.meta["podtytul"] = "Tom I";
  book.front_matter = {title, Block(BlockType::COLOPHON, "Wydanie testowe\nISBN 978-83-288-2673-1"),
                       Block(BlockType::DEDYKACJA, "Czytelnikom")};
  std::vector<Chapter> chapters = lalka_chapters(14);
  ASSERT_EQ(chapters.size(), 3u);
  chapters[1].blocks.erase(chapters[1].blocks.begin() + 2,
                           chapters[1].blocks.end());  // one page: chapter III opens after a blank page
  Block& noted = chapters[0].blocks[1];
  noted.text = "Przypisana\x04 " + noted.text;
  noted.meta["przypisy"] = {"Pierwszy przypis o firmie."};
  chapters[2].blocks.insert(chapters[2].blocks.begin() + 3, Block(BlockType::SCENE_BREAK, ""));
  chapters[2].blocks.insert(chapters[2].blocks.begin() + 5, image_block(image_bytes(900, 600, ".png"), "png", 900, 600,
                                                                        {{"szer_mm", 60.0}, {"podpis", "Sklep"}}));
  Block table(BlockType::TABLE, "");
  table.meta["wiersze"] = ojson::array({ojson::array({"Towar", "Cena"}), ojson::array({"Lalka", "12 rb."})});
  chapters[2].blocks.insert(chapters[2].blocks.begin() + 6, table);
  book.chapters = chapters;
  Block spis(BlockType::SPIS, "Spis treści");
  spis.meta["pozycje"] = ojson::array();
  for (int i = 0; i < 3; ++i) spis.meta["pozycje"].push_back({i + 1, chapters[i].title});
  book.back_matter = {spis};

  Layout lay;
  lay.bleed_mm = 3.0;
  lay.dociaganie = false;
  lay.running_head = "autor_rozdzial";
  const Area area = text_area(lay);
  Export e = typeset(book, lay, tmp.path() / "Lalka_druk.pdf");
  const auto& pages = e.pages;
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(e.result["stron"], static_cast<int>(pages.size()));
  EXPECT_EQ(e.result["font"], "New Computer Modern");
  EXPECT_EQ(e.result["ostrzeżenia"], ojson::array());
  EXPECT_EQ(e.result["dociaganie"], pusty_raport());
  EXPECT_EQ(folder_listing(tmp.path()), std::vector<std::string>{"Lalka_druk.pdf"});

  // Size with bleed, the trim and bleed boxes, every font embedded.
  for (const auto& p : pages) {
    EXPECT_NEAR(p.width, 151.0 * PT, 0.05);
    EXPECT_NEAR(p.height, 211.0 * PT, 0.05);
  }
  PdfBoxes boxes = read_boxes(tmp.path() / "Lalka_druk.pdf");
  ASSERT_EQ(boxes.trim.size(), 4u);
  ASSERT_EQ(boxes.bleed.size(), 4u);
  EXPECT_NEAR(boxes.trim[0], 3.0 * PT, 0.01);
  EXPECT_NEAR(boxes.trim[3] - boxes.trim[1], 205.0 * PT, 0.01);
  EXPECT_EQ(boxes.bleed, boxes.media);
  int fonts = 0;
  EXPECT_EQ(fonts_not_embedded(tmp.path() / "Lalka_druk.pdf", &fonts), std::vector<std::string>{});
  EXPECT_GT(fonts, 0);

  // Where everything stands. Front matter: title, colophon on its back, dedication, then a blank
  // page so that the body opens on the right.
  EXPECT_TRUE(page_has(pages[0], "Lalka"));
  EXPECT_TRUE(page_has(pages[0], "Tom I"));
  EXPECT_TRUE(page_has(pages[1], "Wydanie testowe"));
  EXPECT_TRUE(page_has(pages[2], "Czytelnikom"));
  EXPECT_TRUE(pages[3].lines.empty());
  const int front = 4;

  std::vector<int> openings;  // physical page numbers (from 1) of the chapter openings
  int toc_page = 0;
  for (std::size_t i = front; i < pages.size(); ++i) {
    // Headings are in small capitals and may be hyphenated.
    const std::string body = tarvo::util::to_lower(norm(body_of(pages[i], area), false));
    for (const auto& ch : chapters)
      if (body.rfind(tarvo::util::to_lower(norm(ch.title, false)), 0) == 0) openings.push_back(static_cast<int>(i) + 1);
    if (page_has(pages[i], "Spis treści")) toc_page = static_cast<int>(i) + 1;
  }
  ASSERT_EQ(openings.size(), 3u);
  ASSERT_EQ(toc_page, static_cast<int>(pages.size()));
  EXPECT_EQ(openings[0], front + 1);
  EXPECT_EQ(openings[2], openings[1] + 2);  // chapter II is one page, then the blank page

  auto chapter_of = [&](int page) {
    int k = -1;
    for (int j = 0; j < 3; ++j)
      if (openings[j] <= page) k = j;
    return k;
  };
  int blank_pages = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const Page& p = pages[i];
    const auto heads = lines_above(p, area.top);
    const auto feet = lines_below(p, area.bottom);
    SCOPED_TRACE("page " + std::to_string(n));
    if (n <= front || n == toc_page || p.lines.empty()) {
      // Front matter, inserted blank pages and the contents: silent, no head, no folio.
      EXPECT_TRUE(heads.empty());
      EXPECT_TRUE(feet.empty());
      if (n > front && p.lines.empty()) ++blank_pages;
      continue;
    }
    ASSERT_EQ(feet.size(), 1u);
    EXPECT_EQ(feet[0]->text, std::to_string(n - front));
    EXPECT_NEAR((feet[0]->box.x0 + feet[0]->box.x1) / 2, p.width / 2, 25);
    if (std::find(openings.begin(), openings.end(), n) != openings.end()) {
      EXPECT_TRUE(heads.empty());
      continue;
    }
    ASSERT_EQ(heads.size(), 1u);
    const std::string expected = n % 2 == 0 ? book.meta.author : chapters[chapter_of(n)].title;
    EXPECT_EQ(tarvo::util::to_lower(norm(heads[0]->text)), tarvo::util::to_lower(norm(expected)));
    // Outer edge: left on even pages, right on odd ones.
    if (n % 2 == 0) {
      EXPECT_LT(heads[0]->box.x0, p.width / 2);
    } else {
      EXPECT_GT(heads[0]->box.x1, p.width / 2);
    }
  }
  // Before chapter III (chapter II is one odd page), and wherever else a chapter or the contents
  // would open on a left page: every blank page stands just before one of them, on the left.
  EXPECT_TRUE(pages[openings[2] - 2].lines.empty());
  int blanks_before_openings = 0;
  for (int n : {openings[0], openings[1], openings[2], toc_page}) {
    EXPECT_EQ((n - front) % 2, 1) << n;
    if (n - 2 >= front && pages[n - 2].lines.empty()) ++blanks_before_openings;
  }
  EXPECT_EQ(blank_pages, blanks_before_openings);

  // The footnote stands at the foot of the page that holds its anchor.
  const Page& first = pages[openings[0] - 1];
  ASSERT_TRUE(page_has(first, "Przypisana1"));
  ASSERT_TRUE(page_has(first, "1Pierwszy przypis o firmie."));
  double anchor_y = 0, note_y = 0;
  for (const auto& l : first.lines) {
    if (norm(l.text).find("Przypisana1") != std::string::npos) anchor_y = l.box.y0;
    if (norm(l.text).find("Pierwszyprzypis") != std::string::npos) note_y = l.box.y0;
  }
  EXPECT_GT(note_y, anchor_y + 100);

  // The contents name the folios of the chapter openings.
  const Page& toc = pages[toc_page - 1];
  // An entry may wrap: its title, the leader and the number follow one another in the page's text.
  const std::string toc_text = norm(toc.text());
  for (int j = 0; j < 3; ++j) {
    const std::size_t at = toc_text.find(norm(chapters[j].title));
    ASSERT_NE(at, std::string::npos) << chapters[j].title << "\n" << toc.text();
    std::size_t k = at + norm(chapters[j].title).size();
    while (k < toc_text.size() && toc_text[k] == '.') ++k;
    std::size_t end = k;
    while (end < toc_text.size() && std::isdigit(static_cast<unsigned char>(toc_text[end]))) ++end;
    EXPECT_GT(k, at + norm(chapters[j].title).size() + 2);  // a leader
    EXPECT_EQ(toc_text.substr(k, end - k), std::to_string(openings[j] - front)) << toc_text.substr(at);
  }

  // The picture, 60 mm wide, in chapter III.
  int pictures = 0;
  for (int i = openings[2] - 1; i < toc_page - 1; ++i)
    for (const auto& img : pages[i].images) {
      ++pictures;
      EXPECT_NEAR(img.w(), 60.0 * PT, 1.0);
      EXPECT_NEAR(img.h(), 40.0 * PT, 1.0);
      EXPECT_TRUE(page_has(pages[i], "Sklep"));
    }
  EXPECT_EQ(pictures, 1);

  // The typeset text is the book's text, apart from hyphenation.
  std::string printed, expected;
  for (int i = front; i < toc_page - 1; ++i) printed += body_of(pages[i], area);
  for (const auto& ch : chapters)
    for (const auto& b : ch.blocks) {
      std::string t = remove_marks(tarvo::util::replace_all(b.text, "\x04", "1"));
      if (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE) expected += t;
      if (b.type == BlockType::CHAPTER) expected += t;
      if (b.type == BlockType::SCENE_BREAK) expected += lay.scene_break_glyph;
      if (b.type == BlockType::IMAGE) expected += "Sklep";
      if (b.type == BlockType::TABLE) expected += "TowarCenaLalka12 rb.";
    }
  std::string got = norm(printed, false);
  // The footnote is no part of the running text; headings are set in small capitals.
  got = tarvo::util::replace_all(got, norm("1Pierwszy przypis o firmie.", false), "");
  EXPECT_EQ(tarvo::util::to_lower(got), tarvo::util::to_lower(norm(expected, false)));
}

// Baselines of the characters of one type size on a page (points, top down), nearby ones merged.
std::vector<double> baselines(const tarvo::util::pdf::TextPage& page, double size) {
  std::vector<double> ys;
  for (const auto& c : page.chars)
    if (c.horizontal && std::abs(c.size - size) < 0.01 && c.c != U' ') ys.push_back(page.height - c.origin.y);
  std::sort(ys.begin(), ys.end());
  std::vector<double> out;
  for (double y : ys)
    if (out.empty() || y - out.back() > 0.5) out.push_back(y);
  return out;
}

// The real novel's chapters with a long footnote, a quote and a verse: the distance from baseline
// to baseline is the layout's leading times the size, for the body and for the notes alike; the
// chapter titles are centred lines, neither stretched to the measure nor hyphenated.
TEST(ExportPdf, LeadingIsBaselineToBaselineAndTitlesAreNotJustified) {
  if (!fs::exists(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt")) GTEST_SKIP() << "no corpus";
  for (double leading : {1.42, 1.8}) {
    SCOPED_TRACE("leading " + std::to_string(leading));
    tarvo::util::TempDir tmp("leading");
    Book book;
    book.meta.title = "Lalka";
    std::vector<Chapter> chapters = lalka_chapters(8);
    Block& noted = chapters[0].blocks[1];
    noted.text = "Przypisana\x04 " + noted.text;
    noted.meta["przypisy"] = {
        "Przypis dość długi, żeby zajął kilka wierszy u dołu strony: w tej firmie "
        "handlowano galanterią, a potem także towarami sprowadzanymi z Moskwy, Paryża "
        "i Wiednia, z czego pan Ignacy był niezmiernie dumny, choć nie zawsze to okazywał."};
    chapters[0].blocks.insert(chapters[0].blocks.begin() + 3, Block(BlockType::QUOTE, chapters[0].blocks[2].text));
    chapters[0].blocks.insert(chapters[0].blocks.begin() + 4,
                              Block(BlockType::VERSE,
                                    "Litwo! Ojczyzno moja! ty jesteś jak zdrowie:\n"
                                    "Ile cię trzeba cenić, ten tylko się dowie,\n"
                                    "Kto cię stracił. Dziś piękność twą w całej ozdobie\n"
                                    "Widzę i opisuję, bo tęsknię po tobie."));
    book.chapters = chapters;
    Layout lay;
    lay.font = "Literata";
    lay.size_pt = 10.75;
    lay.leading = leading;
    lay.dociaganie = false;
    const fs::path pdf = tmp.path() / "k.pdf";
    export_pdf(book, lay, pdf, {});
    auto doc = tarvo::util::pdf::Document::open(pdf);

    const double line = leading * lay.size_pt;
    int even = 0, tighter = 0, notes = 0, title_lines = 0;
    double widest_title_gap = 0;
    for (int i = 0; i < doc.page_count(); ++i) {
      const auto page = doc.text_page(i);
      const auto body = baselines(page, lay.size_pt);
      for (std::size_t k = 1; k < body.size(); ++k) {
        const double d = body[k] - body[k - 1];
        if (std::abs(d - line) < 0.03)
          ++even;
        else if (d < line)
          ++tighter;
      }
      // The notes: the smallest size on the page that is not the superscript of an anchor.
      std::set<double> sizes;
      for (const auto& c : page.chars)
        if (c.size < lay.size_pt - 0.5 && c.size > lay.size_pt * 0.8) sizes.insert(std::round(c.size * 1000) / 1000);
      for (double fs_ : sizes) {
        const auto lines = baselines(page, fs_);
        for (std::size_t k = 1; k < lines.size(); ++k) {
          EXPECT_NEAR(lines[k] - lines[k - 1], leading * fs_, 0.03) << "footnote, page " << i + 1;
          ++notes;
        }
      }
      // Title lines: word gaps of an unjustified line, and no hyphen at a line's end.
      double title_size = 0;
      for (const auto& c : page.chars) title_size = std::max(title_size, c.size);
      if (title_size < lay.size_pt * 1.3) continue;
      for (double y : baselines(page, title_size)) {
        std::vector<const tarvo::util::pdf::Char*> row;
        for (const auto& c : page.chars)
          if (c.size > lay.size_pt * 1.3 && std::abs(page.height - c.origin.y - y) < 0.5) row.push_back(&c);
        ASSERT_FALSE(row.empty());
        ++title_lines;
        const char32_t last = row.back()->c == U' ' && row.size() > 1 ? row[row.size() - 2]->c : row.back()->c;
        EXPECT_NE(last, U'-') << "a hyphenated title on page " << i + 1;
        EXPECT_NE(last, U'\u00AD');
        for (std::size_t k = 1; k + 1 < row.size(); ++k)
          if (row[k]->c == U' ')
            widest_title_gap = std::max(widest_title_gap, (row[k + 1]->origin.x - row[k - 1]->box.x1) / title_size);
      }
    }
    EXPECT_GT(even, 100);
    EXPECT_EQ(tighter, 0);
    EXPECT_GE(notes, 2) << "the note runs over several lines";
    EXPECT_GT(title_lines, 3) << "the titles break into two lines";
    EXPECT_LT(widest_title_gap, 0.5) << "a stretched title";
  }
}

// A word no line can hold (4,000 letters) is broken at the measure and stays on the page; the
// export says where it stood.
TEST(ExportPdf, AWordLongerThanTheLineStaysOnThePage) {
  tarvo::util::TempDir tmp("dlugi");
  std::string word;
  for (int i = 0; i < 4000; ++i) word += static_cast<char>('a' + i % 26);
  Book book;
  book.chapters.emplace_back("Długi");
  book.chapters[0].blocks = {heading("Długi", 1),
                             Block(BlockType::PARAGRAPH, "Zwykły początek, a potem " + word + " i koniec."),
                             Block(BlockType::PARAGRAPH, "Konstantynopolitańczykowianeczka zostaje w całości.")};
  Layout lay;
  lay.dociaganie = false;
  Export e = typeset(book, lay, tmp.path() / "d.pdf");
  const auto& notes = e.result["ostrzeżenia"];
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_EQ(notes[0],
            "Wyraz dłuższy niż wiersz (4000 znaków) złamano na szerokości łamu: rozdział „Długi”, akapit 1, „" +
                word.substr(0, 30) + "…”.");
  const double right = (trim_size(lay.trim)->width_mm - std::min(lay.margin_inner_mm, lay.margin_outer_mm)) * PT;
  std::string printed;
  for (const auto& p : e.pages)
    for (const auto& l : p.lines) {
      EXPECT_GE(l.box.x0, 0);
      // A hyphen at the line's end may hang a little into the margin.
      EXPECT_LE(l.box.x1, right + 0.5 * lay.size_pt) << l.text.substr(0, 40);
    }
  for (const auto& p : e.pages) printed += body_of(p, text_area(lay));  // no running heads, no folios
  const std::string got = norm(printed, false);
  const std::size_t at = got.find("apotem") + 6;
  std::size_t k = 0;
  while (k < word.size() && at + k < got.size() && got[at + k] == word[k]) ++k;
  EXPECT_EQ(k, word.size()) << "every letter printed, in order; differs at " << k << ": "
                            << got.substr(at + (k > 20 ? k - 20 : 0), 60);
  EXPECT_NE(norm(printed).find("Konstantynopolitańczykowianeczkazostaje"), std::string::npos);
}

TEST(ExportPdf, PageSizeWithoutBleedAndScreenSettings) {
  tarvo::util::TempDir tmp("typeset");
  Book book;
  book.chapters.emplace_back("R", std::vector<Block>{heading("Jedyny", 1), Block(BlockType::PARAGRAPH, "Tekst.")});
  Layout lay;
  lay.trim = "A5";
  lay.dociaganie = false;
  Export e = typeset(book, lay, tmp.path() / "nowy" / "folder" / "ekran.pdf");
  ASSERT_EQ(e.pages.size(), 1u);
  EXPECT_NEAR(e.pages[0].width, 148.0 * PT, 0.05);
  EXPECT_NEAR(e.pages[0].height, 210.0 * PT, 0.05);
  PdfBoxes boxes = read_boxes(tmp.path() / "nowy" / "folder" / "ekran.pdf");
  EXPECT_TRUE(boxes.trim.empty());
  EXPECT_TRUE(boxes.bleed.empty());
  // Without front matter the folio shows from the first page on, the running head never on it.
  ASSERT_EQ(lines_below(e.pages[0], text_area(lay).bottom).size(), 1u);
  EXPECT_EQ(lines_below(e.pages[0], text_area(lay).bottom)[0]->text, "1");
  EXPECT_TRUE(lines_above(e.pages[0], text_area(lay).top).empty());
  EXPECT_EQ(e.result["plik"], (tmp.path() / "nowy" / "folder" / "ekran.pdf").string());
  EXPECT_GT(e.result["rozmiar_kb"].get<double>(), 1.0);
}

// A PDF that the compiler reported as made but that cannot be read back is a failure naming the
// file, not a book of no pages under the final name.
TEST(ExportPdf, AnUnreadableTypesetPdfIsAFailure) {
  tarvo::util::TempDir tmp("typeset");
  const WorkerSetup real = default_worker_setup();
  ASSERT_FALSE(real.node.empty()) << "node is needed for the tests";
  // A worker that answers every compile as done and leaves bytes that are no PDF.
  const fs::path zepsuty = tmp.path() / "zepsuty.js";
  tarvo::util::write_atomic(zepsuty,
                            "const fs = require('fs');\n"
                            "const send = (o) => process.stdout.write(JSON.stringify(o) + '\\n');\n"
                            "require('readline').createInterface({ input: process.stdin }).on('line', (l) => {\n"
                            "  const r = JSON.parse(l);\n"
                            "  if (r.op === 'compile') fs.writeFileSync(r.out, 'to nie jest PDF');\n"
                            "  send({ id: r.id, ok: true, pages: 1, warnings: [], values: [] });\n"
                            "  if (r.op === 'shutdown') process.exit(0);\n"
                            "}).on('close', () => process.exit(0));\n"
                            "send({ ready: true, version: 'zepsuty' });\n");
  set_worker_setup(WorkerSetup{real.node, zepsuty, std::chrono::seconds(10), std::chrono::seconds(60)});
  clear_family_cache();
  Book book;
  book.chapters.emplace_back("R", std::vector<Block>{heading("Jedyny", 1), Block(BlockType::PARAGRAPH, "Tekst.")});
  Layout lay;
  lay.dociaganie = false;
  const fs::path out = tmp.path() / "ksiazka.pdf";
  try {
    const ojson r = export_pdf(book, lay, out, {});
    ADD_FAILURE() << "answered " << r.dump();
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Złożony plik " + out.string() + " nie daje się odczytać"));
  }
  set_worker_setup(std::nullopt);
  clear_family_cache();
  EXPECT_FALSE(fs::exists(out));
}

// Every text that reaches the source prints as typed and never changes the markup. Each copy of a
// hostile text carries a tag naming its field, so a field that loses or mangles it is named.
TEST(ExportPdf, HostileTextsPrintAsTyped) {
  const std::vector<std::string> hostile = {
      "#set page(width: 1cm)",
      "#panic(\"x\")",
      "$x^2$ i $",
      "@ref i @",
      "*gwiazdki* i _podkreślenia_",
      "// komentarz",
      "/* blok */ i */",
      "<etykieta> i >",
      "[nawias] ] [",
      "\\ ukośnik \\",
      "\"cudzysłów\" i 'apostrof'",
      "- myślnik",
      "= nagłówek",
      "1. wyliczenie",
      "+ plus",
      "/ termin: opis",
      "`surowy` i ```",
      "~tylda",
      "a--b---c",
      "-5 i co-?",
      "czekaj...",
      "http://example.com/x",
      "]) #panic() ([",
      "\\u{41}",
      " - wcięty",
      "\t= tab",
      "12. numer",
      "wiersz\r- po CR",
      "x\u2028- po LS",
      "}{ ) ( ; ,",
  };
  auto tagged = [&](const std::string& tag) {
    std::vector<std::string> lines;
    for (const auto& h : hostile) lines.push_back(h + " §" + tag);
    return tarvo::util::join(lines, "\n");
  };
  tarvo::util::TempDir tmp("typeset");
  Book book;
  book.meta.title = hostile[0] + " " + hostile[10] + " \\ \"";
  book.meta.author = "Autor \"#1\" \\";
  book.meta.isbn = "\"ISBN\"";
  book.meta.publisher = "Wyd. \\ \"x\"";
  Block title(BlockType::TITLE_PAGE, tagged("TT"));
  title.meta["podtytul"] = tagged("TS");
  title.meta["autor"] = tagged("TA");
  Block motto(BlockType::MOTTO, tagged("M"));
  motto.meta["autor"] = hostile[11] + " §MA";
  book.front_matter = {title, Block(BlockType::COLOPHON, tagged("K")), Block(BlockType::DEDYKACJA, tagged("DD")),
                       motto};
  Block spis(BlockType::SPIS, "");
  spis.meta["pozycje"] = ojson::array();
  const std::string filler = tarvo::util::join(std::vector<std::string>(420, "tekst"), " ");
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const std::string& h = hostile[i];
    const int nr = static_cast<int>(i) + 1;
    Block head = heading(h + " §H", nr);
    head.meta["podtytul"] = h + " §P";
    head.meta["pagina"] = h + " §R";
    Block p(BlockType::PARAGRAPH, h + " §A1 akapit\x04 " + h + " §A2");
    p.meta["przypisy"] = {h + " §F"};
    Block table(BlockType::TABLE, "");
    table.meta["wiersze"] = ojson::array({ojson::array({h + " §T1", h + " §T2"}), ojson::array({h + " §T3", "x"})});
    std::vector<Block> blocks = {
        head,
        p,
        Block(BlockType::DIALOGUE, "\u2013\u00a0" + h + " §D"),
        Block(BlockType::QUOTE, h + " §Q"),
        Block(BlockType::VERSE, h + " §V1\n" + h + " §V2"),
        Block(BlockType::LIST_ITEM, h + " §L"),
        table,
        image_block(image_bytes(30, 20, ".png"), "png", 30, 20, {{"podpis", h + " §C"}, {"alt", h}}),
        Block(BlockType::CHAPTER, h + " §S", 2),
        Block(BlockType::SCENE_BREAK, ""),
        Block(BlockType::PARAGRAPH, filler)};
    book.chapters.emplace_back(h, blocks);
    spis.meta["pozycje"].push_back({nr, h + " §Z"});
  }
  book.back_matter = {spis};
  Layout lay;
  lay.dociaganie = false;
  lay.chapter_starts_recto = false;
  lay.running_head = "rozdzial";
  lay.scene_break_glyph = "]#[";
  lay.heading_font = "Zły \"krój\" \\";
  // Without hyphenation every hyphen read back is one of the texts' own (a PDF maps a glyph to one
  // text, so a hyphen glyph may read back as a soft hyphen).
  lay.hyphenate = false;
  ExportOptions opts;
  opts.author = "Ktoś #[\"]";
  Export e = typeset(book, lay, tmp.path() / "wrogi.pdf", opts);
  ASSERT_FALSE(e.pages.empty());
  // The heading face is not installed: a note, no failure.
  EXPECT_THAT(e.result["ostrzeżenia"].dump(), HasSubstr("Krój tytułów: Font „Zły \\\"krój\\\" \\\\”"));

  std::string text;
  for (const auto& p : e.pages) text += norm(tarvo::util::replace_all(p.text(), "\u00ad", "-"));
  const std::string lower = tarvo::util::to_lower(text);
  std::size_t bullets = 0;  // one for each list item, none made by a text
  for (std::size_t at = text.find("•"); at != std::string::npos; at = text.find("•", at + 1)) ++bullets;
  EXPECT_EQ(bullets, hostile.size());
  // Small capitals read back in either case.
  const std::set<std::string> small_caps = {"H", "R", "TT"};
  std::vector<std::string> tags = {"TT", "TS", "TA", "K",  "DD", "M",  "H",  "P",  "R", "A1", "A2", "F",
                                   "D",  "Q",  "V1", "V2", "L",  "T1", "T2", "T3", "C", "S",  "Z"};
  for (const auto& h : hostile)
    for (const auto& tag : tags) {
      // A line break in a title stays a break in the heading; the contents join its parts with ". ".
      const std::string typed =
          tag == "Z" ? tarvo::util::replace_all(tarvo::util::replace_all(h, "\r", ". "), "\u2028", ". ") : h;
      const std::string want = norm(typed + "§" + tag);
      if (small_caps.count(tag))
        EXPECT_NE(lower.find(tarvo::util::to_lower(want)), std::string::npos) << h << " §" << tag;
      else
        EXPECT_NE(text.find(want), std::string::npos) << h << " §" << tag;
    }
  EXPECT_NE(text.find(norm(hostile[11] + " §MA")), std::string::npos);
  std::size_t marks = 0;  // the scene-break mark, one for each chapter
  for (std::size_t at = text.find("]#["); at != std::string::npos; at = text.find("]#[", at + 1)) ++marks;
  EXPECT_EQ(marks, hostile.size());
  // The document information carries the title and author as typed.
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile((tmp.path() / "wrogi.pdf").string().c_str());
  EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), book.meta.title);
  EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Author").getUTF8Value(), opts.author);
}

TEST(ExportPdf, PicturesTemporaryFilesAndExtras) {
  tarvo::util::TempDir tmp("typeset");
  Book book;
  const std::string png = image_bytes(1000, 500, ".png");
  const std::string jpg = image_bytes(400, 400, ".jpg");
  book.chapters.emplace_back("R", std::vector<Block>{
                                      heading("Obrazy", 1),
                                      Block(BlockType::PARAGRAPH, "Tekst przed obrazkiem."),
                                      image_block(png, std::nullopt, 1000, 500, {{"szer_mm", 120.0}}),
                                      image_block(jpg, "jpg", 400, 400),
                                      image_block(png, "p/../x", 1000, 500),
                                      Block(BlockType::IMAGE, ""),
                                  });
  book.chapters[0].blocks.back().meta["_plik_typst"] = "/etc/passwd";  // names no file for the source
  Layout lay;
  lay.dociaganie = false;
  lay.bleed_mm = 3.0;
  ExportOptions keep;
  keep.keep_source = true;
  Export e = typeset(book, lay, tmp.path() / "druk.pdf", keep);
  // 1000 px set 120 mm wide, then narrowed to the 113 mm column: 225 dpi.
  // Only picture 1 is below 250 dpi: pictures without a size are set at 300 dpi.
  EXPECT_EQ(e.result["ostrzeżenia"],
            ojson::array({"Obrazek nr 1 ma w druku ok. 225 dpi — drukarnie wymagają 300 dpi, więc może wyjść rozmyty. "
                          "Wstaw do rękopisu większy plik."}));
  int images = 0;
  for (const auto& p : e.pages) images += static_cast<int>(p.images.size());
  EXPECT_EQ(images, 3);

  const std::string pid = std::to_string(::getpid());
  std::vector<std::string> files = folder_listing(tmp.path());
  ASSERT_EQ(files.size(), 5u) << tarvo::util::join(files, ", ");
  EXPECT_EQ(files[0], _nazwa_obrazka(*book.chapters[0].blocks[2].ilustracja, 1, tmp.path() / "druk.pdf"));
  for (int i : {0, 1, 2}) EXPECT_EQ(files[i].rfind("_tarvo-" + pid + "-", 0), 0u);
  EXPECT_THAT(files[0], testing::EndsWith("-obraz-1.png"));
  EXPECT_THAT(files[1], testing::EndsWith("-obraz-2.jpg"));
  EXPECT_THAT(files[2], testing::EndsWith("-obraz-3.png"));
  EXPECT_EQ(files[3], "druk.pdf");
  EXPECT_EQ(files[4], "druk.typ");
  EXPECT_EQ(tarvo::util::read_file(tmp.path() / files[1]), jpg);
  EXPECT_THAT(tarvo::util::read_file(tmp.path() / "druk.typ"), Not(HasSubstr("passwd")));

  // Without keep_source only the PDF stays; without bleed no resolution warnings.
  for (const auto& f : files) fs::remove(tmp.path() / f);
  lay.bleed_mm = 0;
  e = typeset(book, lay, tmp.path() / "ekran.pdf");
  EXPECT_EQ(e.result["ostrzeżenia"], ojson::array());
  EXPECT_EQ(folder_listing(tmp.path()), std::vector<std::string>{"ekran.pdf"});
  EXPECT_EQ(e.result["dociaganie"], pusty_raport());

  // A picture Typst cannot decode fails the compile: the error names the place in the source, and
  // nothing of the call stays behind.
  Book broken = book;
  broken.chapters[0].blocks[3].ilustracja->dane = "to nie jest obrazek";
  try {
    export_pdf(broken, lay, tmp.path() / "zly.pdf", {});
    FAIL() << "no error";
  } catch (const TypstError& err) {
    EXPECT_THAT(err.what(), testing::ContainsRegex("wiersz [0-9]+, kolumna [0-9]+ w pliku zly\\.typ"));
  }
  EXPECT_EQ(folder_listing(tmp.path()), std::vector<std::string>{"ekran.pdf"});
}

TEST(ExportPdf, TypefaceAndWatermarkWarnings) {
  tarvo::util::TempDir tmp("typeset");
  Book book;
  book.chapters.emplace_back("R",
                             std::vector<Block>{heading("Sceny", 1), Block(BlockType::PARAGRAPH, "Przed."),
                                                Block(BlockType::SCENE_BREAK, ""), Block(BlockType::PARAGRAPH, "Po.")});
  Layout lay;
  lay.dociaganie = false;
  lay.font = "Lora";
  lay.scene_break_glyph = " \u2042 \u2042 ";
  Export e = typeset(book, lay, tmp.path() / "a.pdf");
  EXPECT_EQ(e.result["font"], "Lora");
  EXPECT_EQ(e.result["ostrzeżenia"],
            ojson::array({"Krój „Lora” nie ma znaku przerwy między scenami „\u2042\u2042” — silnik wziął go z innego "
                          "kroju. Wybierz inny znak albo inny krój, jeśli wygląda obco."}));
  EXPECT_TRUE(page_has(e.pages[0], "\u2042 \u2042"));

  // A scene break only in the front matter is not looked at; a glyph of spaces is no glyph.
  Book front = book;
  front.chapters[0].blocks.erase(front.chapters[0].blocks.begin() + 2);
  front.front_matter.push_back(Block(BlockType::SCENE_BREAK, ""));
  EXPECT_EQ(typeset(front, lay, tmp.path() / "b.pdf").result["ostrzeżenia"], ojson::array());
  lay.scene_break_glyph = " \u00a0 ";
  EXPECT_EQ(typeset(book, lay, tmp.path() / "c.pdf").result["ostrzeżenia"], ojson::array());

  // An unknown body face: the fallback, with a note; the heading face's note is marked as such.
  lay.font = "Nie Ma Takiego";
  lay.heading_font = "Ani Takiego";
  e = typeset(book, lay, tmp.path() / "d.pdf");
  EXPECT_EQ(e.result["font"], "New Computer Modern");
  EXPECT_EQ(e.result["ostrzeżenia"],
            ojson::array({"Font „Nie Ma Takiego” nie jest zainstalowany — użyto „New Computer Modern”.",
                          "Krój tytułów: Font „Ani Takiego” nie jest zainstalowany — użyto „New Computer Modern”."}));

  // Picture watermark: invalid settings and a file that cannot be prepared are warnings.
  lay = Layout{};
  lay.dociaganie = false;
  ExportOptions opts;
  ImageWatermark wm;
  wm.path = (tmp.path() / "brak.png").string();
  wm.opacity = 3.0;
  opts.image_watermark = wm;
  e = typeset(book, lay, tmp.path() / "e.pdf", opts);
  EXPECT_EQ(e.result["znak_wodny_obraz"], false);
  EXPECT_EQ(e.result["ostrzeżenia"], ojson(wm.validate()));
  EXPECT_EQ(e.result["ostrzeżenia"].size(), 2u);
  tarvo::util::write_atomic(tmp.path() / "zepsuty.png", "to nie jest PNG");
  opts.image_watermark->path = (tmp.path() / "zepsuty.png").string();
  opts.image_watermark->opacity = 0.2;
  e = typeset(book, lay, tmp.path() / "f.pdf", opts);
  EXPECT_EQ(e.result["znak_wodny_obraz"], false);
  ASSERT_EQ(e.result["ostrzeżenia"].size(), 1u);
  EXPECT_THAT(e.result["ostrzeżenia"][0].get<std::string>(),
              testing::StartsWith("Nie udało się przygotować znaku wodnego: "));
  EXPECT_FALSE(fs::exists(tmp.path() / "_znak_wodny.png"));
  opts.image_watermark->path.clear();
  EXPECT_EQ(typeset(book, lay, tmp.path() / "g.pdf", opts).result["znak_wodny_obraz"], false);
}
