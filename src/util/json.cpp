/*
 * Writes JSON documents as text in several layouts, parses text back, and reads single members
 * with a fallback value. The dump functions differ only in the Style they pass to write_value,
 * which recurses through containers and leaves strings and floats to write_string and write_float.
 * parse runs a recursive-descent Parser whose methods share one cursor and report failure as
 * false, so one error anywhere rejects the whole text. Both directions go slightly beyond standard
 * JSON by supporting NaN and the infinities. The get_ functions go through `member` and treat a
 * missing key and an unsuitable type alike.
 */
#include "util/json.hpp"

#include "util/number.hpp"
#include "util/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvo::util {

namespace {

// ---------------------------------------------------------------- writing

struct Style {
  int indent;  // < 0: one line
  bool ascii;  // escape everything beyond printable ASCII
  // Used only when indent is 0 or more.
  std::string_view newline;
};

const char kHex[] = "0123456789abcdef";

void put_u_escape(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xF];
  out += kHex[(v >> 8) & 0xF];
  out += kHex[(v >> 4) & 0xF];
  out += kHex[v & 0xF];
}

void write_string(std::string& out, std::string_view s, bool ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (b < 0x20 || (ascii && b == 0x7F))
            put_u_escape(out, b);
          else
            out += static_cast<char>(b);
      }
      continue;
    }
    // next_cp moves `i` past the sequence, so the start is kept to copy the original bytes
    // unchanged.
    const std::size_t start = i;
    const char32_t cp = next_cp(s, i);
    if (ascii) {
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        put_u_escape(out, 0xD800 + (v >> 10));
        put_u_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        put_u_escape(out, cp);
      }
    } else if (cp == 0xFFFD) {
      out += "\xEF\xBF\xBD";  // also stands in for an ill-formed sequence
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

// NaN and the infinities have no form in standard JSON; the words written here are the ones
// Parser::value and Parser::number accept.
void write_float(std::string& out, double d) {
  if (std::isnan(d))
    out += "NaN";
  else if (std::isinf(d))
    out += d < 0 ? "-Infinity" : "Infinity";
  else
    out += format_float(d);
}

void write_value(std::string& out, const ojson& v, const Style& st, int depth);

// Call it only with an indent of 0 or more: a negative one would turn into a huge count in the
// cast. Indent 2 at depth 3 gives six spaces.
void line_break(std::string& out, const Style& st, int depth) {
  out += st.newline;
  out.append(static_cast<std::size_t>(st.indent) * static_cast<std::size_t>(depth), ' ');
}

// Appends `v` to `out`, with `depth` as the level of the line on which it starts. The same two
// members come out as {"a": 1, "b": 2} on one line; with an indent each goes on its own line and
// the comma loses its space. Empty containers stay {} or [] in both layouts.
void write_value(std::string& out, const ojson& v, const Style& st, int depth) {
  switch (v.type()) {
    case ojson::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += st.indent < 0 ? ", " : ",";
        first = false;
        if (st.indent >= 0) line_break(out, st, depth + 1);
        write_string(out, it.key(), st.ascii);
        out += ": ";
        write_value(out, it.value(), st, depth + 1);
      }
      // The closing bracket goes back to the level of the line that opened the container.
      if (st.indent >= 0) line_break(out, st, depth);
      out += '}';
      return;
    }
    case ojson::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += st.indent < 0 ? ", " : ",";
        first = false;
        if (st.indent >= 0) line_break(out, st, depth + 1);
        write_value(out, e, st, depth + 1);
      }
      if (st.indent >= 0) line_break(out, st, depth);
      out += ']';
      return;
    }
    case ojson::value_t::string: write_string(out, v.get_ref<const std::string&>(), st.ascii); return;
    case ojson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case ojson::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case ojson::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case ojson::value_t::number_float: write_float(out, v.get<double>()); return;
    case ojson::value_t::binary: {
      // Not produced by the program's own records; written the way the library shows it.
      ojson shown = ojson::object();
      shown["bytes"] = ojson::array();
      for (auto b : v.get_binary()) shown["bytes"].push_back(static_cast<int>(b));
      // The key is written even without a subtype, then with null.
      shown["subtype"] = v.get_binary().has_subtype() ? ojson(v.get_binary().subtype()) : ojson(nullptr);
      write_value(out, shown, st, depth);
      return;
    }
    case ojson::value_t::null:
    // A discarded value, the library's mark for a failed parse, is written as null too.
    case ojson::value_t::discarded:
    default: out += "null"; return;
  }
}

std::string dump_with(const ojson& doc, const Style& st) {
  std::string out;
  write_value(out, doc, st, 0);
  return out;
}

#ifdef _WIN32
// Only dump_stored uses this. Line breaks inside strings are escaped, so the choice affects layout
// alone.
constexpr std::string_view kStoredNewline = "\r\n";
#else
constexpr std::string_view kStoredNewline = "\n";
#endif

// ---------------------------------------------------------------- reading

constexpr int kMaxDepth = 500;  // deep enough for any record, shallow enough for small thread stacks

// One pass over a text that must outlive the parser. Methods move pos_ forward past what they
// accept; after a false return, the position and the output value are unspecified and the parse
// has to be abandoned.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool document(ojson& out) {
    // Skips a UTF-8 byte order mark, at the very start only.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    skip_ws();
    if (!value(out, 0)) return false;
    skip_ws();
    // Anything but white space after the value makes the text invalid, so "1 2" is refused.
    return pos_ == s_.size();
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool literal(std::string_view word) {
    // pos_ may equal the size, which gives an empty view and so no match; beyond it substr would
    // throw. The character after the word is not looked at: in "nullx" the x is refused by whoever
    // expects a comma, a bracket or the end.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  enum class Next { more, done, error };

  // After a member or element: a comma means more follow, `close` ends the container.
  Next after_item(char close) {
    skip_ws();
    if (at_end()) return Next::error;
    if (peek() == ',') {
      ++pos_;
      // A trailing comma is still refused: the next round expects a key or a value and finds the
      // closing bracket.
      return Next::more;
    }
    return closes(close) ? Next::done : Next::error;
  }

  bool closes(char close) {
    skip_ws();
    if (at_end() || peek() != close) return false;
    ++pos_;
    return true;
  }

  // Expects white space to be skipped already and dispatches on the first character. Only
  // containers add to the depth, so 500 nested brackets are accepted and the 501st is refused,
  // which bounds the recursion on the stack.
  bool value(ojson& out, int depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string str;
        if (!string(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't':
        if (!literal("true")) return false;
        out = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        out = false;
        return true;
      case 'n':
        if (!literal("null")) return false;
        out = nullptr;
        return true;
      case 'N':
        if (!literal("NaN")) return false;
        out = std::numeric_limits<double>::quiet_NaN();
        return true;
      case 'I':
        if (!literal("Infinity")) return false;
        out = std::numeric_limits<double>::infinity();
        return true;
      // Takes digits and the minus sign, but also every unexpected character, which number() then
      // rejects.
      default: return number(out);
    }
  }

  bool object(ojson& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // {
    out = ojson::object();
    // An empty container is settled before the loop, because inside it a member is required.
    if (closes('}')) return true;
    while (true) {
      skip_ws();
      if (at_end() || peek() != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (at_end() || peek() != ':') return false;
      ++pos_;
      skip_ws();
      ojson v;
      if (!value(v, depth)) return false;
      out[key] = std::move(v);  // a repeated key keeps its first place and takes the last value
      const Next n = after_item('}');
      if (n != Next::more) return n == Next::done;
    }
  }

  bool array(ojson& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++pos_;  // [
    out = ojson::array();
    if (closes(']')) return true;
    while (true) {
      skip_ws();
      ojson v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
      const Next n = after_item(']');
      if (n != Next::more) return n == Next::done;
    }
  }

  // Reads exactly four hex digits, upper or lower case. The length is checked first, so the loop
  // cannot run past the end.
  bool hex4(unsigned& v) {
    if (pos_ + 4 > s_.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Starts on the opening quote and appends the decoded text to `out`. Well-formed UTF-8 is copied
  // as it stands, and an ill-formed sequence becomes U+FFFD instead of failing the document; an
  // unknown or cut-off escape does fail it.
  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return false;
      const auto b = static_cast<unsigned char>(peek());
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) return false;  // raw control characters are not allowed in JSON strings
      if (b >= 0x80) {
        const std::size_t start = pos_;
        const char32_t cp = next_cp(s_, pos_);
        if (cp == 0xFFFD)
          out += "\xEF\xBF\xBD";
        else
          out.append(s_.substr(start, pos_ - start));
        continue;
      }
      ++pos_;
      if (b != '\\') {
        out += static_cast<char>(b);
        continue;
      }
      if (at_end()) return false;
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned u = 0;
          if (!hex4(u)) return false;
          char32_t cp = u;
          if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs its low half right after it; alone it becomes U+FFFD.
            unsigned lo = 0;
            const std::size_t save = pos_;
            if (s_.substr(pos_, 2) == "\\u") {
              pos_ += 2;
              if (!hex4(lo)) return false;
              if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // The reverse of the split in write_string: d83d and de00 give 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                cp = 0xFFFD;
                pos_ = save;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low half with no high half before it.
            cp = 0xFFFD;
          }
          out += to_utf8(cp);
          break;
        }
        default: return false;
      }
    }
  }

  // False when not a single digit stands here, which is how "1." and "1e" get refused.
  bool digits() {
    const std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ > start;
  }

  // Checks the grammar by hand first, then lets from_chars convert the accepted span. Text without
  // a fraction or exponent becomes a signed 64-bit integer if it fits, else an unsigned one, else
  // a double: 9223372036854775808 is stored as unsigned, 18446744073709551616 as a double.
  bool number(ojson& out) {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
      if (literal("Infinity")) {
        out = -std::numeric_limits<double>::infinity();
        return true;
      }
    }
    const std::size_t int_start = pos_;
    if (at_end()) return false;
    // A leading zero stands alone: in "01" the number ends after the 0, and the caller then trips
    // over the 1.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    const std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++pos_;
      is_float = true;
      if (!digits()) return false;
    }
    const std::size_t frac_end = pos_;
    long long exp10 = 0;
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      // An exponent makes the value a float even when it is whole, so 1e2 is stored as 100.0;
      // get_int still accepts it.
      is_float = true;
      bool exp_negative = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) exp_negative = s_[pos_++] == '-';
      const std::size_t exp_start = pos_;
      if (!digits()) return false;
      // Stops growing once it reaches 100000, so a very long exponent cannot overflow; the result
      // is at most 999999. It serves only the out-of-range case below.
      for (std::size_t i = exp_start; i < pos_ && exp10 < 100000; ++i) exp10 = exp10 * 10 + (s_[i] - '0');
      if (exp_negative) exp10 = -exp10;
    }
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (!is_float) {
      std::int64_t i = 0;
      if (std::from_chars(first, last, i).ec == std::errc()) {
        out = i;
        return true;
      }
      std::uint64_t u = 0;
      if (!negative && std::from_chars(first, last, u).ec == std::errc()) {
        out = u;
        return true;
      }
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Beyond the double range: infinity or zero, by where the first significant digit stands.
      const std::string_view ip = s_.substr(int_start, int_end - int_start);
      // Roughly the decimal position of the first significant digit. For 1e400 it is 1 + 400 =
      // 401, so infinity; for 0.001e-400 two zeros follow the point, -2 - 400 = -402, so zero.
      long long magnitude = 0;
      if (ip.find_first_not_of('0') != std::string_view::npos) {
        magnitude = static_cast<long long>(ip.size()) + exp10;
      } else {
        const std::string_view fp = frac_end > int_end ? s_.substr(int_end + 1, frac_end - int_end - 1) : "";
        const auto nz = fp.find_first_not_of('0');
        magnitude = (nz == std::string_view::npos ? -100000 : -static_cast<long long>(nz)) + exp10;
      }
      d = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
      if (negative) d = -d;
    } else if (r.ec != std::errc() || r.ptr != last) {
      return false;
    }
    out = d;
    return true;
  }
};

// Null when `obj` is not an object or lacks the key. The pointer refers into `obj`, so it is valid
// only while that stays alive and unchanged.
const ojson* member(const ojson& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// Indented by two, with the platform's line ending and no final line break.
std::string dump_stored(const ojson& doc) { return dump_with(doc, {2, false, kStoredNewline}); }
std::string dump_line(const ojson& doc) { return dump_with(doc, {-1, false, ""}); }
std::string dump_ascii(const ojson& doc) { return dump_with(doc, {-1, true, ""}); }
// Uses "\n" on every platform and, unlike dump_stored, ends with a line break.
std::string dump_pretty(const ojson& doc) { return dump_with(doc, {2, false, "\n"}) + "\n"; }

// A string comes back bare, without quotes or escapes; other values look as in dump_line, so the
// array [1, 2] gives "[1, 2]".
std::string text_form(const ojson& value) { return value.is_string() ? value.get<std::string>() : dump_line(value); }

bool truthy(const ojson& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  // NaN differs from 0.0, so it counts as true.
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();  // empty() is false for any text
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

// nullopt means the text was refused, an empty text included; the text "null" succeeds and gives a
// JSON null.
std::optional<ojson> parse(std::string_view text) {
  try {
    ojson out;
    Parser p(text);
    if (!p.document(out)) return std::nullopt;
    return out;
  } catch (const std::exception&) {  // allocation failure on a huge document
    return std::nullopt;
  }
}

// Only a real boolean counts: 1 or "true" gives `def`, unlike in truthy.
bool get_bool(const ojson& obj, std::string_view key, bool def) {
  const ojson* v = member(obj, key);
  return v && v->is_boolean() ? v->get<bool>() : def;
}

// Accepts whole numbers however they are stored, so 2.0 gives 2 while 2.5 and NaN give `def`.
// Values beyond the range are clamped to its nearest end instead of falling back.
long long get_int(const ojson& obj, std::string_view key, long long def) {
  const ojson* v = member(obj, key);
  if (!v) return def;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // The library's is_number_integer is true for unsigned values as well, hence the second test.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<long long>(u);
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (std::isnan(d) || std::floor(d) != d) return def;  // infinities saturate below
    // 2^63 is the first double above the range; kMax itself has no exact double, and casting a
    // value out of range would be undefined. -2^63 is exact and fits, so the lower test is a
    // strict one.
    if (d >= 9223372036854775808.0) return kMax;
    if (d < -9223372036854775808.0) return kMin;
    return static_cast<long long>(d);
  }
  return def;
}

// Integers are converted, and those beyond 2^53 may be rounded. NaN and the infinities are
// returned as they are, not replaced by `def`.
double get_double(const ojson& obj, std::string_view key, double def) {
  const ojson* v = member(obj, key);
  if (!v || !v->is_number()) return def;
  return v->get<double>();
}

std::string get_string(const ojson& obj, std::string_view key, std::string def) {
  const ojson* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : def;
}

// Returns a copy, so changing the result leaves `obj` as it was. The empty object for a missing or
// unsuitable member lets lookups be chained without checks; get_array does the same with an empty
// array.
ojson get_object(const ojson& obj, std::string_view key) {
  const ojson* v = member(obj, key);
  return v && v->is_object() ? *v : ojson::object();
}

ojson get_array(const ojson& obj, std::string_view key) {
  const ojson* v = member(obj, key);
  return v && v->is_array() ? *v : ojson::array();
}

}  // namespace tarvo::util
