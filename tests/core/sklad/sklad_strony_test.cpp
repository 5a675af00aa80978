// What a reader sees on typeset pages: verse keeps its lines, running heads keep to one line,
// the contents page, page labels and footnote numbers. Real Typst, read back with MuPDF and qpdf.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDFPageLabelDocumentHelper.hh>

#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/presets.hpp"
#include "../../support/pdf_facts.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using namespace tarvo::test_support;
using tarvo::util::ojson;

namespace {

constexpr double PT = 72.0 / 25.4;

const std::string kNajdluzszy = "VI. W jaki sposób nowi ludzie ukazują się nad starymi horyzontami";

// Paragraphs of the shared manuscript's first chapter, `n` of them.
std::vector<std::string> akapity(std::size_t n) {
  const std::string text = tarvo::util::read_file(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt");
  std::vector<std::string> out;
  bool w_rozdziale = false;
  for (auto& piece : tarvo::util::split(text, "\n\n")) {
    std::string p = tarvo::util::strip(piece);
    if (p.rfind("I. ", 0) == 0) {
      w_rozdziale = true;
      continue;
    }
    if (!w_rozdziale || p.empty()) continue;
    out.push_back(p);
    if (out.size() == n) break;
  }
  return out;
}

Block naglowek(const std::string& title, int nr) {
  Block b(BlockType::CHAPTER, title);
  b.meta["nr_spisu"] = nr;
  return b;
}

Chapter rozdzial(const std::string& title, int nr, std::size_t paragraphs) {
  Chapter ch(title);
  ch.blocks.push_back(naglowek(title, nr));
  for (const auto& p : akapity(paragraphs)) ch.blocks.emplace_back(BlockType::PARAGRAPH, p);
  return ch;
}

std::vector<Page> sklad(Book& book, const Layout& lay, const fs::path& out) {
  export_pdf(book, lay, out);
  return read_pages(out);
}

double middle(const Line& l) { return (l.box.y0 + l.box.y1) / 2; }

double top_of_text(const Layout& lay) { return (lay.margin_top_mm + lay.bleed_mm) * PT; }
double bottom_of_text(const Layout& lay) {
  return (trim_size(lay.trim)->height_mm + lay.bleed_mm - lay.margin_bottom_mm) * PT;
}

// Every PDF page label as a reader's page box shows it.
std::vector<std::string> page_labels(const fs::path& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.c_str());
  QPDFPageLabelDocumentHelper labels(q);
  const long long n = static_cast<long long>(q.getAllPages().size());
  std::vector<std::string> out;
  for (long long i = 0; i < n; ++i) {
    if (!labels.hasPageLabels()) {
      out.push_back(std::to_string(i + 1));
      continue;
    }
    QPDFObjectHandle d = labels.getLabelForPage(i);
    std::string text = d.getKey("/P").isString() ? d.getKey("/P").getUTF8Value() : "";
    const long long st = d.getKey("/St").isInteger() ? d.getKey("/St").getIntValue() : 1;
    const std::string style = d.getKey("/S").isName() ? d.getKey("/S").getName() : "";
    if (style == "/D") {
      text += std::to_string(st);
    } else if (style == "/r" || style == "/R") {
      static const std::vector<std::pair<int, const char*>> r = {
          {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
          {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
      std::string s;
      long long v = st;
      for (auto [val, sym] : r)
        while (v >= val) s += sym, v -= val;
      text += style == "/R" ? tarvo::util::to_upper(s) : s;
    }
    out.push_back(text);
  }
  return out;
}

}  // namespace

// A poem whose lines are soft breaks, as a word processor saves them, keeps every line in the PDF,
// in a paragraph, a quotation and a verse block alike; a hyphen used as a dash at a line's end
// stays at the end of that line.
TEST(SkladStrony, VerseKeepsItsLines) {
  tarvo::util::TempDir tmp("wiersz");
  const std::vector<std::string> wiersze = {"Idę przez pole -", "nie wiem dokąd,", "a wiatr mi szumi",
                                            "w obie strony."};
  const std::string wiersz = tarvo::util::join(wiersze, "\n");
  Book book;
  book.meta.title = "Wiersze";
  Chapter ch("Wiersze");
  ch.blocks.push_back(naglowek("Wiersze", 0));
  ch.blocks.emplace_back(BlockType::PARAGRAPH, wiersz);
  ch.blocks.emplace_back(BlockType::QUOTE, wiersz);
  ch.blocks.emplace_back(BlockType::VERSE, wiersz);
  book.chapters = {ch};
  for (const bool justify : {true, false}) {
    SCOPED_TRACE(justify ? "justowany" : "bez justowania");
    Layout lay;
    lay.dociaganie = false;
    lay.justify = justify;
    lay.hyphenate = justify;
    const auto pages = sklad(book, lay, tmp.path() / "w.pdf");
    ASSERT_EQ(pages.size(), 1u);
    std::vector<std::string> lines;
    for (const auto& l : pages[0].lines) lines.push_back(tarvo::util::strip(l.text));
    for (const auto& w : wiersze)
      EXPECT_EQ(std::count(lines.begin(), lines.end(), w), 3) << w << "\n" << pages[0].text();
    for (const auto& l : lines) EXPECT_EQ(l.find(" - "), std::string::npos) << l;
  }
}

// A running head is one line: the novel's longest chapter title is cut after a word and ends with
// an ellipsis on the narrow trims, in either typeface, as is a long title with italics in it and
// the author on the versos; a short title stays whole.
TEST(SkladStrony, RunningHeadIsOneLine) {
  if (!fs::exists(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt")) GTEST_SKIP() << "no corpus";
  tarvo::util::TempDir tmp("pagina");
  const std::string kursywa = "IX. \x02Kładki\x02, na których spotykają się ludzie różnych światów i stanów";
  const std::string autor = "Aleksander Głowacki herbu Prus, zwany Bolesławem Prusem przez czytelników";
  // One word longer than the line: cut between letters.
  const std::string wyraz =
      "Dziewięćdziesięciodziewięcioletniego"
      "konstantynopolitańczykowianeczkowskiego"
      "dziewięćdziesięciodziewięcioletniego"
      "konstantynopolitańczykowianeczkowskiego";
  auto plain = [](std::string t) {
    std::erase(t, '\x02');
    return tarvo::util::to_lower(t);
  };
  for (const char* trim : {"125x195", "5x8in"}) {
    for (const char* font : {"Literata", "EB Garamond"}) {
      SCOPED_TRACE(std::string(trim) + " " + font);
      Answers a;
      a.trim = trim;
      a.author = autor;
      Layout lay = build_layout(a);
      lay.font = font;
      lay.dociaganie = false;
      lay.running_head = "autor_rozdzial";
      Book book;
      book.meta.title = "Lalka";
      book.meta.author = autor;
      book.chapters = {rozdzial(kNajdluzszy, 0, 40), rozdzial("IV. Powrót", 1, 24), rozdzial(kursywa, 2, 12),
                       rozdzial(wyraz, 3, 20)};
      const auto pages = sklad(book, lay, tmp.path() / "p.pdf");
      ASSERT_GT(pages.size(), 6u);
      const double top = top_of_text(lay);
      std::map<std::string, int> seen;
      for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<const Line*> heads;
        for (const auto& l : pages[i].lines)
          if (middle(l) < top) heads.push_back(&l);
        EXPECT_LE(heads.size(), 1u) << "page " << i + 1;
        if (heads.size() != 1) continue;
        const std::string head = tarvo::util::to_lower(tarvo::util::strip(heads[0]->text));
        if (head == "iv. powrót") {
          ++seen["whole"];
          continue;
        }
        ASSERT_TRUE(tarvo::util::ends_with(head, "…")) << head;
        const std::string stem = head.substr(0, head.size() - std::string("…").size());
        bool matched = false;
        for (const std::string& full : {plain(kNajdluzszy), plain(kursywa), plain(autor), plain(wyraz)}) {
          if (full.rfind(stem, 0) != 0) continue;
          matched = true;
          if (full != plain(wyraz)) {
            EXPECT_NE(std::string(" ,").find(full.at(stem.size())), std::string::npos) << head;  // cut at a word
          }
          ++seen[full];
        }
        EXPECT_TRUE(matched) << head;
      }
      std::string keys;
      for (const auto& [k, v] : seen) keys += k + "; ";
      EXPECT_EQ(seen.size(), 5u) << keys;  // the long titles and the author cut, the short title whole
    }
  }
}

// The contents page on a narrow trim: no entry is hyphenated, a wrapped entry hangs under the
// first word of its title, and every entry ends with its page number at the right edge of the
// text, on the entry's last line, never on a line of its own.
TEST(SkladStrony, ContentsEntries) {
  if (!fs::exists(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt")) GTEST_SKIP() << "no corpus";
  tarvo::util::TempDir tmp("spis");
  const std::vector<std::string> tytuly = {
      "I. Jak wygląda firma J. Mincel i S. Wokulski przez szkło butelek?",
      "IV. Powrót",
      "V. Demokratyzacja pana i marzenia panny z towarzystwa",
      kNajdluzszy,
      "IX. Kładki, na których spotykają się ludzie różnych światów",
      "Posłowie do wydania, które czytelnik trzyma w ręku właśnie teraz",
  };
  Book book;
  book.meta.title = "Lalka";
  Block spis(BlockType::SPIS, "Spis treści");
  spis.meta["pozycje"] = ojson::array();
  for (std::size_t i = 0; i < tytuly.size(); ++i) {
    book.chapters.push_back(rozdzial(tytuly[i], static_cast<int>(i), 2));
    spis.meta["pozycje"].push_back({i, tytuly[i]});
  }
  book.back_matter = {spis};
  Answers a;
  a.trim = "125x195";
  Layout lay = build_layout(a);
  lay.dociaganie = false;
  const fs::path pdf = tmp.path() / "s.pdf";
  const auto pages = sklad(book, lay, pdf);
  ASSERT_FALSE(pages.empty());
  ASSERT_NE(pages.back().text().find("Spis treści"), std::string::npos);

  // PDF coordinates from here on: origin at the bottom left.
  const double page_h = (trim_size(lay.trim)->height_mm + 2 * lay.bleed_mm) * PT;
  const double right = (lay.bleed_mm + trim_size(lay.trim)->width_mm - lay.margin_outer_mm) * PT;
  const double left = (lay.bleed_mm + lay.margin_inner_mm) * PT;  // the contents stand on a recto
  const auto doc = tarvo::util::pdf::Document::open(pdf);
  const auto page = doc.text_page(doc.page_count() - 1);
  // The page's lines by baseline, characters left to right, a space at every visible gap.
  struct Wiersz {
    double y = 0, x0 = 1e9, x1 = -1e9;
    std::vector<const tarvo::util::pdf::Char*> chars;
    std::string text;
  };
  std::vector<Wiersz> lines;
  for (const auto& c : page.chars) {
    const double mid = page_h - c.origin.y;
    if (c.c == U' ' || mid < top_of_text(lay) || mid > bottom_of_text(lay)) continue;
    auto it =
        std::find_if(lines.begin(), lines.end(), [&](const Wiersz& w) { return std::abs(w.y - c.origin.y) < 1.0; });
    if (it == lines.end()) it = lines.insert(lines.end(), Wiersz{c.origin.y});
    it->chars.push_back(&c);
  }
  for (auto& w : lines) {
    std::sort(w.chars.begin(), w.chars.end(), [](auto* a, auto* b) { return a->box.x0 < b->box.x0; });
    for (std::size_t k = 0; k < w.chars.size(); ++k) {
      if (k && w.chars[k]->box.x0 - w.chars[k - 1]->box.x1 > w.chars[k]->size * 0.12) w.text += ' ';
      w.text += tarvo::util::to_utf8(w.chars[k]->c);
      w.x0 = std::min(w.x0, w.chars[k]->box.x0);
      w.x1 = std::max(w.x1, w.chars[k]->box.x1);
    }
  }
  std::erase_if(lines, [](const Wiersz& w) { return w.text.find("Spis") != std::string::npos; });
  std::sort(lines.begin(), lines.end(), [](const Wiersz& x, const Wiersz& y) { return x.y > y.y; });
  // A new entry opens where the baselines stand further apart than within an entry.
  double pitch = 1e9;
  for (std::size_t i = 1; i < lines.size(); ++i) pitch = std::min(pitch, lines[i - 1].y - lines[i].y);
  auto opens = [&](std::size_t i) { return i == 0 || lines[i - 1].y - lines[i].y > pitch * 1.15; };
  int entries = 0, wrapped = 0;
  double title_x = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& l = lines[i];
    const std::string t = tarvo::util::strip(l.text);
    SCOPED_TRACE(t);
    EXPECT_FALSE(tarvo::util::ends_with(t, "-"));
    EXPECT_NE(t.find_first_not_of("0123456789 "), std::string::npos);  // no number alone
    if (opens(i)) {
      EXPECT_NEAR(l.x0, left, 0.8);
      ++entries;
      // Where the title's first word begins: after the number and its space, if any.
      const std::size_t sp = t.find(' ');
      const bool numbered = sp != std::string::npos && t.substr(0, sp).find_first_not_of("IVX.") == std::string::npos;
      title_x = l.x0;
      if (numbered) {
        const std::string first_word = t.substr(sp + 1, 1);
        for (const auto* c : l.chars)
          if (c->box.x0 > l.x0 + 2.0 && tarvo::util::to_utf8(c->c) == first_word) {
            title_x = c->box.x0;
            break;
          }
      }
    } else {
      ++wrapped;
      EXPECT_NEAR(l.x0, title_x, 0.8);
    }
    const bool last = i + 1 == lines.size() || opens(i + 1);
    if (last) {
      EXPECT_TRUE(t.back() >= '0' && t.back() <= '9');
      EXPECT_NEAR(l.x1, right, 1.0);
      EXPECT_NE(t.find(". ."), std::string::npos);  // a leader before the number
    } else {
      EXPECT_FALSE(t.back() >= '0' && t.back() <= '9');
    }
  }
  EXPECT_EQ(entries, static_cast<int>(tytuly.size()));
  EXPECT_GE(wrapped, 3);
}

// Page labels are unique and follow the folios: the front matter counts in roman figures, the
// body from 1 on the page whose folio is 1, the contents at the end continuing the count.
TEST(SkladStrony, PageLabelsMatchTheFolios) {
  if (!fs::exists(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt")) GTEST_SKIP() << "no corpus";
  tarvo::util::TempDir tmp("etykiety");
  Book book;
  book.meta.title = "Lalka";
  book.meta.author = "Bolesław Prus";
  Block title(BlockType::TITLE_PAGE, "Lalka");
  title.meta["autor"] = "Bolesław Prus";
  book.front_matter = {title, Block(BlockType::COLOPHON, "Wydanie testowe"),
                       Block(BlockType::DEDYKACJA, "Czytelnikom")};
  book.chapters = {rozdzial("I. Pierwszy", 0, 8), rozdzial("II. Drugi", 1, 1), rozdzial("III. Trzeci", 2, 4)};
  Block spis(BlockType::SPIS, "Spis treści");
  spis.meta["pozycje"] = ojson::array(
      {ojson::array({0, "I. Pierwszy"}), ojson::array({1, "II. Drugi"}), ojson::array({2, "III. Trzeci"})});
  book.back_matter = {spis};
  Layout lay;
  lay.dociaganie = false;
  const fs::path pdf = tmp.path() / "e.pdf";
  const auto pages = sklad(book, lay, pdf);
  const auto labels = page_labels(pdf);
  ASSERT_EQ(labels.size(), pages.size());
  EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size())
      << tarvo::util::join(labels, " ");
  // Title, colophon, dedication and the blank page before the body.
  EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + 4),
            (std::vector<std::string>{"i", "ii", "iii", "iv"}));
  int folios = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (const auto& l : pages[i].lines) {
      if (middle(l) <= bottom_of_text(lay)) continue;
      EXPECT_EQ(tarvo::util::strip(l.text), labels[i]) << "page " << i + 1;
      ++folios;
    }
  }
  EXPECT_GT(folios, 3);
  EXPECT_EQ(labels[4], "1");
  EXPECT_EQ(labels.back(), std::to_string(pages.size() - 4));
}

// A footnote's number stands apart from the note's text.
TEST(SkladStrony, FootnoteNumberHasAGap) {
  tarvo::util::TempDir tmp("przypis");
  Book book;
  book.meta.title = "Przypisy";
  Chapter ch("Rozdział");
  ch.blocks.push_back(naglowek("Rozdział", 0));
  Block p(BlockType::PARAGRAPH, "Był wieczór\x04 i cisza.");
  p.meta["przypisy"] = {"Pokój san-stefański."};
  ch.blocks.push_back(p);
  book.chapters = {ch};
  Layout lay;
  lay.dociaganie = false;
  const auto pages = sklad(book, lay, tmp.path() / "f.pdf");
  ASSERT_EQ(pages.size(), 1u);
  std::string note;
  for (const auto& l : pages[0].lines)
    if (l.text.find("Pokój") != std::string::npos) note = tarvo::util::strip(l.text);
  EXPECT_EQ(note, "1 Pokój san-stefański.");
}
