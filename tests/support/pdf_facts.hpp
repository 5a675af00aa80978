/*
 * Turns a finished PDF into plain values that a test can compare. The text and pictures come
 * through MuPDF, which lays each page out as blocks, lines and characters; the boxes and font
 * dictionaries come through qpdf, which looks at the PDF's objects. Each reading function opens
 * the path afresh and shares no state with the others, so they can be called in any order. They
 * differ on failure: a MuPDF error gives an empty page list, while a qpdf error leaves as an
 * exception.
 */
#pragma once
// What the typesetting tests read back from a PDF: page sizes and boxes (qpdf), the text lines and
// pictures of every page with their places (MuPDF), and whether every font is embedded.
#include <filesystem>
#include <string>
#include <vector>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

extern "C" {
#include <mupdf/fitz.h>
}

namespace tarvo::test_support {

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // points, origin top left (MuPDF's page space)
  double w() const { return x1 - x0; }
  double h() const { return y1 - y0; }
};

struct Line {
  std::string text;
  Box box;
  // See read_pages for the tolerance; text running upside down counts as not horizontal.
  bool horizontal = true;
  // One entry per character, not per byte or per run: "żó" adds four bytes to text but two entries
  // here.
  std::vector<std::string> fonts;  // font names of its characters, in order
};

struct Page {
  double width = 0, height = 0;  // the MediaBox, points
  std::vector<Line> lines;
  std::vector<Box> images;
  std::string text() const {
    std::string t;
    for (const auto& l : lines) t += l.text + "\n";
    return t;
  }
};

struct PdfBoxes {
  std::vector<double> media, trim, bleed;  // of the first page; empty when absent
};

// All or nothing: an error on a later page also discards the pages already read, so an empty
// result means failure or a document without pages.
inline std::vector<Page> read_pages(const std::filesystem::path& pdf) {
  std::vector<Page> pages;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_UNLIMITED);
  if (!ctx) return pages;
  fz_document* doc = nullptr;
  // fz_try is built on setjmp. Without fz_var the value given to doc inside the block could be
  // lost after an error, and the document would not be dropped.
  fz_var(doc);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, pdf.c_str());
    const int n = fz_count_pages(ctx, doc);
    for (int i = 0; i < n; ++i) {
      fz_page* page = fz_load_page(ctx, doc, i);
      fz_rect bounds = fz_bound_page(ctx, page);
      fz_stext_options opts{};
      // Without this flag MuPDF leaves image blocks out, and Page::images would stay empty.
      opts.flags = FZ_STEXT_PRESERVE_IMAGES;
      fz_stext_page* st = fz_new_stext_page_from_page(ctx, page, &opts);
      Page p;
      p.width = bounds.x1 - bounds.x0;
      p.height = bounds.y1 - bounds.y0;
      for (fz_stext_block* b = st->first_block; b; b = b->next) {
        if (b->type == FZ_STEXT_BLOCK_IMAGE) {
          p.images.push_back({b->bbox.x0, b->bbox.y0, b->bbox.x1, b->bbox.y1});
          continue;
        }
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
          Line line;
          line.box = {l->bbox.x0, l->bbox.y0, l->bbox.x1, l->bbox.y1};
          // dir is the unit vector of the baseline. A line turned by 90° has y near 1 or -1 and
          // fails; one turned by 180° has y near 0 but x = -1, which the last condition rejects.
          // The tolerance of 0.01 is a slant of about half a degree.
          line.horizontal = l->dir.y > -0.01 && l->dir.y < 0.01 && l->dir.x > 0;
          for (fz_stext_char* c = l->first_char; c; c = c->next) {
            char buf[8];
            // fz_runetochar writes UTF-8 without a closing zero, so the length it returns must go
            // to append.
            int len = fz_runetochar(buf, c->c);
            line.text.append(buf, len);
            line.fonts.push_back(c->font ? fz_font_name(ctx, c->font) : "");
          }
          p.lines.push_back(std::move(line));
        }
      }
      fz_drop_stext_page(ctx, st);
      fz_drop_page(ctx, page);
      pages.push_back(std::move(p));
    }
  }
  // Runs after success and after an error alike; doc is still null if opening failed.
  fz_always(ctx) { fz_drop_document(ctx, doc); }
  fz_catch(ctx) { pages.clear(); }
  fz_drop_context(ctx);
  return pages;
}

// Looks at the page's own dictionary and does not follow /Parent, so a box inherited from the page
// tree counts as absent. A missing key comes back as a null object, fails isArray and gives an
// empty list.
inline std::vector<double> box_numbers(QPDFObjectHandle page, const char* key) {
  std::vector<double> out;
  QPDFObjectHandle box = page.getKey(key);
  if (!box.isArray()) return out;
  for (int i = 0; i < box.getArrayNItems(); ++i) {
    QPDFObjectHandle v = box.getArrayItem(i);
    out.push_back(v.isInteger() ? double(v.getIntValue()) : v.getNumericValue());
  }
  return out;
}

inline PdfBoxes read_boxes(const std::filesystem::path& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.string().c_str());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  PdfBoxes b;
  if (pages.empty()) return b;
  QPDFObjectHandle page = pages.front().getObjectHandle();
  b.media = box_numbers(page, "/MediaBox");
  b.trim = box_numbers(page, "/TrimBox");
  b.bleed = box_numbers(page, "/BleedBox");
  return b;
}

// Names of fonts without an embedded font program (/FontFile, /FontFile2, /FontFile3), over every
// page's fonts and the descendants of composite fonts.
inline std::vector<std::string> fonts_not_embedded(const std::filesystem::path& pdf, int* fonts_seen = nullptr) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.string().c_str());
  std::vector<std::string> missing;
  int seen = 0;
  // A lambda cannot name itself, so it is passed in as `self`. A /Type0 font has no descriptor of
  // its own: its descendants are checked in its place and it is not counted.
  auto check = [&](QPDFObjectHandle font, auto& self) -> void {
    if (!font.isDictionary()) return;
    if (font.getKey("/Subtype").isName() && font.getKey("/Subtype").getName() == "/Type0") {
      QPDFObjectHandle d = font.getKey("/DescendantFonts");
      if (d.isArray())
        for (int i = 0; i < d.getArrayNItems(); ++i) self(d.getArrayItem(i), self);
      return;
    }
    // The glyphs of a Type 3 font are content streams within the PDF, so there is no font program
    // to look for.
    if (font.getKey("/Subtype").isName() && font.getKey("/Subtype").getName() == "/Type3") return;
    // Counts uses, not distinct fonts: one font listed by three pages adds 3, and if it is not
    // embedded its name appears three times in the result.
    ++seen;
    QPDFObjectHandle fd = font.getKey("/FontDescriptor");
    bool embedded = fd.isDictionary() && (fd.hasKey("/FontFile") || fd.hasKey("/FontFile2") || fd.hasKey("/FontFile3"));
    if (!embedded) missing.push_back(font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName() : "?");
  };
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    // Unlike getKey, getAttribute also finds resources inherited from the page tree; false means
    // they are not copied into the page.
    QPDFObjectHandle res = page.getAttribute("/Resources", false);
    if (!res.isDictionary()) continue;
    QPDFObjectHandle fonts = res.getKey("/Font");
    if (!fonts.isDictionary()) continue;
    for (const auto& key : fonts.getKeys()) check(fonts.getKey(key), check);
  }
  if (fonts_seen) *fonts_seen = seen;
  return missing;
}

}  // namespace tarvo::test_support
