#define POINTERHOLDER_TRANSITION 4
#include "core/okladka/grafika.hpp"

#include <lcms2.h>
#include <sys/stat.h>
#include <vips/vips8>

#include <algorithm>
#include <array>
#include <tuple>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "core/zasoby.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tarvo::core::okladka {

namespace fs = std::filesystem;

BrakProfilu::BrakProfilu() : util::FileError(BRAK_PROFILU, ENOENT, "FOGRA39L_coated.icc") {}

// ---- Pictures ----

int Obraz::kanaly(std::string_view tryb) {
  if (tryb == "L" || tryb == "I;16") return 1;
  if (tryb == "LA") return 2;
  if (tryb == "RGB") return 3;
  if (tryb == "RGBA" || tryb == "CMYK") return 4;
  return 0;
}

std::size_t Obraz::bajty_piksela() const { return tryb == "I;16" ? 2 : static_cast<std::size_t>(kanaly(tryb)); }

Obraz Obraz::jednolity(std::string tryb, int szer, int wys, const std::vector<std::uint8_t>& kolor) {
  Obraz o;
  o.tryb = std::move(tryb);
  o.szer = szer;
  o.wys = wys;
  std::size_t n = o.bajty_piksela();
  o.dane.resize(std::size_t(szer) * wys * n);
  for (std::size_t i = 0; i < o.dane.size(); ++i) o.dane[i] = kolor.empty() ? 0 : kolor[(i % n) % kolor.size()];
  return o;
}

namespace {

void vips_gotowe() {
  static std::once_flag once;
  // util::image starts libvips with its settings (no operation cache, quiet log).
  std::call_once(once, [] { (void)util::image::Image::solid(1, 1, 1, 0); });
}

std::string powod(const vips::VError& e) {
  std::string s = e.what();
  vips_error_clear();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "błąd biblioteki obrazów" : s;
}

// A vips view of the picture's samples (no copy: valid while `o` lives).
vips::VImage do_vips(const Obraz& o) {
  vips_gotowe();
  int n = Obraz::kanaly(o.tryb);
  if (n == 0) throw BladKoloru("Nieznany tryb obrazu: " + o.tryb);
  VipsBandFormat f = o.tryb == "I;16" ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
  vips::VImage v = vips::VImage::new_from_memory(const_cast<std::uint8_t*>(o.dane.data()), o.dane.size(),
                                                 o.szer, o.wys, n, f);
  VipsInterpretation in = o.tryb == "CMYK"   ? VIPS_INTERPRETATION_CMYK
                          : o.tryb == "I;16" ? VIPS_INTERPRETATION_GREY16
                          : n <= 2           ? VIPS_INTERPRETATION_B_W
                                             : VIPS_INTERPRETATION_sRGB;
  return v.copy(vips::VImage::option()->set("interpretation", in));
}

Obraz z_vips(const vips::VImage& v, std::string tryb, std::string icc = {}) {
  Obraz o;
  o.tryb = std::move(tryb);
  o.szer = v.width();
  o.wys = v.height();
  o.icc = std::move(icc);
  // One copy out of the image library's memory, none through a temporary buffer.
  vips::VImage m = v.copy_memory();
  const auto* p = static_cast<const std::uint8_t*>(m.data());
  o.dane.assign(p, p + VIPS_IMAGE_SIZEOF_IMAGE(m.get_image()));
  return o;
}

std::string icc_z(const vips::VImage& v) {
  if (v.get_typeof(VIPS_META_ICC_NAME) == 0) return {};
  std::size_t len = 0;
  const void* p = v.get_blob(VIPS_META_ICC_NAME, &len);
  return std::string(static_cast<const char*>(p), len);
}

// A PNG of colour type grey or RGB whose tRNS names one transparent colour: libvips makes that an
// alpha channel, but such a colour counts as an ordinary colour here.
bool png_z_kolorem_przezroczystym(std::string_view b) {
  if (b.size() < 33 || b.substr(1, 3) != "PNG") return false;
  unsigned char typ = static_cast<unsigned char>(b[25]);
  if (typ != 0 && typ != 2) return false;
  std::size_t i = 8;
  while (i + 8 <= b.size()) {
    std::uint32_t len = (std::uint32_t(static_cast<unsigned char>(b[i])) << 24) |
                        (std::uint32_t(static_cast<unsigned char>(b[i + 1])) << 16) |
                        (std::uint32_t(static_cast<unsigned char>(b[i + 2])) << 8) |
                        std::uint32_t(static_cast<unsigned char>(b[i + 3]));
    std::string_view typ_bloku = b.substr(i + 4, 4);
    if (typ_bloku == "tRNS") return true;
    if (typ_bloku == "IDAT" || typ_bloku == "IEND") return false;
    i += 12 + std::size_t(len);
  }
  return false;
}

// Steps 2-8 of opening a decoded picture: upright, flattened, 8-bit, RGB or CMYK, profile kept.
Obraz normuj(vips::VImage v, bool kolor_przezroczysty_zwykly) {
  try {
    if (v.get_typeof(VIPS_META_ORIENTATION) != 0) v = v.autorot();
    std::string icc = icc_z(v);
    VipsBandFormat f = v.format();
    if (f == VIPS_FORMAT_USHORT) {
      v = v.cast(VIPS_FORMAT_UCHAR, vips::VImage::option()->set("shift", true));
    } else if (f != VIPS_FORMAT_UCHAR) {
      // Integers and floats of other depths: each value × 1/256, clipped to 0..255.
      v = (v.cast(VIPS_FORMAT_INT) / 256).cast(VIPS_FORMAT_UCHAR);
    }
    bool cmyk = v.interpretation() == VIPS_INTERPRETATION_CMYK && v.bands() >= 4;
    if (cmyk) {
      if (v.bands() > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
      return z_vips(v, "CMYK", icc);
    }
    int b = v.bands();
    if (b == 2 || b >= 4) {
      if (kolor_przezroczysty_zwykly) {
        v = v.extract_band(0, vips::VImage::option()->set("n", b - 1));
      } else {
        if (b > 4) v = v.extract_band(0, vips::VImage::option()->set("n", 4));
        v = v.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0})
                          ->set("max_alpha", 255.0));
        if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
      }
      b = v.bands();
    }
    if (b == 1) v = vips::VImage::bandjoin(std::vector<vips::VImage>{v, v, v});
    if (v.bands() > 3) v = v.extract_band(0, vips::VImage::option()->set("n", 3));
    return z_vips(v.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)), "RGB", icc);
  } catch (const vips::VError& e) {
    throw util::image::ImageError("Nie można odczytać obrazka: " + powod(e));
  }
}

}  // namespace

Obraz otworz_bajty(std::string_view bajty) {
  util::image::Image img = util::image::Image::decode(bajty, SUFIT_PIKSELI);
  return normuj(img.vips(), png_z_kolorem_przezroczystym(bajty));
}

Obraz otworz(const fs::path& sciezka) { return otworz_bajty(util::read_file(sciezka)); }

Obraz otworz_z_obrazu(const Obraz& img) {
  if (img.tryb == "CMYK" || Obraz::kanaly(img.tryb) == 0)
    throw BladKoloru("Obrazu w trybie " + img.tryb + " nie da się zapisać jako PNG.");
  vips::VImage v = do_vips(img);
  if (!img.icc.empty())
    v.set(VIPS_META_ICC_NAME, nullptr, const_cast<char*>(img.icc.data()), img.icc.size());
  try {
    return normuj(v.copy_memory(), false);
  } catch (const vips::VError& e) {
    throw util::image::ImageError("Nie można odczytać obrazka: " + powod(e));
  }
}

double _pt_mm(double v) { return v * 25.4 / 72.0; }

// ---- Colour management ----

namespace {

void cicho(cmsContext, cmsUInt32Number, const char*) {}

void lcms_gotowe() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(cicho); });
}

// One cached value per process: built under the lock by the first caller that finds none; a failed
// build leaves the slot empty, so the next call tries again.
template <class T>
struct Pamiec {
  std::mutex m;
  T* v = nullptr;
  T* daj(const std::function<T*()>& zrob) {
    std::lock_guard<std::mutex> lk(m);
    if (!v) v = zrob();
    return v;
  }
};

Pamiec<std::string> p_bajty;
Pamiec<void> p_fogra, p_srgb, p_cmyk, p_ekran;

// Applies a transform to whole rows, split over a few threads; lcms2's cmsDoTransform is reentrant,
// so one transform serves them all.
void przeksztalc(void* t, const std::uint8_t* we, std::size_t bpp_we, std::uint8_t* wy, std::size_t bpp_wy,
                 std::size_t piksele) {
  const std::size_t na_watek = 1 << 18;
  unsigned n = static_cast<unsigned>(std::min<std::size_t>(
      std::max(1u, std::min(8u, std::thread::hardware_concurrency())), (piksele + na_watek - 1) / na_watek));
  if (n <= 1) {
    if (piksele) cmsDoTransform(static_cast<cmsHTRANSFORM>(t), we, wy, static_cast<cmsUInt32Number>(piksele));
    return;
  }
  std::vector<std::thread> w;
  std::size_t kawalek = (piksele + n - 1) / n;
  for (unsigned i = 0; i < n; ++i) {
    std::size_t a = i * kawalek, b = std::min(piksele, a + kawalek);
    if (a >= b) break;
    w.emplace_back([=] {
      cmsDoTransform(static_cast<cmsHTRANSFORM>(t), we + a * bpp_we, wy + a * bpp_wy,
                     static_cast<cmsUInt32Number>(b - a));
    });
  }
  for (auto& x : w) x.join();
}

Obraz zastosuj(void* t, const Obraz& we, const char* tryb_wy) {
  Obraz o;
  o.tryb = tryb_wy;
  o.szer = we.szer;
  o.wys = we.wys;
  std::size_t n = std::size_t(we.szer) * we.wys;
  o.dane.resize(n * o.bajty_piksela());
  przeksztalc(t, we.dane.data(), we.bajty_piksela(), o.dane.data(), o.bajty_piksela(), n);
  return o;
}

}  // namespace

fs::path _sciezka_profilu() {
  std::optional<fs::path> p = core::profil_icc();
  if (!p) throw BrakProfilu();
  return *p;
}

const std::string& profil_bajty() {
  return *p_bajty.daj([] { return new std::string(util::read_file(_sciezka_profilu())); });
}

void* _fogra() {
  return p_fogra.daj([]() -> void* {
    lcms_gotowe();
    fs::path p = _sciezka_profilu();
    cmsHPROFILE h = cmsOpenProfileFromFile(p.c_str(), "r");
    if (!h) throw BladKoloru("Nie mogę odczytać profilu barw " + p.filename().string() + ".");
    return h;
  });
}

void* _srgb() {
  return p_srgb.daj([]() -> void* {
    lcms_gotowe();
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    if (!h) throw BladKoloru("Nie mogę utworzyć profilu sRGB.");
    return h;
  });
}

void* _na_cmyk() {
  return p_cmyk.daj([]() -> void* {
    void* s = _srgb();
    void* f = _fogra();
    cmsHTRANSFORM t = cmsCreateTransform(s, TYPE_RGB_8, f, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
    if (!t) throw BladKoloru("Nie mogę zbudować przekształcenia sRGB → FOGRA39.");
    return t;
  });
}

void* _na_ekran() {
  return p_ekran.daj([]() -> void* {
    void* f = _fogra();
    void* s = _srgb();
    cmsHTRANSFORM t = cmsCreateTransform(f, TYPE_CMYK_8, s, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    if (!t) throw BladKoloru("Nie mogę zbudować przekształcenia FOGRA39 → sRGB.");
    return t;
  });
}

namespace {

// The transform for an RGB picture's embedded profile when it is a usable RGB profile (the caller
// deletes it), else nullptr: the picture then counts as sRGB. Failures are dropped silently.
cmsHTRANSFORM transform_profilu(const std::string& icc) {
  if (icc.empty()) return nullptr;
  cmsHPROFILE wl = nullptr;
  cmsHTRANSFORM t = nullptr;
  try {
    lcms_gotowe();
    wl = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (wl && cmsGetColorSpace(wl) == cmsSigRgbData)
      t = cmsCreateTransform(wl, TYPE_RGB_8, _fogra(), TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  } catch (...) {
    t = nullptr;
  }
  if (wl) cmsCloseProfile(wl);
  return t;
}

Obraz cmyk_z(const Obraz& img) {
  if (img.tryb != "RGB") return cmyk_z(otworz_z_obrazu(img));
  if (cmsHTRANSFORM t = transform_profilu(img.icc)) {
    Obraz o = zastosuj(t, img, "CMYK");
    cmsDeleteTransform(t);
    return o;
  }
  return zastosuj(_na_cmyk(), img, "CMYK");
}

}  // namespace

Obraz do_cmyk(Obraz img) {
  if (img.tryb == "CMYK") return img;
  return cmyk_z(img);
}

Obraz soft_proof(const Obraz& img_cmyk) {
  if (img_cmyk.tryb != "CMYK") throw BladKoloru("Podgląd druku przyjmuje tylko obraz CMYK, nie " + img_cmyk.tryb + ".");
  return zastosuj(_na_ekran(), img_cmyk, "RGB");
}

// ---- Total ink ----

namespace {

// Area-average resampling (the box filter), each sample pixel the weighted mean of the source pixels
// it covers; rounded to whole levels.
std::vector<std::uint8_t> pudelko(const std::uint8_t* src, int w, int h, int ch, int nw, int nh) {
  struct Waga {
    int od;
    std::vector<float> w;
  };
  auto wagi = [](int n, int nn) {
    std::vector<Waga> out(nn);
    double s = double(n) / nn;
    for (int j = 0; j < nn; ++j) {
      double a = j * s, b = (j + 1) * s;
      int i0 = int(std::floor(a)), i1 = std::min(n, int(std::ceil(b)));
      out[j].od = i0;
      for (int i = i0; i < i1; ++i) {
        double lo = std::max(a, double(i)), hi = std::min(b, double(i + 1));
        out[j].w.push_back(float((hi - lo) / s));
      }
    }
    return out;
  };
  std::vector<Waga> wx = wagi(w, nw), wy = wagi(h, nh);
  std::vector<std::uint8_t> out(std::size_t(nw) * nh * ch);
  auto wiersze = [&](int j0, int j1) {
    std::vector<float> rz(std::size_t(w) * ch);
    for (int j = j0; j < j1; ++j) {
      std::fill(rz.begin(), rz.end(), 0.f);
      const Waga& v = wy[j];
      for (std::size_t k = 0; k < v.w.size(); ++k) {
        const std::uint8_t* r = src + std::size_t(v.od + k) * w * ch;
        float g = v.w[k];
        for (std::size_t i = 0; i < rz.size(); ++i) rz[i] += g * r[i];
      }
      std::uint8_t* o = out.data() + std::size_t(j) * nw * ch;
      for (int x = 0; x < nw; ++x) {
        const Waga& u = wx[x];
        for (int c = 0; c < ch; ++c) {
          float s = 0;
          for (std::size_t k = 0; k < u.w.size(); ++k) s += u.w[k] * rz[std::size_t(u.od + k) * ch + c];
          o[std::size_t(x) * ch + c] = static_cast<std::uint8_t>(std::clamp(std::lround(s), 0L, 255L));
        }
      }
    }
  };
  unsigned n = std::max(1u, std::min({8u, std::thread::hardware_concurrency(), unsigned(std::max(1, nh / 64))}));
  std::vector<std::thread> th;
  int kaw = (nh + int(n) - 1) / int(n);
  for (unsigned i = 0; i < n; ++i) {
    int a = int(i) * kaw, b = std::min(nh, a + kaw);
    if (a < b) th.emplace_back(wiersze, a, b);
  }
  for (auto& t : th) t.join();
  return out;
}

}  // namespace

std::pair<double, double> suma_farb(const Obraz& img_cmyk) {
  const Obraz* p = &img_cmyk;
  Obraz przerobiony;
  if (img_cmyk.tryb != "CMYK") {
    przerobiony = do_cmyk(img_cmyk);
    p = &przerobiony;
  }
  const Obraz& c = *p;
  std::uint64_t n = std::uint64_t(c.szer) * c.wys;
  if (n == 0) return {0.0, 0.0};
  std::vector<std::uint8_t> probka;
  const std::uint8_t* d = c.dane.data();
  std::uint64_t ile = n;
  if (n > TAC_PROBKA_PX) {
    double k = std::sqrt(double(TAC_PROBKA_PX) / double(n));
    int nw = std::max(1, int(c.szer * k)), nh = std::max(1, int(c.wys * k));
    probka = pudelko(d, c.szer, c.wys, 4, nw, nh);
    d = probka.data();
    ile = std::uint64_t(nw) * nh;
  }
  const int prog = PROG_TAC * 255 / 100;
  int mx = 0;
  std::uint64_t ponad = 0;
  for (std::uint64_t i = 0; i < ile; ++i) {
    int s = d[4 * i] + d[4 * i + 1] + d[4 * i + 2] + d[4 * i + 3];
    mx = std::max(mx, s);
    if (s > prog) ++ponad;
  }
  return {util::round_half_even(mx / 255.0 * 100.0, 1), util::round_half_even(double(ponad) / double(ile) * 100.0, 1)};
}

// ---- Crop frame and placement ----

util::ojson Prostokat::as_dict() const {
  util::ojson o;
  o["x"] = x;
  o["y"] = y;
  o["w"] = w;
  o["h"] = h;
  return o;
}

util::ojson Kadr::as_dict() const {
  util::ojson o;
  o["skala"] = skala;
  o["dx"] = dx;
  o["dy"] = dy;
  return o;
}

namespace {

std::string przytnij_biale(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A loosely typed value as a finite number, or `def`.
double liczba(const util::ojson& k, const char* klucz, double def) {
  if (!k.is_object() || !k.contains(klucz)) return def;
  const util::ojson& v = k[klucz];
  double x = def;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    std::string t = przytnij_biale(v.get<std::string>());
    if (t.empty()) return def;
    if (t[0] == '+') t.erase(0, 1);
    if (t.empty() || (t[0] == '-' && t.size() > 1 && t[1] == '+')) return def;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
    if (ec != std::errc() || end != t.data() + t.size()) return def;
  } else {
    return def;
  }
  return std::isfinite(x) ? x : def;
}

Kadr zacisnij(double s, double dx, double dy) {
  if (!std::isfinite(s)) s = 1.0;
  if (!std::isfinite(dx)) dx = 0.0;
  if (!std::isfinite(dy)) dy = 0.0;
  return Kadr{std::min(std::max(s, SKALA_MIN), SKALA_MAX),
              std::min(std::max(dx, -PRZESUNIECIE_MAX), PRZESUNIECIE_MAX),
              std::min(std::max(dy, -PRZESUNIECIE_MAX), PRZESUNIECIE_MAX)};
}

}  // namespace

Kadr normuj_kadr(const util::ojson& k) {
  return zacisnij(liczba(k, "skala", 1.0), liczba(k, "dx", 0.0), liczba(k, "dy", 0.0));
}
Kadr normuj_kadr(const Kadr& k) { return zacisnij(k.skala, k.dx, k.dy); }
Kadr normuj_kadr(const std::optional<Kadr>& k) { return k ? normuj_kadr(*k) : Kadr{}; }

bool kadr_domyslny(const Kadr& k) {
  Kadr n = normuj_kadr(k);
  return std::fabs(n.skala - 1.0) < 0.000001 && std::fabs(n.dx) < 0.000001 && std::fabs(n.dy) < 0.000001;
}
bool kadr_domyslny(const util::ojson& k) { return kadr_domyslny(normuj_kadr(k)); }
bool kadr_domyslny(const std::optional<Kadr>& k) { return kadr_domyslny(normuj_kadr(k)); }

std::string _mm(double v) { return util::format_fixed_pl(v, 1); }

Prostokat umiesc(Pole pole, double proporcje, const std::optional<Kadr>& kadr) {
  auto [pw, ph] = pole;
  Kadr k = normuj_kadr(kadr);
  double w, h;
  if (proporcje > pw / ph) {
    w = ph * proporcje;
    h = ph;
  } else {
    w = pw;
    h = pw / proporcje;
  }
  w *= k.skala;
  h *= k.skala;
  return Prostokat{(pw - w) / 2 + k.dx, (ph - h) / 2 + k.dy, w, h};
}

std::optional<Prostokat> _przeciecie(const Prostokat& r, Pole pole) {
  double x0 = std::max(r.x, 0.0), y0 = std::max(r.y, 0.0);
  double x1 = std::min(r.x + r.w, pole.first), y1 = std::min(r.y + r.h, pole.second);
  if (x1 > x0 && y1 > y0) return Prostokat{x0, y0, x1 - x0, y1 - y0};
  return std::nullopt;
}

std::optional<Uwaga> _niedopasowanie(double szer, double wys, Pole cel, const std::optional<Pole>& netto) {
  double w_cel = szer * cel.second / wys;
  if (std::fabs(w_cel - cel.first) <= TOLERANCJA_MM) return std::nullopt;
  struct Kandydat {
    double w, p;
    const char* jak;
  };
  std::vector<Kandydat> k{{w_cel, cel.first, "ze spadem"}};
  if (netto && netto->second != 0) {
    double w_n = szer * netto->second / wys;
    if (std::fabs(w_n - netto->first) <= TOLERANCJA_MM)
      return Uwaga{"uwaga",
                   "Grafika nie ma spadu — program powiększył ją o spad, więc brzegi zostaną obcięte. Sprawdź "
                   "na podglądzie, czy napisy nie podeszły do linii cięcia."};
    k.push_back({w_n, netto->first, "bez spadu"});
  }
  const Kandydat* b = &k[0];
  for (const auto& c : k)
    if (std::fabs(c.w - c.p) < std::fabs(b->w - b->p)) b = &c;
  double roznica = b->p - b->w;
  return Uwaga{"blad", "Grafika ma proporcje na " + _mm(b->w) + " mm szerokości (" + b->jak + "), a potrzeba " +
                           _mm(b->p) + " mm — " + (roznica > 0 ? "brakuje" : "jest za dużo o") + " " +
                           _mm(std::fabs(roznica)) +
                           " mm. Zrobiona pod inny grzbiet albo format? Pobierz szablon dla grafika z aktualnym "
                           "grzbietem."};
}

std::optional<Prostokat> _kontrola_kadru(const Prostokat& r, Pole pole, const std::optional<Kadr>& kadr,
                                         std::vector<Uwaga>& uwagi, const std::optional<Uwaga>& zle,
                                         const OpcjeKadru& opcje) {
  std::optional<Prostokat> widac = _przeciecie(r, pole);
  if (!widac || widac->w < POKRYCIE_TOL_MM || widac->h < POKRYCIE_TOL_MM) {
    uwagi.push_back({"blad", "Grafika jest całkiem poza okładką — przesuń ją z powrotem albo kliknij „Wyśrodkuj”."});
    return std::nullopt;
  }
  const double t = POKRYCIE_TOL_MM;
  const Prostokat& v = *widac;
  if (v.x > t || v.y > t || v.x + v.w < pole.first - t || v.y + v.h < pole.second - t) {
    if (opcje.tlo)
      uwagi.push_back({"uwaga", "Grafika nie pokrywa całego pola — odsłonięte miejsce wypełni kolor tła. Jeśli to "
                                "niezamierzone, powiększ ją albo kliknij „Wypełnij”."});
    else
      uwagi.push_back({"blad", "Grafika nie pokrywa całej okładki ze spadem — przy krawędzi zostanie biały pasek. "
                               "Powiększ ją albo przesuń (albo kliknij „Wypełnij”)."});
  }
  if (kadr_domyslny(kadr)) {
    if (zle) uwagi.push_back(*zle);
  } else {
    if (zle && opcje.proporcje_zawsze && zle->poziom == "blad") uwagi.push_back({"uwaga", zle->tekst});
    Kadr k = normuj_kadr(kadr);
    long s = std::lrint(std::nearbyint(k.skala * 100));
    uwagi.push_back({"info", "Grafika ustawiona ręcznie (skala " + std::to_string(s) + "%, przesunięcie " + _mm(k.dx) +
                                 " × " + _mm(k.dy) +
                                 " mm) — sprawdź na podglądzie, czy napisy nie weszły za linię cięcia."});
  }
  return widac;
}

// ---- Raster preparation ----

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

// Resampled to exactly (nw, nh), Lanczos by default.
Obraz przeskaluj(const Obraz& o, int nw, int nh, VipsKernel kernel = VIPS_KERNEL_LANCZOS3) {
  if (nw == o.szer && nh == o.wys) return o;
  try {
    vips::VImage v = do_vips(o);
    v = v.resize(double(nw) / o.szer, vips::VImage::option()->set("vscale", double(nh) / o.wys)->set("kernel", kernel));
    if (v.width() != nw || v.height() != nh) {
      // The scale's rounding may leave a pixel too many or too few on a side.
      v = v.embed(0, 0, nw, nh, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return z_vips(v, o.tryb, o.icc);
  } catch (const vips::VError& e) {
    throw util::image::ImageError("Nie można zmienić rozmiaru obrazka: " + powod(e));
  }
}

// The size that fits within bok × bok keeping the proportions; never larger than the picture.
std::pair<int, int> w_ramce(int w, int h, int bok) {
  if (w <= bok && h <= bok) return {w, h};
  if (w >= h) return {bok, std::clamp(int(std::lround(double(h) * bok / w)), 1, bok)};
  return {std::clamp(int(std::lround(double(w) * bok / h)), 1, bok), bok};
}

Obraz miniatura(const Obraz& o, int bok) {
  auto [nw, nh] = w_ramce(o.szer, o.wys, bok);
  return przeskaluj(o, nw, nh);
}

std::string jpeg_v(vips::VImage v, int q, const std::string* icc = nullptr, int dpi = 0) {
  if (dpi > 0)
    v = v.copy(vips::VImage::option()->set("xres", dpi / 25.4)->set("yres", dpi / 25.4));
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

std::string jpeg(const Obraz& o, int q, const std::string* icc = nullptr, int dpi = 0) {
  try {
    return jpeg_v(do_vips(o), q, icc, dpi);
  } catch (const vips::VError& e) {
    throw util::image::ImageError("Nie można zapisać obrazka JPEG: " + powod(e));
  }
}

int polowa_do_parzystej(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

namespace {

// The raster road's decisions, made from sizes alone: placement, notes, the crop box in working
// pixels, the resolution and the size after the 450 dpi cap.
struct Plan {
  Przygotowana p;
  std::optional<Prostokat> widac;
  int l = 0, t = 0, r = 0, d = 0;   // crop box (right and bottom exclusive)
  int nw = 0, nh = 0;               // size after resampling (= the crop's when none)
  double dpi = 0;
  int n = 0;                        // dpi as a whole number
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
  Prostokat r = umiesc(cel, W / H, kadr);
  z.widac = _kontrola_kadru(r, cel, kadr, p.uwagi, _niedopasowanie(W, H, cel, netto), opcje);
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

  double dpi = (z.nw / skala) / (v.w / 25.4);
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
  if (z.n < DPI_MIN)
    p.uwagi.push_back({"blad", "Grafika ma " + std::to_string(z.n) +
                                   " dpi w rozmiarze druku — za mało, będą widoczne piksele (drukarnie wymagają " +
                                   std::to_string(DPI_DOBRE) + " dpi)."});
  else if (z.n < DPI_DOBRE)
    p.uwagi.push_back({"uwaga", "Grafika ma " + std::to_string(z.n) + " dpi w rozmiarze druku — drukarnie wymagają " +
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
    std::pair<double, double> tac;
    std::exception_ptr bledy[2];
    auto obok = [&](int i, auto f) {
      return std::thread([&bledy, i, f] {
        try {
          f();
        } catch (...) {
          bledy[i] = std::current_exception();
        }
      });
    };
    std::thread w1 = obok(0, zrob_podglad);
    std::thread w2 = obok(1, [&] { tac = suma_farb(cmyk); });
    std::exception_ptr moj;
    try {
      if (druk_gotowy)
        util::write_atomic(druk, *druk_gotowy);
      else
        util::write_atomic(druk, jpeg(cmyk, 95, &icc, z.n));
    } catch (...) {
      moj = std::current_exception();
    }
    w1.join();
    w2.join();
    for (std::exception_ptr e : {moj, bledy[0], bledy[1]})
      if (e) std::rethrow_exception(e);
    p.tac_max = tac.first;
    p.tac_ponad = tac.second;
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
  if (zrodlo->tryb == "CMYK") return wykoncz(z, *zrodlo, katalog, nazwa, podglad);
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

const char* NIE_OTWIERA = " — to nie jest JPG, PNG ani TIFF albo plik jest uszkodzony.";

// The print road for a plain 8-bit RGB picture without an EXIF turn: decoding, cropping, resampling
// and the CMYK conversion in one pipeline, without the whole RGB picture ever held in memory. Gives
// nullopt for any other picture (and when the profile is missing, so that the general road reports
// things in its own order); the result is the same as the general road's.
std::optional<Przygotowana> przygotuj_potokiem(const fs::path& sciezka, Pole cel, const fs::path& katalog,
                                               const std::string& nazwa, const OpcjePrzygotowania& o,
                                               const OpcjeKadru& ok) {
  std::string bajty;
  util::image::Header hd;
  try {
    bajty = util::read_file(sciezka);
    hd = util::image::read_header(bajty, SUFIT_PIKSELI);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (hd.mode != "RGB" || hd.orientation != 1 || hd.bands != 3) return std::nullopt;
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
    } catch (const std::exception&) {
      return std::nullopt;
    }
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
    if (z.l != 0 || z.t != 0 || z.r != hd.width || z.d != hd.height)
      v = v.extract_area(z.l, z.t, z.r - z.l, z.d - z.t);
    if (z.nw != v.width() || z.nh != v.height()) {
      v = v.resize(double(z.nw) / v.width(),
                   vips::VImage::option()->set("vscale", double(z.nh) / v.height())->set("kernel", VIPS_KERNEL_LANCZOS3));
      if (v.width() != z.nw || v.height() != z.nh)
        v = v.embed(0, 0, z.nw, z.nh, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    cmyk.tryb = "CMYK";
    cmyk.szer = z.nw;
    cmyk.wys = z.nh;
    cmyk.dane.resize(std::size_t(z.nw) * z.nh * 4);
    DoCmykPotoku k{t, cmyk.dane.data(), z.nw};
    // Encoding the print JPEG runs the whole pipeline; a damaged file fails here.
    druk = jpeg_v(cmyk_w_potoku(v, &k), 95, &profil_bajty(), z.n);
  } catch (const std::exception& e) {
    // Decoding failures come as the image library's errors, a picture too large to hold as an
    // allocation failure; other errors belong to the caller.
    if (!dynamic_cast<const vips::VError*>(&e) && !dynamic_cast<const std::bad_alloc*>(&e)) throw;
    vips_error_clear();
    Przygotowana p;
    p.uwagi.push_back({"blad", "Nie mogę otworzyć " + sciezka.filename().string() + NIE_OTWIERA});
    return p;
  }
  return wykoncz(z, cmyk, katalog, nazwa, false, &druk);
}

}  // namespace

// ---- PDF artwork ----

namespace {

using QH = QPDFObjectHandle;

// A stream's dictionary or the object itself.
QH slownik(QH h) { return h.isStream() ? h.getDict() : h; }

// The entry `klucz` of a dictionary (or stream); null when absent. Anything else but a dictionary
// fails.
QH klucz(QH h, const char* k) {
  QH d = slownik(h);
  if (!d.isDictionary()) throw std::runtime_error(std::string("oczekiwano słownika przy ") + k);
  return d.hasKey(k) ? d.getKey(k) : QH::newNull();
}

// A sub-dictionary that must be a dictionary when present; an empty one when absent.
QH pod_slownik(QH h, const char* k) {
  QH v = klucz(h, k);
  if (v.isNull()) return QH::newDictionary();
  v = slownik(v);
  if (!v.isDictionary()) throw std::runtime_error(std::string("oczekiwano słownika ") + k);
  return v;
}

double liczba_pdf(QH h) {
  if (!h.isNumber()) throw std::runtime_error("oczekiwano liczby");
  return h.getNumericValue();
}

std::array<double, 4> prostokat_pdf(QH h) {
  if (!h.isArray() || h.getArrayNItems() != 4) throw std::runtime_error("zła ramka strony");
  return {liczba_pdf(h.getArrayItem(0)), liczba_pdf(h.getArrayItem(1)), liczba_pdf(h.getArrayItem(2)),
          liczba_pdf(h.getArrayItem(3))};
}

void otworz_qpdf(QPDF& q, const fs::path& p) {
  q.setSuppressWarnings(true);
  q.processFile(p.c_str());
  // Resources and boxes inherited from the page tree belong to the page we cut or inspect.
  QPDFPageDocumentHelper(q).pushInheritedAttributesToPage();
}

Obraz z_pixmapy(const util::pdf::Pixmap& px) {
  Obraz o;
  o.szer = px.width;
  o.wys = px.height;
  if (px.components == 3) {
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

}  // namespace

std::pair<double, double> _przytnij_pdf(const fs::path& zrodlo, const fs::path& cel, double spad_mm) {
  QPDF q;
  otworz_qpdf(q, zrodlo);
  QPDFPageDocumentHelper dh(q);
  std::vector<QPDFPageObjectHelper> strony = dh.getAllPages();
  if (strony.empty()) throw std::runtime_error("PDF nie ma stron.");
  for (std::size_t i = strony.size(); i-- > 1;) dh.removePage(strony[i]);
  QH s = strony[0].getObjectHandle();
  std::array<double, 4> mb = prostokat_pdf(klucz(s, "/MediaBox"));
  std::array<double, 4> nowa = mb;
  if (s.hasKey("/TrimBox")) {
    std::array<double, 4> tb = prostokat_pdf(s.getKey("/TrimBox"));
    double d = spad_mm * 72.0 / 25.4;
    nowa = {std::max(mb[0], tb[0] - d), std::max(mb[1], tb[1] - d), std::min(mb[2], tb[2] + d),
            std::min(mb[3], tb[3] + d)};
  }
  for (const char* k : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"})
    if (s.hasKey(k)) s.removeKey(k);
  s.replaceKey("/MediaBox", QH::newArray(QH::Rectangle(nowa[0], nowa[1], nowa[2], nowa[3])));
  long long obrot = 0;
  QH r = s.hasKey("/Rotate") ? s.getKey("/Rotate") : QH::newNull();
  if (r.isInteger()) obrot = r.getIntValue();
  else if (r.isNumber()) obrot = static_cast<long long>(r.getNumericValue());
  obrot = ((obrot % 180) + 180) % 180;

  fs::path folder = cel.parent_path().empty() ? fs::path(".") : cel.parent_path();
  fs::path tmp = util::create_unique_sibling(folder, "pdf-", ".pdf");
  try {
    QPDFWriter w(q, tmp.c_str());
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

Obraz _render_pdf(const fs::path& pdf, double dpi) {
  util::pdf::Document doc = util::pdf::Document::open(pdf);
  util::pdf::RenderOptions o;
  o.scale = dpi / 72.0;
  o.max_pixels = SUFIT_PIKSELI;
  return z_pixmapy(doc.render(0, o));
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
          if (im.mode() != "CMYK") continue;
          out.push_back(normuj(im.vips(), false));
          continue;
        }
        QH cs = d.hasKey("/ColorSpace") ? d.getKey("/ColorSpace") : QH::newNull();
        bool cmyk = (cs.isName() && cs.getName() == "/DeviceCMYK") ||
                    (cs.isArray() && cs.getArrayNItems() == 2 && cs.getArrayItem(0).isName() &&
                     cs.getArrayItem(0).getName() == "/ICCBased" && cs.getArrayItem(1).isStream() &&
                     cs.getArrayItem(1).getDict().hasKey("/N") &&
                     liczba_pdf(cs.getArrayItem(1).getDict().getKey("/N")) == 4);
        if (!cmyk) continue;
        if (!d.hasKey("/BitsPerComponent") || liczba_pdf(d.getKey("/BitsPerComponent")) != 8) continue;
        std::shared_ptr<Buffer> b = o.getStreamData(qpdf_dl_generalized);
        if (b->getSize() < w * h * 4) continue;
        Obraz im;
        im.tryb = "CMYK";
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
      } catch (const std::exception&) {
      }
    }
  }
  return out;
}

// ---- PDF colour families ----

namespace {

const std::set<std::string> URZADZENIA{"/DeviceRGB", "/CalRGB", "/Lab", "/DeviceCMYK", "/CalGray", "/DeviceGray"};
constexpr int GLEBIA_MAX = 32;   // nested walks and colour spaces beyond this count as unreadable

std::string rodzina_nazwy(const std::string& n) {
  if (n == "/DeviceRGB" || n == "/CalRGB") return "RGB";
  if (n == "/DeviceCMYK") return "CMYK";
  if (n == "/DeviceGray" || n == "/CalGray") return "Gray";
  if (n == "/Lab") return "Lab";
  return "inne";
}

// Collects a content stream's operators with their operands; an inline image's parameters come as
// the operands of "ID".
struct Zbieracz : QPDFObjectHandle::ParserCallbacks {
  std::vector<std::pair<std::string, std::vector<QH>>> ops;
  std::vector<QH> operandy;
  void handleObject(QH obj) override {
    if (obj.isOperator()) {
      ops.emplace_back(obj.getOperatorValue(), std::move(operandy));
      operandy.clear();
    } else if (!obj.isInlineImage()) {
      operandy.push_back(obj);
    }
  }
  void handleEOF() override {}
};

// The inline-image abbreviations written out in full.
std::string pelny_klucz(const std::string& k) {
  static const std::map<std::string, std::string> m{
      {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"}, {"/D", "/Decode"}, {"/DP", "/DecodeParms"},
      {"/F", "/Filter"},             {"/H", "/Height"},      {"/IM", "/ImageMask"}, {"/I", "/Interpolate"},
      {"/W", "/Width"},              {"/L", "/Length"}};
  auto it = m.find(k);
  return it == m.end() ? k : it->second;
}

QH pelna_wartosc(QH v) {
  static const std::map<std::string, std::string> m{
      {"/G", "/DeviceGray"}, {"/RGB", "/DeviceRGB"}, {"/CMYK", "/DeviceCMYK"}, {"/I", "/Indexed"},
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"}, {"/Fl", "/FlateDecode"},
      {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
  if (v.isName()) {
    auto it = m.find(v.getName());
    return it == m.end() ? v : QH::newName(it->second);
  }
  if (v.isArray()) {
    QH a = QH::newArray();
    for (int i = 0; i < v.getArrayNItems(); ++i) a.appendItem(pelna_wartosc(v.getArrayItem(i)));
    return a;
  }
  return v;
}

struct Inspekcja {
  QPDF& q;
  std::set<std::string> wynik;
  std::set<std::pair<int, int>> widziane;

  void przestrzen(QH cs, int gl = 0) {
    if (cs.isNull()) return;
    try {
      if (gl > GLEBIA_MAX) throw std::runtime_error("za głęboko");
      if (cs.isName()) {
        wynik.insert(rodzina_nazwy(cs.getName()));
        return;
      }
      if (!cs.isArray() || cs.getArrayNItems() == 0) return;
      QH r0 = cs.getArrayItem(0);
      if (!r0.isName()) throw std::runtime_error("rodzaj przestrzeni barw nie jest nazwą");
      std::string rodzaj = r0.getName();
      auto element = [&](int i) {
        if (i >= cs.getArrayNItems()) throw std::runtime_error("brak elementu przestrzeni barw");
        return cs.getArrayItem(i);
      };
      if (rodzaj == "/ICCBased") {
        QH icc = element(1);
        if (!icc.isStream()) throw std::runtime_error("profil ICC nie jest strumieniem");
        QH d = icc.getDict();
        long long n = d.hasKey("/N") ? static_cast<long long>(liczba_pdf(d.getKey("/N"))) : 0;
        wynik.insert(n == 1 ? "Gray" : n == 3 ? "RGB" : n == 4 ? "CMYK" : "inne");
      } else if (rodzaj == "/Separation" || rodzaj == "/DeviceN") {
        bool rejestracja = false;
        if (rodzaj == "/Separation") {
          QH c = element(1);
          rejestracja = c.isName() && (c.getName() == "/All" || c.getName() == "/None");
        }
        if (!rejestracja) wynik.insert("Spot");
        przestrzen(element(2), gl + 1);
      } else if (rodzaj == "/Indexed") {
        przestrzen(element(1), gl + 1);
      } else if (rodzaj == "/Pattern" && cs.getArrayNItems() >= 2) {
        przestrzen(element(1), gl + 1);
      } else {
        przestrzen(r0, gl + 1);
      }
    } catch (...) {
      wynik.insert("inne");
    }
  }

  void grupa(QH obj) {
    QH g = klucz(obj, "/Group");
    if (g.isNull()) return;
    if (!slownik(g).isDictionary()) throw std::runtime_error("grupa przezroczystości nie jest słownikiem");
    QH cs = klucz(g, "/CS");
    if (!cs.isNull()) przestrzen(cs);
  }

  void obraz(QH xo) {
    QH d = slownik(xo);
    QH im = klucz(d, "/ImageMask");
    if (im.isBool() && im.getBoolValue()) return;
    QH cs = klucz(d, "/ColorSpace");
    if (cs.isNull()) {
      QH f = klucz(d, "/Filter");
      bool jpx = (f.isName() && f.getName() == "/JPXDecode") ||
                 (f.isArray() && f.getArrayNItems() == 1 && f.getArrayItem(0).isName() &&
                  f.getArrayItem(0).getName() == "/JPXDecode");
      wynik.insert(jpx ? "inne" : "Gray");
    } else {
      przestrzen(cs);
    }
    if (!klucz(d, "/SMask").isNull()) wynik.insert("przezroczystosc");
  }

  template <class F>
  void strzezone(F&& f) {
    try {
      f();
    } catch (...) {
      wynik.insert("inne");
    }
  }

  void zasoby(QH res, QH tresc, int gl) {
    if (gl > GLEBIA_MAX) throw std::runtime_error("za głęboko zagnieżdżone zasoby");
    if (res.isNull()) res = QH::newDictionary();
    res = slownik(res);
    if (!res.isDictionary()) throw std::runtime_error("zasoby nie są słownikiem");
    QH cs = pod_slownik(res, "/ColorSpace"), gs = pod_slownik(res, "/ExtGState"), fonty = pod_slownik(res, "/Font"),
       xo = pod_slownik(res, "/XObject"), sh = pod_slownik(res, "/Shading"), pat = pod_slownik(res, "/Pattern");
    bool jest_tresc = !tresc.isNull();
    if (jest_tresc) grupa(tresc);
    for (auto& [k, v] : cs.ditems()) przestrzen(v);
    for (auto& [k, g] : gs.ditems()) {
      strzezone([&] {
        QH sm = klucz(g, "/SMask");
        if (!sm.isNull() && !(sm.isName() && sm.getName() == "/None")) {
          wynik.insert("przezroczystosc");
          if (sm.isDictionary() && sm.hasKey("/G")) {
            QH form = sm.getKey("/G");
            zasoby(klucz(form, "/Resources"), form, gl + 1);
          }
        }
        for (const char* a : {"/CA", "/ca"}) {
          QH v = klucz(g, a);
          if (!v.isNull() && liczba_pdf(v) < 1) wynik.insert("przezroczystosc");
        }
        QH bm = klucz(g, "/BM");
        if (!bm.isNull()) {
          std::string t = bm.unparse();
          if (t != "/Normal" && t != "/Compatible") wynik.insert("przezroczystosc");
        }
      });
    }
    for (auto& [k, f] : fonty.ditems()) {
      strzezone([&] {
        QH st = klucz(f, "/Subtype");
        if (st.isName() && st.getName() == "/Type3") {
          QH procs = pod_slownik(f, "/CharProcs");
          QH fres = klucz(f, "/Resources");
          for (auto& [n, proc] : procs.ditems()) zasoby(fres, proc, gl + 1);
        }
      });
    }
    for (auto& [k, x] : xo.ditems()) {
      strzezone([&] {
        QPDFObjGen og = x.getObjGen();
        std::pair<int, int> id{og.getObj(), og.getGen()};
        if (id != std::pair<int, int>{0, 0}) {
          if (widziane.count(id)) return;
          widziane.insert(id);
        }
        QH st = klucz(x, "/Subtype");
        if (st.isName() && st.getName() == "/Image") obraz(x);
        else if (st.isName() && st.getName() == "/Form") zasoby(klucz(x, "/Resources"), x, gl + 1);
      });
    }
    for (auto& [k, s] : sh.ditems()) przestrzen(klucz(s, "/ColorSpace"));
    for (auto& [k, p] : pat.ditems()) {
      strzezone([&] {
        QH s = klucz(p, "/Shading");
        if (!s.isNull()) przestrzen(klucz(s, "/ColorSpace"));
        QH typ = klucz(p, "/PatternType");
        if (typ.isNumber() && liczba_pdf(typ) == 1) zasoby(klucz(p, "/Resources"), p, gl + 1);
      });
    }
    if (jest_tresc) strzezone([&] { tresc_strumienia(tresc); });
  }

  void tresc_strumienia(QH tresc) {
    QH strumien = tresc.isStream() ? tresc : klucz(tresc, "/Contents");
    if (strumien.isNull()) return;
    Zbieracz z;
    std::size_t przed = q.numWarnings();
    QH::parseContentStream(strumien, &z);
    // qpdf reports damaged content as warnings and goes on; such a stream counts as unreadable.
    if (q.numWarnings() != przed) throw std::runtime_error("uszkodzona treść strony");
    for (auto& [op, arg] : z.ops) {
      if (op == "rg" || op == "RG") wynik.insert("RGB");
      else if (op == "k" || op == "K") wynik.insert("CMYK");
      else if (op == "g" || op == "G") wynik.insert("Gray");
      else if ((op == "cs" || op == "CS") && !arg.empty() && arg[0].isName() && URZADZENIA.count(arg[0].getName()))
        przestrzen(arg[0]);
      else if (op == "ID") {
        if (arg.size() % 2) throw std::runtime_error("parametry obrazu w treści");
        QH d = QH::newDictionary();
        for (std::size_t i = 0; i < arg.size(); i += 2) {
          if (!arg[i].isName()) throw std::runtime_error("parametry obrazu w treści");
          d.replaceKey(pelny_klucz(arg[i].getName()), pelna_wartosc(arg[i + 1]));
        }
        obraz(d);
      }
    }
  }
};

}  // namespace

std::set<std::string> kolory_pdf(const fs::path& pdf) {
  QPDF q;
  otworz_qpdf(q, pdf);
  Inspekcja ins{q, {}, {}};
  for (QPDFPageObjectHelper& strona : QPDFPageDocumentHelper(q).getAllPages()) {
    QH s = strona.getObjectHandle();
    ins.grupa(s);
    ins.zasoby(klucz(s, "/Resources"), s, 0);
  }
  return ins.wynik;
}

// ---- PDF road ----

Przygotowana _przygotuj_pdf(const fs::path& sciezka, Pole cel, const fs::path& katalog, const std::string& nazwa,
                            double spad_mm, const std::optional<Pole>& netto, bool podglad,
                            const std::optional<Kadr>& kadr, const OpcjeKadru& opcje) {
  fs::path kopia = katalog / (nazwa + ".pdf");
  auto nie_otwiera = [&] {
    Przygotowana p;
    p.uwagi.push_back({"blad", "Nie mogę otworzyć PDF-a " + sciezka.filename().string() +
                                   " — plik jest uszkodzony albo zabezpieczony hasłem."});
    return p;
  };
  std::pair<double, double> rozmiar;
  std::set<std::string> kolory;
  try {
    rozmiar = _przytnij_pdf(sciezka, kopia, spad_mm);
    kolory = kolory_pdf(kopia);
  } catch (const std::exception&) {
    return nie_otwiera();
  }
  auto ma = [&](std::initializer_list<const char*> zbior) {
    for (const char* z : zbior)
      if (kolory.count(z)) return true;
    return false;
  };
  if (ma({"RGB", "Lab", "inne", "przezroczystosc"})) {
    int dpi = podglad ? DPI_PODGLADU_PDF : DPI_DOBRE;
    Obraz obraz;
    try {
      obraz = _render_pdf(kopia, dpi);
    } catch (const std::exception& e) {
      // A page too large to render under the pixel ceiling (or to hold at all) is reported like a
      // damaged file.
      auto* pe = dynamic_cast<const util::pdf::PdfError*>(&e);
      bool za_duza = pe ? pe->kind() == util::pdf::PdfError::Kind::too_large : dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
      if (!za_duza) throw;
      std::error_code ec;
      fs::remove(kopia, ec);
      return nie_otwiera();
    }
    std::error_code ec;
    fs::remove(kopia, ec);
    Uwaga u = ma({"RGB", "Lab", "inne"})
                  ? Uwaga{"uwaga",
                          "PDF ma kolory RGB — zamieniony w obraz 300 dpi w CMYK. Napisy staną się pikselami; lepiej "
                          "poproś grafika o PDF w CMYK (np. PDF/X-1a)."}
                  : Uwaga{"uwaga",
                          "PDF używa przezroczystości, której PDF/X-3 nie dopuszcza — zamieniony w obraz 300 dpi w "
                          "CMYK. Lepiej poproś grafika o PDF/X-1a (przezroczystość spłaszczona)."};
    double k = 300.0 / dpi;
    std::pair<int, int> pelny{static_cast<int>(std::nearbyint(obraz.szer * k)),
                              static_cast<int>(std::nearbyint(obraz.wys * k))};
    return _przygotuj_raster(obraz, cel, katalog, nazwa, {u}, netto, pelny, podglad, kadr, opcje);
  }
  Przygotowana p;
  auto [w, h] = rozmiar;
  Prostokat r = umiesc(cel, w / h, kadr);
  _kontrola_kadru(r, cel, kadr, p.uwagi, _niedopasowanie(w, h, cel, netto), opcje);
  if (kolory.count("Spot"))
    p.uwagi.push_back({"uwaga", "PDF ma kolory dodatkowe (Pantone/spot) — zapytaj drukarnię, czy drukuje je jako CMYK."});
  std::optional<double> mx, ponad;
  for (const Obraz& o : _obrazy_cmyk_pdf(kopia)) {
    auto [a, b] = suma_farb(o);
    mx = std::max(mx.value_or(0.0), a);
    ponad = std::max(ponad.value_or(0.0), b);
  }
  p.uwagi.push_back({"info", "PDF w CMYK — wstawiony bez zmian, jako wektor."});
  fs::path podg = katalog / (nazwa + "_podglad.jpg");
  util::write_atomic(podg, jpeg(miniatura(_render_pdf(kopia, 96), PODGLAD_PX), 88));
  p.plik = kopia;
  p.podglad = podg;
  p.wektor = true;
  p.tac_max = mx;
  p.tac_ponad = ponad;
  p.rozmiar_mm = rozmiar;
  p.obszar = r;
  p.obraz_mm = r;
  p.proporcje = w / h;
  return p;
}

// ---- Thumbnails ----

long long mtime_ns(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    throw util::FileError("Nie udało się odczytać pliku " + p.string() + ": " + util::describe_errno(errno), errno, p);
  return static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

namespace {

// A small least-recently-used cache; values are made outside the lock, so two threads missing the
// same key may both make it and one result stays.
template <class K, class V>
class Lru {
 public:
  explicit Lru(std::size_t n) : n_(n) {}
  std::optional<V> znajdz(const K& k) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = idx_.find(k);
    if (it == idx_.end()) return std::nullopt;
    lista_.splice(lista_.begin(), lista_, it->second);
    return it->second->second;
  }
  void wstaw(const K& k, V v) {
    std::lock_guard<std::mutex> lk(m_);
    auto it = idx_.find(k);
    if (it != idx_.end()) {
      lista_.erase(it->second);
      idx_.erase(it);
    }
    lista_.emplace_front(k, std::move(v));
    idx_[k] = lista_.begin();
    while (lista_.size() > n_) {
      idx_.erase(lista_.back().first);
      lista_.pop_back();
    }
  }

 private:
  std::size_t n_;
  std::mutex m_;
  std::list<std::pair<K, V>> lista_;
  std::map<K, typename std::list<std::pair<K, V>>::iterator> idx_;
};

Lru<std::pair<std::string, long long>, Proxy>& pamiec_proxy() {
  static Lru<std::pair<std::string, long long>, Proxy> c(8);
  return c;
}

Lru<std::tuple<std::string, long long, double>, std::string>& pamiec_miniatur() {
  static Lru<std::tuple<std::string, long long, double>, std::string> c(8);
  return c;
}

bool konczy_sie_pdf(const std::string& s) {
  if (s.size() < 4) return false;
  std::string k = s.substr(s.size() - 4);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k == ".pdf";
}

Proxy zrob_proxy(const std::string& sciezka) {
  std::string bajty = util::read_file(sciezka);
  util::image::Header hd = util::image::read_header(bajty, SUFIT_PIKSELI);
  int dziel = 1;
  if (hd.format == "jpeg") {
    int m = std::min(hd.width / PROXY_PX, hd.height / PROXY_PX);
    for (int f : {8, 4, 2})
      if (f <= m) {
        dziel = f;
        break;
      }
  }
  Obraz o;
  if (dziel > 1) {
    vips_gotowe();
    vips::VImage v;
    try {
      v = vips::VImage::new_from_buffer(bajty.data(), bajty.size(), "",
                                        vips::VImage::option()->set("shrink", dziel)->set("fail_on", VIPS_FAIL_ON_ERROR))
              .copy_memory();
    } catch (const vips::VError& e) {
      throw util::image::ImageError("Nie można odczytać obrazka: " + powod(e));
    }
    o = normuj(v, false);
  } else {
    o = otworz_bajty(bajty);
  }
  std::pair<int, int> prawdziwy{hd.width, hd.height};
  if (hd.orientation >= 5 && hd.orientation <= 8) std::swap(prawdziwy.first, prawdziwy.second);
  o = miniatura(o, PROXY_PX);
  return {std::make_shared<const Obraz>(std::move(o)), prawdziwy};
}

}  // namespace

Proxy _miniatura(const std::string& sciezka, long long mtime) {
  std::pair<std::string, long long> k{sciezka, mtime};
  if (auto v = pamiec_proxy().znajdz(k)) return *v;
  Proxy p = zrob_proxy(sciezka);
  pamiec_proxy().wstaw(k, p);
  return p;
}

Obraz otworz_z_obrazu_pelnego(const Obraz& img) {
  if (img.tryb == "CMYK" || img.tryb == "RGB") return img;
  return otworz_z_obrazu(img);
}

std::string _miniatura_calej(const std::string& sciezka, long long mtime, double spad_mm) {
  std::tuple<std::string, long long, double> k{sciezka, mtime, spad_mm};
  if (auto v = pamiec_miniatur().znajdz(k)) return *v;
  Obraz rgb;
  if (konczy_sie_pdf(sciezka)) {
    util::TempDir tmp("min-");
    fs::path p = tmp.path() / "p.pdf";
    _przytnij_pdf(sciezka, p, spad_mm);
    util::pdf::Document doc = util::pdf::Document::open(p);
    util::pdf::PageSize ps = doc.page_size(0);
    util::pdf::RenderOptions o;
    o.scale = 900.0 / std::max(ps.width, ps.height);
    o.max_pixels = SUFIT_PIKSELI;
    rgb = z_pixmapy(doc.render(0, o));
  } else {
    Proxy p = _miniatura(sciezka, mtime);
    rgb = soft_proof(do_cmyk(miniatura(*p.first, 900)));
  }
  std::string b = jpeg(rgb, 80);
  pamiec_miniatur().wstaw(k, b);
  return b;
}

std::optional<std::string> miniatura_calej(const fs::path& sciezka, double spad_mm) {
  try {
    return _miniatura_calej(sciezka.string(), mtime_ns(sciezka), spad_mm);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void kopiuj(const fs::path& zrodlo, const fs::path& cel) {
  fs::path a = fs::weakly_canonical(fs::absolute(zrodlo));
  fs::path b = fs::weakly_canonical(fs::absolute(cel));
  if (a == b) return;
  util::write_atomic(cel, util::read_file(zrodlo));
}

// ---- Entry ----

Przygotowana przygotuj(const fs::path& sciezka, Pole cel_mm, const fs::path& katalog, const std::string& nazwa,
                       const OpcjePrzygotowania& o) {
  fs::create_directories(katalog);
  std::string plik = sciezka.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(sciezka, ec)) {
    Przygotowana p;
    p.uwagi.push_back({"blad", "Nie ma pliku grafiki: " + plik + ". Wskaż go ponownie."});
    return p;
  }
  OpcjeKadru ok{o.proporcje_zawsze, o.tlo};
  if (konczy_sie_pdf(sciezka.extension().string()) || konczy_sie_pdf(sciezka.string()))
    return _przygotuj_pdf(sciezka, cel_mm, katalog, nazwa, o.spad_mm, o.netto_mm, o.podglad, o.kadr, ok);
  if (!o.podglad)
    if (std::optional<Przygotowana> p = przygotuj_potokiem(sciezka, cel_mm, katalog, nazwa, o, ok)) return *p;
  std::shared_ptr<const Obraz> obraz;
  std::pair<int, int> pelny;
  try {
    if (o.podglad) {
      Proxy p = _miniatura(sciezka.string(), mtime_ns(sciezka));
      obraz = p.first;
      pelny = p.second;
    } else {
      auto x = std::make_shared<Obraz>(otworz(sciezka));
      pelny = {x->szer, x->wys};
      obraz = std::move(x);
    }
  } catch (const std::exception&) {
    // std::bad_alloc included: a picture too large to hold is reported like a damaged one.
    Przygotowana p;
    p.uwagi.push_back(
        {"blad", "Nie mogę otworzyć " + plik + NIE_OTWIERA});
    return p;
  }
  return _przygotuj_raster(*obraz, cel_mm, katalog, nazwa, {}, o.netto_mm, pelny, o.podglad, o.kadr, ok);
}

}  // namespace tarvo::core::okladka
