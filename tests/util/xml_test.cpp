#include "util/xml.hpp"

#include <gtest/gtest.h>

using namespace tarvo::util;

TEST(Xml, EntitiesAndDtdAreNeverExpanded) {
  // A billion-laughs document and an external entity: the DTD is skipped, references stay text.
  std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
      "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<r>&lol2;|&ext;|&amp;&#x105;</r>";
  xml::Document d = xml::parse(laughs, "test");
  EXPECT_STREQ(d.root().name(), "r");
  EXPECT_EQ(std::string(d.root().text().get()), "&lol2;|&ext;|&ą");
}

TEST(Xml, MalformedInputThrowsWithPlace) {
  for (const char* bad : {"<a><b></a>", "", "   ", "<a attr=\"x></a>", "\xFF\xFE<"}) {
    try {
      xml::parse(bad, "word/document.xml");
      ADD_FAILURE() << "parsed: " << bad;
    } catch (const xml::XmlError& e) {
      EXPECT_NE(std::string(e.what()).find("word/document.xml"), std::string::npos) << e.what();
    }
  }
}

TEST(Xml, KeepsLoneWhitespaceText) {
  xml::Document d = xml::parse("<a><t xml:space=\"preserve\"> </t>\n  <t>x</t></a>");
  EXPECT_EQ(std::string(d.root().first_child().text().get()), " ");
}

TEST(Xml, NamespacesGetFixedPrefixes) {
  xml::PrefixMap map = {{"urn:main", "w"}, {"urn:strict-main", "w"}, {"urn:rel", "r"}};
  // Default namespace, an odd prefix, a nested redeclaration and a foreign namespace that uses "w".
  std::string src =
      "<document xmlns=\"urn:main\" xmlns:q=\"urn:rel\"><body><p q:id=\"7\"/>"
      "<x:p xmlns:x=\"urn:strict-main\"/>"
      "<w:p xmlns:w=\"urn:other\" w:val=\"1\"/>"
      "<p xmlns=\"urn:none\"/></body></document>";
  xml::Document d = xml::parse(src);
  xml::canonicalize_namespaces(d, map);
  pugi::xml_node root = d.root();
  EXPECT_STREQ(root.name(), "w:document");
  pugi::xml_node body = root.child("w:body");
  ASSERT_TRUE(body);
  pugi::xml_node p = body.first_child();
  EXPECT_STREQ(p.name(), "w:p");
  EXPECT_STREQ(p.first_attribute().name(), "r:id");
  EXPECT_STREQ(p.next_sibling().name(), "w:p");
  pugi::xml_node foreign = p.next_sibling().next_sibling();
  EXPECT_STRNE(foreign.name(), "w:p");
  EXPECT_EQ(std::string(foreign.name()).substr(0, 2), "ns");
  EXPECT_STREQ(foreign.next_sibling().name(), "p");

  // Already canonical documents are left as they are.
  xml::Document same = xml::parse("<w:a xmlns:w=\"urn:main\"><w:b w:c=\"1\"/></w:a>");
  xml::canonicalize_namespaces(same, map);
  EXPECT_STREQ(same.root().first_child().name(), "w:b");
}

TEST(Xml, DescendantSearchSurvivesDeepNesting) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<d>";
  deep += "<hit/>";
  for (int i = 0; i < 100000; ++i) deep += "</d>";
  xml::Document d = xml::parse(deep);
  EXPECT_TRUE(xml::has_descendant(d.root(), "hit"));
  int n = 0;
  xml::for_each_descendant(d.root(), "d", [&](pugi::xml_node) { ++n; });
  EXPECT_EQ(n, 99999);
}

TEST(Xml, WriterEscapesEverything) {
  xml::Writer w;
  w.open("a").attr("t", "\"x\" & <y>\n\tz").text("1 < 2 & 3 > 2\r\x01\x02\x1F ok \xC3\x28 \xEF\xBF\xBE!");
  w.open("b").close();
  w.element("c", "");
  std::string out = w.finish();
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<a t=\"&quot;x&quot; &amp; &lt;y&gt;&#10;&#9;z\">1 &lt; 2 &amp; 3 &gt; 2&#13; ok \xEF\xBF\xBD( !"
            "<b/><c/></a>");
  // What was written reads back as the same text (minus what XML cannot carry).
  xml::Document d = xml::parse(out);
  EXPECT_EQ(std::string(d.root().attribute("t").value()), "\"x\" & <y>\n\tz");
  EXPECT_EQ(std::string(d.root().first_child().value()), "1 < 2 & 3 > 2\r ok \xEF\xBF\xBD( !");
}
