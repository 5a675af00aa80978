// Page boxes and the conversion to PDF/X-3 with the real Ghostscript; results read back with qpdf
// and MuPDF.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <mupdf/fitz.h>
#include <random>
#include <thread>

#include "core/druk/otwarcie.hpp"
#include "core/druk/prepress.hpp"
#include "platform/zasoby.hpp"
#include "../../support/prepress_pdf_fixtures.hpp"
#include "../okladka/pdfy.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"
#include "util/process.hpp"
#include "../../support/env_var.hpp"
#include "core/druk/preflight_detail.hpp"
#include "core/druk/pdfx_detail.hpp"

namespace tarvo::core {
namespace {

using namespace fixtures;
using util::ojson;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Rect page_box(QPDFPageObjectHelper& page, const char* key) { return rect(page.getObjectHandle().getKey(key)); }

// A book of `pages` pages of 154 × 216 pt with a line of text each.
void write_book(const fs::path& pdf, int pages, bool object_streams) {
  PdfBuilder b;
  QPDFObjectHandle font = b.embedded_font();
  for (int i = 0; i < pages; ++i)
    b.page(pt(154), pt(216), "BT /F1 10 Tf 0 0 0 1 k 60 500 Td (Strona) Tj ET", resources_with(b, font));
  b.save(pdf, object_streams);
}

// ---------------------------------------------------------------------------------------------

TEST(PrepressBoxes, TrimInsetByTheBleedOnEveryPage) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "ksiazka.pdf";
  PdfBuilder b;
  b.page(pt(154), pt(216), "q Q");
  b.page(pt(110), pt(180), "q Q");
  b.save(src);

  ojson r = set_boxes(src, 3.0);
  EXPECT_EQ(r.dump(), ojson({{"ok", true}, {"trimbox_mm", {104.0, 174.0}}, {"spad_mm", 3.0}}).dump());

  QPDF q;
  q.processFile(src.c_str());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(pages.size(), 2u);
  const double b3 = 3.0 * 72 / 25.4;  // 8.503937... pt
  Rect t0 = page_box(pages[0], "/TrimBox");
  EXPECT_NEAR(t0.x0, b3, 1e-4);
  EXPECT_NEAR(t0.y0, b3, 1e-4);
  EXPECT_NEAR(t0.x1, pt(154) - b3, 1e-4);
  EXPECT_NEAR(t0.y1, pt(216) - b3, 1e-4);
  EXPECT_NEAR((t0.x1 - t0.x0) / 72 * 25.4, 148.0, 1e-4);
  Rect t1 = page_box(pages[1], "/TrimBox");
  EXPECT_NEAR(t1.x1, pt(110) - b3, 1e-4);
  for (auto& page : pages) {
    Rect media = page_box(page, "/MediaBox");
    for (const char* key : {"/BleedBox", "/CropBox"}) {
      Rect box = page_box(page, key);
      EXPECT_NEAR(box.x0, media.x0, 1e-4) << key;
      EXPECT_NEAR(box.y1, media.y1, 1e-4) << key;
      EXPECT_NEAR(box.x1, media.x1, 1e-4) << key;
    }
  }
}

// A file ending in a classic cross-reference table gets its boxes as an update appended to its
// bytes; one with object streams is rewritten. Either way qpdf, Ghostscript, Poppler and the
// printer's check all read the same boxes on every page.
TEST(PrepressBoxes, AppendedOrRewrittenEveryReaderTakesThem) {
  util::TempDir dir("prepress");
  const fs::path qpdf = util::find_program("qpdf"), gs = util::find_program("gs"),
                 pdfinfo = util::find_program("pdfinfo");
  ASSERT_FALSE(qpdf.empty() || gs.empty() || pdfinfo.empty());
  for (bool object_streams : {false, true}) {
    SCOPED_TRACE(object_streams ? "object streams" : "classic table");
    const fs::path src = dir.path() / "ksiazka.pdf";
    write_book(src, 3, object_streams);
    const std::string before = slurp(src);
    ASSERT_TRUE(set_boxes(src, 3.0).value("ok", false));
    const std::string after = slurp(src);
    EXPECT_EQ(after.compare(0, before.size(), before) == 0, !object_streams);

    util::RunResult check = util::run_process({qpdf.string(), "--check", src.string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    util::RunResult render =
        util::run_process({gs.string(), "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=nullpage", src.string()});
    EXPECT_EQ(render.exit_code, 0) << render.err;
    EXPECT_EQ(render.out + render.err, "");
    util::RunResult info = util::run_process({pdfinfo.string(), "-box", "-f", "1", "-l", "3", src.string()});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    for (const char* page : {"Page    1 TrimBox:", "Page    2 TrimBox:", "Page    3 TrimBox:"}) {
      const std::size_t at = info.out.find(page);
      ASSERT_NE(at, std::string::npos) << info.out;
      EXPECT_NEAR(std::strtod(info.out.c_str() + at + std::string(page).size(), nullptr), 8.50, 0.01) << info.out;
    }
    EXPECT_EQ(preflight(src)["informacje"]["spad_mm"], 3.0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ksiazka.pdf"});
    fs::remove(src);
  }
}

// A process killed while it appends the boxes leaves the file as it was or with a whole update:
// the new file is written beside and renamed over it, never appended to in place.
TEST(PrepressBoxes, KilledWhileAppendingLeavesTheOldFileOrTheNew) {
  util::TempDir dir("prepress");
  const fs::path src = dir.path() / "ksiazka.pdf";
  write_book(src, 400, false);
  const std::string before = slurp(src);
  std::mt19937 los(7);
  for (int i = 0; i < 12; ++i) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Update after update until killed, each whole one told; each is a file every reader takes.
      ::close(done[0]);
      try {
        for (;;) {
          set_boxes(src, 3.0);
          if (::write(done[1], "x", 1) != 1) break;
        }
      } catch (...) {
      }
      _exit(1);
    }
    ::close(done[1]);
    // Killed at a random moment of the third update, the second one timing it, however slow the
    // machine is.
    char c = 0;
    const bool one_whole = ::read(done[0], &c, 1) == 1;
    const auto first = std::chrono::steady_clock::now();
    const bool two_whole = one_whole && ::read(done[0], &c, 1) == 1;
    const auto one_update = std::chrono::steady_clock::now() - first;
    std::this_thread::sleep_for(std::uniform_real_distribution<double>(0.0, 1.0)(los) * one_update);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(done[0]);
    ASSERT_TRUE(two_whole && WIFSIGNALED(status)) << "the boxes could not be written";
    const std::string now = slurp(src);
    ASSERT_GT(now.size(), before.size()) << "kill " << i;
    ASSERT_EQ(now.compare(0, before.size(), before), 0) << "kill " << i;
    const OtwarciePdf o = sprawdz_otwarcie(src);
    EXPECT_EQ(o.blad, "") << "kill " << i;
    EXPECT_EQ(o.stron, 400) << "kill " << i;
  }
  // Only the killed calls' own temporary files are left beside (the print road's working folder
  // holds them and is swept).
  for (const std::string& n : names_in(dir.path()))
    EXPECT_TRUE(n == "ksiazka.pdf" || util::starts_with(n, "_tarvo-pdf-")) << n;
}

TEST(PrepressBoxes, ZeroBleedAndSeparateTarget) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "ksiazka.pdf";
  fs::path out = dir.path() / "ramki.pdf";
  PdfBuilder b;
  b.page(pt(148), pt(210), "q Q");
  b.save(src);
  std::string before = slurp(src);

  ojson r = set_boxes(src, 0.0, out);
  EXPECT_EQ(r.dump(), ojson({{"ok", true}, {"trimbox_mm", {148.0, 210.0}}, {"spad_mm", 0.0}}).dump());
  EXPECT_EQ(slurp(src), before);  // the source stays as it was
  QPDF q;
  q.processFile(out.c_str());
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0);
  Rect media = page_box(page, "/MediaBox");
  for (const char* key : {"/TrimBox", "/BleedBox", "/CropBox"}) {
    Rect box = page_box(page, key);
    EXPECT_NEAR(box.x1, media.x1, 1e-4) << key;
    EXPECT_NEAR(box.y1, media.y1, 1e-4) << key;
  }
  // An empty `out` means the source itself.
  EXPECT_TRUE(set_boxes(src, 1.0, fs::path()).value("ok", false));
  EXPECT_NE(slurp(src), before);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ksiazka.pdf", "ramki.pdf"}));
}

TEST(PrepressBoxes, BleedThatDoesNotFitChangesNothing) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "ksiazka.pdf";
  PdfBuilder b;
  b.page(pt(154), pt(216), "q Q");
  b.page(pt(5), pt(216), "q Q");  // a strip narrower than twice the bleed
  b.save(src);
  std::string before = slurp(src);
  struct Case {
    double bleed;
    const char* message;
  };
  for (Case c : {Case{3.0, "Spad 3 mm większy niż strona."},
                 {77.0, "Spad 77 mm większy niż strona."},
                 {2.5, "Spad 2,5 mm większy niż strona."},
                 {-1.0, "Spad −1 mm większy niż strona."}}) {
    ojson r = set_boxes(src, c.bleed);
    EXPECT_EQ(r.dump(), ojson({{"ok", false}, {"błąd", c.message}}).dump());
    EXPECT_EQ(slurp(src), before);
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ksiazka.pdf"});
}

TEST(PrepressBoxes, InheritedMediaBoxAndDocumentWithoutPages) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "dziedziczony.pdf";
  {
    PdfBuilder b;
    QPDFObjectHandle page = b.page(pt(154), pt(216), "q Q");
    page.removeKey("/MediaBox");
    b.pdf().getRoot().getKey("/Pages").replaceKey(
        "/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, pt(154), pt(216))));
    b.save(src);
  }
  ojson r = set_boxes(src, 3.0);
  EXPECT_EQ(r["trimbox_mm"].dump(), "[148.0,210.0]");
  QPDF q;
  q.processFile(src.c_str());
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0);
  EXPECT_TRUE(page.getObjectHandle().getKey("/MediaBox").isRectangle());
  EXPECT_NEAR(page_box(page, "/TrimBox").x0, 3.0 * 72 / 25.4, 1e-4);

  fs::path empty = dir.path() / "pusty.pdf";
  PdfBuilder().save(empty);
  EXPECT_EQ(set_boxes(empty, 3.0).dump(), ojson({{"ok", true}, {"spad_mm", 3.0}}).dump());

  EXPECT_ANY_THROW(set_boxes(dir.path() / "nie-ma.pdf", 3.0));
}

// ---------------------------------------------------------------------------------------------

TEST(PrepressPdfxDefinition, TextOfTheDefinitions) {
  std::string expected =
      "%!\n"
      "[ /Title (Lalka \\(tom I\\) a\\\\b) /GTS_PDFXVersion (PDF/X-3:2002) /Trapped /False /DOCINFO pdfmark\n"
      "[ /_objdef {icc_PDFX} /type /stream /OBJ pdfmark\n"
      "[ {icc_PDFX} <</N 4>> /PUT pdfmark\n"
      "[ {icc_PDFX} (/opt/tarvo/zasoby/icc/FOGRA39L_coated.icc) (r) file /PUT pdfmark\n"
      "[ /_objdef {OutputIntent_PDFX} /type /dict /OBJ pdfmark\n"
      "[ {OutputIntent_PDFX} <<\n"
      "  /Type /OutputIntent /S /GTS_PDFX\n"
      "  /OutputCondition (FOGRA39)\n"
      "  /OutputConditionIdentifier (FOGRA39)\n"
      "  /RegistryName (http://www.color.org)\n"
      "  /DestOutputProfile {icc_PDFX}\n"
      ">> /PUT pdfmark\n"
      "[ {Catalog} <</OutputIntents [ {OutputIntent_PDFX} ]>> /PUT pdfmark\n";
  EXPECT_EQ(_pdfx_definition("/opt/tarvo/zasoby/icc/FOGRA39L_coated.icc", "Lalka (tom I) a\\b", "FOGRA39"), expected);

  // Text that would end the string or the line stays inside it; other characters go as UTF-16BE.
  std::string odd = _pdfx_definition("/p/(x).icc", "a)\n] /Author (b", "FOGRA39");
  EXPECT_NE(odd.find("/Title (a\\)\\012] /Author \\(b) /GTS_PDFXVersion"), std::string::npos) << odd;
  EXPECT_NE(odd.find("[ {icc_PDFX} (/p/\\(x\\).icc) (r) file"), std::string::npos) << odd;
  std::string polish = _pdfx_definition("/p.icc", "Łódź 😀", "FOGRA39");
  EXPECT_NE(polish.find("/Title <FEFF014100F30064017A0020D83DDE00> /GTS_PDFXVersion"), std::string::npos) << polish;
}

TEST(PrepressPdfx, ProfileOfTheProgramFirst) {
  auto own = profil_icc("FOGRA39L_coated.icc");
  ASSERT_TRUE(own.has_value()) << "the program's zasoby/icc holds the profile";
  EXPECT_EQ(_icc(), own);
}

// ---------------------------------------------------------------------------------------------

// A small book as a typesetting program leaves it: pages 154 × 216 mm (148 × 210 with 3 mm bleed),
// an embedded font, text and rules in RGB, an RGB image, an ICC-based RGB image and a form drawn in RGB.
void write_rgb_book(const fs::path& path, int pages = 3) {
  PdfBuilder b;
  QPDFObjectHandle font = b.embedded_font();
  std::string srgb = slurp("/usr/share/color/icc/sRGB.icc");
  QPDFObjectHandle form = b.form("0.1 0.4 0.8 rg 0 0 100 100 re f");
  for (int i = 0; i < pages; ++i) {
    QPDFObjectHandle res = resources_with(
        b, font, {{"/Im1", b.image("/DeviceRGB", 3)}, {"/Im2", b.image(b.icc_space(3, "", srgb), 3)}, {"/Fm1", form}});
    b.page(pt(154), pt(216),
           "BT /F1 12 Tf 0.8 0 0 rg 60 500 Td (Rozdzial pierwszy) Tj ET\n"
           "BT /F1 10 Tf 0 0 0 rg 60 470 Td (Tekst strony " +
               std::to_string(i + 1) +
               ") Tj ET\n"
               "0 0.5 0 RG 2 w 60 450 m 300 450 l S\n"
               "q 100 0 0 100 60 300 cm /Im1 Do Q q 100 0 0 100 200 300 cm /Im2 Do Q\n"
               "q 1 0 0 1 60 150 cm /Fm1 Do Q\n",
           res);
  }
  b.save(path);
}

struct Rendered {
  int pages = 0;
  bool drawn = false;  // something other than white on the first page
  std::string error;
};

Rendered render_with_mupdf(const fs::path& path) {
  Rendered out;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  fz_document* doc = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(doc);
  fz_var(pix);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    doc = fz_open_document(ctx, path.c_str());
    out.pages = fz_count_pages(ctx, doc);
    pix = fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(0.5f, 0.5f), fz_device_rgb(ctx), 0);
    const unsigned char* s = fz_pixmap_samples(ctx, pix);
    std::size_t n = static_cast<std::size_t>(fz_pixmap_stride(ctx, pix)) * fz_pixmap_height(ctx, pix);
    for (std::size_t i = 0; i < n && !out.drawn; ++i) out.drawn = s[i] < 200;
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pix);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) { out.error = fz_caught_message(ctx); }
  fz_drop_context(ctx);
  return out;
}

// Everything that makes the file a PDF/X-3 file, checked with qpdf.
void expect_pdfx3(const fs::path& path, const std::string& title) {
  std::string raw = slurp(path);
  QPDF q;
  q.processFile(path.c_str());
  EXPECT_TRUE(q.getPDFVersion() == "1.3" || q.getPDFVersion() == "1.4") << q.getPDFVersion();
  EXPECT_EQ(raw.find("/ObjStm"), std::string::npos) << "no object streams";
  EXPECT_EQ(raw.find("/XRef"), std::string::npos) << "no cross-reference streams";

  QPDFObjectHandle intents = q.getRoot().getKey("/OutputIntents");
  ASSERT_TRUE(intents.isArray());
  ASSERT_EQ(intents.getArrayNItems(), 1);
  QPDFObjectHandle intent = intents.getArrayItem(0);
  EXPECT_EQ(intent.getKey("/S").getName(), "/GTS_PDFX");
  EXPECT_EQ(intent.getKey("/OutputConditionIdentifier").getUTF8Value(), "FOGRA39");
  EXPECT_EQ(intent.getKey("/RegistryName").getUTF8Value(), "http://www.color.org");
  QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
  ASSERT_TRUE(profile.isStream());
  EXPECT_EQ(profile.getDict().getKey("/N").getIntValue(), 4);
  auto data = profile.getStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), slurp(*_icc()))
      << "the FOGRA39 profile itself is embedded";

  QPDFObjectHandle info = q.getTrailer().getKey("/Info");
  ASSERT_TRUE(info.isDictionary());
  EXPECT_EQ(info.getKey("/GTS_PDFXVersion").getUTF8Value(), "PDF/X-3:2002");
  EXPECT_EQ(info.getKey("/Trapped").getName(), "/False");
  EXPECT_EQ(info.getKey("/CreationDate").getUTF8Value().rfind("D:", 0), 0u);
  EXPECT_EQ(info.getKey("/ModDate").getUTF8Value().rfind("D:", 0), 0u);
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), title);
  QPDFObjectHandle xmp = q.getRoot().getKey("/Metadata");
  if (xmp.isStream()) {
    auto x = xmp.getStreamData();
    std::string text(reinterpret_cast<const char*>(x->getBuffer()), x->getSize());
    EXPECT_NE(text.find("CreateDate"), std::string::npos);
    EXPECT_NE(text.find("ModifyDate"), std::string::npos);
  }

  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    QPDFObjectHandle dict = page.getObjectHandle();
    ASSERT_TRUE(dict.getKey("/TrimBox").isRectangle());
    ASSERT_TRUE(dict.getKey("/BleedBox").isRectangle());
    Rect media = rect(dict.getKey("/MediaBox"));
    Rect bleed = rect(dict.getKey("/BleedBox"));
    Rect trim = rect(dict.getKey("/TrimBox"));
    EXPECT_TRUE(inside(trim, bleed) && inside(bleed, media));
    // Every font the page uses carries its program.
    QPDFObjectHandle fonts = page.getAttribute("/Resources", false).getKey("/Font");
    if (fonts.isDictionary())
      for (const auto& key : fonts.getKeys()) {
        QPDFObjectHandle f = fonts.getKey(key);
        if (f.getKey("/Subtype").getName() == "/Type3") continue;
        QPDFObjectHandle desc = f.getKey("/FontDescriptor");
        if (f.getKey("/Subtype").getName() == "/Type0")
          desc = f.getKey("/DescendantFonts").getArrayItem(0).getKey("/FontDescriptor");
        ASSERT_TRUE(desc.isDictionary()) << key;
        EXPECT_TRUE(desc.hasKey("/FontFile") || desc.hasKey("/FontFile2") || desc.hasKey("/FontFile3")) << key;
      }
  }
  for (const auto& name : _color_spaces(path)) EXPECT_EQ(name.find("RGB"), std::string::npos) << name;
}

TEST(PrepressPdfx, RgbBookBecomesPdfx3) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "ksiazka.pdf";
  fs::path out = dir.path() / "druk.pdf";
  write_rgb_book(src);
  ASSERT_FALSE(preflight(src)["gotowy"].get<bool>());  // the source really is RGB

  ojson r = to_pdfx(src, out, "Lalka (tom I)", "FOGRA39", 3.0);
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  ojson expected = {{"plik", out.string()},
                    {"standard", "PDF/X-3"},
                    {"profil", "FOGRA39L_coated.icc"},
                    {"trimbox", {148.0, 210.0}},
                    {"spad_mm", 3.0},
                    {"rozmiar_kb", util::round_half_even(static_cast<double>(fs::file_size(out)) / 1024, 1)},
                    {"gotowy", true},
                    {"problemy", ojson::array()},
                    {"ostrzeżenia", ojson::array()}};
  EXPECT_EQ(r.dump(), expected.dump());
  expect_pdfx3(out, "Lalka (tom I)");

  ojson check = preflight(out);
  EXPECT_EQ(check["problemy"].dump(), "[]");
  EXPECT_EQ(check["ostrzeżenia"].dump(), "[]");
  EXPECT_EQ(check["informacje"]["przestrzeń"], "CMYK");
  EXPECT_EQ(check["informacje"]["spad_mm"], 3.0);
  EXPECT_EQ(check["informacje"]["netto_mm"].dump(), "[148.0,210.0]");
  EXPECT_EQ(check["informacje"]["strona_mm"].dump(), "[154.0,216.0]");
  EXPECT_EQ(check["informacje"]["stron"], 3);
  EXPECT_TRUE(check["gotowy"].get<bool>());

  Rendered m = render_with_mupdf(out);
  EXPECT_EQ(m.error, "");
  EXPECT_EQ(m.pages, 3);
  EXPECT_TRUE(m.drawn);
  // The definition file and Ghostscript's own output are gone.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"druk.pdf", "ksiazka.pdf"}));
}

// Another program's CMYK book whose text is in a four-colour black: the conversion's own answer
// says the file is not ready, with the check's reasons.
// Text in a black or grey of four inks, as word processors export it, is set in black ink alone;
// a rich-black area drawn after it and a coloured text keep their inks.
TEST(PrepressPdfx, FourColourTextComesOutInBlackInkAlone) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "z-worda.pdf";
  fs::path out = dir.path() / "druk.pdf";
  PdfBuilder b;
  b.page(pt(154), pt(216),
         "BT /F1 14 Tf 0.722 0.675 0.671 0.882 k 20 560 Td (TTTTTT) Tj ET 20 20 80 80 re f "
         "BT /F1 14 Tf /C cs 0.45 0.36 0.35 0.14 scn 20 500 Td (TTTTTT) Tj ET "
         "BT /F1 14 Tf 0 1 1 0 k 20 440 Td (TTTTTT) Tj ET",
         [&] {
           QPDFObjectHandle res = resources_with(b, b.embedded_font());
           res.replaceKey("/ColorSpace", b.parse("<< /C /DeviceCMYK >>"));
           return res;
         }());
  b.save(src);
  ASSERT_FALSE(_multi_ink_text_pages(src).empty());
  ojson r = to_pdfx(src, out, "", "FOGRA39", 3.0);
  ASSERT_TRUE(r.contains("plik")) << r.dump();
  EXPECT_EQ(r["gotowy"], true) << r.dump(2);
  EXPECT_TRUE(_multi_ink_text_pages(out).empty());

  // Highest value of each ink over a part of the page (points from the lower-left corner).
  const util::pdf::Document doc = util::pdf::Document::open(out);
  auto inks = [&](double x0, double y0, double x1, double y1) {
    util::pdf::RenderOptions o;
    o.cmyk = true;
    o.scale = 2;
    o.clip = util::pdf::Rect{x0, y0, x1, y1};  // the bleed moves no MediaBox
    const util::pdf::Pixmap px = doc.render(0, o);
    std::array<int, 4> mx{0, 0, 0, 0};
    for (std::size_t i = 0; i + 3 < px.samples.size(); i += 4)
      for (int c = 0; c < 4; ++c) mx[c] = std::max<int>(mx[c], px.samples[i + c]);
    return mx;
  };
  const auto black = inks(18, 556, 120, 576), grey = inks(18, 496, 120, 516), red = inks(18, 436, 120, 456);
  EXPECT_EQ(black[0] + black[1] + black[2], 0);
  EXPECT_GE(black[3], 250);
  EXPECT_EQ(grey[0] + grey[1] + grey[2], 0);
  EXPECT_GT(grey[3], 64);  // as light as the four-ink grey: far more than its 14 % of black
  EXPECT_LT(grey[3], 200);
  EXPECT_GE(red[1], 250);
  const auto area = inks(30, 30, 90, 90);
  EXPECT_NEAR(area[0], 0.722 * 255, 3);
  EXPECT_NEAR(area[3], 0.882 * 255, 3);
}

// What the conversion leaves that the check rejects (here a form's text in the four-colour black it
// inherits from the page) is said in the answer, as the check says it, and so are its warnings.
TEST(PrepressPdfx, AnswerSaysWhenTheCheckRejectsTheOutput) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "z-worda.pdf";
  fs::path out = dir.path() / "druk.pdf";
  PdfBuilder b;
  QPDFObjectHandle font = b.embedded_font();
  QPDFObjectHandle form = b.form("BT /F1 10 Tf 10 50 Td (Tekst) Tj ET", resources_with(b, font));
  b.page(pt(154), pt(216), "0.722 0.675 0.671 0.882 k q 1 0 0 1 40 400 cm /X Do Q 1 1 1 1 k 0 0 200 200 re f",
         resources_with(b, font, {{"/X", form}}));
  b.save(src);
  ojson r = to_pdfx(src, out, "", "FOGRA39", 3.0);
  ASSERT_TRUE(r.contains("plik")) << r.dump();
  ojson check = preflight(out);
  ASSERT_FALSE(check["gotowy"].get<bool>());
  EXPECT_EQ(r["gotowy"], false);
  EXPECT_EQ(r["problemy"], check["problemy"]);
  bool czern = false;
  for (const auto& p : r["problemy"])
    czern = czern || util::starts_with(p.get<std::string>(), "Czarny albo szary tekst jest złożony z kilku farb");
  EXPECT_TRUE(czern) << r.dump(2);
  // The ink over the paper's limit is a warning of the check, and said as well.
  EXPECT_EQ(r["ostrzeżenia"], check["ostrzeżenia"]);
  bool farba = false;
  for (const auto& w : r["ostrzeżenia"]) farba = farba || w.get<std::string>().find("Suma farb") != std::string::npos;
  EXPECT_TRUE(farba) << r.dump(2);
}

// Forms drawn tens of millions of times are refused before Ghostscript, which would spend a minute
// and most of a gigabyte flattening them into a file the check then refuses.
TEST(PrepressPdfx, FormsDrawnBeyondTheCountAreRefusedFirst) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "formy.pdf";
  test_okladka::formy_w_formach(src, 7);
  ojson r = to_pdfx(src, dir.path() / "druk.pdf", "", "FOGRA39", 0);
  EXPECT_TRUE(r["plik"].is_null()) << r.dump();
  EXPECT_EQ(r.value("błąd", "").rfind("formy.pdf: Strona PDF-a rysuje za dużo", 0), 0u) << r.dump();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"formy.pdf"});
}

TEST(PrepressPdfx, TitlesAndOutputOverItsSource) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "Lalka.tom-1.pdf";
  write_rgb_book(src, 1);
  fs::path a = dir.path() / "a.pdf";
  ojson r = to_pdfx(src, a);  // no title: the source's name without its last extension; no bleed
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  EXPECT_TRUE(r["trimbox"].is_null());
  EXPECT_TRUE(r["spad_mm"].is_null());
  expect_pdfx3(a, "Lalka.tom-1");

  fs::path b = dir.path() / "b.pdf";
  ASSERT_FALSE(to_pdfx(src, b, "Pan Tadeusz — Księga I (\\)").contains("błąd"));
  expect_pdfx3(b, "Pan Tadeusz — Księga I (\\)");

  // The output may be the source itself: it is read whole before it is replaced.
  r = to_pdfx(src, src, "Lalka", "FOGRA39", 3.0);
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  expect_pdfx3(src, "Lalka");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Lalka.tom-1.pdf", "a.pdf", "b.pdf"}));
}

TEST(PrepressPdfx, PercentInTheOutputPath) {
  util::TempDir dir("prepress");
  fs::path folder = dir.path() / "100%d";
  fs::create_directory(folder);
  fs::path src = folder / "ksiazka.pdf";
  write_rgb_book(src, 1);
  fs::path out = folder / "druk-%d.pdf";
  ojson r = to_pdfx(src, out, "", "FOGRA39", 3.0);
  ASSERT_FALSE(r.contains("błąd")) << r.dump();
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"druk-%d.pdf", "ksiazka.pdf"}));
}

TEST(PrepressPdfx, FailuresLeaveNothingBehind) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "ksiazka.pdf";
  fs::path out = dir.path() / "druk.pdf";
  write_rgb_book(src, 1);
  util::write_atomic(out, "earlier good file");

  // A bleed the pages cannot hold is refused before Ghostscript runs.
  for (double bleed : {80.0, -2.0}) {
    ojson r = to_pdfx(src, out, "", "FOGRA39", bleed);
    EXPECT_EQ(
        r.dump(),
        ojson({{"plik", nullptr}, {"błąd", "Spad " + util::format_float_pl(bleed) + " mm większy niż strona."}}).dump());
  }

  // Ghostscript's own failure answers the tail of what it said.
  fs::path junk = dir.path() / "nie-pdf.pdf";
  util::write_atomic(junk, std::string(5000, 'x'));
  ojson r = to_pdfx(junk, out);
  ASSERT_TRUE(r.contains("błąd")) << r.dump();
  EXPECT_TRUE(r["plik"].is_null());
  std::string message = r["błąd"].get<std::string>();
  EXPECT_FALSE(message.empty());
  EXPECT_LE(util::cp_length(message), 400u);

  EXPECT_EQ(slurp(out), "earlier good file");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"druk.pdf", "ksiazka.pdf", "nie-pdf.pdf"}));

  // The definition file cannot be written: the output's folder does not exist.
  EXPECT_ANY_THROW(to_pdfx(src, dir.path() / "brak" / "druk.pdf"));
}

// A source that opens only once repaired (cut short, overwritten with zeros, a stream that does not
// decode) or that is no PDF is refused before Ghostscript could repair it into a "PDF/X-3" with
// blank pages; the printer's check calls the same files not ready; nothing is written either way.
TEST(PrepressPdfx, DamagedSourcesAreRefusedAndNotReady) {
  util::TempDir dir("prepress");
  const fs::path whole = dir.path() / "whole.pdf";
  write_rgb_book(whole, 6);
  const std::string bytes = slurp(whole);
  const fs::path folder = dir.path() / "przypadki";
  fs::create_directories(folder);
  struct Case {
    std::string name, bytes;
    std::uintmax_t sparse_to = 0;  // then extended with a hole to this size
    const char* says;
  };
  const char* damaged = "jest uszkodzony albo niepełny";
  const fs::path bs = dir.path() / "bs.pdf";
  {
    PdfBuilder b;
    QPDFObjectHandle page = b.page(pt(148), pt(210), "");
    page.replaceKey("/Contents", b.stream(std::string(300, '\x55'), "<< /Filter /FlateDecode >>"));
    b.save(bs);
  }
  const std::vector<Case> cases = {
      {"90.pdf", bytes.substr(0, bytes.size() * 9 / 10), 0, damaged},
      {"50.pdf", bytes.substr(0, bytes.size() / 2), 0, damaged},
      {"10.pdf", bytes.substr(0, bytes.size() / 10), 0, damaged},
      {"zera.pdf", "", 20u << 20, "nie jest PDF-em"},
      {"strumien.pdf", slurp(bs), 0, damaged},
      // A huge damaged file is refused at once, not scanned for its objects.
      {"2gb.pdf", bytes.substr(0, bytes.size() * 9 / 10), 2ull << 30, damaged},
      {"tekst.pdf", "To nie jest PDF, tylko notatka.", 0, "nie jest PDF-em"},
  };
  const fs::path out = folder / "druk.pdf";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = folder / c.name;
    util::write_atomic(src, c.bytes);
    if (c.sparse_to) fs::resize_file(src, c.sparse_to);
    const auto t0 = std::chrono::steady_clock::now();
    ojson r = to_pdfx(src, out, "", "FOGRA39", 3.0);
    SCOPED_TRACE(std::to_string(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()) + " s");
    ASSERT_TRUE(r["plik"].is_null()) << r.dump();
    const std::string said = r["błąd"].get<std::string>();
    EXPECT_NE(said.find("„" + src.string() + "”"), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find("Ghostscript"), std::string::npos) << said;

    ojson check = preflight(src);
    EXPECT_FALSE(check["gotowy"].get<bool>()) << check.dump();
    EXPECT_EQ(check["problemy"].dump(), ojson::array({said}).dump());
    fs::remove(src);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});
  }

  // A missing source is named as well, in Polish.
  ojson r = to_pdfx(folder / "brak.pdf", out);
  EXPECT_EQ(r["błąd"], "Nie ma pliku „" + (folder / "brak.pdf").string() + "”. Sprawdź nazwę i folder pliku PDF.");

  // A file that opens cleanly but whose every page lost its content is no print file.
  const fs::path blank = folder / "puste.pdf";
  PdfBuilder blank_book;
  blank_book.page(pt(148), pt(210), "");
  blank_book.page(pt(148), pt(210), " \n");
  blank_book.save(blank);
  ojson check = preflight(blank);
  EXPECT_FALSE(check["gotowy"].get<bool>());
  EXPECT_NE(check["problemy"].dump().find("Żadna strona pliku nie ma treści"), std::string::npos) << check.dump();
}

TEST(PrepressPdfx, WithoutGhostscript) {
  util::TempDir dir("prepress");
  fs::path src = dir.path() / "ksiazka.pdf";
  write_rgb_book(src, 1);
  ojson r;
  {
    test_support::EnvVar path("PATH", dir.path().c_str());
    r = to_pdfx(src, dir.path() / "druk.pdf", "", "FOGRA39", 3.0);
  }
  EXPECT_EQ(
      r.dump(),
      ojson({{"plik", nullptr}, {"błąd", "Brak Ghostscriptu — bez niego nie da się zrobić PDF/X ani CMYK-a."}}).dump());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ksiazka.pdf"});
}

}  // namespace
}  // namespace tarvo::core
