// A copy of a PDF page whose RGB went through FOGRA39 already, for a render in CMYK that keeps the
// CMYK and grey content as it is: every RGB form a page can hold — colours set by rg/RG and by
// cs/scn in any RGB space, uncoloured patterns over RGB, Indexed palettes, 8- and 16-bit pictures,
// shadings given by functions, and the content of forms and tiling patterns.
#define POINTERHOLDER_TRANSITION 4
#include "core/okladka/pdf_droga_detail.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/druk/qpdf_plik.hpp"
#include "core/okladka/grafika_wspolne.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/kolor_detail.hpp"
#include "core/okladka/pdf_kolory.hpp"
#include "util/files.hpp"
#include "util/number.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

namespace tarvo::core::okladka {

namespace fs = std::filesystem;
using namespace detail;
using Cmyk = std::array<double, 4>;

namespace {

constexpr int GLEBIA = 16;           // forms, patterns and functions nested deeper stay as they are
constexpr int PROBKI_FUNKCJI = 256;  // samples of a shading's colour function in CMYK
constexpr int PROBKI_SIATKI = 33;    // ... along each side of a function shading's grid
// Filtr puts this key into the resources and RgbNaCmyk writes the same name into the content, so
// both must use this constant.
const char* const WZOR_CMYK = "/TarvoWzorCMYK";

// RGB triples (0…1) in FOGRA39 CMYK (0…1) through Little CMS, from `icc` (sRGB when empty or
// unusable).
std::vector<Cmyk> na_cmyk(const std::vector<std::array<double, 3>>& rgb, const std::string& icc = {}) {
  // No colours means no picture to build, so the conversion is skipped.
  if (rgb.empty()) return {};
  // The colours are laid out as a picture one pixel high, one pixel per colour, so they go through
  // the same conversion as real pictures.
  Obraz o;
  o.szer = static_cast<int>(rgb.size());
  o.wys = 1;
  o.icc = icc;
  // Each component is held to 0…1 and rounded to 8 bits, so 0.5 becomes 127.5 and is stored as
  // 128.
  for (const auto& c : rgb)
    for (double v : c) o.dane.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)));
  const Obraz c = cmyk_z(o);
  // The converted row holds four bytes per pixel, so colour i starts at byte 4 * i, in the order
  // of the input.
  std::vector<Cmyk> out(rgb.size());
  for (std::size_t i = 0; i < rgb.size(); ++i)
    for (std::size_t k = 0; k < 4; ++k) out[i][k] = c.dane[i * 4 + k] / 255.0;
  return out;
}

// The uncoloured-pattern space over CMYK, added to `zasoby` once.
void dodaj_wzor_cmyk(QH zasoby) {
  if (!zasoby.isDictionary()) return;
  QH slow = zasoby.getKey("/ColorSpace");
  // Resources without a usable /ColorSpace dictionary get a new one. The handles refer to the
  // document's own objects, so these edits land in the file that is written.
  if (!slownik(slow).isDictionary()) {
    slow = QH::newDictionary();
    zasoby.replaceKey("/ColorSpace", slow);
  }
  slow = slownik(slow);
  // An entry already there is kept, so calling this again for shared resources changes nothing.
  if (!slow.hasKey(WZOR_CMYK))
    slow.replaceKey(WZOR_CMYK, QH::newArray(std::vector<QH>{QH::newName("/Pattern"), QH::newName("/DeviceCMYK")}));
}

// Every number is followed by a space, so a caller can append an operator or a pattern name
// directly.
std::string liczby(const Cmyk& c) {
  std::string s;
  for (double v : c) s += util::format_fixed(v, 4) + " ";
  return s;
}

// ---- colour spaces ----

struct Przestrzen {
  // The kind decides what the callers do: inna means the colours stay as they are, wzor_rgb is a
  // pattern space over RGB, and indeks_rgb is the one kind that fills paleta.
  enum Rodzaj { inna, rgb, wzor_rgb, indeks_rgb } rodzaj = inna;
  std::string icc;           // an ICC-based RGB's profile
  std::vector<Cmyk> paleta;  // an Indexed space's colours in CMYK
};

// The decoded bytes of a string or a stream, empty for any other object. A stream whose filters
// cannot be undone makes qpdf throw, so callers that must go on catch it.
std::string bajty(QH s) {
  if (s.isString()) return s.getStringValue();
  if (!s.isStream()) return {};
  std::shared_ptr<Buffer> b = s.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Sorts a colour space by whether its numbers are RGB, calling itself for the space under a
// Pattern or an Indexed one. Anything malformed or not RGB comes back as inna, which leaves the
// content alone.
Przestrzen rozpoznaj(QH cs, int gl = 0) {
  Przestrzen p;
  // Ends the recursion for a space that names itself as its own base.
  if (gl > 4) return p;
  if (cs.isName()) {
    if (cs.getName() == "/DeviceRGB") p.rodzaj = Przestrzen::rgb;
    return p;
  }
  if (!cs.isArray() || cs.getArrayNItems() < 1 || !cs.getArrayItem(0).isName()) return p;
  const std::string r = cs.getArrayItem(0).getName();
  QH a1 = cs.getArrayNItems() > 1 ? cs.getArrayItem(1) : QH::newNull();
  if (r == "/CalRGB") {
    // CalRGB numbers are taken as sRGB: icc stays empty and the space's own parameters are not
    // read.
    p.rodzaj = Przestrzen::rgb;
  } else if (r == "/ICCBased" && a1.isStream()) {
    QH n = a1.getDict().getKey("/N");
    // ICC profiles with one or four components stay inna, which keeps grey and CMYK content
    // untouched.
    if (n.isInteger() && n.getIntValue() == 3) {
      p.rodzaj = Przestrzen::rgb;
      try {
        p.icc = bajty(a1);
      } catch (const std::exception&) {
        p.icc.clear();  // counted as sRGB
      }
    }
  } else if (r == "/Pattern" && !a1.isNull()) {
    // The space under the pattern must itself be plain RGB; a pattern over an Indexed, grey or
    // CMYK space stays inna.
    if (rozpoznaj(a1, gl + 1).rodzaj == Przestrzen::rgb) p.rodzaj = Przestrzen::wzor_rgb;
  } else if (r == "/Indexed" && cs.getArrayNItems() == 4) {
    const Przestrzen baza = rozpoznaj(a1, gl + 1);
    QH hival = cs.getArrayItem(2);
    if (baza.rodzaj != Przestrzen::rgb || !hival.isInteger()) return p;
    // The third item is the highest index, not the count, so 255 gives 256 entries. The clamp
    // keeps a damaged value between 1 and 256 entries.
    const long long n = std::clamp<long long>(hival.getIntValue(), 0, 255) + 1;
    std::string t;
    try {
      t = bajty(cs.getArrayItem(3));
    } catch (const std::exception&) { return p; }
    std::vector<std::array<double, 3>> rgb;
    for (long long i = 0; i < n; ++i) {
      std::array<double, 3> c{0, 0, 0};
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t at = std::size_t(i) * 3 + k;
        // A table shorter than promised is filled up with zeros: with two entries and five bytes,
        // the last blue is 0.
        c[k] = at < t.size() ? static_cast<unsigned char>(t[at]) / 255.0 : 0.0;
      }
      rgb.push_back(c);
    }
    p.rodzaj = Przestrzen::indeks_rgb;
    // The palette is converted here once, with the base's profile, so later uses look a colour up
    // by its index.
    p.paleta = na_cmyk(rgb, baza.icc);
  }
  return p;
}

// An Indexed space over CMYK with the same indexes.
QH indeks_cmyk(const Przestrzen& p) {
  // Four bytes per entry in the old order, so picture samples that index the table need no change.
  // The palette has at least one entry whenever rozpoznaj reports indeks_rgb, so the highest index
  // written is not negative.
  std::string t;
  for (const Cmyk& c : p.paleta)
    for (double v : c) t += static_cast<char>(std::lround(v * 255));
  return QH::newArray(std::vector<QH>{QH::newName("/Indexed"), QH::newName("/DeviceCMYK"),
                                      QH::newInteger(static_cast<long long>(p.paleta.size()) - 1),
                                      QH::newString(t)});
}

// ---- content ----

// A content stream passed through with every RGB colour it sets written as the FOGRA39 CMYK of that
// colour, as the raster road would have converted it. Named spaces are looked up in `zasoby`.
class RgbNaCmyk : public QPDFObjectHandle::TokenFilter {
 public:
  // One state is pushed at the start and zamien does not pop the last one, so stos_.back() is
  // valid for every operator.
  explicit RgbNaCmyk(QH zasoby) : zasoby_(slownik(zasoby)) { stos_.push_back({}); }

  void handleToken(const QPDFTokenizer::Token& t) override {
    if (t.getType() == QPDFTokenizer::tt_eof) return wypisz();
    // Operands come before their operator, so whether they need rewriting is known only when the
    // word arrives. Until then they wait, with the spaces and comments between them.
    if (t.getType() != QPDFTokenizer::tt_word) return czekajace_.push_back(t);
    // True from zamien means it has written the operands and the operator itself; false means it
    // has written nothing, so both are copied as they came. A new branch must keep to this, or
    // content is lost or doubled.
    if (!zamien(t.getValue())) {
      wypisz();
      writeToken(t);
    }
    czekajace_.clear();
  }
  void handleEOF() override { wypisz(); }

 private:
  // The fill and stroke spaces last chosen by cs and CS. Null means none was chosen yet in this
  // content, and then sc and its relatives pass through unchanged.
  struct Stan {
    std::shared_ptr<const Przestrzen> wypelnienie, obrys;
  };
  QH zasoby_;
  std::vector<Stan> stos_;
  // Spaces by name, kept as long as the filter lives. pamiec_ uses their addresses as keys, so an
  // entry must not be dropped or replaced while the filter runs.
  std::map<std::string, std::shared_ptr<const Przestrzen>> znane_;
  std::vector<QPDFTokenizer::Token> czekajace_;  // the operands since the last operator
  std::map<std::pair<const Przestrzen*, std::array<long, 3>>, Cmyk> pamiec_;  // one conversion per colour

  // The cache key holds the components rounded to 8 bits, just as na_cmyk rounds them, so colours
  // that share a key also share a result: 0.5 and 0.501 both give 128. A null space stands for rg
  // and RG, which have no profile.
  Cmyk przelicz(const Przestrzen* p, const std::vector<double>& v) {
    std::array<long, 3> k{};
    for (std::size_t i = 0; i < 3; ++i) k[i] = std::lround(std::clamp(v[i], 0.0, 1.0) * 255);
    auto [it, nowy] = pamiec_.try_emplace({p, k});
    if (nowy) it->second = na_cmyk({{v[0], v[1], v[2]}}, p ? p->icc : std::string()).front();
    return it->second;
  }

  void wypisz() {
    for (const auto& t : czekajace_) writeToken(t);
    czekajace_.clear();
  }
  void pisz(const std::string& s) { write(s.data(), s.size()); }

  // The numbers among the last operands (up to `ile`, counted from the end), and where they begin.
  bool liczby_na_koncu(std::size_t ile, std::vector<double>& v, std::size_t& od, std::size_t koniec) const {
    // Walks back from `koniec`, which is not included, passing over spaces and comments, and fails
    // at anything else that is not a number. Inserting at the front keeps the written order. For
    // the tokens space, 1, space, 0, space, 0 it gives {1, 0, 0} and od = 1, so the leading space
    // can still be copied.
    v.clear();
    od = koniec;
    for (std::size_t i = koniec; i-- > 0 && v.size() < ile;) {
      const auto typ = czekajace_[i].getType();
      if (typ == QPDFTokenizer::tt_space || typ == QPDFTokenizer::tt_comment) continue;
      if (typ != QPDFTokenizer::tt_integer && typ != QPDFTokenizer::tt_real) return false;
      v.insert(v.begin(), std::strtod(czekajace_[i].getValue().c_str(), nullptr));
      od = i;
    }
    return v.size() == ile;
  }

  std::shared_ptr<const Przestrzen> przestrzen(const std::string& nazwa) {
    if (auto it = znane_.find(nazwa); it != znane_.end()) return it->second;
    QH cs = QH::newName(nazwa);
    // Device names mean themselves; any other name must be in the resources. One that is missing
    // becomes null, which rozpoznaj counts as inna, so its colours are left alone.
    if (nazwa != "/DeviceRGB" && nazwa != "/DeviceCMYK" && nazwa != "/DeviceGray" && zasoby_.isDictionary()) {
      QH slow = slownik(zasoby_.getKey("/ColorSpace"));
      cs = slow.isDictionary() && slow.hasKey(nazwa) ? slow.getKey(nazwa) : QH::newNull();
    }
    auto p = std::make_shared<const Przestrzen>(rozpoznaj(cs));
    znane_[nazwa] = p;
    return p;
  }


  // Follows the graphics state and rewrites one colour operator, with its operands waiting in
  // czekajace_. It checks everything before its first write, because a false answer promises that
  // nothing was written.
  bool zamien(const std::string& op) {
    Stan& st = stos_.back();
    if (op == "q") {
      // The reference `st` points into stos_, so it may dangle after this push or the pop below;
      // both branches return at once.
      stos_.push_back(st);
      return false;
    }
    if (op == "Q") {
      // A Q without its q is copied but does not empty the stack.
      if (stos_.size() > 1) stos_.pop_back();
      return false;
    }
    std::vector<double> v;
    std::size_t od = 0;
    if (op == "rg" || op == "RG") {
      // Fewer than three numbers before the operator leaves it as it was.
      if (!liczby_na_koncu(3, v, od, czekajace_.size())) return false;
      return napisz_cmyk(od, przelicz(nullptr, v), op == "RG" ? "K" : "k");
    }
    const bool obrys = op == "CS" || op == "SC" || op == "SCN";
    if (op == "cs" || op == "CS") {
      std::size_t i = czekajace_.size();
      // Looks back for the name of the space, with nothing but spaces allowed after it. When no
      // name is found, i wraps round to a huge value, which the check after the loop catches.
      while (i-- > 0 && czekajace_[i].getType() != QPDFTokenizer::tt_name)
        if (czekajace_[i].getType() != QPDFTokenizer::tt_space) return false;
      if (i >= czekajace_.size()) return false;
      // The space is remembered even when it is not RGB, so a later sc or scn is not converted by
      // the rule of the space before it.
      auto p = przestrzen(czekajace_[i].getValue());
      (obrys ? st.obrys : st.wypelnienie) = p;
      if (p->rodzaj == Przestrzen::inna) return false;
      for (std::size_t k = 0; k < i; ++k) writeToken(czekajace_[k]);
      if (p->rodzaj == Przestrzen::wzor_rgb) {
        pisz(std::string(WZOR_CMYK) + " " + op);
      } else {
        // An Indexed space becomes plain DeviceCMYK here too, so its later sc must write four inks
        // instead of an index.
        pisz("/DeviceCMYK " + op);
      }
      return true;
    }
    if (op != "sc" && op != "scn" && op != "SC" && op != "SCN") return false;
    const std::shared_ptr<const Przestrzen>& p = obrys ? st.obrys : st.wypelnienie;
    if (!p || p->rodzaj == Przestrzen::inna) return false;
    if (p->rodzaj == Przestrzen::indeks_rgb) {
      if (!liczby_na_koncu(1, v, od, czekajace_.size()) || p->paleta.empty()) return false;
      // The index is rounded and held to the palette, so index 20 in a palette of 16 takes entry
      // 15. The colour is written out in full because cs has already switched to DeviceCMYK.
      const long long i = std::clamp<long long>(std::llround(v[0]), 0, static_cast<long long>(p->paleta.size()) - 1);
      return napisz_cmyk(od, p->paleta[std::size_t(i)], op);
    }
    if (p->rodzaj == Przestrzen::rgb) {
      if (!liczby_na_koncu(3, v, od, czekajace_.size())) return false;
      return napisz_cmyk(od, przelicz(p.get(), v), op);
    }
    // An uncoloured pattern: its colour's numbers, then its name.
    std::size_t nazwa = czekajace_.size();
    // Finds the pattern's name from the end; the three numbers must stand right before it. If
    // there is no name, the index wraps and the next check refuses the operator.
    while (nazwa-- > 0 && czekajace_[nazwa].getType() != QPDFTokenizer::tt_name) {}
    if (nazwa >= czekajace_.size() || !liczby_na_koncu(3, v, od, nazwa)) return false;
    for (std::size_t k = 0; k < od; ++k) writeToken(czekajace_[k]);
    // The name goes back after the four inks, matching the space that cs wrote under WZOR_CMYK.
    pisz(liczby(przelicz(p.get(), v)) + czekajace_[nazwa].getValue() + " " + op);
    return true;
  }

  bool napisz_cmyk(std::size_t od, const Cmyk& c, const std::string& op) {
    // Whatever stood before the operands is copied, the old numbers are dropped, and the new ones
    // are written with the operator. It returns true so that zamien can pass the answer on.
    for (std::size_t k = 0; k < od; ++k) writeToken(czekajace_[k]);
    pisz(liczby(c) + op);
    return true;
  }
};

// ---- functions of shadings ----

// A PDF function of one input evaluated at `x` (types 0, 2, 3 and 4, or an array of one-output
// functions); none for a damaged one.
class Funkcje {
 public:
  std::optional<std::vector<double>> wartosc(QH f, double x, int gl = 0) {
    if (gl > GLEBIA) return std::nullopt;
    // An array gives one function per output, so just the first result of each is taken, and one
    // failure fails the whole.
    if (f.isArray()) {
      std::vector<double> out;
      for (int i = 0; i < f.getArrayNItems(); ++i) {
        auto w = wartosc(f.getArrayItem(i), x, gl + 1);
        if (!w || w->empty()) return std::nullopt;
        out.push_back(w->front());
      }
      return out;
    }
    QH d = slownik(f);
    if (!d.isDictionary()) return std::nullopt;
    const std::vector<double> dziedzina = tablica(d.getKey("/Domain"));
    // The input is held to the domain first. The min and max allow for a domain written backwards,
    // which std::clamp alone does not accept.
    if (dziedzina.size() >= 2) x = std::clamp(x, std::min(dziedzina[0], dziedzina[1]), std::max(dziedzina[0], dziedzina[1]));
    QH typ = d.getKey("/FunctionType");
    if (!typ.isInteger()) return std::nullopt;
    std::optional<std::vector<double>> w;
    if (typ.getIntValue() == 2) w = wykladnicza(d, x);
    if (typ.getIntValue() == 3) w = skladana(d, x, dziedzina, gl);
    if (typ.getIntValue() == 0 && f.isStream()) w = probkowana(f, x, dziedzina);
    if (typ.getIntValue() == 4 && f.isStream()) w = _funkcja_ps(dane(f), {x});
    // The limits of /Range are applied last, whichever type gave the values.
    return w ? std::optional(do_zakresu(d, std::move(*w))) : std::nullopt;
  }

  // A function of two inputs (a function shading's): PostScript calculator, sampled (bilinear), or
  // an array of one-output functions.
  std::optional<std::vector<double>> wartosc2(QH f, double x, double y, int gl = 0) {
    if (gl > GLEBIA) return std::nullopt;
    if (f.isArray()) {
      std::vector<double> out;
      for (int i = 0; i < f.getArrayNItems(); ++i) {
        auto w = wartosc2(f.getArrayItem(i), x, y, gl + 1);
        if (!w || w->empty()) return std::nullopt;
        out.push_back(w->front());
      }
      return out;
    }
    // Types 2 and 3 are plain dictionaries and take one input, so with two inputs anything that is
    // not a stream is refused.
    if (!f.isStream()) return std::nullopt;
    QH d = f.getDict();
    const std::vector<double> dz = tablica(d.getKey("/Domain"));
    if (dz.size() < 4) return std::nullopt;
    x = std::clamp(x, std::min(dz[0], dz[1]), std::max(dz[0], dz[1]));
    y = std::clamp(y, std::min(dz[2], dz[3]), std::max(dz[2], dz[3]));
    QH typ = d.getKey("/FunctionType");
    if (!typ.isInteger()) return std::nullopt;
    std::optional<std::vector<double>> w;
    if (typ.getIntValue() == 4) w = _funkcja_ps(dane(f), {x, y});
    if (typ.getIntValue() == 0) w = probkowana2(f, x, y, dz);
    return w ? std::optional(do_zakresu(d, std::move(*w))) : std::nullopt;
  }

  // The numbers of an array, or nothing at all if one item is not a number. A damaged array
  // therefore looks like a missing one, and callers need to check just the size.
  static std::vector<double> tablica(QH a) {
    std::vector<double> out;
    if (!a.isArray()) return out;
    for (int i = 0; i < a.getArrayNItems(); ++i) {
      QH v = a.getArrayItem(i);
      if (!v.isNumber()) return {};
      out.push_back(v.getNumericValue());
    }
    return out;
  }

 private:
  // Decoded function data by object number: one shading evaluates its function hundreds of times,
  // and decoding the stream each time would be slow. References into a map stay valid when more
  // entries are added.
  std::map<QPDFObjGen, std::string> dane_;

  // A function's outputs held to its /Range, where it gives one for them.
  static std::vector<double> do_zakresu(QH d, std::vector<double> w) {
    const std::vector<double> zakres = tablica(d.getKey("/Range"));
    // Outputs for which /Range has no full pair are left as they are.
    for (std::size_t i = 0; i < w.size() && 2 * i + 1 < zakres.size(); ++i)
      w[i] = std::clamp(w[i], zakres[2 * i], zakres[2 * i + 1]);
    return w;
  }

  const std::string& dane(QH f) {
    auto it = dane_.find(f.getObjGen());
    if (it == dane_.end()) it = dane_.emplace(f.getObjGen(), bajty(f)).first;
    return it->second;
  }

  static std::optional<std::vector<double>> wykladnicza(QH d, double x) {
    std::vector<double> c0 = tablica(d.getKey("/C0")), c1 = tablica(d.getKey("/C1"));
    // The defaults stand in for a missing key. A key that is present but damaged stays empty and
    // fails the size check below.
    if (c0.empty() && !d.hasKey("/C0")) c0 = {0.0};
    if (c1.empty() && !d.hasKey("/C1")) c1 = {1.0};
    QH n = d.getKey("/N");
    if (c0.size() != c1.size() || c0.empty() || !n.isNumber()) return std::nullopt;
    // Each output goes from C0 to C1 by x to the power N: 0.5 with N = 2 gives a quarter of the
    // way. Zero to a negative power is infinite and refused.
    const double t = std::pow(x, n.getNumericValue());
    if (!std::isfinite(t)) return std::nullopt;
    std::vector<double> out(c0.size());
    for (std::size_t i = 0; i < c0.size(); ++i) out[i] = c0[i] + t * (c1[i] - c0[i]);
    return out;
  }

  std::optional<std::vector<double>> skladana(QH d, double x, const std::vector<double>& dz, int gl) {
    QH fs_ = d.getKey("/Functions");
    if (!fs_.isArray() || fs_.getArrayNItems() < 1 || dz.size() < 2) return std::nullopt;
    const std::size_t k = std::size_t(fs_.getArrayNItems());
    const std::vector<double> granice = tablica(d.getKey("/Bounds")), kod = tablica(d.getKey("/Encode"));
    // k functions need k - 1 bounds and k pairs in /Encode; the indexing below relies on both.
    if (granice.size() + 1 != k || kod.size() != 2 * k) return std::nullopt;
    // Picks the part that x falls into; a value equal to a bound belongs to the part above it.
    // With domain 0…1, one bound at 0.5 and x = 0.75, i is 1, lo is 0.5 and hi is 1, so an /Encode
    // pair of 0 1 gives t = 0.5.
    std::size_t i = 0;
    while (i < granice.size() && x >= granice[i]) ++i;
    const double lo = i == 0 ? dz[0] : granice[i - 1], hi = i == granice.size() ? dz[1] : granice[i];
    // A part of no width would divide by zero, so it takes the start of its /Encode pair.
    const double t = hi > lo ? kod[2 * i] + (x - lo) * (kod[2 * i + 1] - kod[2 * i]) / (hi - lo) : kod[2 * i];
    return wartosc(fs_.getArrayItem(static_cast<int>(i)), t, gl + 1);
  }

  static bool bity_probki(int bity) {
    return bity == 1 || bity == 2 || bity == 4 || bity == 8 || bity == 12 || bity == 16 || bity == 24 || bity == 32;
  }
  // The sample of `bity` bits starting at bit `bit` of `s`, 0…1.
  static double probka_bitow(const std::string& s, std::size_t bit, int bity) {
    // Bits are read highest first and may cross bytes: four bits from bit 4 of the byte 0x0F give
    // 15 / 15 = 1. The length of `s` is not checked here, so callers compare it with the full
    // sample count first.
    std::uint64_t v = 0;
    for (int b = 0; b < bity; ++b) {
      const std::size_t at = bit + std::size_t(b);
      v = (v << 1) | ((static_cast<unsigned char>(s[at / 8]) >> (7 - at % 8)) & 1u);
    }
    // The 64-bit shift is needed for 32-bit samples, where a 32-bit one would overflow.
    return double(v) / double((std::uint64_t(1) << bity) - 1);
  }

  std::optional<std::vector<double>> probkowana2(QH f, double x, double y, const std::vector<double>& dz) {
    QH d = f.getDict();
    const std::vector<double> rozmiar = tablica(d.getKey("/Size")), zakres = tablica(d.getKey("/Range"));
    QH bps = d.getKey("/BitsPerSample");
    // The limit on the grid keeps a damaged /Size from asking for a huge table, and sizes below 1
    // would make n - 1 wrap.
    if (rozmiar.size() != 2 || rozmiar[0] < 1 || rozmiar[1] < 1 || rozmiar[0] * rozmiar[1] > 1e6 ||
        zakres.size() < 2 || !bps.isInteger())
      return std::nullopt;
    const int bity = static_cast<int>(bps.getIntValue());
    if (!bity_probki(bity)) return std::nullopt;
    const std::size_t nx = static_cast<std::size_t>(rozmiar[0]), ny = static_cast<std::size_t>(rozmiar[1]);
    // /Range has one pair per output, so it also tells how many values each grid point holds.
    const std::size_t wyjscia = zakres.size() / 2;
    std::vector<double> kod = tablica(d.getKey("/Encode")), dekod = tablica(d.getKey("/Decode"));
    // Without a full /Encode the domain is spread over the whole grid, and without a full /Decode
    // the samples are spread over /Range.
    if (kod.size() < 4) kod = {0.0, double(nx - 1), 0.0, double(ny - 1)};
    if (dekod.size() < 2 * wyjscia) dekod = zakres;
    const std::string& s = dane(f);
    // The data must hold every sample, because probka_bitow reads without checking.
    if (s.size() * 8 < nx * ny * wyjscia * std::size_t(bity)) return std::nullopt;
    auto probka = [&](std::size_t i, std::size_t j) { return probka_bitow(s, (i * wyjscia + j) * std::size_t(bity), bity); };
    auto wspolrzedna = [&](double v, double d0, double d1, double k0, double k1, std::size_t n) {
      // Maps an input to a position on the grid; a domain of no width takes the start of /Encode
      // instead of dividing by zero.
      const double e = d1 != d0 ? k0 + (v - d0) * (k1 - k0) / (d1 - d0) : k0;
      return std::clamp(e, 0.0, double(n - 1));
    };
    const double cx = wspolrzedna(x, dz[0], dz[1], kod[0], kod[1], nx);
    const double cy = wspolrzedna(y, dz[2], dz[3], kod[2], kod[3], ny);
    // On the last column or row the neighbour is the point itself, so nothing is read past the
    // grid.
    const std::size_t x0 = static_cast<std::size_t>(std::floor(cx)), x1 = std::min(x0 + 1, nx - 1);
    const std::size_t y0 = static_cast<std::size_t>(std::floor(cy)), y1 = std::min(y0 + 1, ny - 1);
    const double u = cx - double(x0), t = cy - double(y0);
    std::vector<double> out(wyjscia);
    for (std::size_t j = 0; j < wyjscia; ++j) {
      // The first input varies fastest in the samples.
      const double v = (probka(y0 * nx + x0, j) * (1 - u) + probka(y0 * nx + x1, j) * u) * (1 - t) +
                       (probka(y1 * nx + x0, j) * (1 - u) + probka(y1 * nx + x1, j) * u) * t;
      out[j] = dekod[2 * j] + v * (dekod[2 * j + 1] - dekod[2 * j]);
    }
    return out;
  }

  std::optional<std::vector<double>> probkowana(QH f, double x, const std::vector<double>& dz) {
    QH d = f.getDict();
    const std::vector<double> rozmiar = tablica(d.getKey("/Size")), zakres = tablica(d.getKey("/Range"));
    QH bps = d.getKey("/BitsPerSample");
    if (rozmiar.size() != 1 || rozmiar[0] < 1 || zakres.size() < 2 || dz.size() < 2 || !bps.isInteger())
      return std::nullopt;
    const int bity = static_cast<int>(bps.getIntValue());
    if (!bity_probki(bity)) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(rozmiar[0]), wyjscia = zakres.size() / 2;
    std::vector<double> kod = tablica(d.getKey("/Encode")), dekod = tablica(d.getKey("/Decode"));
    if (kod.size() < 2) kod = {0.0, double(n - 1)};
    if (dekod.size() < 2 * wyjscia) dekod = zakres;
    const std::string& s = dane(f);
    if (s.size() * 8 < n * wyjscia * std::size_t(bity)) return std::nullopt;
    auto probka = [&](std::size_t i, std::size_t j) { return probka_bitow(s, (i * wyjscia + j) * std::size_t(bity), bity); };
    // With three samples over 0…1 and the default /Encode, x = 0.25 lands at 0.5, so the result is
    // the mean of samples 0 and 1.
    const double e = dz[1] != dz[0] ? kod[0] + (x - dz[0]) * (kod[1] - kod[0]) / (dz[1] - dz[0]) : kod[0];
    const double c = std::clamp(e, 0.0, double(n - 1));
    const std::size_t a = static_cast<std::size_t>(std::floor(c)), b = std::min(a + 1, n - 1);
    const double u = c - double(a);
    std::vector<double> out(wyjscia);
    for (std::size_t j = 0; j < wyjscia; ++j) {
      const double v = probka(a, j) * (1 - u) + probka(b, j) * u;
      out[j] = dekod[2 * j] + v * (dekod[2 * j + 1] - dekod[2 * j]);
    }
    return out;
  }
};

// ---- resources ----

class Przebudowa {
 public:
  explicit Przebudowa(QPDF& q) : q_(q) {}

  // The RGB of this content, of its resources and of everything they draw.
  void tresc(QPDFPageObjectHelper& strona) {
    // The filter is only attached here and runs when the document is written, after zasoby has
    // changed the pictures and shadings. It still reads the named spaces from the resources then,
    // so zasoby must leave those entries in RGB.
    QH res = strona.getObjectHandle().getKey("/Resources");
    strona.addContentTokenFilter(filtr(res));
    zasoby(res, 0);
  }

 private:
  QPDF& q_;
  // Objects already handled, shared by all pages of the document. This keeps a picture used twice
  // from being converted twice and stops forms that draw each other from recursing without end.
  std::set<QPDFObjGen> widziane_;
  Funkcje funkcje_;

  // The filter of a content drawn with `res`. The pattern space over CMYK it writes for one over
  // RGB is put in the resources now: the writer may write them before it filters the content.
  std::shared_ptr<RgbNaCmyk> filtr(QH res) {
    if (QH cs = slownik(slownik(res).getKey("/ColorSpace")); cs.isDictionary())
      for (auto& [nazwa, c] : cs.ditems())
        if (rozpoznaj(c).rodzaj == Przestrzen::wzor_rgb) {
          dodaj_wzor_cmyk(slownik(res));
          break;
        }
    return std::make_shared<RgbNaCmyk>(res);
  }

  // Direct objects have no number to remember and pass each time. For a direct shading a second
  // visit does no harm: its space is DeviceCMYK by then and cieniowanie returns.
  bool pierwszy_raz(QH o) { return !o.isIndirect() || widziane_.insert(o.getObjGen()).second; }

  // A stream of its own content: a form or a tiling pattern, with its own resources or the ones it
  // is drawn with.
  void strumien_tresci(QH s, QH res_rodzica, int gl) {
    QH wlasne = s.getDict().getKey("/Resources");
    QH res = slownik(wlasne).isDictionary() ? wlasne : res_rodzica;
    s.addTokenFilter(filtr(res));
    // When the resources are the parent's own, this walks them again, but the streams already seen
    // are skipped.
    zasoby(res, gl + 1);
  }

  void zasoby(QH res, int gl) {
    res = slownik(res);
    if (gl > GLEBIA || !res.isDictionary()) return;
    if (QH xo = slownik(res.getKey("/XObject")); xo.isDictionary())
      for (auto& [nazwa, x] : xo.ditems()) {
        if (!x.isStream() || !pierwszy_raz(x)) continue;
        QH typ = x.getDict().getKey("/Subtype");
        if (typ.isName() && typ.getName() == "/Form") strumien_tresci(x, res, gl);
        if (typ.isName() && typ.getName() == "/Image") obraz(x);
      }
    if (QH wz = slownik(res.getKey("/Pattern")); wz.isDictionary())
      for (auto& [nazwa, p] : wz.ditems()) {
        QH d = slownik(p);
        if (!d.isDictionary() || !pierwszy_raz(p)) continue;
        QH typ = d.getKey("/PatternType");
        if (typ.isInteger() && typ.getIntValue() == 1 && p.isStream()) strumien_tresci(p, res, gl);
        // A shading reached both through a pattern and through /Shading is rebuilt once, since
        // cieniowanie checks widziane_ itself.
        if (typ.isInteger() && typ.getIntValue() == 2) cieniowanie(d.getKey("/Shading"));
      }
    if (QH sh = slownik(res.getKey("/Shading")); sh.isDictionary())
      for (auto& [nazwa, s] : sh.ditems()) cieniowanie(s);
  }

  // An RGB picture of 8 or 16 bits in FOGRA39 CMYK of 8 bits; an Indexed one gets a CMYK palette.
  // Pictures that cannot be decoded stay as they are.
  void obraz(QH x) {
    QH d = x.getDict();
    QH maska = d.getKey("/ImageMask");
    // A stencil mask has no colours of its own; it is painted with the current fill colour, which
    // the content filter converts.
    if (maska.isBool() && maska.getBoolValue()) return;
    const Przestrzen p = rozpoznaj(d.getKey("/ColorSpace"));
    if (p.rodzaj == Przestrzen::indeks_rgb) {
      // The key gets a new array and the old one is not edited, since content or another picture
      // may share that space and still be looked up as RGB. The samples are indexes and stay
      // valid.
      d.replaceKey("/ColorSpace", indeks_cmyk(p));
      return;
    }
    QH bpc = d.getKey("/BitsPerComponent");
    // A /Decode array would change what the samples mean, so such pictures are left as they are.
    if (p.rodzaj != Przestrzen::rgb || !bpc.isInteger() || d.hasKey("/Decode")) return;
    const long long bity = bpc.getIntValue();
    if (bity != 8 && bity != 16) return;
    try {
      const auto w = static_cast<std::uint64_t>(liczba_pdf(d.getKey("/Width")));
      const auto h = static_cast<std::uint64_t>(liczba_pdf(d.getKey("/Height")));
      // Checked before the buffers are sized from these numbers.
      if (w == 0 || h == 0 || w * h > SUFIT_PIKSELI) return;
      const std::uint64_t bajtow = bity / 8;
      // Decoding at this level includes lossy filters such as JPEG, unlike bajty.
      std::shared_ptr<Buffer> b = x.getStreamData(qpdf_dl_all);
      // Short data leaves the picture alone; extra bytes at the end are ignored.
      if (b->getSize() < w * h * 3 * bajtow) return;
      Obraz rgb;
      rgb.szer = static_cast<int>(w);
      rgb.wys = static_cast<int>(h);
      rgb.icc = p.icc;
      rgb.dane.resize(w * h * 3);
      // 16-bit samples are big-endian: the high byte is the 8-bit value.
      const unsigned char* z = b->getBuffer();
      // Steps over whole samples, so a 16-bit 0x80FF is read as 0x80, that is 128.
      for (std::uint64_t i = 0; i < w * h * 3; ++i) rgb.dane[i] = z[i * bajtow];
      // The conversion comes before the first change to the picture, so if it throws, the picture
      // is still whole.
      Obraz c = cmyk_z(rgb);
      // The new data is raw, so the old filter and its parameters are cleared with it; the space
      // and depth must follow to match the bytes.
      x.replaceStreamData(std::string(c.dane.begin(), c.dane.end()), QH::newNull(), QH::newNull());
      d.replaceKey("/ColorSpace", QH::newName("/DeviceCMYK"));
      d.replaceKey("/BitsPerComponent", QH::newInteger(8));
    } catch (const std::exception&) {
      // left in RGB: MuPDF converts it its own way
    }
  }

  // A shading whose colours come from a function (of one input, or of x and y): the function sampled
  // in CMYK.
  void cieniowanie(QH s) {
    QH d = slownik(s);
    if (!d.isDictionary() || !pierwszy_raz(s)) return;
    const Przestrzen p = rozpoznaj(d.getKey("/ColorSpace"));
    if (p.rodzaj != Przestrzen::rgb) return;
    QH typ = d.getKey("/ShadingType");
    QH f = d.getKey("/Function");
    // A mesh without a function has a colour at each vertex, so its data has to be rewritten. A
    // mesh with one stores an input for the function instead, and replacing the function below is
    // enough.
    if (typ.isInteger() && typ.getIntValue() >= 4 && typ.getIntValue() <= 7 && f.isNull() && s.isStream()) {
      // The background and the space change only if the mesh data did; otherwise CMYK would be
      // declared over RGB bytes.
      if (siatka(s, static_cast<int>(typ.getIntValue()), p)) tlo_cmyk(d, p);
      return;
    }
    if (!typ.isInteger() || typ.getIntValue() < 1 || f.isNull()) return;
    // A function shading (type 1) takes two inputs, x and y, sampled on a grid; the others one.
    const bool dwa = typ.getIntValue() == 1;
    // Types 1 to 3 may give the domain themselves; for the mesh types it is read from the
    // function, or from the first one of an array.
    std::vector<double> dz = Funkcje::tablica(typ.getIntValue() <= 3 ? d.getKey("/Domain")
                                                                     : slownik(f.isArray() ? f.getArrayItem(0) : f)
                                                                           .getKey("/Domain"));
    if (dz.size() < (dwa ? 4u : 2u)) dz = dwa ? std::vector<double>{0.0, 1.0, 0.0, 1.0} : std::vector<double>{0.0, 1.0};
    const int n = dwa ? PROBKI_SIATKI : PROBKI_FUNKCJI;
    std::vector<std::array<double, 3>> rgb;
    // y is the outer loop and x the inner, because a sampled function expects its first input to
    // vary fastest.
    for (int j = 0; j < (dwa ? n : 1); ++j)
      for (int i = 0; i < n; ++i) {
        // Both ends are included: 33 points over 0…1 lie 1/32 apart, and 256 points 1/255 apart.
        const double x = dz[0] + (dz[1] - dz[0]) * i / (n - 1);
        std::optional<std::vector<double>> w;
        try {
          w = dwa ? funkcje_.wartosc2(f, x, dz[2] + (dz[3] - dz[2]) * j / (n - 1)) : funkcje_.wartosc(f, x);
        } catch (const std::exception&) {}
        // One failed or non-RGB sample gives up the whole shading, which has not been changed yet
        // and so stays in RGB.
        if (!w || w->size() != 3) return;
        rgb.push_back({(*w)[0], (*w)[1], (*w)[2]});
      }
    const std::vector<Cmyk> c = na_cmyk(rgb, p.icc);
    std::string probki;
    for (const Cmyk& k : c)
      for (double v : k) probki += static_cast<char>(std::lround(v * 255));
    // A new stream is made because the old function may be shared by other shadings.
    QH nowa = QH::newStream(&q_, probki);
    QH nd = nowa.getDict();
    nd.replaceKey("/FunctionType", QH::newInteger(0));
    std::vector<QH> dziedzina;
    for (std::size_t i = 0; i < (dwa ? 4u : 2u); ++i) dziedzina.push_back(QH::newReal(dz[i], 6));
    nd.replaceKey("/Domain", QH::newArray(dziedzina));
    std::vector<QH> zakres;
    for (int i = 0; i < 4; ++i) {
      zakres.push_back(QH::newInteger(0));
      zakres.push_back(QH::newInteger(1));
    }
    // No /Encode or /Decode is written: the defaults spread the domain over the grid and the bytes
    // over 0…1, just as the samples were taken.
    nd.replaceKey("/Range", QH::newArray(zakres));
    nd.replaceKey("/Size", QH::newArray(dwa ? std::vector<QH>{QH::newInteger(n), QH::newInteger(n)}
                                            : std::vector<QH>{QH::newInteger(n)}));
    nd.replaceKey("/BitsPerSample", QH::newInteger(8));
    d.replaceKey("/Function", nowa);
    // The identity is the default, but Ghostscript's own interpreter leaves a function shading
    // without a matrix undrawn, so the printer's conversion would lose it.
    if (dwa && !d.hasKey("/Matrix"))
      d.replaceKey("/Matrix", QH::newArray(std::vector<QH>{QH::newInteger(1), QH::newInteger(0), QH::newInteger(0),
                                                           QH::newInteger(1), QH::newInteger(0), QH::newInteger(0)}));
    tlo_cmyk(d, p);
  }

  // The shading is now in CMYK; its background follows.
  static void tlo_cmyk(QH d, const Przestrzen& p) {
    // `p` must have been recognised before this line, as the RGB space and its link to the profile
    // are replaced here.
    d.replaceKey("/ColorSpace", QH::newName("/DeviceCMYK"));
    const std::vector<double> tlo = Funkcje::tablica(d.getKey("/Background"));
    // A background without exactly three numbers is not an RGB colour and is left alone.
    if (tlo.size() == 3) {
      const Cmyk t = na_cmyk({{tlo[0], tlo[1], tlo[2]}}, p.icc).front();
      std::vector<QH> a;
      for (double v : t) a.push_back(QH::newReal(v, 4));
      d.replaceKey("/Background", QH::newArray(a));
    }
  }

  // A mesh shading (types 4 to 7) whose vertices carry their own RGB: each colour through FOGRA39,
  // written back with the same number of bits. Only data whose every field fills whole bytes (as
  // writers make it) is rewritten; other meshes keep MuPDF's own conversion.
  bool siatka(QH s, int typ, const Przestrzen& p) {
    QH d = s.getDict();
    auto bity = [&](const char* k) {
      QH v = d.getKey(k);
      return v.isInteger() ? static_cast<int>(v.getIntValue()) : 0;
    };
    // Type 5 is a plain lattice of vertices and has no flags, so its flag width counts as 0.
    const int flaga = typ == 5 ? 0 : bity("/BitsPerFlag"), wsp = bity("/BitsPerCoordinate"),
              skl = bity("/BitsPerComponent");
    if ((typ != 5 && flaga != 8) || (wsp != 8 && wsp != 16 && wsp != 24 && wsp != 32) || (skl != 8 && skl != 16))
      return false;
    const std::vector<double> dekod = Funkcje::tablica(d.getKey("/Decode"));
    // Ten numbers are the pairs for x and y and three for the colour; the offsets 4 and 5 below
    // rely on this.
    if (dekod.size() != 10) return false;
    std::string we;
    try {
      we = bajty(s);
    } catch (const std::exception&) { return false; }
    const std::size_t bw = std::size_t(wsp / 8), bs = std::size_t(skl / 8);
    // The largest stored component: 255 for 8 bits, 65535 for 16.
    const double pelna = double((1u << skl) - 1);
    auto czytaj = [&](std::size_t at, std::size_t n) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(we[at + i]);
      return v;
    };
    // Where the colours lie: byte ranges copied as they are between them.
    std::vector<std::size_t> kolory;
    // `koniec` marks the end of the last whole record, while `at` runs ahead over the data.
    std::size_t at = 0, koniec = 0;
    while (at < we.size()) {
      std::size_t punkty = 1, barwy = 1;
      std::size_t rekord = 0;
      if (typ == 6 || typ == 7) {
        // A patch with flag 0 carries all its points and four colours. Any other flag shares an
        // edge with the patch before, which saves four points and two colours, so records differ
        // in length.
        const bool nowa = static_cast<unsigned char>(we[at]) == 0;
        punkty = typ == 6 ? (nowa ? 12 : 8) : (nowa ? 16 : 12);
        barwy = nowa ? 4 : 2;
      }
      const std::size_t glowa = typ == 5 ? 0 : 1;
      // A type 4 vertex with 16-bit coordinates and 8-bit colours takes 1 + 4 + 3 = 8 bytes; a new
      // type 6 patch with the same widths takes 1 + 48 + 12 = 61.
      rekord = glowa + punkty * 2 * bw + barwy * 3 * bs;
      // A record cut off at the end stops the walk and is not copied to the new data.
      if (at + rekord > we.size()) break;
      const std::size_t c0 = at + glowa + punkty * 2 * bw;
      for (std::size_t b = 0; b < barwy; ++b) kolory.push_back(c0 + b * 3 * bs);
      at += rekord;
      koniec = at;
    }
    if (kolory.empty()) return false;
    std::vector<std::array<double, 3>> rgb;
    for (std::size_t k : kolory) {
      std::array<double, 3> c{};
      // The colour pairs of /Decode start at index 4, after those for x and y, and stretch each
      // stored value to its real range.
      for (std::size_t i = 0; i < 3; ++i)
        c[i] = dekod[4 + 2 * i] + czytaj(k + i * bs, bs) / pelna * (dekod[5 + 2 * i] - dekod[4 + 2 * i]);
      rgb.push_back(c);
    }
    const std::vector<Cmyk> cmyk = na_cmyk(rgb, p.icc);
    std::string wy;
    std::size_t od = 0;
    for (std::size_t i = 0; i < kolory.size(); ++i) {
      // Copies the flags and coordinates up to the next colour unchanged. Each colour grows from
      // three components to four, so the positions in `kolory` hold for the old data and not for
      // `wy`.
      wy.append(we, od, kolory[i] - od);
      for (double v : cmyk[i]) {
        const std::uint32_t r = static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * pelna));
        // The high byte goes first, in the order czytaj reads.
        if (bs == 2) wy += static_cast<char>(r >> 8);
        wy += static_cast<char>(r & 0xff);
      }
      od = kolory[i] + 3 * bs;
    }
    wy.append(we, od, koniec - od);
    std::vector<QH> nowy;
    // The coordinate pairs are kept because those bytes were copied as they were; the inks were
    // scaled from 0…1, so each gets the pair 0 1.
    for (std::size_t i = 0; i < 4; ++i) nowy.push_back(QH::newReal(dekod[i], 6));
    for (int i = 0; i < 4; ++i) {
      nowy.push_back(QH::newInteger(0));
      nowy.push_back(QH::newInteger(1));
    }
    s.replaceStreamData(wy, QH::newNull(), QH::newNull());
    d.replaceKey("/Decode", QH::newArray(nowy));
    return true;
  }
};

}  // namespace

namespace {

void przepisz_przez_fogre(const fs::path& src, const fs::path& dst) {
  QPDF q;
  otworz_qpdf(q, src);
  // One Przebudowa serves all pages, so objects shared between them are handled once.
  Przebudowa p(q);
  for (QPDFPageObjectHelper& strona : QPDFPageDocumentHelper(q).getAllPages()) p.tresc(strona);
  // The content filters run during the write, so an error in a page's content can surface here.
  // The half-written file is then removed and the error passed on.
  try {
    QPDFWriter w(q, dst.c_str());
    w.write();
  } catch (...) {
    std::error_code ec;
    fs::remove(dst, ec);
    throw;
  }
}

}  // namespace

fs::path _z_rgb_przez_fogre(const fs::path& pdf) {
  // A bare file name has an empty parent path, so the current folder is used.
  fs::path folder = pdf.parent_path().empty() ? fs::path(".") : pdf.parent_path();
  fs::path tmp = util::create_unique_sibling(folder, "cmyk-", ".pdf");
  przepisz_przez_fogre(pdf, tmp);
  return tmp;
}

bool rgb_przez_fogre(const fs::path& src, const fs::path& dst) {
  // Without RGB nothing is written and `dst` is not touched; true means that `dst` holds the
  // converted document.
  if (!kolory_pdf(src).count("RGB")) return false;
  przepisz_przez_fogre(src, dst);
  return true;
}

}  // namespace tarvo::core::okladka
