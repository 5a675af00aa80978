// Compiling a cover source and finishing the cover PDF as PDF/X-3.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>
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

#include "core/serwis/about.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/druk/qpdf_plik.hpp"
#include "core/okladka/kolor.hpp"
#include "core/okladka/pdfx.hpp"
#include "core/okladka/pdfx_detail.hpp"
#include "util/files.hpp"
#include "util/jednostki.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"

namespace tarvo::core::okladka {

// Millimetres to PDF points.
static double _pt(double mm);

namespace fs = std::filesystem;

namespace {

constexpr const char* NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* NS_XMP = "http://ns.adobe.com/xap/1.0/";
constexpr const char* NS_DC = "http://purl.org/dc/elements/1.1/";
constexpr const char* NS_PDF = "http://ns.adobe.com/pdf/1.3/";
constexpr const char* NS_PDFX = "http://ns.adobe.com/pdfx/1.3/";
constexpr const char* NS_XMPMM = "http://ns.adobe.com/xap/1.0/mm/";

// The namespace a prefix stands for at `node`, looking outwards.
std::string ns_of(pugi::xml_node node, std::string_view prefix) {
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = node; n; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  return "";
}

// (namespace, local name) of a qualified name at `context`.
std::pair<std::string, std::string> qname(pugi::xml_node context, std::string_view name) {
  auto colon = name.find(':');
  if (colon == std::string_view::npos) return {ns_of(context, ""), std::string(name)};
  return {ns_of(context, name.substr(0, colon)), std::string(name.substr(colon + 1))};
}

struct Prop {
  const char* ns;
  const char* local;
};

// Properties this finishing owns: every earlier value of them goes, so each is said once.
const Prop OWNED[] = {
    {NS_XMP, "CreatorTool"}, {NS_XMP, "CreateDate"},   {NS_XMP, "ModifyDate"},       {NS_XMP, "MetadataDate"},
    {NS_DC, "title"},        {NS_PDF, "Trapped"},      {NS_PDF, "PDFVersion"},       {NS_PDFX, "GTS_PDFXVersion"},
    {NS_XMPMM, "RenditionClass"}, {NS_DC, "language"},
};

bool owned(pugi::xml_node context, std::string_view name) {
  auto [ns, local] = qname(context, name);
  for (const auto& p : OWNED)
    if (ns == p.ns && local == p.local) return true;
  return false;
}

struct XmpValues {
  std::string creator, title, create_date, modify_date, language;
};

void fill_description(pugi::xml_node d, const XmpValues& v) {
  d.append_attribute("rdf:about") = "";
  d.append_attribute("xmlns:xmp") = NS_XMP;
  d.append_attribute("xmlns:dc") = NS_DC;
  d.append_attribute("xmlns:pdf") = NS_PDF;
  d.append_attribute("xmlns:pdfx") = NS_PDFX;
  d.append_attribute("xmlns:xmpMM") = NS_XMPMM;
  auto text = [&](const char* name, const std::string& value) {
    d.append_child(name).append_child(pugi::node_pcdata).set_value(value.c_str());
  };
  text("xmp:CreatorTool", v.creator);
  text("xmp:CreateDate", v.create_date);
  text("xmp:ModifyDate", v.modify_date);
  text("xmp:MetadataDate", v.modify_date);
  pugi::xml_node li = d.append_child("dc:title").append_child("rdf:Alt").append_child("rdf:li");
  li.append_attribute("xml:lang") = "x-default";
  li.append_child(pugi::node_pcdata).set_value(v.title.c_str());
  pugi::xml_node lang = d.append_child("dc:language").append_child("rdf:Bag").append_child("rdf:li");
  lang.append_child(pugi::node_pcdata).set_value(v.language.c_str());
  text("pdf:Trapped", "False");
  text("pdf:PDFVersion", "1.4");
  text("pdfx:GTS_PDFXVersion", "PDF/X-3:2003");
  // The file the printer prints from, not a proof of it.
  text("xmpMM:RenditionClass", "default");
}

std::string save_xml(const pugi::xml_document& doc) {
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return os.str();
}

std::string fresh_packet(const XmpValues& v) {
  pugi::xml_document doc;
  doc.append_child(pugi::node_pi).set_name("xpacket");
  doc.first_child().set_value("begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"");
  auto meta = doc.append_child("x:xmpmeta");
  meta.append_attribute("xmlns:x") = "adobe:ns:meta/";
  auto rdf = meta.append_child("rdf:RDF");
  rdf.append_attribute("xmlns:rdf") = NS_RDF;
  fill_description(rdf.append_child("rdf:Description"), v);
  auto end = doc.append_child(pugi::node_pi);
  end.set_name("xpacket");
  end.set_value("end=\"w\"");
  return save_xml(doc);
}

// The packet with our properties set and the others kept; a packet that is no XMP is replaced.
std::string edit_packet(const std::string& xmp, const XmpValues& v) {
  pugi::xml_document doc;
  // No DTD or entity processing: pugixml does neither.
  auto parsed = doc.load_buffer(xmp.data(), xmp.size(), pugi::parse_default | pugi::parse_pi, pugi::encoding_utf8);
  if (!parsed) return fresh_packet(v);
  pugi::xml_node rdf = doc.find_node([](pugi::xml_node n) {
    auto [ns, local] = qname(n, n.name());
    return ns == NS_RDF && local == "RDF";
  });
  if (!rdf) return fresh_packet(v);
  std::vector<pugi::xml_node> stack{rdf};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    std::vector<pugi::xml_attribute> drop_attrs;
    for (pugi::xml_attribute a : n.attributes()) {
      std::string_view an = a.name();
      if (an.rfind("xmlns", 0) != 0 && owned(n, an)) drop_attrs.push_back(a);
    }
    for (auto a : drop_attrs) n.remove_attribute(a);
    std::vector<pugi::xml_node> drop;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      if (owned(c, c.name())) drop.push_back(c);
      else stack.push_back(c);
    }
    for (auto c : drop) n.remove_child(c);
  }
  // rdf:RDF under whatever prefix the packet gave it.
  std::string prefix;
  if (auto colon = std::string_view(rdf.name()).find(':'); colon != std::string_view::npos)
    prefix = std::string(rdf.name()).substr(0, colon + 1);
  pugi::xml_node d = rdf.append_child((prefix + "Description").c_str());
  if (prefix != "rdf:") d.append_attribute("xmlns:rdf") = NS_RDF;
  fill_description(d, v);
  return save_xml(doc);
}

// "D:YYYYMMDDHHmmSS" with an optional zone, as XMP's "YYYY-MM-DDTHH:mm:SS±hh:mm"; empty when the
// text is no complete PDF date.
std::string xmp_date(const std::string& pdf_date) {
  std::string s = pdf_date;
  if (s.rfind("D:", 0) == 0) s = s.substr(2);
  if (s.size() < 14) return "";
  for (int i = 0; i < 14; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]))) return "";
  std::string out = s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + "T" + s.substr(8, 2) + ":" +
                    s.substr(10, 2) + ":" + s.substr(12, 2);
  std::string zone = s.substr(14);
  if (zone.empty() || zone[0] == 'Z') return out + "Z";
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() >= 3 && std::isdigit(static_cast<unsigned char>(zone[1])) &&
      std::isdigit(static_cast<unsigned char>(zone[2]))) {
    std::string mins = "00";
    if (zone.size() >= 6 && zone[3] == '\'' && std::isdigit(static_cast<unsigned char>(zone[4])) &&
        std::isdigit(static_cast<unsigned char>(zone[5])))
      mins = zone.substr(4, 2);
    return out + zone.substr(0, 3) + ":" + mins;
  }
  return "";
}

std::string now_pdf_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
  return buf;
}

QPDFObjectHandle box(const std::array<double, 4>& b) {
  return QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(b[0], b[1], b[2], b[3]));
}

// Removes a file or folder when the object goes, unless released.
struct Usun {
  fs::path p;
  ~Usun() {
    if (p.empty()) return;
    std::error_code ec;
    fs::remove_all(p, ec);
  }
};

}  // namespace

util::WorkFolder _robocze(const fs::path& obok) {
  const fs::path dir = obok.empty() ? fs::path(".") : obok;
  util::make_folders(dir);
  util::WorkFolder::sweep(dir, ROBOCZY);
  return util::WorkFolder(dir, ROBOCZY);
}

std::optional<std::string> _kompiluj(const std::string& src, const fs::path& katalog, std::optional<double> png_ppi,
                                     const std::optional<fs::path>& wyjscie) {
  const fs::path typ = katalog / "okladka.typ";
  util::write_atomic(typ, src);
  if (png_ppi && *png_ppi != 0) {
    // Typst here writes no pictures: the PNG is MuPDF's render of the compiled page.
    Usun pdf{util::create_unique_sibling(katalog, "podglad-", ".pdf")};
    export_::kompiluj(typ, pdf.p);
    util::pdf::RenderOptions opt;
    opt.scale = *png_ppi / 72.0;
    opt.alpha = true;   // where the page paints nothing it stays transparent, as in Typst's own PNGs
    return util::pdf::Document::open(pdf.p).render(0, opt).png();
  }
  if (!wyjscie) throw std::invalid_argument("_kompiluj: brak ścieżki PDF");
  // Everything the source reads lies in its own folder: that folder is the compile root.
  std::error_code ec;
  const bool inside = fs::equivalent(wyjscie->parent_path().empty() ? fs::path(".") : wyjscie->parent_path(), katalog, ec);
  if (inside && !ec) {
    export_::kompiluj(typ, *wyjscie);
  } else {
    Usun pdf{util::create_unique_sibling(katalog, "okladka-", ".pdf")};
    export_::kompiluj(typ, pdf.p);
    _przenies(pdf.p, *wyjscie);
    pdf.p.clear();
  }
  return std::nullopt;
}

double _pt(double mm) { return util::mm_to_pt(mm); }

std::array<double, 4> ramka(const Prost& p, double H) {
  auto r = [](double v) { return util::round_half_even(v, 3); };
  return {r(_pt(p.x())), r(_pt(H - p.dol())), r(_pt(p.prawo())), r(_pt(H - p.y()))};
}

void _pdfx(const fs::path& plik, const Uklad& u, const std::string& tytul, const std::string& jezyk) {
  const double H = u.strona.h();
  // Read the profile first: without it nothing is changed.
  const std::string& profile = profil_bajty();

  QPDF q;
  core::detail::open_pdf(q, plik);

  QPDFPageDocumentHelper pages(q);
  pages.pushInheritedAttributesToPage();
  auto all = pages.getAllPages();
  if (all.empty()) throw std::runtime_error("Plik okładki " + plik.string() + " nie ma stron.");
  QPDFObjectHandle page = all.front().getObjectHandle();
  page.replaceKey("/MediaBox", box(ramka(u.strona, H)));
  page.replaceKey("/TrimBox", box(ramka(u.netto, H)));
  page.replaceKey("/BleedBox", box(ramka(u.spad, H)));
  if (page.hasKey("/CropBox")) page.removeKey("/CropBox");
  if (page.hasKey("/ArtBox")) page.removeKey("/ArtBox");

  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle icc = QPDFObjectHandle::newStream(&q, profile);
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
  root.replaceKey("/OutputIntents", intents);

  // PDF/X-3 knows no transparency: no page and no form keeps a group.
  for (QPDFObjectHandle obj : q.getAllObjects()) {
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

  const std::string title = tytul.empty() ? "Okładka" : tytul + " — okładka";
  const std::string creator = "Tarvo " + WERSJA;

  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  // A printer's checker wants both dates, the same in Info and XMP: kept when present, else now.
  const std::string now = now_pdf_date();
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
    std::shared_ptr<Buffer> data = meta.getStreamData(qpdf_dl_generalized);
    std::string packet = edit_packet(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), xv);
    meta.replaceStreamData(packet, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  } else {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&q, fresh_packet(xv));
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", stream);
  }

  info.replaceKey("/GTS_PDFXVersion", QPDFObjectHandle::newString("PDF/X-3:2003"));
  info.replaceKey("/Trapped", QPDFObjectHandle::newName("/False"));
  info.replaceKey("/Creator", QPDFObjectHandle::newUnicodeString(creator));
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));

  // Made in memory and written beside the file, renamed over it only when complete: qpdf's own
  // file output does not notice a full disk, the shared writer does and names the file.
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_disable);
  w.forcePDFVersion("1.4");
  w.write();
  std::shared_ptr<Buffer> out = w.getBufferSharedPointer();
  util::write_atomic(plik, std::string_view(reinterpret_cast<const char*>(out->getBuffer()), out->getSize()));
}

void _przenies(const fs::path& z, const fs::path& na) { util::place_file(z, na); }

}  // namespace tarvo::core::okladka
