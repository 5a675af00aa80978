#include "core/okladka/raster.hpp"
#include "core/okladka/raster_detail.hpp"

#include <lcms2.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "core/okladka/farba.hpp"
#include "core/okladka/grafika.hpp"
#include "core/okladka/grafika_wspolne.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/kolor_detail.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/parallel.hpp"
#include "core/okladka/kadr_detail.hpp"
#include "util/jednostki.hpp"

namespace tarvo::core::okladka {

namespace fs = std::filesystem;
using namespace detail;

namespace {

Obraz wytnij(const Obraz& o, int l, int t, int r, int b) {
  Obraz w;
  w.tryb = o.tryb;
  w.icc = o.icc;
  w.szer = r - l;
  w.wys = b - t;
  std::size_t bpp = o.bajty_piksela();
  w.dane.resize(std::size_t(w.szer) * w.wys * bpp);
  for (int y = 0; y < w.wys; ++y)
    std::memcpy(w.dane.data() + std::size_t(y) * w.szer * bpp, o.dane.data() + (std::size_t(t + y) * o.szer + l) * bpp,
                std::size_t(w.szer) * bpp);
  return w;
}

// The size that fits within bok × bok keeping the proportions; never larger than the picture.
std::pair<int, int> w_ramce(int w, int h, int bok) {
  if (w <= bok && h <= bok) return {w, h};
  if (w >= h) return {bok, std::clamp(int(std::lround(double(h) * bok / w)), 1, bok)};
  return {std::clamp(int(std::lround(double(w) * bok / h)), 1, bok), bok};
}

int polowa_do_parzystej(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

namespace detail {

Obraz przeskaluj(const Obraz& o, int nw, int nh, VipsKernel kernel) {
  if (nw == o.szer && nh == o.wys) return o;
  try {
    vips::VImage v = do_vips(o);
    v = v.resize(double(nw) / o.szer, vips::VImage::option()->set("vscale", double(nh) / o.wys)->set("kernel", kernel));
    if (v.width() != nw || v.height() != nh) {
      // The scale's rounding may leave a pixel too many or too few on a side.
      v = v.embed(0, 0, nw, nh, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return z_vips(v, o.tryb, o.icc);
  } catch (const vips::VError& e) { throw util::image::ImageError("Nie można zmienić rozmiaru obrazka: " + powod(e)); }
}

Obraz miniatura(const Obraz& o, int bok) {
  auto [nw, nh] = w_ramce(o.szer, o.wys, bok);
  return przeskaluj(o, nw, nh);
}

std::string jpeg_v(vips::VImage v, int q, const std::string* icc, int dpi) {
  if (dpi > 0)
    v = v.copy(vips::VImage::option()->set("xres", dpi / util::MM_PER_INCH)->set("yres", dpi / util::MM_PER_INCH));
  else
    v = v.copy();
  if (icc) vips_image_set_blob_copy(v.get_image(), VIPS_META_ICC_NAME, icc->data(), icc->size());
  void* buf = nullptr;
  std::size_t len = 0;
  v.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", q));
  std::string s(static_cast<const char*>(buf), len);
  g_free(buf);
  return s;
}

std::string jpeg(const Obraz& o, int q, const std::string* icc, int dpi) {
  try {
    return jpeg_v(do_vips(o), q, icc, dpi);
  } catch (const vips::VError& e) { throw util::image::ImageError("Nie można zapisać obrazka JPEG: " + powod(e)); }
}

}  // namespace detail

namespace {

// The raster road's decisions, made from sizes alone: placement, notes, the crop box in working
// pixels, the resolution and the size after the 450 dpi cap.
struct Plan {
  Przygotowana p;
  std::optional<Prostokat> widac;
  int l = 0, t = 0, r = 0, d = 0;  // crop box (right and bottom exclusive)
  int nw = 0, nh = 0;              // size after resampling (= the crop's when none)
  double dpi = 0;
  int n = 0;  // dpi as a whole number
};

Plan zaplanuj(int szer, int wys, Pole cel, const std::vector<Uwaga>& uwagi_we, const std::optional<Pole>& netto,
              std::optional<std::pair<int, int>> oryginal, bool podglad, const std::optional<Kadr>& kadr,
              const OpcjeKadru& opcje) {
  Plan z;
  Przygotowana& p = z.p;
  p.uwagi = uwagi_we;
  double W = oryginal ? oryginal->first : szer;
  double H = oryginal ? oryginal->second : wys;
  double w = szer;
  double skala = w / W;
  Prostokat r = umiesc_w_polu(cel, W / H, kadr, netto, opcje);
  z.widac = _kontrola_kadru(r, cel, kadr, p.uwagi, _niedopasowanie_pola(W, H, cel, netto, opcje), opcje);
  p.obraz_mm = r;
  p.proporcje = W / H;
  if (!z.widac) return z;
  const Prostokat& v = *z.widac;

  // Crop before anything else: only the visible part is converted, measured and written.
  double na_mm = w / r.w;
  int l = polowa_do_parzystej((v.x - r.x) * na_mm);
  int t = polowa_do_parzystej((v.y - r.y) * na_mm);
  int pr = polowa_do_parzystej((v.x + v.w - r.x) * na_mm);
  int d = polowa_do_parzystej((v.y + v.h - r.y) * na_mm);
  int l0 = l, t0 = t;
  l = std::max(0, l);
  t = std::max(0, t);
  pr = std::min(szer, std::max(pr, l0 + 1));
  d = std::min(wys, std::max(d, t0 + 1));
  // A box pushed wholly past an edge by rounding still keeps one pixel inside the picture.
  l = std::min(l, szer - 1);
  t = std::min(t, wys - 1);
  pr = std::max(pr, l + 1);
  d = std::max(d, t + 1);
  z.l = l;
  z.t = t;
  z.r = pr;
  z.d = d;
  z.nw = pr - l;
  z.nh = d - t;

  double dpi = (z.nw / skala) / util::mm_to_in(v.w);
  if (dpi > DPI_MAX) {
    if (!podglad) {
      double k = DPI_MAX / dpi;
      z.nw = std::max(1, polowa_do_parzystej((pr - l) * k));
      z.nh = std::max(1, polowa_do_parzystej((d - t) * k));
    }
    dpi = DPI_MAX;
  }
  z.dpi = dpi;
  z.n = polowa_do_parzystej(dpi);
  // Judged unrounded, and told in whole dpi below it: 299.6 dpi is short of a 300 dpi rule, and
  // rounded up it would pass it.
  const double dpi_ok = dpi + 1e-6;
  const std::string pelne = std::to_string(static_cast<long long>(std::floor(dpi_ok)));
  if (dpi_ok < DPI_MIN)
    p.uwagi.push_back(
        {Poziom::blad, "Grafika ma " + pelne +
                           " dpi w rozmiarze druku — za mało, będą widoczne piksele (drukarnie wymagają " +
                           std::to_string(DPI_DOBRE) + " dpi)."});
  else if (dpi_ok < DPI_DOBRE)
    p.uwagi.push_back({Poziom::uwaga, "Grafika ma " + pelne + " dpi w rozmiarze druku — drukarnie wymagają " +
                                          std::to_string(DPI_DOBRE) + " dpi."});
  p.rozmiar_mm = std::make_pair(util::round_half_even(W * cel.second / H, 1), cel.second);
  return z;
}

// The CMYK picture's files: the preview (soft proof) always, the print JPEG and the ink measure
// outside preview mode.
// `druk`: the print JPEG when it is already encoded.
Przygotowana wykoncz(Plan& z, const Obraz& cmyk, const fs::path& katalog, const std::string& nazwa, bool podglad,
                     const std::string* druk_gotowy = nullptr) {
  Przygotowana& p = z.p;
  fs::path podg = katalog / (nazwa + "_podglad.jpg");
  auto zrob_podglad = [&] { util::write_atomic(podg, jpeg(soft_proof(miniatura(cmyk, PODGLAD_PX)), 88)); };
  if (podglad) {
    zrob_podglad();
    p.plik = podg;
  } else {
    // The preview, the ink measure and the print JPEG are independent: each on a thread of its own.
    fs::path druk = katalog / (nazwa + ".jpg");
    const std::string& icc = profil_bajty();
    PomiarFarb tac;
    const std::function<void()> prace[] = {
        [&] {
          if (druk_gotowy)
            util::write_atomic(druk, *druk_gotowy);
          else
            util::write_atomic(druk, jpeg(cmyk, 95, &icc, z.n));
        },
        zrob_podglad,
        [&] { tac = zmierz_farby(cmyk); },
    };
    util::parallel_for(
        std::size(prace), 1, [&](unsigned, std::size_t a, std::size_t) { prace[a](); }, 3);
    p.tac_max = tac.max;
    p.tac_ponad = tac.ponad(PROG_TAC);
    p.tac_powyzej = std::move(tac.powyzej);
    p.plik = druk;
  }
  p.podglad = podg;
  p.dpi = util::round_half_even(z.dpi, 1);
  p.obszar = z.widac;
  return std::move(p);
}

}  // namespace

Przygotowana _przygotuj_raster(const Obraz& img, Pole cel, const fs::path& katalog, const std::string& nazwa,
                               const std::vector<Uwaga>& uwagi_we, const std::optional<Pole>& netto,
                               std::optional<std::pair<int, int>> oryginal, bool podglad,
                               const std::optional<Kadr>& kadr, const OpcjeKadru& opcje) {
  Plan z = zaplanuj(img.szer, img.wys, cel, uwagi_we, netto, oryginal, podglad, kadr, opcje);
  if (!z.widac) return std::move(z.p);
  const Obraz* zrodlo = &img;
  Obraz wyc;
  if (z.l != 0 || z.t != 0 || z.r != img.szer || z.d != img.wys) {
    wyc = wytnij(img, z.l, z.t, z.r, z.d);
    zrodlo = &wyc;
  }
  if (z.nw != zrodlo->szer || z.nh != zrodlo->wys) {
    wyc = przeskaluj(*zrodlo, z.nw, z.nh);
    zrodlo = &wyc;
  }
  if (zrodlo->tryb == TrybObrazu::cmyk) return wykoncz(z, *zrodlo, katalog, nazwa, podglad);
  return wykoncz(z, cmyk_z(*zrodlo), katalog, nazwa, podglad);
}

namespace {

// The conversion step of the print pipeline: each region of the output is converted from the
// input and also kept in `cel`, the whole CMYK picture, which the preview and the ink measure read
// once the pipeline has run.
struct DoCmykPotoku {
  void* t;
  std::uint8_t* cel;
  int szer;
};

int lcms_region(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
  VipsRegion* we = static_cast<VipsRegion*>(seq);
  const auto* k = static_cast<const DoCmykPotoku*>(b);
  const VipsRect* r = &out->valid;
  if (vips_region_prepare(we, r)) return -1;
  for (int y = 0; y < r->height; ++y) {
    std::uint8_t* q = VIPS_REGION_ADDR(out, r->left, r->top + y);
    cmsDoTransform(static_cast<cmsHTRANSFORM>(k->t), VIPS_REGION_ADDR(we, r->left, r->top + y), q,
                   static_cast<cmsUInt32Number>(r->width));
    std::memcpy(k->cel + (std::size_t(r->top + y) * k->szer + r->left) * 4, q, std::size_t(r->width) * 4);
  }
  return 0;
}

// RGB → CMYK as a step of an image-library pipeline, so that decoding, conversion and encoding run
// at the same time on its worker threads. `we` and `k` must outlive the pipeline's run.
vips::VImage cmyk_w_potoku(const vips::VImage& we, const DoCmykPotoku* k) {
  VipsImage* out = vips_image_new();
  if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, we.get_image(), nullptr)) {
    g_object_unref(out);
    throw vips::VError();
  }
  out->Bands = 4;
  out->BandFmt = VIPS_FORMAT_UCHAR;
  out->Type = VIPS_INTERPRETATION_CMYK;
  if (vips_image_generate(out, vips_start_one, lcms_region, vips_stop_one, we.get_image(),
                          const_cast<DoCmykPotoku*>(k))) {
    g_object_unref(out);
    throw vips::VError();
  }
  vips::VImage v(out);
  // The RGB picture's own profile does not describe the CMYK numbers.
  if (v.get_typeof(VIPS_META_ICC_NAME) != 0) v.remove(VIPS_META_ICC_NAME);
  return v;
}

}  // namespace

namespace detail {

std::optional<Przygotowana> przygotuj_potokiem(const fs::path& sciezka, Pole cel, const fs::path& katalog,
                                               const std::string& nazwa, const OpcjePrzygotowania& o,
                                               const OpcjeKadru& ok) {
  std::string bajty;
  util::image::Header hd;
  try {
    bajty = util::read_file(sciezka);
    hd = util::image::read_header(bajty, SUFIT_PIKSELI);
  } catch (const std::exception&) { return std::nullopt; }
  if (hd.mode != TrybObrazu::rgb || hd.orientation != 1 || hd.bands != 3) return std::nullopt;
  vips_gotowe();
  vips::VImage leniwy;
  try {
    leniwy = vips::VImage::new_from_buffer(
        bajty.data(), bajty.size(), "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
  } catch (const vips::VError& e) {
    vips_error_clear();
    return std::nullopt;
  }
  if (leniwy.format() != VIPS_FORMAT_UCHAR || leniwy.bands() != 3) return std::nullopt;
  cmsHTRANSFORM wlasny = transform_profilu(icc_z(leniwy));
  void* t = wlasny;
  if (!t) {
    try {
      t = _na_cmyk();
    } catch (const std::exception&) { return std::nullopt; }
  }
  struct Sprzatanie {
    cmsHTRANSFORM w;
    ~Sprzatanie() {
      if (w) cmsDeleteTransform(w);
    }
  } sprzatanie{wlasny};

  Plan z = zaplanuj(hd.width, hd.height, cel, {}, o.netto_mm, std::nullopt, false, o.kadr, ok);
  if (!z.widac) return std::nullopt;
  Obraz cmyk;
  std::string druk;
  try {
    vips::VImage v = leniwy;
    if (z.l != 0 || z.t != 0 || z.r != hd.width || z.d != hd.height) v = v.extract_area(z.l, z.t, z.r - z.l, z.d - z.t);
    if (z.nw != v.width() || z.nh != v.height()) {
      v = v.resize(
          double(z.nw) / v.width(),
          vips::VImage::option()->set("vscale", double(z.nh) / v.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
      if (v.width() != z.nw || v.height() != z.nh)
        v = v.embed(0, 0, z.nw, z.nh, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    cmyk.tryb = TrybObrazu::cmyk;
    cmyk.szer = z.nw;
    cmyk.wys = z.nh;
    cmyk.dane.resize(std::size_t(z.nw) * z.nh * 4);
    DoCmykPotoku k{t, cmyk.dane.data(), z.nw};
    // Encoding the print JPEG runs the whole pipeline; a damaged file fails here, or leaves the
    // loader's warning that the watch sees. The pipeline keeps all its workers: on one, the print
    // road of a large photograph takes up to twice as long.
    util::image::LoaderWatch pilnuj(false);
    druk = jpeg_v(cmyk_w_potoku(v, &k), 95, &profil_bajty(), z.n);
    if (pilnuj.failed()) throw vips::VError("uszkodzone dane");
  } catch (const std::exception& e) {
    // Decoding failures come as the image library's errors, a picture too large to hold as an
    // allocation failure; other errors belong to the caller.
    if (!dynamic_cast<const vips::VError*>(&e) && !dynamic_cast<const std::bad_alloc*>(&e)) throw;
    vips_error_clear();
    Przygotowana p;
    p.uwagi.push_back({Poziom::blad, "Nie mogę otworzyć " + sciezka.filename().string() + NIE_OTWIERA});
    return p;
  }
  return wykoncz(z, cmyk, katalog, nazwa, false, &druk);
}

}  // namespace detail

}  // namespace tarvo::core::okladka
