/*
 * Checks the way from the raw bytes of a text or Markdown manuscript to a finished Book.
 * detect_encoding names a code page, decode_strict tries one, read_text turns a file into UTF-8
 * with notes about the encoding, and import_txt builds chapters, blocks, metadata and warnings
 * from that. Helpers at the top make the input by running the decoder backwards and flatten a Book
 * into lines that can be compared whole. The tests share only one constant sample; each that needs
 * files makes its own directory. Polish notes and warnings are compared word for word, so a change
 * of wording in the importer must be made here too.
 */
#include "core/importers/txt_in.hpp"
#include "core/importers/txt_in_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "util/files.hpp"
#include "util/text.hpp"

using namespace tarvo;
using namespace tarvo::core;
using namespace tarvo::core::importers;

namespace {

// Must already be in the form read_text returns, with "\n" line ends and composed letters, because
// the result is compared with it unchanged. Every character must also exist in all four
// single-byte code pages used below. That is why the dialogue has a hyphen: Latin-2 has no em
// dash.
const std::string kPolish =
    "Zażółć gęślą jaźń.\n\nŚpiący Łukasz źle ćwiczył, a Ńa i Óla liczyły ąę.\n\n- Żegnaj - rzekł.\n";

// Encodes UTF-8 text into a single-byte code page by inverting the decoder.
std::string encode_single(const std::string& utf8, std::string_view enc) {
  // Maps each character back to its byte. In cp1250, for instance, byte 0xB9 decodes to "ą", so
  // "ą" is stored with 0xB9.
  std::map<char32_t, char> back;
  for (int b = 0; b < 256; ++b) {
    auto d = decode_strict(std::string(1, static_cast<char>(b)), enc);
    // Bytes the code page leaves undefined decode to nothing and get no entry. If two bytes gave
    // the same character, the higher one would win.
    if (d) back[util::to_u32(*d)[0]] = static_cast<char>(b);
  }
  std::string out;
  // at() throws std::out_of_range for a character the code page lacks, so an unsuitable sample
  // ends the test instead of losing letters silently.
  for (char32_t c : util::to_u32(utf8)) out += back.at(c);
  return out;
}

// Writes no byte order mark; callers put "\xFF\xFE" or "\xFE\xFF" in front to match the order they
// ask for.
std::string utf16(const std::string& utf8, bool big) {
  std::string out;
  for (char32_t c : util::to_u32(utf8)) {
    // Adds one 16-bit unit as two bytes. The letter "a" is 0x0061, so it becomes 00 61 in
    // big-endian order and 61 00 in little-endian.
    auto unit = [&](char16_t u) {
      char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
      out += big ? hi : lo;
      out += big ? lo : hi;
    };
    // Characters above U+FFFF need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its upper
    // bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
    if (c >= 0x10000) {
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Gives a test its own directory. The paths write() returns lie inside it, so the object must be
// kept as long as they are read. Loops write the same name again and expect to read the new
// content.
struct Files {
  util::TempDir dir;
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    auto p = dir.path() / name;
    util::write_atomic(p, bytes);
    return p;
  }
};

// Flattens a book so that one comparison covers chapter titles, block types, heading levels, text
// and confidence. A certain level-1 heading reads "chapter1 A", a guessed one "chapter1 ROZDZIAŁ I
// @0.95", and a scene break, which has no text, just "scene".
std::vector<std::string> outline(const Book& book) {
  std::vector<std::string> out;
  for (const Chapter& c : book.chapters) {
    out.push_back("== " + c.title);
    for (const Block& b : c.blocks) {
      std::string s = std::string(block_type_value(b.type));
      // Only the CHAPTER type shows its level, so a part heading prints as plain "part".
      if (b.type == BlockType::CHAPTER) s += std::to_string(b.level);
      if (!b.text.empty()) s += " " + b.text;
      // to_string gives six decimals, and the first four characters are kept: 0.95 becomes
      // "0.950000" and then "0.95". Digits past the second decimal are cut, not rounded.
      if (b.confidence != 1.0) s += " @" + std::to_string(b.confidence).substr(0, 4);
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace

TEST(TxtIn, ByteOrderMarks) {
  // The first literal is written in two pieces because "\xBF" directly followed by "abc" would be
  // read as one longer hex escape. The last case needs its length of 4, since its zero bytes would
  // end a plain C string. Those four bytes are also the UTF-32 little-endian mark, and the test
  // settles them as UTF-16.
  struct Case {
    std::string data, encoding, note;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "abc",
       "utf-8-sig", "BOM UTF-8"},
      {"\xFF\xFE" + utf16("abc", false), "utf-16", "BOM UTF-16"},
      {"\xFE\xFF" + utf16("abc", true), "utf-16", "BOM UTF-16"},
      {std::string("\xFF\xFE\x00\x00", 4), "utf-16", "BOM UTF-16"},
  };
  for (const Case& c : cases) {
    EncodingGuess g = detect_encoding(c.data);
    EXPECT_EQ(g.encoding, c.encoding);
    EXPECT_EQ(g.confidence, 1.0);
    EXPECT_EQ(g.notes, std::vector<std::string>{c.note});
  }
}

TEST(TxtIn, EveryEncodingReadsTheSameText) {
  Files f;
  // A byte order mark makes the encoding certain, hence 100; the files without one are recognised
  // by their letters and get 95. The same text must come back from all of them, so a mark may not
  // stay in the text.
  struct Case {
    std::string name, bytes, encoding;
    int percent;
  } cases[] = {
      {"utf8.txt", kPolish, "utf-8", 95},
      {"bom.txt", "\xEF\xBB\xBF" + kPolish, "utf-8-sig", 100},
      {"le.txt", "\xFF\xFE" + utf16(kPolish, false), "utf-16", 100},
      {"be.txt", "\xFE\xFF" + utf16(kPolish, true), "utf-16", 100},
      {"cp1250.txt", encode_single(kPolish, "cp1250"), "cp1250", 95},
      {"latin2.txt", encode_single(kPolish, "iso-8859-2"), "iso-8859-2", 95},
      {"cp852.txt", encode_single(kPolish, "cp852"), "cp852", 95},
      {"mac.txt", encode_single(kPolish, "mac_latin2"), "mac_latin2", 95},
  };
  for (const Case& c : cases) {
    DecodedText t = read_text(f.write(c.name, c.bytes));
    EXPECT_EQ(t.text, kPolish) << c.name;
    // Stops here when there are no notes, because the next check reads the first one.
    ASSERT_FALSE(t.notes.empty());
    EXPECT_EQ(t.notes[0], "kodowanie: " + c.encoding + " (pewność " + std::to_string(c.percent) + "%)") << c.name;
    // uchardet's names mean the same encodings as the candidates': it agrees, so no second note.
    if (c.percent == 95) { EXPECT_EQ(t.notes.size(), 1u) << c.name << ": " << t.notes.back(); }
  }
}

// Passes the detector's guess as the second argument, so the result depends on the scoring and the
// mapping of names and not on what uchardet says about such short samples.
TEST(TxtIn, DetectorNamesMeanTheCandidates) {
  const std::string utf8 = "Zażółć gęślą jaźń, a potem idź spać.";
  const std::string cp1250 = encode_single("Śląsk, źrebię i świeży żółw.", "cp1250");
  struct Case {
    std::string data, guess, encoding;
    std::vector<std::string> notes;
  } cases[] = {
      {utf8, "UTF-8", "utf-8", {}},
      {"Just ASCII.\n", "ASCII", "utf-8", {}},
      {cp1250, "WINDOWS-1250", "cp1250", {}},
      {encode_single("Żółw", "iso-8859-2"), "ISO-8859-2", "iso-8859-2", {}},
      {encode_single("Żółw i ćma", "cp852"), "IBM852", "cp852", {}},
      {encode_single("Żółw i ćma", "mac_latin2"), "MAC-CENTRALEUROPE", "mac_latin2", {}},
      // A real disagreement still gives the note, with the detector's name as it said it.
      {cp1250, "ISO-8859-2", "cp1250", {"uchardet sugerował ISO-8859-2, test diakrytyków wskazał cp1250"}},
      {utf8, "KOI8-R", "utf-8-sig", {"uchardet sugerował KOI8-R, test diakrytyków wskazał utf-8-sig"}},
  };
  // The same UTF-8 sample gives "utf-8" when the guess is UTF-8 and "utf-8-sig" when it is KOI8-R.
  // A guess that names a candidate thus also decides between two candidates that read the bytes
  // alike.
  for (const Case& c : cases) {
    EncodingGuess g = detect_encoding(c.data, c.guess);
    EXPECT_EQ(g.encoding, c.encoding) << c.guess;
    EXPECT_EQ(g.notes, c.notes) << c.guess;
  }
  // A name with no matching candidate comes back as it was, so a note can still quote it.
  EXPECT_EQ(_nazwa_kandydata("GB18030"), "GB18030");
}

TEST(TxtIn, TheDetectorsGuessStandsUnlessClearlyBeaten) {
  std::string utf8 = "Zażółć gęślą jaźń, a potem idź spać.";
  EncodingGuess exact = detect_encoding(utf8, "utf-8");
  EXPECT_EQ(exact.encoding, "utf-8");
  EXPECT_EQ(exact.confidence, 0.95);
  EXPECT_TRUE(exact.notes.empty());
  // An empty guess counts as "utf-8", which then has to be beaten like any other.
  EXPECT_EQ(detect_encoding(utf8, "").encoding, "utf-8");

  // Letters that Latin-2 and Windows-1250 encode alike: a guess of either stands.
  std::string shared = encode_single("Żółw gęgał, ćma żuła", "cp1250");
  // The same bytes are read as Latin-2 or Windows-1250 depending only on the guess. No note is
  // added, since the scores do not contradict either answer.
  EXPECT_EQ(detect_encoding(shared, "iso-8859-2").encoding, "iso-8859-2");
  EXPECT_EQ(detect_encoding(shared, "iso-8859-2").notes.size(), 0u);
  EXPECT_EQ(detect_encoding(shared, "WINDOWS-1250").encoding, "cp1250");
  // A guess that does not even decode is replaced.
  EncodingGuess broken = detect_encoding(encode_single("Ślązak", "cp1250") + "\x81", "cp1250");
  // Byte 0x81 has no meaning in cp1250, so strict decoding of the guess fails. Which candidate
  // replaces it is left open, but the change must leave exactly one note.
  EXPECT_NE(broken.encoding, "cp1250");
  EXPECT_EQ(broken.notes.size(), 1u);
}

TEST(TxtIn, DetectionEdgeCases) {
  // ASCII only: every candidate scores 0 at best, and uchardet's "ASCII" is UTF-8.
  EncodingGuess ascii = detect_encoding("Just plain ASCII text, nothing more.\n");
  EXPECT_EQ(ascii.encoding, "utf-8");
  EXPECT_TRUE(ascii.notes.empty());
  // Without Polish letters nothing confirms the choice, so the confidence is 0.6 and not the 0.95
  // given to text whose diacritics were recognised.
  EXPECT_EQ(ascii.confidence, 0.6);
  // An empty file: no guess means "utf-8", and nothing beats it by more than 1.
  EncodingGuess empty = detect_encoding("");
  EXPECT_EQ(empty.encoding, "utf-8");
  EXPECT_EQ(empty.confidence, 0.6);
  EXPECT_TRUE(empty.notes.empty());

  // Strict decoding: undefined cp1250 bytes, bad UTF-8, odd UTF-16.
  EXPECT_FALSE(decode_strict("a\x81z", "cp1250"));
  // The letter "ą" is 0xB9 in Windows-1250 and 0xB1 in Latin-2. Differences like this one let the
  // diacritics tell the two code pages apart.
  EXPECT_EQ(*decode_strict("\xB9", "cp1250"), "ą");
  EXPECT_EQ(*decode_strict("\xB1", "iso-8859-2"), "ą");
  // Latin-2 has a meaning for each byte, with 0x80 to 0x9F as control characters, so strict
  // decoding cannot rule it out the way it rules out cp1250.
  EXPECT_EQ(*decode_strict("\x80", "iso-8859-2"), "\xC2\x80");
  EXPECT_FALSE(decode_strict("\xC3", "utf-8"));
  EXPECT_FALSE(decode_strict("\xED\xA0\x80", "utf-8"));  // a surrogate
  // Three bytes cannot be split into 16-bit units, so strict UTF-16 refuses them.
  EXPECT_FALSE(decode_strict("abc", "utf-16"));
  // Only "utf-8-sig" takes the mark off. Plain "utf-8" keeps it as the character U+FEFF, so the
  // choice between the two names changes the text.
  EXPECT_EQ(*decode_strict("\xEF\xBB\xBFx", "utf-8-sig"), "x");
  EXPECT_EQ(*decode_strict("\xEF\xBB\xBFx", "utf-8"), "\xEF\xBB\xBFx");
}

TEST(TxtIn, LineEndsComposedLettersAndDamage) {
  Files f;
  // "\r\n" has to be taken as a pair before a lone "\r" is; otherwise each Windows line end would
  // become two and make false blank lines, which separate paragraphs.
  EXPECT_EQ(read_text(f.write("crlf.txt", "a\r\nb\rc\n\r\nd")).text, "a\nb\nc\n\nd");
  // Decomposed letters come back composed (but they did not count as diacritics).
  EXPECT_EQ(read_text(f.write("nfd.txt", "Z\xCC\x87o\xCC\x81\xC5\x82w")).text, "Żółw");
  // UTF-16 with a mark and an odd number of bytes: the last byte becomes one U+FFFD.
  EXPECT_EQ(read_text(f.write("odd.txt", "\xFF\xFE" + utf16("ab", false) + "x")).text, "ab\xEF\xBF\xBD");
  // Bad UTF-8 after a UTF-8 mark never stops the reading.
  EXPECT_EQ(read_text(f.write("bad.txt", "\xEF\xBB\xBFok\xC3(")).text, "ok\xEF\xBF\xBD(");
  // A missing file is an error and must not pass for an empty text.
  EXPECT_THROW(read_text(f.dir.path() / "brak.txt"), util::FileError);
}

// Shows how the chapter level is chosen from the headings present. In these cases it is the
// highest level used at least twice, or the level of the only heading. Headings at that level or
// above open a chapter, and those below stay inside one as "chapter2". The level is relative: when
// chapters open at "##", such a heading still prints as "chapter1". Text before the first chapter
// goes to a chapter called "Początek".
TEST(TxtIn, MarkdownHeadingsAndChapterLevel) {
  Files f;
  // The last case covers lines that only resemble headings: seven "#" signs are plain text, a lone
  // "#" is a scene break like "***" and "---", and a list item is read as dialogue because of its
  // leading dash.
  struct Case {
    std::string text;
    std::vector<std::string> outline;
  } cases[] = {
      {"# A\n\nTekst a.\n\n# B\n\nTekst b.\n",
       {"== A", "chapter1 A", "para Tekst a.", "== B", "chapter1 B", "para Tekst b."}},
      // One level-1 heading and two level-2 headings: chapters open at level 2.
      {"# Tom\n\n## Jeden\n\nx\n\n## Dwa\n\ny\n",
       {"== Tom", "chapter1 Tom", "== Jeden", "chapter1 Jeden", "para x", "== Dwa", "chapter1 Dwa", "para y"}},
      {"Na początek.\n\n### Jedyny\n\nTekst.\n",
       {"== Początek", "para Na początek.", "== Jedyny", "chapter1 Jedyny", "para Tekst."}},
      // Levels 2 and 3 each twice: level 3 becomes a sub-heading.
      {"## A\n\n### a1\n\n### a2\n\n## B\n\ntekst\n",
       {"== A", "chapter1 A", "chapter2 a1", "chapter2 a2", "== B", "chapter1 B", "para tekst"}},
      // A sub-heading before any chapter heading stays in "Początek".
      {"## wcześniej\n\n# A\n\nx\n\n# B\n\ny\n",
       {"== Początek", "chapter2 wcześniej", "== A", "chapter1 A", "para x", "== B", "chapter1 B", "para y"}},
      // A heading glued to the next line: not counted, but one heading of both lines.
      {"# Tytuł\nciąg dalszy\n\n# A\n\nx\n\n# B\n\ny\n",
       {"== Tytuł ciąg dalszy", "chapter1 Tytuł ciąg dalszy", "== A", "chapter1 A", "para x", "== B", "chapter1 B",
        "para y"}},
      {"####### siedem\n\n#\n\n***\n\n---\n\n- lista\n",
       {"== Początek", "para ####### siedem", "scene", "scene", "scene", "dialogue - lista"}},
  };
  for (const Case& c : cases) {
    Book b = import_txt(f.write("t.md", c.text));
    EXPECT_EQ(outline(b), c.outline) << c.text;
  }
}

TEST(TxtIn, GuessedHeadingsDialogueAndParagraphs) {
  Files f;
  // Begins like a chapter heading but is too long for one, so it has to come out as a paragraph.
  std::string long_line = "Rozdział 1 " + std::string(80, 'x');  // 91 characters
  std::string text =
      "ROZDZIAŁ I\n\nTekst\nw dwóch wierszach.\n\nRozdział 3\n\n1. Wstęp\n\n1. Kupić mleko\n\n— NIE\n\n"
      "— Tak — rzekł.\n\n" +
      long_line + "\n";
  Book b = import_txt(f.write("Moja_powiesc.txt", text));
  // With no title block in the text, the title comes from the file name: the extension goes and
  // the underscore becomes a space. The author falls back to a fixed phrase.
  EXPECT_EQ(b.meta.title, "Moja powiesc");
  EXPECT_EQ(b.meta.author, "Autor nieznany");
  EXPECT_TRUE(b.front_matter.empty());
  // Confidence depends on the form of the line: 0.95 for "Rozdział" or "ROZDZIAŁ" with a number,
  // 0.85 for a number and a period before text, 0.75 for a line in capitals. Capitals win over the
  // opening dash, so "— NIE" is a heading while "— Tak — rzekł." is dialogue. The two-line
  // paragraph is joined with a space.
  EXPECT_EQ(outline(b), (std::vector<std::string>{
                            "== ROZDZIAŁ I", "chapter1 ROZDZIAŁ I @0.95", "para Tekst w dwóch wierszach.",
                            "== Rozdział 3", "chapter1 Rozdział 3 @0.95", "== 1. Wstęp", "chapter1 1. Wstęp @0.85",
                            "== 1. Kupić mleko", "chapter1 1. Kupić mleko @0.85", "== — NIE", "chapter1 — NIE @0.75",
                            "dialogue — Tak — rzekł.", "para " + long_line}));
  EXPECT_EQ(b.chapters[0].blocks[0].notes, std::vector<std::string>{"nagłówek rozpoznany heurystycznie"});
  // The whole list is compared, which also proves that a text with blank lines gets no warning
  // about missing ones.
  EXPECT_EQ(b.warnings, std::vector<std::string>{"kodowanie: utf-8 (pewność 95%)"});
}

// The UTF-8 mark in the first file settles the encoding, so pairs such as C2 85 are sure to reach
// the cleaning step as one control character each.
TEST(TxtIn, ControlCharactersAreDroppedAndNothingElse) {
  Files f;
  // DEL and the C1 controls go with the C0 ones; the no-break space (U+00A0) just after them stays.
  Book b =
      import_txt(f.write("sterujace.txt", "\xEF\xBB\xBFPrzed\x7Fpo\xC2\x85i\xC2\x80z\xC2\x9F\xC2\xA0tak\x01\x1B.\n"));
  ASSERT_EQ(b.chapters.size(), 1u);
  ASSERT_EQ(b.chapters[0].blocks.size(), 1u);
  EXPECT_EQ(b.chapters[0].blocks[0].text, "Przedpoiz\u00A0tak.");
  // Latin-2 reads bytes 0x80-0x9F as C1 controls (0x81 and 0x90 mean nothing in Windows-1250).
  Book l2 = import_txt(f.write("latin2.txt", encode_single("Żółw gęślą jaźń", "iso-8859-2") + "\x81\x90!\n"));
  // The two added bytes rule out Windows-1250, so Latin-2 is chosen. Its reading turns them into
  // controls, and these must then vanish from the paragraph.
  EXPECT_EQ(l2.warnings.front(), "kodowanie: iso-8859-2 (pewność 95%)");
  EXPECT_EQ(l2.chapters[0].blocks[0].text, "Żółw gęślą jaźń!");
}

TEST(TxtIn, WithoutBlankLinesEveryLineIsAParagraph) {
  Files f;
  Book b = import_txt(f.write("wiersze.txt", "Pierwszy.\n  Drugi.  \r\n\x02Trzeci\x03.\n"));
  // Spaces around a line and control characters inside it go, and the line keeps its own
  // paragraph.
  EXPECT_EQ(outline(b), (std::vector<std::string>{"== Początek", "para Pierwszy.", "para Drugi.", "para Trzeci."}));
  // The order of warnings matters here: the note on encoding comes first and remarks on the
  // structure of the text follow.
  EXPECT_EQ(b.warnings.back(), "Plik bez pustych wierszy — każdy wiersz potraktowano jako akapit.");
  EXPECT_TRUE(util::starts_with(b.warnings.front(), "kodowanie: "));

  // An empty file gives a book without chapters and no exception. It has no blank line either, so
  // it gets the warning as well.
  Book empty = import_txt(f.write("pusty.txt", ""));
  EXPECT_TRUE(empty.chapters.empty());
  EXPECT_EQ(empty.warnings,
            (std::vector<std::string>{"kodowanie: utf-8 (pewność 60%)",
                                      "Plik bez pustych wierszy — każdy wiersz potraktowano jako akapit."}));
  // A line of spaces counts as blank, so the warning is not given. No chapter "Początek" appears,
  // because there is no block to put in it.
  Book blank = import_txt(f.write("puste.txt", "\n\n  \n\n"));
  EXPECT_TRUE(blank.chapters.empty());
  // Only the note of reading: uchardet's "ASCII" is the UTF-8 the scores agree with.
  EXPECT_EQ(blank.warnings, std::vector<std::string>{"kodowanie: utf-8 (pewność 60%)"});
  EXPECT_EQ(blank.source, (f.dir.path() / "puste.txt").string());
}

TEST(TxtIn, ANovelWithRomanNumberedChaptersAndAnIsbnLine) {
  const std::filesystem::path lalka = std::filesystem::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  // The novel is read from the corpus directory, and the test is skipped, not failed, where that
  // file is absent.
  if (!std::filesystem::exists(lalka)) GTEST_SKIP() << "no corpus";
  const std::string text = util::read_file(lalka);
  const std::vector<std::string> titles = {
      "I. Jak wygląda firma J. Mincel i S. Wokulski przez szkło butelek?",
      "II. Rządy starego subiekta",
      "III. Pamiętnik starego subiekta",
      "IV. Powrót",
      "V. Demokratyzacja pana i marzenia panny z towarzystwa",
      "VI. W jaki sposób nowi ludzie ukazują się nad starymi horyzontami",
      "VII. Gołąb wychodzi na spotkanie węża",
      "VIII. Medytacje",
      "IX. Kładki, na których spotykają się ludzie różnych światów",
      "X. Pamiętnik starego subiekta",
  };
  // The same manuscript as plain text and as Markdown with "#" before each chapter line.
  std::string markdown;
  for (const std::string& line : util::split(text, "\n")) {
    // The whole line must equal a title. A stray space or "\r" at its end would leave the heading
    // without "#" in the Markdown copy.
    const bool heading = std::find(titles.begin(), titles.end(), line) != titles.end();
    markdown += (heading ? "# " : "") + line + "\n";
  }
  Files f;
  // Both files go through the same checks, so headings guessed from Roman numerals must match
  // headings marked with "#" in number, order and text.
  for (const auto& path : {f.write("lalka.txt", text), f.write("lalka.md", markdown)}) {
    const Book b = import_txt(path);
    std::vector<std::string> headings;
    for (const Chapter& c : b.chapters)
      for (const Block& bl : c.blocks)
        if (bl.is_heading()) headings.push_back(bl.text);
    EXPECT_EQ(headings, titles) << path;
    // The title block names the book and leaves the body: ten chapters, the first one first.
    EXPECT_EQ(b.meta.title, "Lalka") << path;
    EXPECT_EQ(b.meta.author, "Bolesław Prus") << path;
    EXPECT_EQ(b.chapters.size(), 10u) << path;
    EXPECT_TRUE(b.chapters.front().blocks.front().is_heading()) << path;
    EXPECT_EQ(b.meta.isbn, "978-83-288-2673-1") << path;
    // The number now lives in the metadata, so the line that carried it may not be printed in the
    // body as well.
    for (const Block* bl : b.all_blocks()) EXPECT_EQ(bl->text.find("ISBN"), std::string::npos) << path;
  }
}

TEST(TxtIn, AnIsbnLineIsTheBooksNumberOnlyWhenItIsValid) {
  Files f;
  // The first valid number is taken and leaves the text; a second one, and one whose check digit
  // is wrong, stay paragraphs, never headings.
  Book b = import_txt(f.write("k.txt",
                              "ISBN 978-83-288-2673-2\n\nISBN 83-7181-510-7\n\nRozdział 1\n\nTekst.\n\n"
                              "ISBN 978-83-288-2673-1\n"));
  // A ten-digit number is stored in its thirteen-digit form. With 978 in front and weights 1 and 3
  // in turn, the digits 978837181510 sum to 128, so the new check digit is 2 and replaces the old
  // 7.
  EXPECT_EQ(b.meta.isbn, "978-83-7181-510-2");
  // The line with the wrong check digit opens "Początek" as a paragraph, the valid one after it is
  // gone, and the later valid one stays where it stood.
  EXPECT_EQ(outline(b),
            (std::vector<std::string>{"== Początek", "para ISBN 978-83-288-2673-2", "== Rozdział 1",
                                      "chapter1 Rozdział 1 @0.95", "para Tekst.", "para ISBN 978-83-288-2673-1"}));
}

TEST(TxtIn, TheTitleFromTheFileNameIsOneCleanLine) {
  Files f;
  Book b = import_txt(f.write("Tytu\x01l_z\rpowrotem\x1b[31m.txt", "Tekst.\n"));
  // The controls 0x01 and 0x1B are dropped, while "\r" and the underscore each become a space. The
  // printable "[31m" after the escape character is ordinary text and stays.
  EXPECT_EQ(b.meta.title, "Tytul z powrotem[31m");
}

TEST(TxtIn, VerseKeepsEveryLineAndStanzasStayApart) {
  Files f;
  // Two poems: a title line before each, a motto with its signature, stanzas a block each.
  const std::string poems =
      "Romantyczność\n\nMethinks, I see... Where?\nIn my mind's eyes.\n\nShakespeare\n\n"
      "Słuchaj dzieweczko!\nOna nie słucha.\nTo dzień biały! to miasteczko!\nPrzy tobie nie ma żywego ducha,\n\n"
      "To jak martwa opoka\nNie zwróci w stronę oka,\nTo strzela wkoło oczyma,\n\n"
      "Świteź\n\nDo Michała Wereszczaki\n\nKtokolwiek będziesz w Nowogródzkiej stronie,\nDo Płużyn ciemnego boru\n"
      "Wjechawszy, pomnij zatrzymać twe konie,\nBy się przypatrzyć jezioru.\n";
  // Poems must give the same outline under either extension.
  for (const char* name : {"ballady.txt", "ballady.md"}) {
    const Book b = import_txt(f.write(name, poems));
    // Each stanza is one block with its line breaks inside, so an entry here may span several
    // lines. Only the line that names a poem opens a chapter; the signature under the motto and
    // the dedication are just as short but stay paragraphs.
    EXPECT_EQ(outline(b), (std::vector<std::string>{
                              "== Romantyczność", "chapter1 Romantyczność @0.85",
                              "para Methinks, I see... Where?\nIn my mind's eyes.", "para Shakespeare",
                              "para Słuchaj dzieweczko!\nOna nie słucha.\nTo dzień biały! to miasteczko!\nPrzy tobie "
                              "nie ma żywego ducha,",
                              "para To jak martwa opoka\nNie zwróci w stronę oka,\nTo strzela wkoło oczyma,",
                              "== Świteź", "chapter1 Świteź @0.85", "para Do Michała Wereszczaki",
                              "para Ktokolwiek będziesz w Nowogródzkiej stronie,\nDo Płużyn ciemnego boru\n"
                              "Wjechawszy, pomnij zatrzymać twe konie,\nBy się przypatrzyć jezioru."}))
        << name;
  }

  // Prose wrapped by hand is joined; a verse quotation inside it keeps its lines.
  const std::string wrapped =
      "To jest akapit prozy złamany ręcznie na szerokości mniej więcej\nsiedemdziesięciu znaków, "
      "jak to robią stare edytory tekstu i poczta\nelektroniczna, więc jego wiersze trzeba złączyć.\n\n"
      "Drugi akapit też jest złamany ręcznie na podobnej szerokości, aby\nsprawdzić, że i on staje się "
      "jednym akapitem w książce, a nie kilkoma\nwierszami jak w poezji.\n\n"
      "Trzeci akapit, znów złamany ręcznie, dopełnia próbkę tekstu, na\nktórej liczy się szerokość, do "
      "której sięgają dłuższe wiersze w pliku\ntekstowym.\n\n"
      "Nie budźcie ich, aż ciemność się odmieni,\nPrzeklęty mrok,\nNie budźcie ich w tę smutną noc,\nW ten chłód.\n";
  const Book p = import_txt(f.write("proza.txt", wrapped));
  ASSERT_EQ(p.chapters.size(), 1u);
  ASSERT_EQ(p.chapters[0].blocks.size(), 4u);
  // The first three blocks are wrapped prose and may hold no line break. Their lines run to a
  // common width, the first having 63 characters, while the longest line of the verse quotation
  // has 41.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.chapters[0].blocks[i].text.find('\n'), std::string::npos) << i;
  EXPECT_EQ(p.chapters[0].blocks[3].text,
            "Nie budźcie ich, aż ciemność się odmieni,\nPrzeklęty mrok,\nNie budźcie ich w tę smutną noc,\nW ten chłód.");

  // The answer that the book is poetry keeps the lines of a block that alone would read as prose.
  const std::string two = "Tekst\nw dwóch wierszach.\n\nDalej.\n";
  EXPECT_EQ(import_txt(f.write("dwa.txt", two)).chapters[0].blocks[0].text, "Tekst w dwóch wierszach.");
  // The second argument says that the book is poetry and overrides the guess made for each block.
  EXPECT_EQ(import_txt(f.write("dwa.txt", two), true).chapters[0].blocks[0].text, "Tekst\nw dwóch wierszach.");
}

TEST(TxtIn, PlainTextHeadingForms) {
  Files f;
  // The negative cases start like headings but go on as ordinary text: a longer word that begins
  // with "Rozdział" or "Księga", "Część" without an ordinal after it, and a number with no period
  // before the words.
  struct Case {
    std::string line;
    bool heading;
  } cases[] = {
      {"Rozdział pierwszy", true},     {"ROZDZIAŁ PIERWSZY", true},     {"Rozdział dwudziesty trzeci", true},
      {"Rozdział I", true},            {"Rozdział 12", true},           {"Księga pierwsza", true},
      {"Część pierwsza", true},        {"CZĘŚĆ DRUGA", true},           {"Część pierwsza. Szklane domy", true},
      {"1.", true},                    {"1", true},                     {"IV.", true},
      {"I. Tytuł", true},              {"Interludium", true},           {"Prolog", true},
      {"Rozdziałów było wiele.", false}, {"Część rzeczy zginęła w pożarze.", false},
      {"Księgarnia była zamknięta", false}, {"12 krzeseł stało w rzędzie.", false},
  };
  for (const Case& c : cases) {
    // The line stands between two sentences. At the very top a short line could be taken for the
    // title block and leave the body.
    const Book b = import_txt(f.write("n.txt", "Wstęp do książki ma zdanie.\n\n" + c.line + "\n\nTekst rozdziału.\n"));
    bool found = false;
    for (const Chapter& ch : b.chapters)
      for (const Block& bl : ch.blocks) found = found || (bl.is_heading() && bl.text == c.line);
    // The heading must hold the whole line, so "Część pierwsza. Szklane domy" may not be cut at
    // the period.
    EXPECT_EQ(found, c.heading) << c.line;
  }

  // A part that holds chapters is the part level, a chapter of its own; a part without chapters
  // under it is a chapter.
  const Book parts = import_txt(f.write("czesci.txt",
                                        "Część pierwsza. Szklane domy\n\nRozdział pierwszy\n\nTekst a.\n\n"
                                        "Rozdział drugi\n\nTekst b.\n\nCzęść druga\n\nRozdział trzeci\n\nTekst c.\n"));
  // Chapters under the second part are not nested in it: parts and chapters follow one another in
  // a single list, and the part's own chapter holds only its heading.
  EXPECT_EQ(outline(parts),
            (std::vector<std::string>{"== Część pierwsza. Szklane domy", "part Część pierwsza. Szklane domy @0.95",
                                      "== Rozdział pierwszy", "chapter1 Rozdział pierwszy @0.95", "para Tekst a.",
                                      "== Rozdział drugi", "chapter1 Rozdział drugi @0.95", "para Tekst b.",
                                      "== Część druga", "part Część druga @0.95", "== Rozdział trzeci",
                                      "chapter1 Rozdział trzeci @0.95", "para Tekst c."}));
  const Book flat = import_txt(f.write("plaskie.txt", "Część pierwsza\n\nTekst a.\n\nCzęść druga\n\nTekst b.\n"));
  for (const Block* bl : flat.all_blocks()) EXPECT_NE(bl->type, BlockType::PART);
}

TEST(TxtIn, TheTitleBlockNamesAuthorAndTitle) {
  // A personal name is the author only when another line follows it. Lines such as "Tom I" or
  // "Część pierwsza" name a volume and go to the subtitle, so a volume alone makes no title block.
  // When nothing is found, all three fields stay empty.
  struct Case {
    std::vector<std::string> lines;
    bool found;
    std::string author, title, subtitle;
  } cases[] = {
      {{"Bolesław Prus", "Lalka", "Tom I"}, true, "Bolesław Prus", "Lalka", "Tom I"},
      {{"Lalka"}, true, "", "Lalka", ""},
      {{"Stefan Żeromski", "Ludzie bezdomni"}, true, "Stefan Żeromski", "Ludzie bezdomni", ""},
      {{"J. I. Kraszewski", "Stara baśń", "Część pierwsza"}, true, "J. I. Kraszewski", "Stara baśń", "Część pierwsza"},
      // A name alone is the title; a sentence is no title block; nor are too many lines.
      {{"Adam Mickiewicz"}, true, "", "Adam Mickiewicz", ""},
      {{"Był sobie raz król, który miał trzech synów."}, false, "", "", ""},
      {{"a", "b", "c", "d", "e", "f", "g"}, false, "", "", ""},
      {{"Tom I"}, false, "", "", ""},
      // A name over the volume names the author only.
      {{"Stefan Żeromski", "Tom pierwszy"}, true, "Stefan Żeromski", "", "Tom pierwszy"},
  };
  for (const Case& c : cases) {
    const TitleBlock tb = title_block(c.lines);
    EXPECT_EQ(tb.found, c.found) << c.lines.front();
    EXPECT_EQ(tb.author, c.author) << c.lines.front();
    EXPECT_EQ(tb.title, c.title) << c.lines.front();
    EXPECT_EQ(tb.subtitle, c.subtitle) << c.lines.front();
  }

  // It fills the book's fields and leaves the body, which opens with the first chapter.
  Files f;
  const Book b = import_txt(f.write("lalka-tom-1.txt",
                                    "Bolesław Prus\n\nLalka\n\nISBN 978-83-288-2673-1\n\n\n\nTom I\n\n"
                                    "I. Początek\n\nTekst.\n\nII. Dalej\n\nTekst.\n"));
  // The ISBN line and the run of blank lines between the title and "Tom I" do not break the title
  // block: all three fields are still filled, and the body starts at the first numbered chapter.
  EXPECT_EQ(b.meta.title, "Lalka");
  EXPECT_EQ(b.meta.author, "Bolesław Prus");
  EXPECT_EQ(b.meta.subtitle, "Tom I");
  EXPECT_EQ(outline(b), (std::vector<std::string>{"== I. Początek", "chapter1 I. Początek @0.85", "para Tekst.",
                                                  "== II. Dalej", "chapter1 II. Dalej @0.85", "para Tekst."}));
  // Prose before the first chapter is no title block and stays.
  const Book prose = import_txt(f.write("wstep.txt", "Słowo wstępne, które jest zdaniem.\n\nRozdział 1\n\nTekst.\n"));
  EXPECT_EQ(prose.meta.title, "wstep");
  EXPECT_EQ(prose.chapters.front().blocks.front().text, "Słowo wstępne, które jest zdaniem.");
}

// Chapter titles written as bare lines are read when the text has no other headings and two or
// more of them open chapters of some length; stray short lines and verse stay text.
TEST(TxtIn, BareChapterTitlesInATextWithoutHeadings) {
  // One paragraph of 202 characters, repeated to set the length of a chapter: nine copies make
  // about 1,800 characters and three about 600.
  const std::string prose =
      "Tomasz Judym wracał przez Champs Elysees z Lasku Bulońskiego, dokąd jeździł ze swej dzielnicy koleją "
      "obwodową. Szedł wolno, noga za nogą, wyczuwając coraz większy wskutek upału ciężar własnej marynarki.";
  // With an empty title it returns paragraphs only, which continue whatever chapter came before
  // them.
  auto chapter = [&](const std::string& title, int paragraphs) {
    std::string s = title.empty() ? "" : title + "\n\n";
    for (int i = 0; i < paragraphs; ++i) s += prose + "\n\n";
    return s;
  };
  Files f;
  // Three real titles stand among two false ones. "Tamten sz" is followed by a line of dialogue,
  // and "Joanna" has a single paragraph before the next title, so neither may open a chapter.
  const std::string text = "Stefan Żeromski\n\nTom pierwszy\n\n\n\n" + chapter("Wenus z Milo", 9) +
                           "Tamten sz\n\n— Widzisz, tak: tyś tera pan.\n\n" + chapter("", 2) +
                           chapter("W pocie czoła", 9) + "Joanna\n\n" + prose + "\n\n" +
                           chapter("Mrzonki", 9);
  const Book b = import_txt(f.write("ludzie.txt", text));
  std::vector<std::string> titles;
  for (const Chapter& c : b.chapters) titles.push_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Wenus z Milo", "W pocie czoła", "Mrzonki"}));
  EXPECT_EQ(b.chapters[0].blocks.front().type, BlockType::CHAPTER);
  // These titles are inferred from bare lines, yet the heading must not be reported as uncertain.
  EXPECT_FALSE(b.chapters[0].blocks.front().is_uncertain());
  EXPECT_EQ(b.meta.author, "Stefan Żeromski");
  EXPECT_EQ(b.meta.subtitle, "Tom pierwszy");
  // The title block holds an author and a volume but no title, so the file name fills that field.
  EXPECT_EQ(b.meta.title, "ludzie");

  // One such line opens nothing; nor do lines in a book of poems, nor short chapters.
  for (const std::string& t : {"Wenus z Milo\n\n" + chapter("", 9) + "Tamten sz\n\n— Widzisz.\n\n" + chapter("", 9),
                               chapter("Jeden", 3) + chapter("Dwa", 3) + chapter("Trzy", 3)}) {
    const Book one = import_txt(f.write("jeden.txt", t));
    // The first text has one real title and one stray line; the second has three titles whose
    // chapters are too short. Each must stay a single chapter.
    EXPECT_EQ(one.chapters.size(), 1u) << t.substr(0, 20);
  }
  const Book poems = import_txt(f.write("wiersze.txt", chapter("Wenus z Milo", 9) + chapter("Mrzonki", 9)), true);
  // The same two long chapters, imported as poetry. Only the second title is checked, and it must
  // not open a chapter.
  for (const Chapter& c : poems.chapters) EXPECT_NE(c.title, "Mrzonki");
}

TEST(TxtIn, MarksPrintedAsTypedAreCounted) {
  Files f;
  const Book b = import_txt(f.write("n.md",
                                    "Tekst z *kursywą* i **pogrubieniem**[^1], _też_ to.\n\n"
                                    "Gwiazdka * sama, 2 * 3 = 6, snake_case_name.\n\n[^1]: Przypis.\n"));
  // The two footnote marks are the reference and the "[^1]" that starts the definition. The three
  // emphases are the words in single stars, double stars and underscores. Stars with spaces around
  // them and the underscores inside snake_case_name do not count.
  EXPECT_EQ(b.warnings.back(),
            "Tekst ma 2 znaczniki przypisów („[^1]”) i 3 wyróżnienia gwiazdkami lub podkreślnikami („*słowo*”) — "
            "zostaną wydrukowane tak, jak je wpisano. Przypisy i kursywę zachowa rękopis zapisany jako DOCX albo ODT.");
  const Book plain = import_txt(f.write("p.txt", "Zwykły tekst, 2 * 3 = 6.\n\nI dalej.\n"));
  // The single warning is the note on encoding; a multiplication sign typed as a star adds none.
  EXPECT_EQ(plain.warnings.size(), 1u);
}
