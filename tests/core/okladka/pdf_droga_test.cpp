#include <gtest/gtest.h>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/sklad/typst_out.hpp"
#include "core/okladka/grafika.hpp"
#include "obrazy.hpp"
#include "pdfy.hpp"
#include "util/files.hpp"
#include "util/pdf.hpp"
#include "core/okladka/pdf_droga_detail.hpp"

namespace o = tarvo::core::okladka;
namespace t = tarvo::test_okladka;
namespace fs = std::filesystem;

namespace {

const char* NOTA_RGB =
    "PDF ma kolory RGB — zamieniony w obraz 300 dpi w CMYK. Napisy staną się pikselami; lepiej poproś grafika o PDF w "
    "CMYK (np. PDF/X-1a).";
const char* NOTA_PRZEZR =
    "PDF używa przezroczystości, której PDF/X-3 nie dopuszcza — zamieniony w obraz 300 dpi w CMYK. Lepiej poproś "
    "grafika o PDF/X-1a (przezroczystość spłaszczona).";
const char* NOTA_SPOT =
    "Kolor dodatkowy „Pantone” zostaje w pliku jako osobna farba — zapytaj drukarnię, czy wydrukuje go osobną farbą, "
    "czy zamieni na CMYK.";
const char* NOTA_WEKTOR = "PDF w CMYK — wstawiony bez zmian, jako wektor.";

// A 100 × 50 mm page typeset by Typst with the given fill colour.
fs::path z_typsta(const fs::path& dir, const std::string& nazwa, const std::string& kolor) {
  fs::path typ = dir / (nazwa + ".typ");
  tarvo::util::write_atomic(typ, "#set page(width: 100mm, height: 50mm, margin: 0pt, fill: " + kolor +
                                     ")\n#set text(fill: " + kolor +
                                     ")\n#rect(width: 50%, height: 50%, fill: " + kolor + ")\n");
  fs::path pdf = dir / (nazwa + ".pdf");
  tarvo::core::export_::kompiluj(typ, pdf);
  return pdf;
}

std::vector<std::string> teksty(const o::Przygotowana& p) {
  std::vector<std::string> v;
  for (const auto& u : p.uwagi) v.push_back(u.tekst);
  return v;
}

}  // namespace

TEST(PdfCut, BoxesBleedAndRotation) {
  tarvo::util::TempDir tmp("pdf-");
  fs::path cel = tmp.path() / "cel.pdf";
  using P = std::pair<double, double>;
  struct {
    std::string strona;
    double spad;
    P want;
  } przypadki[] = {
      {"/MediaBox [0 0 200 100]", 3, {70.6, 35.3}},
      {"/MediaBox [0 0 200 100] /TrimBox [10 10 190 90] /CropBox [20 20 30 30] /ArtBox [0 0 1 1]", 3, {69.5, 34.2}},
      {"/MediaBox [0 0 200 100] /TrimBox [5 5 195 95] /BleedBox [0 0 200 100]", 3, {70.6, 35.3}},
      {"/MediaBox [0 0 200 100] /TrimBox [10 10 190 90]", 0, {63.5, 28.2}},
      {"/MediaBox [0 0 200 100] /Rotate 90", 0, {35.3, 70.6}},
      {"/MediaBox [0 0 200 100] /Rotate 270", 0, {35.3, 70.6}},
      {"/MediaBox [0 0 200 100] /Rotate -90", 0, {35.3, 70.6}},
      {"/MediaBox [0 0 200 100] /Rotate 180", 0, {70.6, 35.3}},
  };
  for (const auto& c : przypadki) {
    fs::path zr = tmp.path() / "zr.pdf";
    t::jedna_strona(zr, "0 0 0 1 k", "<< >>", c.strona);
    EXPECT_EQ(o::_przytnij_pdf(zr, cel, c.spad), c.want) << c.strona;
    QPDF q;
    q.processFile(cel.c_str());
    QPDFObjectHandle s = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    for (const char* k : {"/CropBox", "/BleedBox", "/TrimBox", "/ArtBox"}) EXPECT_FALSE(s.hasKey(k)) << k;
    EXPECT_EQ(s.hasKey("/Rotate"), c.strona.find("Rotate") != std::string::npos);
  }
  // Only the first of three pages is kept.
  fs::path trzy = tmp.path() / "trzy.pdf";
  t::zapisz_pdf(trzy, {t::obj("<< /Type /Catalog /Pages 2 0 R >>"),
                       t::obj("<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 100 100] >>"),
                       t::obj("<< /Type /Page /Parent 2 0 R >>"),
                       t::obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>"),
                       t::obj("<< /Type /Page /Parent 2 0 R >>")});
  EXPECT_EQ(o::_przytnij_pdf(trzy, cel, 0), (P{35.3, 35.3}));
  EXPECT_EQ(tarvo::util::pdf::Document::open(cel).page_count(), 1);

  // The first page in the tree's order, past an empty branch, keeps what it inherits from a
  // middle node and the catalogue's optional content; its annotations stay behind.
  fs::path drzewo = tmp.path() / "drzewo.pdf";
  t::zapisz_pdf(
      drzewo,
      {t::obj("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [9 0 R] /D << /Order [9 0 R] >> >> "
              "/Outlines 10 0 R >>"),
       t::obj("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"),
       t::obj("<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 >>"),
       t::obj("<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 /MediaBox [0 0 144 72] "
              "/Resources << /ColorSpace << /C /DeviceCMYK >> >> /Rotate 90 >>"),
       t::obj("<< /Type /Page /Parent 4 0 R /Contents 7 0 R /Annots [8 0 R] >>"),
       t::obj("<< /Type /Page /Parent 4 0 R /MediaBox [0 0 10 10] >>"), t::stream("<< >>", "/C cs 1 sc 0 0 10 10 re f"),
       t::obj("<< /Type /Annot /Subtype /Text /Rect [0 0 5 5] /P 5 0 R >>"), t::obj("<< /Type /OCG /Name (warstwa) >>"),
       t::obj("<< /Type /Outlines /Count 0 >>")});
  EXPECT_EQ(o::_przytnij_pdf(drzewo, cel, 0), (P{25.4, 50.8}));
  QPDF q;
  q.processFile(cel.c_str());
  auto strony = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(strony.size(), 1u);
  QPDFObjectHandle s = strony[0].getObjectHandle();
  EXPECT_EQ(s.getKey("/Rotate").getIntValue(), 90);
  EXPECT_TRUE(s.getKey("/Resources").getKey("/ColorSpace").hasKey("/C"));
  EXPECT_FALSE(s.hasKey("/Annots"));
  EXPECT_TRUE(q.getRoot().getKey("/OCProperties").getKey("/OCGs").isArray());
  EXPECT_FALSE(q.getRoot().hasKey("/Outlines"));
}

TEST(PdfRoad, VectorKeptRasterRendered) {
  tarvo::util::TempDir tmp("pdf-");
  fs::path kat = tmp.path() / "wyniki";
  fs::create_directories(kat);
  o::Pole pole{100, 50};

  // CMYK from Typst: kept as vector, with the one note.
  fs::path cmyk = z_typsta(tmp.path(), "cmyk", "cmyk(10%, 20%, 30%, 0%)");
  EXPECT_EQ(o::kolory_pdf(cmyk), (std::set<std::string>{"CMYK"}));
  o::Przygotowana w = o::_przygotuj_pdf(cmyk, pole, kat, "w", 0);
  EXPECT_TRUE(w.wektor);
  EXPECT_EQ(w.plik, kat / "w.pdf");
  EXPECT_EQ(w.podglad, kat / "w_podglad.jpg");
  EXPECT_EQ(teksty(w), std::vector<std::string>{NOTA_WEKTOR});
  EXPECT_FALSE(w.dpi);
  // Vectors are measured as the print check measures a page: the fill's 60 % everywhere.
  ASSERT_TRUE(w.tac_max && w.tac_ponad);
  EXPECT_NEAR(*w.tac_max, 60.0, 1.0);
  EXPECT_EQ(*w.tac_ponad, 0.0);
  EXPECT_EQ(w.rozmiar_mm, std::make_pair(100.0, 50.0));
  EXPECT_EQ(w.obszar, w.obraz_mm);
  EXPECT_DOUBLE_EQ(*w.proporcje, 2.0);
  o::Obraz pv = o::otworz(*w.podglad);
  EXPECT_EQ(pv.tryb, tarvo::util::image::TrybObrazu::rgb);
  EXPECT_NEAR(pv.szer, 100 / 25.4 * 96, 1.5);

  // RGB from Typst: rendered at 300 dpi and sent down the raster road; the copy is gone.
  fs::path rgb = z_typsta(tmp.path(), "rgb", "rgb(\"#d04010\")");
  o::Przygotowana r = o::_przygotuj_pdf(rgb, pole, kat, "r", 0);
  EXPECT_FALSE(r.wektor);
  EXPECT_EQ(r.plik, kat / "r.jpg");
  EXPECT_FALSE(fs::exists(kat / "r.pdf"));
  ASSERT_FALSE(r.uwagi.empty());
  EXPECT_EQ(r.uwagi[0], (o::Uwaga{o::Poziom::uwaga, NOTA_RGB}));
  EXPECT_EQ(r.uwagi.size(), 1u);  // 300 dpi, the field's own size: nothing more to say
  EXPECT_NEAR(*r.dpi, 300, 0.5);
  EXPECT_TRUE(r.tac_max);
  o::Obraz druk = o::otworz(*r.plik);
  EXPECT_EQ(druk.tryb, tarvo::util::image::TrybObrazu::cmyk);
  EXPECT_NEAR(druk.szer, 1181, 1);

  // Preview mode: rendered at 110 dpi, counted as 300 dpi, the same notes.
  o::Przygotowana rp = o::_przygotuj_pdf(rgb, pole, kat, "rp", 0, std::nullopt, true);
  EXPECT_EQ(teksty(rp), teksty(r));
  EXPECT_EQ(rp.plik, rp.podglad);
  EXPECT_NEAR(o::otworz(*rp.plik).szer, 100 / 25.4 * 110, 1.5);
  EXPECT_NEAR(*rp.dpi, 300, 1);
  EXPECT_FALSE(rp.tac_max);

  // A smaller PDF in a larger field earns the resolution note of a small picture.
  o::Przygotowana duze = o::_przygotuj_pdf(rgb, {200, 100}, kat, "duze", 0);
  EXPECT_EQ(teksty(duze).back(), "Grafika ma 150 dpi w rozmiarze druku — drukarnie wymagają 300 dpi.");
}

// A CMYK page whose text names a font the file does not carry is drawn, not placed: kept as
// vector the cover would reach the printer with the font unembedded. The font is still named.
TEST(PdfRoad, UnembeddedFontIsDrawnAndNamed) {
  tarvo::util::TempDir tmp("pdf-");
  fs::path kat = tmp.path() / "wyniki";
  fs::create_directories(kat);
  const fs::path pdf = tmp.path() / "napis.pdf";
  t::jedna_strona(pdf, "0.1 0.2 0.3 0 k 0 0 283.46 141.73 re f 0 0 0 1 k BT /F1 24 Tf 20 60 Td (Tytul) Tj ET",
                  "<< /Font << /F1 5 0 R >> >>", "/MediaBox [0 0 283.46 141.73]",
                  {t::obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")});
  o::Przygotowana p = o::_przygotuj_pdf(pdf, {100, 50}, kat, "n", 0);
  EXPECT_FALSE(p.wektor);
  ASSERT_TRUE(p.plik);
  EXPECT_EQ(o::otworz(*p.plik).tryb, tarvo::util::image::TrybObrazu::cmyk);
  bool nazwany = false;
  for (const o::Uwaga& u : p.uwagi)
    nazwany = nazwany || (u.poziom == o::Poziom::blad && u.tekst.find("Helvetica") != std::string::npos &&
                          u.tekst.find("napis.pdf") != std::string::npos);
  EXPECT_TRUE(nazwany) << ::testing::PrintToString(teksty(p));
  EXPECT_EQ(teksty(p).front(),
            "PDF nie zawiera swoich fontów — zamieniony w obraz 300 dpi w CMYK, napisy krojem zastępczym. Poproś "
            "grafika o PDF z osadzonymi fontami.");
}

TEST(PdfRoad, FamiliesDecide) {
  tarvo::util::TempDir tmp("pdf-");
  o::Pole pole{70.556, 35.278};
  struct {
    const char* co;
    std::string tresc, zasoby;
    std::vector<t::ObiektPdf> dalsze;
    bool wektor;
    std::vector<std::string> noty;
  } przypadki[] = {
      {"spot and CMYK",
       "/S cs 1 scn 0 0 200 100 re f 0 0 0 1 k",
       "<< /ColorSpace << /S [/Separation /Pantone /DeviceCMYK 5 0 R] >> >>",
       {t::obj("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>")},
       true,
       {NOTA_SPOT, NOTA_WEKTOR}},
      {"Lab only",
       "/L cs 50 0 0 sc 0 0 200 100 re f",
       "<< /ColorSpace << /L [/Lab << /WhitePoint [0.95 1 1.09] >>] >> >>",
       {},
       false,
       {NOTA_RGB}},
      {"transparency only",
       "/G gs 0 1 0 0 k 0 0 200 100 re f",
       "<< /ExtGState << /G << /ca 0.5 >> >> >>",
       {},
       false,
       {NOTA_PRZEZR}},
      {"blank page", "", "<< >>", {}, true, {NOTA_WEKTOR}},
  };
  int i = 0;
  for (const auto& c : przypadki) {
    fs::path zr = tmp.path() / ("z" + std::to_string(i) + ".pdf");
    t::jedna_strona(zr, c.tresc, c.zasoby, "/MediaBox [0 0 200 100]", c.dalsze);
    std::string nazwa = "n" + std::to_string(i++);
    o::Przygotowana p = o::_przygotuj_pdf(zr, pole, tmp.path(), nazwa, 3);
    EXPECT_EQ(p.wektor, c.wektor) << c.co;
    EXPECT_EQ(teksty(p), c.noty) << c.co;
    ASSERT_TRUE(p.plik) << c.co;
    EXPECT_EQ(p.plik->extension(), c.wektor ? ".pdf" : ".jpg") << c.co;
    EXPECT_EQ(fs::exists(tmp.path() / (nazwa + ".pdf")), c.wektor) << c.co;
  }
}

TEST(PdfRoad, InkOfCmykImagesAndLockedFiles) {
  tarvo::util::TempDir tmp("pdf-");
  // A: full ink and none (400 %, half the area above the limit); B: 303.9 %, all of it above; C: a
  // CMYK JPEG with the Adobe marker, decoded to its true ink.
  o::Obraz c = o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 16, 16, {10, 20, 30, 40});
  std::string jpg = t::zakoduj(c, ".jpg");
  fs::path zr = tmp.path() / "obrazy.pdf";
  t::jedna_strona(
      zr, "q /A Do /B Do /C Do Q 0 0 0 1 k", "<< /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /R 8 0 R >> >>",
      "/MediaBox [0 0 200 100]",
      {t::stream("<< /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>",
                 std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8)),
       t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK >>",
                 std::string("\xff\xff\xff\x0a", 4)),
       t::stream("<< /Subtype /Image /Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceCMYK "
                 "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0] >>",
                 jpg),
       t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>", "a")});
  std::vector<o::Obraz> obrazy = o::_obrazy_cmyk_pdf(zr);
  ASSERT_EQ(obrazy.size(), 3u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(obrazy[2].piksel(8, 8)[k], c.piksel(8, 8)[k], 2) << k;
  o::Przygotowana p = o::_przygotuj_pdf(zr, {70.556, 35.278}, tmp.path(), "p", 0);
  EXPECT_TRUE(p.wektor);
  EXPECT_EQ(p.tac_max, 400.0);
  EXPECT_EQ(p.tac_ponad, 100.0);

  // A vector front at 400 % with no picture in it is measured all the same.
  fs::path wektor = tmp.path() / "wektor400.pdf";
  t::jedna_strona(wektor, "1 1 1 1 k 0 0 200 100 re f", "<< >>", "/MediaBox [0 0 200 100]");
  o::Przygotowana pw = o::_przygotuj_pdf(wektor, {70.556, 35.278}, tmp.path(), "pw", 0);
  EXPECT_TRUE(pw.wektor);
  EXPECT_EQ(pw.tac_max, 400.0);
  ASSERT_TRUE(pw.tac_ponad);
  EXPECT_GT(*pw.tac_ponad, 95.0);  // all of it but the edges the render smooths

  // The largest valid CMYK page is drawn no finer than the preview's working copy, and a picture
  // too large to decode is told about the artwork, never as an error naming the work file.
  fs::path duza = tmp.path() / "duza.pdf";
  t::jedna_strona(duza, "0 0 0 1 k 0 0 14400 14400 re f", "<< >>", "/MediaBox [0 0 14400 14400]");
  o::Przygotowana pd = o::_przygotuj_pdf(duza, {100, 100}, tmp.path(), "duza", 0);
  EXPECT_TRUE(pd.wektor);
  EXPECT_LE(o::otworz(*pd.podglad).szer, o::PODGLAD_PX);
  EXPECT_EQ(pd.tac_max, 100.0);
  const fs::path obraz1e10 = fs::path(TARVO_SOURCE_DIR) / ".." / "shared" / "faults" / "okladka" / "img_1e10px_cmyk.pdf";
  if (fs::exists(obraz1e10)) {
    o::Przygotowana pi;
    ASSERT_NO_THROW(pi = o::_przygotuj_pdf(obraz1e10, {100, 100}, tmp.path(), "obraz1e10", 0));
    for (const auto& u : pi.uwagi) EXPECT_EQ(u.tekst.find("obraz1e10"), std::string::npos) << u.tekst;
  }

  // A page that would render above the pixel ceiling is reported like a damaged file.
  fs::path wielka = tmp.path() / "wielka.pdf";
  t::jedna_strona(wielka, "1 0 0 rg 0 0 10 10 re f", "<< >>", "/MediaBox [0 0 17000 17000]");
  o::Przygotowana wp = o::_przygotuj_pdf(wielka, {100, 100}, tmp.path(), "wielka", 0);
  EXPECT_FALSE(wp.plik);
  EXPECT_EQ(teksty(wp), std::vector<std::string>{"Nie mogę otworzyć PDF-a wielka.pdf — plik jest uszkodzony albo "
                                                 "zabezpieczony hasłem."});
  EXPECT_FALSE(fs::exists(tmp.path() / "wielka.pdf.jpg"));

  // A file that needs a password, and one that is no PDF.
  for (const char* nazwa : {"tajny.pdf", "zepsuty.pdf", "bez-stron.pdf"}) {
    fs::path f = tmp.path() / nazwa;
    if (std::string(nazwa) == "tajny.pdf")
      t::jedna_strona(f, "0 0 0 1 k", "<< >>", "/MediaBox [0 0 10 10]", {}, "haslo");
    else if (std::string(nazwa) == "bez-stron.pdf")
      t::zapisz_pdf(f, {t::obj("<< /Type /Catalog /Pages 2 0 R >>"), t::obj("<< /Type /Pages /Kids [] /Count 0 >>")});
    else
      tarvo::util::write_atomic(f, "%PDF-1.4\nśmieci");
    o::Przygotowana z = o::_przygotuj_pdf(f, {10, 10}, tmp.path(), "z", 0);
    EXPECT_FALSE(z.plik);
    EXPECT_EQ(z.uwagi,
              (std::vector<o::Uwaga>{{o::Poziom::blad, std::string("Nie mogę otworzyć PDF-a ") + nazwa +
                                                           " — plik jest uszkodzony albo zabezpieczony hasłem."}}));
  }
}

// A rasterised page keeps the inks its CMYK and grey content was set in: rendered straight into
// CMYK, not through RGB and back.
TEST(PdfRoad, RasterisedCmykKeepsItsInks) {
  tarvo::util::TempDir tmp("pdf-");
  // Four 50 pt columns of a 200 × 100 pt page (70.556 × 35.278 mm).
  const std::string kolumny = "0 0 0 1 k 0 0 50 100 re f 0.2 0.9 0.7 0.3 k 50 0 50 100 re f 0.5 g 100 0 50 100 re f ";
  struct {
    const char* co;
    std::string tresc, zasoby;
    std::string nota;
  } przypadki[] = {
      // K-only title and a spot colour beside RGB: the CMYK and grey columns keep their numbers,
      // the RGB one still goes through FOGRA39, drawn as a colour or as a picture.
      {"mixed with RGB", kolumny + "0 0.6 1 rg 150 0 50 100 re f", "<< >>", NOTA_RGB},
      {"mixed with an RGB picture", kolumny + "q 50 0 0 100 150 0 cm /Im Do Q", "<< /XObject << /Im 5 0 R >> >>",
       NOTA_RGB},
      {"CMYK under transparency", "/G gs " + kolumny, "<< /ExtGState << /G << /BM /Multiply >> >> >>", NOTA_PRZEZR},
  };
  int i = 0;
  for (const auto& c : przypadki) {
    fs::path zr = tmp.path() / ("z" + std::to_string(i) + ".pdf");
    t::jedna_strona(zr, c.tresc, c.zasoby, "/MediaBox [0 0 200 100]",
                    {t::stream("<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>",
                               std::string("\x00\x99\xff", 3))});
    const std::string nazwa = "n" + std::to_string(i++);
    o::Przygotowana p = o::_przygotuj_pdf(zr, {70.556, 35.278}, tmp.path(), nazwa, 0);
    ASSERT_FALSE(p.wektor) << c.co;
    ASSERT_TRUE(p.plik) << c.co;
    EXPECT_EQ(p.uwagi.at(0).tekst, c.nota) << c.co;
    o::Obraz druk = o::otworz(*p.plik);
    ASSERT_EQ(druk.tryb, tarvo::util::image::TrybObrazu::cmyk) << c.co;
    const int y = druk.wys / 2, w = druk.szer / 4;
    auto ink = [&](int kolumna) {
      const std::uint8_t* px = druk.piksel(kolumna * w + w / 2, y);
      return std::vector<int>{px[0], px[1], px[2], px[3]};
    };
    auto blisko = [](std::vector<int> a, std::vector<int> b) {
      for (int k = 0; k < 4; ++k)
        if (std::abs(a[k] - b[k]) > 3) return false;
      return true;
    };
    EXPECT_PRED2(blisko, ink(0), (std::vector<int>{0, 0, 0, 255})) << c.co;
    EXPECT_PRED2(blisko, ink(1), (std::vector<int>{51, 230, 179, 77})) << c.co;
    EXPECT_PRED2(blisko, ink(2), (std::vector<int>{0, 0, 0, 128})) << c.co;
    if (c.nota == NOTA_RGB) {
      o::Obraz fogra = o::do_cmyk(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::rgb, 1, 1, {0, 153, 255}));
      EXPECT_PRED2(blisko, ink(3), std::vector<int>(fogra.dane.begin(), fogra.dane.end())) << c.co;
    }
  }
}

// The preview of a PDF kept as vector shows how its CMYK prints, like every raster preview.
TEST(PdfRoad, VectorPreviewIsSoftProofed) {
  tarvo::util::TempDir tmp("pdf-");
  fs::path zr = tmp.path() / "cyjan.pdf";
  t::jedna_strona(zr, "1 0 0 0 k 0 0 200 100 re f", "<< >>");
  o::Przygotowana p = o::_przygotuj_pdf(zr, {70.556, 35.278}, tmp.path(), "c", 0, std::nullopt, true);
  ASSERT_TRUE(p.wektor);
  o::Obraz pv = o::otworz(*p.podglad);
  o::Obraz proof = o::soft_proof(o::Obraz::jednolity(tarvo::util::image::TrybObrazu::cmyk, 1, 1, {255, 0, 0, 0}));
  const std::uint8_t* px = pv.piksel(pv.szer / 2, pv.wys / 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[k], proof.dane[k], 3) << k;

  // The whole-artwork thumbnail of the drag handles too.
  std::optional<std::string> m = o::miniatura_calej(zr);
  ASSERT_TRUE(m);
  o::Obraz mi = o::otworz_bajty(*m);
  const std::uint8_t* q = mi.piksel(mi.szer / 2, mi.wys / 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], proof.dane[k], 3) << k;
}

// Pages and pictures at the edge of what PDF allows: a valid 14,400 pt page is rendered (no finer
// than its field needs) and never called damaged; a picture inside too large to decode is told
// about the artwork, not the work copy.
TEST(PdfRoad, LargestPageAndAPictureTooLargeToDecode) {
  tarvo::util::TempDir tmp("pdf-");
  fs::path kat = tmp.path() / "wyniki";
  fs::create_directories(kat);
  const o::Pole pole{154, 211};

  fs::path duza = tmp.path() / "duza.pdf";
  t::jedna_strona(duza, "0.9 0.4 0.1 rg 0 0 14400 14400 re f", "<< >>", "/MediaBox [0 0 14400 14400]");
  for (bool podglad : {false, true}) {
    SCOPED_TRACE(podglad ? "preview" : "print");
    o::Przygotowana p = o::_przygotuj_pdf(duza, pole, kat, podglad ? "dp" : "d", 0, std::nullopt, podglad);
    ASSERT_TRUE(p.plik) << testing::PrintToString(teksty(p));
    for (const auto& u : p.uwagi) {
      EXPECT_EQ(u.tekst.find("uszkodzony"), std::string::npos) << u.tekst;
      EXPECT_EQ(u.tekst.find(" dpi w rozmiarze druku"), std::string::npos) << u.tekst;  // fine enough
    }
    EXPECT_EQ(p.uwagi.at(0), (o::Uwaga{o::Poziom::uwaga, NOTA_RGB}));
  }

  fs::path obraz = tmp.path() / "obraz.pdf";
  t::jedna_strona(obraz, "q 420 0 0 595 0 0 cm /Im1 Do Q", "<< /XObject << /Im1 5 0 R >> >>", "/MediaBox [0 0 420 595]",
                  {t::stream("<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 >>",
                             std::string(4096, '\0'))});
  o::Przygotowana p = o::_przygotuj_pdf(obraz, pole, kat, "o", 0);
  EXPECT_FALSE(p.plik);
  ASSERT_EQ(p.uwagi.size(), 1u);
  EXPECT_EQ(p.uwagi[0].poziom, o::Poziom::blad);
  EXPECT_EQ(p.uwagi[0].tekst.rfind("Nie mogę zamienić PDF-a obraz.pdf w obraz", 0), 0u) << p.uwagi[0].tekst;
  EXPECT_EQ(p.uwagi[0].tekst.find(kat.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(kat / "o.pdf"));
}

// Artwork within every count of the content walk that would still take hours to draw is stopped
// at the drawing's time bound and refused about the artwork itself, with nothing left behind.
TEST(PdfRoad, ArtworkSlowToDrawIsRefusedNamingIt) {
  tarvo::util::TempDir tmp("pdf-");
  fs::path kat = tmp.path() / "wyniki";
  fs::create_directories(kat);
  fs::path wolna = tmp.path() / "wolna.pdf";
  t::wolna_strona(wolna, 4, 1000);
  o::Przygotowana p = o::_przygotuj_pdf(wolna, o::Pole{154, 211}, kat, "w", 0, std::nullopt, true);
  EXPECT_FALSE(p.plik);
  ASSERT_EQ(p.uwagi.size(), 1u) << testing::PrintToString(teksty(p));
  EXPECT_EQ(p.uwagi[0].poziom, o::Poziom::blad);
  EXPECT_EQ(p.uwagi[0].tekst,
            "wolna.pdf: Strona PDF-a rysuje się za długo: ponad 5 s (tak bywa z formami rysującymi formy albo "
            "wzorkiem z milionów kafelków). Poproś grafika o PDF spłaszczony albo o obraz TIFF/JPG 300 dpi.");
  EXPECT_TRUE(fs::is_empty(kat));
  // Another field or the save refuses the same file as it was found.
  o::Przygotowana znow = o::_przygotuj_pdf(wolna, o::Pole{16, 211}, kat, "g", 3);
  EXPECT_FALSE(znow.plik);
  EXPECT_EQ(teksty(znow), teksty(p));
}
