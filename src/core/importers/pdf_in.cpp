/*
 * Turns the text layer of a PDF into a book by guessing structure from geometry and font sizes.
 * _collect_lines flattens the pages into lines; import_pdf then tests for a scan, drops running
 * heads and page numbers, measures the body size again and joins the remaining lines into
 * paragraphs, which it sorts into headings, scene breaks, dialogue and plain text. The order
 * matters: page furniture left in would skew the body size and break paragraphs that run over a
 * page. Page indices are zero-based and heights grow upwards throughout, so y1 is the top of a
 * line.
 */
#include "core/importers/pdf_in.hpp"
#include "core/importers/pdf_in_detail.hpp"

#include "core/importers/ocr.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <unordered_map>

namespace tarvo::core::importers {

namespace fs = std::filesystem;

namespace {

// Searched anywhere in a font name, whatever the case, so "Garamond-SemiBold" matches through
// "semib". Built once, on first use, like the patterns below.
const util::Regex& bold_re() {
  static const util::Regex re("bold|black|heavy|semib|demi", util::Regex::ICASE);
  return re;
}
const util::Regex& italic_re() {
  static const util::Regex re("italic|oblique", util::Regex::ICASE);
  return re;
}
const util::Regex& digits_re() {
  static const util::Regex re("\\d+");
  return re;
}
// Meant for a full match: "12", "[xiv]" and "( 7 )" pass, while a seven-digit number does not.
// Roman letters are not checked for order, so a short word such as "mix" passes too.
const util::Regex& folio_re() {
  static const util::Regex re("[\\[\\(]?\\s*[ivxlcdm\\d]{1,6}\\s*[\\]\\)]?", util::Regex::ICASE);
  return re;
}
const util::Regex& hints_re() {
  static const util::Regex re(REAL_HYPHEN_HINTS, util::Regex::ICASE);
  return re;
}

// One decimal makes nearly equal sizes the same value, 10.98 and 11.02 both giving 11.0;
// most_common counts by exact equality and relies on it.
double r1(double v) { return util::round_half_even(v, 1); }

// Stray controls (a broken character map) are dropped; tab, line feed and carriage return are white
// space to the layout analysis.
bool is_dropped(char32_t c) { return c != '\r' && util::is_stray_control(c); }

// The layout analysis of the import: line, character and word margins, and how much the vertical
// position decides the order of text boxes.
util::pdf::LayoutParams import_layout() {
  util::pdf::LayoutParams p;
  p.line_overlap = 0.5;
  p.line_margin = 0.35;
  p.char_margin = 2.0;
  p.word_margin = 0.1;
  p.boxes_flow = 0.5;
  return p;
}

// A line's text as the book takes it: stray control characters (a broken character map) dropped,
// and a drawn soft hyphen read as the hyphen it shows (some producers map their one hyphen glyph
// to U+00AD, which would otherwise vanish from compounds in the middle of a line).
std::string clean_line_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = util::next_cp(text, pos);
    if (is_dropped(c)) continue;
    if (c == 0x00AD) {
      out += '-';
      continue;
    }
    // Copies the bytes just decoded as they stood, so a letter of several bytes goes over whole.
    out.append(text.substr(start, pos - start));
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Decodes the code point that ends at byte `end` and moves `end` to its start.
char32_t prev_cp(std::string_view s, std::size_t& end) {
  // Needs end above 0. Steps back over at most three continuation bytes: for "ś" (C5 9B) ending at
  // 2 it goes from 9B to C5, and decoding from there lands on 2 again. Otherwise it takes one byte
  // and answers U+FFFD, so a backward scan always moves on.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t p = start;
  const char32_t c = util::next_cp(s, p);
  if (p != end) {  // not one well-formed sequence: take the last byte alone
    end -= 1;
    return 0xFFFD;
  }
  end = start;
  return c;
}

// Answers 0 for an empty string, which is no word character, so join_line then joins with a space.
char32_t first_cp(std::string_view s) {
  std::size_t p = 0;
  return s.empty() ? 0 : util::next_cp(s, p);
}

bool word_char(char32_t c) { return c == '_' || util::is_alnum(c); }
bool hyphen_char(char32_t c) { return c == 0x2D || c == 0x2010 || c == 0xAD; }

// Appends `nxt` to the paragraph text `buf` as _dehyphenate joins them; answers the uncertainty.
bool join_line(std::string& buf, std::string_view nxt) {
  std::size_t end = buf.size();
  // prev_cp moves end back to where the last character starts, so the old value is kept to tell
  // whether the buffer held anything at all.
  const std::size_t hyphen_end = end;
  const char32_t last = end ? prev_cp(buf, end) : 0;
  const std::size_t hyphen_start = end;
  bool word_before = false;
  std::size_t head_start = hyphen_start;
  // Walks back from the hyphen over word characters to find the part of the word before it. In "ma
  // czerwo-" it stops at the space, leaving "czerwo". A hyphen with no word before it, such as a
  // lone dash, is not taken as a broken word.
  if (hyphen_end && hyphen_char(last)) {
    std::size_t p = hyphen_start;
    while (p > 0) {
      std::size_t q = p;
      const char32_t c = prev_cp(buf, q);
      if (!word_char(c)) break;
      p = q;
      word_before = true;
    }
    head_start = p;
  }
  const char32_t first = first_cp(nxt);
  // Only a lower-case start can continue a broken word; a capital, digit or punctuation mark is
  // joined with a space and the hyphen stays.
  if (!word_before || !(word_char(first) && util::is_lower(first))) {
    buf += ' ';
    buf.append(nxt);
    return false;
  }
  // A view into the buffer, valid only until the buffer changes, so the hints are tested before
  // anything is appended or erased.
  const std::string_view head(buf.data() + head_start, hyphen_start - head_start);
  // The hint says the hyphen may belong to the word, so it is kept and the join reported as
  // uncertain.
  if (hints_re().contains(head)) {
    buf.append(nxt);
    return true;
  }
  // Removes from the hyphen to the end, whatever its length in bytes: "czerwo-" and "ny" become
  // "czerwony", if no hint matches.
  buf.erase(hyphen_start);
  buf.append(nxt);
  return false;
}

// Needs at least one value; _collect_lines skips lines without sizes before calling. An even count
// averages the middle two, so 10 and 12 give 11.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The commonest value, a tie going to the one met first.
std::optional<double> most_common(const std::vector<double>& values) {
  // Counts stay in the order values were first met, and the strict comparison below keeps the
  // earlier on a tie: 11, 12, 12, 11 gives 11.
  std::vector<std::pair<double, std::size_t>> counts;
  std::unordered_map<double, std::size_t> index;
  for (double v : values) {
    auto [it, fresh] = index.emplace(v, counts.size());
    if (fresh) counts.emplace_back(v, 0);
    ++counts[it->second].second;
  }
  if (counts.empty()) return std::nullopt;
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second > best->second) best = it;
  return best->first;
}

std::string title_from_file(const fs::path& path) { return util::replace_all(path.stem().string(), "_", " "); }

}  // namespace

// One character in a bold font is enough to make the whole line bold.
bool Line::is_bold() const {
  return std::any_of(fonts.begin(), fonts.end(), [](const std::string& f) { return bold_re().contains(f); });
}
bool Line::is_italic() const {
  return std::any_of(fonts.begin(), fonts.end(), [](const std::string& f) { return italic_re().contains(f); });
}

// ---------------------------------------------------------------------------------------------

CollectedLines _collect_lines(const fs::path& path, std::optional<int> max_pages) {
  // Reads each page, lets the layout analysis form and order its lines, and keeps those with
  // visible text. A line's size is the median over its characters, so a few small superscripts or
  // a large initial do not change it.
  const util::pdf::Document doc = util::pdf::Document::open(path);
  const util::pdf::LayoutParams params = import_layout();
  CollectedLines out;
  const int n = doc.page_count();
  for (int i = 0; i < n; ++i) {
    // Page by page, so a limit stops the reading there.
    if (max_pages && *max_pages != 0 && i >= *max_pages) break;
    const util::pdf::TextPage page = doc.text_page(i);
    // Added for blank pages too, since import_pdf takes its page count from this list.
    out.page_sizes.emplace_back(page.width, page.height);
    bool simplified = false;
    std::vector<util::pdf::TextBox> boxes = util::pdf::analyse_layout(page, params, &simplified);
    // Zero-based; import_pdf adds 1 when it names these pages in its warning.
    if (simplified) out.simplified_pages.push_back(i);
    for (util::pdf::TextBox& box : boxes) {
      for (util::pdf::LayoutLine& l : box.lines) {
        std::string text = clean_line_text(l.text);
        if (util::strip(text).empty()) continue;
        std::vector<double> sizes;
        std::set<std::string> fonts;
        for (std::size_t ci : l.chars) {
          const util::pdf::Char& c = page.chars[ci];
          // Dropped characters are left out of the text, so they must not weigh on the size or
          // fonts either.
          if (is_dropped(c.c)) continue;
          sizes.push_back(r1(c.size));
          fonts.insert(c.font);
        }
        // Guards the median, which cannot take an empty list.
        if (sizes.empty()) continue;
        Line line;
        line.text = std::move(text);
        line.x0 = r1(l.box.x0);
        line.x1 = r1(l.box.x1);
        line.y0 = r1(l.box.y0);
        line.y1 = r1(l.box.y1);
        line.size = median(std::move(sizes));
        line.fonts = std::move(fonts);
        line.page = i;
        out.lines.push_back(std::move(line));
      }
    }
  }
  return out;
}

// Fails softly: an entry that cannot be read leaves its field as it was, and a document that
// cannot be opened gives an untouched record.
Metadata _read_pdf_metadata(const fs::path& path) {
  Metadata meta;
  try {
    const util::pdf::Document doc = util::pdf::Document::open(path);
    for (const char* key : {"Title", "Author"}) {
      try {
        const std::optional<std::string> raw = doc.info(key);
        if (!raw || raw->empty()) continue;
        std::string value = clean_line_text(clean_meta_text(*raw));
        (std::string_view(key) == "Title" ? meta.title : meta.author) = std::move(value);
      } catch (const std::exception&) {
        // this entry only
      }
    }
  } catch (const std::exception&) {
    // the record as far as it was filled
  }
  return meta;
}

// Averages characters over all pages read, blank ones included: 1,199 characters on 10 pages are
// 119.9 a page and count as a scan, 1,200 do not. Code points are counted, so a Polish letter
// weighs one, not its two bytes.
bool _is_probably_scanned(const std::vector<Line>& lines, int n_pages) {
  if (n_pages <= 0) return false;
  std::size_t chars = 0;
  for (const Line& l : lines) chars += util::cp_length(l.text);
  return static_cast<double>(chars) / static_cast<double>(n_pages) < 120.0;
}

// Answers indices into the given lines. Below three pages repetition proves little, so nothing is
// dropped. A line in the top or bottom zone goes if it recurs, looks like a page number, or is
// short and set smaller than the body.
std::set<std::size_t> _detect_running_heads(const std::vector<Line>& lines, int n_pages, double body_size) {
  std::set<std::size_t> drop;
  if (n_pages < 3 || lines.empty()) return drop;
  // The extent comes from the text of all pages together, not from the paper size. Text from 50 to
  // 800 gives zones of 75 points: tops above 725 or bottoms below 125.
  double page_top = lines[0].y1, page_bottom = lines[0].y0;
  for (const Line& l : lines) {
    page_top = std::max(page_top, l.y1);
    page_bottom = std::min(page_bottom, l.y0);
  }
  double height = page_top - page_bottom;
  if (height == 0) height = 1;
  const double margin_zone = 0.1 * height;

  // Candidates of the two zones, keyed by content (digits generalised) and height band.
  std::map<std::pair<std::string, long long>, std::vector<std::size_t>> by_key;
  std::vector<std::size_t> cands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (!(l.y1 > page_top - margin_zone || l.y0 < page_bottom + margin_zone)) continue;
    cands.push_back(i);
    // Digits become "#", so "Strona 12" and "Strona 13" share one key and count as the same
    // running head.
    const std::string sig = util::strip(digits_re().replace(util::strip(l.text), "#"));
    // Bands are a twentieth of the text height, so equal text at clearly different heights is
    // counted apart.
    const long long band = static_cast<long long>(std::trunc((l.y0 - page_bottom) / height * 20));
    by_key[{sig, band}].push_back(i);
  }

  // A quarter of the pages, but at least two lines: 40 pages ask for 10 repeats, 3 pages for 2.
  const std::size_t threshold =
      std::max<std::size_t>(2, static_cast<std::size_t>(std::trunc(static_cast<double>(n_pages) * 0.25)));
  for (const auto& [key, positions] : by_key)
    if (positions.size() >= threshold && util::cp_length(key.first) < 90)
      drop.insert(positions.begin(), positions.end());

  // Catches what repetition missed. With a body of 11 the limit is 10.23, so a short 10-point line
  // in a zone goes; a body size of 0 turns the size test off.
  for (std::size_t i : cands) {
    const std::string t = util::strip(lines[i].text);
    if (folio_re().full_match(t))
      drop.insert(i);
    else if (body_size != 0 && lines[i].size < 0.93 * body_size && util::cp_length(t) < 90)
      drop.insert(i);
  }
  return drop;
}

// Expects sorted values and p from 0 to 1, and picks an existing value without interpolating. Of
// 11 values, p = 0.9 takes index 9; of 6 values, p = 0.1 falls on 0.5 and takes index 0. An empty
// list gives 0.
double _pct(const std::vector<double>& values, double p) {
  if (values.empty()) return 0.0;
  const double n1 = static_cast<double>(values.size() - 1);
  double idx = std::nearbyint(n1 * p);  // to nearest, an exact half to even
  idx = std::clamp(idx, 0.0, n1);
  return values[static_cast<std::size_t>(idx)];
}

std::pair<std::string, bool> _dehyphenate(std::string_view prev, std::string_view nxt) {
  std::string joined(prev);
  const bool uncertain = join_line(joined, nxt);
  return {std::move(joined), uncertain};
}

// Joins lines until one shows a sign of a new paragraph: an indent, a short line before it, a
// change of size, a dialogue opening or a wide gap. A page break alone is no sign, so paragraphs
// run on across pages.
std::vector<Paragraph> _group_paragraphs(const std::vector<Line>& lines, double body_size) {
  std::vector<Paragraph> paras;
  if (lines.empty()) return paras;

  // Column edges, taken apart for even and odd pages: a book set with inside and outside margins
  // moves its column from one page to the next, and one set of edges for both would make every
  // line of the pages further right look indented.
  struct Edges {
    double indent_threshold = 0, short_line_threshold = 0;
  };
  const double em = std::max(4.0, 0.35 * body_size);
  Edges edges[2];
  for (int parity = 0; parity < 2; ++parity) {
    std::vector<double> xs0, xs1;
    for (const Line& l : lines)
      if ((l.page & 1) == parity) {
        xs0.push_back(l.x0);
        xs1.push_back(l.x1);
      }
    std::sort(xs0.begin(), xs0.end());
    std::sort(xs1.begin(), xs1.end());
    // The tenth and ninetieth percentiles keep a few stray lines from setting the column edges.
    const double left = _pct(xs0, 0.1), right = _pct(xs1, 0.9);
    // For a body of 11 and a column from 60 to 460, a line starting beyond 64 is indented and one
    // ending before 412 is short.
    edges[parity] = {left + em, right - 0.12 * (right - left)};
  }

  std::optional<std::string> buf;
  std::vector<std::string> notes;
  double conf = 1.0;
  const Line* prev = nullptr;
  auto flush = [&] {
    // The notes are moved out here, so flush assigns a fresh list before the next paragraph
    // collects its own.
    if (buf) paras.push_back({util::strip(*buf), conf, std::move(notes)});
    buf.reset();
    notes = {};
    conf = 1.0;
  };

  for (const Line& line : lines) {
    std::string stripped = util::strip(line.text);
    if (stripped.empty()) continue;
    bool starts_new = prev == nullptr;
    if (!starts_new) {
      // Distance from the bottom of the previous line to the top of this one. It is compared only
      // within one page, since heights start afresh on the next; with a body of 11 a gap above 9.9
      // starts a paragraph.
      const double gap = prev->y0 - line.y1;
      starts_new = line.x0 > edges[line.page & 1].indent_threshold ||
                   prev->x1 < edges[prev->page & 1].short_line_threshold || std::fabs(line.size - prev->size) > 0.8 ||
                   starts_dialogue(stripped) || (line.page == prev->page && gap > 0.9 * body_size);
    }
    if (starts_new) {
      flush();
      buf = std::move(stripped);
    } else if (buf) {
      if (join_line(*buf, stripped)) {
        // One doubtful join marks the whole paragraph, though each adds its own note.
        conf = std::min(conf, 0.7);
        notes.emplace_back("niepewne sklejenie dywizu");
      }
    } else {
      buf = std::move(stripped);
    }
    prev = &line;
  }
  // Paragraphs are stored only when the next one begins, so the last needs this call.
  flush();
  return paras;
}

// ---------------------------------------------------------------------------------------------

Book import_pdf(const fs::path& path, const PdfOptions& options) {
  CollectedLines collected = _collect_lines(path, options.max_pages);
  const std::vector<Line>& lines = collected.lines;
  // Counts the pages read, which a limit may keep below the document's own number.
  const int n_pages = static_cast<int>(collected.page_sizes.size());

  Book book;
  book.meta = _read_pdf_metadata(path);
  book.source = path.string();

  if (_is_probably_scanned(lines, n_pages)) {
    book.warnings.emplace_back("PDF wygląda na skan albo ma uszkodzoną mapę znaków — potrzebny OCR.");
    if (!options.ocr_if_needed) return book;
    try {
      // The OCR book is returned in place of this one, with its own title and warnings. If OCR
      // fails, the caller still gets a book with metadata and the reason, but no chapters.
      return ocr_pdf(path, options.max_pages);
    } catch (const std::exception& e) {
      book.warnings.push_back(std::string("OCR nie powiódł się: ") + e.what());
      return book;
    }
  }

  if (!collected.simplified_pages.empty()) {
    std::vector<std::string> numbers;
    for (int pg : collected.simplified_pages) numbers.push_back(std::to_string(pg + 1));
    book.warnings.push_back("Ponad " + std::to_string(util::pdf::LayoutParams{}.max_ordered_boxes) +
                            " osobnych pól tekstu na stronie (" +
                            std::string(numbers.size() == 1 ? "strona " : "strony ") + util::join(numbers, ", ") +
                            ") — kolejność czytania uproszczona: z góry na dół. Sprawdź tekst tych stron.");
  }

  std::vector<double> all_sizes;
  all_sizes.reserve(lines.size());
  for (const Line& l : lines) all_sizes.push_back(r1(l.size));
  // The fallback of 11 serves only when no page was read; pages without any lines have already
  // been taken for a scan.
  double body_size = most_common(all_sizes).value_or(11.0);

  const std::set<std::size_t> drop = _detect_running_heads(lines, n_pages, body_size);
  if (!drop.empty())
    book.warnings.push_back("Usunięto " + util::count_pl(static_cast<long long>(drop.size()), "wiersz", "wiersze", "wierszy") +
                            " żywej paginy / numerów stron.");
  std::vector<Line> clean;
  clean.reserve(lines.size() - drop.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (!drop.count(i)) clean.push_back(lines[i]);

  std::vector<double> sizes;
  sizes.reserve(clean.size());
  for (const Line& l : clean) sizes.push_back(r1(l.size));
  // Measured again without running heads and page numbers; if nothing remains, the first figure
  // stands.
  if (auto common = most_common(sizes)) body_size = *common;
  const double heading_size = 1.15 * body_size;

  const std::vector<Paragraph> paras = _group_paragraphs(clean, body_size);

  std::unordered_map<std::string, std::pair<double, bool>> size_lookup;
  // Keyed by the first 60 characters, and emplace keeps the first line met, so a later line with
  // the same beginning does not change the entry.
  for (const Line& l : clean)
    size_lookup.emplace(util::cp_truncate(util::strip(l.text), 60), std::make_pair(l.size, l.is_bold()));

  book.chapters.emplace_back("Początek");
  std::size_t current = 0;
  for (const Paragraph& para : paras) {
    const std::string& text = para.text;
    if (text.empty()) continue;
    // Matches when the paragraph and a line share their first 60 characters, as a one-line heading
    // does. Without a match the paragraph counts as body size and not bold.
    const auto found = size_lookup.find(util::cp_truncate(text, 60));
    const double size = found != size_lookup.end() ? found->second.first : body_size;
    const bool bold = found != size_lookup.end() && found->second.second;
    const double h_conf = looks_like_chapter(text).confidence;
    const std::size_t length = util::cp_length(text);
    // Bold counts only for short text, so a bold paragraph of 90 characters or more needs size to
    // be big.
    const bool big = size >= heading_size || (bold && length < 90);

    // Tested before headings, so a separator set in large type does not become a chapter.
    if (is_scene_break(text)) {
      book.chapters[current].blocks.emplace_back(BlockType::SCENE_BREAK);
      continue;
    }
    // Strong wording is enough alone, weaker wording needs large or bold type, and type at least
    // 1.15 times the body size is enough without any wording: 12.65 for a body of 11.
    const bool accept =
        h_conf >= CONF_STANDALONE || (h_conf >= CONF_NEEDS_HINT && big) || (big && size >= heading_size);
    if (accept && length < 90) {
      // Size lifts the confidence to at least 0.85, otherwise the floor is 0.6. A bold heading
      // guessed at 0.5 gets 0.6 and so the heuristic note, while a large one gets 0.85 and no
      // note.
      const double conf_final = std::max(h_conf, size >= heading_size ? 0.85 : 0.6);
      // A heading before any other text names the opening chapter instead of starting a second
      // one.
      if (!book.chapters[current].blocks.empty() || book.chapters.size() > 1) {
        book.chapters.emplace_back(text);
        current = book.chapters.size() - 1;
      } else {
        book.chapters[current].title = text;
      }
      std::vector<std::string> notes = para.notes;
      if (conf_final <= 0.8) notes.emplace_back("nagłówek rozpoznany heurystycznie");
      book.chapters[current].blocks.emplace_back(BlockType::CHAPTER, text, 1, util::ojson::object(), conf_final,
                                                 std::move(notes));
      continue;
    }
    const BlockType btype = starts_dialogue(text) ? BlockType::DIALOGUE : BlockType::PARAGRAPH;
    book.chapters[current].blocks.emplace_back(btype, text, 1, util::ojson::object(), para.confidence, para.notes);
  }

  // Removes the opening chapter when it received nothing, as with a document of no pages.
  std::erase_if(book.chapters, [](const Chapter& c) { return c.blocks.empty(); });
  // The placeholder title counts as none, so the file name stands in, with underscores turned to
  // spaces.
  if (book.meta.title.empty() || book.meta.title == "Bez tytułu") book.meta.title = title_from_file(path);
  clean_metadata(book.meta);
  book.warnings.push_back("Import PDF: " + util::pages_pl(n_pages) + ", font tekstu ok. " +
                          util::format_fixed_pl(body_size, 1) + " pt.");
  return book;
}

// Checks the options strictly before any reading: an unknown key or a wrong type throws
// std::invalid_argument, while null keeps the defaults.
Book import_pdf(const fs::path& path, const util::ojson& options) {
  PdfOptions opts;
  if (!options.is_null()) {
    if (!options.is_object()) throw std::invalid_argument("Opcje importu PDF muszą być słownikiem.");
    for (const auto& [key, value] : options.items()) {
      if (key == "ocr_if_needed") {
        if (!value.is_boolean()) throw std::invalid_argument("Opcja ocr_if_needed musi być wartością true albo false.");
        opts.ocr_if_needed = value.get<bool>();
      } else if (key == "max_pages") {
        if (value.is_null()) {
          opts.max_pages.reset();
        } else if (value.is_number_integer()) {
          const auto v = value.get<long long>();
          // Clamped so the value fits an int. Every negative limit becomes -1, which reads no
          // page, while 0 means no limit.
          opts.max_pages = static_cast<int>(std::clamp<long long>(v, -1, 1'000'000'000));
        } else {
          throw std::invalid_argument("Opcja max_pages musi być liczbą całkowitą.");
        }
      } else {
        throw std::invalid_argument("Nieznana opcja importu PDF: " + key);
      }
    }
  }
  return import_pdf(path, opts);
}

}  // namespace tarvo::core::importers
