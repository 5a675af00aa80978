/*
 * Makes reduced copies of artwork files and keeps recent ones in memory. A thumbnail request is
 * looked up by path, modification time and bleed; on a miss a PDF is cut and rendered, while a
 * raster is shrunk from its cached working copy, and the result is soft-proofed and encoded as
 * JPEG. Because the time is part of both cache keys, a changed file misses and its old entry ages
 * out.
 */
#include "core/okladka/miniatury.hpp"
#include "core/okladka/miniatury_detail.hpp"

#include <sys/stat.h>
#include <vips/vips8>

#include <algorithm>
#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include "core/okladka/grafika_wspolne.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/pdf_droga.hpp"
#include "core/okladka/pdf_droga_detail.hpp"
#include "core/okladka/pdf_kolory.hpp"
#include "util/image.hpp"
#include "util/pdf.hpp"

namespace tarvo::core::okladka {

// The whole artwork as JPEG bytes (quality 80, at most 900 px): a raster soft-proofed, a PDF's
// first page cut to trim plus bleed. Cached.
static std::string _miniatura_calej(const std::string& sciezka, long long mtime, double spad_mm);

namespace fs = std::filesystem;
using namespace detail;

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
    // splice relinks the node without moving it, so the iterator kept in idx_ stays valid.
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
      // The index entry goes first, since its key is read from the node that pop_back destroys.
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

// A CMYK copy of 2400 × 2400 px takes about 23 MB, so eight hold up to some 184 MB; a hit shares
// the pixels by pointer and copies none.
Lru<std::pair<std::string, long long>, Proxy>& pamiec_proxy() {
  static Lru<std::pair<std::string, long long>, Proxy> c(8);
  return c;
}

Lru<std::tuple<std::string, long long, double>, std::string>& pamiec_miniatur() {
  static Lru<std::tuple<std::string, long long, double>, std::string> c(8);
  return c;
}

}  // namespace

namespace detail {

bool konczy_sie_pdf(const std::string& s) {
  if (s.size() < 4) return false;
  std::string k = s.substr(s.size() - 4);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k == ".pdf";
}

}  // namespace detail

namespace {

Proxy zrob_proxy(const std::string& sciezka) {
  std::string bajty = util::read_file(sciezka);
  util::image::Header hd = util::image::read_header(bajty, SUFIT_PIKSELI);
  int dziel = 1;
  if (hd.format == "jpeg") {
    // The smaller ratio decides, so both sides stay at least PROXY_PX and the last step only
    // reduces: 10000 × 7000 px gives min(4, 2) = 2 and a decode at 5000 × 3500.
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
      // libvips reads from bajty without copying it, so the buffer must outlive the decoding;
      // fail_on turns a damaged JPEG into an exception instead of a partly filled picture.
      v = util::image::pull_pixels(vips::VImage::new_from_buffer(
          bajty.data(), bajty.size(), "",
          vips::VImage::option()->set("shrink", dziel)->set("fail_on", VIPS_FAIL_ON_ERROR)));
    } catch (const vips::VError& e) { throw util::image::ImageError("Nie można odczytać obrazka: " + powod(e)); }
    o = normuj(v, false);
  } else {
    o = otworz_bajty(bajty);
  }
  std::pair<int, int> prawdziwy{hd.width, hd.height};
  // The header holds the size as stored; orientations 5 to 8 include a quarter turn, so 4000 ×
  // 3000 is reported as 3000 × 4000.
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
  // otworz_z_obrazu refuses CMYK, so the two modes that are already final return before it is
  // called.
  if (img.tryb == TrybObrazu::cmyk || img.tryb == TrybObrazu::rgb) return img;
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
    util::pdf::PageSize ps = util::pdf::Document::open(p).page_size(0);
    // The scale is in pixels per point and uses the page after the cut: 600 × 300 pt gives 1.5, a
    // render of 900 × 450 px.
    rgb = soft_proof(_render_pdf_druk(p, 900.0 / std::max(ps.width, ps.height), kolory_pdf(p)));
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
  } catch (const std::exception&) { return std::nullopt; }
}

void kopiuj(const fs::path& zrodlo, const fs::path& cel) {
  // weakly_canonical accepts a target that does not exist yet and resolves links and "..", so a
  // file reached by two spellings is not rewritten onto itself.
  fs::path a = fs::weakly_canonical(fs::absolute(zrodlo));
  fs::path b = fs::weakly_canonical(fs::absolute(cel));
  if (a == b) return;
  util::write_atomic(cel, util::read_file(zrodlo));
}

}  // namespace tarvo::core::okladka
