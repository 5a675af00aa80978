#pragma once
// The book model: the one in-memory form of a manuscript. Every importer builds it, every later
// step and writer reads it. Plain value types with public fields; copying a Book, Chapter or Block
// copies everything it owns (the page preview works on such a deep copy).
//
// Heading and title recognition, used by every importer, lives here too (end of this file).
#include "util/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::core {

// ---------------------------------------------------------------------------------------------
// Inline marks inside Block::text, footnote texts and table cells. Italic and bold marks come in
// pairs of the same kind (first opens, next closes); bold may enclose italic (03 02 text 02 03).
// The n-th PRZYPIS in a block's text refers to the n-th entry of its `przypisy` extra; an anchor
// without an entry prints nothing. A mark without a partner is dropped by every writer.
inline constexpr char KURSYWA = '\x02';
inline constexpr char POGRUBIENIE = '\x03';
inline constexpr char PRZYPIS = '\x04';

// Text without the three marks (manuscript checks, structure review).
std::string remove_marks(std::string_view text);
// Text without the italic and bold marks; footnote anchors stay (spelling, title comparison, TOC).
std::string remove_style_marks(std::string_view text);

// ---------------------------------------------------------------------------------------------
enum class BlockType {
  CHAPTER,      // "chapter": a heading; level 1 chapter, 2 sub-heading
  PART,         // "part": heading of a part of the book
  SCENE_BREAK,  // "scene": empty text
  PARAGRAPH,    // "para"
  DIALOGUE,     // "dialogue": opens with a dialogue dash
  QUOTE,        // "quote"
  VERSE,        // "verse"
  LIST_ITEM,    // "li"
  IMAGE,        // "image": empty text, the picture in `Block::ilustracja`
  TABLE,        // "table": rows in the extras (`wiersze`)
  PAGE_BREAK,   // "pagebreak": empty text
  TITLE_PAGE,   // "titlepage": text is the title; extras `autor`, `podtytul`
  COLOPHON,     // "colophon": lines joined by line feeds
  DEDYKACJA,    // "dedykacja"
  MOTTO,        // "motto": extra `autor`
  SPIS,         // "spis": extra `pozycje`
};

// All sixteen kinds in their defined order.
const std::vector<BlockType>& all_block_types();
// The stored value ("chapter", "li", "scene", "pagebreak", ...), what leaves the process.
std::string_view block_type_value(BlockType type);
// The kind whose stored value is `value` (exact, case-sensitive); nullopt for anything else.
std::optional<BlockType> block_type_from_value(std::string_view value);

// ---------------------------------------------------------------------------------------------
// Block extras (`Block::meta`): an ordered JSON object. The keys in use and their value forms:
//   przypisy      list of text (footnote texts in anchor order, may hold italic/bold marks)
//   przedtekst    true (only present when true): manuscript front matter
//   pogrubiony    true (only present when true): whole paragraph bold
//   wysrodkowany  true (only present when true): paragraph centred
//   wiersze       TABLE: list of rows, each a list of cell texts
//   odcisk        CHAPTER/PART: structure fingerprint (text)
//   podtytul      CHAPTER: chapter title standing under a chapter-number line;
//                 TITLE_PAGE: the book's subtitle
//   pagina        CHAPTER: running-head text kept when the heading text became a number
//   tytul_spisu   CHAPTER: title in the table of contents
//   nr_spisu      CHAPTER: whole number in the table of contents
//   pozycje       SPIS: list of [whole number, text] pairs (two-element lists)
//   autor         MOTTO: the motto's author (missing key: no author line); TITLE_PAGE: the book's
//                 author
// Whole numbers are stored as JSON integers, real numbers as JSON floats.

// The picture of an IMAGE block.
struct Ilustracja {
  std::string dane;         // the picture file's bytes
  std::string typ = "png";  // "png", "jpg" or "gif"
  int px_w = 0, px_h = 0;   // size in pixels; 0: unknown
  double szer_mm = 0;       // size in the manuscript, 2 decimals; 0 or less: not given
  double wys_mm = 0;
  std::string alt;     // description, may be empty
  std::string podpis;  // caption (with inline marks), empty at first

  bool operator==(const Ilustracja&) const = default;
};

// A JSON binary value holding `raw` bytes unchanged.
util::ojson bytes_value(std::string_view raw);
// Stores `raw` under `key` of `meta` as binary.
void set_bytes(util::ojson& meta, std::string_view key, std::string_view raw);
// The bytes stored under `key` (binary value); empty when the key is missing or not binary.
std::string get_bytes(const util::ojson& meta, std::string_view key);

// One unit of content. `type` is required.
struct Block {
  BlockType type;
  std::string text;                          // with inline marks
  int level = 1;                             // CHAPTER: <= 1 chapter heading, >= 2 sub-heading
  util::ojson meta = util::ojson::object();  // the extras, see above
  double confidence = 1.0;                   // below 0.8: uncertain
  std::vector<std::string> notes;            // Polish remarks explaining a guess (not footnotes)
  std::optional<Ilustracja> ilustracja;      // IMAGE: its picture; none: nothing to show

  // Fields in their order; a null `meta` becomes an empty object. Brace forms such as
  // {BlockType::PARAGRAPH, "tekst"} work; a bare kind does not convert to a Block implicitly.
  explicit Block(BlockType type);
  Block(BlockType type, std::string text, int level = 1, util::ojson meta = util::ojson::object(),
        double confidence = 1.0, std::vector<std::string> notes = {});

  // CHAPTER or PART.
  bool is_heading() const;
  // Below 0.8.
  bool is_uncertain() const;
  // The picture to show: an IMAGE block's picture with bytes; nullptr for anything else.
  const Ilustracja* obraz() const;
};

struct Chapter {
  std::string title;
  std::vector<Block> blocks;
  std::optional<int> number;  // reserved; nothing sets or reads it

  explicit Chapter(std::string title);
  Chapter(std::string title, std::vector<Block> blocks, std::optional<int> number = std::nullopt);

  // Sum of the code-point lengths of the blocks' text.
  std::size_t text_length() const;
};

struct Metadata {
  std::string title = "Bez tytułu";
  std::string author = "Autor nieznany";
  std::string subtitle;
  std::string publisher;
  std::string isbn;
  std::string language = "pl";
  std::string year;
  std::string description;
  std::string series;
  std::string rights;

  // Every non-empty field as name -> text, in field order.
  util::ojson as_dict() const;
};

// A metadata text as one clean line: line ends, tabs and runs of white space one space, other
// control characters dropped, trimmed, NFC.
std::string clean_meta_text(std::string_view raw);
// Every field of `m` through clean_meta_text; importers apply it to what they read.
void clean_metadata(Metadata& m);

// Characters per publisher's sheet (the Polish billing unit).
inline constexpr double ZNAKOW_NA_ARKUSZ = 40000.0;
// Blocks with a confidence below this count as uncertain.
inline constexpr double PROG_NIEPEWNOSCI = 0.8;

struct Book {
  Metadata meta;
  std::vector<Chapter> chapters;
  std::vector<Block> front_matter;
  std::vector<Block> back_matter;
  std::vector<std::string> warnings;
  // The importer's closing count of the chapters it found, also the last of `warnings`: a reader
  // that shows the count on its own leaves this entry out.
  std::string chapter_count_note;
  std::string source;  // path of the file the importer read; never opened again
  // The author was read from the manuscript's own text (a title block), not from its properties.
  bool autor_z_tekstu = false;

  // Front matter, then every chapter's blocks in order, then back matter. The list is new, the
  // blocks are the book's own: changing a block through a pointer changes the book.
  std::vector<Block*> all_blocks();
  std::vector<const Block*> all_blocks() const;

  // Code points of all texts, inline marks included.
  std::size_t char_count() const;
  // Maximal runs of non-white-space (Unicode White_Space, no-break spaces included); the marks
  // belong to the neighbouring word.
  std::size_t word_count() const;
  // char_count / 40000, rounded half-even to 2 decimals.
  double sheets() const;
  // DIALOGUE / (PARAGRAPH + DIALOGUE), rounded half-even to 3 decimals; 0.0 without either.
  double dialogue_ratio() const;
  // {"rozdziałów", "akapitów", "znaków", "słów", "arkuszy_wydawniczych", "udział_dialogów",
  //  "ostrzeżeń", "bloków_niepewnych"} in this order.
  util::ojson stats() const;
};

// Helpers shared by the counts (code points; invalid UTF-8 bytes count one each).
std::size_t text_length(std::string_view text);
std::size_t count_words(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Heading and title recognition, shared by every importer so a text is judged the same way
// whatever the manuscript's format. Plain text only, no state.

// At or above: a heading is accepted without a layout hint.
inline constexpr double CONF_STANDALONE = 0.9;
// At or above: a heading is accepted only with a layout hint (empty paragraph before, bigger or
// bold font).
inline constexpr double CONF_NEEDS_HINT = 0.65;

struct ChapterPattern {
  std::string_view pattern;  // as written; compiled with the semantics described below
  bool ignore_case;
  double confidence;
};
// Tried in order; the first match decides.
extern const std::vector<ChapterPattern> CHAPTER_PATTERNS;

// Lower-case titles that word processors insert by themselves.
extern const std::vector<std::string_view> PLACEHOLDER_TITLES;

// The two line patterns as written; match them at the start of a text with the matchers below,
// which compile them once. \s is Unicode white space (U+0085 and the no-break spaces included),
// \d any decimal digit, \w any letter or number or "_", "." anything but a line feed, and "$" the
// end of the text or a final line feed.
inline constexpr std::string_view SCENE_BREAK_PATTERN = "^\\s*([*#•~_•⁂]\\s*){1,7}$|^\\s*[-–—]{3,}\\s*$";
inline constexpr std::string_view DIALOGUE_START = "^\\s*[‒–—―−-]\\s*(?=[\\w„»\"'(])";

// True when `text` is a scene-break line.
bool is_scene_break(std::string_view text);
// True when `text` opens a dialogue (a dash, optional space, then a letter, digit, _, „ » " ' or ().
bool starts_dialogue(std::string_view text);

struct ChapterGuess {
  bool is_heading = false;
  double confidence = 0.0;  // 0.0 whenever is_heading is false
  bool operator==(const ChapterGuess&) const = default;
};
// Does the line look like a chapter heading? Confidence 0.95, 0.85, 0.75 or 0.7 when it does.
// After the patterns, a roman numeral (1-7 upper-case letters) with a full stop or dash and a title
// gives 0.85 unless the title reads as sentences; an ISBN line is never a heading.
ChapterGuess looks_like_chapter(std::string_view text, int max_len = 90);

// The number of a line that is nothing but an ISBN ("ISBN 978-83-…", "ISBN-10: 83-…"), as written;
// none when the line holds anything else or the number has neither 10 nor 13 digits.
std::optional<std::string> isbn_in_line(std::string_view text);

// The stored title stripped, or `fallback` when it is absent, blank or a placeholder.
std::string clean_title(const std::optional<std::string>& raw, const std::string& fallback);

}  // namespace tarvo::core
