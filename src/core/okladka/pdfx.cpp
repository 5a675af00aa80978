// Compiling a cover source and finishing the cover PDF as PDF/X-3.
#include <cerrno>
#include <cstring>
#include <system_error>

#include <pugixml.hpp>
// qpdf's smart-pointer transition: use std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <unistd.h>

#include "core/sklad/typst_out.hpp"
#include "core/druk/qpdf_plik.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/pdfx.hpp"
#include "core/okladka/pdfx_detail.hpp"
#include "core/model/model.hpp"
#include "util/files.hpp"
#include "util/jednostki.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "util/xmp.hpp"
#include "util/wersja.hpp"

namespace tarvo::core::okladka {

// Millimetres to PDF points.
static double _pt(double mm);

namespace fs = std::filesystem;

namespace {

using util::xmp::NS_DC;
using util::xmp::NS_PDF;
using util::xmp::NS_PDFX;
using util::xmp::NS_RDF;
using util::xmp::NS_XMP;
using util::xmp::NS_XMPMM;

// The dates here are in XMP form already, as xmp_date() returns them; PDF date strings must be
// converted before they are stored in it.
struct XmpValues {
  std::string creator, title, create_date, modify_date, language;
};

// One table serves two uses: writing the packet and, through owned(), deciding which earlier
// properties are removed. A property added here is therefore cleared from an old packet before it
// is appended, with no second list to keep in step.
util::xmp::Description description(const XmpValues& v) {
  using K = util::xmp::Property::Kind;
  return {{{"xmp", NS_XMP}, {"dc", NS_DC}, {"pdf", NS_PDF}, {"pdfx", NS_PDFX}, {"xmpMM", NS_XMPMM}},
          {{K::text, "xmp:CreatorTool", v.creator},
           {K::text, "xmp:CreateDate", v.create_date},
           {K::text, "xmp:ModifyDate", v.modify_date},
           {K::text, "xmp:MetadataDate", v.modify_date},
           {K::lang_alt, "dc:title", v.title},
           {K::bag, "dc:language", v.language},
           {K::text, "pdf:Trapped", "False"},
           {K::text, "pdf:PDFVersion", "1.4"},
           {K::text, "pdfx:GTS_PDFXVersion", "PDF/X-3:2003"},
           // The file the printer prints from, not a proof of it.
           {K::text, "xmpMM:RenditionClass", "default"}}};
}

std::string fresh_packet(const XmpValues& v) { return util::xmp::packet(description(v)); }

// Properties this finishing writes: every earlier value of them goes, so each is said once.
bool owned(pugi::xml_node context, std::string_view name) {
  // Built once with empty values, since the comparison reads just the property names and the
  // namespace table.
  static const util::xmp::Description ours = description({});
  // The match is by namespace address, not by prefix: a packet that binds "x" to the NS_DC address
  // and writes "x:title" still counts as having our "dc:title".
  auto [ns, local] = util::xmp::expanded_name(context, name);
  for (const auto& p : ours.properties) {
    // Splits our own name: "xmp:CreatorTool" has its colon at 3, giving the prefix "xmp", looked
    // up in the table for its address, and the local name "CreatorTool".
    const std::size_t colon = p.name.find(':');
    if (std::string_view(p.name).substr(colon + 1) != local) continue;
    for (const auto& [prefix, uri] : ours.namespaces)
      if (prefix == std::string_view(p.name).substr(0, colon) && uri == ns) return true;
  }
  return false;
}

// The packet with our properties set and the others kept; a packet that is no XMP is replaced.
std::string edit_packet(const std::string& xmp, const XmpValues& v) {
  pugi::xml_document doc;
  // No DTD or entity processing: pugixml does neither.
  auto parsed = doc.load_buffer(xmp.data(), xmp.size(), pugi::parse_default | pugi::parse_pi, pugi::encoding_utf8);
  if (!parsed) return fresh_packet(v);
  // Found by namespace and local name, so the packet may use a different prefix for RDF and may
  // wrap the element in others.
  pugi::xml_node rdf = doc.find_node([](pugi::xml_node n) {
    auto [ns, local] = util::xmp::expanded_name(n, n.name());
    return ns == NS_RDF && local == "RDF";
  });
  if (!rdf) return fresh_packet(v);
  // Walks the whole tree below the RDF element with an explicit stack, because XMP lets a simple
  // property stand either as an attribute of a description or as a child element, and there may be
  // several descriptions.
  std::vector<pugi::xml_node> stack{rdf};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    // Matches are gathered first and removed after the loop, so the iteration never stands on an
    // attribute that has just been deleted. The child elements below are handled in the same way.
    std::vector<pugi::xml_attribute> drop_attrs;
    for (pugi::xml_attribute a : n.attributes()) {
      std::string_view an = a.name();
      // Namespace declarations stay even when their prefix is ours: the properties kept from the
      // old packet may depend on them, and so does the lookup in owned() for nodes further down.
      if (an.rfind("xmlns", 0) != 0 && owned(n, an)) drop_attrs.push_back(a);
    }
    for (auto a : drop_attrs) n.remove_attribute(a);
    std::vector<pugi::xml_node> drop;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      // An owned element goes with everything inside it, so a title's language alternatives
      // disappear together; other elements are kept and searched in turn.
      if (owned(c, c.name()))
        drop.push_back(c);
      else
        stack.push_back(c);
    }
    for (auto c : drop) n.remove_child(c);
  }
  // Must come after the walk, which would otherwise remove the values just added.
  util::xmp::append(rdf, description(v));
  return util::xmp::save(doc);
}

// "D:YYYYMMDDHHmmSS" with an optional zone, as XMP's "YYYY-MM-DDTHH:mm:SS±hh:mm"; empty when the
// text is no complete PDF date.
std::string xmp_date(const std::string& pdf_date) {
  // For example "D:20240305143000+01'00'" loses its "D:", passes the test of 14 digits and becomes
  // "2024-03-05T14:30:00+01:00".
  std::string s = pdf_date;
  if (s.rfind("D:", 0) == 0) s = s.substr(2);
  if (s.size() < 14) return "";
  for (int i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]))) return "";
  std::string out = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(8, 2) + ":" +
                    s.substr(10, 2) + ":" + s.substr(12, 2);
  std::string zone = s.substr(14);
  // A date without a zone is taken as UTC.
  if (zone.empty() || zone[0] == 'Z') return out + "Z";
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() >= 3 && std::isdigit(static_cast<unsigned char>(zone[1])) &&
      std::isdigit(static_cast<unsigned char>(zone[2]))) {
    // Minutes are optional: "+01" gives "+01:00", while "+05'30'" gives "+05:30".
    std::string mins = "00";
    if (zone.size() >= 6 && zone[3] == '\'' && std::isdigit(static_cast<unsigned char>(zone[4])) &&
        std::isdigit(static_cast<unsigned char>(zone[5])))
      mins = zone.substr(4, 2);
    return out + zone.substr(0, 3) + ":" + mins;
  }
  return "";
}

// Ends in "Z" and has all 14 digits, so xmp_date() accepts it; the date fallback in _pdfx() relies
// on that.
std::string now_pdf_date() { return util::format_utc_now("D:%Y%m%d%H%M%SZ"); }

QPDFObjectHandle box(const std::array<double, 4>& b) {
  return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(b[0], b[1], b[2], b[3]));
}

// Removes a file or folder when the object goes, unless released.
struct Usun {
  fs::path p;
  ~Usun() {
    if (p.empty()) return;
    // The error_code form does not report a failed removal by throwing, which matters in a
    // destructor that may run while another exception is passing.
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

}  // namespace

util::WorkFolder _robocze(const fs::path& obok) {
  // The parent path of a bare file name is empty and means the current folder.
  const fs::path dir = obok.empty() ? fs::path(".") : obok;
  util::make_folders(dir);
  util::WorkFolder::sweep(dir, ROBOCZY);
  return util::WorkFolder(dir, ROBOCZY);
}

std::optional<std::string> _kompiluj(const std::string& src, const fs::path& katalog, std::optional<double> png_ppi,
                                     const std::optional<fs::path>& wyjscie) {
  const fs::path typ = katalog / "okladka.typ";
  util::write_atomic(typ, src);
  // A resolution of 0 counts as not given, so such a call needs `wyjscie` as well.
  if (png_ppi && *png_ppi != 0) {
    // Typst here writes no pictures: the PNG is MuPDF's render of the compiled page.
    Usun pdf{util::create_unique_sibling(katalog, "podglad-", ".pdf")};
    // The guard deletes this PDF on return and also when compiling or rendering throws.
    export_::kompiluj(typ, pdf.p);
    util::pdf::RenderOptions opt;
    opt.scale = util::px_per_pt(*png_ppi);
    opt.alpha = true;  // where the page paints nothing it stays transparent, as in Typst's own PNGs
    return util::pdf::Document::open(pdf.p).render(0, opt).png();
  }
  if (!wyjscie) throw std::invalid_argument("_kompiluj: brak ścieżki PDF");
  // Everything the source reads lies in its own folder: that folder is the compile root.
  std::error_code ec;
  // Compares the folders themselves, not their spelling, so a relative and an absolute path to one
  // folder agree. If the comparison fails, for instance because the target folder does not exist,
  // the file takes the road through a move.
  const bool inside =
      fs::equivalent(wyjscie->parent_path().empty() ? fs::path(".") : wyjscie->parent_path(), katalog, ec);
  if (inside && !ec) {
    export_::kompiluj(typ, *wyjscie);
  } else {
    Usun pdf{util::create_unique_sibling(katalog, "okladka-", ".pdf")};
    export_::kompiluj(typ, pdf.p);
    _przenies(pdf.p, *wyjscie);
    // Releases the guard once the file has been moved; if the move throws, this is not reached and
    // the temporary PDF is still deleted.
    pdf.p.clear();
  }
  return std::nullopt;
}

double _pt(double mm) { return util::mm_to_pt(mm); }

// The layout measures y downwards from the top and PDF upwards from the bottom, so the vertical
// edges are subtracted from H and swap roles. With H = 100, x = 10, y = 20, right edge 60 and
// bottom edge 50 mm, the box is [28.346, 141.732, 170.079, 226.772] points.
std::array<double, 4> ramka(const Prost& p, double H) {
  auto r = [](double v) { return util::round_half_even(v, 3); };
  return {r(_pt(p.x())), r(_pt(H - p.dol())), r(_pt(p.prawo())), r(_pt(H - p.y()))};
}

// Every change is made to the document in memory; `plik` itself is replaced in the last statement.
// The boxes are set on the first page alone, as a cover is expected to have one.
void _pdfx(const fs::path& plik, const Uklad& u, const std::string& tytul, const std::string& jezyk) {
  const double H = u.strona.h();
  // Read the profile first: without it nothing is changed.
  const std::string& profile = profil_bajty();

  QPDF q;
  core::detail::open_pdf(q, plik);

  QPDFPageDocumentHelper pages(q);
  // A box may be inherited from the page tree. Copying it down to the page first lets the removal
  // of /CropBox below take effect, instead of uncovering an inherited one.
  pages.pushInheritedAttributesToPage();
  auto all = pages.getAllPages();
  if (all.empty()) throw std::runtime_error("Plik okładki " + plik.string() + " nie ma stron.");
  QPDFObjectHandle page = all.front().getObjectHandle();
  page.replaceKey("/MediaBox", box(ramka(u.strona, H)));
  page.replaceKey("/TrimBox", box(ramka(u.netto, H)));
  page.replaceKey("/BleedBox", box(ramka(u.spad, H)));
  if (page.hasKey("/CropBox")) page.removeKey("/CropBox");
  // PDF/X lets a page have a trim box or an art box, not both.
  if (page.hasKey("/ArtBox")) page.removeKey("/ArtBox");

  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle icc = QPDFObjectHandle::newStream(&q, profile);
  // The number of components must agree with the embedded profile: four for CMYK.
  icc.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(4));
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFX"));
  intent.replaceKey("/OutputCondition", QPDFObjectHandle::newString("FOGRA39"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("FOGRA39"));
  intent.replaceKey("/RegistryName", QPDFObjectHandle::newString("http://www.color.org"));
  intent.replaceKey("/Info", QPDFObjectHandle::newString("Coated FOGRA39 (ISO 12647-2:2004)"));
  intent.replaceKey("/DestOutputProfile", icc);
  QPDFObjectHandle intents = QPDFObjectHandle::newArray();
  intents.appendItem(q.makeIndirectObject(intent));
  // Replaces the whole array, so intents already in the file are dropped and finishing a file
  // twice does not add a second one.
  root.replaceKey("/OutputIntents", intents);

  // PDF/X-3 knows no transparency: no page and no form keeps a group.
  for (QPDFObjectHandle obj : q.getAllObjects()) {
    // qpdf does not count a stream as a dictionary, so a form's group has to be reached through
    // the stream's own dictionary; pages fall under the other branch.
    if (obj.isStream()) {
      QPDFObjectHandle d = obj.getDict();
      if (d.hasKey("/Group")) d.removeKey("/Group");
    } else if (obj.isDictionary() && obj.hasKey("/Group")) {
      obj.removeKey("/Group");
    }
  }
  for (auto& p : pages.getAllPages()) {
    QPDFObjectHandle d = p.getObjectHandle();
    if (d.hasKey("/Group")) d.removeKey("/Group");
  }

  const std::string czysty = clean_meta_text(tytul);
  // A title "Lalka" becomes "Lalka — okładka"; one that is empty after cleaning becomes plain
  // "Okładka".
  const std::string title = czysty.empty() ? "Okładka" : czysty + " — okładka";
  const std::string creator = "Tarvo " + util::WERSJA;

  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    // The trailer's /Info has to be an indirect reference, hence the new object rather than a
    // dictionary placed directly.
    info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  // A printer's checker wants both dates, the same in Info and XMP: kept when present, else now.
  const std::string now = now_pdf_date();
  // A date that xmp_date() cannot read, such as "D:2024", is treated as absent and overwritten.
  // The string returned is the one Info holds, so converting it for XMP keeps the two in
  // agreement, and two missing dates share the same `now`.
  auto date = [&](const char* key) {
    QPDFObjectHandle d = info.getKey(key);
    std::string v = d.isString() ? d.getUTF8Value() : "";
    if (xmp_date(v).empty()) {
      v = now;
      info.replaceKey(key, QPDFObjectHandle::newString(v));
    }
    return v;
  };
  XmpValues xv;
  xv.creator = creator;
  xv.title = title;
  xv.create_date = xmp_date(date("/CreationDate"));
  xv.modify_date = xmp_date(date("/ModDate"));
  xv.language = jezyk;
  root.replaceKey("/Lang", QPDFObjectHandle::newUnicodeString(jezyk));

  QPDFObjectHandle meta = root.getKey("/Metadata");
  if (meta.isStream()) {
    // Decodes the usual lossless filters, since the packet must be plain text before it can be
    // parsed.
    std::shared_ptr<Buffer> data = meta.getStreamData(qpdf_dl_generalized);
    std::string packet =
        edit_packet(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), xv);
    // The null filter and parameters mark the new data as unencoded; an old /Filter left in place
    // would make readers try to decompress plain XML.
    meta.replaceStreamData(packet, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  } else {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, fresh_packet(xv));
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", stream);
  }

  info.replaceKey("/GTS_PDFXVersion", QPDFObjectHandle::newString("PDF/X-3:2003"));
  // In Info this value is a name, whereas the XMP packet states it as text.
  info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
  info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(creator));
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));

  // Made in memory and written beside the file, renamed over it only when complete: qpdf's own
  // file output does not notice a full disk, the shared writer does and names the file.
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_disable);
  // Forces the header down even when the compiled file declares a later version.
  w.forcePDFVersion("1.4");
  // qpdf reads objects from the source file as it needs them, so writing has to finish before that
  // file is replaced.
  w.write();
  // Keeps the bytes alive for the view passed to the writer below.
  std::shared_ptr<Buffer> out = w.getBufferSharedPointer();
  util::write_atomic(plik, std::string_view(reinterpret_cast<const char*>(out->getBuffer()), out->getSize()));
}

void _przenies(const fs::path& z, const fs::path& na) { util::place_file(z, na); }

}  // namespace tarvo::core::okladka
