#define POINTERHOLDER_TRANSITION 4
#include "core/okladka/pdf_droga.hpp"
#include "core/okladka/pdf_droga_detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "core/druk/fonty_stron.hpp"
#include "core/druk/kolory_stron.hpp"
#include "core/druk/qpdf_plik.hpp"
#include "core/okladka/farba.hpp"
#include "core/okladka/grafika_wspolne.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/pdf_kolory.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/jednostki.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "core/okladka/kadr_detail.hpp"
#include "core/okladka/raster_detail.hpp"
#include "core/okladka/obraz_detail.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tarvo::core::okladka {

// The first page rendered at `dpi` on white, "RGB".
Obraz _render_pdf(const std::filesystem::path& pdf, double dpi);
// The first page rendered at `dpi` straight into DeviceCMYK, "CMYK", nothing painted being no ink:
// CMYK content keeps its numbers and grey goes to K alone.
static Obraz _render_pdf_cmyk(const std::filesystem::path& pdf, double dpi);
// Whether a page of these colour families (kolory_pdf) is rendered in CMYK rather than in RGB and
// converted through FOGRA39: whenever it has CMYK, grey or spot content, or no RGB-like content.
static bool _render_w_cmyk(const std::set<std::string>& kolory);

namespace fs = std::filesystem;
using namespace detail;

namespace detail {

std::array<double, 4> prostokat_pdf(QH h) {
  if (!h.isArray() || h.getArrayNItems() != 4) throw std::runtime_error("zła ramka strony");
  return {liczba_pdf(h.getArrayItem(0)), liczba_pdf(h.getArrayItem(1)), liczba_pdf(h.getArrayItem(2)),
          liczba_pdf(h.getArrayItem(3))};
}

Obraz z_pixmapy(const util::pdf::Pixmap& px) {
  Obraz o;
  o.szer = px.width;
  o.wys = px.height;
  if (px.cmyk && px.components == 4) {
    o.tryb = TrybObrazu::cmyk;
    o.dane = px.samples;
  } else if (px.components == 3) {
    o.dane = px.samples;
  } else {
    o.dane.resize(std::size_t(px.width) * px.height * 3);
    std::size_t n = std::size_t(px.width) * px.height;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* s = px.samples.data() + i * px.components;
      for (int c = 0; c < 3; ++c) o.dane[i * 3 + c] = px.components >= 3 ? s[c] : s[0];
    }
  }
  return o;
}

}  // namespace detail

namespace {

constexpr int GLEBIA_DRZEWA = 64;  // page trees deeper than this hold no page we read

// The first page in the page tree's order, reached without reading the others (a depth-first walk
// that stops at the first leaf); none when the tree holds no page.
std::optional<QH> pierwsza_strona(QH wezel, std::set<QPDFObjGen>& widziane, int gl = 0) {
  if (gl > GLEBIA_DRZEWA || !wezel.isDictionary()) return std::nullopt;
  if (wezel.isIndirect() && !widziane.insert(wezel.getObjGen()).second) return std::nullopt;
  QH typ = wezel.getKey("/Type");
  QH dzieci = wezel.getKey("/Kids");
  if ((typ.isName() && typ.getName() == "/Page") || !dzieci.isArray()) return wezel;
  for (int i = 0; i < dzieci.getArrayNItems(); ++i)
    if (auto p = pierwsza_strona(dzieci.getArrayItem(i), widziane, gl + 1)) return p;
  return std::nullopt;
}

// A direct value of another file as one of `do_`: its indirect parts copied by qpdf, the direct
// containers around them rebuilt.
QH przenies(QPDF& do_, QH v, int gl = 0) {
  if (gl > GLEBIA_DRZEWA) throw std::runtime_error("za głęboko zagnieżdżony słownik");
  if (v.isIndirect()) return do_.copyForeignObject(v);
  if (v.isArray()) {
    QH a = QH::newArray();
    for (int i = 0; i < v.getArrayNItems(); ++i) a.appendItem(przenies(do_, v.getArrayItem(i), gl + 1));
    return a;
  }
  if (v.isDictionary()) {
    QH d = QH::newDictionary();
    for (const auto& [k, w] : v.ditems()) d.replaceKey(k, przenies(do_, w, gl + 1));
    return d;
  }
  return v.shallowCopy();
}

}  // namespace

std::pair<double, double> _przytnij_pdf(const fs::path& zrodlo, const fs::path& cel, double spad_mm) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(zrodlo.c_str());
  // The chosen page goes into a new document by itself and nothing reads the other pages, so a
  // file of 100,000 pages costs little more than one of a single page (removing the others one by
  // one walked the page tree for each).
  std::set<QPDFObjGen> widziane;
  std::optional<QH> znaleziona = pierwsza_strona(q.getRoot().getKey("/Pages"), widziane);
  if (!znaleziona) throw std::runtime_error("PDF nie ma stron.");
  QH s = *znaleziona;
  // Inherited boxes, resources and rotation onto the page itself, while it still has its tree.
  QPDFPageObjectHelper pierwsza(s);
  for (const char* k : {"/MediaBox", "/CropBox", "/Resources", "/Rotate"}) (void)pierwsza.getAttribute(k, true);
  // Annotations and article beads are no print artwork, and they lead back to the other pages.
  for (const char* k : {"/Annots", "/B", "/StructParents"})
    if (s.hasKey(k)) s.removeKey(k);
  // The file's page tree is cut down to this page in memory, without making objects of its own
  // there (qpdf would read every object of the file first); then the page is copied into a new
  // document, and qpdf's copying reads the page tree that is left: this page alone.
  QH drzewo = q.getRoot().getKey("/Pages");
  if (!drzewo.isDictionary()) throw std::runtime_error("PDF nie ma stron.");
  drzewo.replaceKey("/Kids", QH::newArray(std::vector<QH>{s}));
  drzewo.replaceKey("/Count", QH::newInteger(1));
  s.replaceKey("/Parent", drzewo);
  QPDF nowy;
  nowy.emptyPDF();
  nowy.setSuppressWarnings(true);
  QPDFPageDocumentHelper(nowy).addPage(pierwsza, false);
  // Optional content is described in the catalogue; the page's marks refer to it.
  if (QH oc = q.getRoot().getKey("/OCProperties"); oc.isDictionary())
    nowy.getRoot().replaceKey("/OCProperties", przenies(nowy, oc));
  s = QPDFPageDocumentHelper(nowy).getAllPages().at(0).getObjectHandle();
  std::array<double, 4> mb = prostokat_pdf(klucz(s, "/MediaBox"));
  std::array<double, 4> nowa = mb;
  if (s.hasKey("/TrimBox")) {
    std::array<double, 4> tb = prostokat_pdf(s.getKey("/TrimBox"));
    double d = util::mm_to_pt(spad_mm);
    nowa = {std::max(mb[0], tb[0] - d), std::max(mb[1], tb[1] - d), std::min(mb[2], tb[2] + d),
            std::min(mb[3], tb[3] + d)};
  }
  for (const char* k : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
    if (s.hasKey(k)) s.removeKey(k);
  s.replaceKey("/MediaBox", QH::newArray(QH::Rectangle(nowa[0], nowa[1], nowa[2], nowa[3])));
  long long obrot = 0;
  QH r = s.hasKey("/Rotate") ? s.getKey("/Rotate") : QH::newNull();
  if (r.isInteger())
    obrot = r.getIntValue();
  else if (r.isNumber())
    obrot = static_cast<long long>(r.getNumericValue());
  obrot = ((obrot % 180) + 180) % 180;

  fs::path folder = cel.parent_path().empty() ? fs::path(".") : cel.parent_path();
  fs::path tmp = util::create_unique_sibling(folder, "pdf-", ".pdf");
  try {
    QPDFWriter w(nowy, tmp.c_str());
    w.write();
    fs::rename(tmp, cel);
  } catch (...) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw;
  }
  double w = util::round_half_even(_pt_mm(nowa[2] - nowa[0]), 1);
  double h = util::round_half_even(_pt_mm(nowa[3] - nowa[1]), 1);
  if (obrot == 90) return {h, w};
  return {w, h};
}

namespace {

Obraz renderuj(const fs::path& pdf, double skala, bool cmyk) {
  util::pdf::Document doc = util::pdf::Document::open(pdf);
  util::pdf::RenderOptions o;
  o.scale = skala;
  o.cmyk = cmyk;
  o.max_pixels = SUFIT_PIKSELI;
  o.max_seconds = core::RYSOWANIE_MAX_S;
  return z_pixmapy(doc.render(0, o));
}

// Artwork found too slow to draw, by path, size and modification time: another field of the same
// cover, or the save after a preview, refuses it at once instead of drawing for the whole bound again.
class ZaWolne {
 public:
  bool jest(const fs::path& p) {
    const auto k = klucz(p);
    std::lock_guard<std::mutex> lk(m_);
    return k && znane_.count(*k);
  }
  void dodaj(const fs::path& p) {
    const auto k = klucz(p);
    std::lock_guard<std::mutex> lk(m_);
    if (!k) return;
    if (znane_.size() >= 64) znane_.clear();
    znane_.insert(*k);
  }

 private:
  using Klucz = std::tuple<std::string, std::uintmax_t, long long>;
  static std::optional<Klucz> klucz(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    if (ec) return std::nullopt;
    const auto rozmiar = fs::file_size(c, ec);
    if (ec) return std::nullopt;
    const auto czas = fs::last_write_time(c, ec);
    if (ec) return std::nullopt;
    return Klucz{c.string(), rozmiar, static_cast<long long>(czas.time_since_epoch().count())};
  }
  std::mutex m_;
  std::set<Klucz> znane_;
};

ZaWolne& za_wolne() {
  static ZaWolne z;
  return z;
}

}  // namespace

Obraz _render_pdf(const fs::path& pdf, double dpi) { return renderuj(pdf, util::px_per_pt(dpi), false); }

Obraz _render_pdf_cmyk(const fs::path& pdf, double dpi) { return renderuj(pdf, util::px_per_pt(dpi), true); }

bool _render_w_cmyk(const std::set<std::string>& kolory) {
  for (const char* k : {"CMYK", "Gray", "Spot"})
    if (kolory.count(k)) return true;
  for (const char* k : {"RGB", "Lab", "inne"})
    if (kolory.count(k)) return false;
  return true;
}

Obraz _render_pdf_druk(const fs::path& pdf, double skala, const std::set<std::string>& kolory) {
  if (!_render_w_cmyk(kolory)) return do_cmyk(renderuj(pdf, skala, false));
  if (!kolory.count("RGB")) return renderuj(pdf, skala, true);
  fs::path kopia = _z_rgb_przez_fogre(pdf);
  struct Usun {
    fs::path p;
    ~Usun() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } usun{kopia};
  return renderuj(kopia, skala, true);
}

std::vector<Obraz> _obrazy_cmyk_pdf(const fs::path& pdf) {
  QPDF q;
  otworz_qpdf(q, pdf);
  std::vector<Obraz> out;
  for (QPDFPageObjectHelper& strona : QPDFPageDocumentHelper(q).getAllPages()) {
    QH s = strona.getObjectHandle();
    QH res = s.hasKey("/Resources") ? slownik(s.getKey("/Resources")) : QH::newDictionary();
    if (!res.isDictionary() || !res.hasKey("/XObject")) continue;
    QH xo = slownik(res.getKey("/XObject"));
    if (!xo.isDictionary()) continue;
    for (auto& [nazwa, o] : xo.ditems()) {
      try {
        if (!o.isStream()) continue;
        QH d = o.getDict();
        if (!d.hasKey("/Subtype") || !d.getKey("/Subtype").isName() || d.getKey("/Subtype").getName() != "/Image")
          continue;
        std::uint64_t w = static_cast<std::uint64_t>(liczba_pdf(d.getKey("/Width")));
        std::uint64_t h = static_cast<std::uint64_t>(liczba_pdf(d.getKey("/Height")));
        if (w == 0 || h == 0 || w * h > SUFIT_PIKSELI) continue;
        QH f = d.hasKey("/Filter") ? d.getKey("/Filter") : QH::newNull();
        bool dct = (f.isName() && f.getName() == "/DCTDecode") ||
                   (f.isArray() && f.getArrayNItems() == 1 && f.getArrayItem(0).isName() &&
                    f.getArrayItem(0).getName() == "/DCTDecode");
        if (dct) {
          // The JPEG decoder reads the Adobe marker and gives true ink values.
          std::shared_ptr<Buffer> b = o.getRawStreamData();
          std::string_view bytes(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
          util::image::Image im = util::image::Image::decode(bytes, SUFIT_PIKSELI);
          if (im.mode() != TrybObrazu::cmyk) continue;
          out.push_back(normuj(im.vips(), false));
          continue;
        }
        QH cs = d.hasKey("/ColorSpace") ? d.getKey("/ColorSpace") : QH::newNull();
        bool cmyk =
            (cs.isName() && cs.getName() == "/DeviceCMYK") ||
            (cs.isArray() && cs.getArrayNItems() == 2 && cs.getArrayItem(0).isName() &&
             cs.getArrayItem(0).getName() == "/ICCBased" && cs.getArrayItem(1).isStream() &&
             cs.getArrayItem(1).getDict().hasKey("/N") && liczba_pdf(cs.getArrayItem(1).getDict().getKey("/N")) == 4);
        if (!cmyk) continue;
        if (!d.hasKey("/BitsPerComponent") || liczba_pdf(d.getKey("/BitsPerComponent")) != 8) continue;
        std::shared_ptr<Buffer> b = o.getStreamData(qpdf_dl_generalized);
        if (b->getSize() < w * h * 4) continue;
        Obraz im;
        im.tryb = TrybObrazu::cmyk;
        im.szer = static_cast<int>(w);
        im.wys = static_cast<int>(h);
        im.dane.assign(b->getBuffer(), b->getBuffer() + w * h * 4);
        QH dec = d.hasKey("/Decode") ? d.getKey("/Decode") : QH::newNull();
        if (dec.isArray() && dec.getArrayNItems() == 8 && liczba_pdf(dec.getArrayItem(0)) == 1 &&
            liczba_pdf(dec.getArrayItem(1)) == 0)
          for (auto& v : im.dane) v = static_cast<std::uint8_t>(255 - v);
        out.push_back(std::move(im));
      } catch (const std::bad_alloc&) {
        // an image too large to hold is left out of the ink check like any other undecodable one
      } catch (const std::exception&) {}
    }
  }
  return out;
}

// ---- PDF road ----

Przygotowana _przygotuj_pdf(const fs::path& sciezka, Pole cel, const fs::path& katalog, const std::string& nazwa,
                            double spad_mm, const std::optional<Pole>& netto, bool podglad,
                            const std::optional<Kadr>& kadr, const OpcjeKadru& opcje) {
  fs::path kopia = katalog / (nazwa + ".pdf");
  auto nie_otwiera = [&] {
    Przygotowana p;
    p.uwagi.push_back({Poziom::blad, "Nie mogę otworzyć PDF-a " + sciezka.filename().string() +
                                         " — plik jest uszkodzony albo zabezpieczony hasłem."});
    return p;
  };
  auto za_wolna = [&] {
    Przygotowana p;
    p.uwagi.push_back({Poziom::blad, sciezka.filename().string() + ": " + core::nota_rysowania()});
    return p;
  };
  if (za_wolne().jest(sciezka)) return za_wolna();
  std::pair<double, double> rozmiar;
  std::set<std::string> kolory, spoty;
  try {
    rozmiar = _przytnij_pdf(sciezka, kopia, spad_mm);
    core::KoloryStron ks = core::kolory_stron(kopia);
    kolory = std::move(ks.rodziny);
    spoty = std::move(ks.spoty);
  } catch (const ZaDuzoTresci& e) {
    // Neither rendered nor placed: the page would cost gigabytes here and in the typesetter.
    std::error_code ec;
    fs::remove(kopia, ec);
    Przygotowana p;
    p.uwagi.push_back({Poziom::blad, sciezka.filename().string() + ": " + e.what()});
    return p;
  } catch (const std::exception&) { return nie_otwiera(); }
  // Text in a font the file does not carry prints in a substitute, rendered or placed alike.
  std::vector<Uwaga> fonty;
  try {
    for (const auto& f : fonty_stron(kopia).nieosadzone)
      fonty.push_back({Poziom::blad, sciezka.filename().string() + ": " + nota_fontu(f)});
  } catch (const std::exception&) { return nie_otwiera(); }
  // What MuPDF cannot draw (a picture inside it too large to decode, a page beyond the pixel
  // ceiling, no memory) is told about the artwork, never about the work file.
  auto nie_rysuje = [&](const std::exception& e) {
    auto* pe = dynamic_cast<const util::pdf::PdfError*>(&e);
    if (!pe && !dynamic_cast<const std::bad_alloc*>(&e)) throw;
    std::error_code ec;
    fs::remove(kopia, ec);
    Przygotowana p;
    if (pe && pe->kind() == util::pdf::PdfError::Kind::too_slow) {
      za_wolne().dodaj(sciezka);
      return za_wolna();
    }
    p.uwagi.push_back({Poziom::blad, "Nie mogę zamienić PDF-a " + sciezka.filename().string() +
                                         " w obraz — jest w nim grafika albo strona za duża do otwarcia. Poproś "
                                         "grafika o PDF w CMYK albo o obraz TIFF/JPG 300 dpi."});
    return p;
  };
  auto ma = [&](std::initializer_list<const char*> zbior) {
    for (const char* z : zbior)
      if (kolory.count(z)) return true;
    return false;
  };
  // Placed as vector, a font the file does not carry would reach the printer unembedded; drawn
  // here (in MuPDF's substitute) it cannot, and the notes above still name it.
  if (ma({"RGB", "Lab", "inne", "przezroczystosc"}) || !fonty.empty()) {
    // Beyond 14,400 pt a side the page is no valid PDF page.
    const double najwiecej_mm = util::pt_to_mm(14400) + 0.05;
    if (rozmiar.first > najwiecej_mm || rozmiar.second > najwiecej_mm) {
      std::error_code ec;
      fs::remove(kopia, ec);
      return nie_otwiera();
    }
    // A page much larger than its field (up to PDF's 14,400 pt) is rendered no finer than the raster
    // road keeps at print size: finer pixels would be thrown away, and cost gigabytes first.
    const double pokrycie = std::max(cel.first / rozmiar.first, cel.second / rozmiar.second) * normuj_kadr(kadr).skala;
    auto rozdzielczosc = [&](double dpi) { return std::min(dpi, DPI_MAX * pokrycie); };
    const double dpi = rozdzielczosc(podglad ? DPI_PODGLADU_PDF : DPI_DOBRE);
    Obraz obraz;
    try {
      obraz = _render_pdf_druk(kopia, util::px_per_pt(dpi), kolory);
    } catch (const std::exception& e) {
      return nie_rysuje(e);
    }
    std::error_code ec;
    fs::remove(kopia, ec);
    Uwaga u = ma({"RGB", "Lab", "inne"})
                  ? Uwaga{Poziom::uwaga,
                          "PDF ma kolory RGB — zamieniony w obraz 300 dpi w CMYK. Napisy staną się pikselami; lepiej "
                          "poproś grafika o PDF w CMYK (np. PDF/X-1a)."}
              : kolory.count("przezroczystosc")
                  ? Uwaga{Poziom::uwaga,
                          "PDF używa przezroczystości, której PDF/X-3 nie dopuszcza — zamieniony w obraz 300 dpi w "
                          "CMYK. Lepiej poproś grafika o PDF/X-1a (przezroczystość spłaszczona)."}
                  : Uwaga{Poziom::uwaga,
                          "PDF nie zawiera swoich fontów — zamieniony w obraz 300 dpi w CMYK, napisy krojem "
                          "zastępczym. Poproś grafika o PDF z osadzonymi fontami."};
    const double k = rozdzielczosc(DPI_DOBRE) / dpi;
    std::pair<int, int> pelny{static_cast<int>(std::nearbyint(obraz.szer * k)),
                              static_cast<int>(std::nearbyint(obraz.wys * k))};
    for (const auto& n : spoty) fonty.push_back({Poziom::uwaga, core::nota_spotu(n, false)});
    fonty.insert(fonty.begin(), u);
    return _przygotuj_raster(obraz, cel, katalog, nazwa, fonty, netto, pelny, podglad, kadr, opcje);
  }
  Przygotowana p;
  auto [w, h] = rozmiar;
  Prostokat r = umiesc_w_polu(cel, w / h, kadr, netto, opcje);
  _kontrola_kadru(r, cel, kadr, p.uwagi, _niedopasowanie_pola(w, h, cel, netto, opcje), opcje);
  for (const auto& n : spoty) p.uwagi.push_back({Poziom::uwaga, core::nota_spotu(n, true)});
  std::optional<double> mx, ponad;
  std::vector<double> powyzej;
  // The page as it prints, vectors and pictures alike, measured as the print check measures a
  // page; the pictures inside at their own resolution besides, for the peaks a render smooths.
  // No finer than the preview's working copy: a page of 14,400 pt at 96 dpi would cost gigabytes.
  const double cale = util::mm_to_in(std::max(rozmiar.first, rozmiar.second));
  Obraz strona;
  try {
    strona = _render_pdf_cmyk(kopia, std::min(96.0, cale > 0 ? PROXY_PX / cale : 96.0));
  } catch (const std::exception& e) {
    return nie_rysuje(e);
  }
  std::vector<Obraz> obrazy = _obrazy_cmyk_pdf(kopia);
  obrazy.insert(obrazy.begin(), strona);
  for (const Obraz& o : obrazy) {
    PomiarFarb f = zmierz_farby(o);
    mx = std::max(mx.value_or(0.0), f.max);
    ponad = std::max(ponad.value_or(0.0), f.ponad(PROG_TAC));
    // Above each limit, the image that goes furthest over it.
    powyzej.resize(std::max(powyzej.size(), f.powyzej.size()), 0.0);
    for (std::size_t i = 0; i < f.powyzej.size(); ++i) powyzej[i] = std::max(powyzej[i], f.powyzej[i]);
  }
  p.uwagi.push_back({Poziom::info, "PDF w CMYK — wstawiony bez zmian, jako wektor."});
  p.uwagi.insert(p.uwagi.end(), fonty.begin(), fonty.end());
  fs::path podg = katalog / (nazwa + "_podglad.jpg");
  util::write_atomic(podg, jpeg(soft_proof(miniatura(strona, PODGLAD_PX)), 88));
  p.plik = kopia;
  p.podglad = podg;
  p.wektor = true;
  p.tac_max = mx;
  p.tac_ponad = ponad;
  p.tac_powyzej = std::move(powyzej);
  p.rozmiar_mm = rozmiar;
  p.obszar = r;
  p.obraz_mm = r;
  p.proporcje = w / h;
  return p;
}

}  // namespace tarvo::core::okladka
