/*
 * Checks the UTF-8 helpers: normalising, repairing, code point indexing, case mapping, character
 * classes, stripping, splitting, and Polish counts and excerpts. The functions take and return
 * byte strings, but lengths and positions mean code points except where a byte offset is named.
 * Many inputs are malformed on purpose, to fix how much of a bad sequence one replacement
 * character stands for.
 */
#include "util/text.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo::util {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(Nfc, ComposesDecomposedPolishLetters) {
  // z + dot above, o + acute, e + ogonek, s + acute, a + ogonek, z + acute, n + acute
  const std::string decomposed = "Zaz\u0307o\u0301\u0142\u0107 ge\u0328s\u0301la\u0328 ja\u0301z\u0301n\u0301";
  EXPECT_EQ(nfc(decomposed), "Zażółć gęślą jáźń");
  // The eight combining marks each merge with the letter before them: 25 − 8 = 17. The ł has no
  // decomposed form and is a single code point from the start.
  EXPECT_EQ(cp_length(decomposed), 25u);
  EXPECT_EQ(cp_length(nfc(decomposed)), 17u);
  EXPECT_EQ(nfc("już NFC"), "już NFC");
  EXPECT_EQ(nfc("a\xff"
                "e\u0301"),
            "a" + FFFD + "é");
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  // A sequence that starts well and breaks off gives one replacement in all; bytes that can never
  // belong together give one each. So E2 82 makes one, while the surrogate ED A0 80 makes three,
  // because A0 may not follow ED.
  struct Case {
    std::string in, fixed;
    std::size_t length;
  } cases[] = {
      {"abc", "abc", 3},
      {"ż\xff", "ż" + FFFD, 2},
      {"\xc3(", FFFD + "(", 2},                            // lead byte without its continuation
      {"\xe2\x82", FFFD, 1},                               // truncated three-byte sequence
      {"\xed\xa0\x80", FFFD + FFFD + FFFD, 3},             // encoded surrogate
      {"\xc0\xaf", FFFD + FFFD, 2},                        // overlong
      {"\xf4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD, 4},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80!", "😀!", 2},
      {"\xEF\xBF\xBD", FFFD, 1},  // a real U+FFFD is valid
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fix_utf8(c.in), c.fixed);
    EXPECT_EQ(cp_length(c.in), c.length);
    // Text is valid exactly when repair leaves it unchanged. cp_length must agree with the
    // repaired text, even though it is given the raw bytes.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.fixed);
    EXPECT_EQ(to_utf8(to_u32(c.in)), c.fixed);
  }
  // Values that are no Unicode scalar are replaced when encoding too, so to_utf8 never produces a
  // sequence that is_valid_utf8 would reject.
  EXPECT_EQ(to_utf8(U'\xD800'), FFFD);
  EXPECT_EQ(to_utf8(char32_t{0x110000}), FFFD);
  EXPECT_EQ(to_u32("ąb😀"), U"ąb😀");
}

TEST(CodePoints, SubstringsNeverSplitASequence) {
  const std::string t = "Żółw 😀 jeż";
  EXPECT_EQ(cp_length(t), 10u);
  EXPECT_EQ(cp_substr(t, 0, 3), "Żół");
  EXPECT_EQ(cp_substr(t, 5, 1), "😀");
  // Without a count the rest of the text is taken. Counts and starts beyond the end are cut to the
  // ten code points there are.
  EXPECT_EQ(cp_substr(t, 7), "jeż");
  EXPECT_EQ(cp_substr(t, 9, 100), "ż");
  EXPECT_EQ(cp_substr(t, 10, 1), "");
  EXPECT_EQ(cp_substr(t, 50), "");
  EXPECT_EQ(cp_truncate(t, 4), "Żółw");
  EXPECT_EQ(cp_truncate("ab", 5), "ab");
  // Three letters of two bytes, then w and a space: 6 + 2 = 8.
  EXPECT_EQ(byte_offset(t, 5), 8u);  // Ż ó ł are two bytes each
  EXPECT_EQ(cp_index(t, 8), 5u);
  EXPECT_EQ(cp_index(t, 12), 6u);  // just past the four-byte emoji
  // An offset beyond the text gives its length in code points.
  EXPECT_EQ(cp_index(t, 1000), 10u);
}

TEST(CaseMapping, FullAndLocaleIndependent) {
  // A mapping may change the length: "straße" gains a letter in upper case, and İ lowers to i plus
  // a combining dot. Callers must not carry offsets over from the old text.
  struct Case {
    const char *in, *lower, *upper;
  } cases[] = {
      {"Zażółć GĘŚLĄ Jaźń", "zażółć gęślą jaźń", "ZAŻÓŁĆ GĘŚLĄ JAŹŃ"},
      {"straße", "straße", "STRASSE"},
      {"ŁÓDŹ", "łódź", "ŁÓDŹ"},
      {"ΣΟΦΟΣ", "σοφος", "ΣΟΦΟΣ"},  // final sigma
      {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
      {"ǆ", "ǆ", "Ǆ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
  // to_title also lowers the rest of each word, so MA becomes Ma, whereas capitalize below leaves
  // CD as it is.
  EXPECT_EQ(to_title("ala MA kota, żółw"), "Ala Ma Kota, Żółw");
  EXPECT_EQ(capitalize("ąb CD"), "Ąb CD");
  // The digraph has a title form of its own, ǅ, distinct from the upper case Ǆ.
  EXPECT_EQ(capitalize("ǆemal"), "ǅemal");
  EXPECT_EQ(capitalize("ßa"), "Ssa");
  EXPECT_EQ(capitalize(""), "");
  EXPECT_EQ(to_upper("a\xff"), "A" + FFFD);
}

TEST(CharacterClasses, PolishAndUnicode) {
  for (char32_t c : std::u32string_view(U"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ"))
    EXPECT_TRUE(is_letter(c) && is_alnum(c)) << static_cast<int>(c);
  for (char32_t c : std::u32string_view(U"ąćęłńóśźż")) EXPECT_TRUE(is_lower(c) && !is_upper(c));
  for (char32_t c : std::u32string_view(U"ĄĆĘŁŃÓŚŹŻ")) EXPECT_TRUE(is_upper(c) && !is_lower(c));
  EXPECT_TRUE(is_digit(U'7'));
  EXPECT_TRUE(is_digit(U'\u0663'));  // Arabic-Indic three
  // A superscript two is a number but no decimal digit, so it counts as alphanumeric without being
  // a digit.
  EXPECT_FALSE(is_digit(U'²'));
  EXPECT_TRUE(is_alnum(U'²'));
  EXPECT_FALSE(is_letter(U'_'));
  EXPECT_FALSE(is_alnum(U'-'));
  // No-break spaces are included, so stripping and splitting treat them like ordinary ones.
  const std::u32string_view spaces = U" \t\n\r\v\f\u0085\u00A0\u1680\u2000\u2007\u200A\u2028\u2029\u202F\u205F\u3000";
  for (char32_t c : spaces) EXPECT_TRUE(is_space(c)) << static_cast<int>(c);
  for (char32_t c : std::u32string_view(U"\u200B\u2060\uFEFFa\u001C")) EXPECT_FALSE(is_space(c)) << static_cast<int>(c);
}

TEST(Strip, UnicodeWhiteSpace) {
  EXPECT_EQ(strip("\u00A0\t Zamek \u202F\n"), "Zamek");
  EXPECT_EQ(lstrip("\u3000 a b "), "a b ");
  EXPECT_EQ(rstrip(" a b\u2029"), " a b");
  EXPECT_EQ(strip(" \u00A0 "), "");
  EXPECT_EQ(strip(""), "");
  EXPECT_EQ(strip("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width space is not white space
  // Ill-formed bytes at the end are content, never trimmed away or split.
  EXPECT_EQ(rstrip("a \x80"), "a \x80");
  EXPECT_EQ(rstrip("\xC3\xA9\x80 \u3000"), "\xC3\xA9\x80");
  // E3 80 are the first two bytes of U+3000; a cut-off space must not be taken for a whole one.
  EXPECT_EQ(rstrip("x\xE3\x80"), "x\xE3\x80");
  EXPECT_EQ(rstrip("\x85 "), "\x85");  // a lone byte 0x85 is not U+0085
  // Here U+0085 is properly encoded as C2 85 and is white space, unlike the lone byte above.
  EXPECT_EQ(rstrip("\u0085"), "");
}

TEST(Split, SeparatorsAndWhiteSpace) {
  using V = std::vector<std::string>;
  // Adjacent and trailing separators leave empty pieces, while split_ws below drops them.
  EXPECT_EQ(split("a;;b;", ";"), (V{"a", "", "b", ""}));
  EXPECT_EQ(split("", ";"), (V{""}));
  EXPECT_EQ(split("a--b", "--"), (V{"a", "b"}));
  // An empty separator never matches, so the text comes back whole.
  EXPECT_EQ(split("ab", ""), (V{"ab"}));
  EXPECT_EQ(split_ws("  ala\u00A0ma\n\tkota  "), (V{"ala", "ma", "kota"}));
  EXPECT_EQ(split_ws(" \u2003 "), V{});
  EXPECT_EQ(join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(replace_all("a.b.c", ".", "::"), "a::b::c");
  // Matches are taken from the left and do not overlap: the first two letters become b and the
  // third stays.
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_TRUE(starts_with("żółw", "żó"));
  EXPECT_FALSE(ends_with("żółw", "ł"));
}

}  // namespace
}  // namespace tarvo::util

TEST(PolishPlural, FormsOfACount) {
  // One takes the singular. Numbers ending in 2 to 4 take the second form unless they end in 12 to
  // 14; the rest take the third. So 172 gives "strony" but 112 "stron". Negative counts follow
  // their absolute value and are written with U+2212, not a hyphen.
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "0 stron"},        {1, "1 strona"},        {2, "2 strony"},        {4, "4 strony"},    {5, "5 stron"},
      {11, "11 stron"},      {12, "12 stron"},       {14, "14 stron"},       {21, "21 stron"},   {22, "22 strony"},
      {24, "24 strony"},     {25, "25 stron"},       {101, "101 stron"},     {112, "112 stron"}, {172, "172 strony"},
      {1002, "1002 strony"}, {-2, "\u22122 strony"}, {-1, "\u22121 strona"},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(tarvo::util::pages_pl(n), expected) << n;
  EXPECT_EQ(tarvo::util::count_pl(3, "rozdział", "rozdziały", "rozdziałów"), "3 rozdziały");
  EXPECT_EQ(tarvo::util::count_pl(13, "plik", "pliki", "plików"), "13 plików");
  // The smallest value has no positive counterpart in long long, so plain negation would overflow.
  // It ends in 08, which calls for the third form.
  EXPECT_EQ(tarvo::util::plural_pl(std::numeric_limits<long long>::min(), "a", "b", "c"), "c");
}

TEST(Excerpt, CutAtAWordWithAnEllipsis) {
  using tarvo::util::excerpt;
  EXPECT_EQ(excerpt("Krótko.", 70), "Krótko.");
  // The limit counts code points and includes the ellipsis. The words up to "od" make 28, plus one
  // is 29; the next word would not fit into 30.
  EXPECT_EQ(excerpt("Pociąg stał na dworcu już od godziny, a śnieg padał gęsto na dachy", 30),
            "Pociąg stał na dworcu już od…");
  EXPECT_EQ(excerpt("Pociąg stał na dworcu, a śnieg", 23), "Pociąg stał na dworcu…");  // the comma goes too
  EXPECT_EQ(excerpt("Konstantynopolitańczykowianeczka", 10), "Konstanty…");            // one long word is cut inside
  // 69 letters and the ellipsis fill the limit exactly.
  EXPECT_EQ(tarvo::util::cp_length(excerpt(std::string(200, 'a') + " b", 70)), 70u);
}
