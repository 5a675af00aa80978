// The DOCX writer half of the WordprocessingML layer.
#include <cmath>
#include <cstdio>

#include "util/files.hpp"
#include "util/wordml.hpp"
#include "util/jednostki.hpp"

namespace tarvo::util::wordml {

namespace {

// Builds a DOCX package in memory from blocks added to a Writer, then serialises and zips it.
// Paragraph methods append finished markup to content_ at once, while paragraph properties,
// tables, styles and page setup become XML when parts() runs and may change until then. body_
// holds the order of blocks as indices into separate lists. Pictures and links register a
// relationship with the owning Writer as they are added, so the lists are complete when rels_xml()
// writes them. The PART_ values index those lists, and each Paragraph carries the one for the part
// it lives in.
constexpr int PART_DOCUMENT = 0, PART_FOOTNOTES = 1, PART_ENDNOTES = 2;

// A twip is 1/1440 inch, so 25.4 mm gives 1440 and 10 mm gives 566.9, rounded to 567. Word expects
// whole numbers here, hence llround rather than a cast that would cut the fraction off.
long long twips_mm(double mm) { return std::llround(mm * 1440.0 / MM_PER_INCH); }
// There are 20 twips to a point: 12 pt gives 240. Halves round away from zero.
long long twips_pt(double pt) { return std::llround(pt * 20.0); }
// DrawingML sizes are in EMU, 36000 to the millimetre, so a picture 50 mm wide gets 1800000.
// Mixing this up with twips would shrink a picture to almost nothing.
long long emu_mm(double mm) { return std::llround(mm * 36000.0); }

std::string num(long long v) { return std::to_string(v); }

// WordprocessingML calls justified text "both". The return after the switch covers a value outside
// the enumerators and falls back to left.
const char* align_value(Align a) {
  switch (a) {
    case Align::Left: return "left";
    case Align::Center: return "center";
    case Align::Right: return "right";
    case Align::Justify: return "both";
  }
  return "left";
}

// Three states matter: unset writes nothing and lets the style decide, true writes the bare
// element, and false writes an explicit off. For "b" and false the result is <w:b w:val="0"/>,
// which switches off bold inherited from a style.
void toggle(std::string& out, const char* name, const std::optional<bool>& v) {
  if (!v) return;
  out += "<w:";
  out += name;
  out += *v ? "/>" : " w:val=\"0\"/>";
}

// The value is escaped here, so callers pass plain text. The element name is written as given and
// has to be a valid local name without the w: prefix.
void val_element(std::string& out, const char* name, std::string_view value) {
  out += "<w:";
  out += name;
  out += " w:val=\"";
  xml::append_escaped_attr(out, value);
  out += "\"/>";
}

// Run properties in schema order; "" when nothing is set.
std::string rpr_xml(const RunProps& rp, bool with_style = true) {
  // The schema defines a fixed sequence for these children, and Word may reject a file that breaks
  // it. A new property has to be inserted at its schema position, not appended at the end.
  std::string o;
  if (with_style && !rp.style.empty()) val_element(o, "rStyle", rp.style);
  // The same font goes into all four script slots; otherwise East Asian or complex-script
  // characters would fall back to another font.
  if (!rp.font.empty()) {
    o += "<w:rFonts w:ascii=\"";
    xml::append_escaped_attr(o, rp.font);
    o += "\" w:hAnsi=\"";
    xml::append_escaped_attr(o, rp.font);
    o += "\" w:eastAsia=\"";
    xml::append_escaped_attr(o, rp.font);
    o += "\" w:cs=\"";
    xml::append_escaped_attr(o, rp.font);
    o += "\"/>";
  }
  toggle(o, "b", rp.bold);
  // Complex scripts read their own bCs, iCs and szCs elements, so each is written beside its plain
  // twin from the same value.
  toggle(o, "bCs", rp.bold);
  toggle(o, "i", rp.italic);
  toggle(o, "iCs", rp.italic);
  toggle(o, "caps", rp.caps);
  toggle(o, "smallCaps", rp.small_caps);
  toggle(o, "strike", rp.strike);
  if (!rp.color.empty()) val_element(o, "color", rp.color);
  if (rp.spacing_pt) val_element(o, "spacing", num(twips_pt(*rp.spacing_pt)));
  if (rp.size_pt) {
    // Font size is counted in half-points: 10.5 pt becomes 21. Sizes finer than that are rounded
    // to the nearest half-point.
    std::string hp = num(std::llround(*rp.size_pt * 2.0));
    val_element(o, "sz", hp);
    val_element(o, "szCs", hp);
  }
  if (rp.vert && *rp.vert != VertAlign::Baseline)
    val_element(o, "vertAlign", *rp.vert == VertAlign::Superscript ? "superscript" : "subscript");
  if (!rp.lang.empty()) val_element(o, "lang", rp.lang);
  return o;
}

// Paragraph properties in schema order; "" when nothing is set.
std::string ppr_xml(const ParaProps& pp, bool with_style, int outline_level = -1) {
  // Child order follows the schema here as well: pStyle first, the paragraph mark's rPr last. An
  // outline_level of -1 means none, because 0 is the real top level.
  std::string o;
  if (with_style && !pp.style.empty()) val_element(o, "pStyle", pp.style);
  toggle(o, "keepNext", pp.keep_next);
  toggle(o, "keepLines", pp.keep_lines);
  toggle(o, "pageBreakBefore", pp.page_break_before);
  toggle(o, "widowControl", pp.widow_control);
  // List ids from add_bullet_list() and add_numbered_list() start at 1, so 0 can stand for a
  // paragraph outside any list.
  if (pp.num_id > 0) {
    o += "<w:numPr><w:ilvl w:val=\"" + num(pp.num_level) + "\"/><w:numId w:val=\"" + num(pp.num_id) + "\"/></w:numPr>";
  }
  // All spacing values are attributes of one element, so it is opened once if at least one is set.
  // A value set to 0 is still written and overrides the style's spacing, unlike an unset one.
  if (pp.space_before_pt || pp.space_after_pt || pp.line_spacing || pp.line_at_least_pt) {
    o += "<w:spacing";
    if (pp.space_before_pt) o += " w:before=\"" + num(twips_pt(*pp.space_before_pt)) + "\"";
    if (pp.space_after_pt) o += " w:after=\"" + num(twips_pt(*pp.space_after_pt)) + "\"";
    // A multiple is written in 240ths of a line with lineRule "auto": 1.5 lines gives 360. It
    // takes precedence over line_at_least_pt, since both share the w:line attribute and only one
    // can be written.
    if (pp.line_spacing)
      o += " w:line=\"" + num(std::llround(*pp.line_spacing * 240.0)) + "\" w:lineRule=\"auto\"";
    else if (pp.line_at_least_pt)
      o += " w:line=\"" + num(twips_pt(*pp.line_at_least_pt)) + "\" w:lineRule=\"atLeast\"";
    o += "/>";
  }
  if (pp.indent_left_mm || pp.indent_right_mm || pp.first_line_mm) {
    o += "<w:ind";
    if (pp.indent_left_mm) o += " w:left=\"" + num(twips_mm(*pp.indent_left_mm)) + "\"";
    if (pp.indent_right_mm) o += " w:right=\"" + num(twips_mm(*pp.indent_right_mm)) + "\"";
    // A negative first-line indent is a hanging one, which has its own attribute with a positive
    // value. So -5 mm becomes w:hanging="283", while +5 mm becomes w:firstLine="283".
    if (pp.first_line_mm) {
      if (*pp.first_line_mm >= 0)
        o += " w:firstLine=\"" + num(twips_mm(*pp.first_line_mm)) + "\"";
      else
        o += " w:hanging=\"" + num(twips_mm(-*pp.first_line_mm)) + "\"";
    }
    o += "/>";
  }
  if (pp.align) val_element(o, "jc", align_value(*pp.align));
  if (outline_level >= 0) val_element(o, "outlineLvl", num(outline_level));
  // Formats the paragraph mark itself, not the text of the runs. An empty result leaves the
  // element out, so a paragraph with nothing set yields "" and its callers can drop the whole
  // w:pPr.
  std::string mark = rpr_xml(pp.mark);
  if (!mark.empty()) o += "<w:rPr>" + mark + "</w:rPr>";
  return o;
}

// Leaves w:r open so that the caller can add text, breaks or field characters; the caller must
// append </w:r>. The w:rPr has to be the first child of the run, so it is written before any
// content.
void open_run(std::string& out, const RunProps& rp) {
  out += "<w:r>";
  std::string r = rpr_xml(rp);
  if (!r.empty()) out += "<w:rPr>" + r + "</w:rPr>";
}

void text_element(std::string& out, std::string_view piece) {
  // Besides saving an empty w:t, the early return keeps front() and back() from being called on an
  // empty view.
  if (piece.empty()) return;
  // Without xml:space="preserve" Word may trim leading and trailing spaces. "a b" needs no
  // attribute, while "a " and "a  b" get it.
  bool preserve = piece.front() == ' ' || piece.back() == ' ' || piece.find("  ") != std::string_view::npos;
  out += preserve ? "<w:t xml:space=\"preserve\">" : "<w:t>";
  xml::append_escaped_text(out, piece);
  out += "</w:t>";
}

// Declared on the roots of the document and notes parts. Markup from picture(), hyperlink() and
// raw() relies on these prefixes, and an undeclared one would make the part ill-formed XML.
const char* ROOT_NS =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

const char* XML_DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string content_type_for(std::string_view ext) {
  std::string e(ext);
  // Matches without regard to case, so "PNG" and "png" get the same type. The cast to unsigned
  // char is needed because tolower is undefined for negative char values.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (e == "png") return "image/png";
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "gif") return "image/gif";
  if (e == "bmp") return "image/bmp";
  if (e == "tif" || e == "tiff") return "image/tiff";
  if (e == "webp") return "image/webp";
  if (e == "emf") return "image/x-emf";
  if (e == "wmf") return "image/x-wmf";
  if (e == "svg") return "image/svg+xml";
  // An extension outside the list gets the generic binary type. A caller that knows better can
  // pass its own content type to add_image().
  return "application/octet-stream";
}

// Expects content to be finished run markup and does not escape it. The w:pPr must come before the
// runs, and is left out when no property is set.
std::string paragraph_xml(const Paragraph& p, const std::string& content) {
  std::string o = "<w:p>";
  std::string pp = ppr_xml(p.props, true);
  if (!pp.empty()) o += "<w:pPr>" + pp + "</w:pPr>";
  o += content;
  o += "</w:p>";
  return o;
}

}  // namespace

// ---------------------------------------------------------------- paragraphs

Paragraph& Paragraph::run(std::string_view text, const RunProps& rp) {
  if (text.empty()) return *this;
  // The whole text goes into one run, so line breaks and tabs share its formatting. Empty text
  // returned earlier, which avoids an empty run.
  open_run(content_, rp);
  std::size_t start = 0;
  // The loop runs one step past the last character, so that the end of the text flushes the final
  // piece the way a separator does. "a\tb" becomes a text "a", a w:tab and a text "b". Adjacent
  // separators give an empty piece, which text_element() drops.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\t') {
      text_element(content_, text.substr(start, i - start));
      if (i < text.size()) content_ += text[i] == '\n' ? "<w:br/>" : "<w:tab/>";
      start = i + 1;
    }
  }
  content_ += "</w:r>";
  return *this;
}

Paragraph& Paragraph::br(BreakType type, const RunProps& rp) {
  open_run(content_, rp);
  // A plain w:br is a line break, so only page and column breaks need a type attribute.
  if (type == BreakType::Line)
    content_ += "<w:br/>";
  else
    content_ += type == BreakType::Page ? "<w:br w:type=\"page\"/>" : "<w:br w:type=\"column\"/>";
  content_ += "</w:r>";
  return *this;
}

// Places just the mark in the text. The id must be that of a note from add_footnote(), and it is
// not checked here; the note's own text is written by notes_xml().
Paragraph& Paragraph::footnote_ref(int id) {
  content_ += "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\"" + num(id) +
              "\"/></w:r>";
  return *this;
}

// Works like footnote_ref(), but endnotes are counted separately, so the same number can belong to
// one footnote and one endnote. Pass the id to the method of the matching kind.
Paragraph& Paragraph::endnote_ref(int id) {
  content_ +=
      "<w:r><w:rPr><w:rStyle w:val=\"EndnoteReference\"/></w:rPr><w:endnoteReference w:id=\"" + num(id) + "\"/></w:r>";
  return *this;
}

Paragraph& Paragraph::picture(const Image& image, double width_mm, double height_mm, std::string_view descr,
                              std::string_view name) {
  // The bare file name is used as the inner picture's name. If there is no slash, the substring
  // starts at 0 and takes the whole path.
  auto slash = image.media.rfind('/');
  std::string file = image.media.substr(slash == std::string::npos ? 0 : slash + 1);
  // Targets are relative to the part's folder, "word/".
  std::string target = image.media.rfind("word/", 0) == 0 ? image.media.substr(5) : "/" + image.media;
  // The relationship goes into the list of the part that holds this paragraph, because Word
  // resolves r:embed against that part's own .rels file. "word/media/image1.png" is stored as
  // "media/image1.png".
  std::string rid = owner_->relationship(part_, std::string(REL_BASE) + "image", target, false);
  int id = owner_->next_drawing_id();
  std::string cx = num(emu_mm(width_mm)), cy = num(emu_mm(height_mm));
  // Without a name the drawing is labelled with its id, for example "Obraz 3".
  std::string shown = name.empty() ? "Obraz " + num(id) : std::string(name);
  std::string& o = content_;
  // The size appears twice, in wp:extent for the space taken in the line and in a:ext for the
  // picture itself. Both use the same cx and cy, so the picture fills its frame. The aspect ratio
  // comes from the caller's width and height and is not checked against the image.
  o += "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" + cx + "\" cy=\"" +
       cy + "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" + num(id) + "\" name=\"";
  xml::append_escaped_attr(o, shown);
  o += "\"";
  if (!descr.empty()) {
    o += " descr=\"";
    xml::append_escaped_attr(o, descr);
    o += "\"";
  }
  o += "/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
       "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
       "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"" +
       num(id) + "\" name=\"";
  xml::append_escaped_attr(o, file);
  o += "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" + rid +
       "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
       "<a:ext cx=\"" +
       cx + "\" cy=\"" + cy +
       "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
       "</a:graphic></wp:inline></w:drawing></w:r>";
  return *this;
}

Paragraph& Paragraph::field(std::string_view instruction, std::string_view shown, const RunProps& rp) {
  // A complex field is a chain of runs: begin, instruction, separate, shown result, end. Each
  // fldChar sits in its own closed run, since run() opens a new one for the result and runs cannot
  // be nested. All share rp, so formatting stays even.
  open_run(content_, rp);
  content_ += "<w:fldChar w:fldCharType=\"begin\"/></w:r>";
  open_run(content_, rp);
  // The spaces around the instruction keep its text apart from the field characters, and
  // xml:space="preserve" makes them survive.
  content_ += "<w:instrText xml:space=\"preserve\"> ";
  xml::append_escaped_text(content_, instruction);
  content_ += " </w:instrText></w:r>";
  open_run(content_, rp);
  content_ += "<w:fldChar w:fldCharType=\"separate\"/></w:r>";
  // The shown text is what readers see until the field is updated. When it is empty, the separate
  // and end marks still follow, so the field stays well formed.
  if (!shown.empty()) run(shown, rp);
  open_run(content_, rp);
  content_ += "<w:fldChar w:fldCharType=\"end\"/></w:r>";
  return *this;
}

Paragraph& Paragraph::hyperlink(std::string_view url, std::string_view text, const RunProps& rp) {
  // The address is kept in the part's relationships, marked external, and the markup holds just
  // its id. Repeating the same address in one part reuses that id.
  std::string rid = owner_->relationship(part_, std::string(REL_BASE) + "hyperlink", url, true);
  content_ += "<w:hyperlink r:id=\"" + rid + "\">";
  run(text, rp);
  content_ += "</w:hyperlink>";
  return *this;
}

// Appends markup inside the paragraph without escaping or checking it. It must be well formed and
// valid as a child of w:p, such as a complete run.
Paragraph& Paragraph::raw(std::string_view markup) {
  content_ += markup;
  return *this;
}

Paragraph& Cell::add_paragraph(ParaProps props) {
  // Table cells belong to the main document, so links and pictures inside them go into the
  // document's relationships.
  paragraphs.emplace_back(owner_, PART_DOCUMENT);
  paragraphs.back().props = std::move(props);
  return paragraphs.back();
}

Cell& Row::add_cell() {
  cells.emplace_back(owner_);
  return cells.back();
}

Cell& Row::add_cell(std::string_view text, const RunProps& rp) {
  Cell& c = add_cell();
  c.add_paragraph().run(text, rp);
  return c;
}

Row& Table::add_row() {
  rows.emplace_back(owner_);
  return rows.back();
}

Paragraph& Note::add_paragraph(ParaProps props) {
  // A caller's own style is kept; the default applies when none is given. The two ids must match
  // styles set up in the Writer constructor.
  if (props.style.empty()) props.style = endnote_ ? "EndnoteText" : "FootnoteText";
  paragraphs_.emplace_back(owner_, endnote_ ? PART_ENDNOTES : PART_FOOTNOTES);
  Paragraph& p = paragraphs_.back();
  p.props = std::move(props);
  // The first paragraph opens with the note's own number and a space, put there before the caller
  // adds text. The test follows emplace_back, so a size of 1 means the first; later paragraphs of
  // the same note get no number.
  if (paragraphs_.size() == 1) {
    p.raw(endnote_ ? "<w:r><w:rPr><w:rStyle w:val=\"EndnoteReference\"/></w:rPr><w:endnoteRef/></w:r>"
                   : "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r>");
    p.run(" ");
  }
  return p;
}

// ---------------------------------------------------------------- writer

Writer::Writer() {
  // These go into docDefaults and apply wherever neither a style nor a run says otherwise. Callers
  // may change them before the parts are written.
  default_run.font = "Times New Roman";
  default_run.size_pt = 12.0;
  default_run.lang = "pl-PL";

  // Paragraph styles made here inherit from Normal and switch back to it on Enter. Normal itself
  // is built separately, since it cannot be based on itself.
  auto para = [](std::string id, std::string name) {
    StyleDef s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.based_on = "Normal";
    s.next = "Normal";
    return s;
  };
  StyleDef normal;
  normal.id = "Normal";
  normal.name = "Normal";
  normal.is_default = true;
  set_style(normal);

  const double heading_sizes[] = {16.0, 14.0, 12.0};
  for (int i = 1; i <= 3; ++i) {
    StyleDef h = para("Heading" + std::to_string(i), "heading " + std::to_string(i));
    // Outline levels count from 0, so Heading1 gets 0 and Heading3 gets 2. Together with
    // heading_sizes[i - 1], level 2 ends up at 14 pt, with 18 pt before and 6 pt after.
    h.outline_level = i - 1;
    h.ui_priority = 9;
    // Keeps a heading on the same page as the paragraph that follows it, and its own lines
    // together.
    h.ppr.keep_next = true;
    h.ppr.keep_lines = true;
    h.ppr.space_before_pt = i == 1 ? 24.0 : 18.0;
    h.ppr.space_after_pt = i == 1 ? 12.0 : 6.0;
    h.rpr.bold = true;
    h.rpr.size_pt = heading_sizes[i - 1];
    set_style(h);
  }
  StyleDef title = para("Title", "Title");
  title.ppr.align = Align::Center;
  title.ppr.space_after_pt = 12.0;
  title.rpr.size_pt = 24.0;
  set_style(title);
  StyleDef subtitle = para("Subtitle", "Subtitle");
  subtitle.ppr.align = Align::Center;
  subtitle.rpr.italic = true;
  subtitle.rpr.size_pt = 14.0;
  set_style(subtitle);
  StyleDef quote = para("Quote", "Quote");
  quote.ppr.indent_left_mm = 10.0;
  quote.ppr.indent_right_mm = 10.0;
  quote.rpr.italic = true;
  set_style(quote);
  StyleDef list = para("ListParagraph", "List Paragraph");
  list.ppr.indent_left_mm = 12.7;
  set_style(list);
  StyleDef caption = para("Caption", "caption");
  caption.ppr.space_after_pt = 10.0;
  caption.rpr.italic = true;
  caption.rpr.size_pt = 10.0;
  set_style(caption);
  // Notes need a style for their text and a superscript one for the number. Paragraph and Note
  // write these ids directly into markup, so renaming one here means changing it there too.
  for (bool end : {false, true}) {
    StyleDef text = para(end ? "EndnoteText" : "FootnoteText", end ? "endnote text" : "footnote text");
    text.rpr.size_pt = 10.0;
    set_style(text);
    StyleDef ref;
    ref.type = StyleType::Character;
    ref.id = end ? "EndnoteReference" : "FootnoteReference";
    ref.name = end ? "endnote reference" : "footnote reference";
    ref.rpr.vert = VertAlign::Superscript;
    set_style(ref);
  }
  StyleDef dpf;
  dpf.type = StyleType::Character;
  dpf.id = "DefaultParagraphFont";
  dpf.name = "Default Paragraph Font";
  dpf.is_default = true;
  set_style(dpf);
  StyleDef tn;
  tn.type = StyleType::Table;
  tn.id = "TableNormal";
  tn.name = "Normal Table";
  tn.is_default = true;
  set_style(tn);
  StyleDef grid;
  grid.type = StyleType::Table;
  grid.id = "TableGrid";
  grid.name = "Table Grid";
  grid.based_on = "TableNormal";
  set_style(grid);
}

void Writer::set_style(const StyleDef& style) {
  // A style with a known id is replaced whole, not merged, and keeps its place in the list. To
  // change one field, edit the object returned by style() instead. Ids therefore stay unique as
  // long as styles are added through this method.
  for (auto& s : styles_)
    if (s.id == style.id) {
      s = style;
      return;
    }
  styles_.push_back(style);
}

// Gives a pointer to the stored style for editing in place, or null for an unknown id, so check it
// before use.
StyleDef* Writer::style(std::string_view id) {
  for (auto& s : styles_)
    if (s.id == id) return &s;
  return nullptr;
}

Paragraph& Writer::add_paragraph(ParaProps props) {
  paras_.emplace_back(this, PART_DOCUMENT);
  paras_.back().props = std::move(props);
  // The index is taken after emplace_back, hence size() - 1. Document order is the order of these
  // push_back calls, whatever list the block itself is stored in.
  body_.push_back({BodyItem::Para, paras_.size() - 1});
  return paras_.back();
}

Paragraph& Writer::add_paragraph(std::string_view text, ParaProps props, const RunProps& rp) {
  Paragraph& p = add_paragraph(std::move(props));
  p.run(text, rp);
  return p;
}

Paragraph& Writer::add_heading(std::string_view text, int level) {
  ParaProps pp;
  // The constructor sets up levels 1 to 3. Another level gives an id such as "Heading4", which
  // needs its own set_style() call.
  pp.style = "Heading" + std::to_string(level);
  return add_paragraph(text, pp);
}

Table& Writer::add_table() {
  tables_.emplace_back(this);
  body_.push_back({BodyItem::Tbl, tables_.size() - 1});
  return tables_.back();
}

void Writer::add_page_break() { add_paragraph().br(BreakType::Page); }

// The markup becomes a direct child of w:body and is written as it stands. It must be a complete
// block element and may use the prefixes declared in ROOT_NS.
void Writer::add_raw(std::string_view markup) {
  raws_.emplace_back(markup);
  body_.push_back({BodyItem::Raw, raws_.size() - 1});
}

Note& Writer::add_footnote() {
  // Ids start at 1 because notes_xml() uses -1 and 0 for the separators. Adding a note does not
  // place its mark in the text; pass the id to footnote_ref() for that.
  footnotes_.emplace_back(this, static_cast<int>(footnotes_.size()) + 1, false);
  return footnotes_.back();
}

Note& Writer::add_endnote() {
  endnotes_.emplace_back(this, static_cast<int>(endnotes_.size()) + 1, true);
  return endnotes_.back();
}

Image Writer::add_image(std::string bytes, std::string_view ext, std::string_view content_type) {
  std::string e(ext);
  // Accepts ".png" as well as "png". An empty extension becomes "bin", so the part name has a
  // suffix that content_types_xml() can look up.
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  if (e.empty()) e = "bin";
  // The number counts all images whatever their format: a PNG followed by a JPEG gives image1.png
  // and image2.jpg. The same bytes added twice are stored twice; to repeat a picture, reuse the
  // returned Image.
  std::string name = "word/media/image" + std::to_string(media_.size() + 1) + "." + e;
  // Remembers whether the caller chose the type. Such an image gets an entry for its own part,
  // while the others share one per extension.
  bool explicit_type = !content_type.empty();
  media_.push_back(
      {name, std::move(bytes), explicit_type ? std::string(content_type) : content_type_for(e), explicit_type});
  return Image{name};
}

int Writer::add_bullet_list() {
  // Bulleted and numbered lists share one count from 1, so an id is unique across both. The flag
  // tells numbering_xml() which kind to write.
  lists_.emplace_back(static_cast<int>(lists_.size()) + 1, true);
  return lists_.back().first;
}

int Writer::add_numbered_list() {
  // Each call makes a separate definition, so a new list starts again at 1. Paragraphs that should
  // continue a list must use the same id.
  lists_.emplace_back(static_cast<int>(lists_.size()) + 1, false);
  return lists_.back().first;
}

std::string Writer::relationship(int part, std::string_view type, std::string_view target, bool external) {
  auto& rels = rels_[part];
  // Reuses an entry when type, target and mode all match, so a picture placed five times in the
  // document needs one relationship.
  for (const auto& r : rels)
    if (r.type == type && r.target == target && r.external == external) return r.id;
  // The document part's first ids go to the fixed parts (styles, settings, notes, numbering).
  std::string id = "rId" + std::to_string(rels.size() + (part == PART_DOCUMENT ? 100 : 1));
  rels.push_back({id, std::string(type), std::string(target), external});
  return id;
}

// ---------------------------------------------------------------- parts

namespace {

std::string table_xml(const Table& t, const PageSetup& page) {
  std::size_t cols = 0;
  for (const Row& r : t.rows) {
    std::size_t n = 0;
    // The grid needs as many columns as the widest row, with spans counted. A row of cells
    // spanning 2, 1 and 1 takes 4 columns; a span of 0 or less counts as 1.
    for (const Cell& c : r.cells) n += static_cast<std::size_t>(std::max(c.grid_span, 1));
    cols = std::max(cols, n);
  }
  // A table without cells still gets one grid column.
  if (cols == 0) cols = 1;
  std::vector<double> widths = t.column_widths_mm;
  // Columns without a given width get an equal share of the text width, counted over all columns.
  // A 210 mm page with 25 mm margins, no gutter and 4 columns gives 160 / 4 = 40 mm each.
  double text_w = page.width_mm - page.left_mm - page.right_mm - page.gutter_mm;
  while (widths.size() < cols) widths.push_back(text_w / static_cast<double>(cols));
  std::string o = "<w:tbl><w:tblPr>";
  if (!t.style.empty()) val_element(o, "tblStyle", t.style);
  o += "<w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" "
       "w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/></w:tblPr><w:tblGrid>";
  for (std::size_t i = 0; i < cols; ++i) o += "<w:gridCol w:w=\"" + num(twips_mm(widths[i])) + "\"/>";
  o += "</w:tblGrid>";
  for (const Row& r : t.rows) {
    o += "<w:tr>";
    // Marks the row to be repeated at the top of each page the table runs on to.
    if (r.header) o += "<w:trPr><w:tblHeader/></w:trPr>";
    std::size_t col = 0;
    for (const Cell& c : r.cells) {
      int span = std::max(c.grid_span, 1);
      double w = 0;
      // Adds up the grid columns the cell covers. With widths 40, 40 and 60 mm, a first cell
      // spanning two gets 80 mm and the next starts at column 2. The bound on widths.size() stops
      // the sum from reading past the end.
      for (int k = 0; k < span && col + static_cast<std::size_t>(k) < widths.size(); ++k)
        w += widths[col + static_cast<std::size_t>(k)];
      // An explicit width replaces the sum for this cell alone; the grid above keeps its values.
      if (c.width_mm) w = *c.width_mm;
      col += static_cast<std::size_t>(span);
      o += "<w:tc><w:tcPr><w:tcW w:w=\"" + num(twips_mm(w)) + "\" w:type=\"dxa\"/>";
      if (span > 1) o += "<w:gridSpan w:val=\"" + num(span) + "\"/>";
      // A vertical merge starts with "restart" in the top cell, and the cells below carry a bare
      // w:vMerge. Those lower cells must still be present in their rows, or later cells would
      // shift to the left.
      if (c.v_merge == Cell::Merge::Restart)
        o += "<w:vMerge w:val=\"restart\"/>";
      else if (c.v_merge == Cell::Merge::Continue)
        o += "<w:vMerge/>";
      o += "</w:tcPr>";
      // The format requires a paragraph in each cell, and Word reports a file without one as
      // damaged.
      if (c.paragraphs.empty()) o += "<w:p/>";
      for (const Paragraph& p : c.paragraphs) o += paragraph_xml(p, p.markup());
      o += "</w:tc>";
    }
    o += "</w:tr>";
  }
  o += "</w:tbl>";
  return o;
}

}  // namespace

std::string Writer::document_xml() const {
  std::string o = XML_DECL;
  o += "<w:document";
  o += ROOT_NS;
  o += "><w:body>";
  // Each item's kind selects the list its index refers to, so the blocks come out in the order
  // they were added.
  for (const BodyItem& item : body_) {
    switch (item.kind) {
      case BodyItem::Para: {
        const Paragraph& p = paras_[item.index];
        o += paragraph_xml(p, p.markup());
        break;
      }
      case BodyItem::Tbl: o += table_xml(tables_[item.index], page); break;
      case BodyItem::Raw: o += raws_[item.index]; break;
    }
  }
  // The section properties hold for the whole document and must be the last child of w:body.
  // Decimal is set for both kinds of note because Word numbers endnotes with roman numerals by
  // default.
  o += "<w:sectPr><w:footnotePr><w:numFmt w:val=\"decimal\"/></w:footnotePr><w:endnotePr><w:numFmt "
       "w:val=\"decimal\"/></w:endnotePr><w:pgSz w:w=\"" +
       num(twips_mm(page.width_mm)) + "\" w:h=\"" + num(twips_mm(page.height_mm)) + "\"/><w:pgMar w:top=\"" +
       num(twips_mm(page.top_mm)) + "\" w:right=\"" + num(twips_mm(page.right_mm)) + "\" w:bottom=\"" +
       num(twips_mm(page.bottom_mm)) + "\" w:left=\"" + num(twips_mm(page.left_mm)) + "\" w:header=\"" +
       num(twips_mm(page.header_mm)) + "\" w:footer=\"" + num(twips_mm(page.footer_mm)) + "\" w:gutter=\"" +
       num(twips_mm(page.gutter_mm)) + "\"/><w:cols w:space=\"708\"/></w:sectPr>";
  o += "</w:body></w:document>";
  return o;
}

std::string Writer::styles_xml() const {
  std::string o = XML_DECL;
  o += "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:docDefaults>"
       "<w:rPrDefault><w:rPr>";
  // Style references are left out, as the defaults are what styles build on.
  o += rpr_xml(default_run, false);
  o += "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>";
  o += ppr_xml(default_paragraph, false);
  o += "</w:pPr></w:pPrDefault></w:docDefaults>";
  for (const StyleDef& s : styles_) {
    const char* type = s.type == StyleType::Paragraph   ? "paragraph"
                       : s.type == StyleType::Character ? "character"
                                                        : "table";
    o += "<w:style w:type=\"";
    o += type;
    o += "\"";
    if (s.is_default) o += " w:default=\"1\"";
    o += " w:styleId=\"";
    xml::append_escaped_attr(o, s.id);
    o += "\">";
    val_element(o, "name", s.name);
    if (!s.based_on.empty()) val_element(o, "basedOn", s.based_on);
    if (!s.next.empty()) val_element(o, "next", s.next);
    if (!s.link.empty()) val_element(o, "link", s.link);
    if (s.ui_priority >= 0) val_element(o, "uiPriority", num(s.ui_priority));
    if (s.type != StyleType::Table) o += "<w:qFormat/>";
    if (s.type == StyleType::Paragraph) {
      // Works on a copy so that the stored style stays as the caller set it. The mark is cleared
      // because w:pPr in a style does not allow a nested w:rPr; run formatting goes into the
      // style's own w:rPr below.
      ParaProps pp = s.ppr;
      pp.mark = {};
      std::string p = ppr_xml(pp, false, s.outline_level);
      if (!p.empty()) o += "<w:pPr>" + p + "</w:pPr>";
    }
    if (s.type != StyleType::Table) {
      RunProps rp = s.rpr;
      rp.style.clear();
      std::string r = rpr_xml(rp, false);
      if (!r.empty()) o += "<w:rPr>" + r + "</w:rPr>";
    } else if (s.id == "TableNormal") {
      o += "<w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/>"
           "<w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"108\" "
           "w:type=\"dxa\"/></w:tblCellMar></w:tblPr>";
    } else {
      // Every other table style, including ones added by callers, gets single lines on all outer
      // and inner edges. Border size is in eighths of a point, so 4 means half a point.
      o += "<w:tblPr><w:tblBorders>";
      for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
        o += "<w:";
        o += side;
        o += " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
      }
      o += "</w:tblBorders></w:tblPr>";
    }
    o += "</w:style>";
  }
  o += "</w:styles>";
  return o;
}

// Both kinds of note have the same structure and differ in the element name. The plural root is
// made by adding "s" to the tag.
std::string Writer::notes_xml(bool endnotes) const {
  const char* tag = endnotes ? "endnote" : "footnote";
  std::string o = XML_DECL;
  o += "<w:";
  o += tag;
  o += "s";
  o += ROOT_NS;
  o += ">";
  auto sep = [&](const char* type, int id, const char* mark) {
    o += "<w:" + std::string(tag) + " w:type=\"" + type + "\" w:id=\"" + num(id) +
         "\"><w:p><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:r><w:" + mark +
         "/></w:r></w:p></w:" + tag + ">";
  };
  // Word expects these two entries for the line above the notes and for notes continued on the
  // next page. The ids -1 and 0 must match those listed in settings_xml() and must not be given to
  // real notes.
  sep("separator", -1, "separator");
  sep("continuationSeparator", 0, "continuationSeparator");
  for (const Note& n : endnotes ? endnotes_ : footnotes_) {
    o += "<w:" + std::string(tag) + " w:id=\"" + num(n.id()) + "\">";
    // A note needs at least one paragraph, so one left empty by the caller still gets a blank one.
    if (n.paragraphs_.empty()) o += "<w:p/>";
    for (const Paragraph& p : n.paragraphs_) o += paragraph_xml(p, p.markup());
    o += "</w:" + std::string(tag) + ">";
  }
  o += "</w:";
  o += tag;
  o += "s>";
  return o;
}

std::string Writer::numbering_xml() const {
  std::string o = XML_DECL;
  o += "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  static const char* bullets[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};
  // All abstractNum elements have to come before the first num, hence two loops over lists_. Each
  // list uses its id for both, which links them one to one.
  for (const auto& [id, bullet] : lists_) {
    o += "<w:abstractNum w:abstractNumId=\"" + num(id) + "\"><w:multiLevelType w:val=\"hybridMultilevel\"/>";
    // Word lists have nine levels, and defining them all makes any num_level from 0 to 8 usable.
    for (int lvl = 0; lvl < 9; ++lvl) {
      o += "<w:lvl w:ilvl=\"" + num(lvl) + "\"><w:start w:val=\"1\"/>";
      if (bullet) {
        o += "<w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"";
        // Three symbols repeat through the levels: 0, 3 and 6 share the first one.
        o += bullets[lvl % 3];
        o += "\"/>";
      } else {
        // The placeholder counts levels from 1 while lvl counts from 0. Level 0 gets "%1." and
        // level 2 gets "%3.", so a nested item shows just its own number and not the whole path.
        o += "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%" + num(lvl + 1) + ".\"/>";
      }
      // Each level moves in by 720 twips, half an inch, with the marker hanging 360 to the left.
      // Level 2 has its text at 2160 and its marker at 1800.
      o += "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" + num(720 * (lvl + 1)) +
           "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
    }
    o += "</w:abstractNum>";
  }
  for (const auto& [id, bullet] : lists_)
    o += "<w:num w:numId=\"" + num(id) + "\"><w:abstractNumId w:val=\"" + num(id) + "\"/></w:num>";
  o += "</w:numbering>";
  return o;
}

std::string Writer::settings_xml() const {
  // The schema fixes the order of the settings' children.
  xml::Writer w;
  w.open("w:settings").attr("xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main");
  if (mirror_margins) w.open("w:mirrorMargins").close();
  w.open("w:defaultTabStop").attr("w:val", "708").close();
  // The hyphen limit and zone have no effect without automatic hyphenation, so they are written
  // inside this branch. A limit or zone of 0 is left out and Word uses its own default.
  if (auto_hyphenation) {
    w.open("w:autoHyphenation").close();
    if (consecutive_hyphen_limit > 0)
      w.open("w:consecutiveHyphenLimit").attr("w:val", num(consecutive_hyphen_limit)).close();
    if (hyphenation_zone_twips > 0) w.open("w:hyphenationZone").attr("w:val", num(hyphenation_zone_twips)).close();
  }
  w.open("w:characterSpacingControl").attr("w:val", "doNotCompress").close();
  // Points to the separator entries that notes_xml() writes with ids -1 and 0. Change both places
  // together.
  w.open("w:footnotePr");
  w.open("w:footnote").attr("w:id", "-1").close();
  w.open("w:footnote").attr("w:id", "0").close();
  w.close();
  w.open("w:endnotePr");
  w.open("w:endnote").attr("w:id", "-1").close();
  w.open("w:endnote").attr("w:id", "0").close();
  w.close();
  w.open("w:compat");
  // Mode 15 selects Word's layout rules from 2013 on. Without the setting Word opens the file in
  // compatibility mode.
  w.open("w:compatSetting")
      .attr("w:name", "compatibilityMode")
      .attr("w:uri", "http://schemas.microsoft.com/office/word")
      .attr("w:val", "15")
      .close();
  w.close();
  w.open("w:themeFontLang").attr("w:val", language.empty() ? std::string("pl-PL") : language).close();
  return w.finish();
}

std::string Writer::core_xml() const {
  xml::Writer w;
  w.open("cp:coreProperties")
      .attr("xmlns:cp", NS_CP)
      .attr("xmlns:dc", NS_DC)
      .attr("xmlns:dcterms", NS_DCTERMS)
      .attr("xmlns:xsi", NS_XSI);
  // Empty properties are skipped, so an unset title leaves no blank element behind.
  auto field = [&](const char* name, const std::string& value) {
    if (!value.empty()) w.element(name, value);
  };
  field("dc:title", core.title);
  field("dc:subject", core.subject);
  field("dc:creator", core.creator);
  field("cp:keywords", core.keywords);
  field("dc:description", core.description);
  field("dc:language", core.language);
  field("cp:lastModifiedBy", core.last_modified_by);
  for (auto [name, value] :
       {std::pair{"dcterms:created", &core.created}, std::pair{"dcterms:modified", &core.modified}}) {
    if (value->empty()) continue;
    // Dates need the xsi:type attribute. The text is written as given, so the caller must supply
    // it in W3CDTF form, such as 2024-05-01T12:00:00Z.
    w.open(name).attr("xsi:type", "dcterms:W3CDTF").text(*value).close();
  }
  return w.finish();
}

std::string Writer::content_types_xml() const {
  xml::Writer w;
  w.open("Types").attr("xmlns", NS_CT);
  w.empty("Default",
          {{"Extension", "rels"}, {"ContentType", "application/vnd.openxmlformats-package.relationships+xml"}});
  w.empty("Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}});
  // An extension may have one Default entry in the package, so those already written are
  // remembered. Three PNG images added without an explicit type give a single entry.
  std::vector<std::string> exts;
  for (const Media& m : media_) {
    if (m.explicit_type) continue;
    std::string ext = m.name.substr(m.name.rfind('.') + 1);
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) continue;
    exts.push_back(ext);
    w.empty("Default", {{"Extension", ext}, {"ContentType", m.content_type}});
  }
  auto over = [&](const char* part, const char* type) {
    w.empty("Override", {{"PartName", part}, {"ContentType", type}});
  };
  over("/word/document.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  over("/word/styles.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml");
  over("/word/settings.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml");
  over("/word/footnotes.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml");
  over("/word/endnotes.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml");
  // The numbering part exists only when a list was added. The same test guards its relationship in
  // rels_xml() and the part itself in parts(); if they disagreed, the package would name a part it
  // lacks.
  if (!lists_.empty())
    over("/word/numbering.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml");
  over("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml");
  over("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
  // An Override takes precedence over the extension's Default, so an image with its own type does
  // not affect others with the same suffix. Part names here start with a slash, unlike the names
  // in the ZIP.
  for (const Media& m : media_)
    if (m.explicit_type) w.empty("Override", {{"PartName", "/" + m.name}, {"ContentType", m.content_type}});
  return w.finish();
}

std::string Writer::rels_xml(int part) const {
  xml::Writer w;
  w.open("Relationships").attr("xmlns", NS_PR);
  auto rel = [&](const std::string& id, const std::string& type, const std::string& target, bool external) {
    w.open("Relationship").attr("Id", id).attr("Type", type).attr("Target", target);
    // External marks the target as an address outside the package. Without it Word would look for
    // a part of that name.
    if (external) w.attr("TargetMode", "External");
    w.close();
  };
  // These fixed ids stay below the rId100 where relationship() starts for the document, so the two
  // groups cannot clash.
  if (part == PART_DOCUMENT) {
    std::string base = REL_BASE;
    rel("rId1", base + "styles", "styles.xml", false);
    rel("rId2", base + "settings", "settings.xml", false);
    rel("rId3", base + "footnotes", "footnotes.xml", false);
    rel("rId4", base + "endnotes", "endnotes.xml", false);
    if (!lists_.empty()) rel("rId5", base + "numbering", "numbering.xml", false);
  }
  for (const Rel& r : rels_[part]) rel(r.id, r.type, r.target, r.external);
  return w.finish();
}

// Gives each part as a name and its content, built afresh on every call. Nothing is stored, so
// content can still be added and the parts made again.
std::vector<std::pair<std::string, std::string>> Writer::parts() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("[Content_Types].xml", content_types_xml());
  {
    // The package's root relationships lead a reader to the main document and the two property
    // parts. Their ids are local to this .rels file, so they may repeat those used by the
    // document.
    xml::Writer w;
    w.open("Relationships").attr("xmlns", NS_PR);
    w.open("Relationship")
        .attr("Id", "rId1")
        .attr("Type", std::string(REL_BASE) + "officeDocument")
        .attr("Target", "word/document.xml")
        .close();
    w.open("Relationship").attr("Id", "rId2").attr("Type", REL_CORE).attr("Target", "docProps/core.xml").close();
    w.open("Relationship")
        .attr("Id", "rId3")
        .attr("Type", std::string(REL_BASE) + "extended-properties")
        .attr("Target", "docProps/app.xml")
        .close();
    out.emplace_back("_rels/.rels", w.finish());
  }
  out.emplace_back("word/document.xml", document_xml());
  out.emplace_back("word/_rels/document.xml.rels", rels_xml(PART_DOCUMENT));
  out.emplace_back("word/styles.xml", styles_xml());
  out.emplace_back("word/settings.xml", settings_xml());
  out.emplace_back("word/footnotes.xml", notes_xml(false));
  // Notes get a relationships part only if one holds a picture or link. The document's is written
  // without a test because it has fixed entries.
  if (!rels_[PART_FOOTNOTES].empty()) out.emplace_back("word/_rels/footnotes.xml.rels", rels_xml(PART_FOOTNOTES));
  out.emplace_back("word/endnotes.xml", notes_xml(true));
  if (!rels_[PART_ENDNOTES].empty()) out.emplace_back("word/_rels/endnotes.xml.rels", rels_xml(PART_ENDNOTES));
  if (!lists_.empty()) out.emplace_back("word/numbering.xml", numbering_xml());
  for (const Media& m : media_) out.emplace_back(m.name, m.bytes);
  out.emplace_back("docProps/core.xml", core_xml());
  out.emplace_back(
      "docProps/app.xml",
      std::string(XML_DECL) +
          "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
          "<Application>Tarvo</Application></Properties>");
  return out;
}

std::string Writer::to_bytes() const {
  ZipWriter z;
  // parts() returns a fresh list that lives for the whole loop, so each content string can be
  // moved into the archive instead of copied.
  for (auto& [name, bytes] : parts()) {
    bool picture = name.rfind("word/media/", 0) == 0;
    // Compressed pictures gain nothing from deflate.
    z.add(name, std::move(bytes), picture ? ZipMethod::Store : ZipMethod::Deflate);
  }
  return z.bytes();
}

// The whole package is built in memory before write_atomic() is called, so an exception while
// building it leaves the target file untouched.
void Writer::save(const fs::path& path) const { write_atomic(path, to_bytes()); }

}  // namespace tarvo::util::wordml
