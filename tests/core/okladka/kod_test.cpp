/*
 * Follows the EAN-13 barcode of a cover from the ISBN to a finished PDF. An ISBN gives thirteen
 * digits, the digits give a string of 95 modules, and the modules become Typst placement code or a
 * one-page PDF. Sizes and positions are held against worked numbers, while the module pattern is
 * compared with zint and the rendered page is read back by zbarimg, so those two programs must be
 * installed. The tests share only small string helpers and no state, so their order does not
 * matter.
 */
#include "core/okladka/kod.hpp"
#include "core/okladka/kod_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/model/isbn.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "util/process.hpp"

namespace k = tarvo::core::okladka::kod;
namespace fs = std::filesystem;
using tarvo::util::ojson;

namespace {

// Splits at newlines and keeps empty lines in between, but a final newline adds no empty line:
// "a\n" gives one element, and an empty text gives none.
std::vector<std::string> linie(const std::string& s) {
  std::vector<std::string> out;
  std::size_t a = 0;
  while (a < s.size()) {
    std::size_t b = s.find('\n', a);
    if (b == std::string::npos) b = s.size();
    out.push_back(s.substr(a, b - a));
    a = b + 1;
  }
  return out;
}

// The search resumes one character after each hit, so overlapping hits would count too; the
// patterns used here cannot overlap themselves.
int ile(const std::string& s, const std::string& co) {
  int n = 0;
  for (std::size_t p = s.find(co); p != std::string::npos; p = s.find(co, p + 1)) ++n;
  return n;
}

// The 13th digit of an EAN from its first twelve.
std::string z_cyfra_kontrolna(const std::string& d12) {
  // Weights run 1, 3, 1, 3 from the left. For 978830100000 the sum is 66, so the digit is 4; the
  // outer remainder turns a 10 into 0 when the sum already ends in 0. The caller must pass at
  // least twelve digits.
  int s = 0;
  for (int i = 0; i < 12; ++i) s += (d12[i] - '0') * (i % 2 ? 3 : 1);
  return d12 + char('0' + (10 - s % 10) % 10);
}

// The module pattern as zint dumps it: hexadecimal bytes, the last one padded with zeros.
std::string jako_hex(const std::string& m) {
  std::string bity = m;
  while (bity.size() % 8) bity += '0';
  static const char* H = "0123456789ABCDEF";
  std::string out;
  // The padding makes the length a multiple of eight, so no slice is short: 95 modules become 96
  // bits, or twelve bytes. The slice 10100011 comes out as A3.
  for (std::size_t i = 0; i < bity.size(); i += 8) {
    int b = std::stoi(bity.substr(i, 8), nullptr, 2);
    if (!out.empty()) out += ' ';
    out += H[b >> 4];
    out += H[b & 15];
  }
  return out;
}

}  // namespace

TEST(KodEan, IsbnToEan) {
  EXPECT_FALSE(k::ean_z_isbn(""));
  EXPECT_FALSE(k::ean_z_isbn("   \t"));
  // value_or makes a refused ISBN show up as a failed comparison with "?", where reading an empty
  // optional would be undefined.
  EXPECT_EQ(k::ean_z_isbn("978-83-01-00000-4").value_or("?"), "9788301000004");
  // ISBN-10 becomes its ISBN-13 with a new check digit, also one beginning with 0.
  EXPECT_EQ(k::ean_z_isbn("83-01-00000-7").value_or("?"), "9788301000004");
  EXPECT_EQ(k::ean_z_isbn("0-306-40615-2").value_or("?"), "9780306406157");
  EXPECT_EQ(k::ean_z_isbn("ISBN 978-0-306-40615-7").value_or("?"), "9780306406157");
  // The first two have a wrong check digit (4 and 2 would be right), the third is too short.
  EXPECT_FALSE(k::ean_z_isbn("978-83-01-00000-2"));
  EXPECT_FALSE(k::ean_z_isbn("0-306-40615-3"));
  EXPECT_FALSE(k::ean_z_isbn("12345"));
}

TEST(KodEan, PatternShape) {
  for (const char* e : {"9788301000004", "9780306406157", "0123456789012"}) {
    std::string m = k::moduly(e);
    // The pattern is 3 + 42 + 5 + 42 + 3 modules: guard, six digits of seven modules, middle
    // guard, six digits, guard. The size must hold before going on, since substr(92) throws on a
    // string shorter than 92.
    ASSERT_EQ(m.size(), 95u) << e;
    EXPECT_EQ(m.substr(0, 3), "101");
    EXPECT_EQ(m.substr(92), "101");
    EXPECT_EQ(m.substr(45, 5), "01010");
  }
  // A first digit 0 takes L codes for all six left digits.
  std::string m = k::moduly("0123456789012");
  EXPECT_EQ(m.substr(3, 42),
            k::ZESTAW_L[1] + k::ZESTAW_L[2] + k::ZESTAW_L[3] + k::ZESTAW_L[4] + k::ZESTAW_L[5] + k::ZESTAW_L[6]);
  for (int i = 0; i < 95; ++i) EXPECT_EQ(k::_straz(i), i < 3 || (i >= 45 && i <= 49) || i >= 92) << i;
}

TEST(KodEan, PatternEqualsZint) {
  fs::path zint = tarvo::util::find_program("zint");
  ASSERT_FALSE(zint.empty()) << "zint is installed by scripts/setup";
  // Every first digit, so every row of the parity table, plus real ISBNs.
  std::vector<std::string> kody{"9788301000004", "9780306406157", "9788375780635", "9791032305690"};
  // One leading digit and eleven fixed ones make the twelve that the check digit needs.
  for (int d = 0; d <= 9; ++d) kody.push_back(z_cyfra_kontrolna(std::to_string(d) + "50123456789"));
  for (const std::string& e : kody) {
    tarvo::util::RunResult r = tarvo::util::run_process({zint.string(), "-b", "EANX", "--dump", "-d", e});
    ASSERT_TRUE(r.ok()) << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    // Only the end of zint's output is trimmed; the spaces between bytes stay, as jako_hex writes
    // them too.
    EXPECT_EQ(jako_hex(k::moduly(e)), out) << e;
  }
}

TEST(KodEan, ScaleAndSize) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct {
    double v, want;
  } liczby[] = {{0.5, 0.8}, {2, 1.0}, {0.9, 0.9}, {nan, 0.8}, {inf, 1.0}, {-inf, 0.8}, {0.8, 0.8}};
  // Numbers are clamped to 0.8–1.0, and NaN falls to the lower end. JSON that holds no number
  // gives 1.0 instead, not 0.8.
  for (auto c : liczby) EXPECT_DOUBLE_EQ(k::_skala(c.v), c.want) << c.v;
  EXPECT_DOUBLE_EQ(k::_skala(ojson("abc")), 1.0);
  EXPECT_DOUBLE_EQ(k::_skala(ojson()), 1.0);
  EXPECT_DOUBLE_EQ(k::_skala(ojson::array()), 1.0);
  EXPECT_DOUBLE_EQ(k::_skala(ojson(" 0.85 ")), 0.85);
  EXPECT_DOUBLE_EQ(k::_skala(ojson(0.5)), 0.8);

  using P = std::pair<double, double>;
  // The width is 113 modules of 0.33 mm: 11 blank on the left, 95 of pattern and 7 blank on the
  // right.
  EXPECT_EQ(k::rozmiar_mm(), P(37.29, 29.2));
  EXPECT_EQ(k::rozmiar_mm(0.8), P(29.832, 23.36));
  EXPECT_EQ(k::rozmiar_mm(0.9), P(33.561, 26.28));
  EXPECT_EQ(k::rozmiar_mm(0.85).first, 31.696);  // the product lies just below the half
  EXPECT_EQ(k::rozmiar_mm(5), k::rozmiar_mm(1.0));
}

TEST(KodTypst, WorkedPositionsAtFullSize) {
  std::string s = k::typst_kod("9788301000004", "978-83-01-00000-4", 0, 0);
  std::vector<std::string> l = linie(s);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(l[0], "// kod kreskowy EAN-13 9788301000004");
  EXPECT_EQ(l[1],
            "#place(top + left, dx: 0.000mm, dy: 0.000mm, rect(width: 37.290mm, height: 29.200mm, fill: cmyk(0%, "
            "0%, 0%, 0%), stroke: none))");
  auto bar = [](const char* dx, const char* w, const char* h) {
    return std::string("#place(top + left, dx: ") + dx + "mm, dy: 4.200mm, rect(width: " + w + "mm, height: " + h +
           "mm, fill: cmyk(0%, 0%, 0%, 100%), stroke: none))\n";
  };
  // These are the guard bars, at modules 11, 13, 57, 59, 103 and 105 from the left edge, times
  // 0.33 mm.
  for (const char* dx : {"3.6300", "4.2900", "18.8100", "19.4700", "33.9900", "34.6500"})
    EXPECT_NE(s.find(bar(dx, "0.3300", "24.500")), std::string::npos) << dx;
  // The three guards have two bars each and the twelve drawn digits two each, hence 6 and 24; the
  // white field makes 31 rectangles. Guard bars reach 1.65 mm, or five modules, lower.
  EXPECT_EQ(ile(s, "height: 24.500mm"), 6);
  EXPECT_EQ(ile(s, "height: 22.850mm"), 24);
  EXPECT_EQ(ile(s, "rect("), 31);
  EXPECT_EQ(ile(s, "box(width: "), 4);
  auto box = [](const char* dx, const char* dy, const char* w, const char* pt) {
    return std::string("#place(top + left, dx: ") + dx + "mm, dy: " + dy + "mm, box(width: " + w +
           "mm)[#set text(size: " + pt +
           "pt, fill: cmyk(0%, 0%, 0%, 100%), tracking: 0.02em, top-edge: \"cap-height\", bottom-edge: "
           "\"baseline\")\n#align(center)[";
  };
  // The first digit stands left of the bars. The other two groups are 42 modules wide (13.86 mm)
  // and start at modules 14 and 61, right after the start and middle guards.
  EXPECT_NE(s.find(box("0.000", "27.200", "2.904", "8.20") + "9]])"), std::string::npos);
  EXPECT_NE(s.find(box("4.620", "27.200", "13.860", "8.20") + "788301]])"), std::string::npos);
  EXPECT_NE(s.find(box("20.130", "27.200", "13.860", "8.20") + "000004]])"), std::string::npos);
  EXPECT_NE(s.find(box("0.000", "1.300", "37.290", "7.60") + "ISBN 978-83-01-00000-4]])"), std::string::npos);
  // Every bar is a whole number of modules, one to four wide.
  for (const std::string& x : l) {
    // The offset 12 is the length of the searched text, and stod stops at "mm". The white field is
    // skipped by its colour, as its 113 modules would break the limit of four.
    std::size_t p = x.find("rect(width: ");
    if (p == std::string::npos || x.find("fill: cmyk(0%, 0%, 0%, 100%)") == std::string::npos) continue;
    double w = std::stod(x.substr(p + 12));
    double m = w / 0.33;
    EXPECT_NEAR(m, std::round(m), 1e-9) << x;
    EXPECT_GE(m, 1 - 1e-9);
    EXPECT_LE(m, 4 + 1e-9);
  }
}

TEST(KodTypst, SmallerWithoutFieldAndOffset) {
  std::string s = k::typst_kod("9780306406157", "ISBN 978-0-306-40615-7", 10, 20, 0.8, false);
  std::vector<std::string> l = linie(s);
  // One fewer than at full size with the field, since the white rectangle is left out.
  EXPECT_EQ(ile(s, "rect("), 30);
  EXPECT_EQ(ile(s, "cmyk(0%, 0%, 0%, 0%)"), 0);
  EXPECT_EQ(l[1].rfind("#place(top + left, dx: ", 0), 0u);
  // Type shrinks with the code: 0.8 × 8.2 pt for the three digit groups, 0.8 × 7.6 pt for the ISBN
  // line.
  EXPECT_EQ(ile(s, "size: 6.56pt"), 3);
  EXPECT_EQ(ile(s, "size: 6.08pt"), 1);
  // The module at 80 % is 0.264 mm; the start guard stands 11 modules in from x.
  EXPECT_NE(s.find("dx: 12.9040mm, dy: 23.360mm, rect(width: 0.2640mm"), std::string::npos);
  // The user's own "ISBN" is not printed twice.
  EXPECT_EQ(ile(s, "ISBN"), 1);
}

TEST(KodPdf, BlankIsbnWritesNothing) {
  tarvo::util::TempDir tmp("kod-");
  fs::path cel = tmp.path() / "nowy" / "kod.pdf";
  for (const char* isbn : {"", "  ", "978-83-01-00000-2"}) {
    ojson r = k::zapisz_kod_pdf(isbn, cel);
    EXPECT_EQ(r, ojson({{"blad", k::BLAD_ISBN}}));
  }
  // A refused ISBN must be turned down before the target's folder is made.
  EXPECT_FALSE(fs::exists(tmp.path() / "nowy"));
}

// The barcode PDF rendered at 300 dpi reads back as the ISBN's EAN-13, and its page is the code field.
TEST(KodPdf, DecodesBackWithZbar) {
  fs::path zbar = tarvo::util::find_program("zbarimg");
  ASSERT_FALSE(zbar.empty()) << "zbarimg comes with zbar-tools (scripts/setup)";
  tarvo::util::TempDir tmp("kod-");
  struct {
    const char* isbn;
    double skala;
    const char* ean;
    double w, h;
  } przypadki[] = {
      {"978-83-01-00000-4", 1.0, "9788301000004", 37.29, 29.2},
      {"83-01-00000-7", 0.8, "9788301000004", 29.832, 23.36},
      {"0-306-40615-2", 1.0, "9780306406157", 37.29, 29.2},
      {"ISBN 978-0-306-40615-7", 0.8, "9780306406157", 29.832, 23.36},
  };
  int n = 0;
  for (const auto& c : przypadki) {
    // The folder is not created here, so the call under test has to make it.
    fs::path pdf = tmp.path() / "kody" / ("kod" + std::to_string(n++) + ".pdf");
    ojson r = k::zapisz_kod_pdf(c.isbn, pdf, c.skala);
    ASSERT_EQ(r.value("ean", ""), c.ean) << r.dump();
    EXPECT_EQ(r["plik"], pdf.string());
    EXPECT_EQ(r["mm"], ojson::array({c.w, c.h}));
    auto doc = tarvo::util::pdf::Document::open(pdf);
    ASSERT_EQ(doc.page_count(), 1);
    EXPECT_NEAR(doc.page_size(0).width * 25.4 / 72, c.w, 0.01);
    EXPECT_NEAR(doc.page_size(0).height * 25.4 / 72, c.h, 0.01);
    std::string tekst;
    // Characters beyond ASCII are dropped, so the cast to char loses nothing.
    for (const auto& ch : doc.text_page(0).chars)
      if (ch.c < 128) tekst += static_cast<char>(ch.c);
    EXPECT_NE(tekst.find(c.ean), std::string::npos) << tekst;
    EXPECT_EQ(ile(tekst, "ISBN"), 1) << tekst;
    EXPECT_NE(tekst.find(tarvo::core::isbn::check(c.isbn).formatted.substr(c.isbn[0] == 'I' ? 5 : 0)),
              std::string::npos)
        << tekst;
    tarvo::util::pdf::RenderOptions ro;
    // Scale 1 is 72 dpi. At 300 dpi the smallest module, 0.264 mm, still covers about 3.1 pixels.
    ro.scale = 300.0 / 72;
    // The picture lies outside the kody folder and is overwritten by each case, so it does not
    // disturb the final check for leftovers.
    fs::path png = tmp.path() / "kod.png";
    tarvo::util::write_atomic(png, doc.render(0, ro).png());
    tarvo::util::RunResult z = tarvo::util::run_process({zbar.string(), "-q", png.string()});
    // The whole output is compared, so an extra code read from the page fails as well as a missing
    // one.
    EXPECT_EQ(z.out, std::string("EAN-13:") + c.ean + "\n") << c.isbn << " " << c.skala << z.err;
  }
  // Only the PDFs are left: the temporary sources are gone.
  for (const auto& e : fs::directory_iterator(tmp.path() / "kody")) EXPECT_EQ(e.path().extension(), ".pdf") << e.path();
}
