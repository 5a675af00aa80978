/*
 * Renders the book as plain text and writes it to a file. The front matter, each chapter and the
 * back matter go through a Section of their own, which turns blocks into text, chooses the gaps
 * between them and gathers the footnotes. Each Section puts its notes at its own end, so note
 * numbers start again at 1 in every part. render_book joins the parts that are not empty; txt_text
 * returns that text, and export_txt saves it and reports its size and counts.
 */
#include "core/ebook/txt_out.hpp"

#include "core/ebook/marks.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;
using util::ojson;

namespace {

std::string meta_text(const Block& b, const char* key) { return util::get_string(b.meta, key, ""); }

// Non-blank lines of a text without marks.
std::vector<std::string> lines_of(std::string_view text) {
  // Trailing space goes, but a line's leading indent is kept.
  std::vector<std::string> out;
  for (std::string& line : util::split(plain(text), "\n"))
    if (!util::strip(line).empty()) out.push_back(util::rstrip(line));
  return out;
}

// One part of the text: blocks in order, with the notes their anchors numbered.
class Section {
 public:
  // Holds a reference, so the Layout must outlive the Section.
  explicit Section(const Layout& lay) : lay_(lay) {}

  // The gap is written before a block, never after it, so a section neither starts nor ends with
  // one. It depends on this block and on the last one that gave text.
  void add(const Block& b) {
    std::string body = render(b);
    bool page_like = b.type == BlockType::TITLE_PAGE || b.type == BlockType::COLOPHON ||
                     b.type == BlockType::DEDYKACJA || b.type == BlockType::MOTTO || b.type == BlockType::SPIS ||
                     b.type == BlockType::PART || (b.type == BlockType::CHAPTER && b.level <= 1);
    if (b.type == BlockType::PAGE_BREAK) {
      // A page break gives no text of its own; it widens the gap before the next block that does.
      // Blocks without text leave the flag set, and several breaks in a row make one gap.
      wide_ = true;
      return;
    }
    // Leaves `last_` alone, so an empty block between two list items does not pull them apart.
    if (body.empty()) return;
    if (!out_.empty()) {
      if (wide_ || page_like)
        out_ += "\n\n\n";
      else if (b.type == BlockType::LIST_ITEM && last_ == BlockType::LIST_ITEM)
        out_ += "\n";
      else
        out_ += "\n\n";
    }
    out_ += body;
    last_ = b.type;
    wide_ = false;
  }

  // The section's text with its notes, or "" when nothing was written.
  std::string finish() const {
    if (out_.empty() || notes_.empty()) return out_;
    std::string s = out_ + "\n\nPrzypisy";
    // Index i prints as i + 1, the number with_notes gave the anchor.
    for (std::size_t i = 0; i < notes_.size(); ++i) s += "\n[" + std::to_string(i + 1) + "] " + notes_[i];
    return s;
  }

  std::size_t note_count() const { return notes_.size(); }

 private:
  // Text with anchors as [n], numbered within the section.
  std::string with_notes(const Block& b) {
    std::vector<std::string> texts = note_texts(b);
    std::string s;
    // Passing the count makes spans drop anchors without a note text, so the index used below
    // stays in range.
    for (const Span& sp : spans(b.text, texts.size())) {
      if (sp.note < 0) {
        s += sp.text;
        continue;
      }
      // Stored before the number is made: the first note brings the size to 1 and its anchor reads
      // "[1]". The list is shared by the section's blocks, so a second block goes on from there.
      notes_.push_back(util::strip(plain(texts[static_cast<std::size_t>(sp.note)])));
      s += "[" + std::to_string(notes_.size()) + "]";
    }
    return s;
  }

  // Gives the block's text without outer gaps, or "" for a block that add should skip. Only the
  // types that reach the end of the switch get their note anchors numbered; the others lose them
  // with the marks.
  std::string render(const Block& b) {
    switch (b.type) {
      case BlockType::CHAPTER:
      case BlockType::PART: {
        std::string s = util::strip(plain(b.text));
        // Deeper headings give their title alone, even when they carry a subtitle.
        if (b.level <= 1) {
          std::string sub = util::strip(plain(meta_text(b, "podtytul")));
          if (!sub.empty()) s += (s.empty() ? "" : "\n") + sub;
        }
        return s;
      }
      case BlockType::SCENE_BREAK: {
        // A blank glyph in the layout falls back to three asterisks, so the break stays visible.
        std::string glyph = util::strip(lay_.scene_break_glyph);
        return glyph.empty() ? "* * *" : glyph;
      }
      case BlockType::PAGE_BREAK: return "";
      case BlockType::TITLE_PAGE: {
        std::vector<std::string> parts;
        for (std::string t : {plain(b.text), meta_text(b, "podtytul"), meta_text(b, "autor")})
          if (!util::strip(t).empty()) parts.push_back(util::strip(t));
        return util::join(parts, "\n");
      }
      case BlockType::COLOPHON:
      case BlockType::DEDYKACJA: return util::join(lines_of(b.text), "\n");
      case BlockType::MOTTO: {
        std::vector<std::string> lines = lines_of(b.text);
        std::string autor = util::strip(plain(meta_text(b, "autor")));
        if (!autor.empty()) lines.push_back("— " + autor);
        return util::join(lines, "\n");
      }
      case BlockType::SPIS: {
        std::string s = "Spis treści";
        ojson pozycje = util::get_array(b.meta, "pozycje");
        // The entry's text is its second element; entries of another shape are passed over.
        for (const ojson& p : pozycje)
          if (p.is_array() && p.size() >= 2 && p[1].is_string())
            s += "\n" + util::strip(plain(p[1].get<std::string>()));
        return s;
      }
      case BlockType::IMAGE: {
        const Ilustracja* il = b.obraz();
        if (!il) return "";
        std::string alt = util::strip(il->alt);
        std::string s = alt.empty() ? "[Ilustracja]" : "[Ilustracja: " + alt + "]";
        std::string caption = util::strip(plain(il->podpis));
        if (!caption.empty()) s += "\n" + caption;
        return s;
      }
      case BlockType::TABLE: {
        std::vector<std::string> rows;
        for (const ojson& row : util::get_array(b.meta, "wiersze")) {
          if (!row.is_array()) continue;
          std::vector<std::string> cells;
          // A cell that is not text stays as an empty one, so later cells keep their column: "a",
          // 5, "c" gives "a |  | c".
          for (const ojson& c : row) cells.push_back(c.is_string() ? util::strip(plain(c.get<std::string>())) : "");
          rows.push_back(util::join(cells, " | "));
        }
        return util::join(rows, "\n");
      }
      default: break;
    }
    // Paragraph, dialogue, quotation, verse, list item.
    std::string s = with_notes(b);
    // Text made only of marks or blanks counts as empty, so add writes no gap for it.
    if (util::strip(plain(s)).empty()) return "";
    std::vector<std::string> lines = util::split(util::strip(s), "\n");
    for (std::string& line : lines) line = util::rstrip(line);
    if (b.type == BlockType::QUOTE)
      for (std::string& line : lines) line = "    " + line;
    std::string joined = util::join(lines, "\n");
    // Only the first line gets the dash, while a quotation is indented on every line.
    if (b.type == BlockType::LIST_ITEM) joined = "– " + joined;
    return joined;
  }

  const Layout& lay_;
  std::string out_;
  // The text of note n lies at index n - 1.
  std::vector<std::string> notes_;
  // The starting value has no effect: it is read only after a block has been written, which sets
  // it.
  BlockType last_ = BlockType::PARAGRAPH;
  bool wide_ = false;
};

struct Rendered {
  std::string text;
  std::size_t notes = 0;
};

Rendered render_book(const Book& book, const Layout& lay) {
  std::vector<std::string> parts;
  std::size_t notes = 0;
  // Runs `fill` on a fresh Section and keeps its text. An empty section adds no part, so a book
  // without front matter does not begin with blank lines.
  auto section = [&](auto&& fill) {
    Section s(lay);
    fill(s);
    std::string t = s.finish();
    notes += s.note_count();
    if (!t.empty()) parts.push_back(std::move(t));
  };
  section([&](Section& s) {
    for (const Block& b : book.front_matter) s.add(b);
  });
  for (const Chapter& ch : book.chapters)
    section([&](Section& s) {
      for (const Block& b : ch.blocks) s.add(b);
    });
  section([&](Section& s) {
    for (const Block& b : book.back_matter) s.add(b);
  });
  Rendered r;
  // Two blank lines part the sections, the same gap that add puts before a page-like block. An
  // empty book stays "", without the final newline.
  r.text = util::join(parts, "\n\n\n");
  if (!r.text.empty()) r.text += "\n";
  r.notes = notes;
  return r;
}

}  // namespace

std::string txt_text(const Book& book, const Layout& lay) { return render_book(book, lay).text; }

ojson export_txt(const Book& book, const Layout& lay, const fs::path& out_path) {
  Rendered r = render_book(book, lay);
  util::write_atomic(out_path, r.text);
  ojson out = ojson::object();
  out["plik"] = out_path.string();
  // The size counts bytes and "znaków" code points, so Polish letters make them differ; 1536 bytes
  // give 1.5.
  out["rozmiar_kb"] = util::round_half_even(static_cast<double>(r.text.size()) / 1024.0, 1);
  out["znaków"] = util::cp_length(r.text);
  out["przypisów"] = r.notes;
  return out;
}

}  // namespace tarvo::core::export_
