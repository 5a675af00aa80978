#pragma once
// WordprocessingML (DOCX): the package (parts, content types, relationships), the opened main
// document with its styles, numbering and core properties for reading, and a writer that builds a
// document from styles, paragraphs, runs, notes, pictures, tables and page breaks.
//
// Reading works on untrusted files: ZIP caps, XML without DTD or entities, relationship targets
// resolved only to parts inside the package (external targets are never followed), and element
// names rewritten to fixed prefixes (w:, r:, wp:, a:, pic:, ...) whatever the file used, so callers
// compare names such as "w:p" directly. Markup-compatibility blocks (mc:AlternateContent) are
// replaced by the branch a reader of this vocabulary understands.
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/xml.hpp"
#include "util/zip.hpp"

namespace tarvo::util::wordml {

namespace fs = std::filesystem;

// Namespaces (transitional form) under their fixed prefixes.
inline constexpr const char* NS_W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* NS_WP = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr const char* NS_A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr const char* NS_PIC = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr const char* NS_MC = "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr const char* NS_PR = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* NS_CT = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* NS_CP = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr const char* NS_DC = "http://purl.org/dc/elements/1.1/";
inline constexpr const char* NS_DCTERMS = "http://purl.org/dc/terms/";
inline constexpr const char* NS_XSI = "http://www.w3.org/2001/XMLSchema-instance";

// Relationship types (transitional form); compare with rel_kind(), which also knows the strict form.
inline constexpr const char* REL_BASE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
inline constexpr const char* REL_CORE =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// URI -> prefix for every namespace the program reads (both OOXML forms).
const xml::PrefixMap& prefixes();

// A package or main document that cannot be read at all. Polish message.
class DocxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Relationship {
  std::string id, type, target;
  bool external = false;
  std::string part;  // the target part's name inside the package; "" when external or outside it
};

// The last path segment of a relationship type ("styles", "footnotes", "image", "core-properties").
std::string_view rel_kind(std::string_view type);

// Resolves a relationship target against its source part ("word/document.xml" + "media/a.png" ->
// "word/media/a.png"); percent escapes are decoded. "" when the target leaves the package (too many
// "..", a scheme such as "file:" or "http:", a network path).
std::string resolve_target(std::string_view source_part, std::string_view target);

struct Part {
  std::string name, bytes, content_type;
};

// The Open Packaging container: parts by name (no leading slash), their content types, and the
// relationships of any part.
class Package {
 public:
  static Package open(const fs::path& path, ZipLimits limits = {});  // throws DocxError
  static Package from_bytes(std::string bytes, ZipLimits limits = {});

  bool has_part(std::string_view name) const;
  // nullopt (and the reason) when the part is missing, over the caps or damaged.
  std::optional<std::string> read(std::string_view name, std::string* error = nullptr) const;
  // From [Content_Types].xml: an Override for the part, else the Default for its extension; "".
  std::string content_type(std::string_view name) const;
  // Relationships of `source_part` ("" for the package's own), in file order; empty when the
  // relationships part is missing or damaged.
  std::vector<Relationship> relationships(std::string_view source_part) const;
  const ZipReader& zip() const { return *zip_; }

 private:
  std::shared_ptr<ZipReader> zip_;
  std::map<std::string, std::string> overrides_;  // lower-cased part name -> content type
  std::map<std::string, std::string> defaults_;   // lower-cased extension -> content type
  void load_content_types();
};

// Parses a part: namespaces canonicalised, markup-compatibility blocks resolved. Throws xml::XmlError.
xml::Document parse_part(std::string bytes, std::string_view part_name);

// An on/off property element (w:b, w:i, ...): false when absent; when present, on unless its w:val
// is "0", "false" or "off".
bool on_off(pugi::xml_node toggle);

struct Style {
  std::string id, name, type;  // type: "paragraph", "character", "table", "numbering"
  std::string based_on;
  bool is_default = false;
  pugi::xml_node node;  // the w:style element
  pugi::xml_node ppr() const { return node.child("w:pPr"); }
  pugi::xml_node rpr() const { return node.child("w:rPr"); }
};

class Styles {
 public:
  void load(pugi::xml_node styles_root);
  const Style* find(std::string_view id) const;
  const Style* default_style(std::string_view type) const;
  // The style a paragraph's w:pStyle names when that is a paragraph style, else the default
  // paragraph style; nullptr when neither exists.
  const Style* paragraph_style(pugi::xml_node p) const;
  // An on/off run property (element "w:i", "w:b", ...) as the character style `id` gives it: the
  // first style of its w:basedOn chain whose w:rPr holds the element decides (see on_off);
  // nullopt when none does, or `id` names no character style.
  std::optional<bool> character_toggle(std::string_view id, const char* element) const;
  // The language the document's text is in unless a run says otherwise ("pl-PL"): the default
  // paragraph style's w:lang (through its w:basedOn chain), else that of the document defaults;
  // "" when neither names one.
  std::string default_language() const;
  std::size_t size() const { return styles_.size(); }

 private:
  std::deque<Style> styles_;
  std::map<std::string, const Style*, std::less<>> by_id_;
  std::map<std::string, const Style*, std::less<>> defaults_;
  std::string defaults_language_;
};

struct NumberingLevel {
  int level = 0;
  std::string format;  // w:numFmt ("bullet", "decimal", ...)
  std::string text;    // w:lvlText ("%1.")
  int start = 1;
};

class Numbering {
 public:
  void load(pugi::xml_node numbering_root);
  // Level `ilvl` of list `num_id` (through its abstract definition, with level overrides); nullptr.
  const NumberingLevel* level(int num_id, int ilvl) const;

 private:
  std::map<int, std::map<int, NumberingLevel>> abstract_;  // abstractNumId -> levels
  std::map<int, int> nums_;                                // numId -> abstractNumId
  std::map<std::pair<int, int>, NumberingLevel> overrides_;
};

struct CoreProperties {
  std::string title, subject, creator, keywords, description, language, last_modified_by, created, modified;
};

// Reads the core-properties part (dc:title, dc:creator, dc:language, ...); empty fields when absent.
CoreProperties read_core(const Package& pkg, std::vector<std::string>* problems = nullptr);

// An opened DOCX: the main document part parsed, with its relationships, styles and numbering.
class Document {
 public:
  // Throws DocxError when the file is no ZIP, has no main document part or the part is not
  // well-formed XML (or over the caps).
  static Document open(const fs::path& path, ZipLimits limits = {});
  static Document from_bytes(std::string bytes, ZipLimits limits = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Package& package() const { return *pkg_; }
  const std::string& main_part() const { return main_part_; }
  pugi::xml_node document() const;  // w:document
  pugi::xml_node body() const;      // w:body (an empty node when missing)
  const CoreProperties& core() const { return core_; }
  const Styles& styles() const { return styles_; }
  const Numbering& numbering() const { return numbering_; }
  // Secondary parts that could not be read (styles, numbering, core properties), as Polish sentences.
  const std::vector<std::string>& problems() const { return problems_; }

  // The main part's relationships, in file order.
  const std::vector<Relationship>& relationships() const { return rels_; }
  const Relationship* relationship(std::string_view id) const;
  // The bytes and content type of the part a relationship of the main part points at; nullopt when
  // it is external, leaves the package, is missing, over the caps or damaged.
  std::optional<Part> related_part(std::string_view id, std::string* error = nullptr) const;
  std::optional<Part> part_of(const Relationship& rel, std::string* error = nullptr) const;

 private:
  Document();
  std::unique_ptr<Package> pkg_;
  std::string main_part_;
  xml::Document xml_;
  std::vector<Relationship> rels_;
  Styles styles_;
  xml::Document styles_xml_;
  Numbering numbering_;
  CoreProperties core_;
  std::vector<std::string> problems_;
  void load();
};

// ===================================================================================== writing

enum class Align { Left, Center, Right, Justify };
enum class BreakType { Line, Page, Column };
enum class VertAlign { Baseline, Superscript, Subscript };

// Run formatting; an unset field is not written (the style decides). Setting a toggle to false writes
// it switched off explicitly (w:i w:val="0").
struct RunProps {
  std::optional<bool> italic, bold, small_caps, caps, strike;
  std::optional<double> size_pt;
  std::string font;   // all scripts
  std::string style;  // character style id
  std::string color;  // "RRGGBB"
  std::string lang;   // "pl-PL"
  std::optional<VertAlign> vert;
  std::optional<double> spacing_pt;  // letter spacing
};

// Paragraph formatting; unset fields are not written.
struct ParaProps {
  std::string style;  // paragraph style id; "" for the default style
  std::optional<Align> align;
  std::optional<double> indent_left_mm, indent_right_mm;
  std::optional<double> first_line_mm;  // negative: hanging indent
  std::optional<double> space_before_pt, space_after_pt;
  std::optional<double> line_spacing;      // multiple of single spacing
  std::optional<double> line_at_least_pt;  // baseline to baseline in points, taller lines grow
  std::optional<bool> keep_next, keep_lines, page_break_before, widow_control;
  int num_id = 0, num_level = 0;  // list membership (num_id 0: none)
  RunProps mark;                  // formatting of the paragraph mark
};

class Writer;

// A picture stored in the package once; place it with Paragraph::picture.
struct Image {
  std::string media;  // part name, e.g. "word/media/image1.png"
};

class Paragraph {
 public:
  ParaProps props;

  // Text: "\n" becomes a line break, "\t" a tab; characters XML cannot hold are dropped.
  Paragraph& run(std::string_view text, const RunProps& rp = {});
  Paragraph& br(BreakType type = BreakType::Line, const RunProps& rp = {});
  Paragraph& footnote_ref(int id);  // a note made by Writer::add_footnote
  Paragraph& endnote_ref(int id);
  // An inline picture of the given size on the page; `descr` is its description (alternative text).
  Paragraph& picture(const Image& image, double width_mm, double height_mm, std::string_view descr = "",
                     std::string_view name = "");
  // A complex field (PAGE, NUMPAGES, TOC ...) with the result text shown until it is updated.
  Paragraph& field(std::string_view instruction, std::string_view shown = "", const RunProps& rp = {});
  Paragraph& hyperlink(std::string_view url, std::string_view text, const RunProps& rp = {});
  // Markup placed as is inside the paragraph (the program's own, never outside input).
  Paragraph& raw(std::string_view markup);

  bool empty() const { return content_.empty(); }
  const std::string& markup() const { return content_; }  // the content, without w:pPr

  // Paragraphs are made by the writer, its notes and table cells.
  Paragraph(Writer* owner, int part) : owner_(owner), part_(part) {}

 private:
  friend class Writer;
  Writer* owner_;
  int part_;  // which part the paragraph lives in (relationships go there)
  std::string content_;
};

struct Cell {
  enum class Merge { None, Restart, Continue };
  int grid_span = 1;
  Merge v_merge = Merge::None;
  std::optional<double> width_mm;
  Paragraph& add_paragraph(ParaProps props = {});
  std::deque<Paragraph> paragraphs;

  explicit Cell(Writer* owner) : owner_(owner) {}

 private:
  Writer* owner_;
};

struct Row {
  bool header = false;
  std::deque<Cell> cells;
  Cell& add_cell();
  // A cell with one paragraph of plain text.
  Cell& add_cell(std::string_view text, const RunProps& rp = {});

  explicit Row(Writer* owner) : owner_(owner) {}

 private:
  Writer* owner_;
};

class Table {
 public:
  std::string style = "TableGrid";
  std::vector<double> column_widths_mm;  // empty: the text width shared evenly
  std::deque<Row> rows;
  Row& add_row();

  explicit Table(Writer* owner) : owner_(owner) {}

 private:
  Writer* owner_;
};

class Note {
 public:
  int id() const { return id_; }
  // The first paragraph starts with the note's number mark and a space, as word processors do.
  Paragraph& add_paragraph(ParaProps props = {});

  Note(Writer* owner, int id, bool endnote) : owner_(owner), id_(id), endnote_(endnote) {}

 private:
  friend class Writer;
  Writer* owner_;
  int id_;
  bool endnote_;
  std::deque<Paragraph> paragraphs_;
};

enum class StyleType { Paragraph, Character, Table };

struct StyleDef {
  std::string id, name;  // name as stored ("heading 1" for the built-in heading, shown "Heading 1")
  StyleType type = StyleType::Paragraph;
  std::string based_on, next, link;
  bool is_default = false;
  int outline_level = -1;  // 0-8 for headings
  int ui_priority = -1;
  ParaProps ppr;  // ppr.style is ignored
  RunProps rpr;   // rpr.style is ignored
};

struct PageSetup {
  double width_mm = 210.0, height_mm = 297.0;
  double top_mm = 25.0, bottom_mm = 25.0, left_mm = 25.0, right_mm = 25.0;
  double header_mm = 12.5, footer_mm = 12.5, gutter_mm = 0.0;
};

// Builds a DOCX. A new writer is a blank document with the built-in styles Normal, Heading 1-3,
// Title, Subtitle, Quote, List Paragraph, Caption, Footnote/Endnote Text and Reference, Table Grid;
// text in Times New Roman 12 pt, Polish language, A4 with 25 mm margins.
class Writer {
 public:
  Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  CoreProperties core;
  PageSetup page;
  // Document settings: facing pages (left and right margins become inside and outside), automatic
  // hyphenation, and the language of the theme's fonts. Automatic hyphenation without a limit
  // lets LibreOffice hyphenate a quarter of the lines, a dozen in a row: a limit of consecutive
  // hyphenated lines (0 = none) and a hyphenation zone (twips, 0 = the reader's default) go with it.
  bool mirror_margins = false;
  bool auto_hyphenation = false;
  int consecutive_hyphen_limit = 0;
  int hyphenation_zone_twips = 0;
  std::string language = "pl-PL";

  // Adds or replaces (by id) a style definition.
  void set_style(const StyleDef& style);
  StyleDef* style(std::string_view id);
  // The default run properties of the document (docDefaults).
  RunProps default_run;
  ParaProps default_paragraph;

  Paragraph& add_paragraph(ParaProps props = {});
  Paragraph& add_paragraph(std::string_view text, ParaProps props = {}, const RunProps& rp = {});
  Paragraph& add_heading(std::string_view text, int level = 1);  // style "Heading<level>"
  Table& add_table();
  void add_page_break();
  // Body-level markup placed as is (the program's own, never outside input).
  void add_raw(std::string_view markup);

  Note& add_footnote();
  Note& add_endnote();

  // Stores a picture; `ext` names its file type ("png", "jpg", "gif", "emf", ...). The content type
  // follows the extension unless given.
  Image add_image(std::string bytes, std::string_view ext, std::string_view content_type = "");

  // Lists: a numbering definition with one bullet or decimal level per depth; returns its numId.
  int add_bullet_list();
  int add_numbered_list();

  // Every part of the package, in the order they are written.
  std::vector<std::pair<std::string, std::string>> parts() const;
  std::string to_bytes() const;
  void save(const fs::path& path) const;  // write_atomic

  // Internal: a relationship of `part` (0 document, 1 footnotes, 2 endnotes); reused for equal targets.
  std::string relationship(int part, std::string_view type, std::string_view target, bool external);
  int next_drawing_id() { return ++drawing_id_; }

 private:
  struct BodyItem {
    enum Kind { Para, Tbl, Raw } kind;
    std::size_t index;
  };
  std::vector<StyleDef> styles_;
  std::deque<Paragraph> paras_;
  std::deque<Table> tables_;
  std::deque<std::string> raws_;
  std::vector<BodyItem> body_;
  std::deque<Note> footnotes_, endnotes_;
  struct Rel {
    std::string id, type, target;
    bool external;
  };
  std::vector<Rel> rels_[3];
  struct Media {
    std::string name, bytes, content_type;
    bool explicit_type;
  };
  std::vector<Media> media_;
  std::vector<std::pair<int, bool>> lists_;  // numId -> bullet?
  int drawing_id_ = 0;

  std::string document_xml() const;
  std::string styles_xml() const;
  std::string notes_xml(bool endnotes) const;
  std::string numbering_xml() const;
  std::string settings_xml() const;
  std::string core_xml() const;
  std::string content_types_xml() const;
  std::string rels_xml(int part) const;
};

}  // namespace tarvo::util::wordml
