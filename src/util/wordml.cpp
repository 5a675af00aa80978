/*
 * Opens a DOCX file and gives access to its main document, styles, numbering, core properties and
 * related parts. Package wraps the ZIP archive and answers for parts, content types and
 * relationships; Document finds the main part through the package's relationships, parses it, then
 * follows that part's own relationships to styles and numbering. XML passes through parse_part,
 * which brings namespace prefixes to one fixed set, so later code can compare names such as
 * "w:style" directly. A broken archive or main part throws DocxError, while a broken styles,
 * numbering or properties part only adds a message to the problem list.
 */
#include "util/wordml.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

namespace tarvo::util::wordml {

namespace {

// Touches A to Z only, so the result does not depend on the locale and UTF-8 sequences stay whole.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts a whole decimal number with spaces around it and a leading plus, which std::from_chars
// itself refuses. pugixml reads a missing attribute as an empty string, so that gives nullopt, as
// do trailing text ("12pt") and a value that does not fit an int.
std::optional<int> parse_int(const char* s) {
  if (!s || !*s) return std::nullopt;
  std::string_view v(s);
  while (!v.empty() && (v.front() == ' ' || v.front() == '+')) v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  int out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

// "word/_rels/document.xml.rels" for "word/document.xml"; "_rels/.rels" for the package.
std::string rels_name(std::string_view part) {
  if (part.empty()) return "_rels/.rels";
  auto slash = part.rfind('/');
  std::string dir = slash == std::string_view::npos ? "" : std::string(part.substr(0, slash + 1));
  std::string file = std::string(slash == std::string_view::npos ? part : part.substr(slash + 1));
  // dir keeps its slash or is empty, so a part at the top of the archive gives "_rels/name.rels"
  // without a leading slash.
  return dir + "_rels/" + file + ".rels";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so the output is not decoded again: "%2541" gives "%41". An escape
// that is cut short or has a digit that is not hexadecimal stays as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Markup compatibility: namespaces whose Choice branches this reader understands.
bool understood(std::string_view requires_) {
  // One unknown name is enough to refuse the whole list: "w wps" fails because wps is not here,
  // although prefixes() maps it, and the next Choice or the Fallback is used instead.
  static const char* known[] = {"w", "r", "wp", "a", "pic", "m", "v", "o", "w10", "mc"};
  std::size_t i = 0;
  // Stays false for an empty or blank list, which then counts as not understood.
  bool any = false;
  while (i < requires_.size()) {
    while (i < requires_.size() && requires_[i] == ' ') ++i;
    std::size_t j = i;
    while (j < requires_.size() && requires_[j] != ' ') ++j;
    if (j > i) {
      any = true;
      std::string_view tok = requires_.substr(i, j - i);
      bool ok = false;
      for (const char* k : known)
        if (tok == k) ok = true;
      if (!ok) return false;
    }
    i = j;
  }
  return any;
}

void resolve_alternate_content(pugi::xml_node root) {
  // The blocks are collected before anything changes, so that the walk does not run over nodes
  // that are being moved or removed.
  std::vector<pugi::xml_node> blocks;
  xml::for_each_descendant(root, "mc:AlternateContent", [&](pugi::xml_node n) { blocks.push_back(n); });
  // Innermost first: a nested block is settled before its parent moves or drops it.
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    // Going backwards also keeps the handles still on the list usable: removing an outer block
    // first would destroy the inner ones it contains.
    pugi::xml_node ac = *it;
    pugi::xml_node chosen;
    for (pugi::xml_node c = ac.first_child(); c; c = c.next_sibling()) {
      if (std::strcmp(c.name(), "mc:Choice") == 0 && understood(c.attribute("Requires").value())) {
        chosen = c;
        break;
      }
    }
    // The first Choice that is understood wins, in document order. When there is neither such a
    // Choice nor a Fallback, the whole block disappears from the tree.
    if (!chosen) chosen = ac.child("mc:Fallback");
    // The children take the place of the block itself. Each time the first one left is put just
    // before the block, which keeps their order.
    pugi::xml_node parent = ac.parent();
    if (chosen) {
      while (pugi::xml_node c = chosen.first_child()) parent.insert_move_before(c, ac);
    }
    parent.remove_child(ac);
  }
}

std::string builtin_display_name(std::string name) {
  // Word stores some built-in names in lower case and shows them capitalised.
  static const char* names[] = {"normal",
                                "title",
                                "subtitle",
                                "caption",
                                "quote",
                                "intense quote",
                                "list paragraph",
                                "list bullet",
                                "list number",
                                "footnote text",
                                "endnote text",
                                "header",
                                "footer",
                                "footnote reference",
                                "endnote reference"};
  std::string low = lower_ascii(name);
  // Matches exactly "heading 1" to "heading 9": eight characters of prefix and one digit, so
  // "heading 10" is left alone.
  bool known = low.rfind("heading ", 0) == 0 && low.size() == 9 && low[8] >= '1' && low[8] <= '9';
  for (const char* n : names)
    if (low == n) known = true;
  // A built-in name that already has a capital stays as the file spells it; only the
  // all-lower-case form changes, as "intense quote" to "Intense Quote".
  if (!known || name != low) return name;
  bool start = true;
  for (char& c : name) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return name;
}

}  // namespace

// The transitional and the strict (purl.oclc.org) namespaces of Office Open XML share a prefix, so
// both kinds of file read alike afterwards. The lookups below spell these prefixes out in their
// element names, so changing one here means changing them too.
const xml::PrefixMap& prefixes() {
  static const xml::PrefixMap map = {
      {NS_W, "w"},
      {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
      {NS_R, "r"},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
      {NS_WP, "wp"},
      {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", "wp"},
      {NS_A, "a"},
      {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
      {NS_PIC, "pic"},
      {"http://purl.oclc.org/ooxml/drawingml/picture", "pic"},
      {NS_MC, "mc"},
      {NS_PR, "pr"},
      {NS_CT, "ct"},
      {NS_CP, "cp"},
      {NS_DC, "dc"},
      {NS_DCTERMS, "dcterms"},
      {NS_XSI, "xsi"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/math", "m"},
      {"http://purl.oclc.org/ooxml/officeDocument/math", "m"},
      {"urn:schemas-microsoft-com:vml", "v"},
      {"urn:schemas-microsoft-com:office:office", "o"},
      {"urn:schemas-microsoft-com:office:word", "w10"},
      {"http://schemas.microsoft.com/office/word/2010/wordml", "w14"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", "wps"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", "wpg"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing", "wp14"},
  };
  return map;
}

// Transitional and strict relationship types have different base addresses but end alike, so
// comparing the last segment, such as "styles" or "officeDocument", covers both.
std::string_view rel_kind(std::string_view type) {
  auto slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// Gives the archive name of a target, without a leading slash, or "" when it points outside the
// package. From "word/document.xml", "media/image1.png" gives "word/media/image1.png" and
// "../customXml/item1.xml" gives "customXml/item1.xml".
std::string resolve_target(std::string_view source_part, std::string_view target) {
  // Decoding comes first, so an encoded dot, slash or colon is judged by the tests below like a
  // plain one.
  std::string t = percent_decode(target);
  std::replace(t.begin(), t.end(), '\\', '/');
  if (auto hash = t.find('#'); hash != std::string::npos) t.erase(hash);
  // A bare fragment such as "#top" ends here, as nothing is left of it.
  if (t.empty()) return "";
  // A scheme ("http:", "file:", "C:") or a network path points outside the package.
  auto colon = t.find(':');
  auto slash = t.find('/');
  // Only a colon before the first slash makes a scheme; "media/a:b.png" stays a name inside the
  // package.
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return "";
  if (t.rfind("//", 0) == 0) return "";
  std::vector<std::string> segs;
  // A target that begins with a slash counts from the root of the package, so the directory of the
  // source part is not put in front.
  if (t[0] != '/') {
    auto s = source_part.rfind('/');
    if (s != std::string_view::npos) {
      std::string_view dir = source_part.substr(0, s);
      std::size_t i = 0;
      while (i <= dir.size()) {
        auto j = dir.find('/', i);
        if (j == std::string_view::npos) j = dir.size();
        if (j > i) segs.emplace_back(dir.substr(i, j - i));
        i = j + 1;
      }
    }
  }
  std::size_t i = 0;
  // The test is <= so that the last segment, which has no slash after it, is handled like the
  // others; i then becomes t.size() + 1 and ends the loop.
  while (i <= t.size()) {
    auto j = t.find('/', i);
    if (j == std::string::npos) j = t.size();
    std::string seg = t.substr(i, j - i);
    if (seg == "..") {
      // More ".." steps than there are directories would climb out of the package.
      if (segs.empty()) return "";
      segs.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segs.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& s : segs) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

xml::Document parse_part(std::string bytes, std::string_view part_name) {
  // Has to be looked up before the bytes are moved into the parser. Parts without such a block are
  // spared the walk through the tree.
  bool has_mc = bytes.find("AlternateContent") != std::string::npos;
  xml::Document d = xml::parse(std::move(bytes), part_name);
  // Must run before resolve_alternate_content, which looks for its elements under the prefix "mc".
  xml::canonicalize_namespaces(d, prefixes());
  if (has_mc) resolve_alternate_content(d.root());
  return d;
}

// A missing element is off, an element without w:val is on, and so is one with a value other than
// those listed. A caller that must tell "missing" from "switched off" has to test the node first,
// as character_toggle does.
bool on_off(pugi::xml_node toggle) {
  if (!toggle) return false;
  pugi::xml_attribute v = toggle.attribute("w:val");
  if (!v) return true;
  std::string_view s = v.value();
  return !(s == "0" || s == "false" || s == "off");
}

// ---------------------------------------------------------------- package

Package Package::open(const fs::path& path, ZipLimits limits) {
  Package p;
  // ZipError becomes DocxError, so that a caller meets the same exception type for a bad archive
  // as for a bad document.
  try {
    p.zip_ = std::make_shared<ZipReader>(path, limits);
  } catch (const ZipError& e) {
    throw DocxError("Plik nie jest poprawnym dokumentem DOCX (" + std::string(e.what()) + ")");
  }
  p.load_content_types();
  return p;
}

Package Package::from_bytes(std::string bytes, ZipLimits limits) {
  Package p;
  try {
    p.zip_ = std::make_shared<ZipReader>(ZipReader::from_bytes(std::move(bytes), limits));
  } catch (const ZipError& e) {
    throw DocxError("Plik nie jest poprawnym dokumentem DOCX (" + std::string(e.what()) + ")");
  }
  p.load_content_types();
  return p;
}

void Package::load_content_types() {
  auto bytes = read("[Content_Types].xml");
  if (!bytes) return;
  try {
    xml::Document d = parse_part(std::move(*bytes), "[Content_Types].xml");
    for (pugi::xml_node n = d.root().first_child(); n; n = n.next_sibling()) {
      std::string_view name = xml::local_name(n);
      if (name == "Default") {
        std::string ext = lower_ascii(n.attribute("Extension").value());
        if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
        // emplace keeps the first entry for an extension, and likewise for a part name below. The
        // keys are lower-cased here and again in content_type; the two must stay in step or
        // lookups miss.
        defaults_.emplace(ext, n.attribute("ContentType").value());
      } else if (name == "Override") {
        // Part names are written with a leading slash here ("/word/document.xml"), while the rest
        // of the code uses archive names without one.
        std::string part = percent_decode(n.attribute("PartName").value());
        while (!part.empty() && part[0] == '/') part.erase(0, 1);
        overrides_.emplace(lower_ascii(part), n.attribute("ContentType").value());
      }
    }
  } catch (const xml::XmlError&) {
    // Without content types every part simply has none.
  }
}

bool Package::has_part(std::string_view name) const { return zip_->contains(name); }

std::optional<std::string> Package::read(std::string_view name, std::string* error) const {
  return zip_->try_read(name, error);
}

// An override for the part itself comes before the default for its extension. Without an override
// "word/media/image1.PNG" is looked up as "png"; a name with no extension or an unlisted one gives
// "".
std::string Package::content_type(std::string_view name) const {
  if (auto it = overrides_.find(lower_ascii(name)); it != overrides_.end()) return it->second;
  auto slash = name.rfind('/');
  std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Only the file name is searched, so a dot in a directory name does not pass for the start of an
  // extension.
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return "";
  if (auto it = defaults_.find(lower_ascii(file.substr(dot + 1))); it != defaults_.end()) return it->second;
  return "";
}

// An empty source_part asks for the relationships of the package itself. A relationships part that
// is missing or cannot be parsed gives an empty list. External targets and those that cannot be
// resolved stay in the list with an empty `part`, so test that before reading.
std::vector<Relationship> Package::relationships(std::string_view source_part) const {
  std::vector<Relationship> out;
  std::string name = rels_name(source_part);
  auto bytes = read(name);
  if (!bytes) return out;
  try {
    xml::Document d = parse_part(std::move(*bytes), name);
    for (pugi::xml_node n = d.root().first_child(); n; n = n.next_sibling()) {
      if (xml::local_name(n) != "Relationship") continue;
      Relationship r;
      r.id = n.attribute("Id").value();
      r.type = n.attribute("Type").value();
      r.target = n.attribute("Target").value();
      r.external = lower_ascii(n.attribute("TargetMode").value()) == "external";
      if (!r.external) {
        r.part = resolve_target(source_part, r.target);
        if (!r.part.empty()) {
          // Use the name the archive really has (part names ignore case).
          if (auto found = zip_->find(r.part)) r.part = *found;
        }
      }
      out.push_back(std::move(r));
    }
  } catch (const xml::XmlError&) { out.clear(); }
  return out;
}

// ---------------------------------------------------------------- styles and numbering

void Styles::load(pugi::xml_node root) {
  // The last resort of default_language. Any element of this path may be missing: pugixml then
  // hands on a null node, and the value comes out empty.
  defaults_language_ =
      root.child("w:docDefaults").child("w:rPrDefault").child("w:rPr").child("w:lang").attribute("w:val").value();
  for (pugi::xml_node s = root.child("w:style"); s; s = s.next_sibling("w:style")) {
    Style st;
    // This is a handle into the tree passed in, not a copy, so that tree has to outlive the Styles
    // object.
    st.node = s;
    st.id = s.attribute("w:styleId").value();
    st.type = s.attribute("w:type").value();
    // The type is compared by name later on, so a style without w:type needs it filled in here to
    // be found as a paragraph style.
    if (st.type.empty()) st.type = "paragraph";
    st.name = builtin_display_name(s.child("w:name").attribute("w:val").value());
    st.based_on = s.child("w:basedOn").attribute("w:val").value();
    pugi::xml_attribute d = s.attribute("w:default");
    st.is_default = d && (std::strcmp(d.value(), "1") == 0 || std::strcmp(d.value(), "true") == 0 ||
                          std::strcmp(d.value(), "on") == 0);
    styles_.push_back(std::move(st));
    // by_id_ and defaults_ keep this address, so styles_ has to be a container whose push_back
    // leaves earlier elements where they are.
    const Style* p = &styles_.back();
    by_id_.emplace(p->id, p);  // the first definition of an id wins
    // Of several default styles of one type the first counts.
    if (p->is_default) defaults_.emplace(p->type, p);
  }
}

// Climbs from the default paragraph style through basedOn and takes the first language that is not
// empty, then falls back to the document defaults. The set ends a loop of styles based on one
// another, since a style seen before is not inserted again.
std::string Styles::default_language() const {
  std::set<const Style*> seen;
  for (const Style* s = default_style("paragraph"); s && seen.insert(s).second; s = find(s->based_on)) {
    pugi::xml_attribute lang = s->rpr().child("w:lang").attribute("w:val");
    if (lang && *lang.value()) return lang.value();
    // Without this stop find("") could return a style that has no w:styleId, because load files
    // such a style under the empty id.
    if (s->based_on.empty()) break;
  }
  return defaults_language_;
}

const Style* Styles::find(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

const Style* Styles::default_style(std::string_view type) const {
  auto it = defaults_.find(type);
  return it == defaults_.end() ? nullptr : it->second;
}

// An id that is missing, unknown or names a style of another type falls back to the default
// paragraph style. The result is null when the stylesheet has no default either.
const Style* Styles::paragraph_style(pugi::xml_node p) const {
  pugi::xml_attribute id = p.child("w:pPr").child("w:pStyle").attribute("w:val");
  if (id) {
    const Style* s = find(id.value());
    if (s && s->type == "paragraph") return s;
  }
  return default_style("paragraph");
}

// nullopt means that no style in the chain mentions the element, while false means that one
// switches it off. The nearest mention decides, so w:val="0" in a style hides an "on" in its base.
// The climb ends at a style that is not a character style.
std::optional<bool> Styles::character_toggle(std::string_view id, const char* element) const {
  // A chain longer than this is a loop of styles based on one another.
  constexpr int kMaxChain = 32;
  const Style* s = find(id);
  for (int k = 0; s && s->type == "character" && k < kMaxChain; ++k) {
    if (pugi::xml_node t = s->rpr().child(element)) return on_off(t);
    if (s->based_on.empty()) break;
    s = find(s->based_on);
  }
  return std::nullopt;
}

namespace {
// A missing or unreadable number falls back to level 0 and start 1.
NumberingLevel read_level(pugi::xml_node lvl) {
  NumberingLevel l;
  l.level = parse_int(lvl.attribute("w:ilvl").value()).value_or(0);
  l.format = lvl.child("w:numFmt").attribute("w:val").value();
  l.text = lvl.child("w:lvlText").attribute("w:val").value();
  l.start = parse_int(lvl.child("w:start").attribute("w:val").value()).value_or(1);
  return l;
}
}  // namespace

// Abstract definitions are read before the numbers that use them, because the start override below
// calls level(), which looks them up.
void Numbering::load(pugi::xml_node root) {
  for (pugi::xml_node a = root.child("w:abstractNum"); a; a = a.next_sibling("w:abstractNum")) {
    auto id = parse_int(a.attribute("w:abstractNumId").value());
    if (!id) continue;
    auto& levels = abstract_[*id];
    for (pugi::xml_node lvl = a.child("w:lvl"); lvl; lvl = lvl.next_sibling("w:lvl")) {
      NumberingLevel l = read_level(lvl);
      // The first definition of a level wins; a later one with the same w:ilvl is ignored.
      levels.emplace(l.level, l);
    }
  }
  for (pugi::xml_node n = root.child("w:num"); n; n = n.next_sibling("w:num")) {
    auto id = parse_int(n.attribute("w:numId").value());
    auto abs = parse_int(n.child("w:abstractNumId").attribute("w:val").value());
    if (!id || !abs) continue;
    // Entered before the overrides are read, as level() reaches the base level through this entry.
    nums_.emplace(*id, *abs);
    for (pugi::xml_node o = n.child("w:lvlOverride"); o; o = o.next_sibling("w:lvlOverride")) {
      auto ilvl = parse_int(o.attribute("w:ilvl").value());
      if (!ilvl) continue;
      // A full w:lvl replaces the abstract level for this number, and a start override beside it
      // is not consulted.
      if (pugi::xml_node lvl = o.child("w:lvl")) {
        NumberingLevel l = read_level(lvl);
        // The w:ilvl of the override wins over the one inside its w:lvl, so that the stored level
        // agrees with its key.
        l.level = *ilvl;
        overrides_[{*id, *ilvl}] = l;
      } else if (auto start = parse_int(o.child("w:startOverride").attribute("w:val").value())) {
        // Only the start changes. If number 5 uses abstract 2 and overrides the start of level 0
        // with 4, a copy of that level with start 4 is stored under {5, 0}, and other numbers
        // using abstract 2 keep the old start. Without a base level the override is dropped.
        if (const NumberingLevel* base = level(*id, *ilvl)) {
          NumberingLevel l = *base;
          l.start = *start;
          overrides_[{*id, *ilvl}] = l;
        }
      }
    }
  }
}

// Looks at the overrides first, then goes from the number to its abstract definition and to the
// level there. The pointer leads into this object's own maps; it is null when any of these steps
// finds nothing.
const NumberingLevel* Numbering::level(int num_id, int ilvl) const {
  if (auto o = overrides_.find({num_id, ilvl}); o != overrides_.end()) return &o->second;
  auto n = nums_.find(num_id);
  if (n == nums_.end()) return nullptr;
  auto a = abstract_.find(n->second);
  if (a == abstract_.end()) return nullptr;
  auto l = a->second.find(ilvl);
  return l == a->second.end() ? nullptr : &l->second;
}

// ---------------------------------------------------------------- core properties

CoreProperties read_core(const Package& pkg, std::vector<std::string>* problems) {
  CoreProperties c;
  std::string part;
  // The relationship decides where the properties are; the usual path is tried only when there is
  // none. Properties are optional, so a package without them gives empty fields and no message.
  for (const auto& r : pkg.relationships(""))
    if (!r.external && rel_kind(r.type) == "core-properties" && !r.part.empty()) {
      part = r.part;
      break;
    }
  if (part.empty()) {
    if (!pkg.has_part("docProps/core.xml")) return c;
    part = "docProps/core.xml";
  }
  auto bytes = pkg.read(part);
  if (!bytes) {
    // A part that the archive holds but cannot deliver is reported; one that a relationship names
    // but the archive lacks is not.
    if (problems && pkg.has_part(part))
      problems->push_back("Nie udało się odczytać właściwości dokumentu (" + part + ").");
    return c;
  }
  try {
    xml::Document d = parse_part(std::move(*bytes), part);
    for (pugi::xml_node n = d.root().first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element) continue;
      // These prefixes are the ones parse_part has assigned, whatever the file itself uses. A
      // repeated element overwrites the earlier value.
      std::string_view name = n.name();
      std::string value = n.text().get();
      if (name == "dc:title")
        c.title = value;
      else if (name == "dc:subject")
        c.subject = value;
      else if (name == "dc:creator")
        c.creator = value;
      else if (name == "cp:keywords")
        c.keywords = value;
      else if (name == "dc:description")
        c.description = value;
      else if (name == "dc:language")
        c.language = value;
      else if (name == "cp:lastModifiedBy")
        c.last_modified_by = value;
      else if (name == "dcterms:created")
        c.created = value;
      else if (name == "dcterms:modified")
        c.modified = value;
    }
  } catch (const xml::XmlError&) {
    if (problems) problems->push_back("Nie udało się odczytać właściwości dokumentu (" + part + ").");
  }
  return c;
}

// ---------------------------------------------------------------- document

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::open(const fs::path& path, ZipLimits limits) {
  Document d;
  d.pkg_ = std::make_unique<Package>(Package::open(path, limits));
  // Needs the finished package. It throws when there is no usable main part, so a returned
  // Document has one that was parsed.
  d.load();
  return d;
}

Document Document::from_bytes(std::string bytes, ZipLimits limits) {
  Document d;
  d.pkg_ = std::make_unique<Package>(Package::from_bytes(std::move(bytes), limits));
  d.load();
  return d;
}

void Document::load() {
  for (const auto& r : pkg_->relationships(""))
    if (!r.external && rel_kind(r.type) == "officeDocument" && !r.part.empty() && pkg_->has_part(r.part)) {
      main_part_ = r.part;
      break;
    }
  // Used when no relationship leads to an existing main part. find supplies the name as the
  // archive spells it, and that name then serves to locate the part's own relationships.
  if (main_part_.empty() && pkg_->has_part("word/document.xml")) main_part_ = *pkg_->zip().find("word/document.xml");
  if (main_part_.empty()) throw DocxError("Plik nie jest poprawnym dokumentem DOCX (brak głównej części dokumentu).");
  std::string err;
  auto bytes = pkg_->read(main_part_, &err);
  if (!bytes) throw DocxError("Plik nie jest poprawnym dokumentem DOCX (" + err + ").");
  try {
    xml_ = parse_part(std::move(*bytes), main_part_);
  } catch (const xml::XmlError& e) { throw DocxError("Plik DOCX jest uszkodzony: " + std::string(e.what())); }
  // Other Office files also mark their main part as officeDocument; a spreadsheet gets this far
  // and is refused here, since its root is a workbook.
  if (std::strcmp(xml_.root().name(), "w:document") != 0)
    throw DocxError("Plik nie jest poprawnym dokumentem DOCX (główna część nie jest dokumentem tekstowym).");

  // Needs main_part_ to be settled, because targets are resolved against its directory.
  rels_ = pkg_->relationships(main_part_);
  for (const auto& r : rels_) {
    std::string_view kind = rel_kind(r.type);
    if (kind != "styles" && kind != "numbering") continue;
    // Once styles have been loaded, further stylesheets are skipped. If the first could not be
    // read or held no styles, the next one gets its turn.
    if (kind == "styles" && styles_.size()) continue;
    std::string e;
    auto part = part_of(r, &e);
    if (!part) {
      // A relationship to a part that the archive does not hold is passed over without a message.
      if (!r.part.empty() && pkg_->has_part(r.part))
        problems_.push_back("Nie udało się odczytać części " + r.part + " (" + e + ") — pominięto ją.");
      continue;
    }
    try {
      xml::Document x = parse_part(std::move(part->bytes), part->name);
      if (kind == "styles") {
        // The tree moves into the member before load, because the styles keep node handles into it
        // and x is gone at the end of this pass. Numbering stores values read from the nodes
        // instead of the nodes, so its tree may go.
        styles_xml_ = std::move(x);
        styles_.load(styles_xml_.root());
      } else {
        numbering_.load(x.root());
      }
    } catch (const xml::XmlError& ex) {
      problems_.push_back("Nie udało się odczytać części " + part->name + " (" + ex.what() + ") — pominięto ją.");
    }
  }
  core_ = read_core(*pkg_, &problems_);
}

pugi::xml_node Document::document() const { return xml_.root(); }
// Gives a null node when w:body is missing, since load checks only the root element.
pugi::xml_node Document::body() const { return xml_.root().child("w:body"); }

// The pointer leads into rels_ and is null for an unknown id; of several entries with one id the
// first is returned.
const Relationship* Document::relationship(std::string_view id) const {
  for (const auto& r : rels_)
    if (r.id == id) return &r;
  return nullptr;
}

std::optional<Part> Document::part_of(const Relationship& rel, std::string* error) const {
  // Such a relationship has no archive name to read, so it is refused before the package is asked.
  // The caller may pass a null error when the reason does not matter.
  if (rel.external || rel.part.empty()) {
    if (error) *error = "cel poza dokumentem";
    return std::nullopt;
  }
  auto bytes = pkg_->read(rel.part, error);
  if (!bytes) return std::nullopt;
  return Part{rel.part, std::move(*bytes), pkg_->content_type(rel.part)};
}

// Relationship ids are unique only within their source part, and this looks in those of the main
// document. An id taken from a header or a footnotes part needs that part's own list from
// Package::relationships.
std::optional<Part> Document::related_part(std::string_view id, std::string* error) const {
  const Relationship* r = relationship(id);
  if (!r) {
    if (error) *error = "brak powiązania " + std::string(id);
    return std::nullopt;
  }
  return part_of(*r, error);
}

}  // namespace tarvo::util::wordml
