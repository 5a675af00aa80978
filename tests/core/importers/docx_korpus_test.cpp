// The real novel as a DOCX whose emphasis is the "Emphasis" character style (as LibreOffice and
// Word write it) keeps its italics: once written by our own writer, once by the real LibreOffice.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/importers/docx_in.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/wordml.hpp"
#include "util/zip.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;
namespace fs = std::filesystem;
namespace wml = tarvo::util::wordml;

namespace {

struct Piece {
  std::string text;
  bool emphasis = false;
};

struct Paragraph {
  bool heading = false;
  std::vector<Piece> pieces;
};

// The manuscript's paragraphs: its ten chapter headings ("I. Jak wygląda…") and its emphasis,
// written as *słowo*.
std::vector<Paragraph> novel(const std::string& text) {
  static const std::regex heading("^[IVX]+\\. ");
  std::vector<Paragraph> out;
  for (std::string p : util::split(text, "\n\n")) {
    p = util::strip(p);
    if (p.empty()) continue;
    Paragraph para;
    para.heading = std::regex_search(p, heading);
    const std::vector<std::string> parts = util::split(p, "*");
    for (std::size_t k = 0; k < parts.size(); ++k)
      if (!parts[k].empty()) para.pieces.push_back({parts[k], !para.heading && parts.size() % 2 == 1 && k % 2 == 1});
    out.push_back(std::move(para));
  }
  return out;
}

std::vector<std::string> emphasised(const std::vector<Paragraph>& paras) {
  std::vector<std::string> out;
  for (const Paragraph& p : paras)
    for (const Piece& x : p.pieces)
      if (x.emphasis) out.push_back(x.text);
  return out;
}

// The texts between italic marks anywhere in the book, and the number of chapters.
std::vector<std::string> italics(const Book& b) {
  std::vector<std::string> out;
  for (const Block* blk : b.all_blocks()) {
    const std::string& t = blk->text;
    for (std::size_t a = t.find('\x02'); a != std::string::npos; a = t.find('\x02', a + 1)) {
      const std::size_t e = t.find('\x02', a + 1);
      if (e == std::string::npos) break;
      out.push_back(t.substr(a + 1, e - a - 1));
      a = e;
    }
  }
  return out;
}

std::string corpus() {
  const fs::path p = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  return fs::exists(p) ? util::read_file(p) : std::string();
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

TEST(DocxKorpus, EmphasisStyleOfOurWriterKeepsTheItalics) {
  const std::string text = corpus();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  const std::vector<Paragraph> paras = novel(text);
  const std::vector<std::string> want = emphasised(paras);
  ASSERT_FALSE(want.empty());

  wml::Writer w;
  wml::StyleDef em;
  em.id = "Emphasis";
  em.name = "Emphasis";
  em.type = wml::StyleType::Character;
  em.rpr.italic = true;
  w.set_style(em);
  wml::RunProps styled;
  styled.style = "Emphasis";
  for (const Paragraph& p : paras) {
    if (p.heading) {
      w.add_heading(p.pieces.front().text, 1);
      continue;
    }
    wml::Paragraph& out = w.add_paragraph();
    for (const Piece& x : p.pieces) out.run(x.text, x.emphasis ? styled : wml::RunProps{});
  }
  util::TempDir dir;
  w.save(dir.path() / "lalka.docx");
  const Book b = import_docx(dir.path() / "lalka.docx");
  EXPECT_EQ(b.chapters.size(), 10u);
  EXPECT_EQ(italics(b), want);
}

TEST(DocxKorpus, EmphasisStyleOfLibreOfficeKeepsTheItalics) {
  const std::string text = corpus();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  const fs::path soffice = util::find_program("soffice");
  ASSERT_FALSE(soffice.empty()) << "LibreOffice is installed by scripts/setup";
  const std::vector<Paragraph> paras = novel(text);

  // LibreOffice reads <h1> as Heading 1 and <em> as its "Emphasis" character style.
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Lalka</title></head><body>\n";
  for (const Paragraph& p : paras) {
    html += p.heading ? "<h1>" : "<p>";
    for (const Piece& x : p.pieces) html += x.emphasis ? "<em>" + html_escape(x.text) + "</em>" : html_escape(x.text);
    html += p.heading ? "</h1>\n" : "</p>\n";
  }
  html += "</body></html>\n";
  util::TempDir dir;
  util::write_atomic(dir.path() / "lalka.html", html);
  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  const util::RunResult r =
      util::run_process({soffice.string(), "-env:UserInstallation=file://" + (dir.path() / "profil").string(),
                         "--headless", "--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML",
                         "--outdir", dir.path().string(), (dir.path() / "lalka.html").string()},
                        opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path docx = dir.path() / "lalka.docx";
  ASSERT_TRUE(fs::exists(docx)) << r.out << r.err;

  // What LibreOffice wrote is what the manuscript of the report was: emphasis through the style only.
  const std::string document = *util::ZipReader(docx).try_read("word/document.xml");
  EXPECT_NE(document.find("<w:rStyle w:val=\"Emphasis\"/>"), std::string::npos);
  EXPECT_EQ(document.find("<w:i/>"), std::string::npos);

  const Book b = import_docx(docx);
  EXPECT_EQ(b.chapters.size(), 10u);
  EXPECT_EQ(italics(b), emphasised(paras));
  // An English LibreOffice marks the whole document en-US, styles too; the text is Polish.
  EXPECT_EQ(b.meta.language, "pl");
}

TEST(DocxKorpus, APolishNovelSavedByLibreOfficeStaysPolish) {
  const std::string text = corpus();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  const fs::path soffice = util::find_program("soffice");
  ASSERT_FALSE(soffice.empty()) << "LibreOffice is installed by scripts/setup";
  // A manuscript typed in Polish (its styles say pl-PL), saved again by LibreOffice, which writes
  // its own interface language into the core properties.
  wml::Writer w;
  for (const Paragraph& p : novel(text)) {
    std::string t;
    for (const Piece& x : p.pieces) t += x.text;
    if (p.heading)
      w.add_heading(t, 1);
    else
      w.add_paragraph(t);
  }
  util::TempDir dir;
  fs::create_directory(dir.path() / "zapis");
  w.save(dir.path() / "lalka.docx");
  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  const util::RunResult r =
      util::run_process({soffice.string(), "-env:UserInstallation=file://" + (dir.path() / "profil").string(),
                         "--headless", "--convert-to", "docx:MS Word 2007 XML", "--outdir",
                         (dir.path() / "zapis").string(), (dir.path() / "lalka.docx").string()},
                        opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path docx = dir.path() / "zapis" / "lalka.docx";
  ASSERT_TRUE(fs::exists(docx)) << r.out << r.err;
  const std::string core = *util::ZipReader(docx).try_read("docProps/core.xml");
  ASSERT_NE(core.find("<dc:language>en-US</dc:language>"), std::string::npos) << core;

  const Book b = import_docx(docx);
  EXPECT_EQ(b.meta.language, "pl-PL");
  EXPECT_EQ(b.chapters.size(), 10u);
}
