/*
 * Turns an ISBN into an EAN-13 barcode as Typst source and compiles that source to a PDF.
 * ean_z_isbn yields the digits, moduly spells them as 95 ones and zeros, and typst_kod draws the
 * runs of ones as rectangles and sets the texts around them. Every scale goes through the clamp in
 * _skala, so rozmiar_mm and typst_kod agree on the field's size whatever the caller passes. The
 * pattern tables are derived from one another at program start, so their order of definition
 * matters.
 */
#include "core/okladka/kod.hpp"
#include "core/okladka/kod_detail.hpp"

#include <cctype>
#include <cmath>
#include <system_error>
#include <vector>

#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/model/isbn.hpp"
#include "util/files.hpp"
#include "util/number.hpp"

namespace tarvo::core::okladka::kod {

namespace fs = std::filesystem;

const std::string ZESTAW_L[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                                  "0110001", "0101111", "0111011", "0110111", "0001011"};

namespace {

// Swaps bars and spaces: "0001101" becomes "1110010".
std::string odwrotny(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = c == '0' ? '1' : '0';
  return r;
}

}  // namespace

// Reads ZESTAW_L, which must stay defined above it: globals of one source file are initialised
// from top to bottom. ZESTAW_G depends on this table in the same way.
const std::string ZESTAW_R[10] = {
    odwrotny(ZESTAW_L[0]), odwrotny(ZESTAW_L[1]), odwrotny(ZESTAW_L[2]), odwrotny(ZESTAW_L[3]), odwrotny(ZESTAW_L[4]),
    odwrotny(ZESTAW_L[5]), odwrotny(ZESTAW_L[6]), odwrotny(ZESTAW_L[7]), odwrotny(ZESTAW_L[8]), odwrotny(ZESTAW_L[9])};
// Each R pattern read backwards: for the digit 0, "1110010" gives "0100111".
const std::string ZESTAW_G[10] = {
    std::string(ZESTAW_R[0].rbegin(), ZESTAW_R[0].rend()), std::string(ZESTAW_R[1].rbegin(), ZESTAW_R[1].rend()),
    std::string(ZESTAW_R[2].rbegin(), ZESTAW_R[2].rend()), std::string(ZESTAW_R[3].rbegin(), ZESTAW_R[3].rend()),
    std::string(ZESTAW_R[4].rbegin(), ZESTAW_R[4].rend()), std::string(ZESTAW_R[5].rbegin(), ZESTAW_R[5].rend()),
    std::string(ZESTAW_R[6].rbegin(), ZESTAW_R[6].rend()), std::string(ZESTAW_R[7].rbegin(), ZESTAW_R[7].rend()),
    std::string(ZESTAW_R[8].rbegin(), ZESTAW_R[8].rend()), std::string(ZESTAW_R[9].rbegin(), ZESTAW_R[9].rend())};
// The row is picked by the first digit, which gets no bars of its own. A leading 9 selects
// "LGGLGL", so the third, fourth and sixth digits of the number are drawn from ZESTAW_G and the
// other three of the left half from ZESTAW_L.
const std::string PARZYSTOSC[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

std::optional<std::string> ean_z_isbn(std::string_view tekst) {
  bool pusty = true;
  for (char c : tekst)
    if (!std::isspace(static_cast<unsigned char>(c))) pusty = false;
  if (pusty) return std::nullopt;
  isbn::IsbnCheck c = isbn::check(tekst);
  // moduly and typst_kod index thirteen characters, so a result of any other length counts as no
  // code.
  if (c.valid && c.normalized.size() == 13) return c.normalized;
  return std::nullopt;
}

// Needs at least 13 characters, all digits, as ean_z_isbn gives them: each one becomes a table
// index without a check. The length adds up as 3 + 6 × 7 + 5 + 6 × 7 + 3 = 95.
std::string moduly(std::string_view ean) {
  int d[13];
  for (int i = 0; i < 13; ++i) d[i] = ean[i] - '0';
  std::string m = "101";
  const std::string& par = PARZYSTOSC[d[0]];
  for (int i = 0; i < 6; ++i) m += par[i] == 'L' ? ZESTAW_L[d[i + 1]] : ZESTAW_G[d[i + 1]];
  m += "01010";
  for (int i = 7; i < 13; ++i) m += ZESTAW_R[d[i]];
  m += "101";
  return m;
}

// The ranges follow the layout in moduly: the left digits fill modules 3 to 44, the centre guard
// 45 to 49, the right digits 50 to 91, and the end guard starts at 92.
bool _straz(int i) { return i < 3 || (i >= 45 && i <= 49) || i >= 92; }

double _skala(double skala) {
  // max then min, in this order: NaN compares false and ends at the lower bound.
  double v = SKALA_MIN < skala ? skala : SKALA_MIN;
  return v < SKALA_MAX ? v : SKALA_MAX;
}

// A boolean counts as 1 or 0, so false ends at the lower bound, 0.8. Null, arrays and objects fall
// through to SKALA_MAX.
double _skala(const util::ojson& skala) {
  if (skala.is_number()) return _skala(skala.get<double>());
  if (skala.is_boolean()) return _skala(skala.get<bool>() ? 1.0 : 0.0);
  if (skala.is_string()) {
    const std::string& s = skala.get_ref<const std::string&>();
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    std::string t = s.substr(a, b - a);
    if (!t.empty()) {
      try {
        std::size_t n = 0;
        double v = std::stod(t, &n);
        // The whole trimmed text must be a number: " 0.9 " gives 0.9, while "0.9x" stops after
        // three of its four characters and falls through to SKALA_MAX.
        if (n == t.size()) return _skala(v);
      } catch (const std::exception&) {
        // out of range or not a number: the upper bound, as for anything unreadable
        if (t.find_first_not_of("+-.0123456789eE") == std::string::npos) {
          // a number beyond double's range reads as infinity
          return t[0] == '-' ? _skala(-INFINITY) : _skala(INFINITY);
        }
      }
    }
  }
  return SKALA_MAX;
}

std::pair<double, double> rozmiar_mm(double skala) {
  double k = _skala(skala);
  double w = (CISZA_L + 95 + CISZA_P) * MODUL_MM * k;
  double h = (MARGINES_GORA_MM + PASMO_ISBN_MM + WYS_KRESEK_MM + STRAZ_DLUZSZA * MODUL_MM + MARGINES_DOL_MM) * k;
  return {util::round_half_even(w, 3), util::round_half_even(h, 3)};
}

namespace {

std::string f3(double v) { return util::format_fixed(v, 3); }
// Four decimals for the bars' horizontal positions and widths: at a scale of 0.85 a module is
// 0.2805 mm, which three decimals would round.
std::string f4(double v) { return util::format_fixed(v, 4); }

// Despite their names, cx and cy are the top-left corner of a box szer wide, in which the text is
// centred. With the cap-height as top edge, cy is where the capitals begin, without the font's
// ascent above them.
std::string napis(std::string_view tekst, double cx, double cy, double szer, double pt) {
  return "#place(top + left, dx: " + f3(cx) + "mm, dy: " + f3(cy) + "mm, box(width: " + f3(szer) +
         "mm)[#set text(size: " + util::format_fixed(pt, 2) + "pt, fill: " + K100 +
         ", tracking: 0.02em, top-edge: \"cap-height\", bottom-edge: \"baseline\")\n#align(center)[" +
         export_::esc(tekst) + "]])";
}

// The number as the user wrote it may already start with "ISBN"; it is printed after our own.
std::string_view bez_przedrostka(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (s.size() - i >= 4) {
    std::string p;
    for (std::size_t j = i; j < i + 4; ++j) p += static_cast<char>(std::toupper(static_cast<unsigned char>(s[j])));
    // The length is tested first, so s[i + 4] is read only when it exists. The word must end
    // there: "ISBN: 978…" loses its prefix, "ISBNX" stays whole.
    bool granica = s.size() == i + 4 || !std::isalnum(static_cast<unsigned char>(s[i + 4]));
    if (p == "ISBN" && granica) {
      i += 4;
      while (i < s.size() && (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ':')) ++i;
      return s.substr(i);
    }
  }
  return s;
}

}  // namespace

std::string typst_kod(std::string_view ean, std::string_view isbn_opis, double x, double y, double skala, bool tlo) {
  double k = _skala(skala);
  double mod = MODUL_MM * k;
  auto [w, h] = rozmiar_mm(k);
  // Only lengths inside the field are scaled; x and y are page positions and stay as given. At
  // full scale the bars start 4.2 mm below y.
  double yb = y + (MARGINES_GORA_MM + PASMO_ISBN_MM) * k;
  double hb = WYS_KRESEK_MM * k;
  double hg = (WYS_KRESEK_MM + STRAZ_DLUZSZA * MODUL_MM) * k;

  std::vector<std::string> linie;
  linie.push_back("// kod kreskowy EAN-13 " + std::string(ean));
  if (tlo)
    linie.push_back("#place(top + left, dx: " + f3(x) + "mm, dy: " + f3(y) + "mm, rect(width: " + f3(w) +
                    "mm, height: " + f3(h) + "mm, fill: " + BIALY + ", stroke: none))");
  std::string m = moduly(ean);
  int i = 0;
  // Neighbouring ones become a single rectangle, so no seam can show between them: "1110010" gives
  // one bar three modules wide and one of a single module. A run also ends where a guard begins or
  // ends, since a rectangle has one height.
  while (i < 95) {
    if (m[i] == '0') {
      ++i;
      continue;
    }
    int j = i;
    while (j < 95 && m[j] == '1' && _straz(j) == _straz(i)) ++j;
    double bx = x + (CISZA_L + i) * mod;
    linie.push_back("#place(top + left, dx: " + f4(bx) + "mm, dy: " + f3(yb) + "mm, rect(width: " + f4((j - i) * mod) +
                    "mm, height: " + f3(_straz(i) ? hg : hb) + "mm, fill: " + K100 + ", stroke: none))");
    i = j;
  }
  double s = 8.2 * k;
  // The digits start just under the ordinary bars, beside the longer guards.
  double ty = yb + hb + 0.15 * k;
  std::string e(ean);
  // The first digit stands in the left quiet zone, using 80 % of its width, which keeps it off the
  // start guard. The two groups of six are centred under their own 42 modules, starting at modules
  // 3 and 50.
  linie.push_back(napis(e.substr(0, 1), x, ty, CISZA_L * mod * 0.8, s));
  linie.push_back(napis(e.substr(1, 6), x + (CISZA_L + 3) * mod, ty, 42 * mod, s));
  linie.push_back(napis(e.substr(7, 6), x + (CISZA_L + 50) * mod, ty, 42 * mod, s));
  linie.push_back(
      napis("ISBN " + std::string(bez_przedrostka(isbn_opis)), x, y + (MARGINES_GORA_MM + 0.3) * k, w, 7.6 * k));

  std::string out;
  for (const auto& l : linie) out += l + "\n";
  return out;
}

util::ojson zapisz_kod_pdf(std::string_view isbn, const fs::path& plik, double skala) {
  std::optional<std::string> ean = ean_z_isbn(isbn);
  // Leaves before any folder is created.
  if (!ean) {
    util::ojson r;
    r[util::KLUCZ_BLEDU] = BLAD_ISBN;
    return r;
  }
  fs::path folder = plik.parent_path();
  // A bare file name has no parent path; it means the current folder.
  if (folder.empty()) folder = ".";
  fs::create_directories(folder);
  auto [w, h] = rozmiar_mm(skala);
  std::string src = "#set page(width: " + util::format_typst(w) + "mm, height: " + util::format_typst(h) +
                    "mm, margin: 0pt, fill: none)\n#set text(font: \"" + export_::ZAPASOWY + "\")\n" +
                    typst_kod(*ean, isbn::check(isbn).formatted, 0, 0, skala, true);
  // The source and the compiled page lie in a working folder beside the target (a signal removes
  // it, the next call sweeps what a killed one left); only the finished PDF takes the user's name.
  util::WorkFolder::sweep(folder);
  {
    // The inner block ends the life of the working folder only after place_file has taken the PDF
    // out of it.
    const util::WorkFolder work(folder);
    const fs::path typ = work.path() / "kod.typ";
    const fs::path pdf = work.path() / "kod.pdf";
    util::making(work.path(), plik, [&] {
      util::write_atomic(typ, src);
      export_::kompiluj(typ, pdf);
    });
    // Comes last, so an error raised while writing or compiling leaves a file already standing at
    // plik as it was.
    util::place_file(pdf, plik);
  }
  util::ojson r;
  r["plik"] = plik.string();
  r["mm"] = util::ojson::array({w, h});
  r["ean"] = *ean;
  return r;
}

util::ojson zapisz_kod_pdf(std::string_view isbn, const fs::path& plik, const util::ojson& skala) {
  return zapisz_kod_pdf(isbn, plik, _skala(skala));
}

}  // namespace tarvo::core::okladka::kod
