#include "core/importers/txt_in.hpp"
#include "core/importers/txt_in_detail.hpp"

#include <uchardet/uchardet.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "core/model/isbn.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::core::importers {

namespace fs = std::filesystem;

namespace {

// Bytes 0x80-0xFF of cp1250; 0 marks a byte the code page leaves undefined.
constexpr char16_t kCp1250[128] = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021, 0x0000, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Bytes 0x80-0xFF of iso-8859-2; 0 marks a byte the code page leaves undefined.
constexpr char16_t kIso88592[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C,
    0x008D, 0x008E, 0x008F, 0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, 0x0098, 0x0099,
    0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, 0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A,
    0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142,
    0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// Bytes 0x80-0xFF of cp852; 0 marks a byte the code page leaves undefined.
constexpr char16_t kCp852[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE,
    0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A, 0x015B, 0x00D6,
    0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D,
    0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C,
    0x2588, 0x2584, 0x0162, 0x016E, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

// Bytes 0x80-0xFF of mac_latin2; 0 marks a byte the code page leaves undefined.
constexpr char16_t kMacLatin2[128] = {
    0x00C4, 0x0100, 0x0101, 0x00C9, 0x0104, 0x00D6, 0x00DC, 0x00E1, 0x0105, 0x010C, 0x00E4, 0x010D, 0x0106,
    0x0107, 0x00E9, 0x0179, 0x017A, 0x010E, 0x00ED, 0x010F, 0x0112, 0x0113, 0x0116, 0x00F3, 0x0117, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x011A, 0x011B, 0x00FC, 0x2020, 0x00B0, 0x0118, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x0119, 0x00A8, 0x2260, 0x0123, 0x012E, 0x012F, 0x012A, 0x2264, 0x2265,
    0x012B, 0x0136, 0x2202, 0x2211, 0x0142, 0x013B, 0x013C, 0x013D, 0x013E, 0x0139, 0x013A, 0x0145, 0x0146,
    0x0143, 0x00AC, 0x221A, 0x0144, 0x0147, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x0148, 0x0150, 0x00D5,
    0x0151, 0x014C, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x014D, 0x0154, 0x0155,
    0x0158, 0x2039, 0x203A, 0x0159, 0x0156, 0x0157, 0x0160, 0x201A, 0x201E, 0x0161, 0x015A, 0x015B, 0x00C1,
    0x0164, 0x0165, 0x00CD, 0x017D, 0x017E, 0x016A, 0x00D3, 0x00D4, 0x016B, 0x016E, 0x00DA, 0x016F, 0x0170,
    0x0171, 0x0172, 0x0173, 0x00DD, 0x00FD, 0x0137, 0x017B, 0x0141, 0x017C, 0x0122, 0x02C7,
};

const char16_t* single_byte_table(std::string_view enc) {
  if (enc == "cp1250") return kCp1250;
  if (enc == "iso-8859-2") return kIso88592;
  if (enc == "cp852") return kCp852;
  if (enc == "mac_latin2") return kMacLatin2;
  return nullptr;
}

constexpr char32_t kReplacement = 0xFFFD;

// Feeds every code point of `data` decoded as `enc` to `f`. Strict: returns false at the first
// undefined sequence. Lenient (`replace`): such sequences become U+FFFD and it always succeeds.
template <typename F>
bool decode_each(std::string_view data, std::string_view enc, bool replace, F&& f) {
  if (const char16_t* table = single_byte_table(enc)) {
    for (unsigned char c : data) {
      if (c < 0x80) {
        f(static_cast<char32_t>(c));
        continue;
      }
      char16_t u = table[c - 0x80];
      if (u == 0) {
        if (!replace) return false;
        f(kReplacement);
        continue;
      }
      f(static_cast<char32_t>(u));
    }
    return true;
  }
  if (enc == "utf-8" || enc == "utf-8-sig") {
    std::size_t i = 0;
    if (enc == "utf-8-sig" && data.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < data.size()) {
      auto c = static_cast<unsigned char>(data[i]);
      if (c < 0x80) {
        f(static_cast<char32_t>(c));
        ++i;
        continue;
      }
      std::size_t before = i;
      char32_t cp = util::next_cp(data, i);
      // next_cp answers U+FFFD for a malformed sequence; a well-formed U+FFFD is EF BF BD.
      if (cp == kReplacement && data.substr(before, i - before) != "\xEF\xBF\xBD") {
        if (!replace) return false;
      }
      f(cp);
    }
    return true;
  }
  if (enc == "utf-16") {
    if (!replace && data.size() % 2 == 1) return false;
    std::size_t i = 0;
    bool big = false;
    if (data.size() >= 2) {
      auto b0 = static_cast<unsigned char>(data[0]), b1 = static_cast<unsigned char>(data[1]);
      if (b0 == 0xFF && b1 == 0xFE)
        i = 2;
      else if (b0 == 0xFE && b1 == 0xFF) {
        i = 2;
        big = true;
      }
    }
    auto unit = [&](std::size_t k) -> char16_t {
      auto a = static_cast<unsigned char>(data[k]), b = static_cast<unsigned char>(data[k + 1]);
      return big ? static_cast<char16_t>((a << 8) | b) : static_cast<char16_t>((b << 8) | a);
    };
    while (i + 1 < data.size()) {
      char16_t u = unit(i);
      i += 2;
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < data.size()) {
          char16_t v = unit(i);
          if (v >= 0xDC00 && v <= 0xDFFF) {
            i += 2;
            f(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(v) - 0xDC00));
            continue;
          }
        }
        if (!replace) return false;
        f(kReplacement);
        continue;
      }
      if (u >= 0xDC00 && u <= 0xDFFF) {
        if (!replace) return false;
        f(kReplacement);
        continue;
      }
      f(static_cast<char32_t>(u));
    }
    if (i < data.size()) {  // an odd last byte
      if (!replace) return false;
      f(kReplacement);
    }
    return true;
  }
  return false;
}

bool is_diacritic(char32_t c) { return PL_DIACRITICS.find(c) != std::u32string_view::npos; }

bool is_junk(char32_t c) {
  if (c == '\r' || c == '\n' || c == '\t') return false;
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_CONTROL_CHAR || t == U_PRIVATE_USE_CHAR || t == U_UNASSIGNED;
}

double score_of(std::size_t chars, std::size_t diacritics, std::size_t junk) {
  return static_cast<double>(diacritics) / static_cast<double>(std::max<std::size_t>(chars, 1)) * 1000.0 -
         5.0 * static_cast<double>(junk);
}

// Score of a candidate, or none when it does not decode cleanly. Single-byte code pages are scored
// from the byte histogram: every byte stands for one character.
std::optional<double> score(std::string_view data, std::string_view enc, const std::array<std::size_t, 256>& hist) {
  if (const char16_t* table = single_byte_table(enc)) {
    std::size_t diacritics = 0, junk = 0;
    for (int b = 0; b < 256; ++b) {
      if (!hist[b]) continue;
      char32_t c = b < 0x80 ? static_cast<char32_t>(b) : static_cast<char32_t>(table[b - 0x80]);
      if (b >= 0x80 && c == 0) return std::nullopt;
      if (c == kReplacement) return std::nullopt;
      if (is_diacritic(c))
        diacritics += hist[b];
      else if (is_junk(c))
        junk += hist[b];
    }
    return score_of(data.size(), diacritics, junk);
  }
  std::size_t chars = 0, diacritics = 0, junk = 0;
  bool replacement = false;
  bool ok = decode_each(data, enc, false, [&](char32_t c) {
    ++chars;
    if (c < 0x80) {
      if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) ++junk;
      return;
    }
    if (c == kReplacement)
      replacement = true;
    else if (is_diacritic(c))
      ++diacritics;
    else if (is_junk(c))
      ++junk;
  });
  if (!ok || replacement) return std::nullopt;
  return score_of(chars, diacritics, junk);
}

std::string detector_guess(std::string_view data) {
  uchardet_t ud = uchardet_new();
  if (!ud) return "";
  std::string guess;
  if (uchardet_handle_data(ud, data.data(), data.size()) == 0) {
    uchardet_data_end(ud);
    const char* cs = uchardet_get_charset(ud);
    if (cs) guess = cs;
  }
  uchardet_delete(ud);
  return guess;
}

// The 29 white-space code points the patterns mean by \s.
constexpr std::string_view kWs =
    "[\\t\\n\\x{0B}\\f\\r\\x{1C}-\\x{1F} \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

struct Patterns {
  // "." matches anything but a line feed and "$" is the end or a final line feed.
  util::Regex heading{"^(#{1,6})" + std::string(kWs) + "+([^\\n]*)(?=\\n?\\z)"};
  util::Regex blank_lines{"\\n" + std::string(kWs) + "*\\n"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

}  // namespace

std::optional<std::string> decode_strict(std::string_view data, std::string_view encoding) {
  std::string out;
  out.reserve(data.size());
  if (!decode_each(data, encoding, false, [&](char32_t c) { util::append_utf8(out, c); })) return std::nullopt;
  return out;
}

std::string decode_replace(std::string_view data, std::string_view encoding) {
  if (encoding == "utf-8" || encoding == "utf-8-sig") {
    if (encoding == "utf-8-sig" && data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
    // Well-formed text is already what it decodes to.
    return util::is_valid_utf8(data) ? std::string(data) : util::fix_utf8(data);
  }
  std::string out;
  out.reserve(data.size());
  decode_each(data, encoding, true, [&](char32_t c) { util::append_utf8(out, c); });
  return out;
}

namespace {
bool has_bom(std::string_view data) {
  return (data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF'))) ||
         data.substr(0, 3) == "\xEF\xBB\xBF";
}
}  // namespace

EncodingGuess detect_encoding(std::string_view data) {
  return detect_encoding(data, has_bom(data) ? std::string() : detector_guess(data));
}

std::string _nazwa_kandydata(std::string_view detector_name) {
  // uchardet's spellings of the candidates' encodings; plain ASCII is UTF-8 as well.
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"utf-8", "utf-8"},
      {"ascii", "utf-8"},
      {"us-ascii", "utf-8"},
      {"windows-1250", "cp1250"},
      {"cp1250", "cp1250"},
      {"iso-8859-2", "iso-8859-2"},
      {"iso8859-2", "iso-8859-2"},
      {"latin2", "iso-8859-2"},
      {"ibm852", "cp852"},
      {"cp852", "cp852"},
      {"mac-centraleurope", "mac_latin2"},
      {"mac_latin2", "mac_latin2"},
      {"utf-16", "utf-16"},
      {"utf-16le", "utf-16"},
      {"utf-8-sig", "utf-8-sig"},
  };
  const std::string lower = util::to_lower(detector_name);
  for (const auto& [from, to] : names)
    if (lower == from) return std::string(to);
  return std::string(detector_name);
}

EncodingGuess detect_encoding(std::string_view data, std::string guess) {
  if (data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') || (data[0] == '\xFE' && data[1] == '\xFF')))
    return {"utf-16", 1.0, {"BOM UTF-16"}};
  if (data.substr(0, 3) == "\xEF\xBB\xBF") return {"utf-8-sig", 1.0, {"BOM UTF-8"}};
  if (guess.empty()) guess = "utf-8";
  // The detector's own name stays in the note; the comparison uses the candidate list's spelling.
  const std::string detector_says = guess;
  guess = _nazwa_kandydata(guess);

  std::array<std::size_t, 256> hist{};
  for (unsigned char c : data) ++hist[c];
  std::array<std::optional<double>, CANDIDATES.size()> scores;
  std::size_t best = CANDIDATES.size();
  for (std::size_t i = 0; i < CANDIDATES.size(); ++i) {
    // Without a byte-order mark (handled above) "utf-8-sig" decodes exactly like "utf-8".
    if (CANDIDATES[i] == "utf-8" && CANDIDATES[0] == "utf-8-sig")
      scores[i] = scores[0];
    else
      scores[i] = score(data, CANDIDATES[i], hist);
    if (scores[i] && (best == CANDIDATES.size() || *scores[i] > *scores[best])) best = i;
  }
  // Latin-2, code page 852 and Mac Central European define every byte: some candidate always scores.
  std::string final_enc = guess;
  double guess_score = -1e9;
  for (std::size_t i = 0; i < CANDIDATES.size(); ++i)
    if (CANDIDATES[i] == guess && scores[i]) guess_score = *scores[i];
  std::vector<std::string> notes;
  double final_score = guess_score;
  if (best < CANDIDATES.size() && CANDIDATES[best] != guess && *scores[best] > guess_score + 1.0) {
    final_enc = std::string(CANDIDATES[best]);
    final_score = *scores[best];
    notes.push_back("uchardet sugerował " + detector_says + ", test diakrytyków wskazał " + final_enc);
  }
  return {final_enc, final_score > 1.0 ? 0.95 : 0.6, notes};
}

DecodedText read_text(const fs::path& path) {
  std::string data = util::read_file(path);
  EncodingGuess g = detect_encoding(data);
  std::string text = decode_replace(data, g.encoding);
  DecodedText out;
  out.notes.push_back("kodowanie: " + g.encoding + " (pewność " +
                      std::to_string(static_cast<long long>(std::llround(g.confidence * 100.0))) + "%)");
  for (auto& n : g.notes) out.notes.push_back(std::move(n));
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified += text[i];
    }
  }
  out.text = util::nfc(unified);
  return out;
}

namespace {

// A block's lines, trimmed, blank ones left out.
std::vector<std::string> lines_of(const std::string& chunk) {
  std::vector<std::string> out;
  for (const std::string& line : util::split(chunk, "\n"))
    if (std::string t = util::strip(line); !t.empty()) out.push_back(std::move(t));
  return out;
}

std::size_t first_word_length(const std::string& line) {
  const std::vector<std::string> words = util::split_ws(line);
  return words.empty() ? 0 : util::cp_length(words.front());
}

// Of a block's lines but the last, how many could have taken the next line's first word within
// `width`: a text wrapped by hand at that width has next to none, verse has many.
std::size_t short_lines(const std::vector<std::string>& lines, std::size_t width) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    if (util::cp_length(lines[i]) + 1 + first_word_length(lines[i + 1]) <= width) ++n;
  return n;
}

struct LineBreaks {
  bool verse = false;     // the whole text reads as verse
  std::size_t width = 0;  // the width its longer lines reach
};

LineBreaks line_breaks(const std::vector<std::vector<std::string>>& blocks) {
  std::vector<std::size_t> lengths;
  for (const auto& lines : blocks)
    if (lines.size() >= 2)
      for (const std::string& l : lines) lengths.push_back(util::cp_length(l));
  LineBreaks out;
  if (lengths.empty()) return out;
  std::sort(lengths.begin(), lengths.end());
  out.width = lengths[lengths.size() * 9 / 10];
  std::size_t multi = 0, inner = 0, shorter = 0;
  for (const auto& lines : blocks) {
    if (lines.size() < 2) continue;
    ++multi;
    inner += lines.size() - 1;
    shorter += short_lines(lines, out.width);
  }
  out.verse = multi >= 3 && shorter * 2 >= inner;
  return out;
}

// A block of three or more lines most of which end short of the width: verse inside prose.
bool reads_as_verse(const std::vector<std::string>& lines, std::size_t width) {
  return lines.size() >= 3 && short_lines(lines, width) * 2 >= lines.size() - 1;
}

// A poem's title in a book of verse: one short line, capitalised, not ending like a sentence.
bool poem_title(const std::string& t) {
  if (t.empty() || util::cp_length(t) > 60 || util::split_ws(t).size() > 8) return false;
  const char32_t first = util::to_u32(t).front();
  if (!util::is_upper(first)) return false;
  return std::string_view(".,;:").find(t.back()) == std::string_view::npos;
}

// A person's name: two to four words, each capitalised or an initial, letters only.
bool name_like(const std::string& t) {
  const std::vector<std::string> words = util::split_ws(t);
  if (words.size() < 2 || words.size() > 4) return false;
  for (const std::string& w : words) {
    const std::u32string u = util::to_u32(w);
    if (!util::is_upper(u.front())) return false;
    for (std::size_t i = 1; i < u.size(); ++i) {
      const bool initial_dot = u[i] == U'.' && i + 1 == u.size() && u.size() == 2;
      if (!util::is_lower(u[i]) && u[i] != U'-' && !initial_dot) return false;
    }
  }
  return true;
}

// A heading of a part of the book ("Część pierwsza", "KSIĘGA II. Tytuł"), which holds chapters.
bool names_a_part(std::string_view text) {
  static const util::Regex re("^\\s*(?:cz[ęe][śs][ćc]|ksi[ęe]ga)\\s", util::Regex::ICASE);
  const auto m = re.search(text);
  return m && m->begin == 0 && looks_like_chapter(text).is_heading;
}

const util::Regex& volume_line() {
  static const util::Regex re("^(?:tom|wolumin|cz[ęe][śs][ćc]|ksi[ęe]ga)\\s+\\S+$", util::Regex::ICASE);
  return re;
}

// Emphasis and footnote marks are printed as typed: the analysis says how many and what to use.
std::string marks_note(const std::string& text) {
  static const util::Regex footnote("\\[\\^[^\\]\\s]{1,20}\\]");
  static const util::Regex emphasis("(?<![\\p{L}\\p{N}*_])(\\*{1,2}|_{1,2})(?=\\S)[^*_\\n]{1,200}?(?<=\\S)\\1(?![\\p{L}\\p{N}*_])");
  const std::size_t notes = footnote.find_all(text).size(), marks = emphasis.find_all(text).size();
  if (!notes && !marks) return {};
  std::vector<std::string> what;
  const auto n = [](std::size_t v) { return static_cast<long long>(v); };
  if (notes) what.push_back(util::count_pl(n(notes), "znacznik", "znaczniki", "znaczników") + " przypisów („[^1]”)");
  if (marks)
    what.push_back(util::count_pl(n(marks), "wyróżnienie", "wyróżnienia", "wyróżnień") +
                   " gwiazdkami lub podkreślnikami („*słowo*”)");
  return "Tekst ma " + util::join(what, " i ") +
         " — zostaną wydrukowane tak, jak je wpisano. Przypisy i kursywę zachowa rękopis zapisany jako DOCX "
         "albo ODT.";
}

// A chapter title written bare, as a line of its own ("Wenus z Milo", "Mrzonki"): one short line
// that opens with a capital, holds no figure and does not end like a sentence, followed by a
// paragraph rather than dialogue.
bool bare_title(const std::vector<Block>& blocks, std::size_t i) {
  const Block& b = blocks[i];
  if (b.type != BlockType::PARAGRAPH || b.text.find('\n') != std::string::npos || i + 1 >= blocks.size() ||
      blocks[i + 1].type != BlockType::PARAGRAPH)
    return false;
  const std::u32string u = util::to_u32(util::strip(b.text));
  if (u.empty() || u.size() > 50 || count_words(b.text) > 6 || !util::is_upper(u.front())) return false;
  if (std::u32string_view(U".,;:!?…—–-\"'”’»«)]*").find(u.back()) != std::u32string_view::npos) return false;
  return std::none_of(u.begin(), u.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// A text with no headings of any known form may still title its chapters with bare lines. They
// are taken only when at least two of them each open a chapter of some length: a stray short line
// (a signature, a cry) never splits the book, and the lines of a title block open nothing.
void bare_titles(std::vector<Chapter>& chapters) {
  constexpr std::size_t MIN_CHAPTER = 1500;  // code points of text a title opens
  std::vector<Block>& blocks = chapters.front().blocks;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (bare_title(blocks, i)) at.push_back(i);
  std::vector<std::size_t> kept;
  for (std::size_t k = 0; k < at.size(); ++k) {
    const std::size_t end = k + 1 < at.size() ? at[k + 1] : blocks.size();
    std::size_t length = 0;
    for (std::size_t j = at[k] + 1; j < end; ++j) length += text_length(blocks[j].text);
    if (length >= MIN_CHAPTER) kept.push_back(at[k]);
  }
  if (kept.size() < 2) return;
  std::vector<Block> all = std::move(blocks);
  std::vector<Chapter> out;
  out.emplace_back(chapters.front().title);
  std::size_t next = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (next < kept.size() && kept[next] == i) {
      ++next;
      const std::string title = util::strip(all[i].text);
      if (out.back().blocks.empty()) out.pop_back();
      out.emplace_back(title);
      out.back().blocks.emplace_back(
          BlockType::CHAPTER, title, 1, util::ojson::object(), PROG_NIEPEWNOSCI,
          std::vector<std::string>{"Krótki wiersz bez numeru w tekście bez innych nagłówków — wzięty za tytuł "
                                   "rozdziału."});
      continue;
    }
    out.back().blocks.push_back(std::move(all[i]));
  }
  chapters = std::move(out);
}

}  // namespace

TitleBlock title_block(const std::vector<std::string>& lines) {
  TitleBlock tb;
  if (lines.empty() || lines.size() > 6) return tb;
  for (const std::string& l : lines)
    if (util::cp_length(l) > 60 || std::string_view(".,;:").find(l.back()) != std::string_view::npos ||
        isbn_in_line(l))
      return tb;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (tb.author.empty() && tb.title.empty() && i + 1 < lines.size() && name_like(l))
      tb.author = l;
    else if (tb.title.empty() && !volume_line().full_match(l))
      tb.title = l;
    else
      rest.push_back(l);
  }
  // A name over the volume alone ("Stefan Żeromski / Tom pierwszy") names the author, not the title.
  if (tb.title.empty() && (tb.author.empty() || rest.empty())) return TitleBlock{};
  tb.subtitle = util::join(rest, ". ");
  tb.found = true;
  return tb;
}

bool front_matter_title_block(Book& book) {
  std::vector<std::string> lines;
  for (const Block& b : book.front_matter) {
    if (b.type != BlockType::PARAGRAPH || b.text.find('\n') != std::string::npos) return false;
    // The book's number may stand among them; it names neither.
    if (!isbn_in_line(b.text)) lines.push_back(util::strip(remove_marks(b.text)));
  }
  // A document's opening lines may be a dedication or a motto as well: only lines that name the
  // author before the title are taken.
  const TitleBlock tb = title_block(lines);
  if (!tb.found || tb.author.empty()) return false;
  if (!tb.title.empty()) book.meta.title = tb.title;
  book.meta.author = tb.author;
  book.autor_z_tekstu = true;
  if (!tb.subtitle.empty()) book.meta.subtitle = tb.subtitle;
  return true;
}

Book import_txt(const fs::path& path, bool poetry) {
  DecodedText decoded = read_text(path);
  std::string text = util::without_controls(decoded.text);

  Book book;
  book.meta.title = util::replace_all(path.stem().string(), "_", " ");
  book.source = path.string();
  book.warnings = decoded.notes;

  const Patterns& pt = patterns();
  bool blank_mode = text.find("\n\n") != std::string::npos;
  std::vector<std::string> chunks;
  if (blank_mode) {
    chunks = pt.blank_lines.split(text);
  } else {
    chunks = util::split(text, "\n");
    book.warnings.push_back("Plik bez pustych wierszy — każdy wiersz potraktowano jako akapit.");
  }

  // The Markdown level that opens chapters.
  std::array<int, 7> used{};
  for (const std::string& c : chunks) {
    std::string t = util::strip(c);
    auto m = pt.heading.search(t);
    if (m && m->begin == 0 && m->end == t.size()) ++used[m->str(1).size()];
  }
  int chapter_level = 0;
  for (int l = 1; l <= 6 && !chapter_level; ++l)
    if (used[l] >= 2) chapter_level = l;
  for (int l = 1; l <= 6 && !chapter_level; ++l)
    if (used[l] >= 1) chapter_level = l;
  if (!chapter_level) chapter_level = 1;

  // Verse keeps its lines: a book of poems (the answer, or what its blocks look like), or a block
  // that reads as verse in prose. Prose wrapped by hand is joined into paragraphs.
  std::vector<std::vector<std::string>> blocks;
  blocks.reserve(chunks.size());
  for (const std::string& chunk : chunks) blocks.push_back(lines_of(chunk));
  const LineBreaks lb = line_breaks(blocks);
  const bool verse_book = poetry || lb.verse;

  book.chapters.emplace_back("Początek");
  auto open_chapter = [&](const std::string& title) {
    if (!book.chapters.back().blocks.empty())
      book.chapters.emplace_back(title);
    else
      book.chapters.back().title = title;
  };
  auto next_is_stanza = [&](std::size_t i) {
    for (std::size_t k = i + 1, seen = 0; k < blocks.size() && seen < 2; ++k) {
      if (blocks[k].empty()) continue;
      if (blocks[k].size() >= 2) return true;
      ++seen;
    }
    return false;
  };

  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const std::vector<std::string>& lines = blocks[i];
    if (lines.empty()) continue;
    const bool keep_lines = lines.size() >= 2 && (verse_book || reads_as_verse(lines, lb.width));
    const std::string t = util::join(lines, keep_lines ? "\n" : " ");
    Chapter& cur = book.chapters.back();
    if (auto m = pt.heading.search(t); m && m->begin == 0) {
      int level = static_cast<int>(m->str(1).size());
      std::string title = util::strip(m->str(2));
      if (level > chapter_level) {
        cur.blocks.emplace_back(BlockType::CHAPTER, title, 2);
        continue;
      }
      open_chapter(title);
      book.chapters.back().blocks.emplace_back(BlockType::CHAPTER, title, 1);
      continue;
    }
    if (is_scene_break(t)) {
      cur.blocks.emplace_back(BlockType::SCENE_BREAK, "");
      continue;
    }
    // The title block's ISBN line is the book's number, printed where the layout puts it.
    if (auto number = isbn_in_line(t); number && book.meta.isbn.empty()) {
      const isbn::IsbnCheck c = isbn::check(*number);
      if (c.valid) {
        book.meta.isbn = c.formatted;
        continue;
      }
    }
    ChapterGuess g = keep_lines ? ChapterGuess{} : looks_like_chapter(t);
    // In a book of poems a short line alone opens a poem: at the start, or after a poem of two
    // blocks or more (a motto's signature follows a single block).
    const bool body_so_far = std::count_if(cur.blocks.begin(), cur.blocks.end(),
                                           [](const Block& b) { return !b.is_heading(); }) >= 2;
    if (!g.is_heading && verse_book && lines.size() == 1 && poem_title(t) && next_is_stanza(i) &&
        (cur.blocks.empty() || body_so_far)) {
      g = {true, 0.85};
    }
    if (g.is_heading) {
      open_chapter(t);
      book.chapters.back().blocks.emplace_back(BlockType::CHAPTER, t, 1, util::ojson::object(), g.confidence,
                                               std::vector<std::string>{"nagłówek rozpoznany heurystycznie"});
      continue;
    }
    cur.blocks.emplace_back(starts_dialogue(t) ? BlockType::DIALOGUE : BlockType::PARAGRAPH, t);
  }
  auto& ch = book.chapters;
  // Not in poems (the answer, or most blocks kept as lines): a line alone there is a poem's own.
  if (!poetry && ch.size() == 1 &&
      std::none_of(ch.front().blocks.begin(), ch.front().blocks.end(), [](const Block& b) { return b.is_heading(); })) {
    const auto kept_lines = std::count_if(ch.front().blocks.begin(), ch.front().blocks.end(),
                                          [](const Block& b) { return b.text.find('\n') != std::string::npos; });
    if (static_cast<std::size_t>(kept_lines) * 2 < ch.front().blocks.size()) bare_titles(ch);
  }

  // A part that holds chapters is the book's part level, standing as a chapter of its own.
  for (std::size_t k = 0; k < ch.size(); ++k) {
    if (ch[k].blocks.size() != 1 || !ch[k].blocks.front().is_heading()) continue;
    Block& h = ch[k].blocks.front();
    if (h.level != 1 || !names_a_part(h.text)) continue;
    if (k + 1 < ch.size() && !ch[k + 1].blocks.empty() && ch[k + 1].blocks.front().is_heading() &&
        !names_a_part(ch[k + 1].blocks.front().text))
      h.type = BlockType::PART;
  }

  // Short lines before the first heading that name the author and the title are the title block:
  // they fill those fields and leave the body.
  if (ch.size() >= 2 && !ch.front().blocks.empty() && !ch.front().blocks.front().is_heading()) {
    std::vector<std::string> lines;
    bool only_lines = true;
    for (const Block& b : ch.front().blocks) {
      if (b.type != BlockType::PARAGRAPH || b.text.find('\n') != std::string::npos) only_lines = false;
      lines.push_back(b.text);
    }
    if (const TitleBlock tb = only_lines ? title_block(lines) : TitleBlock{}; tb.found) {
      if (!tb.title.empty()) book.meta.title = tb.title;
      if (!tb.author.empty()) book.meta.author = tb.author;
      if (!tb.subtitle.empty()) book.meta.subtitle = tb.subtitle;
      ch.front().blocks.clear();
    }
  }

  ch.erase(std::remove_if(ch.begin(), ch.end(), [](const Chapter& c) { return c.blocks.empty(); }), ch.end());
  if (std::string note = marks_note(text); !note.empty()) book.warnings.push_back(std::move(note));
  clean_metadata(book.meta);
  return book;
}

}  // namespace tarvo::core::importers
