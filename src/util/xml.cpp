/*
 * Reads XML into a pugixml tree, brings its prefixes to a fixed set, searches it, and writes
 * escaped XML into a string. On the reading side parse removes NULs and builds a Document, then
 * canonicalize_namespaces renames elements and attributes in place; only after that can the search
 * functions, which compare whole names with strcmp, rely on the program's own prefixes. Writer
 * works apart from the tree: it appends to one string, takes end tags from its stack of open
 * names, and sends text and attribute values through the same escaping as the free functions.
 */
#include "util/xml.hpp"

#include <cstring>
#include <unordered_map>

namespace tarvo::util::xml {

namespace {

// Calls f(element) for every element below `top` in document order, without recursion (hostile
// files nest deeply). f returns false to stop.
template <typename F>
void walk_below(pugi::xml_node top, F&& f) {
  // For a top holding b (with child c) and then d, the order is b, c, d: after c the walk climbs
  // to b and steps to its sibling. The callback runs before the node's links are read, so it must
  // not remove the node it is given.
  pugi::xml_node n = top.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      if (!f(n)) return;
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    // Climbing ended at the top, so the top's own siblings are not visited.
    if (n == top) return;
    n = n.next_sibling();
  }
}

// The parser keeps text as NUL-terminated strings, so a NUL (a raw byte, or a reference such as
// "&#0;") would cut off the rest of its text node. It is taken out before parsing, outside CDATA
// sections and comments, where a reference is no reference. UTF-16 input is left alone: NUL bytes
// are part of its characters.
void drop_nul_characters(std::string& bytes) {
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF') ||
                            (bytes[0] == '<' && bytes[1] == '\0') || (bytes[0] == '\0' && bytes[1] == '<')))
    return;
  // Without a NUL or a numeric reference there is nothing to remove, and the copy is saved.
  if (bytes.find('\0') == std::string::npos && bytes.find("&#") == std::string::npos) return;
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  // Copies everything from i through the end marker unchanged, or to the end of the input when the
  // marker is missing, which leaves the error to the parser.
  const auto skip_to = [&](std::string_view end) {
    std::size_t e = bytes.find(end, i);
    e = e == std::string::npos ? bytes.size() : e + end.size();
    out.append(bytes, i, e - i);
    i = e;
  };
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '\0') {
      ++i;
      continue;
    }
    if (c == '<' && bytes.compare(i, 9, "<![CDATA[") == 0) {
      skip_to("]]>");
      continue;
    }
    if (c == '<' && bytes.compare(i, 4, "<!--") == 0) {
      skip_to("-->");
      continue;
    }
    // Only a reference whose digits are all zeros is dropped, such as "&#0;" or "&#x00;". "&#10;"
    // stops at the 1, "&#;" has no digit, and both are copied as they stand.
    if (c == '&' && i + 1 < bytes.size() && bytes[i + 1] == '#') {
      std::size_t k = i + 2;
      const bool hex = k < bytes.size() && (bytes[k] == 'x' || bytes[k] == 'X');
      if (hex) ++k;
      const std::size_t digits = k;
      while (k < bytes.size() && bytes[k] == '0') ++k;
      if (k > digits && k < bytes.size() && bytes[k] == ';') {
        i = k + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  bytes.swap(out);
}

}  // namespace

// The tree lives on the heap, so node handles stay valid when the Document is moved. A moved-from
// Document holds no tree and must not be asked for its root.
Document::Document() : doc_(std::make_unique<pugi::xml_document>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

pugi::xml_node Document::root() const { return doc_->document_element(); }
pugi::xml_document& Document::doc() { return *doc_; }
const pugi::xml_document& Document::doc() const { return *doc_; }

Document parse(std::string bytes, std::string_view what) {
  Document d;
  drop_nul_characters(bytes);
  // Parsed in place: pugixml takes the buffer over and frees it with the tree.
  std::size_t size = bytes.size();
  // The buffer must come from pugixml's own allocator because pugixml will free it. Asking for one
  // byte on empty input lets a null result mean only that memory ran out.
  void* mem = pugi::get_memory_allocation_function()(size == 0 ? 1 : size);
  if (!mem) throw XmlError("Za mało pamięci na odczyt " + std::string(what) + ".");
  if (size) std::memcpy(mem, bytes.data(), size);
  // Releases the input now, so that it does not take up memory beside the buffer during parsing.
  std::string().swap(bytes);
  // Without parse_doctype a DTD is skipped, never interpreted; pugixml has no entity declarations,
  // so only the predefined entities and character references expand.
  unsigned opts = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol |
                  pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result r = d.doc().load_buffer_inplace_own(mem, size, opts, pugi::encoding_auto);
  if (!r) {
    // The offset counts bytes as handed to the parser, after NUL removal, so it can be lower than
    // the position in the original file.
    throw XmlError("Uszkodzony XML w " + std::string(what) + " (" + r.description() + ", bajt " +
                   std::to_string(r.offset) + ").");
  }
  if (!d.root()) throw XmlError("Pusty XML w " + std::string(what) + ".");
  return d;
}

// The view points into the argument, so it must not outlive the name or a renaming of the node.
// "w:p" gives "p"; null gives an empty view.
std::string_view local_name(const char* qualified) {
  std::string_view s(qualified ? qualified : "");
  auto c = s.find(':');
  return c == std::string_view::npos ? s : s.substr(c + 1);
}

// The name is compared whole, prefix included. Returning false from the callback ends the walk at
// the first match; with no match the result is an empty node.
pugi::xml_node first_descendant(pugi::xml_node n, const char* name) {
  pugi::xml_node found;
  walk_below(n, [&](pugi::xml_node e) {
    if (std::strcmp(e.name(), name) == 0) {
      found = e;
      return false;
    }
    return true;
  });
  return found;
}

// The walk continues from the element after fn returns, so fn must not remove it from the tree.
void for_each_descendant(pugi::xml_node n, const char* name, const std::function<void(pugi::xml_node)>& fn) {
  walk_below(n, [&](pugi::xml_node e) {
    if (std::strcmp(e.name(), name) == 0) fn(e);
    return true;
  });
}

bool has_descendant(pugi::xml_node n, const char* name) { return static_cast<bool>(first_descendant(n, name)); }

// ---------------------------------------------------------------- namespaces

namespace {

struct Binding {
  std::string prefix;  // as written in the file ("" for the default namespace)
  std::string uri;
};

// Walks the tree with a stack of the xmlns declarations in scope and renames whatever uses another
// prefix than the map wants. Most of the state belongs to the current scope: bindings_, identity_
// and cache_ change on entering an element with declarations and are put back or emptied on
// leaving it. Only foreign_ grows over the whole document.
class Canonicalizer {
 public:
  explicit Canonicalizer(const PrefixMap& prefixes) {
    for (const auto& [uri, prefix] : prefixes) {
      // emplace keeps the first entry, so a URI listed twice gets the prefix given first.
      by_uri_.emplace(uri, prefix);
      canonical_.emplace(prefix, true);
    }
  }

  void run(pugi::xml_node root) {
    // Iterative walk; each frame remembers how many bindings were in scope before its element.
    struct Frame {
      pugi::xml_node element;
      std::size_t bindings_before;
      bool identity_before;
    };
    std::vector<Frame> frames;
    pugi::xml_node n = root;
    auto enter = [&](pugi::xml_node e) {
      // Saved before this element's declarations are read, so that leave can drop exactly those.
      frames.push_back({e, bindings_.size(), identity_});
      bool declared = false;
      for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
        const char* an = a.name();
        // Matches "xmlns" and "xmlns:w" but not a name such as "xmlnsfoo", which neither branch
        // below takes. An empty xmlns value is pushed like the others and so hides an outer
        // default namespace.
        if (std::strncmp(an, "xmlns", 5) != 0) continue;
        if (an[5] == 0) {
          bindings_.push_back({"", a.value()});
          declared = true;
        } else if (an[5] == ':') {
          bindings_.push_back({an + 6, a.value()});
          declared = true;
        }
      }
      if (declared) {
        // A declaration may give a known prefix a new meaning, so both the shortcut and the cached
        // answers are out of date.
        identity_ = compute_identity();
        cache_.clear();
      }
      // Comes after the declarations, since they already apply to the element that carries them.
      if (!identity_) rename(e);
    };
    auto leave = [&]() {
      Frame f = frames.back();
      frames.pop_back();
      // An unchanged count means the element declared nothing, and the cache still fits the
      // parent's scope.
      if (bindings_.size() != f.bindings_before) {
        bindings_.resize(f.bindings_before);
        cache_.clear();
      }
      identity_ = f.identity_before;
    };
    enter(n);
    pugi::xml_node cur = n.first_child();
    while (!frames.empty()) {
      // An empty cur means the children of the innermost open element are used up. That element is
      // read from its frame before leave pops it, and the walk goes on with its sibling.
      if (cur) {
        if (cur.type() == pugi::node_element) {
          enter(cur);
          cur = cur.first_child();
          continue;
        }
        cur = cur.next_sibling();
        continue;
      }
      pugi::xml_node done = frames.back().element;
      leave();
      if (frames.empty()) break;
      cur = done.next_sibling();
    }
  }

 private:
  const std::string* uri_of(std::string_view prefix) const {
    // Searched from the newest binding, so an inner declaration wins over an outer one. Null means
    // the prefix was never declared.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix == prefix) return &it->uri;
    return nullptr;
  }

  // True when every prefix in scope already is the one the map wants, so nothing needs renaming.
  bool compute_identity() const {
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
      const Binding& b = bindings_[i];
      bool shadowed = false;
      // A later binding of the same prefix hides this one, so only the last meaning of each prefix
      // counts. The pairwise search runs only at elements that declare something.
      for (std::size_t j = i + 1; j < bindings_.size() && !shadowed; ++j) shadowed = bindings_[j].prefix == b.prefix;
      if (shadowed) continue;
      auto it = by_uri_.find(b.uri);
      if (it != by_uri_.end()) {
        if (it->second != b.prefix) return false;
      } else if (!b.prefix.empty() && canonical_.count(b.prefix)) {
        return false;  // one of our prefixes bound to a foreign namespace
      }
    }
    return true;
  }

  // The prefix to use for names written with `prefix` (attributes: an empty prefix never changes).
  const std::string& target(const std::string& prefix) {
    auto c = cache_.find(prefix);
    if (c != cache_.end()) return c->second;
    std::string result = prefix;
    // An undeclared prefix stays as written. If the map gives "w" to one URI but the file binds
    // "w" to an unmapped one, names under the latter get "ns1", and the next such URI "ns2".
    if (const std::string* uri = uri_of(prefix)) {
      auto it = by_uri_.find(*uri);
      if (it != by_uri_.end()) {
        result = it->second;
      } else if (canonical_.count(prefix)) {
        auto f = foreign_.find(*uri);
        // Looked up by URI, so one foreign namespace keeps the same number throughout the
        // document.
        if (f == foreign_.end()) f = foreign_.emplace(*uri, "ns" + std::to_string(foreign_.size() + 1)).first;
        result = f->second;
      }
    }
    // The returned reference stays valid while further entries are added, but not past the next
    // cache_.clear().
    return cache_.emplace(prefix, std::move(result)).first->second;
  }

  void rename(pugi::xml_node e) {
    std::string_view name = e.name();
    auto colon = name.find(':');
    std::string prefix = colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon));
    std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    // For an unprefixed element this asks for the default namespace: when its URI maps to "w", "p"
    // becomes "w:p".
    const std::string& t = target(prefix);
    if (t != prefix) {
      // The new name is built completely before set_name, because `local` is a view into the name
      // being replaced.
      std::string nn = t.empty() ? std::string(local) : t + ":" + std::string(local);
      e.set_name(nn.c_str());
    }
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
      std::string_view an = a.name();
      auto ac = an.find(':');
      // By the namespace rules a default namespace does not apply to attributes, so these have
      // nothing to resolve.
      if (ac == std::string_view::npos) continue;
      std::string ap(an.substr(0, ac));
      // "xml" is reserved and needs no declaration. Since declarations keep the file's prefixes,
      // the renamed tree is meant for matching by name, not for resolving its prefixes again.
      if (ap == "xmlns" || ap == "xml") continue;
      const std::string& at = target(ap);
      if (at != ap) {
        std::string nn = at + ":" + std::string(an.substr(ac + 1));
        a.set_name(nn.c_str());
      }
    }
  }

  std::unordered_map<std::string, std::string> by_uri_;
  // Used as a set of the map's prefixes; the stored value is never read.
  std::unordered_map<std::string, bool> canonical_;
  std::unordered_map<std::string, std::string> foreign_;
  std::unordered_map<std::string, std::string> cache_;
  std::vector<Binding> bindings_;
  // True at the start because no binding is in scope yet; while it holds, elements are passed
  // without renaming.
  bool identity_ = true;
};

}  // namespace

void canonicalize_namespaces(Document& doc, const PrefixMap& prefixes) {
  pugi::xml_node root = doc.root();
  if (!root) return;
  Canonicalizer c(prefixes);
  c.run(root);
}

// ---------------------------------------------------------------- escaping and writing

namespace {

// Appends `s` escaped; `attr` also escapes quotes and white-space controls.
void append_escaped(std::string& out, std::string_view s, bool attr) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        // Escaping this too keeps "]]>" from appearing, which XML forbids in text.
        case '>': out += "&gt;"; break;
        case '"':
          if (attr)
            out += "&quot;";
          else
            out += '"';
          break;
        // A parser turns a raw tab or line feed in an attribute into a space; a reference survives
        // reading.
        case '\t':
          if (attr)
            out += "&#9;";
          else
            out += '\t';
          break;
        case '\n':
          if (attr)
            out += "&#10;";
          else
            out += '\n';
          break;
        // Written as a reference in text too, since parsers turn a raw CR into a line feed.
        case '\r': out += "&#13;"; break;
        default:
          if (c >= 0x20) out += static_cast<char>(c);  // other C0 controls cannot be written in XML 1.0
      }
      ++p;
      continue;
    }
    // Validate one UTF-8 sequence; anything malformed becomes U+FFFD.
    int len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // The length check comes first, so the bytes read below lie inside the input.
    bool ok = len > 0 && end - p >= len;
    if (ok) {
      for (int i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) ok = false;
    }
    if (ok && len == 3) {
      if (c == 0xE0 && p[1] < 0xA0) ok = false;   // overlong
      if (c == 0xED && p[1] >= 0xA0) ok = false;  // surrogates
      if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) {
        p += 3;  // U+FFFE, U+FFFF: not XML characters
        continue;
      }
    }
    if (ok && len == 4) {
      if (c == 0xF0 && p[1] < 0x90) ok = false;
      // F4 followed by 90 or more would exceed U+10FFFF.
      if (c == 0xF4 && p[1] >= 0x90) ok = false;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so the next is judged afresh: E2 82 followed by "A" gives two U+FFFD
      // and then "A".
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
    p += len;
  }
}

}  // namespace

void append_escaped_text(std::string& out, std::string_view s) { append_escaped(out, s, false); }
void append_escaped_attr(std::string& out, std::string_view s) { append_escaped(out, s, true); }

std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s, false);
  return out;
}

std::string escape_attr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_escaped(out, s, true);
  return out;
}

Writer::Writer(bool declaration) {
  if (declaration) out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
}

// The ">" is held back until content arrives, which lets close still choose "/>".
void Writer::end_start_tag() {
  if (in_start_tag_) {
    out_ += '>';
    in_start_tag_ = false;
  }
}

// The name is written unescaped, so it must already be a valid XML name. The stack keeps its own
// copy for the end tag.
Writer& Writer::open(std::string_view name) {
  end_start_tag();
  out_ += '<';
  out_ += name;
  stack_.emplace_back(name);
  in_start_tag_ = true;
  return *this;
}

Writer& Writer::attr(std::string_view name, std::string_view value) {
  // Once text, raw markup or a child has ended the start tag, an attribute has no place to go.
  if (!in_start_tag_) throw std::logic_error("xml::Writer::attr outside a start tag");
  out_ += ' ';
  out_ += name;
  out_ += "=\"";
  append_escaped(out_, value, true);
  out_ += '"';
  return *this;
}

Writer& Writer::attr(std::string_view name, long long value) { return attr(name, std::to_string(value)); }

Writer& Writer::text(std::string_view value) {
  // Happens even for an empty value, so open, text("") and close give a pair of tags, not a
  // self-closed one.
  end_start_tag();
  append_escaped(out_, value, false);
  return *this;
}

Writer& Writer::raw(std::string_view markup) {
  end_start_tag();
  // Elements inside the markup are not put on the stack, so it must be balanced in itself.
  out_ += markup;
  return *this;
}

Writer& Writer::close() {
  if (stack_.empty()) throw std::logic_error("xml::Writer::close without an open element");
  if (in_start_tag_) {
    out_ += "/>";
    in_start_tag_ = false;
  } else {
    out_ += "</";
    out_ += stack_.back();
    out_ += '>';
  }
  stack_.pop_back();
  return *this;
}

Writer& Writer::element(std::string_view name, std::string_view value) {
  open(name);
  // Leaving out empty text keeps the start tag open, so the element is written self-closed.
  if (!value.empty()) text(value);
  return close();
}

Writer& Writer::empty(std::string_view name,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
  open(name);
  for (const auto& [k, v] : attrs) attr(k, v);
  return close();
}

// Closes from the innermost outwards: with a and an empty b open, the result ends in "<b/></a>".
// The string is moved out, so the writer should not be used afterwards.
std::string Writer::finish() {
  while (!stack_.empty()) close();
  return std::move(out_);
}

}  // namespace tarvo::util::xml
