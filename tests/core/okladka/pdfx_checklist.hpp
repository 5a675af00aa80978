/*
 * Asserts that a finished cover PDF meets a list of PDF/X-3 rules, going from the outside in: raw
 * header bytes and two command-line tools first, then the document parsed once by the qpdf
 * library, whose object tree serves the remaining checks. Those go through the file structure,
 * output intent, metadata, page boxes, every listed object and finally the operators of the page.
 * The caller supplies the expected layout, title and language. EXPECT lets the list run on after a
 * failure, while ASSERT leaves the function where later lines depend on the thing checked.
 */
#pragma once
// The printer's PDF/X-3 checklist for a finished cover, read back independently of the code that
// wrote it: qpdf for the structure, pdfinfo (poppler) for the subtype.
#include <gtest/gtest.h>

// Has to stand before the first qpdf header, which reads it. pdfy.hpp defines the same value, so a
// test may include both.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "core/okladka/geometria.hpp"
#include "core/serwis/about.hpp"
#include "core/okladka/sklad.hpp"
#include "core/okladka/grafika.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

namespace tarvo::test_support {

// Gives left, bottom, right, top in points. A missing or malformed box comes back as four times
// -1, so it fails the comparison with the layout as a mismatch instead of an exception.
inline std::array<double, 4> qpdf_box(QPDFObjectHandle page, const char* key) {
  QPDFObjectHandle b = page.getKey(key);
  if (!b.isRectangle()) return {-1, -1, -1, -1};
  auto r = b.getArrayAsRectangle();
  return {r.llx, r.lly, r.urx, r.ury};
}

// Undoes general-purpose filters such as Flate. The length is passed explicitly because the data
// may hold zero bytes, as a binary colour profile does.
inline std::string stream_text(QPDFObjectHandle s) {
  auto buf = s.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Operators used in a content stream.
class Operators : public QPDFObjectHandle::ParserCallbacks {
 public:
  // Each operator is kept once however often it occurs, so count() answers 0 or 1.
  std::set<std::string> seen;
  // Called by the parser for each object in the content. Operands are skipped, so a resource that
  // happens to be named /rg is not mistaken for the operator.
  void handleObject(QPDFObjectHandle obj) override {
    if (obj.isOperator()) seen.insert(obj.getOperatorValue());
  }
  void handleEOF() override {}
};

// An allow list: whatever is not recognised ends in false, including /DeviceRGB, /Lab, /Separation
// and /DeviceN.
inline bool allowed_space(QPDFObjectHandle cs) {
  if (cs.isName()) {
    const std::string n = cs.getName();
    return n == "/DeviceCMYK" || n == "/DeviceGray" || n == "/Pattern";
  }
  // The length is checked before any element is read. A one-element array such as [/DeviceCMYK] is
  // therefore refused.
  if (cs.isArray() && cs.getArrayNItems() >= 2 && cs.getArrayItem(0).isName()) {
    const std::string kind = cs.getArrayItem(0).getName();
    if (kind == "/ICCBased") {
      QPDFObjectHandle s = cs.getArrayItem(1);
      if (!s.isStream()) return false;
      QPDFObjectHandle n = s.getDict().getKey("/N");
      // One component is grey and four are CMYK; a three-component profile, as used for RGB, is
      // refused.
      return n.isInteger() && (n.getIntValue() == 1 || n.getIntValue() == 4);
    }
    // A palette is as good as its base: [/Indexed /DeviceRGB 1 ...] recurses into /DeviceRGB and
    // is refused.
    if (kind == "/Indexed" && cs.getArrayNItems() >= 2) return allowed_space(cs.getArrayItem(1));
  }
  return false;
}

// Checks every PDF/X-3 rule a printer's preflight applies to a cover; `u` gives the boxes.
inline void expect_pdfx3(const std::filesystem::path& pdf, const core::okladka::Uklad& u, const std::string& title,
                         const std::string& lang = "pl") {
  // Adds the file's path to each failure below, which matters when one test checks several covers.
  SCOPED_TRACE(pdf.string());
  const std::string bytes = util::read_file(pdf);
  EXPECT_EQ(bytes.substr(0, 8), "%PDF-1.4");

  const auto qpdf_bin = util::find_program("qpdf");
  // A missing tool fails the check rather than skipping it; the same holds for pdfinfo below.
  ASSERT_FALSE(qpdf_bin.empty());
  auto check = util::run_process({qpdf_bin.string(), "--check", pdf.string()});
  EXPECT_TRUE(check.ok()) << check.out << check.err;
  EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;
  // Even a clean exit is not enough: one warning on the error stream fails the cover.
  EXPECT_TRUE(check.err.empty()) << check.err;

  const auto pdfinfo = util::find_program("pdfinfo");
  ASSERT_FALSE(pdfinfo.empty());
  auto info_run = util::run_process({pdfinfo.string(), pdf.string()});
  EXPECT_NE(info_run.out.find("PDF/X-3:2003"), std::string::npos) << info_run.out;
  EXPECT_NE(info_run.out.find("PDF subtype:"), std::string::npos) << info_run.out;

  QPDF q;
  q.processFile(pdf.string().c_str());
  // No object or cross-reference streams: the classic table of PDF 1.4.
  for (QPDFObjectHandle obj : q.getAllObjects()) {
    if (!obj.isStream()) continue;
    QPDFObjectHandle type = obj.getDict().getKey("/Type");
    if (type.isName()) {
      EXPECT_NE(type.getName(), "/ObjStm");
      EXPECT_NE(type.getName(), "/XRef");
    }
  }
  // Searched from the end, because an incrementally updated file holds several and the last one is
  // in force.
  const auto startxref = bytes.rfind("startxref");
  ASSERT_NE(startxref, std::string::npos);
  // Skips the nine letters of "startxref". stoul passes over the line break, reads the digits and
  // stops at the next line, so "\n12345\n%%EOF" gives 12345.
  const std::size_t xref_at = std::stoul(bytes.substr(startxref + 9, 24));
  // The offset counts from the start of the file. With a cross-reference stream an object header
  // would stand here instead of the word "xref".
  EXPECT_EQ(bytes.substr(xref_at, 4), "xref");

  // Exactly one output intent, FOGRA39 with the shipped profile.
  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle intents = root.getKey("/OutputIntents");
  ASSERT_TRUE(intents.isArray());
  ASSERT_EQ(intents.getArrayNItems(), 1);
  QPDFObjectHandle oi = intents.getArrayItem(0);
  EXPECT_EQ(oi.getKey("/S").getName(), "/GTS_PDFX");
  EXPECT_EQ(oi.getKey("/OutputConditionIdentifier").getUTF8Value(), "FOGRA39");
  QPDFObjectHandle prof = oi.getKey("/DestOutputProfile");
  ASSERT_TRUE(prof.isStream());
  EXPECT_EQ(prof.getDict().getKey("/N").getIntValue(), 4);
  // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary profile.
  EXPECT_TRUE(stream_text(prof) == core::okladka::profil_bajty());

  // Identification in Info and XMP.
  QPDFObjectHandle info = q.getTrailer().getKey("/Info");
  ASSERT_TRUE(info.isDictionary());
  EXPECT_EQ(info.getKey("/GTS_PDFXVersion").getUTF8Value(), "PDF/X-3:2003");
  EXPECT_EQ(info.getKey("/Trapped").getName(), "/False");
  // getUTF8Value decodes the PDF string, so a title with Polish letters compares equal whichever
  // encoding the file uses.
  EXPECT_EQ(info.getKey("/Title").getUTF8Value(), title);
  EXPECT_EQ(info.getKey("/Creator").getUTF8Value(), "Tarvo " + core::WERSJA);
  EXPECT_EQ(root.getKey("/Lang").getUTF8Value(), lang);
  EXPECT_TRUE(info.getKey("/CreationDate").isString());
  EXPECT_TRUE(info.getKey("/ModDate").isString());
  ASSERT_TRUE(root.getKey("/Metadata").isStream());
  const std::string xmp = stream_text(root.getKey("/Metadata"));
  // Title and language are searched for exactly as given, so they must be text that XML writes
  // without escapes. The creator is taken from Info, which ties the two records together.
  for (std::string want :
       {std::string("<pdfx:GTS_PDFXVersion>PDF/X-3:2003<"), std::string("<pdf:Trapped>False<"),
        std::string("<pdf:PDFVersion>1.4<"), ">" + title + "</rdf:li>",
        "<xmp:CreatorTool>" + info.getKey("/Creator").getUTF8Value() + "<", std::string("<xmp:CreateDate>"),
        std::string("<xmp:ModifyDate>"), "<dc:language><rdf:Bag><rdf:li>" + lang + "</rdf:li></rdf:Bag></dc:language>",
        std::string("<xmpMM:RenditionClass>default</xmpMM:RenditionClass>")})
    EXPECT_NE(xmp.find(want), std::string::npos) << want << "\n" << xmp;
  // A print file says once what it is: never a proof.
  EXPECT_EQ(xmp.find("RenditionClass>proof"), std::string::npos) << xmp;

  // Boxes: the layout's numbers, trim inside bleed inside media.
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(pages.size(), 1u);
  QPDFObjectHandle page = pages[0].getObjectHandle();
  const double H = u.strona.h();
  auto media = qpdf_box(page, "/MediaBox"), bleed = qpdf_box(page, "/BleedBox"), trim = qpdf_box(page, "/TrimBox");
  // Allows 0.002 pt per edge for rounding in the written numbers: 100.001 against 100 passes,
  // 100.003 does not.
  auto near = [](const std::array<double, 4>& a, const std::array<double, 4>& b) {
    for (int i = 0; i < 4; ++i)
      if (std::abs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > 0.002) return false;
    return true;
  };
  EXPECT_TRUE(near(media, core::okladka::ramka(u.strona, H)));
  EXPECT_TRUE(near(bleed, core::okladka::ramka(u.spad, H)));
  EXPECT_TRUE(near(trim, core::okladka::ramka(u.netto, H)));
  // Nesting is checked without tolerance, but equal edges pass. Indices 0 and 2 are the horizontal
  // edges, 1 and 3 on the next line the vertical ones.
  EXPECT_TRUE(media[0] <= bleed[0] && bleed[0] <= trim[0] && trim[2] <= bleed[2] && bleed[2] <= media[2]);
  EXPECT_TRUE(media[1] <= bleed[1] && bleed[1] <= trim[1] && trim[3] <= bleed[3] && bleed[3] <= media[3]);
  EXPECT_FALSE(page.hasKey("/CropBox"));

  // No transparency, embedded fonts, print colour only.
  for (QPDFObjectHandle obj : q.getAllObjects()) {
    // A stream keeps its entries in its own dictionary, so images and forms are checked by the
    // same lines as plain dictionaries.
    QPDFObjectHandle d = obj.isStream() ? obj.getDict() : obj;
    if (!d.isDictionary()) continue;
    EXPECT_FALSE(d.hasKey("/Group"));
    if (d.hasKey("/SMask")) { EXPECT_TRUE(d.getKey("/SMask").isName() && d.getKey("/SMask").getName() == "/None"); }
    // getKey gives a null object for an absent key, which is not a number, so dictionaries without
    // opacity pass.
    for (const char* a : {"/CA", "/ca"})
      if (d.getKey(a).isNumber()) { EXPECT_GE(d.getKey(a).getNumericValue(), 1.0); }
    if (d.getKey("/Type").isName() && d.getKey("/Type").getName() == "/FontDescriptor") {
      EXPECT_TRUE(d.hasKey("/FontFile") || d.hasKey("/FontFile2") || d.hasKey("/FontFile3"));
    }
    if (d.getKey("/Type").isName() && d.getKey("/Type").getName() == "/Font") {
      const std::string sub = d.getKey("/Subtype").isName() ? d.getKey("/Subtype").getName() : "";
      EXPECT_NE(sub, "/Type3");
      // /Type0 is left out because its descriptor belongs to the descendant CIDFont, whose two
      // subtypes are in the list.
      if (sub == "/TrueType" || sub == "/Type1" || sub == "/CIDFontType0" || sub == "/CIDFontType2") {
        EXPECT_TRUE(d.getKey("/FontDescriptor").isDictionary()) << sub;
      }
    }
    if (d.hasKey("/ColorSpace")) {
      QPDFObjectHandle cs = d.getKey("/ColorSpace");
      // In resources /ColorSpace is a dictionary of named spaces, in an image it is one space;
      // both forms are judged by the same function.
      if (cs.isDictionary()) {
        for (auto& k : cs.getKeys()) EXPECT_TRUE(allowed_space(cs.getKey(k))) << k << " " << cs.getKey(k).unparse();
      } else {
        EXPECT_TRUE(allowed_space(cs)) << cs.unparse();
      }
    }
  }
  for (auto& p : pages) {
    Operators ops;
    // Parses the page's content into a fresh collector, which the next line searches for the
    // operators that set RGB fill and stroke.
    p.parseContents(&ops);
    for (const char* rgb : {"rg", "RG"}) EXPECT_EQ(ops.seen.count(rgb), 0u) << rgb;
  }
}

}  // namespace tarvo::test_support
