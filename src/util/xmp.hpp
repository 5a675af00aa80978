#pragma once
// XMP metadata packets: fresh ones, and descriptions added to a packet read with pugixml. Every
// value goes through the XML writer's escaping, so outside text (a title) cannot break the packet.
#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::util::xmp {

inline constexpr const char* NS_RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr const char* NS_XMP = "http://ns.adobe.com/xap/1.0/";
inline constexpr const char* NS_DC = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* NS_PDF = "http://ns.adobe.com/pdf/1.3/";
inline constexpr const char* NS_PDFX = "http://ns.adobe.com/pdfx/1.3/";
inline constexpr const char* NS_XMPMM = "http://ns.adobe.com/xap/1.0/mm/";

struct Property {
  // A simple value, a language alternative with its x-default entry, or an unordered list of one.
  enum class Kind { text, lang_alt, bag };
  Kind kind = Kind::text;
  std::string name;  // qualified: "xmp:CreatorTool"
  std::string value;
};

// One rdf:Description about the document: the namespaces it declares (prefix, URI) and its
// properties, in order.
struct Description {
  std::vector<std::pair<std::string, std::string>> namespaces;
  std::vector<Property> properties;
};

// A whole packet: the xpacket wrapper, x:xmpmeta and rdf:RDF around the description.
std::string packet(const Description& d);

// Adds the description at the end of a parsed packet's RDF element; `rdf` keeps the prefix the
// packet gave it (the RDF namespace is declared again where that prefix is not "rdf").
void append(pugi::xml_node rdf, const Description& d);

// The namespace URI of a qualified element or attribute name at `context` ("" unbound) and its
// local part; an unprefixed name is in the default namespace.
std::pair<std::string, std::string> expanded_name(pugi::xml_node context, std::string_view name);

// A parsed packet written back: no declaration, no indentation.
std::string save(const pugi::xml_document& doc);

}  // namespace tarvo::util::xmp
