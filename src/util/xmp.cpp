/*
 * Builds XMP packets as text and adds descriptions to packets already parsed by pugixml. Both
 * `packet` and `append` pass their Description to `write_description`, so a fresh packet and an
 * extended one get the same property markup; they differ in who binds the rdf prefix.
 * `expanded_name` and `save` work on the parsed tree, one resolving a prefixed name, the other
 * serialising the result.
 */
#include "util/xmp.hpp"

#include <sstream>
#include <stdexcept>

#include "util/xml.hpp"

namespace tarvo::util::xmp {

namespace {

// The inner elements and `rdf:about` use the literal prefix rdf whatever `element` is called, so
// `declare_rdf` must be true unless an enclosing element already binds rdf to NS_RDF.
void write_description(xml::Writer& w, const Description& d, std::string_view element, bool declare_rdf) {
  w.open(element).attr("rdf:about", "");
  if (declare_rdf) w.attr("xmlns:rdf", NS_RDF);
  for (const auto& [prefix, uri] : d.namespaces) w.attr("xmlns:" + prefix, uri);
  for (const Property& p : d.properties) {
    switch (p.kind) {
      case Property::Kind::text: w.element(p.name, p.value); break;
      case Property::Kind::lang_alt:
        w.open(p.name).open("rdf:Alt").open("rdf:li").attr("xml:lang", "x-default").text(p.value);
        w.close().close().close();
        break;
      case Property::Kind::bag: w.open(p.name).open("rdf:Bag").element("rdf:li", p.value).close().close(); break;
    }
  }
  w.close();
}

}  // namespace

std::string packet(const Description& d) {
  xml::Writer w(false);
  w.raw("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
  w.open("x:xmpmeta").attr("xmlns:x", "adobe:ns:meta/");
  w.open("rdf:RDF").attr("xmlns:rdf", NS_RDF);
  write_description(w, d, "rdf:Description", false);
  w.close().close();
  w.raw("<?xpacket end=\"w\"?>");
  return w.finish();
}

void append(pugi::xml_node rdf, const Description& d) {
  // The new element copies the packet's own prefix: "rdf:RDF" gives "rdf:Description", "r:RDF"
  // gives "r:Description" plus an xmlns:rdf, and a bare "RDF" leaves the prefix empty.
  std::string prefix;
  if (auto colon = std::string_view(rdf.name()).find(':'); colon != std::string_view::npos)
    prefix = std::string(rdf.name()).substr(0, colon + 1);
  xml::Writer w(false);
  write_description(w, d, prefix + "Description", prefix != "rdf:");
  const std::string fragment = w.finish();
  // pugixml does not check namespaces, so only malformed markup fails here, not an undeclared
  // prefix.
  if (!rdf.append_buffer(fragment.data(), fragment.size(), pugi::parse_default, pugi::encoding_utf8))
    throw std::logic_error("xmp::append: the description does not parse");
}

std::pair<std::string, std::string> expanded_name(pugi::xml_node context, std::string_view name) {
  const auto colon = name.find(':');
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
  const std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  std::string uri;
  // The innermost declaration wins: the walk goes from `context` outwards and ends at the null
  // parent above the document, leaving `uri` empty.
  for (pugi::xml_node n = context; n; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) {
      uri = a.value();
      break;
    }
  return {uri, std::string(colon == std::string_view::npos ? name : name.substr(colon + 1))};
}

std::string save(const pugi::xml_document& doc) {
  std::ostringstream os;
  doc.save(os, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return os.str();
}

}  // namespace tarvo::util::xmp
