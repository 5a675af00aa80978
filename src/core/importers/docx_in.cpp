/*
 * Turns a DOCX manuscript, or an ODT, RTF or DOC one first converted by LibreOffice, into a Book.
 * import_docx opens the document, takes title, author and language from its properties and hands
 * the body to Walk, which treats one paragraph or table at a time in document order. Before that
 * walk starts, _chapter_level picks the heading level that opens chapters and _noty reads the
 * footnotes and endnotes, because the treatment of a paragraph depends on both. Run text goes
 * through _tekst_runu into _para_text, with italics, bold and note places carried as inline mark
 * characters. Many losses along the way become warnings in the book, while a failed conversion
 * throws.
 */
#include "core/importers/docx_in.hpp"
#include "core/importers/docx_in_detail.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "core/importers/dispatch.hpp"
#include "core/importers/errors.hpp"
#include "util/files.hpp"
#include "core/importers/txt_in.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::core::importers {

// Converts with `soffice --headless --convert-to docx` into a new temporary folder (with its own
// LibreOffice profile, 180 s at most) and returns the converted file's path.
static std::filesystem::path _convert_to_docx(const std::filesystem::path& path);

// The body's paragraphs and tables in document order (the content of content controls that are
// not a generated table of contents included).
static void _tresc_dokumentu(const util::wordml::Document& doc, const std::function<void(pugi::xml_node)>& fn);

// The smallest style level used by at least two non-empty, non-title body paragraphs.
static std::optional<int> _chapter_level(const util::wordml::Document& doc);

// The text of one run with its italic/bold marks: a run's own w:i and w:b, else those of its
// character style chain (w:rStyle, w:basedOn) when `styles` is given.
static std::string _tekst_runu(pugi::xml_node r, const util::wordml::Styles* styles = nullptr);

namespace fs = std::filesystem;
namespace wml = util::wordml;

namespace {

// Real documents nest far less than this (content controls in content controls, links in
// insertions ...): text deeper is carried, and the analysis says the document's structure was flattened.
constexpr int kMaxDepth = 64;
// Tables in table cells deeper than this give their text as one paragraph of the cell: each level
// is a call of its own.
constexpr int kMaxTableDepth = 16;

// The 64 in the message is kMaxDepth written out by hand, so the two have to change together. Walk
// adds this text for deep nesting of the body and of a single paragraph alike.
constexpr std::string_view kDeepText =
    "Część tekstu była zagnieżdżona głębiej niż 64 poziomy (odsyłacze, poprawki, pola) — weszła do akapitu jako "
    "zwykły tekst, bez tej struktury.";

// White space as the patterns mean it: the 29 code points of str.isspace.
constexpr std::string_view kWs =
    "[\\t\\n\\x{0B}\\f\\r\\x{1C}-\\x{1F} \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

// The swap is purely textual: each \s becomes a whole bracketed class. A pattern passed here must
// therefore keep \s outside brackets of its own, or the inserted brackets would change its
// meaning.
std::string with_ws(std::string_view pattern) { return util::replace_all(pattern, "\\s", kWs); }

// Only the heading and title patterns go through with_ws; the other three are compiled as they
// stand. All of them ignore case.
struct StylePatterns {
  util::Regex heading{with_ws(HEADING_STYLES), util::Regex::ICASE};
  util::Regex title{with_ws(TITLE_STYLES), util::Regex::ICASE};
  util::Regex quote{QUOTE_STYLES, util::Regex::ICASE};
  util::Regex list{LIST_STYLES, util::Regex::ICASE};
  util::Regex caption{CAPTION_STYLES, util::Regex::ICASE};
};

// Compiled on the first call and shared from then on; the language makes the initialisation of a
// local static safe between threads.
const StylePatterns& patterns() {
  static const StylePatterns p;
  return p;
}

// Compares the full name with its prefix, so the file has to use the usual "w:" prefix to be
// recognised. An empty node has the name "" and matches nothing asked for here.
bool is(pugi::xml_node n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// Keeps the order of first appearance and drops exact repeats, so a book with forty unreadable
// pictures of one kind gets one line. Texts that differ in a single character count as different
// warnings.
void add_warning(std::vector<std::string>& warnings, const std::string& text) {
  if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
}

// Stray controls never reach the book: they would pass for the inline marks.
void append_clean(std::string& out, std::string_view s) { util::append_without_controls(out, s, true); }

// For the title and author from the document's properties. Composition to NFC comes after the
// controls are gone, so a control between a letter and its accent cannot keep them apart.
std::string clean(std::string_view s) {
  std::string out;
  append_clean(out, s);
  return util::nfc(out);
}

// The text of one element may be split into several nodes, for instance around a CDATA section or
// a comment, so all direct text children are joined.
void append_node_text(std::string& out, pugi::xml_node t) {
  for (pugi::xml_node c = t.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) append_clean(out, c.value());
}

// What a run's children stand for, without marks.
void append_run_text(std::string& out, pugi::xml_node r) {
  // Children not named here add nothing. That keeps field instructions (w:instrText) and deleted
  // text (w:delText) out, while the visible result of a field arrives through its own w:t.
  for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* n = c.name();
    if (n[0] != 'w' || n[1] != ':') continue;
    // Skips "w:", so the comparisons below work on the local name alone.
    n += 2;
    if (std::strcmp(n, "t") == 0) {
      append_node_text(out, c);
    } else if (std::strcmp(n, "tab") == 0 || std::strcmp(n, "ptab") == 0) {
      out += '\t';
    } else if (std::strcmp(n, "br") == 0) {
      // A break without a type is a line break. Page and column breaks carry another type and
      // leave no character, so they cannot split a sentence with a newline.
      pugi::xml_attribute type = c.attribute("w:type");
      if (!type || std::strcmp(type.value(), "textWrapping") == 0) out += '\n';
    } else if (std::strcmp(n, "cr") == 0) {
      out += '\n';
    } else if (std::strcmp(n, "noBreakHyphen") == 0) {
      out += '-';
    }
  }
}

std::string run_text(pugi::xml_node r) {
  std::string s;
  append_run_text(s, r);
  return s;
}

bool has_non_space(std::string_view s) {
  // Works on code points, not bytes: a no-break space takes two bytes in UTF-8 and neither of them
  // alone is white space.
  std::size_t i = 0;
  while (i < s.size()) {
    if (!util::is_space(util::next_cp(s, i))) return true;
  }
  return false;
}

bool is_blank(std::string_view s) { return !has_non_space(s); }

// Walks the children of `top` and, without recursion, those of every container `step` names:
// step(node) handles a node and returns the container to enter next (or an empty node). Returns the
// deepest nesting met.
template <typename Step>
int walk_nested(pugi::xml_node top, Step&& step) {
  // An explicit stack in place of calls, so nesting of thousands of levels in a damaged file costs
  // memory on the heap and cannot overflow the call stack.
  std::vector<pugi::xml_node> resume;  // where each entered level's parent goes on
  int depth = 0, deepest = 0;
  pugi::xml_node c = top.first_child();
  for (;;) {
    // The level is finished. The stored node may itself be empty, when the container was the last
    // child of its parent; the next turn then climbs one level more.
    if (!c) {
      if (resume.empty()) return deepest;
      c = resume.back();
      resume.pop_back();
      --depth;
      continue;
    }
    pugi::xml_node next = c.next_sibling();
    // Text and comment nodes never reach `step`. A container that lacks the expected child, such
    // as a w:sdt without w:sdtContent, comes back empty and is simply passed over.
    pugi::xml_node inner = c.type() == pugi::node_element ? step(c) : pugi::xml_node();
    if (inner) {
      // Depth counts entered containers only: a run inside a hyperlink inside an insertion gives
      // 2, a run directly in the paragraph 0.
      resume.push_back(next);
      deepest = std::max(deepest, ++depth);
      c = inner.first_child();
    } else {
      c = next;
    }
  }
}

// The runs of a paragraph: its own w:r and those inside hyperlinks, tracked insertions and moves,
// smart tags, custom XML, inline content controls and simple fields, at any depth. Deleted and
// moved-away text (w:del, w:moveFrom) is not the author's text any more.
int collect_runs(pugi::xml_node parent, std::vector<pugi::xml_node>& out) {
  // Appends to `out` without clearing it. The order is that of the text on the page, because a
  // container's runs are taken before its next sibling.
  return walk_nested(parent, [&](pugi::xml_node c) {
    const char* n = c.name();
    if (n[0] != 'w' || n[1] != ':') return pugi::xml_node();
    n += 2;
    if (std::strcmp(n, "r") == 0) {
      // A run is collected but not entered, so a text box drawn inside it does not mix its
      // paragraphs into this one.
      out.push_back(c);
    } else if (std::strcmp(n, "hyperlink") == 0 || std::strcmp(n, "ins") == 0 || std::strcmp(n, "moveTo") == 0 ||
               std::strcmp(n, "smartTag") == 0 || std::strcmp(n, "customXml") == 0 ||
               std::strcmp(n, "fldSimple") == 0 || std::strcmp(n, "dir") == 0 || std::strcmp(n, "bdo") == 0) {
      return c;
    } else if (std::strcmp(n, "sdt") == 0) {
      // The text sits one element lower than in the other containers; w:sdtPr beside it holds
      // settings and is left out.
      return c.child("w:sdtContent");
    }
    return pugi::xml_node();
  });
}

// The nodes are handles into the document's tree and stay valid only as long as that document
// lives. `deepest` is filled for a caller that wants to report flattened nesting.
std::vector<pugi::xml_node> runs_of(pugi::xml_node p, int* deepest = nullptr) {
  std::vector<pugi::xml_node> runs;
  int d = collect_runs(p, runs);
  if (deepest) *deepest = d;
  return runs;
}

// Calls fn for every element named `name` below `top`, not descending into deleted or moved-away
// content.
template <typename F>
void for_each_live(pugi::xml_node top, const char* name, F&& fn) {
  // Goes depth first along the tree's own parent links, without recursion and without a stack.
  // Unlike walk_nested it enters every other element, matches included, so an element of that name
  // inside another one is reported too, after the outer one.
  pugi::xml_node n = top.first_child();
  while (n) {
    bool descend = true;
    if (n.type() == pugi::node_element) {
      if (is(n, "w:del") || is(n, "w:moveFrom"))
        descend = false;
      else if (is(n, name))
        fn(n);
    } else {
      descend = false;
    }
    // Down first, then sideways; when there is no sibling the loop below climbs until one is found
    // or `top` is reached. Skipping a deletion means going on from it sideways without looking
    // inside.
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != top && !n.next_sibling()) n = n.parent();
    if (n == top) return;
    n = n.next_sibling();
  }
}

// The whole text must be one decimal number. "12pt", " 12", "+12", an empty attribute and a value
// beyond 64 bits all give nothing, and the callers put their default in its place.
std::optional<long long> parse_ll(const char* s) {
  if (!s || !*s) return std::nullopt;
  std::string_view v(s);
  long long out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return out;
}

// Every maximal run of white space becomes one space; the ends are trimmed.
std::string collapse_ws(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t cp = util::next_cp(s, i);
    if (util::is_space(cp)) {
      space = true;
      continue;
    }
    // White space is only remembered when met and written before the next visible character, so
    // none is left at either end: "  a \n b " becomes "a b".
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

// A missing element or attribute yields an empty node and then an empty text, so no step needs a
// check. The prefix test after lowering the case also accepts galleries with a suffix to the name.
bool is_toc(pugi::xml_node sdt) {
  pugi::xml_node pr = sdt.child("w:sdtPr");
  for (const char* holder : {"w:docPartObj", "w:docPartList"}) {
    std::string_view g = pr.child(holder).child("w:docPartGallery").attribute("w:val").value();
    if (util::starts_with(util::to_lower(g), "table of contents")) return true;
  }
  return false;
}

// Paragraphs and tables of a container in order, through content controls and custom XML at any
// depth; returns the deepest nesting met.
int walk_body(pugi::xml_node container, const std::function<void(pugi::xml_node)>& fn) {
  // Paragraphs and tables are delivered and not entered: the paragraphs of a table's cells reach
  // the caller only through the table, never as body text as well.
  return walk_nested(container, [&](pugi::xml_node c) {
    if (is(c, "w:p") || is(c, "w:tbl"))
      fn(c);
    else if (is(c, "w:sdt")) {
      // A generated table of contents repeats the headings; other content controls hold text.
      if (!is_toc(c)) return c.child("w:sdtContent");
    } else if (is(c, "w:customXml")) {
      return c;
    }
    return pugi::xml_node();
  });
}

std::string style_name(const wml::Style* s) { return s ? s->name : std::string(); }

// Expects an absolute path with slashes. Each byte outside the listed characters is escaped on its
// own: a space becomes %20 and "ż", two bytes in UTF-8, becomes %C5%BC.
std::string file_uri(const fs::path& p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // The unsigned type matters: with a negative char the shift below would index before the start
  // of `hex`.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- styles

std::optional<int> _style_level(std::string_view style_name) {
  // The match has to begin at the first character, so a style that merely mentions a heading
  // further on has no level.
  auto m = patterns().heading.search(style_name);
  if (!m || m->begin != 0) return std::nullopt;
  // A heading style without a number counts as level 1.
  if (!m->matched(2)) return 1;
  std::u32string d = util::to_u32(m->str(2));
  if (d.empty()) return 1;
  // Takes the first code point of the group and understands decimal digits of any script;
  // something that is not a digit falls back to 1.
  int v = u_charDigitValue(static_cast<UChar32>(d[0]));
  return v < 0 ? 1 : v;
}

// Drops the nesting depth that walk_body returns. Walk::run calls walk_body directly because it
// needs that number for its warning.
void _tresc_dokumentu(const wml::Document& doc, const std::function<void(pugi::xml_node)>& fn) {
  walk_body(doc.body(), fn);
}

namespace {
// Stops at the first run with visible text, which keeps the extra pass of _chapter_level over the
// whole book cheap.
bool paragraph_has_text(pugi::xml_node p) {
  std::vector<pugi::xml_node> runs;
  collect_runs(p, runs);
  std::string s;
  for (pugi::xml_node r : runs) {
    s.clear();
    append_run_text(s, r);
    if (has_non_space(s)) return true;
  }
  return false;
}
}  // namespace

// One main title in a level 1 style and twelve chapters in level 2 give counts[1] = 1 and
// counts[2] = 12, so the answer is 2. Without a repeated level the answer is empty, and Walk then
// looks for chapters by the appearance of the text.
std::optional<int> _chapter_level(const wml::Document& doc) {
  int counts[10] = {0};
  std::unordered_map<std::string, std::optional<int>> cache;
  _tresc_dokumentu(doc, [&](pugi::xml_node el) {
    if (!is(el, "w:p")) return;
    if (!paragraph_has_text(el)) return;
    std::string name = style_name(doc.styles().paragraph_style(el));
    auto it = cache.find(name);
    // Each style name goes through the patterns once. A title style is stored with no level, so a
    // book title repeated on two pages cannot pass for the chapter level.
    if (it == cache.end()) {
      std::optional<int> lvl;
      if (!patterns().title.contains(name)) lvl = _style_level(name);
      it = cache.emplace(name, lvl).first;
    }
    if (it->second && *it->second >= 0 && *it->second <= 9) ++counts[*it->second];
  });
  // Goes from the lowest level up, so the broadest repeated heading wins even when a deeper one is
  // far more common.
  for (int i = 0; i <= 9; ++i)
    if (counts[i] >= 2) return i;
  return std::nullopt;
}

// ---------------------------------------------------------------- paragraph content

namespace {
// A run's italic or bold: its own property when it has one, else its character style's.
std::optional<bool> run_toggle(pugi::xml_node r, const char* element, const wml::Styles* styles) {
  // Three answers are possible, and the difference matters: an explicit "off" on the run beats a
  // bold style, while an empty answer leaves the choice to the caller's value_or.
  pugi::xml_node rpr = r.child("w:rPr");
  if (pugi::xml_node own = rpr.child(element)) return wml::on_off(own);
  if (!styles) return std::nullopt;
  pugi::xml_attribute id = rpr.child("w:rStyle").attribute("w:val");
  if (!id) return std::nullopt;
  return styles->character_toggle(id.value(), element);
}
}  // namespace

std::string _tekst_runu(pugi::xml_node r, const wml::Styles* styles) {
  std::string t = run_text(r);
  // Without this a formatted run holding no text, such as one with only a picture, would leave a
  // pair of marks around nothing.
  if (t.empty()) return t;
  // The same character opens and closes. Italic goes on first, so a run with both has bold outside
  // and italic inside.
  if (run_toggle(r, "w:i", styles).value_or(false)) t = KURSYWA + t + KURSYWA;
  if (run_toggle(r, "w:b", styles).value_or(false)) t = POGRUBIENIE + t + POGRUBIENIE;
  return t;
}

// Adds one PRZYPIS to the text for each entry it appends to `przypisy`, in the same order: the nth
// mark belongs to the nth note. A caller that removes marks or entries has to keep the two in
// step.
std::string _para_text(pugi::xml_node p, const NoteMap* noty, std::vector<std::string>* przypisy,
                       const wml::Styles* styles) {
  std::string out;
  for (pugi::xml_node r : runs_of(p)) {
    // References are looked up before the run's own text is added, so the mark stands in front of
    // any text in the same run.
    if (noty) {
      for (pugi::xml_node c = r.first_child(); c; c = c.next_sibling()) {
        bool foot = is(c, "w:footnoteReference");
        if (!foot && !is(c, "w:endnoteReference")) continue;
        pugi::xml_attribute id = c.attribute("w:id");
        NoteKey key{foot ? "footnote" : "endnote", id ? std::optional<std::string>(id.value()) : std::nullopt};
        auto it = noty->find(key);
        // A reference to an unknown or empty note leaves no mark, nor does any reference when the
        // caller gave no list to receive the texts.
        if (it != noty->end() && !it->second.empty() && przypisy) {
          out += PRZYPIS;
          przypisy->push_back(it->second);
        }
      }
    }
    out += _tekst_runu(r, styles);
  }
  // Composed over the whole paragraph, not run by run, so a letter and its combining accent can
  // meet when a run boundary lay between them.
  return util::nfc(out);
}

// Footnotes and endnotes number their ids separately, so id 2 may exist in both; the kind in the
// key keeps them apart. If one part repeats an id, the later note replaces the earlier one.
NoteMap _noty(const wml::Document& doc) {
  NoteMap map;
  for (const wml::Relationship& rel : doc.relationships()) {
    if (rel.external) continue;
    std::string_view kind = wml::rel_kind(rel.type);
    bool foot = kind == "footnotes";
    if (!foot && kind != "endnotes") continue;
    auto part = doc.part_of(rel);
    if (!part) continue;
    // Owns the tree that the nodes below point into, so it has to live until the walk over the
    // notes is done.
    util::xml::Document x;
    try {
      x = wml::parse_part(std::move(part->bytes), part->name);
    } catch (const util::xml::XmlError&) {
      continue;  // an unreadable notes part loses its notes, nothing else
    }
    const char* tag = foot ? "w:footnote" : "w:endnote";
    const char* number_mark = foot ? "w:footnoteRef" : "w:endnoteRef";
    for_each_live(x.root(), tag, [&](pugi::xml_node note) {
      std::string_view type = note.attribute("w:type").value();
      // These entries hold the rule drawn above the notes and its continuation texts, not anything
      // the author wrote.
      if (type == "separator" || type == "continuationSeparator" || type == "continuationNotice") return;
      std::string joined;
      bool first = true;
      for_each_live(note, "w:p", [&](pugi::xml_node p) {
        std::string text;
        for_each_live(p, "w:r", [&](pugi::xml_node r) {
          // The run that prints the note's own number is skipped, otherwise the number would stand
          // at the head of the text.
          if (r.child(number_mark)) return;
          text += _tekst_runu(r, &doc.styles());
        });
        // Paragraphs of one note are joined by a space, since a note is a single text in the book.
        // Doubled spaces from empty paragraphs go in collapse_ws below.
        if (!first) joined += ' ';
        joined += text;
        first = false;
      });
      pugi::xml_attribute id = note.attribute("w:id");
      NoteKey key{foot ? "footnote" : "endnote", id ? std::optional<std::string>(id.value()) : std::nullopt};
      map[key] = util::nfc(collapse_ws(joined));
    });
  }
  return map;
}

// The keys are set only when true, so a plain paragraph returns an empty map that can be merged
// into other metadata.
util::ojson _wyglad(pugi::xml_node p, const wml::Style* styl, const wml::Styles* styles) {
  util::ojson out = util::ojson::object();
  bool style_bold = styl && wml::on_off(styl->rpr().child("w:b"));
  bool any = false, all = true;
  for (pugi::xml_node r : runs_of(p)) {
    // Runs of bare white space have no say: an unformatted space between two bold words does not
    // make the paragraph less than fully bold.
    if (!has_non_space(run_text(r))) continue;
    any = true;
    bool bold = run_toggle(r, "w:b", styles).value_or(style_bold);
    if (!bold) {
      all = false;
      break;
    }
  }
  // `any` keeps a paragraph without visible text from counting as bold, as `all` is still true
  // there.
  if (any && all) out["pogrubiony"] = true;
  if (std::strcmp(p.child("w:pPr").child("w:jc").attribute("w:val").value(), "center") == 0) out["wysrodkowany"] = true;
  return out;
}

// Called where a block cannot carry notes. `gdzie` completes the sentence, and as repeats are
// dropped, ten lost notes in chapter titles give one warning.
void _bez_przypisow(const std::vector<std::string>& przypisy, std::string_view gdzie, std::vector<std::string>& uwagi) {
  if (przypisy.empty()) return;
  add_warning(uwagi, "Przypis " + std::string(gdzie) + " został pominięty — przenieś go do zwykłego akapitu.");
}

// ---------------------------------------------------------------- pictures and tables

std::vector<Block> _obrazki(pugi::xml_node p, const wml::Document& doc, std::vector<std::string>& uwagi) {
  std::vector<Block> out;
  // Drawings inside tracked deletions are passed over, in line with the text. One drawing gives at
  // most one block, from its first a:blip.
  for_each_live(p, "w:drawing", [&](pugi::xml_node drawing) {
    pugi::xml_node blip = util::xml::first_descendant(drawing, "a:blip");
    if (!blip) return;
    std::string rid = blip.attribute("r:embed").value();
    // A picture that is only linked has no r:embed. Like one with an external or missing part, it
    // is left out without a warning.
    if (rid.empty()) return;
    const wml::Relationship* rel = doc.relationship(rid);
    if (!rel || rel->external || rel->part.empty() || !doc.package().has_part(rel->part)) return;
    pugi::xml_node extent = util::xml::first_descendant(drawing, "wp:extent");
    // A missing or unreadable extent gives 0 for that side.
    double w = static_cast<double>(parse_ll(extent.attribute("cx").value()).value_or(0)) / EMU_NA_MM;
    double h = static_cast<double>(parse_ll(extent.attribute("cy").value()).value_or(0)) / EMU_NA_MM;
    std::string descr = util::xml::first_descendant(drawing, "wp:docPr").attribute("descr").value();
    std::string mime = doc.package().content_type(rel->part);
    auto part = doc.part_of(*rel);
    if (!part) {
      // The part is there but over the caps or damaged: as good as undecodable.
      add_warning(uwagi, _obrazek_nieodczytany(mime));
      return;
    }
    auto [il, warning] = _obraz_z_danych(part->bytes, mime, w, h, descr);
    // The warning and the picture are independent: a picture can be accepted and still bring a
    // remark.
    if (!warning.empty()) add_warning(uwagi, warning);
    if (il) {
      out.emplace_back(BlockType::IMAGE);
      out.back().ilustracja = std::move(*il);
    }
  });
  return out;
}

namespace {

constexpr std::string_view kNestedTable =
    "W komórce tabeli jest druga tabela — jej komórki są teraz akapitami tej komórki.";

// Declared ahead because cell_text and table_rows call each other for tables inside cells. `depth`
// is 0 for the outermost table and bounds that recursion.
std::vector<std::vector<std::string>> table_rows(pugi::xml_node t, std::vector<std::string>* uwagi,
                                                 const wml::Styles* styles, int depth);

// Blank pieces are skipped before the separator is written, so empty paragraphs in a cell leave no
// double spaces.
void add_cell_text(std::string& joined, std::string_view text) {
  if (is_blank(text)) return;
  if (!joined.empty()) joined += ' ';
  joined += util::strip(text);
}

// The text of a cell: its paragraphs, those in content controls, and the cells of tables inside
// it, each a paragraph of its own, joined by spaces.
std::string cell_text(pugi::xml_node cell, std::vector<std::string>* uwagi, const wml::Styles* styles, int depth) {
  std::string joined;
  walk_body(cell, [&](pugi::xml_node el) {
    if (is(el, "w:p")) {
      // Blankness is judged on the text without marks. An italic space would come out of
      // _para_text as mark, space, mark, which is_blank would take for text.
      std::string plain;
      for (pugi::xml_node r : runs_of(el)) append_run_text(plain, r);
      if (!is_blank(plain)) add_cell_text(joined, _para_text(el, nullptr, nullptr, styles));
      return;
    }
    if (uwagi) add_warning(*uwagi, std::string(kNestedTable));
    // The outermost table has depth 0, so a table is still read row by row at depth 16, and one
    // inside that is flattened here by a walk that does not recurse.
    if (depth >= kMaxTableDepth) {
      std::string flat;
      for_each_live(el, "w:r", [&](pugi::xml_node r) {
        flat += ' ';
        flat += _tekst_runu(r, styles);
      });
      add_cell_text(joined, collapse_ws(util::nfc(flat)));
      return;
    }
    for (const auto& row : table_rows(el, uwagi, styles, depth + 1))
      for (const std::string& text : row) add_cell_text(joined, text);
  });
  return joined;
}

std::vector<std::vector<std::string>> table_rows(pugi::xml_node t, std::vector<std::string>* uwagi,
                                                 const wml::Styles* styles, int depth) {
  std::vector<std::vector<std::string>> rows;
  // Replaced after each row, so a vertical merge is resolved from the row directly above.
  std::map<long long, pugi::xml_node> above;  // grid column -> cell standing there in the row above
  for (pugi::xml_node tr = t.child("w:tr"); tr; tr = tr.next_sibling("w:tr")) {
    // Columns the row leaves out at its start shift its cells: with w:gridBefore 1 the first cell
    // stands in column 1. The limits here and on the span keep an absurd number in a damaged file
    // from filling memory.
    long long col = std::clamp<long long>(
        parse_ll(tr.child("w:trPr").child("w:gridBefore").attribute("w:val").value()).value_or(0), 0, 10000);
    std::map<long long, pugi::xml_node> here;
    std::vector<pugi::xml_node> cells;
    for (pugi::xml_node tc = tr.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
      pugi::xml_node pr = tc.child("w:tcPr");
      long long span =
          std::clamp<long long>(parse_ll(pr.child("w:gridSpan").attribute("w:val").value()).value_or(1), 1, 1000);
      pugi::xml_node cell = tc;
      if (pugi::xml_node vm = pr.child("w:vMerge")) {
        pugi::xml_attribute v = vm.attribute("w:val");
        // A w:vMerge without a value means "continue". The cell is swapped for the one above it,
        // so the merged text is repeated in every row it covers; with nothing above, the cell
        // keeps its own text.
        if (!v || std::strcmp(v.value(), "continue") == 0) {
          auto it = above.find(col);
          if (it != above.end()) cell = it->second;
        }
      }
      for (long long k = 0; k < span; ++k) {
        cells.push_back(cell);
        // The swapped cell is what gets recorded, so in a merge over three rows the third still
        // finds the top cell.
        here[col + k] = cell;
      }
      col += span;
    }
    // Happens before the row is judged, so an empty row that is dropped below still passes merged
    // cells on to the next.
    above = std::move(here);

    std::vector<std::string> texts;
    pugi::xml_node previous;
    bool any = false;
    for (pugi::xml_node cell : cells) {
      // A cell over several columns gives one text. The same test covers a wide merged cell: if A
      // spans columns 0 and 1 and the next row has two continuing cells, both resolve to A and its
      // text comes once.
      if (cell == previous) continue;
      previous = cell;
      std::string joined = cell_text(cell, uwagi, styles, depth);
      if (!is_blank(joined)) any = true;
      texts.push_back(std::move(joined));
    }
    // Rows with nothing but blank cells are dropped, so a table used only as an empty frame
    // returns no rows. In a kept row the blank cells stay as empty texts.
    if (any) rows.push_back(std::move(texts));
  }
  return rows;
}


}  // namespace

// Without `uwagi` the rows are the same and the warnings are just not recorded. The check looks at
// the whole table, nested ones included.
std::vector<std::vector<std::string>> _wiersze_tabeli(pugi::xml_node t, std::vector<std::string>* uwagi,
                                                      const wml::Styles* styles) {
  if (uwagi && (util::xml::has_descendant(t, "w:drawing") || util::xml::has_descendant(t, "w:footnoteReference") ||
                util::xml::has_descendant(t, "w:endnoteReference")))
    add_warning(*uwagi, "W tabeli są obrazki albo przypisy — w tabeli zostaje sam tekst.");

  return table_rows(t, uwagi, styles, 0);
}

// ---------------------------------------------------------------- conversion

fs::path _convert_to_docx(const fs::path& path) {
  fs::path soffice = util::find_program("soffice");
  if (soffice.empty()) {
    std::string kind = path.extension().string();
    kind = kind.empty() ? std::string("tym formacie") : "formacie " + util::to_upper(kind.substr(1));
    throw NotFoundError("Rękopis „" + path.filename().string() + "” jest w " + kind +
                        ", który Tarvo czyta przez LibreOffice, a LibreOffice nie jest zainstalowany (brak programu "
                        "soffice). Zainstaluj LibreOffice Writer (np. sudo apt install libreoffice-writer) albo "
                        "zapisz rękopis jako DOCX i wczytaj go jeszcze raz.");
  }
  // Named with the process number, so the next start removes it when a kill left it behind.
  util::TempDir made("soffice-");
  const fs::path dir = made.path();
  // An absolute path starts with a slash, so a manuscript whose name begins with a dash cannot be
  // read as an option by soffice.
  fs::path source = fs::absolute(path);
  std::vector<std::string> argv = {soffice.string(),
                                   // A profile of its own: no clash with a running LibreOffice or
                                   // with another conversion at the same moment.
                                   "-env:UserInstallation=" + file_uri(dir / ".profil"), "--headless", "--convert-to",
                                   "docx", "--outdir", dir.string(), source.string()};
  // Only for the error messages; the process gets `argv`, where names with spaces need no quoting.
  std::string command = "soffice --headless --convert-to docx --outdir " + dir.string() + " " + source.string();
  util::RunOptions opts;
  opts.timeout = std::chrono::seconds(180);
  util::RunResult r = util::run_process(argv, opts);
  if (!r.started) { throw NotFoundError("Nie można uruchomić programu soffice: " + r.error); }
  if (r.timed_out) {
    throw TimeoutError("Polecenie " + command + " nie skończyło się w ciągu 180 sekund i zostało przerwane.", 180);
  }
  // A negative code means the process was ended by a signal, and the message then gives the
  // signal's number.
  if (r.exit_code != 0) {
    std::string status =
        r.exit_code < 0 ? "sygnałem " + std::to_string(r.signal) : "kodem " + std::to_string(r.exit_code);
    throw ChildProcessError("Polecenie " + command + " zakończyło się " + status + ".", r.exit_code);
  }
  // The folder is searched instead of guessing the output's name. A zero exit code does not prove
  // that a file was written, so an empty result is an error of its own.
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    // The regular-file test leaves out the profile folder, and the length test a file named just
    // ".docx".
    if (e.is_regular_file(ec) && name.size() > 5 && name.compare(name.size() - 5, 5, ".docx") == 0)
      found.push_back(e.path());
  }
  if (found.empty()) { throw std::runtime_error("Konwersja do DOCX nie powiodła się."); }
  // The listing order of a folder is unspecified; sorting makes the choice repeatable if there is
  // more than one file.
  std::sort(found.begin(), found.end());
  made.release();  // the caller removes it once the copy is read
  return found.front();
}

// ---------------------------------------------------------------- the walk

namespace {

// What the patterns say about one style name, kept so that they run once per style and not once
// per paragraph.
struct StyleInfo {
  std::optional<int> level;
  bool title = false, quote = false, list = false, caption = false;
};

// Fills the book from the body in one pass. While front_ is set, blocks gather in
// przed_pierwszym_; the first chapter heading moves them to the front matter, and from then on
// blocks go to the last chapter. It holds references, so the document and the book must outlive
// it.
class Walk {
 public:
  Walk(const wml::Document& doc, Book& book) : doc_(doc), book_(book) {}

  void run() {
    // The order of these steps matters: front_ depends on the chapter level, current() needs a
    // chapter to exist, and the paragraphs look up their notes in noty_.
    chapter_level_ = _chapter_level(doc_);
    // Front matter is collected only when there is a chapter level to end it. This also means
    // chapter_level_ may be dereferenced wherever front_ is true.
    front_ = chapter_level_.has_value();
    book_.chapters.emplace_back("Początek");
    noty_ = _noty(doc_);
    int deepest = walk_body(doc_.body(), [&](pugi::xml_node el) {
      if (is(el, "w:tbl"))
        table(el);
      else
        paragraph(el);
    });
    if (deepest > kMaxDepth) add_warning(book_.warnings, std::string(kDeepText));
    close();
  }

 private:
  Chapter& current() { return book_.chapters.back(); }

  // The reference stays valid while further styles are added, because an unordered_map does not
  // move its elements when it grows.
  const StyleInfo& info(const std::string& name) {
    auto it = styles_.find(name);
    if (it != styles_.end()) return it->second;
    const StylePatterns& p = patterns();
    StyleInfo s;
    s.level = _style_level(name);
    s.title = p.title.contains(name);
    s.quote = p.quote.contains(name);
    s.list = p.list.contains(name);
    s.caption = p.caption.contains(name);
    return styles_.emplace(name, s).first->second;
  }

  void table(pugi::xml_node t) {
    auto rows = _wiersze_tabeli(t, &book_.warnings, &doc_.styles());
    // A table without text leaves no block and does not reset the count of blank paragraphs.
    if (rows.empty()) return;
    util::ojson meta = util::ojson::object();
    meta["wiersze"] = rows;
    Block b(BlockType::TABLE, "", 1, std::move(meta));
    if (front_) {
      b.meta["przedtekst"] = true;
      przed_pierwszym_.push_back(std::move(b));
    } else {
      current().blocks.push_back(std::move(b));
    }
    empty_run_ = 0;
  }

  // Moves the blocks out and clears the list. In the branches of paragraph() the pictures follow
  // the text they were anchored in.
  void append_pictures(std::vector<Block>& obrazki) {
    for (Block& b : obrazki) current().blocks.push_back(std::move(b));
    obrazki.clear();
  }

  // Sorts a paragraph by the first rule that fits: front matter, picture alone, blank, caption,
  // scene break, subheading, chapter heading, then quote, list item, dialogue or plain text. The
  // order decides cases that fit several rules, so a new kind has to be placed with care.
  void paragraph(pugi::xml_node p) {
    int deepest = 0;
    // Run here only for the depth; _para_text collects the runs again for the text.
    runs_of(p, &deepest);
    if (deepest > kMaxDepth) add_warning(book_.warnings, std::string(kDeepText));
    std::vector<std::string> przypisy;
    std::string raw = util::strip(_para_text(p, &noty_, &przypisy, &doc_.styles()));
    // The text without note marks, for blocks that cannot carry notes. Using `raw` there would
    // leave marks with no entry behind them.
    std::string tylko_tekst = raw;
    tylko_tekst.erase(std::remove(tylko_tekst.begin(), tylko_tekst.end(), PRZYPIS), tylko_tekst.end());
    const wml::Style* styl_obj = doc_.styles().paragraph_style(p);
    std::string style = style_name(styl_obj);
    const StyleInfo& si = info(style);
    std::vector<Block> obrazki = _obrazki(p, doc_, book_.warnings);

    // Front matter.
    if (front_ && !obrazki.empty() && raw.empty()) {
      // Held back like the text around it, so a cover or a logo keeps its place among the title
      // pages.
      for (Block& b : obrazki) {
        b.meta["przedtekst"] = true;
        przed_pierwszym_.push_back(std::move(b));
      }
      return;
    }
    if (front_ && !raw.empty()) {
      std::optional<int> lvl0 = si.level;
      // With chapter level 2, a level 3 heading or an unstyled line is still front matter, while a
      // level 1 or 2 heading ends it. A title style never ends it, even if the same name also
      // gives a level.
      if (!lvl0 || *lvl0 > *chapter_level_ || si.title) {
        util::ojson meta = util::ojson::object();
        meta["przedtekst"] = true;
        util::ojson look = _wyglad(p, styl_obj, &doc_.styles());
        for (auto& [k, v] : look.items()) meta[k] = v;
        przed_pierwszym_.emplace_back(BlockType::PARAGRAPH, tylko_tekst, 1, std::move(meta));
        for (Block& b : obrazki) {
          b.meta["przedtekst"] = true;
          przed_pierwszym_.push_back(std::move(b));
        }
        _bez_przypisow(przypisy, "przed pierwszym rozdziałem", book_.warnings);
        return;
      }
      // Falls through on purpose: the paragraph that ends the front matter is itself a heading and
      // still has to open its chapter below.
      for (Block& b : przed_pierwszym_) book_.front_matter.push_back(std::move(b));
      przed_pierwszym_.clear();
      front_ = false;
    }

    if (raw.empty() && !obrazki.empty()) {
      append_pictures(obrazki);
      empty_run_ = 0;
      return;
    }
    if (raw.empty()) {
      // Blank paragraphs make no block but are counted, since space above a line is the hint that
      // lets a less certain heading through.
      ++empty_run_;
      return;
    }
    // Blank paragraphs between picture and caption do no harm, as they add no block. Only the
    // first caption is taken; a second one goes on as an ordinary paragraph.
    if (si.caption && !current().blocks.empty() && current().blocks.back().ilustracja) {
      Ilustracja& il = *current().blocks.back().ilustracja;
      if (il.podpis.empty()) {
        il.podpis = tylko_tekst;
        append_pictures(obrazki);
        _bez_przypisow(przypisy, "w podpisie obrazka", book_.warnings);
        return;
      }
    }
    if (is_scene_break(raw)) {
      current().blocks.emplace_back(BlockType::SCENE_BREAK, "");
      append_pictures(obrazki);
      empty_run_ = 0;
      return;
    }
    std::optional<int> level = si.level;
    // Deeper than the chapter level means a subheading: with chapter level 2, a level 3 paragraph
    // becomes a CHAPTER block of level 2 inside the current chapter and opens no new one.
    if (chapter_level_ && level && *level > *chapter_level_) {
      current().blocks.emplace_back(BlockType::CHAPTER, tylko_tekst, 2);
      append_pictures(obrazki);
      _bez_przypisow(przypisy, "w śródtytule", book_.warnings);
      empty_run_ = 0;
      return;
    }
    ChapterGuess guess;
    // When the document marks its chapters with styles, an unstyled paragraph is not guessed at,
    // so a short line or a lone number in the text cannot split a chapter.
    if (!(chapter_level_ && !level)) guess = looks_like_chapter(raw);
    bool accept = guess.is_heading &&
                  (guess.confidence >= CONF_STANDALONE || (guess.confidence >= CONF_NEEDS_HINT && empty_run_ >= 1));
    if (level || accept) {
      // close() looks for exactly 1.0 to recognise a heading known from its style.
      double conf = level ? 1.0 : guess.confidence;
      // A chapter without blocks is renamed and not followed by another, so a book that opens with
      // a heading has no leftover "Początek". Two headings in a row still make two chapters,
      // because each puts its own block into its chapter.
      if (!current().blocks.empty())
        book_.chapters.emplace_back(tylko_tekst);
      else
        current().title = tylko_tekst;
      std::vector<std::string> notes;
      if (!level) notes.push_back("nagłówek bez stylu — rozpoznany po wyglądzie");
      current().blocks.emplace_back(BlockType::CHAPTER, tylko_tekst, 1, util::ojson::object(), conf, std::move(notes));
      append_pictures(obrazki);
      _bez_przypisow(przypisy, "w tytule rozdziału", book_.warnings);
      empty_run_ = 0;
      return;
    }
    // The style comes before the look of the text: a quotation that starts with a dash stays a
    // quote.
    BlockType btype = si.quote               ? BlockType::QUOTE
                      : si.list              ? BlockType::LIST_ITEM
                      : starts_dialogue(raw) ? BlockType::DIALOGUE
                                             : BlockType::PARAGRAPH;
    util::ojson meta = _wyglad(p, styl_obj);
    // This is the branch that keeps `raw` with its note marks, and the list stored here has to
    // match them in number and order.
    if (!przypisy.empty()) meta["przypisy"] = przypisy;
    current().blocks.emplace_back(btype, raw, 1, std::move(meta));
    append_pictures(obrazki);
    empty_run_ = 0;
  }

  // Runs once after the last paragraph; the chapter count below is only right after the empty
  // chapters are gone.
  void close() {
    // Front matter that never met a chapter heading cannot happen (the chapter level is a level
    // two paragraphs carry), but a truncated walk must not lose it.
    if (front_ && !przed_pierwszym_.empty()) {
      for (Block& b : przed_pierwszym_) book_.front_matter.push_back(std::move(b));
      przed_pierwszym_.clear();
    }
    auto& ch = book_.chapters;
    // Removes a "Początek" that received nothing. An empty document ends with no chapters at all.
    ch.erase(std::remove_if(ch.begin(), ch.end(), [](const Chapter& c) { return c.blocks.empty(); }), ch.end());
    std::size_t styled = 0;
    for (const Chapter& c : ch)
      for (const Block& b : c.blocks)
        if (b.is_heading() && b.confidence == 1.0) ++styled;
    // A single chapter needs no warning, since nothing was divided.
    if (styled == 0 && ch.size() > 1)
      add_warning(book_.warnings,
                  "Rękopis nie używa stylów nagłówkowych — podział na rozdziały wykryty heurystycznie, sprawdź "
                  "podgląd.");
    book_.chapter_count_note =
        "Import DOCX: " + util::count_pl(static_cast<long long>(ch.size()), "rozdział", "rozdziały", "rozdziałów") + ".";
    add_warning(book_.warnings, book_.chapter_count_note);
  }

  const wml::Document& doc_;
  Book& book_;
  NoteMap noty_;
  std::optional<int> chapter_level_;
  // True until the first chapter heading; it never becomes true again.
  bool front_ = false;
  std::vector<Block> przed_pierwszym_;
  // Blank paragraphs met since the last reset, which most body blocks perform.
  int empty_run_ = 0;
  std::unordered_map<std::string, StyleInfo> styles_;
};

// With "en-US" in the properties and "pl-PL" in the styles the answer is "pl-PL". With "pl" and
// "pl-PL" the primary parts agree and the properties win, giving "pl". Empty properties give "pl"
// whatever the styles say.
std::string document_language(std::string_view core_language, std::string_view styles_language) {
  // Word processors write their own interface language into the core properties (LibreOffice
  // writes en-US into every file), while the styles carry the language the text was typed in.
  const std::string core = util::strip(core_language), styles = util::strip(styles_language);
  if (core.empty()) return "pl";
  auto primary = [](const std::string& tag) { return util::to_lower(tag.substr(0, tag.find_first_of("-_"))); };
  return !styles.empty() && primary(styles) != primary(core) ? styles : core;
}

// Needs at least 200 letters, so a short text is not judged by one name. From there two in a
// hundred suffice: 1000 letters need 20 with diacritics. Digits, spaces and inline marks are not
// counted.
bool reads_as_polish(const Book& book) {
  std::size_t letters = 0, diacritics = 0;
  for (const Block* b : book.all_blocks())
    for (char32_t c : util::to_u32(b->text)) {
      if (!util::is_letter(c)) continue;
      ++letters;
      if (PL_DIACRITICS.find(c) != std::u32string_view::npos) ++diacritics;
    }
  // Polish prose has six to nine of its letters in a hundred with diacritics; English quoting
  // Polish names stays far below one.
  return letters >= 200 && diacritics * 100 >= letters * 2;
}

}  // namespace

Book import_docx(const fs::path& input) {
  fs::path path = input;
  std::string ext = suffix_of(path);
  // Set only after a conversion, so that the clean-up below can never delete the folder of a DOCX
  // the user gave.
  std::optional<fs::path> conversion_dir;
  if (ext == ".odt" || ext == ".rtf" || ext == ".doc") {
    path = _convert_to_docx(path);
    conversion_dir = path.parent_path();
  }
  // The converted copy is read to the end (pictures included) before its folder goes.
  struct Cleanup {
    std::optional<fs::path>& dir;
    ~Cleanup() {
      if (dir) {
        std::error_code ec;
        fs::remove_all(*dir, ec);
      }
    }
  } cleanup{conversion_dir};

  // Declared after `cleanup`, so it is destroyed before the folder is removed. If opening fails,
  // the folder still goes.
  wml::Document doc = wml::Document::open(path);

  // Stands in for a missing title: "moja_powieść.docx" gives "moja powieść".
  std::string fallback = util::replace_all(path.stem().string(), "_", " ");
  const wml::CoreProperties& core = doc.core();
  Metadata meta;
  std::string title = clean(core.title);
  meta.title = clean_title(title.empty() ? std::nullopt : std::optional<std::string>(title), fallback);
  std::string author = clean(core.creator);
  meta.author = util::strip(author.empty() ? std::string("Autor nieznany") : author);
  meta.language = document_language(clean_meta_text(core.language), clean_meta_text(doc.styles().default_language()));

  Book book;
  book.meta = std::move(meta);
  book.source = path.string();
  // Added before the walk, so problems with the file itself stand ahead of those with its content.
  for (const std::string& p : doc.problems()) add_warning(book.warnings, p);
  Walk(doc, book).run();
  // Most documents are saved without a title in their properties: a title block may name it.
  if (title.empty()) front_matter_title_block(book);
  // Needs the finished text, so it comes after the walk. Only a book marked as English is doubted;
  // other languages are left as declared.
  if (util::starts_with(util::to_lower(book.meta.language), "en") && reads_as_polish(book)) {
    add_warning(book.warnings, "Rękopis jest oznaczony jako " + book.meta.language +
                                   ", ale tekst jest po polsku — przyjęto język polski.");
    book.meta.language = "pl";
  }
  // Comes last so that it also covers a title block's changes and the corrected language.
  clean_metadata(book.meta);
  return book;
}

}  // namespace tarvo::core::importers
