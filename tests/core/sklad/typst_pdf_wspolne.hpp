/*
 * Builds small inputs for PDF export tests and turns the exported file back into text lines that
 * can be checked by position. Blocks and chapters go into a book, typeset exports it and reads the
 * pages back from the written file, and the line helpers sort each page's lines by vertical middle
 * against the bounds text_area derives from the layout. Those bounds and the line boxes must both
 * be in points from the page top, so layout millimetres are converted first.
 */
#pragma once
// Helpers shared by the Typst writer's PDF tests: pictures, headings, the text area and its lines,
// the shared manuscript's chapters and one typesetting call.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_src.hpp"
#include "../../support/pdf_facts.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace tarvo::test_typst_pdf {

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using namespace tarvo::test_support;


// Points per millimetre: 10 mm gives about 28.35 pt.
inline constexpr double PT = 72.0 / 25.4;

inline std::string image_bytes(int w, int h, const char* format) {
  // A function-local static, so libvips is started once, on the first call, before any image is
  // made.
  static const bool ready = VIPS_INIT("tarvo-test") == 0;
  (void)ready;
  // The vector adds one value per band, so it needs three entries to match "bands"; the sum is no
  // longer 8-bit, hence the cast below.
  vips::VImage img =
      vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + std::vector<double>{180, 40, 40};
  img = img.cast(VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t size = 0;
  img.write_to_buffer(format, &buf, &size);
  // Copied out first, because the buffer belongs to GLib and must be released with g_free.
  std::string out(static_cast<char*>(buf), size);
  g_free(buf);
  return out;
}

inline Block image_block(const std::string& bytes, std::optional<std::string> typ, int px_w, int px_h,
                  ojson extra = ojson::object()) {
  Block b(BlockType::IMAGE, "");
  // The type defaults to "png" without looking at the bytes, so pass it for other formats.
  b.ilustracja = Ilustracja{bytes, typ.value_or("png"), px_w, px_h};
  b.ilustracja->szer_mm = extra.value("szer_mm", 0.0);
  b.ilustracja->alt = extra.value("alt", "");
  b.ilustracja->podpis = extra.value("podpis", "");
  return b;
}

inline Block heading(const std::string& title, int nr) {
  Block b(BlockType::CHAPTER, title);
  b.meta["nr_spisu"] = nr;
  return b;
}

// Text compared apart from white space, soft hyphens and word joiners.
inline std::string norm(std::string_view s, bool hyphens = true) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Start of the character before next_cp advances pos, so kept characters are copied as their
    // original UTF-8 bytes.
    std::size_t at = pos;
    char32_t c = tarvo::util::next_cp(s, pos);
    if (jest_bialy(c) || c == 0xAD || c == 0x2060 || (!hyphens && c == U'-')) continue;
    out.append(s, at, pos - at);
  }
  return out;
}

struct Area {
  double top = 0, bottom = 0;  // the text area of a page, points from the top
};

inline Area text_area(const Layout& lay) {
  // Bleed is added at both edges. With a 210 mm trim, 3 mm bleed and 20 mm bottom margin, h is 216
  // and the bottom lies at 193 mm, about 547 pt.
  const double h = trim_size(lay.trim)->height_mm + 2 * lay.bleed_mm;
  return {(lay.margin_top_mm + lay.bleed_mm) * PT, (h - lay.margin_bottom_mm - lay.bleed_mm) * PT};
}

inline double middle(const Line& l) { return (l.box.y0 + l.box.y1) / 2; }

// Lines standing above (running heads) or below (folios) a level, by their middle.
inline std::vector<const Line*> lines_above(const Page& p, double y) {
  // The pointers refer into p.lines, so the page must outlive the result.
  std::vector<const Line*> out;
  for (const auto& l : p.lines)
    if (middle(l) < y) out.push_back(&l);
  return out;
}
inline std::vector<const Line*> lines_below(const Page& p, double y) {
  std::vector<const Line*> out;
  for (const auto& l : p.lines)
    if (middle(l) > y) out.push_back(&l);
  return out;
}

inline std::string body_of(const Page& p, const Area& a) {
  std::string t;
  for (const auto& l : p.lines)
    if (middle(l) >= a.top && middle(l) <= a.bottom) t += l.text + "\n";
  return t;
}

// Dropping white space lets a phrase match across line breaks; an empty text matches every page.
inline bool page_has(const Page& p, const std::string& text) { return norm(p.text()).find(norm(text)) != std::string::npos; }

// Chapters I-III of the shared manuscript: paragraphs split at blank lines, "*słowo*" as italics,
// lines opening with a dash as dialogue. `limit` paragraphs per chapter keep the test small.
inline std::vector<Chapter> lalka_chapters(std::size_t limit) {
  std::string text = tarvo::util::read_file(fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt");
  std::vector<Chapter> out;
  for (auto& piece : tarvo::util::split(text, "\n\n")) {
    std::string p = tarvo::util::strip(piece);
    if (p.empty()) continue;
    const bool is_heading =
        (p.rfind("I. ", 0) == 0 || p.rfind("II. ", 0) == 0 || p.rfind("III. ", 0) == 0 || p.rfind("IV. ", 0) == 0) &&
        p.size() < 200;
    if (is_heading) {
      // "IV. " counts as a heading just so that reading stops here, after three chapters.
      if (out.size() == 3) break;
      out.emplace_back(p);
      out.back().blocks.push_back(heading(p, static_cast<int>(out.size())));
      continue;
    }
    // The heading is itself a block, hence > and not >=: with limit 2, a chapter closes at three
    // blocks. Text before the first heading is dropped.
    if (out.empty() || out.back().blocks.size() > limit) continue;
    for (std::size_t a = p.find('*'); a != std::string::npos; a = p.find('*', a)) p[a] = '\x02';
    out.back().blocks.emplace_back(p.rfind("—", 0) == 0 ? BlockType::DIALOGUE : BlockType::PARAGRAPH, p);
  }
  return out;
}

struct Export {
  ojson result;
  std::vector<Page> pages;
};

inline Export typeset(Book& book, const Layout& lay, const fs::path& out, ExportOptions opts = {}) {
  Export e;
  e.result = export_pdf(book, lay, out, opts);
  // Must follow the export, which writes the file read here.
  e.pages = read_pages(out);
  return e;
}

inline std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration order is unspecified; sorting makes listings comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tarvo::test_typst_pdf
