#include "util/xmp.hpp"

#include <gtest/gtest.h>

#include <string>

#include "util/xml.hpp"

namespace tarvo::util {
namespace {

using K = xmp::Property::Kind;

const xmp::Description SAMPLE{{{"xmp", xmp::NS_XMP}, {"dc", xmp::NS_DC}},
                              {{K::text, "xmp:CreatorTool", "Tarvo 1.0"},
                               {K::lang_alt, "dc:title", "Lalka & <inne> \x01powieści"},
                               {K::bag, "dc:language", "pl"}}};

// The values of a packet as its readers see them, through the prefixes the program uses.
struct Read {
  std::string creator, title, title_lang, language;
};

Read read(const std::string& packet) {
  xml::Document d = xml::parse(packet, "XMP");
  xml::canonicalize_namespaces(d, {{xmp::NS_RDF, "rdf"}, {xmp::NS_XMP, "xmp"}, {xmp::NS_DC, "dc"}});
  Read r;
  r.creator = xml::first_descendant(d.root(), "xmp:CreatorTool").text().get();
  pugi::xml_node li = xml::first_descendant(xml::first_descendant(d.root(), "dc:title"), "rdf:li");
  r.title = li.text().get();
  r.title_lang = li.attribute("xml:lang").value();
  r.language = xml::first_descendant(xml::first_descendant(d.root(), "dc:language"), "rdf:li").text().get();
  return r;
}

TEST(Xmp, FreshPacketCarriesEveryValueEscaped) {
  const std::string p = xmp::packet(SAMPLE);
  EXPECT_EQ(p.rfind("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0), 0u) << p;
  EXPECT_NE(p.find("<?xpacket end=\"w\"?>"), std::string::npos);
  // A control character has no place in XML 1.0, not even as a reference.
  EXPECT_EQ(p.find("&#1;"), std::string::npos) << p;
  EXPECT_EQ(p.find('\x01'), std::string::npos) << p;
  const Read r = read(p);
  EXPECT_EQ(r.creator, "Tarvo 1.0");
  EXPECT_EQ(r.title, "Lalka & <inne> powieści");
  EXPECT_EQ(r.title_lang, "x-default");
  EXPECT_EQ(r.language, "pl");
}

TEST(Xmp, DescriptionJoinsAPacketUnderItsOwnPrefix) {
  struct Case {
    const char* what;
    std::string packet;
  };
  const Case cases[] = {
      {"rdf prefix", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + std::string(xmp::NS_RDF) +
                         "\"><rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
                         "<pdf:Producer>Typst</pdf:Producer></rdf:Description></rdf:RDF></x:xmpmeta>"},
      {"another prefix", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><r:RDF xmlns:r=\"" + std::string(xmp::NS_RDF) +
                             "\"><r:Description r:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">"
                             "<pdf:Producer>Typst</pdf:Producer></r:Description></r:RDF></x:xmpmeta>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(c.packet.data(), c.packet.size()));
    pugi::xml_node rdf = doc.first_child().first_child();
    xmp::append(rdf, SAMPLE);
    const std::string out = xmp::save(doc);
    EXPECT_NE(out.find("<pdf:Producer>Typst</pdf:Producer>"), std::string::npos) << out;
    const Read r = read(out);
    EXPECT_EQ(r.creator, "Tarvo 1.0");
    EXPECT_EQ(r.title, "Lalka & <inne> powieści");
    EXPECT_EQ(r.language, "pl");
  }
}

}  // namespace
}  // namespace tarvo::util
