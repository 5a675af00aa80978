/*
 * Walks the resources of each page in a PDF, going down through forms, tiling patterns, soft masks
 * and Type 3 glyphs, and gathers the fonts whose program is not embedded, by name and page. The
 * walk alternates between two methods of one collector: one reads a resource dictionary, the other
 * judges a font and may send the walk back into resources. Its visited sets belong to a single
 * page, while the findings build up over the document. The last two functions turn a finding into
 * the Polish message for the user.
 */
#include "core/druk/fonty_stron.hpp"

#include <map>
#include <set>

#include "core/druk/qpdf_plik.hpp"
#include "util/text.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

namespace tarvo::core {

namespace fs = std::filesystem;
using namespace detail;
using QH = QPDFObjectHandle;

namespace {

constexpr int GLEBIA_MAX = 32;  // forms in forms deeper than this hold no font we read

// The presence of a key is enough; the font program itself is not opened.
bool ma_program(QH opis) {
  opis = slownik(opis);
  return opis.isDictionary() &&
         (opis.hasKey("/FontFile") || opis.hasKey("/FontFile2") || opis.hasKey("/FontFile3"));
}

// Whether the font's glyphs are in the file: a Type 3 font draws its own, a composite font's
// program is its descendant's.
bool osadzony(QH font) {
  font = slownik(font);
  if (!font.isDictionary()) return true;  // no font to name; the damage is told elsewhere
  QH typ = font.getKey("/Subtype");
  if (typ.isName() && typ.getName() == "/Type3") return true;
  if (typ.isName() && typ.getName() == "/Type0") {
    QH pot = font.getKey("/DescendantFonts");
    // A composite font without a descendant has nowhere to keep a program, so it counts as not
    // embedded.
    if (!pot.isArray() || pot.getArrayNItems() < 1) return false;
    QH d = slownik(pot.getArrayItem(0));
    return d.isDictionary() && ma_program(d.getKey("/FontDescriptor"));
  }
  return ma_program(font.getKey("/FontDescriptor"));
}

// The name keeps any subset prefix. With no usable BaseFont the resource key stands in, so "/F1"
// is reported as "F1".
std::string nazwa_fontu(QH font, const std::string& klucz_zasobu) {
  font = slownik(font);
  QH n = font.isDictionary() ? font.getKey("/BaseFont") : QH::newNull();
  if (n.isName() && n.getName().size() > 1) return n.getName().substr(1);
  if (n.isString() && !n.getUTF8Value().empty()) return n.getUTF8Value();
  return klucz_zasobu.size() > 1 ? klucz_zasobu.substr(1) : klucz_zasobu;
}

struct Przeglad {
  FontyStron wynik;
  std::map<std::string, std::size_t> gdzie;  // font name -> its entry of wynik.nieosadzone
  std::set<QPDFObjGen> fonty_strony;         // fonts already counted for this page
  std::set<QPDFObjGen> widziane;             // streams walked for this page
  int strona = 0;

  void font(const std::string& klucz_zasobu, QH f) {
    wynik.sa_fonty = true;
    // Only indirect fonts can be recognised again by object number; a direct one is examined at
    // each use.
    if (f.isIndirect() && !fonty_strony.insert(f.getObjGen()).second) return;
    QH d = slownik(f);
    if (d.isDictionary()) {
      QH typ = d.getKey("/Subtype");
      if (typ.isName() && typ.getName() == "/Type3") {
        // A glyph may draw with other fonts.
        QH procs = d.getKey("/CharProcs");
        // Depth starts again at 1 here, so endless recursion is prevented by the visited sets: a
        // font or glyph stream already met on this page is turned back.
        if (procs.isDictionary())
          for (auto& [n, proc] : procs.ditems()) zasoby(d.getKey("/Resources"), proc, 1);
      }
    }
    if (osadzony(f)) return;
    const std::string n = nazwa_fontu(f, klucz_zasobu);
    // The index stored for a new name is the list's size before the push, so it points at the
    // entry added next. Fonts sharing a name share one entry.
    auto [it, nowy] = gdzie.emplace(n, wynik.nieosadzone.size());
    if (nowy) wynik.nieosadzone.push_back({n, {}});
    std::vector<int>& s = wynik.nieosadzone[it->second].strony;
    // Pages arrive in ascending order, so comparing with the last one removes duplicates: uses on
    // pages 3, 3 and 5 give 3, 5.
    if (s.empty() || s.back() != strona) s.push_back(strona);
  }

  void zasoby(QH res, QH wlasciciel, int gl) {
    if (gl > GLEBIA_MAX) return;
    // The owner is the stream that the resources serve. Marking it ends the walk when a form draws
    // itself, directly or through others.
    if (wlasciciel.isIndirect() && !widziane.insert(wlasciciel.getObjGen()).second) return;
    res = slownik(res);
    if (!res.isDictionary()) return;
    if (QH f = slownik(res.getKey("/Font")); f.isDictionary())
      for (auto& [k, v] : f.ditems()) font(k, v);
    if (QH xo = slownik(res.getKey("/XObject")); xo.isDictionary())
      for (auto& [k, x] : xo.ditems()) {
        QH d = slownik(x);
        if (!d.isDictionary()) continue;
        QH typ = d.getKey("/Subtype");
        if (typ.isName() && typ.getName() == "/Form") zasoby(d.getKey("/Resources"), x, gl + 1);
      }
    if (QH pat = slownik(res.getKey("/Pattern")); pat.isDictionary())
      for (auto& [k, p] : pat.ditems()) {
        QH d = slownik(p);
        // Only tiling patterns (type 1) have content and resources of their own; shading patterns
        // are passed over.
        if (d.isDictionary() && d.getKey("/PatternType").isInteger() && d.getKey("/PatternType").getIntValue() == 1)
          zasoby(d.getKey("/Resources"), p, gl + 1);
      }
    if (QH gs = slownik(res.getKey("/ExtGState")); gs.isDictionary())
      for (auto& [k, g] : gs.ditems()) {
        QH d = slownik(g);
        QH sm = d.isDictionary() ? slownik(d.getKey("/SMask")) : QH::newNull();
        // A soft mask may also be the name /None; only a mask dictionary has the group form /G to
        // walk.
        if (sm.isDictionary() && sm.getKey("/G").isStream()) {
          QH form = sm.getKey("/G");
          zasoby(form.getDict().getKey("/Resources"), form, gl + 1);
        }
      }
  }
};

}  // namespace

FontyStron fonty_stron(const fs::path& pdf) {
  QPDF q;
  otworz_qpdf(q, pdf);
  Przeglad p;
  for (QPDFPageObjectHelper& strona : QPDFPageDocumentHelper(q).getAllPages()) {
    ++p.strona;
    // Without clearing both sets, a font shared by pages 1 and 2 would be reported for page 1
    // alone.
    p.fonty_strony.clear();
    p.widziane.clear();
    QH s = strona.getObjectHandle();
    p.zasoby(s.getKey("/Resources"), QH::newNull(), 0);
  }
  return p.wynik;
}

std::string na_stronach(const std::vector<int>& strony) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < strony.size() && i < 10; ++i) shown.push_back(std::to_string(strony[i]));
  std::string list = util::join(shown, ", ");
  // Twelve pages give the first ten numbers and then " i 2 innych"; exactly ten are listed with no
  // tail.
  if (strony.size() > 10) list += " i " + std::to_string(strony.size() - 10) + " innych";
  return (strony.size() == 1 ? "na stronie " : "na stronach ") + list;
}

std::string nota_fontu(const BrakujacyFont& f) {
  return "Font „" + f.nazwa + "” nie jest osadzony " + na_stronach(f.strony) +
         " — drukarnia podstawi własny krój. Poproś o PDF z osadzonymi fontami (np. PDF/X-1a).";
}

}  // namespace tarvo::core
