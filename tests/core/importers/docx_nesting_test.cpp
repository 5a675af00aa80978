// Text that a DOCX holds deep in its structure (tables in table cells, runs in links in insertions
// nested far deeper than real documents go, content controls in content controls) reaches the book,
// and the analysis says the structure was flattened.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/importers/docx_in.hpp"
#include "util/files.hpp"
#include "util/wordml.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;
namespace fs = std::filesystem;

namespace {

const std::string kNestedTable = "W komórce tabeli jest druga tabela — jej komórki są teraz akapitami tej komórki.";
const std::string kDeep =
    "Część tekstu była zagnieżdżona głębiej niż 64 poziomy (odsyłacze, poprawki, pola) — weszła do akapitu jako "
    "zwykły tekst, bez tej struktury.";

// Every text of the book, table cells included, one line each.
std::string all_text(const Book& book) {
  std::string out;
  for (const Block* b : book.all_blocks()) {
    out += b->text + "\n";
    if (b->type == BlockType::TABLE)
      for (const auto& row : b->meta["wiersze"])
        for (const auto& cell : row) out += cell.get<std::string>() + "\n";
  }
  return out;
}

bool warns(const Book& b, const std::string& w) {
  return std::find(b.warnings.begin(), b.warnings.end(), w) != b.warnings.end();
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(DocxNesting, FaultFilesKeepAllTheirText) {
  const fs::path dir = fs::path(TARVO_SOURCE_DIR) / "tests/fixtures/faults";
  struct Case {
    const char* file;
    std::vector<std::string> texts;
    std::string warning;
  } cases[] = {
      {"tabela-w-tabeli.docx", {"Komórka zewnętrzna", "Tekst tabeli wewnętrznej", "Za tabelą wewnętrzną"}, kNestedTable},
      {"hiperlacze-100.docx", {"Tekst głęboko"}, kDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Book b = import_docx(dir / c.file);
    std::string text = all_text(b);
    for (const std::string& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << t << " in:\n" << text;
    EXPECT_TRUE(warns(b, c.warning));
  }
  // The inner table's cell stands between the outer cell's paragraphs, in document order.
  Book b = import_docx(dir / "tabela-w-tabeli.docx");
  const Block* table = nullptr;
  for (const Block* x : b.all_blocks())
    if (x->type == BlockType::TABLE) table = x;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->meta["wiersze"][0][0], "Komórka zewnętrzna Tekst tabeli wewnętrznej Za tabelą wewnętrzną");
}

TEST(DocxNesting, AnyDepthIsCarried) {
  // Hostile depths: 2000 links around a run, 300 content controls around a paragraph, 40 tables
  // each inside the last one's cell, a content control inside a cell. None may exhaust the stack.
  util::TempDir dir;
  util::wordml::Writer w;
  w.add_paragraph("Rozdział 1");
  w.add_raw("<w:p>" + repeat("<w:hyperlink>", 2000) + "<w:r><w:t>Link na dnie</w:t></w:r>" +
            repeat("</w:hyperlink>", 2000) + "</w:p>");
  w.add_raw(repeat("<w:sdt><w:sdtContent>", 300) + "<w:p><w:r><w:t>Akapit w kontrolkach</w:t></w:r></w:p>" +
            repeat("</w:sdtContent></w:sdt>", 300));
  std::string cell_open = "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>poziom</w:t></w:r></w:p>";
  w.add_raw(repeat(cell_open, 40) + "<w:sdt><w:sdtContent><w:p><w:r><w:t>Najgłębsza komórka</w:t></w:r></w:p>" +
            "</w:sdtContent></w:sdt>" + repeat("</w:tc></w:tr></w:tbl>", 40));
  fs::path p = dir.path() / "gleboko.docx";
  w.save(p);
  Book b = import_docx(p);
  std::string text = all_text(b);
  for (const char* t : {"Link na dnie", "Akapit w kontrolkach", "Najgłębsza komórka"})
    EXPECT_NE(text.find(t), std::string::npos) << t;
  // Every level's own paragraph is there too.
  std::size_t levels = 0;
  for (std::size_t at = text.find("poziom"); at != std::string::npos; at = text.find("poziom", at + 1)) ++levels;
  EXPECT_EQ(levels, 40u);
  EXPECT_TRUE(warns(b, kDeep));
  EXPECT_TRUE(warns(b, kNestedTable));
}
