/*
 * Builds PDFs object by object in memory and writes them out at the end. A test usually makes
 * fonts, images or forms with PdfBuilder, gathers them with resources_with, passes that dictionary
 * to page() and finishes with save(). The handles all point into the builder's single QPDF
 * document, so the builder has to outlive them and handles of two builders must not be mixed. The
 * rectangle helpers at the end serve the opposite direction, checking boxes read from a result.
 */
#pragma once
// Small PDFs written with qpdf for the print-production tests: pages of a given size, content
// streams, images, forms, ICC-based spaces, fonts (embedded or not) and output intents.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo::core::fixtures {

namespace fs = std::filesystem;

// Millimetres to points, at 72 points and 25.4 mm to the inch: pt(210) is about 595.28, the width
// of A4.
inline double pt(double mm) { return mm * 72 / 25.4; }

// Throws when the file cannot be opened, so a missing font file shows up here and not as an empty
// stream; a file that is really empty gives "".
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline fs::path font_file() {
  return fs::path(TARVO_SOURCE_DIR) / "zasoby" / "fonty" / "Libertinus Serif" / "LibertinusSerif_400Regular.ttf";
}

class PdfBuilder {
 public:
  PdfBuilder() { pdf_.emptyPDF(); }
  QPDF& pdf() { return pdf_; }

  // The document is passed along so that references such as "5 0 R" in the text resolve within it.
  QPDFObjectHandle parse(const std::string& text) { return QPDFObjectHandle::parse(&pdf_, text); }

  // newStream already makes an indirect object with its own dictionary, so the keys of `dict` are
  // copied into it one by one. Values that exist as handles are added afterwards through
  // getDict(), as image() and form() do.
  QPDFObjectHandle stream(const std::string& data, const std::string& dict = "<< >>") {
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf_, data);
    QPDFObjectHandle d = parse(dict);
    for (const auto& k : d.getKeys()) s.getDict().replaceKey(k, d.getKey(k));
    return s;
  }

  // A page of w × h points; `resources` a dictionary (text or handle); `trim` its own TrimBox.
  QPDFObjectHandle page(double w, double h, const std::string& content,
                        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary(),
                        std::optional<std::vector<double>> trim = std::nullopt) {
    // No /Parent is set here; addPage links the page into the page tree.
    QPDFObjectHandle p = parse("<< /Type /Page >>");
    p.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, w, h)));
    p.replaceKey("/Resources", resources);
    p.replaceKey("/Contents", stream(content));
    // Expects four numbers in the order left, bottom, right, top; the indexing does not check the
    // size.
    if (trim)
      p.replaceKey("/TrimBox", QPDFObjectHandle::newArray(
                                   QPDFObjectHandle::Rectangle((*trim)[0], (*trim)[1], (*trim)[2], (*trim)[3])));
    QPDFObjectHandle indirect = pdf_.makeIndirectObject(p);
    // false means "not first", so pages end up in the order of the calls.
    QPDFPageDocumentHelper(pdf_).addPage(QPDFPageObjectHelper(indirect), false);
    // This handle refers to the page object in the document, so a caller can still add keys to the
    // page before save().
    return indirect;
  }

  // A 2 × 2 image in the given space ("/DeviceRGB", "/DeviceCMYK", or a handle).
  QPDFObjectHandle image(QPDFObjectHandle colour_space, int components) {
    // One byte per component for each of 2 × 2 pixels: 12 bytes for 3 components, 16 for 4.
    // `components` must therefore match the colour space.
    QPDFObjectHandle s = stream(std::string(4 * components, '\x80'),
                                "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 >>");
    s.getDict().replaceKey("/ColorSpace", colour_space);
    return s;
  }
  // The name needs its leading slash, as newName takes it in PDF form.
  QPDFObjectHandle image(const std::string& device_space, int components) {
    return image(QPDFObjectHandle::newName(device_space), components);
  }

  // The content is clipped to the /BBox of 100 × 100 units, and names used in it are looked up in
  // the form's own resources.
  QPDFObjectHandle form(const std::string& content, QPDFObjectHandle resources = QPDFObjectHandle::newDictionary()) {
    QPDFObjectHandle s = stream(content, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>");
    s.getDict().replaceKey("/Resources", resources);
    return s;
  }

  // [/ICCBased profile] with /N components; `bytes` the profile (the search never reads it).
  QPDFObjectHandle icc_space(int n, const std::string& alternate = "", const std::string& bytes = "profile") {
    // Each call makes a new profile stream, so two spaces share a profile object only if the
    // caller reuses the returned array. An empty `alternate` leaves the key out.
    QPDFObjectHandle profile = stream(bytes, "<< >>");
    profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(n));
    if (!alternate.empty()) profile.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName(alternate));
    QPDFObjectHandle arr = QPDFObjectHandle::newArray();
    arr.appendItem(QPDFObjectHandle::newName("/ICCBased"));
    arr.appendItem(profile);
    return arr;
  }

  // A TrueType font with its program embedded (/FontFile2).
  QPDFObjectHandle embedded_font() {
    QPDFObjectHandle program = stream(slurp(font_file()));
    // /Length1 is the size of the font program before compression, so it stays right even if the
    // writer compresses the stream.
    program.getDict().replaceKey("/Length1",
                                 QPDFObjectHandle::newInteger(static_cast<long long>(slurp(font_file()).size())));
    std::string widths;
    // Codes 32 to 126 make 95 widths, the number that /FirstChar and /LastChar in the font below
    // call for. The widths are a flat 500, not those of the real glyphs.
    for (int c = 32; c <= 126; ++c) widths += " 500";
    QPDFObjectHandle fd = pdf_.makeIndirectObject(
        parse("<< /Type /FontDescriptor /FontName /LibertinusSerif-Regular /Flags 32 /FontBBox [-200 -250 1100 900]"
              " /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight 650 /StemV 80 >>"));
    fd.replaceKey("/FontFile2", program);
    QPDFObjectHandle font = parse(
        "<< /Type /Font /Subtype /TrueType /BaseFont /LibertinusSerif-Regular"
        " /FirstChar 32 /LastChar 126 /Encoding /WinAnsiEncoding /Widths [" +
        widths + " ] >>");
    font.replaceKey("/FontDescriptor", fd);
    return pdf_.makeIndirectObject(font);
  }

  // A standard font the file only names.
  QPDFObjectHandle named_font() {
    // With no /FontDescriptor there is nowhere for a font program to hang, so a check for embedded
    // fonts has to report /Helvetica.
    return pdf_.makeIndirectObject(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  }

  // Sets the whole /OutputIntents array, so a second call replaces the intent and does not add
  // another. The profile stream holds a placeholder word, while its /N says 4 components.
  void pdfx_intent() {
    QPDFObjectHandle profile = stream("profile", "<< /N 4 >>");
    QPDFObjectHandle intent =
        parse("<< /Type /OutputIntent /S /GTS_PDFX /OutputCondition (FOGRA39) /OutputConditionIdentifier (FOGRA39) >>");
    intent.replaceKey("/DestOutputProfile", profile);
    QPDFObjectHandle arr = QPDFObjectHandle::newArray();
    arr.appendItem(pdf_.makeIndirectObject(intent));
    pdf_.getRoot().replaceKey("/OutputIntents", arr);
  }

  void save(const fs::path& path, bool object_streams = false) {
    const std::string name = path.string();
    QPDFWriter w(pdf_, name.c_str());
    // Packs objects that are not streams into compressed object streams, so their dictionaries can
    // no longer be found by searching the file's bytes.
    if (object_streams) w.setObjectStreamMode(qpdf_o_generate);
    // A fixed /ID in place of one derived from the time and file name, so the same document gives
    // the same bytes on each run.
    w.setStaticID(true);
    w.write();
  }

 private:
  QPDF pdf_;
};

// Resources with one font under /F1 and, optionally, images and forms under their names.
inline QPDFObjectHandle resources_with(PdfBuilder& b, QPDFObjectHandle font,
                                       std::vector<std::pair<std::string, QPDFObjectHandle>> xobjects = {}) {
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  // A null or uninitialised font leaves /Font out altogether, which gives resources for pages
  // without text.
  if (font.isInitialized() && !font.isNull()) {
    QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    res.replaceKey("/Font", fonts);
  }
  if (!xobjects.empty()) {
    QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
    // Names need their leading slash ("/Im1"); if a name comes twice, the later object wins.
    for (auto& [name, obj] : xobjects) xo.replaceKey(name, obj);
    res.replaceKey("/XObject", xo);
  }
  return res;
}

// ---- Reading results back ----

struct Rect {
  // Lower left and upper right corner in PDF space, where y grows upwards.
  double x0, y0, x1, y1;
};

// qpdf gives four zeros for anything but an array of four numbers, so a missing box reads as an
// empty rectangle at the origin.
inline Rect rect(QPDFObjectHandle arr) {
  auto r = arr.getArrayAsRectangle();
  return {r.llx, r.lly, r.urx, r.ury};
}

// Equal rectangles count as inside. The tolerance takes up rounding from millimetres to points:
// against an outer edge at 0, an inner edge at -0.0005 passes and one at -0.002 does not.
inline bool inside(const Rect& inner, const Rect& outer, double eps = 1e-3) {
  return inner.x0 >= outer.x0 - eps && inner.y0 >= outer.y0 - eps && inner.x1 <= outer.x1 + eps &&
         inner.y1 <= outer.y1 + eps;
}

}  // namespace tarvo::core::fixtures
