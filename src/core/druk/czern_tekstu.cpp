// Text in a black or grey of several process inks, as layout programs and word processors export
// it (0.722 0.675 0.671 0.882 k for black), set in black ink alone before the PDF/X conversion:
// Ghostscript keeps DeviceCMYK as it is, and the printer's check rejects such text.
#include "core/druk/pdfx_detail.hpp"
#include "core/druk/preflight_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <lcms2.h>

// qpdf: smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace tarvo::core {

namespace {

namespace fs = std::filesystem;
using QH = QPDFObjectHandle;
using T = QPDFTokenizer;

// The black-ink tint that looks as light as a CMYK colour through the output profile: L* matched
// (black ink alone reaches no deeper than 100 %, so a rich black becomes solid black). Without the
// profile a colour's own darkness is kept in the crudest form: its black plus the grey its
// chromatic inks make together.
class CzernZProfilu {
 public:
  explicit CzernZProfilu(const fs::path& icc) {
    cmsHPROFILE cmyk = cmsOpenProfileFromFile(icc.c_str(), "r");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    if (cmyk && lab)
      xf_ = cmsCreateTransform(cmyk, TYPE_CMYK_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    if (cmyk) cmsCloseProfile(cmyk);
    if (lab) cmsCloseProfile(lab);
  }
  ~CzernZProfilu() {
    if (xf_) cmsDeleteTransform(xf_);
  }
  CzernZProfilu(const CzernZProfilu&) = delete;
  CzernZProfilu& operator=(const CzernZProfilu&) = delete;

  // Components 0..1.
  double k(double c, double m, double y, double k) {
    const auto key = std::make_tuple(c, m, y, k);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    double out;
    if (!xf_) {
      out = std::min(1.0, k + (1 - k) * std::min({c, m, y}));
    } else {
      const double cel = jasnosc(c, m, y, k);
      double lo = 0, hi = 1;
      if (jasnosc(0, 0, 0, 1) >= cel) {
        lo = 1;
      } else {
        for (int i = 0; i < 24; ++i) {
          const double mid = (lo + hi) / 2;
          (jasnosc(0, 0, 0, mid) > cel ? lo : hi) = mid;
        }
      }
      out = lo;
    }
    out = std::round(out * 1000) / 1000;
    cache_.emplace(key, out);
    return out;
  }

 private:
  double jasnosc(double c, double m, double y, double k) const {
    // Little CMS takes CMYK doubles in percent.
    double in[4] = {c * 100, m * 100, y * 100, k * 100};
    cmsCIELab lab{};
    cmsDoTransform(xf_, in, &lab, 1);
    return lab.L;
  }

  cmsHTRANSFORM xf_ = nullptr;
  std::map<std::tuple<double, double, double, double>, double> cache_;
};

std::string liczba(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4g", v);
  return b;
}

// Whether a colour-space operand names DeviceCMYK, directly or through the resources.
bool przestrzen_cmyk(const std::string& nazwa, QH zasoby) {
  if (nazwa == "/DeviceCMYK") return true;
  if (!zasoby.isDictionary()) return false;
  QH spaces = zasoby.getKey("/ColorSpace");
  if (!spaces.isDictionary() || !spaces.hasKey(nazwa)) return false;
  QH cs = spaces.getKey(nazwa);
  if (cs.isName()) return cs.getName() == "/DeviceCMYK";
  if (cs.isArray() && cs.getArrayNItems() == 2 && cs.getArrayItem(0).isName() &&
      cs.getArrayItem(0).getName() == "/ICCBased" && cs.getArrayItem(1).isStream()) {
    QH n = cs.getArrayItem(1).getDict().getKey("/N");
    return n.isInteger() && n.getIntValue() == 4;
  }
  return false;
}

// Follows the fill and stroke colours of one content stream; before text shown in a neutral of
// several inks it sets the black tint of the same lightness, and after the text object it sets the
// colour back, so paths and pictures drawn later keep their own colour.
class TekstWCzerni : public QH::TokenFilter {
 public:
  TekstWCzerni(QH zasoby, std::shared_ptr<CzernZProfilu> czern) : zasoby_(std::move(zasoby)), czern_(std::move(czern)) {
    stos_.emplace_back();
  }

  void handleToken(T::Token const& token) override {
    if (token.getType() != T::tt_word) {
      czekajace_.push_back(token);
      return;
    }
    const std::string& op = token.getValue();
    Stan& st = stos_.back();
    if (op == "q") {
      stos_.push_back(st);
    } else if (op == "Q") {
      if (stos_.size() > 1) stos_.pop_back();
    } else if (op == "k" || op == "K") {
      Kolor& k = op == "k" ? st.wypelnienie : st.kontur;
      k = Kolor{true, "", {}, false};
      ustaw(k, liczby());
    } else if (op == "cs" || op == "CS") {
      Kolor& k = op == "cs" ? st.wypelnienie : st.kontur;
      const std::string n = nazwa();
      k = Kolor{};
      // A new space starts at its initial colour, black ink alone for CMYK.
      if (!n.empty() && przestrzen_cmyk(n, zasoby_)) k = Kolor{true, n, {}, false};
    } else if (op == "sc" || op == "scn" || op == "SC" || op == "SCN") {
      Kolor& k = op == "sc" || op == "scn" ? st.wypelnienie : st.kontur;
      if (k.cmyk && nazwa().empty())
        ustaw(k, liczby());
      else
        k = Kolor{};
    } else if (op == "g" || op == "G" || op == "rg" || op == "RG") {
      (op == "g" || op == "rg" ? st.wypelnienie : st.kontur) = Kolor{};
    } else if (op == "Tr") {
      std::vector<double> v = liczby();
      if (!v.empty()) st.tryb = static_cast<int>(v.front());
    } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
      const bool wypelnia = st.tryb == 0 || st.tryb == 2 || st.tryb == 4 || st.tryb == 6;
      const bool obrysowuje = st.tryb == 1 || st.tryb == 2 || st.tryb == 5 || st.tryb == 6;
      if (wypelnia) zamien(st.wypelnienie, "k");
      if (obrysowuje) zamien(st.kontur, "K");
    } else if (op == "ET") {
      wypisz_czekajace();
      writeToken(token);
      // Colour set inside a text object outlives it.
      if (st.wypelnienie.zamieniony) przywroc(st.wypelnienie, "k", "scn");
      if (st.kontur.zamieniony) przywroc(st.kontur, "K", "SCN");
      return;
    }
    wypisz_czekajace();
    writeToken(token);
  }
  void handleEOF() override { wypisz_czekajace(); }

  int zmienione = 0;

 private:
  struct Kolor {
    bool cmyk = false;        // the current space is CMYK
    std::string przestrzen;   // its name as cs/CS set it; empty when k/K set it
    std::vector<double> wartosci;  // the four components, empty when not known
    bool zamieniony = false;  // the black tint is the current colour in the output
  };
  struct Stan {
    Kolor wypelnienie, kontur;
    int tryb = 0;
  };

  void ustaw(Kolor& k, std::vector<double> v) {
    k.zamieniony = false;
    k.wartosci.clear();
    if (v.size() == 4) k.wartosci = std::move(v);
  }

  void zamien(Kolor& k, const char* op) {
    if (k.zamieniony || k.wartosci.size() != 4) return;
    const auto& w = k.wartosci;
    if (!_neutral_in_several_inks(w[0], w[1], w[2])) return;
    // Spaced on both sides: the operator before may end the text written so far.
    write(" 0 0 0 " + liczba(czern_->k(w[0], w[1], w[2], w[3])) + " " + op + " ");
    k.zamieniony = true;
    ++zmienione;
  }

  void przywroc(Kolor& k, const char* op_urzadzenia, const char* op_przestrzeni) {
    std::string s = " ";
    if (!k.przestrzen.empty()) s += k.przestrzen + (op_urzadzenia[0] == 'k' ? " cs " : " CS ");
    for (double v : k.wartosci) s += liczba(v) + " ";
    s += k.przestrzen.empty() ? op_urzadzenia : op_przestrzeni;
    write(s + "\n");
    k.zamieniony = false;
  }

  std::vector<double> liczby() const {
    std::vector<double> out;
    for (const auto& t : czekajace_) {
      if (t.getType() == T::tt_integer || t.getType() == T::tt_real)
        out.push_back(std::strtod(t.getValue().c_str(), nullptr));
      else if (t.getType() != T::tt_space && t.getType() != T::tt_comment)
        return {};
    }
    return out;
  }
  std::string nazwa() const {
    for (const auto& t : czekajace_)
      if (t.getType() == T::tt_name) return t.getValue();
    return "";
  }
  void wypisz_czekajace() {
    for (const auto& t : czekajace_) writeToken(t);
    czekajace_.clear();
  }

  QH zasoby_;
  std::shared_ptr<CzernZProfilu> czern_;
  std::vector<Stan> stos_;
  std::vector<T::Token> czekajace_;
};

}  // namespace

int _tekst_cmyk_w_czerni(QPDF& pdf, const fs::path& icc) {
  auto czern = std::make_shared<CzernZProfilu>(icc);
  int changed = 0;
  auto policz = [&](QH zasoby, auto&& run) {
    TekstWCzerni probe(std::move(zasoby), czern);
    Pl_Discard discard;
    run(probe, discard);
    return probe.zmienione;
  };
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QH zasoby = page.getAttribute("/Resources", false);
    const int n = policz(zasoby, [&](TekstWCzerni& f, Pl_Discard& d) { page.filterContents(&f, &d); });
    if (n == 0) continue;
    page.addContentTokenFilter(std::make_shared<TekstWCzerni>(zasoby, czern));
    changed += n;
  }
  for (QH obj : pdf.getAllObjects()) {
    if (!obj.isStream()) continue;
    QH subtype = obj.getDict().getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Form") continue;
    QH zasoby = obj.getDict().getKey("/Resources");
    const int n = policz(zasoby, [&](TekstWCzerni& f, Pl_Discard& d) { obj.filterAsContents(&f, &d); });
    if (n == 0) continue;
    obj.addTokenFilter(std::make_shared<TekstWCzerni>(zasoby, czern));
    changed += n;
  }
  return changed;
}

}  // namespace tarvo::core
