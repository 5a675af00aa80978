/*
 * Checks the Typst source built for a book cover and the steps that turn it into a print-ready
 * PDF. The first tests compare generated text with exact strings: crop and fold marks, rectangles,
 * clipped pictures, colours, then a whole document whose line count shows which parts were left
 * out. The later ones run real tools: a small PDF is altered with qpdf and passed through _pdfx,
 * and a short source is compiled to PNG and PDF in a work folder. Expected colours come from
 * Little CMS or the program's own soft proof, so they follow the installed profile. The last test
 * forks a child to obtain a process number that is no longer in use.
 */
#include <gtest/gtest.h>

#include <lcms2.h>
#include <sys/wait.h>
#include <unistd.h>

// The qpdf headers read this macro, so it has to be defined above the first of them.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "../../support/typeset.hpp"
#include "core/okladka/kod.hpp"
#include "core/okladka/sklad.hpp"
#include "platform/zasoby.hpp"
#include "pdfx_checklist.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "core/okladka/zrodlo_detail.hpp"
#include "core/okladka/pdfx_detail.hpp"

using namespace tarvo;
using namespace tarvo::core::okladka;
using util::ojson;

namespace {

// Drops the one empty piece that a final newline leaves after splitting, so size() counts real
// lines and blank lines inside the text still count.
std::vector<std::string> lines(const std::string& s) {
  auto v = util::split(s, "\n");
  if (!v.empty() && v.back().empty()) v.pop_back();
  return v;
}

// Moves on by one character after a hit, so overlapping occurrences are counted too.
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// The layout of the worked marks example: page 388 × 229, bleed box (6, 6, 376, 217).
Uklad example_layout() {
  Uklad u;
  u.strona = Prost(0, 0, 388, 229);
  u.spad = Prost(6, 6, 376, 217);
  u.netto = Prost(9, 9, 370, 211);
  return u;
}

// FOGRA39 numbers of one sRGB pixel, straight from Little CMS with the shipped profile.
std::array<int, 4> lcms_cmyk(int r, int g, int b) {
  // Returns raw bytes from 0 to 255. Callers divide by 2.55 to get the percentages that Typst
  // prints, so 255 becomes 100.0.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE fogra = cmsOpenProfileFromFile(core::profil_icc()->c_str(), "r");
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, fogra, TYPE_CMYK_8, INTENT_PERCEPTUAL, 0);
  unsigned char in[3] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g), static_cast<unsigned char>(b)};
  unsigned char out[4];
  cmsDoTransform(t, in, out, 1);
  cmsDeleteTransform(t);
  cmsCloseProfile(fogra);
  cmsCloseProfile(srgb);
  return {out[0], out[1], out[2], out[3]};
}

}  // namespace

TEST(OkladkaZrodlo, Marks) {
  Uklad u = example_layout();
  auto m = lines(_znaczniki(u));
  ASSERT_EQ(m.size(), 8u);
  // The line starts at x = 9, the trim edge, and runs from y = 2 to y = 6. It stops where the
  // bleed box begins, so no ink of the mark falls on the picture.
  EXPECT_EQ(m[0],
            "#place(top + left, dx: 9.000mm, dy: 2.000mm, line(length: 4.0mm, angle: 90deg, stroke: 0.25pt + "
            "cmyk(0%, 0%, 0%, 100%)))");
  EXPECT_EQ(m[4],
            "#place(top + left, dx: 2.000mm, dy: 9.000mm, line(length: 4.0mm, angle: 0deg, stroke: 0.25pt + "
            "cmyk(0%, 0%, 0%, 100%)))");
  // One fold adds two marks after the eight crop marks. They are shorter: the upper one runs from
  // 2.0 to 4.4 mm, and the lower one starts at 229 − 2 − 2.4 = 224.6 mm, which mirrors it at the
  // bottom of the page.
  u.zagiecia = {197.5};
  m = lines(_znaczniki(u));
  ASSERT_EQ(m.size(), 10u);
  EXPECT_NE(m[8].find("dx: 197.500mm, dy: 2.000mm, line(length: 2.4mm, angle: 90deg"), std::string::npos);
  EXPECT_NE(m[9].find("dx: 197.500mm, dy: 224.600mm, line(length: 2.4mm"), std::string::npos);
}

TEST(OkladkaZrodlo, PicturesRectangles) {
  EXPECT_EQ(_prostokat(Prost(6, 6, 376, 217), "cmyk(0%, 0%, 0%, 0%)"),
            "#place(top + left, dx: 6.000mm, dy: 6.000mm, rect(width: 376.000mm, height: 217.000mm, fill: "
            "cmyk(0%, 0%, 0%, 0%), stroke: none))\n");
  // The slot becomes a clipping box, and the picture's own rectangle is measured from that box's
  // corner, not from the page. Here a picture 50 mm wide sits 10 mm into a slot 100 mm wide.
  EXPECT_EQ(_obraz(Prost(6, 6, 100, 80), "./tyl-1.jpg", Prostokat{10, 0, 50, 80}),
            "#place(top + left, dx: 6.000mm, dy: 6.000mm, box(width: 100.000mm, height: 80.000mm, clip: true, "
            "place(top + left, dx: 10.000mm, dy: 0.000mm, image(\"./tyl-1.jpg\", width: 50.000mm, height: 80.000mm, "
            "fit: \"stretch\"))))\n");
  // A negative offset keeps its sign and its three decimals.
  EXPECT_NE(_obraz(Prost(-2.5, 0, 1, 1), "x.jpg", Prostokat{}).find("dx: -2.500mm"), std::string::npos);
}

TEST(OkladkaZrodlo, BackgroundColour) {
  // Anything that does not yield three hex pairs falls back to no ink. "#000" shows this best: it
  // has too few digits, so it prints as white and not as black. "#12345g" fails on its last digit.
  for (const char* white :
       {"#ffffff", "#FFFFFF", "ffffff", "##ffffff", "#fff", "#000", "#abcd", "", "zielony", "#12345g"})
    EXPECT_EQ(_cmyk_z_hex(std::string(white)), "cmyk(0%, 0%, 0%, 0%)") << white;
  // The colour arrives as JSON, so a value that is not a string must give the same fallback and
  // not an exception.
  EXPECT_EQ(_cmyk_z_hex(ojson(12)), "cmyk(0%, 0%, 0%, 0%)");
  auto c = lcms_cmyk(0x33, 0x66, 0x99);
  std::string want = "cmyk(";
  // Mirrors the expected output format: one decimal for each ink, with a comma and a space before
  // all but the first.
  for (int i = 0; i < 4; ++i)
    want += (i ? ", " : "") + util::format_fixed(c[static_cast<std::size_t>(i)] / 2.55, 1) + "%";
  want += ")";
  EXPECT_EQ(_cmyk_z_hex(std::string("#336699")), want);
  // Surrounding spaces are ignored, and digits after the sixth, such as an alpha pair, do not
  // change the colour.
  EXPECT_EQ(_cmyk_z_hex(std::string("  #336699 ")), want);
  EXPECT_EQ(_cmyk_z_hex(std::string("#336699ff")), want);
  // A pair cut short by the end holds what is left: "#33669" reads blue 0x9.
  auto d = lcms_cmyk(0x33, 0x66, 0x09);
  // Only the last ink is compared; the "%)" ties the match to the end of the cmyk(...) call.
  EXPECT_NE(_cmyk_z_hex(std::string("#33669")).find(util::format_fixed(d[3] / 2.55, 1) + "%)"), std::string::npos);
}

TEST(OkladkaZrodlo, WholeSource) {
  Okladka o;
  // The spine width feeds the page width: the front slot used below starts at 172.2 mm, which is
  // 154 + 18.2.
  o.grzbiet_drukarni = 18.2;
  const Uklad u = uklad_okladki(o);
  // Defaults: white background over the bleed box, marks last; no preview rectangle.
  std::string src = _zrodlo(o, u, {}, false, ".");
  auto l = lines(src);
  ASSERT_GE(l.size(), 4u);
  EXPECT_EQ(l[0], "// okładka — Tarvo");
  EXPECT_EQ(l[1], "#set page(width: 326.200mm, height: 223.000mm, margin: 0pt, fill: none)");
  EXPECT_EQ(l[2], "#set text(font: \"New Computer Modern\")");
  // _prostokat ends its text with a newline that lines() has removed, so the expected string is
  // cut to the same length.
  EXPECT_EQ(l[3], _prostokat(u.spad, "cmyk(0%, 0%, 0%, 0%)").substr(0, l[3].size()));
  // Three opening lines and the background make four, then come eight crop marks and two marks for
  // each fold.
  EXPECT_EQ(l.size(), 4u + 8u + 2u * u.zagiecia.size());

  // A failed slot is left out, in both modes; preview files in preview mode.
  Przygotowana ok, failed;
  ok.plik = "/work/x/tyl-7.jpg";
  ok.podglad = "/work/x/tyl-7_podglad.jpg";
  ok.obszar = Prostokat{0, 0, 160, 211};
  // The second slot holds a default-constructed picture with no file set, which is how a failed
  // preparation looks to _zrodlo.
  Grafiki g = {{"tyl", Slot{Prost(6, 6, 151, 211), ok}}, {"przod", Slot{Prost(172.2, 6, 148, 211), failed}}};
  src = _zrodlo(o, u, g, false, ".");
  EXPECT_EQ(count(src, "image("), 1u);
  // Only the file name of the prepared picture is kept and joined to the folder given as the last
  // argument, so the source does not contain /work/x.
  EXPECT_NE(src.find("image(\"./tyl-7.jpg\""), std::string::npos);
  src = _zrodlo(o, u, g, true, "grafiki");
  l = lines(src);
  // The preview first paints the whole page white in RGB, which the print source does not do.
  EXPECT_EQ(l[3], "#place(top + left, rect(width: 100%, height: 100%, fill: rgb(255, 255, 255), stroke: none))");
  EXPECT_NE(src.find("image(\"grafiki/tyl-7_podglad.jpg\""), std::string::npos);
  // The preview's background is the soft proof of the printed one.
  o.kolor_tla = "#336699";
  src = _zrodlo(o, u, {}, true, "grafiki");
  // Takes a single pixel through the same two steps, RGB to CMYK and back to screen colours, to
  // learn what the preview should show for this background.
  const Obraz proof =
      soft_proof(do_cmyk(Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 1, 1, {0x33, 0x66, 0x99})));
  const std::string rgb = "rgb(" + std::to_string(proof.dane[0]) + ", " + std::to_string(proof.dane[1]) + ", " +
                          std::to_string(proof.dane[2]) + ")";
  EXPECT_EQ(_ekran_z_hex(ojson("#336699")), rgb);
  EXPECT_NE(src.find(_prostokat(u.spad, rgb)), std::string::npos) << src;
  EXPECT_EQ(_ekran_z_hex(ojson(12)), "rgb(255, 255, 255)");
  o.kolor_tla = "#ffffff";

  // A spread picture: no background rectangle whatever the colour; marks off: the source ends with
  // the barcode.
  o.rozkladowka = "r.jpg";
  o.kolor_tla = "#336699";
  o.znaczniki = false;
  o.kod = true;
  o.isbn = "978-83-01-00000-4";
  src = _zrodlo(o, uklad_okladki(o), {}, false, ".");
  EXPECT_EQ(src.find("rect(width: 320.200mm"), std::string::npos);
  EXPECT_EQ(count(src, "line(length: 4.0mm"), 0u);
  auto [x, y] = pozycja_kodu(o, uklad_okladki(o));
  // The digits are passed without hyphens for the bars and with them for the printed text. The
  // check digit holds: 9 + 21 + 8 + 24 + 3 + 0 + 1 = 66, and 66 + 4 is a multiple of ten.
  EXPECT_TRUE(util::ends_with(src, kod::typst_kod("9788301000004", "978-83-01-00000-4", x, y, 1.0, true)));
  o.isbn = "978-83-01-00000-5";
  // With 5 as the check digit the sum is 71, so the barcode is dropped without an error. Only the
  // three opening lines remain, as there is no background, no picture and no marks.
  EXPECT_EQ(lines(_zrodlo(o, uklad_okladki(o), {}, false, ".")).size(), 3u);
}

TEST(OkladkaPdfx, BoxesIntentIdentification) {
  const Uklad u = example_layout();
  const auto b = ramka(u.strona, 229);
  // Millimetres become points, rounded to three decimals: 388 × 72 / 25.4 = 1099.843. The result
  // holds two corners, not a corner and a size. The inner parentheses keep the macro from
  // splitting the braces at their commas.
  EXPECT_EQ(b, (std::array<double, 4>{0, 0, 1099.843, 649.134}));
  // The right edge is 6 + 376 = 382 mm, or 1082.835 points, and the upper one is 6 + 217 = 223 mm,
  // or 632.126.
  EXPECT_EQ(ramka(u.spad, 229), (std::array<double, 4>{17.008, 17.008, 1082.835, 632.126}));
  EXPECT_EQ(ramka(u.netto, 229), (std::array<double, 4>{25.512, 25.512, 1074.331, 623.622}));

  util::TempDir dir("okladka-pdfx");
  const auto pdf = test_support::typeset(dir.path(), "c",
                                         "#set page(width: 388mm, height: 229mm, margin: 0pt)\n"
                                         "#place(rect(width: 10mm, height: 10mm, fill: cmyk(0%, 0%, 0%, 100%)))\n");
  {
    // A crop box, transparency groups and two earlier output intents, as other programs leave them.
    QPDF q;
    q.processFile(pdf.c_str());
    auto page = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle();
    page.replaceKey("/CropBox", QPDFObjectHandle::parse("[10 10 100 100]"));
    page.replaceKey("/Group", QPDFObjectHandle::parse("<< /S /Transparency /CS /DeviceRGB >>"));
    auto form = q.makeIndirectObject(QPDFObjectHandle::newStream(&q, "0 0 1 1 re f"));
    form.getDict().replaceKey("/Group", QPDFObjectHandle::parse("<< /S /Transparency >>"));
    // The writer keeps only objects reachable from the trailer, so the form is hung on the
    // catalogue. No page draws it, yet its /Group must be gone afterwards, as the check further
    // down shows.
    q.getRoot().replaceKey("/Unused", form);
    q.getRoot().replaceKey("/OutputIntents",
                           QPDFObjectHandle::parse("[<< /Type /OutputIntent /S /GTS_PDFA1 >> << /S /GTS_PDFX >>]"));
    const std::string out = (dir.path() / "d.pdf").string();  // the writer keeps the pointer
    QPDFWriter w(q, out.c_str());
    // Packs objects into object streams, a PDF 1.5 feature, so _pdfx has to cope with input of a
    // newer form than PDF/X-3 builds on.
    w.setObjectStreamMode(qpdf_o_generate);
    w.write();
  }
  const auto d = dir.path() / "d.pdf";
  _pdfx(d, u, "Las");
  test_support::expect_pdfx3(d, u, "Las — okładka");
  {
    QPDF q;
    q.processFile(d.c_str());
    EXPECT_FALSE(q.getRoot().getKey("/Unused").getDict().hasKey("/Group"));
  }
  // The same file is converted again and again from here on, so each later call works on the
  // output of the one before and has to replace its title. An empty title leaves just "Okładka",
  // with no dash.
  _pdfx(pdf, u, "");
  test_support::expect_pdfx3(pdf, u, "Okładka");
  // A pasted control character would make the XMP packet ill-formed.
  _pdfx(pdf, u, "Dwa\vwiersze\x01");
  test_support::expect_pdfx3(pdf, u, "Dwa wiersze — okładka");
  // The book's language wins over the one Typst wrote, once in the catalogue and once in XMP.
  _pdfx(pdf, u, "", "en");
  test_support::expect_pdfx3(pdf, u, "Okładka", "en");
  // A file that is no PDF stays as it was.
  const auto bad = dir.path() / "zly.pdf";
  test_support::write_bytes(bad, "to nie PDF");
  EXPECT_ANY_THROW(_pdfx(bad, u, ""));
  EXPECT_EQ(util::read_file(bad), "to nie PDF");
}

TEST(OkladkaPdfx, CompileToPngAndWorkFolders) {
  util::TempDir dir("okladka-komp");
  // Neither "nowy" nor "folder" exists yet. The object must outlive the reference taken from its
  // path below.
  const util::WorkFolder robocze = _robocze(dir.path() / "nowy" / "folder");
  const std::filesystem::path& work = robocze.path();
  EXPECT_TRUE(util::starts_with(work.filename().string(), ".tarvo-okladka-" + std::to_string(::getpid()) + "-"));
  // Two calls in one process must not share a folder, so the process number in the name is
  // followed by a part that differs.
  EXPECT_NE(_robocze(dir.path() / "nowy" / "folder").path(), work);
  const std::string src =
      "#set page(width: 50.8mm, height: 25.4mm, margin: 0pt)\n#rect(width: 10mm, fill: "
      "cmyk(0%, 0%, 0%, 100%))\n";
  auto png = _kompiluj(src, work, 150.0);
  ASSERT_TRUE(png.has_value());
  // The PNG signature opens with a byte that is not a letter, so the three letters start at index
  // 1.
  EXPECT_EQ(png->substr(1, 3), "PNG");
  // 2 × 1 inch at 150 ppi.
  auto be32 = [&](std::size_t at) {
    // The casts to unsigned char stop bytes of 128 and above from being sign-extended and spilling
    // into the higher bytes.
    return (static_cast<unsigned char>((*png)[at]) << 24) | (static_cast<unsigned char>((*png)[at + 1]) << 16) |
           (static_cast<unsigned char>((*png)[at + 2]) << 8) | static_cast<unsigned char>((*png)[at + 3]);
  };
  // Eight bytes of signature, four of chunk length and four of chunk type put the width at byte 16
  // and the height at byte 20.
  EXPECT_EQ(be32(16), 300u);
  EXPECT_EQ(be32(20), 150u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(work)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"okladka.typ"});  // no PDF is left behind
  // Without a resolution the result goes to the given path and nothing is returned; with one, the
  // PNG comes back as bytes.
  EXPECT_FALSE(_kompiluj(src, work, std::nullopt, work / "o.pdf").has_value());
  EXPECT_TRUE(std::filesystem::exists(work / "o.pdf"));
  EXPECT_THROW(_kompiluj("#nieznane()", work, std::nullopt, work / "p.pdf"), core::export_::TypstError);
}

// The work folders a killed run left beside the cover go at the next start; a living run's, and
// folders only named alike, stay.
TEST(OkladkaPdfx, WorkFoldersOfKilledRunsAreSwept) {
  util::TempDir dir("okladka-zamiatanie");
  pid_t dead = ::fork();
  // Leaves the child at once with _exit, so it runs none of the exit handlers and buffer flushes
  // it inherited from the test program.
  if (dead == 0) ::_exit(0);
  // Once the child has been waited for, its number belongs to no process. Until then it would
  // linger as a zombie, which still counts as existing.
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string left = ".tarvo-okladka-" + std::to_string(dead) + "-a1b2c3";
  const std::string alive = ".tarvo-okladka-1-a1b2c3";  // init never ends
  // Has the common prefix but no number followed by a dash, so no process can be read from it.
  const std::string other = ".tarvo-okladka-12ab";
  for (const auto& n : {left, alive, other}) {
    std::filesystem::create_directories(dir.path() / n / "grafiki");
    test_support::write_bytes(dir.path() / n / "grafiki" / "przod.jpg", "x");
  }
  {
    const util::WorkFolder robocze = _robocze(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / left));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / alive));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / other));
  }
  // The cover's own save sweeps the same way.
  std::filesystem::create_directories(dir.path() / left);
  core::okladka::zapisz(core::okladka::Okladka{}, dir.path() / "okladka.pdf");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / left));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "okladka.pdf"));
}
