/*
 * Converts pictures to FOGRA39 CMYK and back to screen RGB with Little CMS. do_cmyk goes through
 * cmyk_z, which prefers a transform made from the picture's embedded profile and otherwise takes
 * the shared one from _na_cmyk; soft_proof uses the shared one from _na_ekran. The profile bytes,
 * both profiles and both shared transforms are built on first use and kept in Pamiec slots, while
 * transforms for embedded profiles live for one picture.
 */
#include "core/okladka/kolor.hpp"
#include "core/okladka/kolor_detail.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>

#include "core/okladka/grafika_wspolne.hpp"
#include "platform/zasoby.hpp"
#include "util/parallel.hpp"

namespace tarvo::core::okladka {

static std::filesystem::path _sciezka_profilu();  // throws BrakProfilu; not cached
// Little CMS handles (cmsHPROFILE / cmsHTRANSFORM), cached for the process, shared read-only.
static void* _fogra();
static void* _srgb();

static void* _na_ekran();  // FOGRA39 → sRGB, relative colorimetric

namespace fs = std::filesystem;
using namespace detail;

BrakProfilu::BrakProfilu() : util::FileError(BRAK_PROFILU, ENOENT, "FOGRA39L_coated.icc") {}

namespace {

// Drops the library's messages; failures are noticed through null handles instead.
void cicho(cmsContext, cmsUInt32Number, const char*) {}

void lcms_gotowe() {
  static std::once_flag once;
  std::call_once(once, [] { cmsSetLogErrorHandler(cicho); });
}

// One cached value per process: built under the lock by the first caller that finds none; a failed
// build leaves the slot empty, so the next call tries again.
template <class T>
struct Pamiec {
  // Held while zrob runs, so a builder must not ask for its own slot, which would deadlock. The
  // transform builders lock the profile slots from inside theirs, and the profile builders lock no
  // transform slot.
  std::mutex m;
  T* v = nullptr;
  T* daj(const std::function<T*()>& zrob) {
    std::lock_guard<std::mutex> lk(m);
    if (!v) v = zrob();
    return v;
  }
};

Pamiec<std::string> p_bajty;
// Nothing frees these handles: callers keep using them without a lock, so they have to last as
// long as the process.
Pamiec<void> p_fogra, p_srgb, p_cmyk, p_ekran;

// Applies a transform to whole rows, split over a few threads; lcms2's cmsDoTransform is reentrant,
// so one transform serves them all.
void przeksztalc(void* t, const std::uint8_t* we, std::size_t bpp_we, std::uint8_t* wy, std::size_t bpp_wy,
                 std::size_t piksele) {
  if (piksele == 0) return;
  // a and b count pixels, so each side is offset by its own pixel size: pixel 1000 starts at byte
  // 3000 in RGB and at byte 4000 in CMYK.
  util::parallel_for(piksele, std::size_t(1) << 18, [=](unsigned, std::size_t a, std::size_t b) {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(t), we + a * bpp_we, wy + a * bpp_wy,
                   static_cast<cmsUInt32Number>(b - a));
  });
}

// The transform must have been built for the pixel formats of we and tryb_wy, because Little CMS
// sees only raw bytes. The embedded profile is not carried over, as it no longer describes the new
// numbers.
Obraz zastosuj(void* t, const Obraz& we, TrybObrazu tryb_wy) {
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

// A throw from here passes through Pamiec::daj and leaves the slot empty, so a profile that turns
// up later is found by the next call.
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

namespace detail {

// Null means that the shared sRGB transform should serve; any other result belongs to the caller,
// who must delete it. A failure of _fogra is swallowed here too, but it comes up again when cmyk_z
// turns to _na_cmyk.
cmsHTRANSFORM transform_profilu(const std::string& icc) {
  if (icc.empty()) return nullptr;
  cmsHPROFILE wl = nullptr;
  cmsHTRANSFORM t = nullptr;
  try {
    lcms_gotowe();
    wl = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // The transform reads three bytes per pixel as RGB, so a grey or CMYK profile cannot be its
    // source.
    if (wl && cmsGetColorSpace(wl) == cmsSigRgbData)
      t = cmsCreateTransform(wl, TYPE_RGB_8, _fogra(), TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  } catch (...) { t = nullptr; }  // a profile Little CMS cannot read: the picture's own colours are used
  // The finished transform no longer needs the profile it was made from.
  if (wl) cmsCloseProfile(wl);
  return t;
}

Obraz cmyk_z(const Obraz& img) {
  // Relies on otworz_z_obrazu returning an RGB picture; with any other mode this call would repeat
  // itself.
  if (img.tryb != TrybObrazu::rgb) return cmyk_z(otworz_z_obrazu(img));
  if (cmsHTRANSFORM t = transform_profilu(img.icc)) {
    Obraz o = zastosuj(t, img, TrybObrazu::cmyk);
    cmsDeleteTransform(t);
    return o;
  }
  return zastosuj(_na_cmyk(), img, TrybObrazu::cmyk);
}

}  // namespace detail

Obraz do_cmyk(Obraz img) {
  if (img.tryb == TrybObrazu::cmyk) return img;
  return cmyk_z(img);
}

Obraz soft_proof(const Obraz& img_cmyk) {
  // The transform reads four bytes per pixel, so a picture with fewer would be read past its end.
  if (img_cmyk.tryb != TrybObrazu::cmyk)
    throw BladKoloru("Podgląd druku przyjmuje tylko obraz CMYK, nie " +
                     std::string(util::image::nazwa_trybu(img_cmyk.tryb)) + ".");
  return zastosuj(_na_ekran(), img_cmyk, TrybObrazu::rgb);
}

}  // namespace tarvo::core::okladka
