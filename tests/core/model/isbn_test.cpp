/*
 * Pins down how typed ISBN text is judged, normalised and formatted, down to the exact Polish
 * messages. The table drives check from raw input to a complete IsbnCheck, and a second test calls
 * the helpers for digits, checksums, conversion and hyphenation directly.
 */
#include "core/model/isbn.hpp"
#include "core/model/isbn_detail.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace tarvo::core::isbn;

namespace {

// Conversion is a success with a notice: the result is valid, yet its message is not empty.
const std::string kConverted = "Podano ISBN-10 — przeliczono na ISBN-13, bo tego oczekują sklepy.";

// The plural "znaków" suits counts such as 0, 11 and 12; the cases for 1 and 4 need other word
// forms and spell their message out.
std::string length_message(int n) {
  return "ISBN ma " + std::to_string(n) + " znaków zamiast 10 albo 13. Łączniki i spacje nie mają znaczenia.";
}

}  // namespace

namespace tarvo::core::isbn {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// IsbnCheck. A failed comparison then prints readable fields.
void PrintTo(const IsbnCheck& r, std::ostream* os) {
  *os << "{" << r.valid << ", " << r.normalized << ", " << r.formatted << ", " << r.kind << ", " << r.message << "}";
}
}  // namespace tarvo::core::isbn

TEST(Isbn, Check) {
  struct Case {
    std::string raw;
    IsbnCheck expected;
  };
  // The length counts digits and X wherever they stand, so "ISBN-10: 8301030305" has 12 because
  // the 10 of the label is included. Checksum messages quote the input untrimmed, with its outer
  // spaces.
  const std::vector<Case> cases = {
      // Blank input is valid and says nothing.
      {"", {true, "", "", "", ""}},
      {" \t\u00a0\u202f ", {true, "", "", "", ""}},
      // ISBN-13 typed with hyphens keeps the user's grouping, only trimmed.
      {"  978-837-18-1510-2 ", {true, "9788371815102", "978-837-18-1510-2", "ISBN-13", ""}},
      {"979-12345-678-9-6", {true, "9791234567896", "979-12345-678-9-6", "ISBN-13", ""}},
      // Bare digits, or spaces without a hyphen: Polish prefix grouped 3-2-4-3-1, others bare.
      {"9788371815102", {true, "9788371815102", "978-83-7181-510-2", "ISBN-13", ""}},
      {"978 83 7181 510 2", {true, "9788371815102", "978-83-7181-510-2", "ISBN-13", ""}},
      {"9791234567896", {true, "9791234567896", "9791234567896", "ISBN-13", ""}},
      // The word ISBN is dropped silently; with a hyphen it stays in the user's form.
      {"ISBN 9780306406157", {true, "9780306406157", "9780306406157", "ISBN-13", ""}},
      {"ISBN 978-0-306-40615-7", {true, "9780306406157", "ISBN 978-0-306-40615-7", "ISBN-13", ""}},
      // ISBN-10: converted, never keeps the user's hyphens; lower-case x accepted.
      {"83-01-03030-5", {true, "9788301030308", "978-83-0103-030-8", "ISBN-10", kConverted}},
      {"830000002x", {true, "9788300000029", "978-83-0000-002-9", "ISBN-10", kConverted}},
      {"0-9752298-0-X", {true, "9780975229804", "9780975229804", "ISBN-10", kConverted}},
      // Rejections.
      {"978837181510X", {false, "", "", "", "ISBN-13 składa się wyłącznie z cyfr."}},
      {" 978-83-7181-510-3",
       {false, "", "", "",
        "Suma kontrolna ISBN-13 się nie zgadza ( 978-83-7181-510-3). Sprawdź, czy nie ma literówki."}},
      {"83-01-03030-4 ", {false, "", "", "", "Suma kontrolna ISBN-10 się nie zgadza (83-01-03030-4 )."}},
      {"8X01030305", {false, "", "", "", "Suma kontrolna ISBN-10 się nie zgadza (8X01030305)."}},
      {"ISBN-10: 8301030305", {false, "", "", "", length_message(12)}},
      {"978-837-181-51", {false, "", "", "", length_message(11)}},
      {"978-3", {false, "", "", "", "ISBN ma 4 znaki zamiast 10 albo 13. Łączniki i spacje nie mają znaczenia."}},
      {"2", {false, "", "", "", "ISBN ma 1 znak zamiast 10 albo 13. Łączniki i spacje nie mają znaczenia."}},
      {"abc", {false, "", "", "", length_message(0)}},
      {"—", {false, "", "", "", length_message(0)}},
  };
  // The brackets make leading and trailing blanks visible in a failure.
  for (const auto& c : cases) EXPECT_EQ(check(c.raw), c.expected) << "[" << c.raw << "]";
}

TEST(Isbn, Helpers) {
  // An x is kept and raised to upper case, since it can be an ISBN-10 check digit.
  EXPECT_EQ(_digits("isbn 83-x 1"), "83X1");
  EXPECT_EQ(_digits(""), "");
  EXPECT_TRUE(_checksum13("9780306406157"));
  EXPECT_FALSE(_checksum13("9780306406158"));
  EXPECT_FALSE(_checksum13("978030640615"));  // wrong length never passes
  EXPECT_TRUE(_checksum10("097522980X"));
  EXPECT_FALSE(_checksum10("09752298X0"));
  // The old check digit is dropped and a new one computed: 978837181510 with weights 1 and 3 in
  // turn sums to 128, so 2 completes the ten.
  EXPECT_EQ(to13("8371815107"), "9788371815102");
  EXPECT_EQ(hyphenate13("12345"), "12345");
  // The second argument is the text as typed; its grouping is kept only if it has a hyphen and the
  // same digits.
  EXPECT_EQ(hyphenate13("9788371815102", "9788371815102"), "978-83-7181-510-2");      // no hyphen typed
  EXPECT_EQ(hyphenate13("9788371815102", "978-83-7181-510-3"), "978-83-7181-510-2");  // other digits
}
