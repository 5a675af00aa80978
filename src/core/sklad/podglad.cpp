/*
 * Typesets a preview of the book into a PDF and turns single pages of it into stamped JPEG
 * pictures. sklad prepares a copy of the book, exports it once to learn the real page count and
 * exports again only if that count calls for a different inner margin. The Podglad it returns
 * carries the file's path, page count and trim insets, which strona_obraz needs to open the PDF
 * again and crop a page. Stamps are shared between calls through a small cache behind a mutex.
 */
#include "core/sklad/podglad.hpp"

#include <vips/vips8>

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/przebieg/bundle.hpp"
#include "core/sklad/dodatki.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/model/struktura.hpp"
#include "util/image.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace tarvo::core::podglad {

namespace fs = std::filesystem;

namespace {

// The stamp for one image size, ready to blend: the page's weight (1 − alpha) and the red part
// (alpha × colour), both in memory. Drawing the word is the slow part of a page image and every
// page of a preview has the same size, so each size is drawn once.
struct Stempel {
  vips::VImage waga, czerwien;
};

Stempel stempel(int szer, int wys) {
  static std::mutex m;
  static std::map<std::pair<int, int>, Stempel> gotowe;
  // Held while drawing too, so two threads asking for the same new size do not both draw it.
  std::lock_guard<std::mutex> l(m);
  auto it = gotowe.find({szer, wys});
  if (it != gotowe.end()) return it->second;
  vips::VImage napis = vips::VImage::text("podgląd", vips::VImage::option()
                                                         ->set("font", "DejaVu Sans Bold")
                                                         ->set("width", std::max(1, szer * 3 / 4))
                                                         ->set("height", std::max(1, szer / 5)));
  napis = napis.rotate(-55.0);
  // Centres the turned word on a canvas of exactly the page's size, so that the stamp and the page
  // image match pixel for pixel.
  napis = napis.gravity(VIPS_COMPASS_DIRECTION_CENTRE, szer, wys);
  // The mask runs from 0 to 255, so alpha runs from 0 to 0.35. Under full ink a white pixel keeps
  // 255 × 0.65 = 165.75 and gains 0.35 × 200 = 70 of red, but only 10.5 of green and blue.
  vips::VImage a = napis.cast(VIPS_FORMAT_FLOAT) * (0.35 / 255.0);
  Stempel s{(1.0 - a).copy_memory(), (a.bandjoin(a).bandjoin(a) * std::vector<double>{200, 30, 30}).copy_memory()};
  // Keeps the cache bounded; emptying it is harmless to callers, who hold their own copies of the
  // image handles.
  if (gotowe.size() > 16) gotowe.clear();
  gotowe.emplace(std::make_pair(szer, wys), s);
  return s;
}

// True only for a margin the layout would accept; a refused value counts as not given, so the page
// count may still move the margin.
bool reczny_margines(const Answers& a) {
  if (!a.overrides.is_object()) return false;
  auto it = a.overrides.find("margin_inner_mm");
  return it != a.overrides.end() && Layout::override_accepted("margin_inner_mm", *it);
}

void dopisz_uwagi(std::vector<std::string>& uwagi, const util::ojson& wynik) {
  if (!wynik.contains("ostrzeżenia") || !wynik["ostrzeżenia"].is_array()) return;
  for (const auto& u : wynik["ostrzeżenia"])
    if (u.is_string()) uwagi.push_back(u.get<std::string>());
}

}  // namespace

Podglad sklad(const Book& book, const Answers& answers, const fs::path& katalog) {
  fs::create_directories(katalog);
  // The same steps as the run before its typesetting, on a copy: the window's book stays as analysed.
  Book b = struktura::zastosuj(book, answers.struktura, answers.bez_rozdzialow);
  pipeline::correct(b, answers.strict_typography);
  std::vector<std::string> uwagi = pipeline::_apply_metadata(b, answers);
  pipeline::_build_colophon(b, answers);
  dodatki::zastosuj(b, answers);

  Layout lay = build_layout(answers);
  if (answers.target == "ebook") lay = screen_layout(lay);

  const fs::path pdf = katalog / "podglad.pdf";
  export_::ExportOptions o;
  o.author = b.meta.author;
  // The first pass serves mainly to count pages, so line fitting is switched off.
  o.dociaganie = false;
  util::ojson r = export_::export_pdf(b, lay, pdf, o);
  long long stron = r.value("stron", 0LL);
  if (answers.target != "ebook" && stron > 0 && !reczny_margines(answers) &&
      _gutter_for(stron) != _gutter_for(answers.pages_estimate)) {
    lay.margin_inner_mm = _gutter_for(stron);
    // The new inner margin survives this, because the branch is entered only when the overrides
    // hold no accepted one.
    lay.apply_overrides(answers.overrides);
    o.dociaganie = std::nullopt;
    o.budzet_dociagania = BUDZET_DOCIAGANIA;
    r = export_::export_pdf(b, lay, pdf, o);
    stron = r.value("stron", stron);
  }
  // Only the last export's warnings are taken, since a second pass replaces r.
  dopisz_uwagi(uwagi, r);

  Podglad p;
  p.pdf = pdf;
  p.uwagi = std::move(uwagi);
  util::pdf::Document doc = util::pdf::Document::open(pdf);
  p.stron = doc.page_count();
  // The outline counts pages from 0, the window from 1.
  for (auto& [tytul, strona] : doc.outline()) p.rozdzialy.emplace_back(util::strip(tytul), strona + 1);
  // The first page's insets stand for the whole book; strona_obraz applies them to each page.
  if (p.stron > 0) p.przyciecie_pt = doc.trim_insets(0);
  return p;
}

std::string strona_obraz(const Podglad& p, long long nr, int szer_px) {
  if (nr < 1 || nr > p.stron) throw std::out_of_range("Strona " + std::to_string(nr) + " jest poza podglądem.");
  if (szer_px < 1) throw std::invalid_argument("Szerokość obrazu strony musi być dodatnia.");
  util::pdf::Document doc = util::pdf::Document::open(p.pdf);
  const int i = int(nr - 1);
  const util::pdf::PageSize size = doc.page_size(i);
  const auto& c = p.przyciecie_pt;
  const double szer_pt = size.width - c[0] - c[2];
  const double wys_pt = size.height - c[1] - c[3];
  // Written as a negation so that a NaN size is refused as well.
  if (!(szer_pt > 0) || !(wys_pt > 0)) throw std::runtime_error("Strona " + std::to_string(nr) + " nie ma pola do pokazania.");
  util::pdf::RenderOptions ro;
  ro.scale = szer_px / szer_pt;
  ro.clip = util::pdf::Rect{c[0], c[1], size.width - c[2], size.height - c[3]};
  util::pdf::Pixmap pix = doc.render(i, ro);
  util::image::ensure_vips();

  // new_from_memory only refers to the pixel buffer; copy_memory gives the image its own pixels.
  vips::VImage img = vips::VImage::new_from_memory(pix.samples.data(), pix.samples.size(), pix.width, pix.height,
                                                   pix.components, VIPS_FORMAT_UCHAR)
                         .copy_memory();
  // A grey page needs three bands before it can be blended with the coloured stamp.
  if (pix.components == 1) img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  // Rendering at a fractional scale may miss the asked width by a pixel; the height is then scaled
  // in proportion.
  if (img.width() != szer_px) {
    const int wys = std::max(1, int(std::lround(double(img.height()) * szer_px / img.width())));
    img = img.resize(double(szer_px) / img.width(), vips::VImage::option()
                                                         ->set("vscale", double(wys) / img.height())
                                                         ->set("kernel", VIPS_KERNEL_LANCZOS3));
  }

  // The stamp: the word across the page at 55 degrees, red and see-through.
  const Stempel st = stempel(img.width(), img.height());
  vips::VImage wynik = img.cast(VIPS_FORMAT_FLOAT) * st.waga + st.czerwien;
  wynik = wynik.cast(VIPS_FORMAT_UCHAR);
  wynik = wynik.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));

  void* buf = nullptr;
  std::size_t len = 0;
  wynik.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", 85)->set("strip", true));
  std::string out(static_cast<const char*>(buf), len);
  // libvips allocates the buffer with GLib, so it is released with g_free, after its bytes are
  // copied.
  g_free(buf);
  return out;
}

}  // namespace tarvo::core::podglad
