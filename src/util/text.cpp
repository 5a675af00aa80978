/*
 * Handles UTF-8 text by code point: decoding, repair, measuring, cutting, normalisation, case
 * mapping, trimming, splitting and Polish count phrases. next_cp is the one decoder: the validity
 * check, the repair, the counts and offsets and the white-space scans step through the text with
 * it, so they agree on how many characters a broken sequence is worth. Normalisation and case
 * mapping go to ICU after ill-formed input has been repaired, and a failed ICU mapping becomes a
 * std::runtime_error. Nothing is kept between calls.
 */
#include "util/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <stdexcept>

namespace tarvo::util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Second-byte range of a well-formed sequence for each lead byte (Unicode table 3-7); the later
// continuation bytes are always 80..BF.
struct Lead {
  // Length of the whole sequence in bytes, lead included; 0 marks a byte that cannot start one,
  // such as a lone 80..BF, C0, C1 or F5..FF.
  int len;
  unsigned char lo, hi;
};

// The narrowed second-byte ranges also refuse overlong forms: E0 9F BF would spell U+07FF, which
// fits in two bytes, so E0 needs at least A0 after it.
Lead lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// ICU's UTF-8 entry points want well-formed input to give predictable results.
std::string well_formed(std::string_view s) { return is_valid_utf8(s) ? std::string(s) : fix_utf8(s); }

// ICU warnings pass; U_FAILURE is true for real errors only.
void check(UErrorCode err, const char* what) {
  if (U_FAILURE(err)) throw std::runtime_error(std::string("ICU: ") + what + ": " + u_errorName(err));
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+0142 (ł) gives C0 | 5 = C5 here and 80 | 02 = 82 on the next line.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The caller must make sure that pos < s.size(), because the first byte is read without a check.
char32_t next_cp(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const Lead l = lead_info(b0);
  if (l.len == 1) {
    ++pos;
    return b0;
  }
  if (l.len == 0) {
    ++pos;
    return kReplacement;
  }
  // Keeps the payload bits of the lead byte: the mask is 1F for two bytes, 0F for three and 07 for
  // four. For C5 82 this leaves 5, and the loop makes it (5 << 6) | 2 = U+0142.
  char32_t cp = b0 & (0xFF >> (l.len + 1));
  std::size_t i = pos + 1;
  for (int k = 1; k < l.len; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacement;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char lo = k == 1 ? l.lo : 0x80, hi = k == 1 ? l.hi : 0xBF;
    if (b < lo || b > hi) {
      pos = i;  // the byte that broke the sequence starts the next one
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t cp = next_cp(s, i);
    // U+FFFD can also be real text, so the decoded value alone proves no error; only the exact
    // bytes EF BF BD pass. The length alone would not do either, as a cut sequence such as F0 9F
    // 98 also takes three bytes.
    if (cp == kReplacement && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

std::string fix_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t cp = next_cp(s, i);
    // A real U+FFFD takes this branch too and comes out as the same bytes. E2 82 before an "a"
    // gives one U+FFFD, not two, because both bytes belong to one broken sequence.
    if (cp == kReplacement)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, i - start));
  }
  return out;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out += next_cp(s, i);
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string to_utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

std::size_t cp_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_cp(s, i);
  return n;
}

std::size_t byte_offset(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < s.size(); ++n) next_cp(s, i);
  return i;
}

// An offset inside a sequence counts that code point as passed: in "ła" offset 1 gives 1, the same
// as offset 2.
std::size_t cp_index(std::string_view s, std::size_t offset) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size() && i < offset; ++n) next_cp(s, i);
  return n;
}

// A start beyond the end makes b equal to s.size(), for which substr gives an empty piece. The
// default count of npos works because the loop also stops at the end of the text.
std::string cp_substr(std::string_view s, std::size_t start, std::size_t count) {
  const std::size_t b = byte_offset(s, start);
  std::size_t e = b;
  for (std::size_t n = 0; n < count && e < s.size(); ++n) next_cp(s, e);
  return std::string(s.substr(b, e - b));
}

std::string cp_truncate(std::string_view s, std::size_t max) { return cp_substr(s, 0, max); }

std::string nfc(std::string_view utf8) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(err);
  check(err, "NFC");
  const std::string src = well_formed(utf8);
  // Text already in NFC is returned without a second pass. If the test itself fails, its error is
  // cleared and the full normalisation decides.
  if (n->isNormalizedUTF8(src, err) && U_SUCCESS(err)) return src;
  err = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(src.size()));
  n->normalizeUTF8(0, src, sink, nullptr, err);
  check(err, "NFC");
  return out;
}

// Runs one of ICU's UTF-8 case mappings. The empty locale id is ICU's root locale: the same
// mapping whatever the user's language.
template <class Map>
std::string map_case(std::string_view utf8, const char* what, Map map) {
  const std::string src = well_formed(utf8);
  std::string out;
  // The size is only a starting capacity; a mapping may change the length of the text, and the
  // sink lets the string grow.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(src.size()));
  UErrorCode err = U_ZERO_ERROR;
  map(src, sink, err);
  check(err, what);
  return out;
}

std::string to_lower(std::string_view utf8) {
  return map_case(utf8, "lower case", [](const std::string& s, icu::ByteSink& sink, UErrorCode& err) {
    icu::CaseMap::utf8ToLower("", 0, s, sink, nullptr, err);
  });
}

std::string to_upper(std::string_view utf8) {
  return map_case(utf8, "upper case", [](const std::string& s, icu::ByteSink& sink, UErrorCode& err) {
    icu::CaseMap::utf8ToUpper("", 0, s, sink, nullptr, err);
  });
}

std::string to_title(std::string_view utf8) {
  return map_case(utf8, "title case", [](const std::string& s, icu::ByteSink& sink, UErrorCode& err) {
    // With a null break iterator ICU finds the word boundaries itself.
    icu::CaseMap::utf8ToTitle("", 0, nullptr, s, sink, nullptr, err);
  });
}

std::string capitalize(std::string_view utf8) {
  if (utf8.empty()) return {};
  std::size_t i = 0;
  // i becomes the byte length of the first code point, so the rest can be copied byte for byte,
  // ill-formed bytes included. Only the first character goes through the repair in map_case.
  next_cp(utf8, i);
  // One code point alone: no word breaking, no lower-casing of anything else.
  std::string out =
      map_case(utf8.substr(0, i), "title case", [](const std::string& s, icu::ByteSink& sink, UErrorCode& err) {
        icu::CaseMap::utf8ToTitle("", U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT, nullptr, s, sink,
                                  nullptr, err);
      });
  out.append(utf8.substr(i));
  return out;
}

bool is_letter(char32_t cp) { return u_isalpha(static_cast<UChar32>(cp)); }
bool is_upper(char32_t cp) { return u_isUUppercase(static_cast<UChar32>(cp)); }
bool is_lower(char32_t cp) { return u_isULowercase(static_cast<UChar32>(cp)); }
bool is_digit(char32_t cp) { return u_isdigit(static_cast<UChar32>(cp)); }
// Takes the letter-like and other numbers as well, so "Ⅳ" and "½" count here although is_digit
// refuses them.
bool is_alnum(char32_t cp) {
  return u_isalpha(static_cast<UChar32>(cp)) || (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}
bool is_space(char32_t cp) {
  // ASCII is settled without asking ICU; tab to carriage return is the range 09..0D.
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

namespace {

std::size_t skip_space_forward(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_space(next_cp(s, j))) break;
    // i moves only after the code point has proved to be white space, so the result is the start
    // of the first other one, or s.size().
    i = j;
  }
  return i;
}

// Byte offset just past the last code point that is not white space (0 when there is none).
// Scans from the end, so trimming a long paragraph costs only its trailing white space.
std::size_t end_of_content(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The step back covers at most four bytes, the longest sequence. Decoding forward from there
    // must land exactly on end: for a space followed by a lone 80 it stops one byte short, and the
    // 80 stays.
    std::size_t j = start;
    const char32_t cp = next_cp(s, j);
    if (j != end || !is_space(cp)) return end;  // an ill-formed tail counts as content
    end = start;
  }
  return 0;
}

}  // namespace

std::string lstrip(std::string_view s) { return std::string(s.substr(skip_space_forward(s, 0))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, end_of_content(s))); }

std::string strip(std::string_view s) {
  const std::size_t b = skip_space_forward(s, 0);
  const std::size_t e = end_of_content(s);
  // In text that is all white space b is s.size() and e is 0, so e - b would wrap round.
  return b >= e ? std::string() : std::string(s.substr(b, e - b));
}

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    out.emplace_back(text);
    return out;
  }
  std::size_t pos = 0;
  // There is one piece more than there are separators: "a,,b," gives "a", "", "b" and "", and an
  // empty text gives one empty piece.
  while (true) {
    const std::size_t hit = text.find(sep, pos);
    if (hit == std::string_view::npos) {
      out.emplace_back(text.substr(pos));
      return out;
    }
    out.emplace_back(text.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
}

std::vector<std::string> split_ws(std::string_view s) {
  std::vector<std::string> out;
  // Byte offset where the current word began; npos while between words.
  std::size_t word = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const bool space = is_space(next_cp(s, i));
    if (space && word != std::string_view::npos) {
      out.emplace_back(s.substr(word, start - word));
      word = std::string_view::npos;
    } else if (!space && word == std::string_view::npos) {
      word = start;
    }
  }
  if (word != std::string_view::npos) out.emplace_back(s.substr(word));
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search goes on in the source after the replaced piece, so what `to` brings in is not
    // searched again, even when it contains `from`.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

bool is_stray_control(char32_t cp) { return (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F); }

void append_without_controls(std::string& out, std::string_view s, bool keep_cr) {
  // Works on bytes, so that ill-formed input passes through unchanged. In well-formed text C2
  // occurs only as a lead byte, so the pair test cannot hit the middle of another character.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && !(keep_cr && c == '\r')) continue;
    if (c == 0x7F) continue;
    // A C1 control is C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
}

std::string without_controls(std::string_view s, bool keep_cr) {
  std::string out;
  out.reserve(s.size());
  append_without_controls(out, s, keep_cr);
  return out;
}

std::string_view plural_pl(long long n, std::string_view one, std::string_view few, std::string_view many) {
  // The unsigned subtraction gives the right magnitude even for the smallest long long, whose
  // plain negation would overflow.
  const unsigned long long a = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  if (a == 1) return one;
  const unsigned long long d = a % 10, dd = a % 100;
  // 22 has d = 2 and dd = 22 and takes `few`; 112 has dd = 12 and takes `many`, as do 0 and 5.
  return d >= 2 && d <= 4 && !(dd >= 12 && dd <= 14) ? few : many;
}

std::string count_pl(long long n, std::string_view one, std::string_view few, std::string_view many) {
  // A negative count gets the minus sign U+2212 instead of the hyphen std::to_string would write.
  std::string s = n < 0 ? "\u2212" + std::to_string(0ULL - static_cast<unsigned long long>(n)) : std::to_string(n);
  return s + " " + std::string(plural_pl(n, one, few, many));
}

std::string pages_pl(long long n) { return count_pl(n, "strona", "strony", "stron"); }

std::string excerpt(std::string_view text, std::size_t max_cp) {
  if (cp_length(text) <= max_cp) return std::string(text);
  // Has to come before max_cp - 1, which would wrap round at 0.
  if (max_cp == 0) return "";
  // One code point is held back for the ellipsis. cut is a byte prefix of text, so
  // text[cut.size()] is the first byte left out.
  std::string cut = cp_truncate(text, max_cp - 1);
  // Cut inside a word: go back to the last white space, unless that loses more than half.
  const bool w_slowie = text.size() > cut.size() && text[cut.size()] != ' ' && text[cut.size()] != '\n';
  // "Ala ma kota" with room for 8 is first cut to "Ala ma ", and the next byte is "k". The last
  // space is at 6, which is at least 7 / 2 = 3, so cut shrinks to "Ala ma" and the result is "Ala
  // ma…".
  if (w_slowie) {
    const auto sp = cut.find_last_of(" \n\t");
    if (sp != std::string::npos && sp >= cut.size() / 2) cut.resize(sp);
  }
  while (!cut.empty() && std::string_view(" \n\t,;:").find(cut.back()) != std::string_view::npos) cut.pop_back();
  return cut + "\u2026";
}

}  // namespace tarvo::util
