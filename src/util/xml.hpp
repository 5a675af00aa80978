#pragma once
// XML (pugixml) for untrusted parts: no DTD and no entities beyond the five predefined ones and
// character references, namespaces resolved to fixed prefixes, and a writer that escapes everything.
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::util::xml {

class XmlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Namespace URI -> the prefix the program uses for it. Several URIs may share a prefix (the
// transitional and strict forms of one vocabulary).
using PrefixMap = std::vector<std::pair<std::string, std::string>>;

// A parsed document that owns its buffer.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  pugi::xml_node root() const;  // the document element (empty node when there is none)
  pugi::xml_document& doc();
  const pugi::xml_document& doc() const;

 private:
  std::unique_ptr<pugi::xml_document> doc_;
};

// Parses `bytes` (moved in, parsed in place). A document type declaration is skipped and never
// processed; undeclared entity references stay as literal text. Whitespace-only text is kept where
// it is an element's only content (xml:space="preserve" runs of spaces). Throws XmlError naming
// `what` and the parser's reason.
Document parse(std::string bytes, std::string_view what = "XML");

// Renames every element and prefixed attribute so that its prefix is the one `prefixes` gives for
// its namespace URI, whatever prefix (or default namespace) the file used; names in namespaces not
// in the map keep their prefix unless it collides with a mapped one (then "ns<N>:" is used).
// Unprefixed attributes are left alone; xmlns declarations are left as they are.
void canonicalize_namespaces(Document& doc, const PrefixMap& prefixes);

// Names without their prefix.
std::string_view local_name(const char* qualified);
inline std::string_view local_name(pugi::xml_node n) { return local_name(n.name()); }

// Depth-first search below `n` (not `n` itself), in document order.
pugi::xml_node first_descendant(pugi::xml_node n, const char* name);
void for_each_descendant(pugi::xml_node n, const char* name, const std::function<void(pugi::xml_node)>& fn);
bool has_descendant(pugi::xml_node n, const char* name);

// Escaping for XML 1.0: text (&, <, >; CR as a reference) and attribute values (also ", tab, LF, CR).
// Characters XML cannot carry (C0 controls other than tab, LF, CR; U+FFFE, U+FFFF) are dropped and
// invalid UTF-8 becomes U+FFFD.
std::string escape_text(std::string_view s);
std::string escape_attr(std::string_view s);
void append_escaped_text(std::string& out, std::string_view s);
void append_escaped_attr(std::string& out, std::string_view s);

// Streaming writer: open an element, give its attributes, then its content, then close it. An
// element closed without content is written self-closed.
class Writer {
 public:
  // `declaration`: start with <?xml version="1.0" encoding="UTF-8" standalone="yes"?> and a line feed.
  explicit Writer(bool declaration = true);

  Writer& open(std::string_view name);
  Writer& attr(std::string_view name, std::string_view value);
  Writer& attr(std::string_view name, long long value);
  Writer& text(std::string_view value);
  // Already well-formed markup from the program itself (never from outside input).
  Writer& raw(std::string_view markup);
  Writer& close();
  // open + optional text + close.
  Writer& element(std::string_view name, std::string_view value);
  Writer& empty(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> attrs = {});

  // Closes what is still open and returns the document.
  std::string finish();
  std::size_t depth() const { return stack_.size(); }

 private:
  void end_start_tag();
  std::string out_;
  std::vector<std::string> stack_;
  bool in_start_tag_ = false;
};

}  // namespace tarvo::util::xml
