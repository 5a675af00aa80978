#include "core/przebieg/podglad.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <optional>
#include <system_error>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "core/przebieg/bundle.hpp"
#include "core/sklad/dodatki.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/przebieg/pipeline_detail.hpp"
#include "core/model/struktura.hpp"
#include "util/image.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"
#include "core/sklad/presets.hpp"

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
  std::lock_guard<std::mutex> l(m);
  auto it = gotowe.find({szer, wys});
  if (it != gotowe.end()) return it->second;
  vips::VImage napis = vips::VImage::text("podgląd", vips::VImage::option()
                                                         ->set("font", "DejaVu Sans Bold")
                                                         ->set("width", std::max(1, szer * 3 / 4))
                                                         ->set("height", std::max(1, szer / 5)));
  napis = napis.rotate(-55.0);
  napis = napis.gravity(VIPS_COMPASS_DIRECTION_CENTRE, szer, wys);
  vips::VImage a = napis.cast(VIPS_FORMAT_FLOAT) * (0.35 / 255.0);
  Stempel s{(1.0 - a).copy_memory(), (a.bandjoin(a).bandjoin(a) * std::vector<double>{200, 30, 30}).copy_memory()};
  if (gotowe.size() > 16) gotowe.clear();
  gotowe.emplace(std::make_pair(szer, wys), s);
  return s;
}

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

namespace {

// The book as the run typesets it, from a copy: the window's book stays as analysed.
Book przygotuj(const Book& book, const Answers& answers, std::vector<std::string>& uwagi) {
  Book b = struktura::zastosuj(book, answers.struktura, answers.bez_rozdzialow);
  pipeline::correct(b, answers.strict_typography);
  uwagi = pipeline::_apply_metadata(b, answers);
  pipeline::_build_colophon(b, answers);
  dodatki::zastosuj(b, answers);
  return b;
}

Podglad opisz(const fs::path& pdf, std::vector<std::string> uwagi, const Layout& lay, int skladow, bool dopasowany) {
  Podglad p;
  p.pdf = pdf;
  p.uwagi = std::move(uwagi);
  util::pdf::Document doc = util::pdf::Document::open(pdf);
  p.stron = doc.page_count();
  for (auto& [tytul, strona] : doc.outline()) p.rozdzialy.emplace_back(util::strip(tytul), strona + 1);
  if (p.stron > 0) p.przyciecie_pt = doc.trim_insets(0);
  p.uklad = lay;
  p.skladow = skladow;
  p.dopasowany = dopasowany;
  return p;
}

// Two layouts with one text block but for the inner margin: the trim and the other margins. A
// change of type or spacing keeps the last real page count's band, as a sample would cost more
// than the rare band it misses, which the background typesetting sets right.
bool ten_sam_blok(const Layout& a, const Layout& b) {
  return a.trim == b.trim && a.margin_top_mm == b.margin_top_mm && a.margin_bottom_mm == b.margin_bottom_mm &&
         a.margin_outer_mm == b.margin_outer_mm;
}

std::size_t znakow(const Chapter& ch) {
  std::size_t n = 0;
  for (const Block& bl : ch.blocks) n += bl.text.size();
  return n;
}

// The page count of the whole book from a sample: every chapter's first sixth (at least its first
// block) typeset alone, each chapter's pages scaled by the share of its text it kept. A chapter's
// last page is taken as half full, and so is the blank page before a chapter that starts on a
// right-hand page. None for a book of fewer than four chapters, where a sample saves little.
std::optional<long long> z_probki(const Book& b, const Layout& lay, const fs::path& katalog, const std::string& autor) {
  if (b.chapters.size() < 4) return std::nullopt;
  Book probka = b;
  std::vector<double> udzial;
  std::size_t wszystkie = 0, wziete_razem = 0;
  for (Chapter& ch : probka.chapters) {
    const std::size_t calosc = znakow(ch);
    std::size_t wziete = 0, ile = 0;
    while (ile < ch.blocks.size() && (ile == 0 || wziete * 6 < calosc)) wziete += ch.blocks[ile++].text.size();
    ch.blocks.erase(ch.blocks.begin() + static_cast<std::ptrdiff_t>(ile), ch.blocks.end());
    udzial.push_back(calosc ? std::max(0.05, static_cast<double>(wziete) / static_cast<double>(calosc)) : 1.0);
    wszystkie += calosc;
    wziete_razem += wziete;
  }
  const fs::path plik = katalog / "_probka.pdf";
  export_::ExportOptions o;
  o.author = autor;
  o.dociaganie = false;
  const long long stron = export_::export_pdf(probka, lay, plik, o).value("stron", 0LL);
  std::vector<long long> poczatki;
  try {
    util::pdf::Document d = util::pdf::Document::open(plik);
    for (const auto& [tytul, strona] : d.outline()) poczatki.push_back(strona);
  } catch (...) {
    // Without the outline the preview shows its pages without chapter starts.
  }
  std::error_code ec;
  fs::remove(plik, ec);
  if (stron <= 0) return std::nullopt;
  const double reszta = 0.5 + (lay.chapter_starts_recto ? 0.5 : 0.0);
  const double n_rozdz = static_cast<double>(b.chapters.size());
  double suma;
  if (poczatki.size() == b.chapters.size() && std::is_sorted(poczatki.begin(), poczatki.end())) {
    suma = static_cast<double>(poczatki.front());  // what stands before the first chapter
    poczatki.push_back(stron);
    for (std::size_t c = 0; c < b.chapters.size(); ++c) {
      const double w_probce = static_cast<double>(poczatki[c + 1] - poczatki[c]);
      suma += std::max(1.0, (w_probce - reszta) / udzial[c] + reszta);
    }
  } else {
    // The outline does not name the chapters one to one: the sample is scaled as a whole.
    const double u =
        std::max(0.05, static_cast<double>(wziete_razem) / static_cast<double>(std::max<std::size_t>(1, wszystkie)));
    suma = (static_cast<double>(stron) - n_rozdz * reszta) / u + n_rozdz * reszta;
  }
  return std::max(1LL, static_cast<long long>(std::llround(suma)));
}

}  // namespace

Podglad sklad(const Book& book, const Answers& answers, const fs::path& katalog, const Opcje& opcje) {
  fs::create_directories(katalog);
  std::vector<std::string> uwagi;
  Book b = przygotuj(book, answers, uwagi);

  Layout lay = build_layout(answers);
  if (answers.target == "ebook") lay = screen_layout(lay);
  const bool pasmo = answers.target != "ebook" && !reczny_margines(answers);

  // The page count the inner margin goes by.
  long long szacunek = answers.pages_estimate;
  if (pasmo) {
    std::optional<long long> znany;
    if (opcje.poprzedni && opcje.poprzedni->stron > 0 && ten_sam_blok(opcje.poprzedni->uklad, lay))
      znany = opcje.poprzedni->stron;
    else
      znany = z_probki(b, lay, katalog, b.meta.author);
    if (znany) szacunek = *znany;
    if (gutter_for(szacunek) != gutter_for(answers.pages_estimate)) {
      lay.margin_inner_mm = gutter_for(szacunek);
      lay.apply_overrides(answers.overrides);
    }
  }

  const fs::path pdf = katalog / "podglad.pdf";
  export_::ExportOptions o;
  o.author = b.meta.author;
  o.dociaganie = false;
  util::ojson r = export_::export_pdf(b, lay, pdf, o);
  const long long stron = r.value("stron", 0LL);
  dopisz_uwagi(uwagi, r);
  Podglad p = opisz(pdf, std::move(uwagi), lay, 1, false);
  // A miss by a few pages at a band's edge must not cost a second typesetting before the first
  // image: the background typesetting that follows takes the real count's margin.
  p.pasmo_chybione = pasmo && stron > 0 && gutter_for(stron) != gutter_for(szacunek);
  return p;
}

bool do_dopasowania(const Podglad& szybki) {
  return !szybki.dopasowany && szybki.stron > 0 && (szybki.uklad.dociaganie || szybki.pasmo_chybione);
}

Podglad dopasuj(const Book& book, const Answers& answers, const Podglad& szybki, const fs::path& katalog) {
  fs::create_directories(katalog);
  std::vector<std::string> uwagi;
  Book b = przygotuj(book, answers, uwagi);
  Layout lay = szybki.uklad;
  if (szybki.pasmo_chybione) {
    lay.margin_inner_mm = gutter_for(szybki.stron);
    lay.apply_overrides(answers.overrides);
  }
  const fs::path pdf = katalog / "podglad.pdf";
  export_::ExportOptions o;
  o.author = b.meta.author;
  o.dociaganie = lay.dociaganie;
  o.budzet_dociagania = BUDZET_DOCIAGANIA;
  util::ojson r = export_::export_pdf(b, lay, pdf, o);
  dopisz_uwagi(uwagi, r);
  return opisz(pdf, std::move(uwagi), lay, 1, true);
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
  if (!(szer_pt > 0) || !(wys_pt > 0))
    throw std::runtime_error("Strona " + std::to_string(nr) + " nie ma pola do pokazania.");
  util::pdf::RenderOptions ro;
  ro.scale = szer_px / szer_pt;
  ro.clip = util::pdf::Rect{c[0], c[1], size.width - c[2], size.height - c[3]};
  util::pdf::Pixmap pix = doc.render(i, ro);
  util::image::ensure_vips();

  vips::VImage img = vips::VImage::new_from_memory(pix.samples.data(), pix.samples.size(), pix.width, pix.height,
                                                   pix.components, VIPS_FORMAT_UCHAR)
                         .copy_memory();
  if (pix.components == 1) img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  if (img.width() != szer_px) {
    const int wys = std::max(1, int(std::lround(double(img.height()) * szer_px / img.width())));
    img = img.resize(
        double(szer_px) / img.width(),
        vips::VImage::option()->set("vscale", double(wys) / img.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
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
  g_free(buf);
  return out;
}

}  // namespace tarvo::core::podglad
