/*
 * Checks the regular expression wrapper on Polish text: searching, replacing, splitting, flags and
 * escaping. Subjects are UTF-8 and offsets count bytes, while classes, case and empty matches go
 * by whole code points. Patterns that cannot be compiled and bad templates throw; exhausted match
 * limits and malformed subjects do not. The last test uses one const Regex from several threads.
 */
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tarvo::util {
namespace {

std::vector<std::string> texts(const std::vector<Match>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.str());
  return out;
}

using V = std::vector<std::string>;

TEST(Regex, UnicodeClassesOnPolishText) {
  EXPECT_EQ(texts(Regex(R"(\b\w+\b)").find_all("Zażółć gęślą jaźń, 3 koty_2")),
            (V{"Zażółć", "gęślą", "jaźń", "3", "koty_2"}));
  // \d takes any Unicode decimal digit, here the Arabic-Indic 3 and 4, so a match need not be
  // something an ASCII number parser accepts.
  EXPECT_EQ(texts(Regex(R"(\d+)").find_all("12 ٣٤ x")), (V{"12", "٣٤"}));
  EXPECT_TRUE(Regex(R"(^\s+$)").full_match("\u00A0\u2003\t"));
  EXPECT_TRUE(Regex(R"(\p{Lu}\p{Ll}+)").full_match("Łódź"));
  // Case-insensitive matching follows Unicode case.
  const Regex rozdzial(R"(^\s*rozdzia[łl]\s+([IVXLCDM]+|\d+)\b)", Regex::ICASE);
  for (const char* t : {"ROZDZIAŁ XII", "rozdział iv", "Rozdział 3. Powrót", " ROZDZIAL 12"})
    EXPECT_TRUE(rozdzial.contains(t)) << t;
  // The pattern demands white space between the word and the number.
  EXPECT_FALSE(rozdzial.contains("Rozdział12"));
  EXPECT_FALSE(Regex("ł").contains("Ł"));
}

TEST(Regex, OffsetsAreBytesAndGroupsReportParticipation) {
  const Regex re(R"((?<imie>\p{L}+)(?:-(\d+))?)");
  const std::string s = "— Żaneta-12 i Ola";
  const auto m = re.search(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 4u);  // the em dash is three bytes, then a space
  EXPECT_EQ(m->str(), "Żaneta-12");
  EXPECT_EQ(m->str("imie"), "Żaneta");
  EXPECT_EQ(m->str(2), "12");
  // Continues at the end of the first match. The offsets still refer to the whole subject, so an
  // end can be passed straight back as the next start.
  const auto m2 = re.search(s, m->end);
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->str(), "i");
  // str gives an empty string for a group that took no part, so only matched tells it from a group
  // that matched nothing.
  EXPECT_FALSE(m2->matched(2));
  EXPECT_EQ(m2->str(2), "");
  EXPECT_EQ(re.group_index("imie"), 1);
  EXPECT_EQ(re.group_index("nic"), -1);
  EXPECT_EQ(re.group_count(), 2u);
  // Look-behind sees the text before the starting offset.
  EXPECT_FALSE(Regex(R"((?<!\w)ta)").search("Żaneta", 4));
  // A start beyond the end of the subject gives no match, not an exception.
  EXPECT_FALSE(re.search(s, s.size() + 1));
}

TEST(Regex, EmptyMatchesAdvanceByCodePoint) {
  const Regex xs("x*");
  // Empty matches at 0 and 2, "x" at 1, and a last empty one at the end of the subject, offset 3.
  EXPECT_EQ(texts(xs.find_all("axb")), (V{"", "x", "", ""}));
  // The x is replaced, and the empty match right after it counts as well, hence the two hyphens
  // before d.
  EXPECT_EQ(xs.replace("abxd", "-"), "-a-b--d-");
  EXPECT_EQ(xs.split("axb"), (V{"", "a", "", "b", ""}));
  std::size_t n = 0;
  // Four letters have five gaps. Stepping by bytes would put a hyphen inside the two-byte letters.
  EXPECT_EQ(Regex("").replace("żółw", "-", &n), "-ż-ó-ł-w-");
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(Regex(R"(\b)").split("ab cd"), (V{"", "ab", " ", "cd", ""}));
  EXPECT_EQ(Regex("(?=ł)").replace("żółw", "|"), "żó|łw");
}

TEST(Regex, ReplacementTemplates) {
  const Regex re(R"((?<w>\w+)@(\d)(x)?)");
  std::size_t n = 0;
  // $2 and ${1} go by number, ${w} by name, and $$ is a literal dollar. Group 3 took no part and
  // adds nothing, so "ala@1" becomes "1:ala$ala".
  EXPECT_EQ(re.replace("ala@1 óla@2", "$2:${w}$$$3${1}", &n), "1:ala$ala 2:óla$óla");
  EXPECT_EQ(n, 2u);
  // There is no group 10, so the template is read as $1 followed by a literal 0.
  EXPECT_EQ(Regex("(a)").replace("a", "$10"), "a0");
  EXPECT_EQ(Regex(R"(([A-Z]\.) +)").replace("J. Kowalski", "$1\u202F"), "J.\u202FKowalski");
  // The pattern has three groups. A dangling dollar, an unclosed or unknown name and a number
  // above three are errors, not literal text.
  for (const char* bad : {"$", "$x", "${", "${nic}", "${5}", "$4"})
    EXPECT_THROW(re.replace("ala@1", bad), std::invalid_argument) << bad;
  EXPECT_EQ(Regex("z").replace("żaba", [](const Match&) { return "?"; }), "żaba");
  EXPECT_EQ(Regex(R"(\d+)").replace("a1b22", [](const Match& m) { return "<" + m.str() + ">"; }), "a<1>b<22>");
}

TEST(Regex, SplitKeepsCapturedSeparators) {
  // Text caught by a group is kept between the pieces. At the semicolon group 1 takes no part and
  // leaves an empty entry, so the positions stay regular.
  EXPECT_EQ(Regex("(,)|;").split("a,b;c"), (V{"a", ",", "b", "", "c"}));
  EXPECT_EQ(Regex(R"(\s+)").split(" a  b "), (V{"", "a", "b", ""}));
  EXPECT_EQ(Regex(",").split(""), (V{""}));
}

TEST(Regex, FullMatchAndFlags) {
  EXPECT_TRUE(Regex(R"((?i)(con|prn|aux|nul|com\d|lpt\d))").full_match("CoM1"));
  EXPECT_FALSE(Regex(R"((?i)(con|prn|aux|nul|com\d|lpt\d))").full_match("com12"));
  EXPECT_FALSE(Regex("a|ab").full_match("abc"));
  // The first alternative matches "a" but stops short of the end; a full match has to go back and
  // try "ab".
  EXPECT_TRUE(Regex("a|ab").full_match("ab"));
  EXPECT_EQ(texts(Regex("^\\w", Regex::MULTILINE).find_all("ab\ncd")), (V{"a", "c"}));
  EXPECT_TRUE(Regex("a.b", Regex::DOTALL).contains("a\nb"));
  EXPECT_FALSE(Regex("a.b").contains("a\nb"));
  EXPECT_TRUE(Regex("a b # comment", Regex::EXTENDED).full_match("ab"));
}

TEST(Regex, EscapeMatchesLiterally) {
  const std::string lit = "a.b*(c)?[ż]$^\\{1}|+ \n#";
  EXPECT_TRUE(Regex(Regex::escape(lit)).full_match(lit));
  // In extended mode blanks are ignored and # starts a comment, so escape has to cover the space,
  // the newline and the # as well.
  EXPECT_TRUE(Regex(Regex::escape(lit), Regex::EXTENDED).full_match(lit));
  EXPECT_FALSE(Regex(Regex::escape("a.b")).contains("axb"));
}

TEST(Regex, BadPatternThrowsWithMessage) {
  // The message must quote the pattern, so that a failure can be traced to it.
  try {
    Regex re("(ab");
    FAIL();
  } catch (const std::invalid_argument& e) { EXPECT_NE(std::string(e.what()).find("(ab"), std::string::npos); }
}

TEST(Regex, RunawayPatternStopsAtTheLimit) {
  const std::string subject = std::string(40, 'a') + "b";
  // Nested repeats can divide the 40 letters in exponentially many ways, and the final b makes
  // each of them fail. Reaching the limit counts as no match, so replace returns the subject
  // unchanged.
  const Regex runaway("(a+)+$");
  EXPECT_FALSE(runaway.search(subject));
  EXPECT_FALSE(runaway.full_match(subject));  // the interpreter path has the same limits
  EXPECT_TRUE(runaway.find_all(subject).empty());
  EXPECT_EQ(runaway.replace(subject, "x"), subject);
  // A sound pattern still works on a long subject.
  const std::string long_text(1 << 20, 'a');
  EXPECT_TRUE(Regex("a+$").search(long_text));
}

TEST(Regex, InvalidUtf8SubjectDoesNotBreakMatching) {
  // The literal is split because a hex escape takes all hex digits that follow and would swallow
  // the c.
  const std::string s =
      "ab\xff"
      "cd\xc3";
  EXPECT_EQ(texts(Regex(R"(\w+)").find_all(s)), (V{"ab", "cd"}));
  // A stray byte counts as one unit: it gets a gap on either side and is copied through unchanged.
  EXPECT_EQ(Regex("").replace("a\xff", "-"), "-a-\xff-");
}

TEST(Regex, SharedAcrossThreads) {
  const Regex re(R"((\p{L}+)\s+(\d+))");
  std::vector<std::thread> threads;
  // One counter per thread, so the increments need no lock; they are compared only after all
  // threads are joined.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string s = "Ściana " + std::to_string(t) + " żółw " + std::to_string(t * 7);
      for (int i = 0; i < 300; ++i) {
        const auto ms = re.find_all(s);
        // The second number depends on the thread: thread 3 must find 21. Match data leaking from
        // another thread would leave the count below 300.
        if (ms.size() == 2 && ms[1].str(2) == std::to_string(t * 7)) ++ok[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 300);
}

}  // namespace
}  // namespace tarvo::util
