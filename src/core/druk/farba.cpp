#include "core/druk/farba.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>

// qpdf: smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/druk/kolory_stron.hpp"
#include "core/druk/qpdf_plik.hpp"
#include "util/pdf.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core {

namespace {

constexpr std::uint64_t PIKSELE_POMIARU = 16'000'000;  // 64 MB of CMYK a page

// The printed area of each page relative to its MediaBox's lower-left corner, in points.
std::vector<std::optional<util::pdf::Rect>> obszary(const std::filesystem::path& pdf, int n) {
  std::vector<std::optional<util::pdf::Rect>> out;
  try {
    QPDF q;
    detail::open_pdf(q, pdf);
    for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
      if (int(out.size()) >= n) break;
      std::optional<util::pdf::Rect> r;
      try {
        detail::Box mb = detail::box_of(page.getMediaBox(), "MediaBox");
        QPDFObjectHandle d = page.getObjectHandle();
        for (const char* k : {"/BleedBox", "/TrimBox"}) {
          if (!d.getKey(k).isNull()) {
            detail::Box b = detail::box_of(d.getKey(k), k);
            r = util::pdf::Rect{b.x0 - mb.x0, b.y0 - mb.y0, b.x1 - mb.x0, b.y1 - mb.y0};
            break;
          }
        }
      } catch (const std::exception&) {
        r.reset();  // a box that cannot be read: the whole page
      }
      out.push_back(r);
    }
  } catch (const std::exception&) {
    // qpdf cannot read the file: MuPDF decides below, and the whole pages count
  }
  return out;
}

}  // namespace

std::optional<FarbaPdf> farba_pdf(const std::filesystem::path& pdf, int limit, int max_stron, double dpi) {
  util::pdf::Document doc = util::pdf::Document::open(pdf);
  const int n = std::min(doc.page_count(), std::max(0, max_stron));
  const auto pola = obszary(pdf, n);
  std::optional<FarbaPdf> best;
  // One bound for all the pages measured: twenty slow pages must not add up to minutes.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    util::pdf::RenderOptions o;
    o.scale = util::px_per_pt(dpi);
    // A page far larger than a book's (up to PDF's 14,400 pt a side) is measured more coarsely: at
    // 72 dpi it would cost most of a gigabyte.
    const util::pdf::PageSize rozmiar = doc.page_size(i);
    const double pole = rozmiar.width * rozmiar.height;
    if (pole > 0 && pole * o.scale * o.scale > double(PIKSELE_POMIARU))
      o.scale = std::sqrt(double(PIKSELE_POMIARU) / pole);
    o.cmyk = true;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.max_seconds = std::max(RYSOWANIE_MAX_S - spent, 0.05);
    if (std::size_t(i) < pola.size()) o.clip = pola[std::size_t(i)];
    util::pdf::Pixmap px = doc.render(i, o);
    if (!px.cmyk) continue;
    const PomiarFarb m = zmierz_farby_cmyk(px.samples.data(), px.width, px.height);
    FarbaPdf f{i + 1, m.max, m.ponad(limit)};
    if (!best || f.ponad > best->ponad || (f.ponad == best->ponad && f.max > best->max)) best = f;
  }
  return best;
}

}  // namespace tarvo::core
