/*
 * Implements the book model and the tests that tell headings, scene breaks, dialogue and ISBN
 * lines from ordinary text. The book's counts and statistics go through all_blocks, which lists
 * front matter, chapters and back matter in that order. Recognition uses regular expressions that
 * portable rewrites and that are compiled once, on first use, then shared. looks_like_chapter
 * rules out ISBN lines first, then tries the pattern table, Roman numerals with a title, and last
 * the share of capitals.
 */
#include "core/model/model.hpp"

#include "util/number.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <memory>

namespace tarvo::core {

namespace {

using util::ojson;

// Works byte by byte, which is sound for UTF-8 only while `drop` holds ASCII: such bytes never
// occur inside a multi-byte character.
std::string without(std::string_view text, std::string_view drop) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (drop.find(c) == std::string_view::npos) out += c;
  return out;
}

struct TypeName {
  BlockType type;
  std::string_view value;
};

// The one source for all_block_types and for both conversions. A BlockType without a row here gets
// an empty name and cannot be read back from its value.
constexpr std::array<TypeName, 16> kTypes{{
    {BlockType::CHAPTER, "chapter"},
    {BlockType::PART, "part"},
    {BlockType::SCENE_BREAK, "scene"},
    {BlockType::PARAGRAPH, "para"},
    {BlockType::DIALOGUE, "dialogue"},
    {BlockType::QUOTE, "quote"},
    {BlockType::VERSE, "verse"},
    {BlockType::LIST_ITEM, "li"},
    {BlockType::IMAGE, "image"},
    {BlockType::TABLE, "table"},
    {BlockType::PAGE_BREAK, "pagebreak"},
    {BlockType::TITLE_PAGE, "titlepage"},
    {BlockType::COLOPHON, "colophon"},
    {BlockType::DEDYKACJA, "dedykacja"},
    {BlockType::MOTTO, "motto"},
    {BlockType::SPIS, "spis"},
}};

}  // namespace

std::string remove_marks(std::string_view text) { return without(text, std::string_view("\x02\x03\x04", 3)); }

std::string remove_style_marks(std::string_view text) { return without(text, std::string_view("\x02\x03", 2)); }

const std::vector<BlockType>& all_block_types() {
  static const std::vector<BlockType> all = [] {
    std::vector<BlockType> v;
    for (const auto& t : kTypes) v.push_back(t.type);
    return v;
  }();
  return all;
}

std::string_view block_type_value(BlockType type) {
  for (const auto& t : kTypes)
    if (t.type == type) return t.value;
  return {};
}

std::optional<BlockType> block_type_from_value(std::string_view value) {
  for (const auto& t : kTypes)
    if (t.value == value) return t.type;
  return std::nullopt;
}

// A binary JSON value can hold bytes that are not valid UTF-8, and its type lets get_bytes tell it
// from text.
ojson bytes_value(std::string_view raw) {
  ojson::binary_t::container_type bytes(raw.begin(), raw.end());
  return ojson::binary(std::move(bytes));
}

void set_bytes(ojson& meta, std::string_view key, std::string_view raw) { meta[std::string(key)] = bytes_value(raw); }

// A missing key, a value of another type and stored empty bytes all come back as an empty string,
// so the caller cannot tell them apart.
std::string get_bytes(const ojson& meta, std::string_view key) {
  if (!meta.is_object()) return {};
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_binary()) return {};
  const auto& bin = it->get_binary();
  return std::string(bin.begin(), bin.end());
}

Block::Block(BlockType type_) : type(type_) {}

Block::Block(BlockType type_, std::string text_, int level_, ojson meta_, double confidence_,
             std::vector<std::string> notes_)
    : type(type_),
      text(std::move(text_)),
      level(level_),
      meta(meta_.is_null() ? ojson::object() : std::move(meta_)),
      confidence(confidence_),
      notes(std::move(notes_)) {}

bool Block::is_heading() const { return type == BlockType::CHAPTER || type == BlockType::PART; }

bool Block::is_uncertain() const { return confidence < PROG_NIEPEWNOSCI; }
// The pointer leads into this block and holds only while the block and its `ilustracja` stay in
// place. An image block without data gives null, like a text block.
const Ilustracja* Block::obraz() const {
  return type == BlockType::IMAGE && ilustracja && !ilustracja->dane.empty() ? &*ilustracja : nullptr;
}

Chapter::Chapter(std::string title_) : title(std::move(title_)) {}

Chapter::Chapter(std::string title_, std::vector<Block> blocks_, std::optional<int> number_)
    : title(std::move(title_)), blocks(std::move(blocks_)), number(number_) {}

std::size_t Chapter::text_length() const {
  std::size_t n = 0;
  for (const auto& b : blocks) n += core::text_length(b.text);
  return n;
}

ojson Metadata::as_dict() const {
  ojson d = ojson::object();
  const std::pair<const char*, const std::string*> fields[] = {
      {"title", &title},   {"author", &author},     {"subtitle", &subtitle}, {"publisher", &publisher},
      {"isbn", &isbn},     {"language", &language}, {"year", &year},         {"description", &description},
      {"series", &series}, {"rights", &rights},
  };
  // An empty field gets no key at all, so a reader must treat an absent key as empty.
  for (const auto& [name, value] : fields)
    if (!value->empty()) d[name] = *value;
  return d;
}

std::string clean_meta_text(std::string_view raw) {
  const std::string text = util::fix_utf8(raw);
  std::string out;
  out.reserve(text.size());
  // A gap is only remembered, then written before the next kept character, so leading and trailing
  // white space disappears and a run shrinks to one space: " Tom \t I " becomes "Tom I".
  bool space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = util::next_cp(text, pos);
    // A line end or tab between two words stays a word gap; other controls go, as in body text.
    if (util::is_space(c) || c == '\r') {
      space = true;
      continue;
    }
    if (util::is_stray_control(c)) continue;
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(text, start, pos - start);
  }
  // Normalised last, because dropping a control can bring a letter and its combining mark
  // together.
  return util::nfc(out);
}

// The fields are listed by hand here and in as_dict; a new text field has to join both lists.
void clean_metadata(Metadata& m) {
  for (std::string* field : {&m.title, &m.author, &m.subtitle, &m.publisher, &m.isbn, &m.language, &m.year,
                             &m.description, &m.series, &m.rights})
    *field = clean_meta_text(*field);
}

std::size_t text_length(std::string_view text) {
  std::size_t n = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // ICU's macro indexes with int32_t here, so the text must be shorter than 2 GiB.
  const int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);  // an invalid sequence advances past it and still counts one
    (void)c;
    ++n;
  }
  return n;
}

// A word is a run without white space, so "— Tak, wiem." counts three, the dash included. An
// invalid sequence gives a negative code point and counts as part of a word.
std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// The pointers lead into the book's own vectors: adding or removing blocks or chapters can make
// them dangle, so fetch a new list after such a change.
std::vector<Block*> Book::all_blocks() {
  std::vector<Block*> out;
  for (auto& b : front_matter) out.push_back(&b);
  for (auto& ch : chapters)
    for (auto& b : ch.blocks) out.push_back(&b);
  for (auto& b : back_matter) out.push_back(&b);
  return out;
}

std::vector<const Block*> Book::all_blocks() const {
  std::vector<const Block*> out;
  for (const auto& b : front_matter) out.push_back(&b);
  for (const auto& ch : chapters)
    for (const auto& b : ch.blocks) out.push_back(&b);
  for (const auto& b : back_matter) out.push_back(&b);
  return out;
}

std::size_t Book::char_count() const {
  std::size_t n = 0;
  for (const Block* b : all_blocks()) n += text_length(b->text);
  return n;
}

std::size_t Book::word_count() const {
  std::size_t n = 0;
  for (const Block* b : all_blocks()) n += count_words(b->text);
  return n;
}

double Book::sheets() const { return util::round_half_even(static_cast<double>(char_count()) / ZNAKOW_NA_ARKUSZ, 2); }

// Only dialogue and plain paragraphs enter the ratio: 1 dialogue block beside 2 paragraphs gives 1
// / 3 = 0.333. A book with neither gives 0 instead of dividing by zero.
double Book::dialogue_ratio() const {
  std::size_t dialogue = 0, both = 0;
  for (const Block* b : all_blocks()) {
    if (b->type == BlockType::DIALOGUE) ++dialogue;
    if (b->type == BlockType::DIALOGUE || b->type == BlockType::PARAGRAPH) ++both;
  }
  if (both == 0) return 0.0;
  return util::round_half_even(static_cast<double>(dialogue) / static_cast<double>(both), 3);
}

ojson Book::stats() const {
  std::size_t with_text = 0, uncertain = 0;
  for (const Block* b : all_blocks()) {
    if (!b->text.empty()) ++with_text;
    if (b->is_uncertain()) ++uncertain;
  }
  ojson s = ojson::object();
  s["rozdziałów"] = chapters.size();
  // Counts every block with text, headings included, not just BlockType::PARAGRAPH.
  s["akapitów"] = with_text;
  s["znaków"] = char_count();
  s["słów"] = word_count();
  s["arkuszy_wydawniczych"] = sheets();
  s["udział_dialogów"] = dialogue_ratio();
  s["ostrzeżeń"] = warnings.size();
  s["bloków_niepewnych"] = uncertain;
  return s;
}

// ---------------------------------------------------------------------------------------------
// Heading and title recognition

// Ordinal words as chapters and parts are numbered in words ("Rozdział pierwszy", "Księga
// dwudziesta trzecia"), masculine and feminine.
#define TARVO_PORZADKOWY                                                                              \
  "(?:(?:dwudziest|trzydziest|czterdziest)[ya]\\s+)?"                                                  \
  "(?:pierwsz[ya]|drug[ia]|trzecia?|czwart[ya]|pi[ąa]t[ya]|sz[óo]st[ya]|si[óo]dm[ya]|[óo]sm[ya]|"      \
  "dziewi[ąa]t[ya]|dziesi[ąa]t[ya]|jedenast[ya]|dwunast[ya]|trzynast[ya]|czternast[ya]|pi[ęe]tnast[ya]|" \
  "szesnast[ya]|siedemnast[ya]|osiemnast[ya]|dziewi[ęe]tnast[ya]|dwudziest[ya]|trzydziest[ya]|"         \
  "czterdziest[ya]|ostatni[a]?)"

// Tried in this order, and the first match gives the confidence. The \b after a number keeps
// "Rozdział ciekawy" out, where "ci" would otherwise pass as a Roman numeral in the
// case-insensitive match. The last three rows respect case, so a lone "mix" is no numeral, while
// "XIV." scores 0.7 and "3. Powrót" 0.85.
const std::vector<ChapterPattern> CHAPTER_PATTERNS = {
    {"^\\s*rozdzia[łl]\\s+([IVXLCDM]+|\\d+|" TARVO_PORZADKOWY ")\\b", true, 0.95},
    {"^\\s*(?:cz[ęe][śs][ćc]|ksi[ęe]ga)\\s+([IVXLCDM]+|\\d+|" TARVO_PORZADKOWY ")\\b", true, 0.95},
    {"^\\s*(prolog|epilog|pos[łl]owie|przedmowa|wst[ęe]p|zako[nń]czenie|od autora|podzi[ęe]kowania|interludium)"
     "\\s*[.:]?\\s*$",
     true, 0.95},
    {"^\\s*(\\d{1,3})\\s*[.–—-]\\s+\\S.{0,60}$", false, 0.85},
    {"^\\s*([IVXLCDM]{1,7})\\s*\\.?\\s*$", false, 0.7},
    {"^\\s*(\\d{1,3})\\s*\\.?\\s*$", false, 0.7},
};
#undef TARVO_PORZADKOWY


// clean_title compares these with the lower-cased title, so entries must be lower case.
const std::vector<std::string_view> PLACEHOLDER_TITLES = {
    "untitled document", "bez tytułu", "nowy dokument", "dokument bez tytułu",
    "dokument",          "document",   "word document", "untitled",
};

namespace {

// Unicode White_Space, written out: PCRE2's \s leaves out U+0085 and differs between versions.
constexpr std::string_view kWhiteSpace =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}";

// Rewrites a pattern so its meaning does not hang on the engine's build options: \s and \S become
// the explicit white-space set, "." excludes only the line feed, "$" is the end of the text or a
// final line feed. \d, \w and \b are Unicode through UCP.
std::string portable(std::string_view pattern) {
  std::string out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // An escape is consumed as a pair, so "\." stays a literal dot and "\]" does not close a
    // class. Inside a class \s expands without brackets of its own, since the set is already open
    // there.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char n = pattern[++i];
      if (n == 's') {
        out += in_class ? std::string(kWhiteSpace) : "[" + std::string(kWhiteSpace) + "]";
      } else if (n == 'S' && !in_class) {
        out += "[^" + std::string(kWhiteSpace) + "]";
      } else {
        out += c;
        out += n;
      }
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      // A "]" or "^]" right after the opening bracket is literal.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (c == '.')
      out += "[^\\n]";
    else if (c == '$')
      out += "(?=\\n?\\z)";
    else
      out += c;
  }
  return out;
}

// `chapters` runs parallel to CHAPTER_PATTERNS: looks_like_chapter uses one index for both to pair
// a match with its confidence.
struct Compiled {
  std::vector<std::unique_ptr<util::Regex>> chapters;
  util::Regex scene{portable(SCENE_BREAK_PATTERN)};
  util::Regex dialogue{portable(DIALOGUE_START)};
  Compiled() {
    for (const auto& p : CHAPTER_PATTERNS)
      chapters.push_back(
          std::make_unique<util::Regex>(portable(p.pattern), p.ignore_case ? util::Regex::ICASE : util::Regex::NONE));
  }
};

// Built on the first call, not at program start: the constructor reads CHAPTER_PATTERNS, which
// must be initialised by then. C++ makes the initialisation of a local static thread-safe.
const Compiled& compiled() {
  static const Compiled c;
  return c;
}

bool at_start(const util::Regex& re, std::string_view text) {
  const auto m = re.search(text);
  return m && m->begin == 0;
}

// A roman numeral with a full stop or dash and a title, the way pattern 4 reads an arabic number;
// group 1 is the title.
const util::Regex& roman_title() {
  static const util::Regex re(portable("^\\s*[IVXLCDM]{1,7}\\s*[.–—-]\\s+(\\S.*)$"));
  return re;
}

// Running text that merely begins with "I. ": it goes on in lower case, ends like a sentence, or a
// word of two or more letters ends a sentence inside it ("J. Mincel" is an initial, "butelek? Nie"
// a boundary).
bool reads_as_sentences(std::string_view title) {
  static const util::Regex boundary(
      portable("\\p{L}{2}[.!?\\x{2026}]+[\"\\x{201D}\\x{AB}\\x{BB}]*\\s+[\\p{Lu}\\x{2013}\\x{2014}\\x{201E}\\x{BB}-]"));
  // front() and back() need a non-empty title; roman_title guarantees one, as its group starts
  // with \S.
  if (const char32_t first = util::to_u32(title).front(); util::is_lower(first)) return true;
  const char last = title.back();
  if (last == '.' && !util::ends_with(title, "…") && !util::ends_with(title, "..")) return true;
  if (last == ',' || last == ';' || last == ':') return true;
  return boundary.search(title).has_value();
}

// The optional 10 or 13 belongs to the label, so in "ISBN-13: 978-83-1234-567-8" group 1 starts at
// 978. The group begins and ends with a digit or X, which leaves outer spaces out.
const util::Regex& isbn_line() {
  static const util::Regex re(portable("^\\s*ISBN(?:[-‐ ]?1[03])?\\s*:?\\s*([0-9Xx](?:[0-9Xx ‐–-]*[0-9Xx])?)\\s*$"),
                              util::Regex::ICASE);
  return re;
}

}  // namespace

// Tests only the label and the count of digits, not the check digit; the number comes back as
// typed, hyphens included.
std::optional<std::string> isbn_in_line(std::string_view text) {
  const auto m = isbn_line().search(text);
  if (!m || m->begin != 0) return std::nullopt;
  std::string number = m->str(1);
  std::size_t digits = 0;
  for (char c : number)
    if ((c >= '0' && c <= '9') || c == 'X' || c == 'x') ++digits;
  if (digits != 10 && digits != 13) return std::nullopt;
  return number;
}

bool is_scene_break(std::string_view text) { return at_start(compiled().scene, text); }

bool starts_dialogue(std::string_view text) { return at_start(compiled().dialogue, text); }

ChapterGuess looks_like_chapter(std::string_view text, int max_len) {
  const std::string t = util::strip(text);
  // Measured in code points, so Polish letters, two bytes each in UTF-8, count once against
  // max_len.
  const std::size_t len = util::cp_length(t);
  if (t.empty() || static_cast<long long>(len) > max_len) return {};

  // An ISBN is metadata, whatever its capitals say.
  if (isbn_in_line(t)) return {};

  const Compiled& c = compiled();
  for (std::size_t i = 0; i < CHAPTER_PATTERNS.size(); ++i)
    if (at_start(*c.chapters[i], t)) return {true, CHAPTER_PATTERNS[i].confidence};

  if (const auto m = roman_title().search(t); m && m->begin == 0 && !reads_as_sentences(m->str(1))) return {true, 0.85};

  // A short line mostly in capitals, not ending like a sentence.
  std::size_t letters = 0, upper = 0;
  for (char32_t cp : util::to_u32(t)) {
    if (!util::is_letter(cp)) continue;
    ++letters;
    if (util::is_upper(cp)) ++upper;
  }
  // Comparing one byte is enough: the marks are ASCII, and the last byte of a multi-byte character
  // never is.
  const char last = t.back();
  const bool sentence_end = std::string_view(".!?,:;").find(last) != std::string_view::npos;
  // "WOJNA i POKÓJ" has 10 capitals among 11 letters, 0.91, and passes. Testing `letters` first
  // keeps a line of digits or asterisks from dividing by zero.
  if (letters > 0 && len < 60 && !sentence_end && static_cast<double>(upper) / static_cast<double>(letters) > 0.85)
    return {true, 0.75};
  return {};
}

// Only a match of the whole title counts as a placeholder: "Dokument" gives the fallback,
// "Dokument podróży" stays.
std::string clean_title(const std::optional<std::string>& raw, const std::string& fallback) {
  const std::string t = util::strip(raw.value_or(std::string()));
  if (t.empty()) return fallback;
  const std::string lower = util::to_lower(t);
  for (std::string_view p : PLACEHOLDER_TITLES)
    if (lower == p) return fallback;
  return t;
}

}  // namespace tarvo::core
