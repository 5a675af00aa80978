/*
 * Pins down the exact text of the JSON writers, what the parser accepts or repairs, and how the
 * typed getters fall back. One sample document goes through the stored, single-line and ASCII
 * forms, and the stored form is parsed back and compared with it. Parsing yields an empty result
 * on a syntax error, so tests check the result before using it where failure is possible. The
 * getters are tried on one object holding a value of each awkward kind.
 */
#include "util/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvo::util {
namespace {

#ifdef _WIN32
// Only the dump_stored layout depends on this; dump_pretty is expected to write a bare line feed
// on each platform.
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

// The keys are deliberately out of alphabetical order, and 1 sits beside 2.0 so that a writer
// losing the ".0" is noticed. The string mixes two-byte letters, short escapes, a control
// character and 0x7f, which dump_ascii alone escapes.
ojson sample() {
  ojson doc = ojson::object();
  doc["a"] = ojson::array({1, 2.0, ojson::object({{"b", ojson::array()}}), ojson::object()});
  doc["ł"] = "zażółć\n\t\"\\\x01\x7f";
  doc["e"] = "😀";
  return doc;
}

// Expected texts are what Python's json.dumps writes for the same document.
TEST(DumpStored, LayoutByteForByte) {
  const std::string expected = "{" + NL + "  \"a\": [" + NL + "    1," + NL + "    2.0," + NL + "    {" + NL +
                               "      \"b\": []" + NL + "    }," + NL + "    {}" + NL + "  ]," + NL +
                               "  \"ł\": \"zażółć\\n\\t\\\"\\\\\\u0001\x7f\"," + NL + "  \"e\": \"😀\"" + NL + "}";
  EXPECT_EQ(dump_stored(sample()), expected);
  EXPECT_EQ(dump_stored(ojson::object()), "{}");
  EXPECT_EQ(dump_stored(ojson::array()), "[]");
  EXPECT_EQ(dump_stored(ojson("x")), "\"x\"");
}

TEST(DumpStored, KeepsInsertionOrder) {
  ojson doc = ojson::object();
  doc["z"] = 1;
  doc["a"] = 2;
  doc["m"] = 3;
  EXPECT_EQ(dump_line(doc), "{\"z\": 1, \"a\": 2, \"m\": 3}");
}

TEST(DumpLine, PythonSeparators) {
  EXPECT_EQ(dump_line(sample()),
            "{\"a\": [1, 2.0, {\"b\": []}, {}], \"ł\": \"zażółć\\n\\t\\\"\\\\\\u0001\x7f\", \"e\": \"😀\"}");
}

// A character above U+FFFF becomes two escapes. For U+1F600, subtracting 0x10000 leaves 0xF600;
// its upper ten bits are 0x3D, giving d83d, and its lower ten are 0x200, giving de00.
TEST(DumpAscii, EscapesEverythingBeyondPrintableAscii) {
  EXPECT_EQ(dump_ascii(sample()),
            "{\"a\": [1, 2.0, {\"b\": []}, {}], \"\\u0142\": "
            "\"za\\u017c\\u00f3\\u0142\\u0107\\n\\t\\\"\\\\\\u0001\\u007f\", \"e\": \"\\ud83d\\ude00\"}");
}

TEST(DumpPretty, EndsWithLineFeed) { EXPECT_EQ(dump_pretty(ojson::object({{"k", "ą"}})), "{\n  \"k\": \"ą\"\n}\n"); }

TEST(Dump, Numbers) {
  ojson doc =
      ojson::array({0, -7, 3.0, 0.7, 1e-05, 1.5e20, 1e16, 0.1 + 0.2, -0.0, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max(), true, false, nullptr});
  EXPECT_EQ(dump_line(doc),
            "[0, -7, 3.0, 0.7, 1e-05, 1.5e+20, 1e+16, 0.30000000000000004, -0.0, -9223372036854775808, "
            "18446744073709551615, true, false, null]");
  const ojson special = ojson::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()});
  // These three words are outside standard JSON, yet the parser has to read them back because the
  // writer produces them.
  EXPECT_EQ(dump_line(special), "[NaN, Infinity, -Infinity]");
  const auto back = parse(dump_line(special));
  ASSERT_TRUE(back);
  // NaN compares unequal even to itself, so this needs isnan where the infinities can use
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan((*back)[0].get<double>()));
  EXPECT_EQ((*back)[1].get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*back)[2].get<double>(), -std::numeric_limits<double>::infinity());
}

TEST(Dump, InvalidUtf8IsReplacedNeverThrown) {
  ojson doc = ojson::object();
  // The number of replacements depends on how each sequence breaks. The lone c3 gives one, the
  // cut-off e2 82 gives one, the encoded surrogate ed a0 80 gives three, and the cut-off f0 9f 98
  // gives one. The key is repaired in the same way as the value.
  doc["k\xff"] = std::string("a\xc3(b\xe2\x82") + "\xed\xa0\x80" + "z\xf0\x9f\x98";
  const char* fffd = "\xEF\xBF\xBD";
  const std::string expected =
      std::string("{\"k") + fffd + "\": \"a" + fffd + "(b" + fffd + fffd + fffd + fffd + "z" + fffd + "\"}";
  EXPECT_EQ(dump_line(doc), expected);
  EXPECT_EQ(dump_ascii(doc), "{\"k\\ufffd\": \"a\\ufffd(b\\ufffd\\ufffd\\ufffd\\ufffdz\\ufffd\"}");
  EXPECT_NO_THROW(dump_stored(doc));
}

TEST(Parse, RoundTripsTheStoredForm) {
  const auto back = parse(dump_stored(sample()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
  // Equality treats 1 and 1.0 as the same number, so the integer and float kinds need their own
  // checks.
  EXPECT_TRUE((*back)["a"][0].is_number_integer());
  EXPECT_TRUE((*back)["a"][1].is_number_float());
}

TEST(Parse, AcceptsBomCrLfAndEscapes) {
  const auto doc =
      parse("\xEF\xBB\xBF{\r\n  \"a\": \"\\u0142\\ud83d\\ude00\\/\",\r\n  \"b\": [1e2, -0.5, 12]\r\n}\r\n");
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["a"], "ł😀/");
  EXPECT_EQ((*doc)["b"][0].get<double>(), 100.0);
  // An exponent makes the number a float even when its value is whole, as with 1e2.
  EXPECT_TRUE((*doc)["b"][0].is_number_float());
  EXPECT_EQ((*doc)["b"][2].get<long long>(), 12);
}

TEST(Parse, LenientWhereNothingIsLost) {
  // A lone surrogate cannot be held in UTF-8; raw invalid bytes are repaired like on writing.
  EXPECT_EQ(*parse("\"a\\ud800b\\udc00\""),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(*parse("\"\xff\""), "\xEF\xBF\xBD");
  // Duplicate keys: the last value wins, in the place of the first.
  EXPECT_EQ(dump_line(*parse("{\"x\": 1, \"y\": 2, \"x\": 3}")), "{\"x\": 3, \"y\": 2}");
  // Whole numbers beyond 64 bits, and exponents beyond the double range.
  EXPECT_EQ(parse("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
  // This is one more than the largest unsigned 64-bit value, so it turns into a double, where the
  // line above still keeps every digit.
  EXPECT_TRUE(parse("18446744073709551616")->is_number_float());
  EXPECT_EQ(parse("1e400")->get<double>(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse("-1e400")->get<double>(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(parse("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(parse("0.00001e-400")->get<double>(), 0.0);
}

TEST(Parse, SyntaxErrorsGiveNothing) {
  const char* bad[] = {"",     " ",   "{",       "[1,]",        "{\"a\":1,}",    "01",  "1.",  ".5",    "+1",
                       "1e",   "\"a", "\"\\x\"", "\"\\u12g4\"", "\"tab\there\"", "nul", "tru", "[1] 2", "{'a': 1}",
                       "NaN1", "-"};
  for (const char* text : bad) EXPECT_FALSE(parse(text)) << text;
  // The brackets balance, so depth is the sole reason for refusal. The nesting limit lies
  // somewhere from 400 up to 599 levels.
  EXPECT_FALSE(parse(std::string(600, '[') + std::string(600, ']')));
  EXPECT_TRUE(parse(std::string(400, '[') + std::string(400, ']')));
}

TEST(LooseGetters, WrongTypesTakeTheDefault) {
  const ojson obj = *parse(R"({"b": true, "i": 7, "f": 2.0, "g": 2.5, "s": "t", "o": {"x": 1}, "l": [1],
                                "big": 1e30, "neg": -1e30, "u": 18446744073709551615, "nan": NaN, "n": null})");
  EXPECT_TRUE(get_bool(obj, "b", false));
  // No truthiness: a nonzero number is not a bool, and below, true is not the integer 1.
  EXPECT_FALSE(get_bool(obj, "i", false));
  EXPECT_EQ(get_int(obj, "i", -1), 7);
  // A float counts as an integer only when nothing is lost: 2.0 gives 2, while 2.5 gives the
  // default.
  EXPECT_EQ(get_int(obj, "f", -1), 2);
  EXPECT_EQ(get_int(obj, "g", -1), -1);
  EXPECT_EQ(get_int(obj, "b", -1), -1);
  EXPECT_EQ(get_int(obj, "s", -1), -1);
  // Numbers outside the long long range are clamped to its nearer end instead of taking the
  // default. NaN has no nearer end, so it takes the default.
  EXPECT_EQ(get_int(obj, "big", -1), std::numeric_limits<long long>::max());
  EXPECT_EQ(get_int(obj, "neg", -1), std::numeric_limits<long long>::min());
  EXPECT_EQ(get_int(obj, "u", -1), std::numeric_limits<long long>::max());
  EXPECT_EQ(get_int(obj, "nan", -1), -1);
  EXPECT_EQ(get_double(obj, "i", 0.5), 7.0);
  EXPECT_EQ(get_double(obj, "g", 0.5), 2.5);
  EXPECT_EQ(get_double(obj, "s", 0.5), 0.5);
  EXPECT_EQ(get_double(obj, "n", 0.5), 0.5);
  EXPECT_EQ(get_string(obj, "s", "d"), "t");
  EXPECT_EQ(get_string(obj, "i", "d"), "d");
  EXPECT_EQ(get_string(obj, "missing", "d"), "d");
  EXPECT_EQ(get_object(obj, "o"), ojson::object({{"x", 1}}));
  EXPECT_EQ(get_object(obj, "l"), ojson::object());
  EXPECT_EQ(get_array(obj, "l"), ojson::array({1}));
  EXPECT_EQ(get_array(obj, "o"), ojson::array());
  // The container itself may be of the wrong type, here an array and then a null; the getters
  // still answer with the default.
  EXPECT_EQ(get_string(ojson::array({1}), "s", "d"), "d");
  EXPECT_EQ(get_array(ojson(), "l"), ojson::array());
}

}  // namespace
}  // namespace tarvo::util
