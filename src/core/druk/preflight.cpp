#include "core/druk/preflight.hpp"
#include "core/druk/preflight_detail.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <system_error>

#include <mupdf/fitz.h>
// qpdf: smart pointers are std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "core/druk/farba.hpp"
#include "core/druk/fonty_stron.hpp"
#include "core/druk/kolory_stron.hpp"
#include "core/druk/otwarcie.hpp"
#include "core/druk/papiery.hpp"
#include "core/druk/qpdf_plik.hpp"
#include "util/files.hpp"
#include "util/jednostki.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace {

namespace fs = std::filesystem;
using detail::Box;
using detail::box_of;
using detail::open_pdf;
using util::ojson;
using util::pt_to_mm;
using util::round_half_even;

// The paper an output intent prints on is coated unless the intent names an uncoated condition.
bool intent_coated(QPDF& pdf) {
  QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
  if (!intents.isArray()) return true;
  for (int i = 0; i < intents.getArrayNItems(); ++i) {
    QPDFObjectHandle it = intents.getArrayItem(i);
    if (!it.isDictionary()) continue;
    for (const char* key : {"/OutputConditionIdentifier", "/OutputCondition", "/Info"}) {
      QPDFObjectHandle v = it.getKey(key);
      if (!v.isString()) continue;
      std::string t = util::to_lower(v.getUTF8Value());
      for (const char* uncoated : {"uncoated", "fogra29", "fogra47", "fogra52"})
        if (t.find(uncoated) != std::string::npos) return false;
    }
  }
  return true;
}

bool has_pdfx_intent(QPDF& pdf) {
  QPDFObjectHandle intents = pdf.getRoot().getKey("/OutputIntents");
  if (!intents.isArray()) return false;
  for (int i = 0; i < intents.getArrayNItems(); ++i) {
    QPDFObjectHandle s =
        intents.getArrayItem(i).isDictionary() ? intents.getArrayItem(i).getKey("/S") : QPDFObjectHandle::newNull();
    if (s.isName() && s.getName() == "/GTS_PDFX") return true;
  }
  return false;
}

// Page count and the first page's size through the page renderer. Plain C locals only: MuPDF's
// error handling jumps.
struct PageFacts {
  bool counted = false;
  int count = 0;
  bool sized = false;
  float w = 0, h = 0;
  char error[512] = {0};
};

bool read_pages(const char* path, PageFacts* f) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) {
    std::snprintf(f->error, sizeof f->error, "%s", "brak pamięci");
    return false;
  }
  fz_set_warning_callback(ctx, nullptr, nullptr);
  fz_set_error_callback(ctx, nullptr, nullptr);
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  bool ok = true;
  fz_var(doc);
  fz_var(page);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, path);
    f->count = fz_count_pages(ctx, doc);
    f->counted = true;
    if (f->count < 1) fz_throw(ctx, FZ_ERROR_GENERIC, "dokument nie ma stron");
    page = fz_load_page(ctx, doc, 0);
    fz_rect r = fz_bound_page(ctx, page);
    f->w = r.x1 - r.x0;
    f->h = r.y1 - r.y0;
    f->sized = true;
  }
  fz_always(ctx) {
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    std::snprintf(f->error, sizeof f->error, "%s", fz_caught_message(ctx));
    ok = false;
  }
  fz_drop_context(ctx);
  return ok;
}

// ---- Black and grey text in several inks -------------------------------------------------

// The colour text is drawn in, as far as the ink judgement needs it.
struct Paint {
  enum Kind { GREY, RGB, CMYK, OTHER } kind = GREY;
  std::vector<double> comps{0.0};
};

// A black or grey made of cyan, magenta and yellow together (four-colour black, or grey converted
// through a profile): the three chromatic inks all present and close to one another. A colour
// (red, navy, brown) leaves one of them out or far from the rest.
bool neutral_in_several_inks(const Paint& p) {
  return p.kind == Paint::CMYK && p.comps.size() == 4 && _neutral_in_several_inks(p.comps[0], p.comps[1], p.comps[2]);
}

class InkScan {
 public:
  // Whether any text of the page is drawn in such a colour.
  bool page(QPDFPageObjectHelper& page) {
    found_ = false;
    seen_.clear();
    State st;
    try {
      run(page.getObjectHandle().getKey("/Contents"), page.getAttribute("/Resources", false), st, 0);
    } catch (const std::exception&) {
      // A page that cannot be read shows nothing here; the other checks say what is wrong.
    }
    return found_;
  }

 private:
  struct State {
    Paint fill, stroke;
    int render = 0;
  };

  struct Ops : QPDFObjectHandle::ParserCallbacks {
    Ops(InkScan& s, QPDFObjectHandle res, State st, int level) : scan(s), resources(std::move(res)), level(level) {
      stack.push_back(std::move(st));
    }
    void handleObject(QPDFObjectHandle obj) override {
      if (!obj.isOperator()) {
        operands.push_back(obj);
        return;
      }
      operate(obj.getOperatorValue());
      operands.clear();
    }
    void handleEOF() override {}

    std::vector<double> numbers() {
      std::vector<double> out;
      for (auto& o : operands)
        if (o.isNumber()) out.push_back(o.getNumericValue());
      return out;
    }
    Paint space(const std::string& name) {
      Paint p;
      QPDFObjectHandle cs = QPDFObjectHandle::newName(name);
      if (name != "/DeviceGray" && name != "/DeviceRGB" && name != "/DeviceCMYK" && resources.isDictionary()) {
        QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
        if (spaces.isDictionary() && spaces.hasKey(name)) cs = spaces.getKey(name);
      }
      std::string kind = cs.isName() ? cs.getName() : "";
      if (cs.isArray() && cs.getArrayNItems() >= 2 && cs.getArrayItem(0).isName() &&
          cs.getArrayItem(0).getName() == "/ICCBased" && cs.getArrayItem(1).isStream()) {
        QPDFObjectHandle n = cs.getArrayItem(1).getDict().getKey("/N");
        const long long comps = n.isInteger() ? n.getIntValue() : 0;
        kind = comps == 1 ? "/DeviceGray" : comps == 3 ? "/DeviceRGB" : comps == 4 ? "/DeviceCMYK" : "";
      }
      if (kind == "/DeviceGray")
        p = Paint{Paint::GREY, {0.0}};
      else if (kind == "/DeviceRGB")
        p = Paint{Paint::RGB, {0.0, 0.0, 0.0}};
      else if (kind == "/DeviceCMYK")
        p = Paint{Paint::CMYK, {0.0, 0.0, 0.0, 1.0}};
      else
        p = Paint{Paint::OTHER, {}};
      return p;
    }
    void operate(const std::string& op) {
      State& st = stack.back();
      if (op == "q") {
        stack.push_back(st);
      } else if (op == "Q") {
        if (stack.size() > 1) stack.pop_back();
      } else if (op == "g" || op == "G") {
        (op == "g" ? st.fill : st.stroke) = Paint{Paint::GREY, numbers()};
      } else if (op == "rg" || op == "RG") {
        (op == "rg" ? st.fill : st.stroke) = Paint{Paint::RGB, numbers()};
      } else if (op == "k" || op == "K") {
        (op == "k" ? st.fill : st.stroke) = Paint{Paint::CMYK, numbers()};
      } else if ((op == "cs" || op == "CS") && !operands.empty() && operands.back().isName()) {
        (op == "cs" ? st.fill : st.stroke) = space(operands.back().getName());
      } else if (op == "sc" || op == "scn" || op == "SC" || op == "SCN") {
        Paint& p = op == "sc" || op == "scn" ? st.fill : st.stroke;
        std::vector<double> n = numbers();
        if (p.kind != Paint::OTHER && n.size() == p.comps.size()) p.comps = std::move(n);
      } else if (op == "Tr") {
        std::vector<double> n = numbers();
        if (!n.empty()) st.render = static_cast<int>(n.front());
      } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
        const bool filled = st.render == 0 || st.render == 2 || st.render == 4 || st.render == 6;
        const bool stroked = st.render == 1 || st.render == 2 || st.render == 5 || st.render == 6;
        if ((filled && neutral_in_several_inks(st.fill)) || (stroked && neutral_in_several_inks(st.stroke)))
          scan.found_ = true;
      } else if (op == "Do" && !operands.empty() && operands.back().isName() && resources.isDictionary()) {
        QPDFObjectHandle xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        QPDFObjectHandle xo = xobjects.getKey(operands.back().getName());
        if (!xo.isStream() || !xo.isIndirect()) return;
        QPDFObjectHandle subtype = xo.getDict().getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Form") return;
        // A form without resources of its own uses the page's.
        QPDFObjectHandle own = xo.getDict().getKey("/Resources");
        scan.run(xo, own.isDictionary() ? own : resources, st, level + 1);
      }
    }

    InkScan& scan;
    QPDFObjectHandle resources;
    int level;
    std::vector<State> stack;
    std::vector<QPDFObjectHandle> operands;
  };

  void run(QPDFObjectHandle content, QPDFObjectHandle resources, const State& st, int level) {
    if (found_ || level > 8 || !content.isInitialized() || content.isNull()) return;
    if (content.isStream() && content.isIndirect() && level > 0 && !seen_.insert(content.getObjGen()).second) return;
    Ops ops(*this, std::move(resources), st, level);
    QPDFObjectHandle::parseContentStream(content, &ops);
  }

  bool found_ = false;
  std::set<QPDFObjGen> seen_;
};

}  // namespace

bool _neutral_in_several_inks(double c, double m, double y) {
  const double lo = std::min({c, m, y}), hi = std::max({c, m, y});
  return lo > 0.02 && hi - lo <= 0.25;
}

std::set<std::string> _color_spaces(const fs::path& pdf, int max_pages) {
  return kolory_stron(pdf, std::max(max_pages, 0)).nazwy;
}

std::vector<int> _multi_ink_text_pages(const fs::path& pdf) {
  QPDF doc;
  open_pdf(doc, pdf);
  std::vector<int> out;
  InkScan scan;
  int number = 0;
  for (auto& page : QPDFPageDocumentHelper(doc).getAllPages()) {
    ++number;
    if (scan.page(page)) out.push_back(number);
  }
  return out;
}

ojson preflight(const fs::path& pdf, double expect_bleed_mm) {
  ojson report = ojson::object();
  report["plik"] = pdf.string();
  std::vector<std::string> problemy, ostrzezenia;
  ojson info = ojson::object();
  auto finish = [&](bool with_verdict) {
    report["problemy"] = problemy;
    report["ostrzeżenia"] = ostrzezenia;
    report["informacje"] = info;
    if (with_verdict) report["gotowy"] = problemy.empty();
    return report;
  };
  std::error_code ec;
  if (!fs::exists(pdf, ec)) {
    problemy.push_back("Nie ma takiego pliku.");
    return finish(false);
  }
  // A file that opens only once repaired is not the file the printer will get; nothing else about
  // it is worth telling.
  const OtwarciePdf otwarcie = sprawdz_otwarcie(pdf);
  if (!otwarcie.blad.empty()) {
    problemy.push_back(otwarcie.blad);
    return finish(true);
  }
  if (otwarcie.stron > 0 && otwarcie.pustych == otwarcie.stron)
    problemy.push_back("Żadna strona pliku nie ma treści — wszystkie są puste. Zrób PDF książki jeszcze raz.");
  std::string bytes = util::read_file(pdf);
  info["rozmiar_kb"] = round_half_even(static_cast<double>(bytes.size()) / 1024, 1);

  KoloryStron kolory;
  try {
    kolory = kolory_stron(pdf, 20);
  } catch (const ZaDuzoTresci& e) {
    // Content beyond the walk's bounds (forms drawing forms a billion times) would hold up every
    // further check, and the printer's machine alike.
    problemy.push_back(e.what());
    return finish(true);
  }
  const std::set<std::string>& spaces = kolory.nazwy;
  std::vector<std::string> rgb, cmyk;
  for (const auto& n : spaces) {
    if (n.find("RGB") != std::string::npos) rgb.push_back(n);
    if (n.find("CMYK") != std::string::npos) cmyk.push_back(n);
  }
  if (!spaces.empty()) info["przestrzenie"] = std::vector<std::string>(spaces.begin(), spaces.end());
  info["przestrzeń"] = !cmyk.empty() && rgb.empty() ? "CMYK"
                       : !rgb.empty()               ? "RGB"
                       : !spaces.empty()            ? "szarość"
                                                    : "nieokreślona";
  if (!rgb.empty())
    problemy.push_back("W pliku został RGB (" + util::join(rgb, ", ") +
                       "). Drukarnia przekonwertuje go po swojemu i czerń tekstu wyjdzie czterofarbowa zamiast "
                       "jednofarbowej.");

  for (const auto& spot : kolory.spoty) ostrzezenia.push_back(nota_spotu(spot, true));

  // Black and grey text in four inks prints soft: the inks never register to a hair.
  try {
    const std::vector<int> pages = _multi_ink_text_pages(pdf);
    if (!pages.empty())
      problemy.push_back("Czarny albo szary tekst jest złożony z kilku farb (C, M, Y i K) " + na_stronach(pages) +
                         ". Farby nie spasują się idealnie i litery wyjdą nieostre — czerń i szarość tekstu "
                         "powinny być samą czernią (K).");
  } catch (const std::exception&) {
    // The colour-space search above has opened the file already; nothing more to say here.
  }

  // Output intents and font descriptors are read from the document's objects, so what sits in
  // compressed object streams is found too; the byte search serves only when that fails.
  bool pdfx = false, coated = true;
  try {
    QPDF doc;
    open_pdf(doc, pdf);
    pdfx = has_pdfx_intent(doc);
    coated = intent_coated(doc);
  } catch (const std::exception&) {
    pdfx = bytes.find("GTS_PDFX") != std::string::npos;
  }
  if (pdfx)
    info["pdfx"] = "tak";
  else
    ostrzezenia.push_back("Plik nie jest oznaczony jako PDF/X — część drukarń tego wymaga.");

  PageFacts facts;
  bool pages_ok = read_pages(pdf.c_str(), &facts);
  if (facts.counted) info["stron"] = facts.count;
  if (facts.sized)
    info["strona_mm"] = ojson::array({round_half_even(pt_to_mm(facts.w), 1), round_half_even(pt_to_mm(facts.h), 1)});
  if (!pages_ok) ostrzezenia.push_back(std::string("Nie udało się odczytać stron: ") + facts.error);

  // Every font a page uses must be in the file: one embedded font (a barcode's) says nothing of
  // the others.
  try {
    const FontyStron f = fonty_stron(pdf);
    if (f.sa_fonty) info["fonty_osadzone"] = f.nieosadzone.empty() ? "tak" : "nie";
    for (const auto& brak : f.nieosadzone) problemy.push_back(nota_fontu(brak));
  } catch (const std::exception& e) {
    problemy.push_back(std::string("Nie udało się sprawdzić fontów: ") + e.what());
  }

  // Total ink as the pages will print, against the limit of the paper the intent names.
  const int limit = TAC_LIMITS.at(coated ? "powlekany" : "niepowlekany");
  try {
    if (std::optional<FarbaPdf> ink = farba_pdf(pdf, limit)) {
      info["suma_farb_max"] = ink->max;
      if (ink->max > limit)
        ostrzezenia.push_back((facts.count > 1 ? "Strona " + std::to_string(ink->strona) + ": " : std::string()) +
                              nota_sumy_farb(limit, coated, ink->ponad, ink->max));
    }
  } catch (const std::exception& e) {
    // A page the check cannot draw in its time will hold up the printer's machine as well.
    auto* pe = dynamic_cast<const util::pdf::PdfError*>(&e);
    if (pe && pe->kind() == util::pdf::PdfError::Kind::too_slow)
      problemy.push_back(nota_rysowania());
    else
      ostrzezenia.push_back(std::string("Nie udało się zmierzyć sumy farb: ") + e.what());
  }

  try {
    QPDF doc;
    open_pdf(doc, pdf);
    auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    if (pages.empty()) throw std::runtime_error("dokument nie ma stron");
    QPDFObjectHandle page = pages.front().getObjectHandle();
    Box mb = box_of(pages.front().getMediaBox(), "MediaBox");
    QPDFObjectHandle own_trim = page.getKey("/TrimBox");
    Box tb = own_trim.isNull() ? mb : box_of(own_trim, "TrimBox");
    // The bleed is what the BleedBox gives beyond the trim; a marks band outside it is no bleed.
    QPDFObjectHandle own_bleed = page.getKey("/BleedBox");
    Box bb = own_bleed.isNull() ? mb : box_of(own_bleed, "BleedBox");
    double bleed = std::min({tb.x0 - bb.x0, tb.y0 - bb.y0, bb.x1 - tb.x1, bb.y1 - tb.y1});
    double spad = round_half_even(pt_to_mm(bleed), 2);
    info["spad_mm"] = spad;
    info["netto_mm"] =
        ojson::array({round_half_even(pt_to_mm(tb.x1 - tb.x0), 1), round_half_even(pt_to_mm(tb.y1 - tb.y0), 1)});
    if (spad <= 0.01)
      problemy.push_back(
          "Brak spadu: TrimBox pokrywa się ze stroną. Grafika dochodząca do krawędzi zostawi biały "
          "pasek po przycięciu.");
    else if (spad + 0.05 < expect_bleed_mm)
      ostrzezenia.push_back("Spad wynosi " + util::format_float_pl(spad) + " mm, a drukarnie proszą zwykle o " +
                            util::format_float_pl(expect_bleed_mm) + " mm.");
  } catch (const std::exception& e) {
    ostrzezenia.push_back(std::string("Nie udało się odczytać ramek strony: ") + e.what());
  }
  return finish(true);
}

}  // namespace tarvo::core
