// The typographer on any text: it never fails, a second pass changes nothing, and (without the
// repair of mis-decoded letters, which rewrites letters on purpose) every letter and every line
// feed inside the text stays.
#include "common.hpp"
#include "core/tekst/polish.hpp"
#include "util/text.hpp"

namespace {

using tarvo::core::typo::PolishTypographer;

std::u32string letters(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = tarvo::util::next_cp(s, i);
    if (tarvo::util::is_letter(c)) out += c;
  }
  return out;
}

// White space as the rules mean it (the 29 code points); the text's ends are trimmed of it.
bool rule_space(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Line feeds between the first and the last character that is neither white space nor an inline
// mark (the rules look through marks, and trim the text's ends).
std::size_t inner_line_feeds(std::string_view s) {
  std::u32string t = tarvo::util::to_u32(s);
  std::erase_if(t, [](char32_t c) { return c >= 0x02 && c <= 0x04; });
  std::size_t a = 0, b = t.size();
  while (a < b && rule_space(t[a])) ++a;
  while (b > a && rule_space(t[b - 1])) --b;
  std::size_t n = 0;
  for (std::size_t k = a; k < b; ++k) n += t[k] == U'\n';
  return n;
}

void expect_stable(PolishTypographer& t, const std::string& in, bool dialogue) {
  const std::string once = t.fix(in, {.dialogue = dialogue});
  const std::string twice = t.fix(once, {.dialogue = dialogue});
  if (twice != once) tarvo::fuzz::finding("second pass differs from the first");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  // Texts reach the typographer as valid UTF-8 (every importer decodes); any bytes must not
  // crash it all the same.
  const std::string raw(tarvo::fuzz::as_text(data, size));
  PolishTypographer plain;
  (void)plain.fix(raw);
  (void)plain.audit(raw);
  const std::string in = tarvo::util::fix_utf8(raw);

  PolishTypographer everything(nullptr, true);
  everything.enable("dialogue", "mult");
  expect_stable(plain, in, false);
  expect_stable(everything, in, true);

  PolishTypographer kept(nullptr, true);
  kept.disable("mojibake");
  kept.enable("dialogue");
  const std::string out = kept.fix(in, {.dialogue = true});
  const std::string nfc = tarvo::util::nfc(in);
  if (letters(out) != letters(nfc)) tarvo::fuzz::finding("a letter was lost or changed");
  if (inner_line_feeds(out) != inner_line_feeds(nfc)) tarvo::fuzz::finding("a line feed was lost");
  return 0;
}
