// The DOCX importer on parts packed into a valid package, so the fuzzing reaches the XML of the
// main document, styles, numbering, notes and core properties instead of the ZIP container. The
// input holds the parts in that order, separated by U+0001 (which XML cannot contain).
#include "common.hpp"
#include "core/importers/docx_in.hpp"
#include "util/zip.hpp"

namespace {

// Only the main document and the core properties have an Override. Styles, numbering and notes
// fall under the plain application/xml default for the xml extension.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Default Extension="png" ContentType="image/png"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(</Types>)";

constexpr const char* kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
    R"(</Relationships>)";

// Targets here are relative to word/, so styles.xml means word/styles.xml. The list is fixed while
// the parts are not: a relationship can name a part that the input left empty and that is
// therefore absent from the package.
constexpr const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>)"
    R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes" Target="endnotes.xml"/>)"
    R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/a.png"/>)"
    R"(</Relationships>)";

// A 1 x 1 PNG, for the pictures a document part refers to as rId5.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xf0"
    "\x1f\x00\x05\x00\x01\xff\x89\x99\x3d\x1d\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

}  // namespace

// Wraps the input in a fixed package skeleton, imports the resulting file and checks the book. The
// skeleton entries do not depend on the input, so only the six named parts vary between
// executions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // This order is the input format. Moving a name would make existing corpus files feed their text
  // to a different part.
  static const char* const names[] = {"word/document.xml",  "word/styles.xml",   "word/numbering.xml",
                                      "word/footnotes.xml", "word/endnotes.xml", "docProps/core.xml"};
  std::string_view in = tarvo::fuzz::as_text(data, size);
  tarvo::util::ZipWriter zip;
  zip.add("[Content_Types].xml", kContentTypes, tarvo::util::ZipMethod::Store);
  zip.add("_rels/.rels", kPackageRels, tarvo::util::ZipMethod::Store);
  zip.add("word/_rels/document.xml.rels", kDocumentRels, tarvo::util::ZipMethod::Store);
  zip.add("word/media/a.png", kPng, tarvo::util::ZipMethod::Store);
  for (const char* name : names) {
    // Each round takes the text up to the next separator. With no separator left, cut is npos,
    // substr takes the whole rest and the remaining names get nothing. For example, A, separator,
    // separator, B gives a document of A, no styles, numbering of B and no other parts. Text after
    // a sixth separator is dropped.
    const std::size_t cut = in.find('\x01');
    std::string_view part = in.substr(0, cut);
    // An empty part is left out instead of stored with zero length, so the importer also meets
    // packages with missing parts, even without a main document.
    if (!part.empty()) zip.add(name, std::string(part), tarvo::util::ZipMethod::Store);
    in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  }
  std::string bytes;
  // A refusal by the ZIP writer says nothing about the importer, so such an input ends here
  // without a finding.
  try {
    bytes = zip.bytes();
  } catch (const tarvo::util::ZipError&) { return 0; }
  const auto path = tarvo::fuzz::put("czesci.docx", bytes);
  TARVO_FUZZ_ACCEPTS_RUNTIME_ERRORS(tarvo::fuzz::check_book(tarvo::core::importers::import_docx(path)));
  return 0;
}
