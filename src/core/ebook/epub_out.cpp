/*
 * Turns a Book into an EPUB 3 package and writes it to disk. export_epub has EpubBuilder render
 * the book into XHTML documents, then nav_document and package_document read the results back to
 * write the navigation page and the package file, and the whole goes into one ZIP. The builder
 * gathers documents, pictures, navigation entries and counters while it writes, so build() has to
 * finish before its accessors mean anything. Within build() the chapters come first, as their
 * headings fill the link targets that the contents pages look up. Footnotes wait in a shared
 * pending list until the document that refers to them is closed.
 */
#include "core/ebook/epub_out.hpp"
#include "core/ebook/epub_out_detail.hpp"
#include "core/ebook/epubcheck.hpp"

#include "core/ebook/marks.hpp"

#include "core/model/isbn.hpp"
#include "core/projekt/tools.hpp"
#include "core/znaki/watermark.hpp"
#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/number.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/xml.hpp"
#include "util/zip.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <map>
#include <vector>

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using util::ojson;
using util::xml::Writer;

namespace {

constexpr std::string_view NS_XHTML = "http://www.w3.org/1999/xhtml";
constexpr std::string_view NS_OPS = "http://www.idpf.org/2007/ops";
// Relative to OEBPS, where the documents, nav.xhtml and the stylesheet lie side by side. The page
// links, the manifest and the ZIP entry share this constant.
constexpr std::string_view CSS_FILE = "styl.css";
constexpr std::string_view SCENE_ORNAMENT = "* * *";

// Polish prose: justified and hyphenated, first lines indented except after a heading, a scene
// break or a page break; the blocks the book model knows.
constexpr std::string_view PROSE_PARAGRAPH =
    "p { margin: 0; text-indent: 1.4em; text-align: justify; -webkit-hyphens: auto; -epub-hyphens: auto; hyphens: auto; }";
// _stylesheet() edits this text by plain search, so the p rule here must stay identical, character
// for character, to PROSE_PARAGRAPH, and the body rule must keep "line-height: 1.45;". If either
// drifts, the replacement finds nothing and the layout's setting is silently lost.
constexpr std::string_view STYLESHEET = R"css(@charset "UTF-8";
body { margin: 0 4%; font-family: serif; line-height: 1.45; orphans: 2; widows: 2; }
p { margin: 0; text-indent: 1.4em; text-align: justify; -webkit-hyphens: auto; -epub-hyphens: auto; hyphens: auto; }
h1, h2, h3 { font-weight: normal; text-align: center; text-indent: 0; -webkit-hyphens: none; -epub-hyphens: none; hyphens: none; page-break-after: avoid; break-after: avoid; }
h1 { font-size: 1.6em; margin: 2.5em 0 1.5em; }
h1.czesc { font-size: 1.9em; margin-top: 30%; }
h2 { font-size: 1.25em; margin: 1.8em 0 1em; }
h3 { font-size: 1.1em; font-style: italic; margin: 1.4em 0 0.8em; }
p.podtytul { text-align: center; text-indent: 0; font-style: italic; margin: -1em 0 1.5em; }
h1 + p, h2 + p, h3 + p, p.podtytul + p, div.przerwa + p, div.nowa-strona + p, section > p:first-child { text-indent: 0; }
div.przerwa { text-align: center; text-indent: 0; margin: 1em 0; letter-spacing: 0.3em; }
div.nowa-strona { page-break-after: always; break-after: page; }
blockquote { margin: 1em 2em; }
blockquote p { text-indent: 0; }
p.strofa { text-align: left; text-indent: 0; margin: 0 0 1em 2em; -webkit-hyphens: none; -epub-hyphens: none; hyphens: none; }
ul { margin: 0.6em 0 0.6em 1.5em; padding: 0; }
li { text-align: left; }
figure { margin: 1.2em 0; text-align: center; page-break-inside: avoid; break-inside: avoid; }
figure img { max-width: 100%; height: auto; }
figcaption { font-size: 0.9em; font-style: italic; margin-top: 0.4em; }
table { border-collapse: collapse; margin: 1em auto; }
td { border: 1px solid #888; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
a.odsylacz { vertical-align: super; font-size: 0.7em; line-height: 0; text-decoration: none; }
section.przypisy { margin-top: 2.5em; border-top: 1px solid #888; padding-top: 0.5em; font-size: 0.85em; }
aside.przypis p { text-indent: 0; text-align: left; }
a.powrot { text-decoration: none; }
section.tytulowa { text-align: center; margin-top: 25%; }
section.tytulowa p { text-align: center; text-indent: 0; }
p.autor { font-size: 1.2em; margin-bottom: 2em; }
h1.tytul { font-size: 2em; margin: 0 0 0.5em; }
section.redakcja { margin-top: 40%; font-size: 0.85em; }
section.redakcja p { text-indent: 0; text-align: left; margin-bottom: 0.4em; }
section.dedykacja, section.motto { margin: 30% 10% 0 30%; }
section.dedykacja p { text-align: right; text-indent: 0; font-style: italic; }
section.motto p { text-align: left; text-indent: 0; font-style: italic; }
section.motto p.autor-motta { text-align: right; font-style: normal; margin-top: 0.5em; }
section.spis ol, nav ol { list-style-type: none; padding: 0; margin: 0 0 0 1em; }
section.spis li, nav li { margin: 0.3em 0; text-align: left; }
footer.egzemplarz { margin-top: 2em; font-size: 0.75em; text-align: center; }
footer.egzemplarz p { text-align: center; text-indent: 0; }
)css";

// The stylesheet for the layout (none: the stylesheet as written).
std::string _stylesheet(const Layout* lay) {
  std::string css(STYLESHEET);
  if (!lay) return css;
  // The body's line height is the layout's leading, as in the print file.
  const double leading = std::isfinite(lay->leading) && lay->leading > 0 ? lay->leading : 1.45;
  // A zero, negative, infinite or NaN leading has already become 1.45, which leaves the rule as it
  // was. The search text includes the number, so the "line-height: 0" of the note anchors is not
  // touched.
  css = util::replace_all(css, "line-height: 1.45;", "line-height: " + util::format_rounded(leading, 2) + ";");
  // Paragraphs set apart (stanzas in poetry) stand flush, with the print's space between them.
  if (lay->para_spacing_em > 0 && std::isfinite(lay->para_spacing_em)) {
    const std::string prose(PROSE_PARAGRAPH);
    // The second rule takes the new paragraph gap away from footnotes. It is more specific than
    // the plain p rule, and the later aside.przypis p rule sets no margin, so the zero holds.
    std::string p = "p { margin: 0 0 " + util::format_rounded(lay->para_spacing_em, 2) + "em; text-indent: 0; text-align: " +
                    (lay->justify ? "justify" : "left") + "; " +
                    (lay->hyphenate ? "-webkit-hyphens: auto; -epub-hyphens: auto; hyphens: auto;"
                                    : "-webkit-hyphens: none; -epub-hyphens: none; hyphens: none;") +
                    " }\naside.przypis p { margin: 0; }";
    css = util::replace_all(css, prose, p);
  }
  return css;
}

// One image ready for the package: the book's own bytes for PNG, JPEG and GIF, or a PNG made from
// another format.
struct Picture {
  std::string file;   // inside the package, e.g. "obrazy/obraz-001.png"
  std::string media;  // media type
  std::string bytes;
};

// One line of the navigation list. The level equals the number of the heading tag written in the
// document, and href is the file name plus "#" and the heading's id.
struct NavEntry {
  int level;  // 1 the top of the list
  std::string label;
  std::string href;
};

// One finished XHTML page. An empty landmark keeps the page out of the landmarks list;
// landmark_label also serves as link text when the book has no headings at all.
struct Document {
  std::string file;  // inside OEBPS
  std::string xhtml;
  std::string landmark;  // epub:type of its landmark, or empty
  std::string landmark_label;
};

// One footnote collected while a document is written.
struct Note {
  // Numbered through the whole book; both ids of the link pair, odsylacz-N and przypis-N, are
  // built from it.
  int number;
  std::string text;
};

// Text without marks, trimmed: titles, labels, metadata.
std::string bare(std::string_view text) { return util::strip(remove_marks(text)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// W3C date forms EPUB accepts: YYYY, YYYY-MM, YYYY-MM-DD.
bool w3c_date(std::string_view s) {
  // True when n digits stand from position `from` on; running past the end counts as a failure,
  // not as a match.
  auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (i >= s.size() || !is_ascii_digit(s[i])) return false;
    return true;
  };
  // The length is tested first, so the fixed positions below are in range. "2024-05" has 7
  // characters: four digits, a hyphen at index 4, two digits from index 5. Text such as "ok. 1998"
  // falls through to false, and the package then carries no dc:date.
  if (s.size() == 4) return digits(0, 4);
  if (s.size() == 7) return digits(0, 4) && s[4] == '-' && digits(5, 2);
  if (s.size() == 10) return digits(0, 4) && s[4] == '-' && digits(5, 2) && s[7] == '-' && digits(8, 2);
  return false;
}

// A language tag of letters, digits and hyphens, starting with two or three letters.
std::string language_of(const Book& book) {
  // Anything that does not look like a tag becomes "pl". "en-GB" passes with two leading letters,
  // "polski" fails with six, and "pl_PL" fails on the underscore. The casts to unsigned char
  // matter because the cctype functions are undefined for negative values.
  const std::string& l = book.meta.language;
  if (l.size() < 2 || l.size() > 35) return "pl";
  std::size_t letters = 0;
  while (letters < l.size() && std::isalpha(static_cast<unsigned char>(l[letters]))) ++letters;
  if (letters < 2 || letters > 3) return "pl";
  for (char c : l)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "pl";
  return l;
}

// Pads to three digits so that file names sort in order: 7 gives "007", 1000 stays "1000". The
// size test keeps the unsigned subtraction from wrapping for numbers longer than three digits.
std::string number3(int n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, '0') + s;
}

// Holds the book by reference, so the book must outlive the builder. build() is meant to run once
// per object: it appends to the lists and does not clear them first.
class EpubBuilder {
 public:
  EpubBuilder(const Book& book, std::string watermark) : book_(book), watermark_(std::move(watermark)) {
    lang_ = language_of(book);
    // Found before anything is written, since a part anywhere in the chapters pushes the chapter
    // headings of the whole book one level down. Front and back matter are not searched.
    for (const Chapter& ch : book.chapters)
      for (const Block& b : ch.blocks)
        if (b.type == BlockType::PART) has_parts_ = true;
  }

  void build() {
    // Chapters first: the table-of-contents pages link to their headings.
    std::vector<Document> chapters;
    // Counts only chapters that have blocks, so an empty one leaves no gap: with the second of
    // three empty, the files are rozdzial-001 and rozdzial-002 and the chapter count is 2.
    int index = 0;
    for (const Chapter& ch : book_.chapters) {
      if (ch.blocks.empty()) continue;
      ++index;
      chapters.push_back(chapter_document(ch, "rozdzial-" + number3(index) + ".xhtml"));
    }
    chapters_ = index;
    if (!chapters.empty()) {
      // Marks where the main text starts; chapter_document itself leaves the landmark fields
      // empty.
      chapters.front().landmark = "bodymatter";
      chapters.front().landmark_label = "Początek tekstu";
    }
    std::vector<Document> front = matter_documents(book_.front_matter, "wstep");
    std::vector<Document> back = matter_documents(book_.back_matter, "koniec");
    // The reading order is fixed here, not by the order of writing: front matter, chapters, back
    // matter. The manifest and the spine both follow docs_.
    for (auto* list : {&front, &chapters, &back})
      for (Document& d : *list) docs_.push_back(std::move(d));
    if (docs_.empty()) {
      // Even an empty book opens on its title.
      Writer w = start(book_title());
      w.open("section").attr("epub:type", "titlepage").attr("class", "tytulowa");
      w.open("h1").attr("class", "tytul").text(book_title()).close();
      w.close();
      // This page also gives the spine its one entry, as EPUB does not allow an empty spine.
      docs_.push_back({"tytul.xhtml", finish(w), "titlepage", "Strona tytułowa"});
    }
  }

  // Never empty, because the title element of a page and dc:title in the package both need text.
  std::string book_title() const {
    std::string t = bare(book_.meta.title);
    return t.empty() ? std::string("Bez tytułu") : t;
  }

  const std::string& lang() const { return lang_; }
  // In reading order; package_document derives the manifest and spine ids from the positions in
  // this list.
  const std::vector<Document>& docs() const { return docs_; }
  const std::vector<Picture>& pictures() const { return pictures_; }
  const std::vector<NavEntry>& nav() const { return nav_; }
  // Remarks for the caller about pictures that were left out, not the footnotes.
  const std::vector<std::string>& notes() const { return notes_; }
  int chapters() const { return chapters_; }
  int footnotes() const { return footnote_count_; }
  int tables() const { return table_count_; }
  // Also true for a book without pictures, so package_document tests for pictures as well.
  bool all_pictures_described() const { return undescribed_ == 0; }
  const std::string& toc_href() const { return toc_href_; }

 private:
  // Leaves html and body open and returns the writer positioned inside body. Callers close just
  // the elements they opened themselves and then call finish(). An empty title falls back to the
  // book's.
  Writer start(const std::string& title) {
    Writer w(true);
    w.raw("<!DOCTYPE html>\n");
    w.open("html").attr("xmlns", NS_XHTML).attr("xmlns:epub", NS_OPS).attr("lang", lang_).attr("xml:lang", lang_);
    w.open("head");
    w.open("meta").attr("charset", "UTF-8").close();
    w.element("title", title.empty() ? book_title() : title);
    w.empty("link", {{"rel", "stylesheet"}, {"type", "text/css"}, {"href", CSS_FILE}});
    w.close();
    w.open("body");
    return w;
  }

  std::string finish(Writer& w) { return w.finish(); }

  // Inline marks: italic and bold spans, footnote anchors, line feeds as line breaks. Each span is
  // wrapped on its own, so the markup always nests whatever the marks overlap.
  void inline_text(Writer& w, std::string_view text, const std::vector<std::string>* notes = nullptr) {
    // Without a note list the count passed is 0, as for headings, captions and table cells. The
    // lookup by s.note below relies on spans() giving no index at or beyond this count.
    for (const Span& s : spans(text, notes ? notes->size() : 0)) {
      if (s.note >= 0) {
        // Runs on across documents and never restarts, so a number identifies one note in the
        // whole book.
        int number = ++footnote_count_;
        const std::string num = std::to_string(number);
        w.open("a")
            .attr("epub:type", "noteref")
            .attr("role", "doc-noteref")
            .attr("id", "odsylacz-" + num)
            .attr("href", "#przypis-" + num)
            .attr("class", "odsylacz")
            .text(num)
            .close();
        // The anchor's href points inside the same file, so footnote_section must write this note
        // before the document is finished. The text is copied, and the caller's list may go away
        // afterwards.
        pending_notes_.push_back({number, (*notes)[static_cast<std::size_t>(s.note)]});
        continue;
      }
      // Bold goes outside and italic inside; close() takes no name, so the two closes below have
      // to come in the reverse order.
      if (s.bold) w.open("b");
      if (s.italic) w.open("i");
      std::size_t from = 0;
      // Splits at line feeds: "a\nb" gives a, a br element, then b. The text after the last line
      // feed is written before the loop ends, even when it is empty.
      while (true) {
        std::size_t lf = s.text.find('\n', from);
        w.text(std::string_view(s.text).substr(from, lf == std::string::npos ? std::string::npos : lf - from));
        if (lf == std::string::npos) break;
        w.open("br").close();
        from = lf + 1;
      }
      if (s.italic) w.close();
      if (s.bold) w.close();
    }
  }

  // <tag class="cls">text with its marks</tag>
  void marked(Writer& w, const char* tag, std::string_view text, const char* cls = nullptr,
              const std::vector<std::string>* przypisy = nullptr) {
    w.open(tag);
    if (cls) w.attr("class", cls);
    inline_text(w, text, przypisy);
    w.close();
  }

  // Writes a block as one p element and hands over its footnote texts, so that its note marks
  // become numbered anchors.
  void paragraph(Writer& w, const Block& b, const char* cls = nullptr) {
    const std::vector<std::string> notes = note_texts(b);
    marked(w, "p", b.text, cls, &notes);
  }

  // The counter restarts with each document, so "n1" occurs in many files; links stay unique
  // because they carry the file name too.
  std::string heading_id() { return "n" + std::to_string(++heading_counter_); }

  // Writes the heading element, then its subtitle paragraph if there is one, and records the
  // navigation entry. chapter_heading is true for the heading that names the chapter, and just
  // that one gets the richer label and a link target for the contents page.
  void heading(Writer& w, const Block& b, const std::string& file, bool chapter_heading, const Chapter* ch) {
    // In a book with parts, a part is h1, a chapter h2 and any deeper heading h3. Without parts, a
    // chapter is h1 and anything deeper h2. All block levels from 2 up share that last step.
    int level;
    std::string cls;
    if (b.type == BlockType::PART) {
      level = 1;
      cls = "czesc";
    } else if (b.level <= 1) {
      level = has_parts_ ? 2 : 1;
      cls = "rozdzial";
    } else {
      level = has_parts_ ? 3 : 2;
    }
    const std::string id = heading_id();
    const std::string tag = "h" + std::to_string(level);
    w.open(tag).attr("id", id);
    if (!cls.empty()) w.attr("class", cls);
    inline_text(w, b.text);
    w.close();
    std::string sub = util::get_string(b.meta, "podtytul", "");
    if (b.type == BlockType::CHAPTER && !util::strip(sub).empty()) { marked(w, "p", sub, "podtytul"); }
    const std::string href = file + "#" + id;
    std::string label;
    if (chapter_heading) {
      // The label is chosen in order: the entry title stored with the block, the heading text
      // joined with the subtitle, the chapter's title, and at last a generic word.
      label = util::strip(util::get_string(b.meta, "tytul_spisu", ""));
      // Ties the entry number used by the contents page to this heading. A heading without an
      // integer here cannot be linked from there. The contains() test has to come first, as
      // reading a missing key from a const JSON object is undefined.
      if (b.meta.contains("nr_spisu") && b.meta["nr_spisu"].is_number_integer())
        toc_targets_[b.meta["nr_spisu"].get<long long>()] = href;
      if (label.empty()) {
        label = bare(b.text);
        std::string s = bare(sub);
        // Drops closing full stops and colons so that the joint is not doubled: "Rozdział 1." with
        // the subtitle "Powrót" becomes "Rozdział 1. Powrót".
        if (!s.empty()) {
          while (!label.empty() && (label.back() == '.' || label.back() == ':')) label.pop_back();
          label = util::rstrip(label) + ". " + s;
        }
      }
      if (label.empty() && ch) label = bare(ch->title);
    } else {
      label = bare(b.text);
    }
    // A navigation link needs text, so a heading without any still gets a word to show.
    if (label.empty()) label = b.type == BlockType::PART ? "Część" : "Rozdział";
    nav_.push_back({level, label, href});
  }

  // Adds the image to the package and writes its figure. A picture without data or one that cannot
  // be read leaves a remark instead, and the export goes on.
  void picture(Writer& w, const Block& b) {
    const Ilustracja* il = b.obraz();
    if (!il) {
      notes_.push_back("Obraz bez danych pominięto.");
      return;
    }
    // A copy, because the bytes may be re-encoded and are moved into pictures_, while the book
    // stays unchanged.
    std::string bytes = il->dane;
    std::string ext, media;
    // Reading the header and decoding both report failure by ImageError. Nothing has been written
    // or numbered at that point, so a skipped picture leaves no empty figure and no gap in the
    // file numbers.
    try {
      util::image::Header h = util::image::read_header(bytes);
      if (h.format == "png") {
        ext = "png", media = "image/png";
      } else if (h.format == "jpeg") {
        ext = "jpg", media = "image/jpeg";
      } else if (h.format == "gif") {
        ext = "gif", media = "image/gif";
      } else {
        // Formats e-book readers need not show go in as PNG.
        bytes = util::image::Image::decode(bytes).to_png();
        ext = "png", media = "image/png";
      }
    } catch (const util::image::ImageError& e) {
      notes_.push_back(std::string("Obraz pominięto: ") + e.what());
      return;
    }
    // Numbered from the pictures already stored, so the name must be made before the push below.
    // An image used twice is stored twice.
    const std::string file = "obrazy/obraz-" + number3(static_cast<int>(pictures_.size()) + 1) + "." + ext;
    pictures_.push_back({file, media, std::move(bytes)});
    const std::string alt = bare(il->alt);
    // One picture without a description is enough to change what the package states about
    // accessibility.
    if (alt.empty()) ++undescribed_;
    w.open("figure");
    w.open("img").attr("src", file).attr("alt", alt).close();
    if (!util::strip(remove_marks(il->podpis)).empty()) marked(w, "figcaption", il->podpis);
    w.close();
  }

  void table(Writer& w, const Block& b) {
    ojson rows = util::get_array(b.meta, "wiersze");
    std::vector<std::vector<std::string>> cells;
    // Rows that are not arrays are dropped, and so are rows without cells. A cell that is not a
    // string becomes an empty cell, which keeps the cells after it in their columns.
    for (const ojson& row : rows) {
      if (!row.is_array()) continue;
      std::vector<std::string> r;
      for (const ojson& c : row) r.push_back(c.is_string() ? c.get<std::string>() : std::string());
      if (!r.empty()) cells.push_back(std::move(r));
    }
    // Returns before counting, so the reported number of tables matches the tables written.
    if (cells.empty()) return;
    ++table_count_;
    w.open("table").open("tbody");
    for (const auto& r : cells) {
      w.open("tr");
      for (const auto& c : r) marked(w, "td", c);
      w.close();
    }
    w.close().close();
  }

  // The blocks of one document in order; list items in a row make one list.
  void blocks(Writer& w, const std::vector<const Block*>& list, const std::string& file, const Chapter* ch) {
    // True while a ul element is open. Each li is closed as soon as it is written, so the next
    // close() ends the list itself.
    bool in_list = false;
    bool chapter_heading_seen = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Block& b = *list[i];
      // Any other block ends the list, a page break included; two runs of items with a paragraph
      // between them make two lists.
      if (b.type != BlockType::LIST_ITEM && in_list) {
        w.close();
        in_list = false;
      }
      switch (b.type) {
        case BlockType::CHAPTER:
        case BlockType::PART: {
          // Only the first top-level chapter heading of a chapter document qualifies. Matter
          // documents pass no chapter, so their headings get the plain label and no contents
          // target.
          bool chapter_heading = ch && b.type == BlockType::CHAPTER && b.level <= 1 && !chapter_heading_seen;
          if (chapter_heading) chapter_heading_seen = true;
          heading(w, b, file, chapter_heading, ch);
          break;
        }
        case BlockType::SCENE_BREAK:
          w.open("div")
              .attr("class", "przerwa")
              .attr("role", "separator")
              .attr("aria-label", "Przerwa w tekście")
              .text(SCENE_ORNAMENT)
              .close();
          break;
        case BlockType::PARAGRAPH: paragraph(w, b); break;
        case BlockType::DIALOGUE: paragraph(w, b, "dialog"); break;
        case BlockType::QUOTE:
          w.open("blockquote");
          paragraph(w, b);
          w.close();
          break;
        case BlockType::VERSE: paragraph(w, b, "strofa"); break;
        case BlockType::LIST_ITEM:
          if (!in_list) {
            w.open("ul");
            in_list = true;
          }
          {
            const std::vector<std::string> notes = note_texts(b);
            marked(w, "li", b.text, nullptr, &notes);
          }
          break;
        case BlockType::IMAGE: picture(w, b); break;
        case BlockType::TABLE: table(w, b); break;
        case BlockType::PAGE_BREAK:
          // A break at either edge of the document is dropped, since there is nothing on one side
          // of it to separate. Of three blocks, just the middle one can yield the div.
          if (i > 0 && i + 1 < list.size()) w.open("div").attr("class", "nowa-strona").close();
          break;
        default:
          // The front-matter pages in running text (a manuscript that placed them there).
          if (!b.text.empty()) paragraph(w, b);
          break;
      }
    }
    // A list that runs to the end of the document has no following block to close it.
    if (in_list) w.close();
  }

  // Writes the notes gathered since the last call, each with a link back to its anchor. It belongs
  // before the document's section is closed, and it empties the list so that the next document
  // starts with none.
  void footnote_section(Writer& w) {
    if (pending_notes_.empty()) return;
    w.open("section").attr("class", "przypisy").attr("aria-label", "Przypisy");
    for (const Note& n : pending_notes_) {
      const std::string num = std::to_string(n.number);
      w.open("aside").attr("epub:type", "footnote").attr("role", "doc-footnote").attr("id", "przypis-" + num);
      w.attr("class", "przypis");
      w.open("p");
      w.open("a").attr("href", "#odsylacz-" + num).attr("role", "doc-backlink").attr("class", "powrot");
      w.text(num + ".").close();
      w.text(" ");
      // No note list is passed, because inline_text appends to pending_notes_, the very list this
      // loop is walking.
      inline_text(w, n.text);
      w.close().close();
    }
    w.close();
    pending_notes_.clear();
  }

  // Adds the copy's text at the foot of a page, and nothing when that text is blank. Chapter
  // documents are the ones that carry it; front and back matter do not.
  void copy_footer(Writer& w) {
    if (util::strip(watermark_).empty()) return;
    w.open("footer").attr("class", "egzemplarz").open("p");
    inline_text(w, watermark_);
    w.close().close();
  }

  // The order at the end matters: notes go inside the section, the copy footer after it, and only
  // then is the page finished.
  Document chapter_document(const Chapter& ch, const std::string& file) {
    heading_counter_ = 0;
    std::string title = bare(ch.title);
    Writer w = start(title);
    // Decided by the first block alone: a chapter that opens with a part heading is marked as a
    // part, whatever follows it.
    bool part_only = !ch.blocks.empty() && ch.blocks.front().type == BlockType::PART;
    w.open("section")
        .attr("epub:type", part_only ? "part" : "chapter")
        .attr("role", part_only ? "doc-part" : "doc-chapter");
    if (!title.empty()) w.attr("aria-label", title);
    // Pointers into the chapter's own blocks, so that blocks() can serve chapters and the gathered
    // groups of front and back matter alike.
    std::vector<const Block*> list;
    for (const Block& b : ch.blocks) list.push_back(&b);
    blocks(w, list, file, &ch);
    footnote_section(w);
    w.close();
    copy_footer(w);
    return {file, finish(w), "", ""};
  }

  // Builds a page that holds one block, with its landmark. No note lists are passed here, so
  // nothing is left pending and footnote_section is not needed.
  Document special_page(const Block& b, const std::string& file) {
    heading_counter_ = 0;
    Writer w = start(book_title());
    Document d{file, "", "", ""};
    switch (b.type) {
      case BlockType::TITLE_PAGE: {
        d.landmark = "titlepage", d.landmark_label = "Strona tytułowa";
        w.open("section").attr("epub:type", "titlepage").attr("class", "tytulowa");
        // The block's own author is asked for first, with the book's metadata as the default; the
        // subtitle below works the same way.
        std::string author = bare(util::get_string(b.meta, "autor", book_.meta.author));
        if (!author.empty()) w.open("p").attr("class", "autor").text(author).close();
        w.open("h1").attr("class", "tytul");
        // A block without text shows the book's title, so the heading is not left empty.
        if (util::strip(remove_marks(b.text)).empty())
          w.text(book_title());
        else
          inline_text(w, b.text);
        w.close();
        std::string sub = util::get_string(b.meta, "podtytul", book_.meta.subtitle);
        if (!bare(sub).empty()) marked(w, "p", sub, "podtytul");
        w.close();
        break;
      }
      case BlockType::COLOPHON:
        d.landmark = "copyright-page", d.landmark_label = "Strona redakcyjna";
        w.open("section")
            .attr("epub:type", "copyright-page")
            .attr("class", "redakcja")
            .attr("aria-label", "Strona redakcyjna");
        // Each line of the text becomes a paragraph of its own; blank lines are dropped and the
        // spacing comes from the stylesheet.
        for (const std::string& line : util::split(b.text, "\n")) {
          if (!util::strip(remove_marks(line)).empty()) marked(w, "p", line);
        }
        w.close();
        break;
      case BlockType::DEDYKACJA:
        d.landmark = "dedication", d.landmark_label = "Dedykacja";
        w.open("section").attr("epub:type", "dedication").attr("class", "dedykacja").attr("aria-label", "Dedykacja");
        marked(w, "p", b.text);
        w.close();
        break;
      case BlockType::MOTTO: {
        d.landmark = "epigraph", d.landmark_label = "Motto";
        w.open("section").attr("epub:type", "epigraph").attr("class", "motto").attr("aria-label", "Motto");
        marked(w, "p", b.text);
        std::string author = util::get_string(b.meta, "autor", "");
        if (!bare(author).empty()) {
          w.open("p").attr("class", "autor-motta").text("— ");
          inline_text(w, author);
          w.close();
        }
        w.close();
        break;
      }
      case BlockType::SPIS: {
        d.landmark = "toc", d.landmark_label = "Spis treści";
        if (toc_href_.empty()) toc_href_ = file;
        std::string heading = bare(b.text);
        if (heading.empty()) heading = "Spis treści";
        w.open("section").attr("epub:type", "toc").attr("class", "spis");
        w.open("h1").attr("id", heading_id()).text(heading).close();
        w.open("ol");
        // Each entry is an array of a number and a label, such as [3, "Powrót"]. Entries of
        // another shape are skipped rather than stopping the export.
        for (const ojson& entry : util::get_array(b.meta, "pozycje")) {
          if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number_integer() || !entry[1].is_string()) continue;
          std::string label = bare(entry[1].get<std::string>());
          // Matches the entry's number with the one recorded by heading(), which works because the
          // chapters have been written by now. An entry without a match stays in the list as plain
          // text, so no link leads nowhere.
          auto target = toc_targets_.find(entry[0].get<long long>());
          if (label.empty()) continue;
          w.open("li");
          if (target != toc_targets_.end())
            w.open("a").attr("href", target->second).text(label).close();
          else
            w.text(label);
          w.close();
        }
        w.close().close();
        break;
      }
      default: break;
    }
    d.xhtml = finish(w);
    return d;
  }

  // Keep in step with special_page(): a type accepted here but without a case there would give a
  // page with an empty body, and matter_documents would name its file "spis".
  static bool own_page(BlockType t) {
    return t == BlockType::TITLE_PAGE || t == BlockType::COLOPHON || t == BlockType::DEDYKACJA ||
           t == BlockType::MOTTO || t == BlockType::SPIS;
  }

  // Front or back matter: the pages of their own, and the other blocks gathered into documents
  // that a page break closes.
  std::vector<Document> matter_documents(const std::vector<Block>& matter, const std::string& stem) {
    std::vector<Document> out;
    std::vector<const Block*> group;
    // Writes the gathered blocks as one document and empties the group. An empty group writes
    // nothing, so two page breaks in a row do not make a blank page.
    auto flush = [&] {
      bool content = false;
      for (const Block* b : group) content = content || b->type != BlockType::PAGE_BREAK;
      if (content) {
        heading_counter_ = 0;
        // The stem tells front from back, and the counter is shared by all matter pages and never
        // restarts, so names cannot collide: tytul-001, wstep-002, koniec-003.
        const std::string file = stem + "-" + number3(++matter_counter_) + ".xhtml";
        Writer w = start(book_title());
        w.open("section").attr("class", stem);
        if (stem == "wstep")
          w.attr("epub:type", "frontmatter");
        else
          w.attr("epub:type", "backmatter");
        blocks(w, group, file, nullptr);
        footnote_section(w);
        w.close();
        out.push_back({file, finish(w), "", ""});
      }
      group.clear();
    };
    for (const Block& b : matter) {
      if (own_page(b.type)) {
        // Closes what came before, so that the single page keeps its place in the order.
        flush();
        std::string file;
        switch (b.type) {
          case BlockType::TITLE_PAGE: file = "tytul"; break;
          case BlockType::COLOPHON: file = "redakcja"; break;
          case BlockType::DEDYKACJA: file = "dedykacja"; break;
          case BlockType::MOTTO: file = "motto"; break;
          default: file = "spis"; break;
        }
        file += "-" + number3(++matter_counter_) + ".xhtml";
        out.push_back(special_page(b, file));
      } else if (b.type == BlockType::PAGE_BREAK) {
        flush();
      } else {
        group.push_back(&b);
      }
    }
    // The last group has no page break or special page after it to trigger the write.
    flush();
    return out;
  }

  const Book& book_;
  std::string watermark_;
  std::string lang_;
  // Shifts the chapter headings and everything below them one level down.
  bool has_parts_ = false;
  std::vector<Document> docs_;
  std::vector<Picture> pictures_;
  std::vector<NavEntry> nav_;
  std::vector<std::string> notes_;
  // Notes referred to in the current document and not yet written; empty between documents.
  std::vector<Note> pending_notes_;
  // From an entry number to "file#id"; filled by chapter headings and read by the contents pages.
  std::map<long long, std::string> toc_targets_;
  std::string toc_href_;
  // Restarts with every document, unlike the counters below.
  int heading_counter_ = 0;
  int matter_counter_ = 0;
  int footnote_count_ = 0;
  int table_count_ = 0;
  int undescribed_ = 0;
  int chapters_ = 0;
};

// A nested ordered list from entries with levels; a level deeper than the next step nests one
// step only.
void toc_list(Writer& w, const std::vector<NavEntry>& entries) {
  // Two facts hold through the loop: depth is the number of open ol elements, and item_open says
  // whether an li is open in the innermost one. Levels 1, 3, 1 give an item, one nested list with
  // the second item, then an item back in the outer list.
  w.open("ol");
  int depth = 1;
  bool item_open = false;
  for (const NavEntry& e : entries) {
    int level = std::max(1, e.level);
    // A nested ol has to sit inside the li above it, so that li is left open here. A first entry
    // with level 2 has no item to nest under and is written at depth 1.
    if (level > depth && item_open) {
      w.open("ol");
      ++depth;
      item_open = false;
    } else {
      while (level < depth) {
        if (item_open) w.close();  // li
        w.close();                 // ol
        --depth;
        // The closed list was inside an li of the outer list, and that li is still open; the close
        // after the loop ends it.
        item_open = true;
      }
      if (item_open) w.close();
    }
    w.open("li").open("a").attr("href", e.href).text(e.label).close();
    item_open = true;
  }
  // Unwinds whatever is still open, from the inside out. After each inner list its parent li is
  // closed too; the outermost list has none.
  while (depth > 0) {
    if (item_open) w.close();
    w.close();
    --depth;
    item_open = depth > 0;
  }
}

std::string nav_document(const EpubBuilder& b) {
  Writer w(true);
  w.raw("<!DOCTYPE html>\n");
  w.open("html").attr("xmlns", NS_XHTML).attr("xmlns:epub", NS_OPS).attr("lang", b.lang()).attr("xml:lang", b.lang());
  w.open("head");
  w.open("meta").attr("charset", "UTF-8").close();
  w.element("title", "Spis treści");
  w.empty("link", {{"rel", "stylesheet"}, {"type", "text/css"}, {"href", CSS_FILE}});
  w.close();
  w.open("body");
  w.open("nav").attr("epub:type", "toc").attr("role", "doc-toc").attr("id", "spis");
  w.element("h1", "Spis treści");
  // A copy, so that the entries made up for a book without headings do not get into the builder.
  std::vector<NavEntry> entries = b.nav();
  if (entries.empty()) {
    // A book without headings: its documents in reading order.
    for (const Document& d : b.docs())
      entries.push_back({1, d.landmark_label.empty() ? b.book_title() : d.landmark_label, d.file});
  }
  toc_list(w, entries);
  w.close();
  // Pointers into the builder's list, which no longer changes once build() is done.
  std::vector<std::pair<std::string, const Document*>> marks;
  for (const Document& d : b.docs())
    if (!d.landmark.empty()) marks.push_back({d.landmark, &d});
  if (!marks.empty()) {
    w.open("nav").attr("epub:type", "landmarks").attr("hidden", "hidden");
    w.element("h2", "Punkty orientacyjne");
    w.open("ol");
    // The navigation document is no spine item, so only pages of the book are landmarks.
    for (const auto& [type, d] : marks)
      w.open("li").open("a").attr("epub:type", type).attr("href", d->file).text(d->landmark_label).close().close();
    w.close().close();
  }
  return w.finish();
}

std::string media_of_doc() { return "application/xhtml+xml"; }

// Writes the metadata, the manifest of files and the spine. It relies on the builder's final lists
// and counts, since the accessibility statements depend on the pictures and footnotes found.
std::string package_document(const Book& book, const EpubBuilder& b, const std::string& fingerprint) {
  const Metadata& m = book.meta;
  Writer w(true);
  w.open("package")
      .attr("xmlns", "http://www.idpf.org/2007/opf")
      .attr("version", "3.0")
      .attr("unique-identifier", "id-ksiazki")
      .attr("xml:lang", b.lang());
  w.open("metadata").attr("xmlns:dc", "http://purl.org/dc/elements/1.1/");
  // A valid ISBN names the book; otherwise the identifier is computed from title and author, so
  // exporting again gives the same one. Changing either of them gives a new identifier.
  isbn::IsbnCheck isbn = isbn::check(m.isbn);
  std::string identifier = isbn.valid && !isbn.normalized.empty() ? "urn:isbn:" + isbn.normalized
                                                                  : _uuid_ksiazki(bare(m.title), bare(m.author));
  w.open("dc:identifier").attr("id", "id-ksiazki").text(identifier).close();
  // A second identifier for the single copy. The package's unique-identifier still points to
  // id-ksiazki, so copies of one book share their main identifier.
  if (!fingerprint.empty())
    w.open("dc:identifier").attr("id", "id-egzemplarza").text("urn:tarvo:egzemplarz:" + fingerprint).close();
  w.open("dc:title").attr("id", "tytul").text(b.book_title()).close();
  w.open("meta").attr("refines", "#tytul").attr("property", "title-type").text("main").close();
  std::string subtitle = bare(m.subtitle);
  if (!subtitle.empty()) {
    w.open("dc:title").attr("id", "podtytul").text(subtitle).close();
    w.open("meta").attr("refines", "#podtytul").attr("property", "title-type").text("subtitle").close();
  }
  std::string author = bare(m.author);
  if (!author.empty()) {
    w.open("dc:creator").attr("id", "autor").text(author).close();
    w.open("meta")
        .attr("refines", "#autor")
        .attr("property", "role")
        .attr("scheme", "marc:relators")
        .text("aut")
        .close();
  }
  w.element("dc:language", b.lang());
  if (!bare(m.publisher).empty()) w.element("dc:publisher", bare(m.publisher));
  // The field is free text, so it is written just when it has one of the accepted date forms.
  if (w3c_date(util::strip(m.year))) w.element("dc:date", util::strip(m.year));
  if (!bare(m.description).empty()) w.element("dc:description", bare(m.description));
  if (!bare(m.rights).empty()) w.element("dc:rights", bare(m.rights));
  if (!bare(m.series).empty()) {
    w.open("meta").attr("property", "belongs-to-collection").attr("id", "seria").text(bare(m.series)).close();
    w.open("meta").attr("refines", "#seria").attr("property", "collection-type").text("series").close();
  }
  // EPUB 3 requires this property. It holds the time of the export, so two exports of the same
  // book differ in their bytes.
  w.open("meta").attr("property", "dcterms:modified").text(teraz_utc()).close();

  const bool pictures = !b.pictures().empty();
  const bool described = pictures && b.all_pictures_described();
  auto meta = [&w](const char* property, const std::string& value) {
    w.open("meta").attr("property", property).text(value).close();
  };
  meta("schema:accessMode", "textual");
  if (pictures) meta("schema:accessMode", "visual");
  // Text alone is declared sufficient only if no picture lacks a description. With three pictures
  // and one undescribed, "textual,visual" is the sole sufficient mode stated.
  if (!pictures || described) meta("schema:accessModeSufficient", "textual");
  if (pictures) meta("schema:accessModeSufficient", "textual,visual");
  meta("schema:accessibilityFeature", "structuralNavigation");
  meta("schema:accessibilityFeature", "tableOfContents");
  meta("schema:accessibilityFeature", "readingOrder");
  if (described) meta("schema:accessibilityFeature", "alternativeText");
  meta("schema:accessibilityHazard", "none");
  std::string summary =
      "Publikacja tekstowa z nawigacją strukturalną: spis treści, nagłówki rozdziałów i ustalona kolejność "
      "czytania. Tekst można powiększać i czytać syntezatorem mowy.";
  if (b.footnotes() > 0) summary += " Przypisy prowadzą do treści i z powrotem do miejsca odwołania.";
  if (described)
    summary += " Każda ilustracja ma opis alternatywny.";
  else if (pictures)
    summary += " Nie wszystkie ilustracje mają opis alternatywny.";
  meta("schema:accessibilitySummary", summary);
  w.close();

  w.open("manifest");
  w.empty("item",
          {{"id", "nav"}, {"href", "nav.xhtml"}, {"media-type", "application/xhtml+xml"}, {"properties", "nav"}});
  w.empty("item", {{"id", "styl"}, {"href", CSS_FILE}, {"media-type", "text/css"}});
  // Documents become d1, d2 and so on, pictures o1, o2; the different letters keep the ids apart
  // although the counter starts again.
  int n = 0;
  for (const Document& d : b.docs())
    w.empty("item", {{"id", "d" + std::to_string(++n)}, {"href", d.file}, {"media-type", media_of_doc()}});
  n = 0;
  for (const Picture& p : b.pictures())
    w.empty("item", {{"id", "o" + std::to_string(++n)}, {"href", p.file}, {"media-type", p.media}});
  w.close();
  w.open("spine");
  // Counts over the same list in the same order as the manifest, so d1 here is the first document
  // there. The two loops must stay parallel.
  n = 0;
  for (std::size_t i = 0; i < b.docs().size(); ++i) w.empty("itemref", {{"idref", "d" + std::to_string(++n)}});
  w.close();
  return w.finish();
}

// full-path must equal the name under which export_epub stores the package document, because
// readers find the book through it.
constexpr std::string_view CONTAINER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

}  // namespace

// A version 5 UUID: the SHA-1 of the namespace bytes followed by the name, cut to the first 16 of
// its 20 bytes. Equal input gives an equal result on any machine.
std::string _uuid_ksiazki(const std::string& title, const std::string& author) {
  // RFC 4122 URL namespace.
  static const unsigned char NS[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The separator keeps the two fields apart: "ab" with "c" and "a" with "bc" would otherwise give
  // one identifier. Changing the prefix or the separator would rename every book without a valid
  // ISBN.
  std::string name = "tarvo:ksiazka:" + title + "\x1f" + author;
  std::string input(reinterpret_cast<const char*>(NS), 16);
  input += name;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha1(), nullptr);
  // The high half of this byte holds the version: 0xA7 becomes 0x57.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);
  // The two top bits hold the variant: 0xF3 becomes 0xB3.
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  static const char* HEX = "0123456789abcdef";
  std::string out = "urn:uuid:";
  // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 hex digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(HEX[digest[i] >> 4]);
    out.push_back(HEX[digest[i] & 15]);
  }
  return out;
}

// Writes the EPUB to out_path and returns a summary of what went in. Without a layout the
// stylesheet goes in as written.
util::ojson export_epub(const Book& book, const fs::path& out_path, const std::string& watermark,
                        const std::string& fingerprint, bool sprawdz, const Layout* lay) {
  EpubBuilder b(book, watermark);
  b.build();

  util::ZipWriter zip;
  // The container format wants this entry first in the ZIP and uncompressed, so that the type can
  // be recognised from the first bytes of the file.
  zip.add("mimetype", "application/epub+zip", util::ZipMethod::Store);
  zip.add("META-INF/container.xml", std::string(CONTAINER));
  zip.add("OEBPS/content.opf", package_document(book, b, fingerprint));
  zip.add("OEBPS/nav.xhtml", nav_document(b));
  zip.add("OEBPS/" + std::string(CSS_FILE), _stylesheet(lay));
  for (const Document& d : b.docs()) zip.add("OEBPS/" + d.file, d.xhtml);
  // PNG, JPEG and GIF data is compressed already, so deflating it again would cost time and gain
  // next to nothing.
  for (const Picture& p : b.pictures())
    zip.add("OEBPS/" + p.file, p.bytes,
            p.media == "image/png" || p.media == "image/jpeg" || p.media == "image/gif" ? util::ZipMethod::Store
                                                                                        : util::ZipMethod::Deflate);
  const std::string bytes = zip.bytes();
  // Has to come before the optional check below, which is given the path and not the bytes.
  util::write_atomic(out_path, bytes);

  ojson r = ojson::object();
  r["plik"] = out_path.string();
  // In units of 1024 bytes with one decimal: 1536 bytes give 1.5.
  r["rozmiar_kb"] = util::round_half_even(static_cast<double>(bytes.size()) / 1024.0, 1);
  r["rozdziałów"] = b.chapters();
  r["obrazów"] = b.pictures().size();
  r["przypisów"] = b.footnotes();
  r["tabel"] = b.tables();
  r["uwagi"] = b.notes();
  // The key is present only when the check was asked for, so callers must not count on it.
  if (sprawdz) r["walidacja"] = sprawdz_epub(out_path);
  return r;
}

}  // namespace tarvo::core::export_
