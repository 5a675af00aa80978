/*
 * Gathers the colour spaces, colour families and spot inks of a PDF by walking its pages'
 * resources and parsing their content with qpdf. kolory_stron makes one Inspekcja for the file and
 * calls zasoby for each page it reads; zasoby descends into soft masks, Type 3 glyphs, forms and
 * tiling patterns, and reads the content of its own object last. That order matters, since the
 * content's Do operators are weighed with the costs its forms left behind. Findings, visited
 * XObjects, form costs and the remaining budget are shared by the whole walk. Damage within a
 * guarded resource becomes the family "inne", while ZaDuzoTresci ends the walk.
 */
#include "core/druk/kolory_stron.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/druk/qpdf_plik.hpp"
#include "util/number.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace tarvo::core {

namespace fs = std::filesystem;
using namespace detail;
using QH = QPDFObjectHandle;

namespace {

// The names that tresc_strumienia judges straight from a cs or CS operator. Another name there,
// such as /CS0, refers to the /ColorSpace resources, which zasoby has classified already.
const std::set<std::string> URZADZENIA{"/DeviceRGB", "/CalRGB", "/Lab", "/DeviceCMYK", "/CalGray", "/DeviceGray"};
constexpr int GLEBIA_MAX = 32;  // nested walks and colour spaces beyond this count as unreadable

// The family of a colour space given by its name alone; the other names are unclassified.
const std::map<std::string, std::string> RODZINY_NAZW{{"/DeviceRGB", "RGB"},   {"/CalRGB", "RGB"},
                                                      {"/DeviceCMYK", "CMYK"}, {"/DeviceGray", "Gray"},
                                                      {"/CalGray", "Gray"},    {"/Lab", "Lab"}};

// What the whole walk may still read; shared by every content stream of the file.
struct Budzet {
  // Both figures only go down: Odbiornik takes the bytes, tresc_strumienia the operators.
  std::uint64_t bajty = TRESC_MAX_BAJTOW;
  std::uint64_t operacje = TRESC_MAX_OPERACJI;
};

// Concerns operators as drawn, with repeated forms multiplied; za_duzo concerns content as read,
// where a stream counts as often as the walk reads it.
[[noreturn]] void za_duzo_rysowania() {
  throw ZaDuzoTresci("Strona PDF-a rysuje za dużo: jej formy rysują inne formy, razem ponad " +
                     std::to_string(TRESC_MAX_RYSOWANYCH / 1'000'000) +
                     " mln operacji rysowania. Poproś grafika o PDF spłaszczony albo o obraz TIFF/JPG 300 dpi.");
}

}  // namespace

std::string nota_rysowania() {
  return "Strona PDF-a rysuje się za długo: ponad " + util::format_float_pl(RYSOWANIE_MAX_S) +
         " s (tak bywa z formami rysującymi formy albo wzorkiem z milionów kafelków). Poproś grafika o PDF "
         "spłaszczony albo o obraz TIFF/JPG 300 dpi.";
}

namespace {

[[noreturn]] void za_duzo() {
  throw ZaDuzoTresci("Treść PDF-a jest za duża: ponad " + std::to_string(TRESC_MAX_OPERACJI / 1'000'000) +
                     " mln operacji rysowania albo ponad " + std::to_string(TRESC_MAX_BAJTOW >> 20) +
                     " MB rozpakowanej treści strony. Poproś grafika o PDF spłaszczony albo o obraz TIFF/JPG 300 dpi.");
}

// A stream's unpacked data, stopped as soon as it is more than the budget allows (qpdf may catch
// what is thrown here: `przekroczony` tells).
class Odbiornik : public Pipeline {
 public:
  Odbiornik(std::string& dane, Budzet& b) : Pipeline("tresc", nullptr), dane_(dane), b_(b) {}
  void write(unsigned char const* data, size_t len) override {
    // Checked before appending, so the gathered data cannot outgrow the budget. Once the flag is
    // set, later writes are refused too, even if the first exception was swallowed on the way.
    if (przekroczony || len > b_.bajty) {
      przekroczony = true;
      throw std::length_error("treść ponad limit");
    }
    b_.bajty -= len;
    dane_.append(reinterpret_cast<const char*>(data), len);
  }
  // Nothing to flush, so one receiver can take the streams of a /Contents array one after another.
  void finish() override {}
  bool przekroczony = false;

 private:
  std::string& dane_;
  Budzet& b_;
};

bool bialy(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool ogranicznik(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}

// The operators in content, counted by a light scan (qpdf's parser makes an object of every
// token, seconds for a million), up to `limit` + 1.
std::uint64_t policz_operacje(std::string_view t, std::uint64_t limit) {
  // In "1 0 0 rg (a) Tj" the numbers and the string are passed over, and rg and Tj make n = 2.
  std::uint64_t n = 0;
  std::size_t i = 0;
  const std::size_t k = t.size();
  while (i < k && n <= limit) {
    const char c = t[i];
    if (bialy(c)) {
      ++i;
    } else if (c == '%') {
      while (i < k && t[i] != '\n' && t[i] != '\r') ++i;
    } else if (c == '(') {
      // Parentheses nest inside a string and a backslash hides the character after it: "(a\)b(c))"
      // ends at its last character, not at the escaped parenthesis or the inner one.
      int glebokosc = 0;
      for (; i < k; ++i) {
        if (t[i] == '\\')
          ++i;
        else if (t[i] == '(')
          ++glebokosc;
        else if (t[i] == ')' && --glebokosc == 0)
          break;
      }
      ++i;
    } else if (c == '<' && i + 1 < k && t[i + 1] != '<') {
      while (i < k && t[i] != '>') ++i;
      // Steps over the closing ">" of a hexadecimal string, whose digits must not be taken for
      // words.
      ++i;
    } else if (c == '/') {
      // A name is skipped together with its slash, so /rg is not counted as the operator rg.
      ++i;
      while (i < k && !bialy(t[i]) && !ogranicznik(t[i])) ++i;
    } else if (ogranicznik(c)) {
      // "<<" and ">>" are taken as a pair; otherwise the second "<" could be read as the start of
      // a hexadecimal string and swallow the dictionary.
      i += (c == '<' || c == '>') && i + 1 < k && t[i + 1] == c ? 2 : 1;
    } else {
      const std::size_t a = i;
      while (i < k && !bialy(t[i]) && !ogranicznik(t[i])) ++i;
      const std::string_view slowo = t.substr(a, i - a);
      // The word has at least one character, because c was neither white space nor a delimiter.
      const char p = slowo[0];
      if ((p >= '0' && p <= '9') || p == '+' || p == '-' || p == '.' || slowo == "true" || slowo == "false" ||
          slowo == "null")
        continue;
      ++n;
      // Picture bytes can look like operators, so they are jumped over. The scan stops on the "E"
      // of "EI", which the outer loop then counts as a word; an inline image thus costs three
      // operators: BI, ID and EI.
      if (slowo == "ID") {
        // The picture's bytes up to "EI" standing on its own.
        for (i += 1; i + 1 < k; ++i)
          if (t[i] == 'E' && t[i + 1] == 'I' && bialy(t[i - 1]) &&
              (i + 2 >= k || bialy(t[i + 2]) || ogranicznik(t[i + 2])))
            break;
      }
    }
  }
  return n;
}

// Collects the colour operators with their operands (the others are only read past); an inline
// image's parameters come as the operands of "ID".
struct Zbieracz : QPDFObjectHandle::ParserCallbacks {
  std::vector<std::pair<std::string, std::vector<QH>>> ops;
  std::vector<QH> operandy;
  void handleObject(QH obj) override {
    if (obj.isOperator()) {
      static const std::set<std::string> barwne{"rg", "RG", "k", "K", "g", "G", "cs", "CS", "ID", "Do"};
      std::string op = obj.getOperatorValue();
      if (barwne.count(op)) ops.emplace_back(std::move(op), std::move(operandy));
      // Operands belong to the one operator that follows them, so the list is emptied after
      // uncollected operators too. After the move above, this also brings the vector back to a
      // known empty state.
      operandy.clear();
    } else if (!obj.isInlineImage()) {
      operandy.push_back(obj);
    }
  }
  void handleEOF() override {}
};

// The inline-image abbreviations written out in full.
std::string pelny_klucz(const std::string& k) {
  static const std::map<std::string, std::string> m{{"/BPC", "/BitsPerComponent"},
                                                    {"/CS", "/ColorSpace"},
                                                    {"/D", "/Decode"},
                                                    {"/DP", "/DecodeParms"},
                                                    {"/F", "/Filter"},
                                                    {"/H", "/Height"},
                                                    {"/IM", "/ImageMask"},
                                                    {"/I", "/Interpolate"},
                                                    {"/W", "/Width"},
                                                    {"/L", "/Length"}};
  auto it = m.find(k);
  // A key already written in full, or an unknown one, passes unchanged.
  return it == m.end() ? k : it->second;
}

// Kept apart from the key table because /I means /Interpolate as a key but /Indexed as a value.
// Arrays are rebuilt item by item, so [/I /RGB 255 ...] becomes [/Indexed /DeviceRGB 255 ...].
QH pelna_wartosc(QH v) {
  static const std::map<std::string, std::string> m{
      {"/G", "/DeviceGray"},       {"/RGB", "/DeviceRGB"},      {"/CMYK", "/DeviceCMYK"}, {"/I", "/Indexed"},
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"},  {"/LZW", "/LZWDecode"},   {"/Fl", "/FlateDecode"},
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

// The state of one walk through one file. The object ids kept in it belong to q, so an instance
// must not be carried over to another document.
struct Inspekcja {
  QPDF& q;
  KoloryStron wynik;
  // Ids of the XObjects already inspected; a form shared by many pages is read, and charged to the
  // budget, once.
  std::set<std::pair<int, int>> widziane;
  Budzet budzet;
  // What drawing a form once costs: its operators and, as often as it draws them, its forms'.
  std::map<std::pair<int, int>, std::uint64_t> koszt_formy;

  // A direct object has no number of its own and gives {0, 0}, so that pair must not serve as an
  // identity.
  static std::pair<int, int> id(QH o) {
    QPDFObjGen og = o.getObjGen();
    return {og.getObj(), og.getGen()};
  }

  void dodaj(const char* nazwa, const char* r) {
    wynik.nazwy.insert(nazwa);
    wynik.rodziny.insert(r);
  }
  void rodzina(const char* r) { wynik.rodziny.insert(r); }

  // Classifies a colour space and, through recursion, the space it is built on: [/Indexed
  // /DeviceRGB 255 ...] records the names Indexed and DeviceRGB and the family RGB. Errors are
  // caught at the level where they occur, and names recorded before them stay: an /Indexed array
  // with no base gives the name Indexed and the family "inne".
  void przestrzen(QH cs, int gl = 0) {
    if (cs.isNull()) return;
    try {
      if (gl > GLEBIA_MAX) throw std::runtime_error("za głęboko");
      if (cs.isName()) {
        // A pattern's colours are its shading's or its content's, judged where the patterns are.
        const std::string& n = cs.getName();
        if (n == "/Pattern") return;
        auto it = RODZINY_NAZW.find(n);
        if (it == RODZINY_NAZW.end()) return rodzina("inne");
        wynik.nazwy.insert(n.substr(1));
        wynik.rodziny.insert(it->second);
        return;
      }
      if (!cs.isArray() || cs.getArrayNItems() == 0) return;
      QH r0 = cs.getArrayItem(0);
      if (!r0.isName()) throw std::runtime_error("rodzaj przestrzeni barw nie jest nazwą");
      std::string rodzaj = r0.getName();
      // A missing element throws here, which the catch below turns into "inne".
      auto element = [&](int i) {
        if (i >= cs.getArrayNItems()) throw std::runtime_error("brak elementu przestrzeni barw");
        return cs.getArrayItem(i);
      };
      if (rodzaj == "/ICCBased") {
        QH icc = element(1);
        if (!icc.isStream()) throw std::runtime_error("profil ICC nie jest strumieniem");
        QH d = icc.getDict();
        // N = 4 records ICCBased, ICCBasedCMYK and the family CMYK. A missing /N counts as 0 and,
        // like N = 2, records ICCBased and the family "inne".
        long long n = d.hasKey("/N") ? static_cast<long long>(liczba_pdf(d.getKey("/N"))) : 0;
        wynik.nazwy.insert("ICCBased");
        // Known by its number of components: ICCBasedGray, ICCBasedRGB, ICCBasedCMYK.
        const char* r = n == 1 ? "Gray" : n == 3 ? "RGB" : n == 4 ? "CMYK" : "inne";
        if (std::string_view(r) != "inne") wynik.nazwy.insert(std::string("ICCBased") + r);
        rodzina(r);
        // The profile is what prints; its /Alternate is named too, but only where it has the
        // profile's components, so a malformed one cannot make the two vocabularies disagree.
        QH alt = d.hasKey("/Alternate") ? d.getKey("/Alternate") : QH::newNull();
        if (alt.isName()) {
          auto it = RODZINY_NAZW.find(alt.getName());
          // With N = 4 an alternate /DeviceCMYK is named as well, while /DeviceRGB is ignored.
          if (it != RODZINY_NAZW.end() && it->second == r) wynik.nazwy.insert(alt.getName().substr(1));
        }
      } else if (rodzaj == "/Separation" || rodzaj == "/DeviceN") {
        bool rejestracja = false;
        static const std::set<std::string> nie_spoty{"/All", "/None", "/Cyan", "/Magenta", "/Yellow", "/Black"};
        // Process inks are kept out of spoty but not out of the family: a /Separation of /Black
        // still counts as "Spot", so that family can appear with no name in spoty.
        auto spot = [&](QH c) {
          if (c.isName() && !nie_spoty.count(c.getName())) wynik.spoty.insert(c.getName().substr(1));
        };
        if (rodzaj == "/Separation") {
          QH c = element(1);
          // /All and /None name no ink of their own, so they do not add the family "Spot"; the
          // alternate space is still read below.
          rejestracja = c.isName() && (c.getName() == "/All" || c.getName() == "/None");
          spot(c);
        } else if (QH c = element(1); c.isArray()) {
          for (int i = 0; i < c.getArrayNItems(); ++i) spot(c.getArrayItem(i));
        }
        wynik.nazwy.insert(rodzaj.substr(1));
        if (!rejestracja) rodzina("Spot");
        // The alternate space counts beside the ink: [/Separation /Gold /DeviceCMYK ...] gives the
        // spot Gold and the families Spot and CMYK.
        przestrzen(element(2), gl + 1);
      } else if (rodzaj == "/Indexed") {
        wynik.nazwy.insert("Indexed");
        przestrzen(element(1), gl + 1);
      } else if (rodzaj == "/Pattern" && cs.getArrayNItems() >= 2) {
        // An uncoloured tiling pattern is painted in a colour of this underlying space, so here
        // the space is judged, unlike for a bare /Pattern.
        przestrzen(element(1), gl + 1);
      } else {
        // Spaces such as [/CalRGB ...] or [/Lab ...] are known by their first name, so the name
        // branch above settles them.
        przestrzen(r0, gl + 1);
      }
    } catch (...) { rodzina("inne"); }  // a damaged colour space is still a colour the check must name
  }

  // Records the group's blending space only; the presence of a group does not by itself add
  // "przezroczystosc".
  void grupa(QH obj) {
    QH g = klucz(obj, "/Group");
    if (g.isNull()) return;
    if (!slownik(g).isDictionary()) throw std::runtime_error("grupa przezroczystości nie jest słownikiem");
    QH cs = klucz(g, "/CS");
    if (!cs.isNull()) przestrzen(cs);
  }

  // Serves image XObjects and also the dictionaries that tresc_strumienia builds from inline
  // images, whose short names must be written out first.
  void obraz(QH xo) {
    QH d = slownik(xo);
    QH im = klucz(d, "/ImageMask");
    // A stencil mask is painted with the current colour and has no colour space of its own.
    if (im.isBool() && im.getBoolValue()) return;
    QH cs = klucz(d, "/ColorSpace");
    if (cs.isNull()) {
      QH f = klucz(d, "/Filter");
      // JPEG 2000 data can carry its colour space inside, and the picture is not decoded here, so
      // it counts as unclassified. Other pictures without /ColorSpace are recorded as gray.
      bool jpx = (f.isName() && f.getName() == "/JPXDecode") ||
                 (f.isArray() && f.getArrayNItems() == 1 && f.getArrayItem(0).isName() &&
                  f.getArrayItem(0).getName() == "/JPXDecode");
      if (jpx)
        rodzina("inne");
      else
        dodaj("DeviceGray", "Gray");
    } else {
      przestrzen(cs);
    }
    if (!klucz(d, "/SMask").isNull()) rodzina("przezroczystosc");
  }

  template <class F>
  void strzezone(F&& f) {
    // Confines damage to one resource: it is noted as "inne" and the caller's loop goes on with
    // the next. ZaDuzoTresci has to pass through, or the walk would continue beyond its limits.
    try {
      f();
    } catch (const ZaDuzoTresci&) { throw; } catch (...) {
      rodzina("inne");
    }
  }

  // Inspects one resource dictionary together with the object that uses it: a page, form, glyph,
  // mask or tiling pattern. gl grows by one with each descent, so a chain of resources leading
  // back to itself ends at GLEBIA_MAX; the exception is then caught by the strzezone of the level
  // above and noted as "inne".
  void zasoby(QH res, QH tresc, int gl) {
    if (gl > GLEBIA_MAX) throw std::runtime_error("za głęboko zagnieżdżone zasoby");
    // Missing resources are replaced by an empty dictionary, so that the content is still read for
    // its device colours and inline images.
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
        // /None switches a soft mask off, so it is no sign of transparency.
        if (!sm.isNull() && !(sm.isName() && sm.getName() == "/None")) {
          rodzina("przezroczystosc");
          if (sm.isDictionary() && sm.hasKey("/G")) {
            QH form = sm.getKey("/G");
            // The mask is itself a form with resources and content, whose colours are collected
            // like those of a drawn form.
            zasoby(klucz(form, "/Resources"), form, gl + 1);
          }
        }
        // The opacities of strokes and of fills: 0.5 marks transparency, 1 does not.
        for (const char* a : {"/CA", "/ca"}) {
          QH v = klucz(g, a);
          if (!v.isNull() && liczba_pdf(v) < 1) rodzina("przezroczystosc");
        }
        QH bm = klucz(g, "/BM");
        if (!bm.isNull()) {
          // Compared as text, so only the bare names /Normal and /Compatible pass; a list of modes
          // counts as transparency.
          std::string t = bm.unparse();
          if (t != "/Normal" && t != "/Compatible") rodzina("przezroczystosc");
        }
      });
    }
    for (auto& [k, f] : fonty.ditems()) {
      strzezone([&] {
        QH st = klucz(f, "/Subtype");
        if (st.isName() && st.getName() == "/Type3") {
          QH procs = pod_slownik(f, "/CharProcs");
          QH fres = klucz(f, "/Resources");
          // Each glyph procedure is a content stream read with the font's resources, not with
          // those of the page.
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
          // Marked before the descent, so a form that lists itself among its resources is not
          // entered again. Direct objects have no id to mark and are inspected wherever they are
          // met.
          widziane.insert(id);
        }
        QH st = klucz(x, "/Subtype");
        if (st.isName() && st.getName() == "/Image")
          obraz(x);
        else if (st.isName() && st.getName() == "/Form")
          zasoby(klucz(x, "/Resources"), x, gl + 1);
      });
    }
    for (auto& [k, s] : sh.ditems()) przestrzen(klucz(s, "/ColorSpace"));
    for (auto& [k, p] : pat.ditems()) {
      strzezone([&] {
        QH s = klucz(p, "/Shading");
        if (!s.isNull()) przestrzen(klucz(s, "/ColorSpace"));
        QH typ = klucz(p, "/PatternType");
        // Type 1 is a tiling pattern, which has content and resources like a form.
        if (typ.isNumber() && liczba_pdf(typ) == 1) zasoby(klucz(p, "/Resources"), p, gl + 1);
      });
    }
    // Must stay after the XObject loop, which fills koszt_formy for the forms this content draws.
    // Unreadable content ends up as "inne" without losing what the resources gave.
    if (jest_tresc) strzezone([&] { tresc_strumienia(tresc, xo); });
  }

  void tresc_strumienia(QH tresc, QH xo) {
    // Forms, patterns and glyphs are streams themselves; a page is a dictionary whose /Contents
    // holds one stream or an array of them.
    QH strumien = tresc.isStream() ? tresc : klucz(tresc, "/Contents");
    if (strumien.isNull()) return;
    // The unpacked content is gathered under the budget and only then parsed, operator by operator.
    std::string dane;
    Odbiornik odbiornik(dane, budzet);
    auto zbierz = [&](QH s) {
      if (!s.isStream()) throw std::runtime_error("treść strony nie jest strumieniem");
      bool ok = false;
      try {
        ok = s.pipeStreamData(&odbiornik, 0, qpdf_dl_generalized, true);
      } catch (const std::length_error&) {
        // A length_error that did not come from the receiver is not about the budget and goes on
        // as ordinary damage.
        if (!odbiornik.przekroczony) throw;
      }
      // Reached whether qpdf let the receiver's exception through or swallowed it, so the flag
      // alone decides.
      if (odbiornik.przekroczony) za_duzo();
      if (!ok) throw std::runtime_error("nieczytelna treść strony");
      dane += '\n';  // streams of an array are joined at a token boundary
    };
    if (strumien.isArray()) {
      for (int i = 0; i < strumien.getArrayNItems(); ++i) zbierz(strumien.getArrayItem(i));
    } else {
      zbierz(strumien);
    }
    // Counted before parsing, so qpdf does not build objects for content that is over the limit
    // anyway.
    const std::uint64_t operacje = policz_operacje(dane, budzet.operacje);
    if (operacje > budzet.operacje) za_duzo();
    budzet.operacje -= operacje;
    Zbieracz z;
    std::size_t przed = q.numWarnings();
    QH::parseContentStream(QH::newStream(&q, std::move(dane)), &z);
    // qpdf reports damaged content as warnings and goes on; such a stream counts as unreadable.
    if (q.numWarnings() != przed) throw std::runtime_error("uszkodzona treść strony");
    // Starts with this stream's own operators, to which each Do adds the cost of what it draws. If
    // form A has 10 operators and form B has 12, ten of them drawing A, then B costs 12 + 10 × 10
    // = 112.
    std::uint64_t rysowane = operacje;
    for (auto& [op, arg] : z.ops) {
      if (op == "Do") {
        // A Do whose name is not among the resources adds nothing beyond its own operator.
        if (arg.empty() || !arg.back().isName() || !xo.isDictionary() || !xo.hasKey(arg.back().getName())) continue;
        QH x = xo.getKey(arg.back().getName());
        auto it = x.isIndirect() ? koszt_formy.find(id(x)) : koszt_formy.end();
        // Without a recorded cost the drawing counts as 1: images, direct objects, forms whose
        // content could not be read, and a form met again while its own content is still being
        // read.
        const std::uint64_t k = it == koszt_formy.end() ? 1 : it->second;
        rysowane = std::min(rysowane + k, TRESC_MAX_RYSOWANYCH + 1);
        if (rysowane > TRESC_MAX_RYSOWANYCH) za_duzo_rysowania();
        continue;
      }
      if (op == "rg" || op == "RG")
        dodaj("DeviceRGB", "RGB");
      else if (op == "k" || op == "K")
        dodaj("DeviceCMYK", "CMYK");
      else if (op == "g" || op == "G")
        dodaj("DeviceGray", "Gray");
      else if ((op == "cs" || op == "CS") && !arg.empty() && arg[0].isName() && URZADZENIA.count(arg[0].getName()))
        przestrzen(arg[0]);
      else if (op == "ID") {
        // The operands of ID are pairs of key and value, so an odd count means damage. "/W 8 /CS
        // /G" becomes /Width 8 and /ColorSpace /DeviceGray, which obraz then judges like any other
        // picture.
        if (arg.size() % 2) throw std::runtime_error("parametry obrazu w treści");
        QH d = QH::newDictionary();
        for (std::size_t i = 0; i < arg.size(); i += 2) {
          if (!arg[i].isName()) throw std::runtime_error("parametry obrazu w treści");
          d.replaceKey(pelny_klucz(arg[i].getName()), pelna_wartosc(arg[i + 1]));
        }
        obraz(d);
      }
    }
    // Stored only once the whole stream has been weighed. A page's dictionary is not a stream and
    // gets no entry, and direct streams have no id to store under.
    if (tresc.isStream() && tresc.isIndirect()) koszt_formy[id(tresc)] = rysowane;
  }
};

}  // namespace

std::string nota_spotu(const std::string& nazwa, bool zostaje) {
  return "Kolor dodatkowy „" + nazwa + "” " +
         (zostaje ? std::string("zostaje w pliku jako osobna farba — zapytaj drukarnię, czy wydrukuje go osobną "
                                "farbą, czy zamieni na CMYK.")
                  : std::string("został zamieniony na CMYK — odcień może się różnić od wzornika; jeśli ma być "
                                "osobną farbą, poproś grafika o PDF w CMYK z tym kolorem."));
}

KoloryStron kolory_stron(const fs::path& pdf, int max_stron) {
  QPDF q;
  otworz_qpdf(q, pdf);
  // Initialised by position, so the fields of Inspekcja must keep their order; budzet and
  // koszt_formy take their defaults.
  Inspekcja ins{q, {}, {}, {}};
  int strona_nr = 0;
  for (QPDFPageObjectHelper& strona : QPDFPageDocumentHelper(q).getAllPages()) {
    // A limit of 0 reads no page and a limit of 1 stops at the second; a negative one skips the
    // comparison and leaves the counter alone.
    if (max_stron >= 0 && strona_nr++ >= max_stron) break;
    QH s = strona.getObjectHandle();
    // Not wrapped in strzezone: a page whose resources are not a dictionary ends the walk with an
    // exception instead of adding "inne".
    ins.zasoby(klucz(s, "/Resources"), s, 0);
  }
  return ins.wynik;
}

}  // namespace tarvo::core
