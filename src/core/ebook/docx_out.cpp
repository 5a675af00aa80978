/*
 * Turns a book and its layout into the bytes of a Word document, returned to the caller or written
 * to disk with a small report. A builder first copies page geometry, document properties and
 * paragraph styles from the layout into a WordprocessingML writer, then walks front matter,
 * chapters and back matter in reading order. Each block becomes paragraphs, a picture, a table or
 * a page break that refers to those styles by id, and text with marks passes through one routine
 * that makes runs and footnotes. Two things cross block borders: the type of the previous block,
 * which decides first-line indents and page breaks, and the counters, which are complete once the
 * build has ended.
 */
#include "core/ebook/docx_out.hpp"

#include <algorithm>

#include "core/ebook/marks.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/znaki/watermark.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"
#include "util/jednostki.hpp"
#include "util/wordml.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
namespace wml = util::wordml;
namespace st = docx_styles;
using util::ojson;

namespace {

using util::MM_PER_PT;

// An absent entry reads as an empty string here and as false below, so blocks need not carry the
// keys they do not use.
std::string meta_text(const Block& b, const char* key) { return util::get_string(b.meta, key, ""); }
bool meta_flag(const Block& b, const char* key) { return util::get_bool(b.meta, key, false); }

// Non-blank lines of a text, marks kept.
std::vector<std::string> lines_of(std::string_view text) {
  // Blankness is judged with the marks taken off, so a line holding nothing but marks is dropped,
  // while a kept line goes on with its marks.
  std::vector<std::string> out;
  for (std::string& line : util::split(text, "\n"))
    if (!util::strip(plain(line)).empty()) out.push_back(util::strip(line));
  return out;
}

// The typefaces the program sets books in come with the program, not with the reader's system:
// a word processor that lacks one falls back to whatever its system offers (DejaVu Sans under
// LibreOffice), whatever the font table says. The document names the face of the same kind that
// every office system has (LibreOffice maps both to its metric twins).
std::string reader_face(const std::string& face) {
  static const std::vector<std::string_view> sans = {"Source Sans 3", "Andika", "Nunito", "Atkinson Hyperlegible"};
  static const std::vector<std::string_view> common = {
      "Times New Roman", "Arial",        "Georgia",           "Cambria",          "Calibri",
      "Garamond",        "Book Antiqua", "Palatino Linotype", "Liberation Serif", "Liberation Sans",
      "DejaVu Serif",    "DejaVu Sans",  "Verdana",           "Tahoma",           "Constantia"};
  // Names are matched exactly, case included. Georgia stays Georgia, Nunito becomes Arial, and a
  // name found in neither list becomes Times New Roman.
  if (std::find(common.begin(), common.end(), face) != common.end()) return face;
  return std::find(sans.begin(), sans.end(), face) != sans.end() ? "Arial" : "Times New Roman";
}

// A layout is two-sided when its pages differ left from right: inner and outer margins unlike, or
// chapters opening on right-hand pages.
bool two_sided(const Layout& lay) { return lay.margin_inner_mm != lay.margin_outer_mm || lay.chapter_starts_recto; }

// Only jpg, jpeg and gif are told apart; any other type, an empty one included, is filed as png.
std::string picture_ext(const Ilustracja& il) {
  const std::string& typ = il.typ;
  if (typ == "jpg" || typ == "jpeg") return "jpg";
  if (typ == "gif") return "gif";
  return "png";
}

// Builds one document per object: the writer, the counters and the bullet list carry over from
// block to block, so a second build on the same object would add to the first. The book and the
// layout are held by reference and must outlive the builder.
class DocxBuilder {
 public:
  DocxBuilder(const Book& book, const Layout& lay) : book_(book), lay_(lay) {}

  // Styles come first because the blocks refer to them by id. The rest is appended to the writer
  // in reading order, and nothing is moved afterwards.
  std::string build() {
    setup();
    front();
    for (const Chapter& ch : book_.chapters) chapter(ch);
    back();
    return w_.to_bytes();
  }

  // Totals for the export report, counted as content is written. A chapter without blocks still
  // counts, notes are counted per anchor placed in the text, and pictures also numbers the picture
  // names.
  int chapters = 0, notes = 0, pictures = 0, tables = 0;

 private:
  // Layout distances in em are relative to the body size, also in styles with larger or smaller
  // type: 0.6 em with 10 pt text is 6 pt, even in a heading.
  double em_pt(double em) const { return em * lay_.size_pt; }
  double em_mm(double em) const { return em * lay_.size_pt * MM_PER_PT; }

  // A new style inherits what it leaves unset from the body style, including its justification,
  // indent and leading. A change to the body style therefore reaches these styles too, unless they
  // override it.
  wml::StyleDef para_style(std::string id, std::string name, std::string based_on = st::TEKST) {
    wml::StyleDef s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.based_on = std::move(based_on);
    s.next = st::TEKST;
    return s;
  }

  // Headings, the title pages and the contents stand in their own alignment, never indented.
  static wml::StyleDef display(wml::StyleDef s, wml::Align align) {
    // The indent is set to zero outright, since leaving it unset would let the body style's
    // first-line indent through.
    s.ppr.align = align;
    s.ppr.first_line_mm = 0.0;
    return s;
  }

  // Styles fetched from the writer are copies and must already exist there; changes take effect
  // only when set_style hands them back.
  void setup() {
    const TrimSize trim = Trim(lay_.trim).size();
    wml::PageSetup& page = w_.page;
    page.width_mm = trim.width_mm;
    page.height_mm = trim.height_mm;
    page.top_mm = lay_.margin_top_mm;
    page.bottom_mm = lay_.margin_bottom_mm;
    // The inner margin goes to the left because, with mirrored margins, Word reads left as the
    // inside edge and swaps the sides on facing pages. In a one-sided layout both values are
    // equal.
    page.left_mm = lay_.margin_inner_mm;
    page.right_mm = lay_.margin_outer_mm;
    // Header and footer sit halfway into their margins: a 20 mm top margin puts the header 10 mm
    // from the paper's edge.
    page.header_mm = lay_.margin_top_mm / 2;
    page.footer_mm = lay_.margin_bottom_mm / 2;
    w_.mirror_margins = two_sided(lay_);
    w_.auto_hyphenation = lay_.hyphenate;
    // Close to the print PDF's hyphenation: never more than two hyphenated lines in a row, and a
    // hyphenation zone of a quarter inch.
    w_.consecutive_hyphen_limit = 2;
    w_.hyphenation_zone_twips = 360;

    const Metadata& m = book_.meta;
    w_.core.title = m.title;
    w_.core.creator = m.author;
    w_.core.subject = m.subtitle;
    w_.core.description = m.description;
    w_.core.language = m.language;
    std::vector<std::string> keywords;
    // Empty fields are left out before joining, so no stray commas appear among the keywords.
    if (!m.isbn.empty()) keywords.push_back("ISBN " + m.isbn);
    if (!m.publisher.empty()) keywords.push_back(m.publisher);
    if (!m.series.empty()) keywords.push_back(m.series);
    w_.core.keywords = util::join(keywords, ", ");
    w_.core.last_modified_by = "Tarvo";
    w_.core.created = w_.core.modified = teraz_utc();

    w_.default_run.font = reader_face(lay_.font);
    w_.default_run.size_pt = lay_.size_pt;
    w_.default_run.lang =
        util::starts_with(util::to_lower(m.language), "pl") || m.language.empty() ? std::string("pl-PL") : m.language;
    w_.language = w_.default_run.lang;

    // Headings fall back to the body face when the layout names none, and go through the same
    // substitution as the text.
    const std::string heading_font = reader_face(lay_.heading_font.empty() ? lay_.font : lay_.heading_font);
    // The leading is a multiple of the type size (baseline to baseline), not of the font's own
    // single line; "at least" lets a taller line (a bigger letter, a picture) grow.
    const double line_pt = util::round_half_even(lay_.leading * lay_.size_pt, 2);

    // Body text: justified (when the layout is), first-line indent, the layout's leading.
    wml::StyleDef normal = *w_.style(st::TEKST);
    // Body style on which para_style bases the styles it makes, so these values spread through
    // most of the document.
    normal.ppr.align = lay_.justify ? wml::Align::Justify : wml::Align::Left;
    normal.ppr.first_line_mm = em_mm(lay_.indent_em);
    normal.ppr.line_at_least_pt = line_pt;
    normal.ppr.space_before_pt = 0.0;
    normal.ppr.space_after_pt = em_pt(lay_.para_spacing_em);
    // Word's widow control is a plain switch, so a layout asking for two or more lines turns it on
    // and a smaller number turns it off.
    normal.ppr.widow_control = lay_.orphan_widow_lines >= 2;
    w_.set_style(normal);

    // Differs from the body style only in the missing indent; it serves for text that opens a
    // section.
    wml::StyleDef first = para_style(st::BEZ_WCIECIA, "Tekst bez wcięcia");
    first.ppr.first_line_mm = 0.0;
    w_.set_style(first);

    wml::StyleDef h1 = display(*w_.style(st::ROZDZIAL), wml::Align::Center);
    // The heading carries its own page break. Both the chapters and the end of the front matter
    // rely on this, so removing it would run chapters together.
    h1.ppr.page_break_before = true;
    h1.ppr.space_before_pt = em_pt(lay_.chapter_space_before_em);
    h1.ppr.space_after_pt = em_pt(lay_.chapter_space_after_em);
    h1.ppr.line_spacing = 1.0;
    h1.rpr.font = heading_font;
    h1.rpr.bold = false;
    // With 10 pt body text the heading is 14.5 pt, and the letterspacing below is 8% of that, 1.16
    // pt, rounded to 1.2 pt.
    h1.rpr.size_pt = util::round_half_even(lay_.size_pt * 1.45, 1);
    h1.rpr.spacing_pt = util::round_half_even(lay_.size_pt * 1.45 * 0.08, 1);
    h1.next = st::BEZ_WCIECIA;
    w_.set_style(h1);

    wml::StyleDef h2 = display(*w_.style(st::SRODTYTUL), wml::Align::Center);
    h2.ppr.space_before_pt = em_pt(lay_.subhead_space_before_em);
    h2.ppr.space_after_pt = em_pt(lay_.subhead_space_after_em);
    h2.rpr.font = heading_font;
    h2.rpr.bold = false;
    h2.rpr.italic = true;
    h2.rpr.size_pt = util::round_half_even(lay_.size_pt * 1.1, 1);
    h2.next = st::BEZ_WCIECIA;
    w_.set_style(h2);

    wml::StyleDef sub = display(para_style(st::NAZWA_ROZDZIALU, "Nazwa rozdziału"), wml::Align::Center);
    sub.ppr.keep_next = true;
    sub.ppr.space_after_pt = em_pt(lay_.chapter_space_after_em);
    sub.rpr.font = heading_font;
    sub.rpr.italic = true;
    sub.rpr.size_pt = util::round_half_even(lay_.size_pt * 1.15, 1);
    sub.next = st::BEZ_WCIECIA;
    w_.set_style(sub);

    // Height of the text area in points, used to place title, dedication and motto by a share of
    // the page. A 210 mm page with 20 mm margins above and below leaves 170 mm, about 482 pt, so
    // the title starts 135 pt down.
    const double page_text_pt = (trim.height_mm - lay_.margin_top_mm - lay_.margin_bottom_mm) / MM_PER_PT;
    wml::StyleDef title = *w_.style(st::TYTUL);
    title.ppr.first_line_mm = 0.0;
    title.ppr.space_before_pt = std::round(page_text_pt * 0.28);
    title.rpr.font = heading_font;
    title.rpr.size_pt = util::round_half_even(lay_.size_pt * 2.1, 1);
    title.rpr.spacing_pt = util::round_half_even(lay_.size_pt * 2.1 * 0.06, 1);
    w_.set_style(title);

    wml::StyleDef subtitle = *w_.style(st::PODTYTUL);
    subtitle.ppr.first_line_mm = 0.0;
    subtitle.ppr.space_before_pt = em_pt(0.8);
    subtitle.rpr.size_pt = util::round_half_even(lay_.size_pt * 1.15, 1);
    w_.set_style(subtitle);

    wml::StyleDef author = display(para_style(st::AUTOR, "Autor książki"), wml::Align::Center);
    author.ppr.space_before_pt = em_pt(2.2);
    author.rpr.size_pt = util::round_half_even(lay_.size_pt * 1.15, 1);
    w_.set_style(author);

    wml::StyleDef colophon = display(para_style(st::METRYKA, "Metryka"), wml::Align::Center);
    colophon.ppr.space_after_pt = 0.0;
    colophon.rpr.size_pt = util::round_half_even(lay_.size_pt * 0.82, 1);
    w_.set_style(colophon);

    wml::StyleDef dedication = display(para_style(st::DEDYKACJA, "Dedykacja"), wml::Align::Center);
    dedication.ppr.space_before_pt = std::round(page_text_pt * 0.3);
    dedication.rpr.italic = true;
    w_.set_style(dedication);

    wml::StyleDef motto = display(para_style(st::MOTTO, "Motto"), wml::Align::Left);
    // The motto is pushed right by 32% of the text width: 100 mm of text gives a 32 mm indent.
    motto.ppr.indent_left_mm = util::round_half_even(lay_.text_width_mm() * 0.32, 1);
    motto.ppr.space_before_pt = std::round(page_text_pt * 0.3);
    motto.rpr.italic = true;
    w_.set_style(motto);

    wml::StyleDef motto_author = display(para_style(st::AUTOR_MOTTA, "Autor motta"), wml::Align::Right);
    motto_author.ppr.space_before_pt = em_pt(0.6);
    w_.set_style(motto_author);

    wml::StyleDef toc = display(para_style(st::SPIS, "Spis treści"), wml::Align::Center);
    toc.ppr.space_before_pt = em_pt(2.5);
    toc.ppr.space_after_pt = em_pt(2.2);
    toc.ppr.keep_next = true;
    toc.rpr.font = heading_font;
    toc.rpr.size_pt = util::round_half_even(lay_.size_pt * 1.3, 1);
    toc.next = st::POZYCJA_SPISU;
    w_.set_style(toc);

    wml::StyleDef entry = display(para_style(st::POZYCJA_SPISU, "Pozycja spisu"), wml::Align::Left);
    entry.ppr.space_after_pt = em_pt(0.35);
    w_.set_style(entry);

    wml::StyleDef pre = display(para_style(st::PRZEDTEKST, "Przedtekst"), wml::Align::Center);
    pre.ppr.space_after_pt = em_pt(0.6);
    w_.set_style(pre);

    // Upright: an italic quotation would swallow the author's own italics.
    wml::StyleDef quote = *w_.style(st::CYTAT);
    quote.ppr.indent_left_mm = em_mm(2.0);
    quote.ppr.indent_right_mm = em_mm(2.0);
    quote.ppr.first_line_mm = 0.0;
    quote.ppr.space_before_pt = em_pt(0.6);
    quote.ppr.space_after_pt = em_pt(0.6);
    quote.rpr.italic.reset();
    w_.set_style(quote);

    wml::StyleDef verse = display(para_style(st::WIERSZ, "Wiersz"), wml::Align::Left);
    verse.ppr.indent_left_mm = em_mm(1.5);
    verse.ppr.space_before_pt = em_pt(0.6);
    verse.ppr.space_after_pt = em_pt(0.6);
    w_.set_style(verse);

    wml::StyleDef list = *w_.style(st::LISTA);
    list.ppr.first_line_mm = 0.0;
    w_.set_style(list);

    wml::StyleDef scene = display(para_style(st::PRZERWA, "Przerwa sceny"), wml::Align::Center);
    scene.ppr.space_before_pt = em_pt(lay_.scene_space_em);
    scene.ppr.space_after_pt = em_pt(lay_.scene_space_em);
    // Keeps the break mark on the same page as the paragraph after it, so it is not left alone at
    // the foot of a page.
    scene.ppr.keep_next = true;
    scene.next = st::BEZ_WCIECIA;
    w_.set_style(scene);

    wml::StyleDef picture = display(para_style(st::ILUSTRACJA, "Ilustracja"), wml::Align::Center);
    picture.ppr.space_before_pt = em_pt(1.4);
    // Ties the picture to the paragraph that follows, which is its caption when it has one.
    picture.ppr.keep_next = true;
    w_.set_style(picture);

    wml::StyleDef caption = display(*w_.style(st::PODPIS), wml::Align::Center);
    caption.ppr.space_after_pt = em_pt(1.4);
    caption.rpr.size_pt = util::round_half_even(lay_.size_pt * 0.9, 1);
    w_.set_style(caption);

    wml::StyleDef cell = display(para_style(st::KOMORKA, "Komórka tabeli"), wml::Align::Left);
    cell.ppr.space_after_pt = 0.0;
    cell.ppr.line_spacing = 1.0;
    cell.rpr.size_pt = util::round_half_even(lay_.size_pt * 0.88, 1);
    w_.set_style(cell);

    wml::StyleDef note = *w_.style(st::PRZYPIS);
    note.ppr.first_line_mm = 0.0;
    note.ppr.space_after_pt = 0.0;
    note.ppr.line_spacing = 1.0;
    note.rpr.size_pt = util::round_half_even(lay_.size_pt * 0.85, 1);
    w_.set_style(note);
  }

  // Runs for a text with marks; anchors become footnotes when `notes` is given, else vanish.
  void runs(wml::Paragraph& p, std::string_view text, const std::vector<std::string>* note_list = nullptr,
            bool all_bold = false) {
    // Passing the number of notes ties the anchors to the list; zero means no anchor may yield a
    // note. The index that comes back is used directly on the list, so it must stay below that
    // number.
    for (const Span& sp : spans(text, note_list ? note_list->size() : 0)) {
      if (sp.note >= 0) {
        wml::Note& n = w_.add_footnote();
        wml::ParaProps np;
        np.style = st::PRZYPIS;
        // The note's own text is set without a note list, so an anchor inside a note vanishes and
        // the recursion ends after one level.
        runs(n.add_paragraph(np), util::strip((*note_list)[static_cast<std::size_t>(sp.note)]));
        p.footnote_ref(n.id());
        ++notes;
        continue;
      }
      wml::RunProps rp;
      // Italic and bold are set only when wanted and otherwise left unset. Writing an explicit
      // false would cancel the italics that styles such as the dedication and the motto bring
      // themselves.
      if (sp.italic) rp.italic = true;
      if (sp.bold || all_bold) rp.bold = true;
      p.run(sp.text, rp);
    }
  }

  // Without an alignment the field stays unset and the style decides.
  wml::Paragraph& para(const char* style, std::optional<wml::Align> align = std::nullopt) {
    wml::ParaProps pp;
    pp.style = style;
    pp.align = align;
    return w_.add_paragraph(pp);
  }

  void page_break() { w_.add_page_break(); }

  // The lines share one paragraph, joined by newlines, so the large space above a dedication or
  // motto is applied once and not before each line.
  void lines_paragraph(const char* style, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    runs(para(style), util::join(lines, "\n"));
  }

  // One block of the front matter, a chapter or the back matter.
  void block(const Block& b, BlockType previous) {
    // Cases that return have written their block completely; the remaining kinds leave the switch
    // and go on to the paragraph code below. The previous type matters only there, for the indent.
    switch (b.type) {
      case BlockType::CHAPTER:
      case BlockType::PART: {
        // A chapter heading of level 2 or deeper is a subhead, which stays on the current page and
        // takes no second title line. A part is a full heading at any level. The test at the end
        // of front must agree with this one.
        bool sub = b.type == BlockType::CHAPTER && b.level >= 2;
        runs(para(sub ? st::SRODTYTUL : st::ROZDZIAL), util::strip(b.text));
        if (!sub) {
          std::string podtytul = util::strip(meta_text(b, "podtytul"));
          if (!util::strip(plain(podtytul)).empty()) runs(para(st::NAZWA_ROZDZIALU), podtytul);
        }
        return;
      }
      case BlockType::SCENE_BREAK: {
        // A blank glyph in the layout still gives a visible break, three asterisks.
        std::string glyph = util::strip(lay_.scene_break_glyph);
        para(st::PRZERWA).run(glyph.empty() ? "* * *" : glyph);
        return;
      }
      case BlockType::PAGE_BREAK: page_break(); return;
      case BlockType::TITLE_PAGE: {
        runs(para(st::TYTUL), util::strip(b.text));
        std::string subtitle = util::strip(meta_text(b, "podtytul"));
        if (!subtitle.empty()) para(st::PODTYTUL).run(subtitle);
        std::string author = util::strip(meta_text(b, "autor"));
        if (!author.empty()) para(st::AUTOR).run(author);
        return;
      }
      case BlockType::COLOPHON:
        // One paragraph per line with the marks removed, unlike the dedication, whose lines share
        // a paragraph.
        for (const std::string& line : lines_of(b.text)) para(st::METRYKA).run(plain(line));
        return;
      case BlockType::DEDYKACJA: lines_paragraph(st::DEDYKACJA, lines_of(b.text)); return;
      case BlockType::MOTTO: {
        lines_paragraph(st::MOTTO, lines_of(b.text));
        std::string autor = util::strip(meta_text(b, "autor"));
        if (!util::strip(plain(autor)).empty()) runs(para(st::AUTOR_MOTTA), "— " + autor);
        return;
      }
      case BlockType::SPIS: {
        para(st::SPIS).run("Spis treści");
        // An entry is an array whose second element is the title. Only that title is printed,
        // without a page number, and entries of another shape are skipped.
        for (const ojson& p : util::get_array(b.meta, "pozycje"))
          if (p.is_array() && p.size() >= 2 && p[1].is_string()) runs(para(st::POZYCJA_SPISU), p[1].get<std::string>());
        return;
      }
      case BlockType::IMAGE: {
        const Ilustracja* il = b.obraz();
        // A block without a picture writes nothing and is not counted.
        if (!il) return;
        auto [wmm, hmm] = rozmiar_obrazka(*il, lay_);
        wml::Image img = w_.add_image(il->dane, picture_ext(*il));
        ++pictures;
        // The counter has already been raised, so the names run from 1.
        para(st::ILUSTRACJA).picture(img, wmm, hmm, util::strip(il->alt), "Ilustracja " + std::to_string(pictures));
        std::string caption = util::strip(il->podpis);
        if (!util::strip(plain(caption)).empty()) runs(para(st::PODPIS), caption);
        return;
      }
      case BlockType::TABLE: {
        ojson rows = util::get_array(b.meta, "wiersze");
        // The widest row sets the number of columns. Rows of 3 and 2 cells give 3 columns, the
        // second row ending in an empty cell. With no cells at all the function returns before a
        // table is opened.
        std::size_t cols = 0;
        for (const ojson& row : rows)
          if (row.is_array()) cols = std::max(cols, row.size());
        if (cols == 0) return;
        wml::Table& t = w_.add_table();
        bool first_row = true;
        for (const ojson& row : rows) {
          if (!row.is_array()) continue;
          wml::Row& r = t.add_row();
          // The header is the first row that is an array, even when other values stand before it.
          r.header = first_row;
          first_row = false;
          for (std::size_t i = 0; i < cols; ++i) {
            wml::Cell& c = r.add_cell();
            wml::ParaProps pp;
            pp.style = st::KOMORKA;
            // The paragraph is added even when the cell has no text, because WordprocessingML
            // requires at least one in every cell. Values other than strings leave it empty.
            wml::Paragraph& p = c.add_paragraph(pp);
            if (i < row.size() && row[i].is_string()) runs(p, util::strip(row[i].get<std::string>()));
          }
        }
        ++tables;
        return;
      }
      default: break;
    }
    // Paragraph path: paragraphs, dialogue, quotations, verse, list items and any other kind.
    std::vector<std::string> notes = note_texts(b);
    std::string text = util::strip(b.text);
    // A paragraph without visible text is dropped whole, and its notes with it.
    if (util::strip(plain(text)).empty()) return;
    wml::ParaProps pp;
    if (b.type == BlockType::QUOTE)
      pp.style = st::CYTAT;
    else if (b.type == BlockType::VERSE)
      pp.style = st::WIERSZ;
    else if (b.type == BlockType::LIST_ITEM) {
      pp.style = st::LISTA;
      // The list is made at the first item and shared by the later ones; zero means it does not
      // exist yet.
      if (bullets_ == 0) bullets_ = w_.add_bullet_list();
      pp.num_id = bullets_;
    } else if (meta_flag(b, "przedtekst")) {
      pp.style = st::PRZEDTEKST;
    } else {
      // Text is indented when it follows a paragraph or dialogue. After anything else, such as a
      // heading, scene break, quotation or picture, it starts flush, unless the layout indents
      // first paragraphs too.
      bool after_text = previous == BlockType::PARAGRAPH || previous == BlockType::DIALOGUE;
      pp.style = after_text || lay_.first_para_indent ? st::TEKST : st::BEZ_WCIECIA;
    }
    // Set on the paragraph itself, so it overrides the alignment of whichever style was chosen.
    if (meta_flag(b, "wysrodkowany")) pp.align = wml::Align::Center;
    wml::Paragraph& p = w_.add_paragraph(pp);
    // The name notes means this block's note texts here and hides the counter of the same name;
    // the counter is raised inside runs.
    runs(p, text, &notes, meta_flag(b, "pogrubiony"));
  }

  void front() {
    // Empty until a block has been written, so the document does not begin with a blank page.
    std::optional<BlockType> p;
    for (const Block& b : book_.front_matter) {
      if (p) {
        // These kinds take a page to themselves, so whatever follows them starts a new one. The
        // second test covers a dedication, motto or contents that comes after ordinary text.
        // Joining both in one condition gives a single break when both hold, as with a title page
        // followed by a motto.
        bool page_kind = *p == BlockType::TITLE_PAGE || *p == BlockType::COLOPHON || *p == BlockType::DEDYKACJA ||
                         *p == BlockType::MOTTO || *p == BlockType::SPIS;
        bool opens_page = b.type == BlockType::DEDYKACJA || b.type == BlockType::MOTTO || b.type == BlockType::SPIS;
        if (page_kind || opens_page) page_break();
      }
      block(b, p.value_or(BlockType::CHAPTER));
      p = b.type;
    }
    if (!book_.front_matter.empty()) {
      // The body starts on a page of its own; a chapter heading brings its own break.
      bool heading_next = false;
      for (const Chapter& ch : book_.chapters) {
        // Empty chapters print nothing, so the first chapter with blocks decides. If none has any,
        // the break is added.
        if (ch.blocks.empty()) continue;
        const Block& first = ch.blocks.front();
        heading_next = first.type == BlockType::PART || (first.type == BlockType::CHAPTER && first.level <= 1);
        break;
      }
      // Adding a break before a full heading would leave a blank page, since its style already
      // starts a new one. A subhead or plain text needs it.
      if (!heading_next) page_break();
    }
  }

  void chapter(const Chapter& ch) {
    ++chapters;
    // Each chapter starts as if after a heading, so its opening paragraph is flush whatever ended
    // the chapter before.
    BlockType previous = BlockType::CHAPTER;
    for (const Block& b : ch.blocks) {
      block(b, previous);
      previous = b.type;
    }
  }

  void back() {
    BlockType previous = BlockType::CHAPTER;
    for (const Block& b : book_.back_matter) {
      // Only the contents get a break here; full headings bring theirs through the style, and
      // other blocks continue on the same page.
      if (b.type == BlockType::SPIS) page_break();
      block(b, previous);
      previous = b.type;
    }
  }

  const Book& book_;
  const Layout& lay_;
  wml::Writer w_;
  int bullets_ = 0;
};

}  // namespace

// For callers that need the document in memory; the counts are discarded with the builder.
std::string docx_bytes(const Book& book, const Layout& lay) { return DocxBuilder(book, lay).build(); }

// The document is built completely before the disk is touched, so a failure while building leaves
// an existing file as it was.
ojson export_docx(const Book& book, const Layout& lay, const fs::path& out_path) {
  DocxBuilder builder(book, lay);
  std::string bytes = builder.build();
  util::write_atomic(out_path, bytes);
  ojson out = ojson::object();
  out["plik"] = out_path.string();
  // Size in units of 1024 bytes to one decimal: 15360 bytes give 15.0.
  out["rozmiar_kb"] = util::round_half_even(static_cast<double>(bytes.size()) / 1024.0, 1);
  out["rozdziałów"] = builder.chapters;
  out["przypisów"] = builder.notes;
  out["obrazków"] = builder.pictures;
  out["tabel"] = builder.tables;
  return out;
}

}  // namespace tarvo::core::export_
