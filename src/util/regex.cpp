/*
 * Compiles patterns with PCRE2 and uses them to search, replace and split text, with all offsets
 * counted in bytes. Matching goes through Impl::run, which takes the calling thread's context with
 * limits set for that subject, and make_match then turns the raw offsets into a Match. Finding all
 * matches, replacing and splitting share the loop in Impl::all, so they agree on how empty matches
 * are treated. A template replacement is first parsed into parts and then handed to the callback
 * form. A bad pattern or template throws, whereas a matching error counts as no match.
 */
#include "util/regex.hpp"

// Must stand before the include: the header uses it to map the generic pcre2_ names to the 8-bit
// library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

namespace tarvo::util {

namespace {

// Limits per match call. The backtracking budget grows with the subject so that an ordinary
// pattern over a whole book still finds its match, while an exponential one stops in about a
// second at most.
constexpr std::uint32_t kMatchLimitFloor = 10'000'000;
// Up to 50,000 bytes the floor applies (50,000 * 200 = 10,000,000); 1,000,000 bytes get
// 200,000,000; from 2,500,000 bytes on the ceiling holds.
constexpr std::uint32_t kMatchLimitPerByte = 200;
constexpr std::uint32_t kMatchLimitCeiling = 500'000'000;
// PCRE2 takes this limit in KiB, so the value amounts to 256 MiB.
constexpr std::uint32_t kHeapLimitKiB = 256 * 1024;

// Match contexts and JIT stacks are not thread-safe, so every thread has its own; the compiled
// pattern and the JIT code are shared read-only.
struct ThreadContext {
  pcre2_match_context* mctx = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  ThreadContext() {
    mctx = pcre2_match_context_create(nullptr);
    if (!mctx) throw std::bad_alloc();
    pcre2_set_heap_limit(mctx, kHeapLimitKiB);
    jit_stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    // With no callback, PCRE2 uses the pointer given last as the stack itself. If the stack could
    // not be made, JIT code runs on its small default one, and run() has a fallback for when that
    // is exhausted.
    if (jit_stack) pcre2_jit_stack_assign(mctx, nullptr, jit_stack);
  }
  ~ThreadContext() {
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(mctx);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
};

// The context outlives the call and serves every pattern on this thread, so the limits are set
// anew each time. The product is formed in 64 bits because 30,000,000 * 200 would already wrap in
// 32; the clamp then makes the narrowing lossless.
pcre2_match_context* context_for(std::size_t subject_size) {
  thread_local ThreadContext tc;
  const std::uint64_t scaled = static_cast<std::uint64_t>(subject_size) * kMatchLimitPerByte;
  const auto limit =
      static_cast<std::uint32_t>(std::clamp<std::uint64_t>(scaled, kMatchLimitFloor, kMatchLimitCeiling));
  pcre2_set_match_limit(tc.mctx, limit);
  pcre2_set_depth_limit(tc.mctx, limit);
  return tc.mctx;
}

// Sized from the pattern, so the offset vector has room for each of its groups.
struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!md) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  return n < 0 ? "błąd " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf));
}

// At or past the end it still moves on by one, which is what lets the loop in Impl::all finish.
// Otherwise it skips UTF-8 continuation bytes (10xxxxxx): from the start of a two-byte letter it
// goes from 0 to 2.
std::size_t next_code_point(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i + 1;
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  std::shared_ptr<const std::vector<std::pair<std::string, int>>> names;

  // Also runs when the constructor throws after a failed compile; pcre2_code_free accepts null.
  ~Impl() { pcre2_code_free(code); }

  // Runs one match; false for no match, a limit hit or any other matching error.
  bool run(std::string_view subject, std::size_t from, std::uint32_t options, pcre2_match_data* md) const {
    // A default-constructed view has a null data pointer, so an empty literal stands in to give
    // PCRE2 a real address.
    static const char kEmpty[] = "";
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data() ? subject.data() : kEmpty);
    pcre2_match_context* mctx = context_for(subject.size());
    int rc = pcre2_match(code, data, subject.size(), from, options, md, mctx);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)  // the interpreter keeps its frames on the heap
      rc = pcre2_match(code, data, subject.size(), from, options | PCRE2_NO_JIT, md, mctx);
    // A positive result is the highest matched group plus one. Zero would mean too small an offset
    // vector, which MatchData rules out.
    return rc > 0;
  }

  // Call only after run() returned true for the same match data, since the offsets are read
  // unchecked.
  Match make_match(std::string_view subject, pcre2_match_data* md) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Match m;
    m.subject = subject;
    m.names = names;
    m.groups.resize(capture_count + 1);
    for (std::uint32_t g = 0; g <= capture_count; ++g) {
      // A group that took no part stays unset, which differs from one that matched an empty text.
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m.groups[g] = std::make_pair(static_cast<std::size_t>(ov[2 * g]), static_cast<std::size_t>(ov[2 * g + 1]));
    }
    m.begin = ov[0];
    m.end = std::max(ov[0], ov[1]);  // \K can put the start after the end
    return m;
  }

  // After an empty match the same position is tried once more for a non-empty match anchored
  // there. With "a*" on "baa" the first match is (0,0); the retry fails at "b", so the search
  // resumes at 1 and finds (1,3), then (3,3). Without the retry options the loop would find (0,0)
  // forever.
  std::vector<Match> all(std::string_view subject) const {
    std::vector<Match> out;
    MatchData md(code);
    std::size_t start = 0;
    std::uint32_t options = 0;
    while (start <= subject.size()) {
      if (!run(subject, start, options, md.md)) {
        // A plain search that fails ends the loop; matches found before a limit was hit are still
        // returned.
        if (options == 0) break;
        // No non-empty match where the empty one was: step over one code point and search again.
        start = next_code_point(subject, start);
        options = 0;
        continue;
      }
      Match m = make_match(subject, md.md);
      const bool empty = m.begin == m.end;
      start = m.end;
      options = empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
      out.push_back(std::move(m));
    }
    return out;
  }
};

// Unset, out-of-range and reversed groups all give an empty text; use matched() to tell an unset
// group from an empty one.
std::string Match::str(std::size_t group) const {
  if (group >= groups.size() || !groups[group]) return {};
  const auto [b, e] = *groups[group];
  return e > b ? std::string(subject.substr(b, e - b)) : std::string();
}

bool Match::matched(std::size_t group) const { return group < groups.size() && groups[group].has_value(); }

std::string Match::str(std::string_view name) const {
  if (!names) return {};
  // With duplicate names allowed, the first group of that name that took part counts.
  for (const auto& [n, g] : *names)
    if (n == name && matched(static_cast<std::size_t>(g))) return str(static_cast<std::size_t>(g));
  return {};
}

Regex::Regex(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
  // Classes such as \w follow Unicode properties, and invalid UTF-8 in the subject does not match
  // instead of making the whole call fail.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & ICASE) options |= PCRE2_CASELESS;
  if (flags & MULTILINE) options |= PCRE2_MULTILINE;
  if (flags & DOTALL) options |= PCRE2_DOTALL;
  if (flags & EXTENDED) options |= PCRE2_EXTENDED;
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  static const char kEmpty[] = "";
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data() ? pattern.data() : kEmpty), pattern.size(),
                              options, &err, &err_offset, nullptr);
  if (!impl_->code)
    throw std::invalid_argument("Błędne wyrażenie regularne „" + std::string(pattern) + "” (pozycja " +
                                std::to_string(err_offset) + "): " + error_text(err));
  // Without JIT support (or memory for it) pcre2_match falls back to the interpreter by itself.
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->capture_count);

  auto names = std::make_shared<std::vector<std::pair<std::string, int>>>();
  std::uint32_t count = 0, entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Each entry holds the group number in two bytes, high byte first, then the zero-terminated
    // name: bytes 1 and 2 mean group 258.
    PCRE2_SPTR e = table + static_cast<std::size_t>(i) * entry_size;
    const int number = (e[0] << 8) | e[1];
    names->emplace_back(std::string(reinterpret_cast<const char*>(e + 2)), number);
  }
  impl_->names = std::move(names);
}

// Defined here, where Impl is complete, because unique_ptr needs that to delete it. A moved-from
// Regex has no Impl and may only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

// The whole subject is passed along with the offset, so a lookbehind can see text before `from`.
// An offset equal to the size is valid and can give an empty match.
std::optional<Match> Regex::search(std::string_view subject, std::size_t from) const {
  if (from > subject.size()) return std::nullopt;
  MatchData md(impl_->code);
  if (!impl_->run(subject, from, 0, md.md)) return std::nullopt;
  return impl_->make_match(subject, md.md);
}

bool Regex::full_match(std::string_view subject) const {
  MatchData md(impl_->code);
  // Anchoring the end inside the engine makes it try other alternatives: "a|ab" fully matches
  // "ab", though a plain search would stop at "a".
  return impl_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.md);
}

std::vector<Match> Regex::find_all(std::string_view subject) const { return impl_->all(subject); }

std::string Regex::replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                           std::size_t* count) const {
  // All matches are collected before the first call of fn, so inserted text is never searched
  // again.
  const std::vector<Match> matches = impl_->all(subject);
  std::string out;
  out.reserve(subject.size());
  std::size_t last = 0;
  for (const Match& m : matches) {
    out.append(subject.substr(last, m.begin - last));
    out += fn(m);
    last = m.end;
  }
  out.append(subject.substr(last));
  if (count) *count = matches.size();
  return out;
}

namespace {

struct TemplatePart {
  std::string literal;
  int group = -1;  // >= 0: insert this group instead
};

// Parts alternate between literal and group and end with a literal, so parts.back() can always be
// appended to. "a$1b" gives "a", group 1, "b".
std::vector<TemplatePart> parse_template(std::string_view t, const Regex& re) {
  auto bad = [&](const std::string& why) {
    return std::invalid_argument("Błędny wzorzec zamiany „" + std::string(t) + "”: " + why);
  };
  std::vector<TemplatePart> parts(1);
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '$') {
      parts.back().literal += t[i];
      continue;
    }
    if (++i >= t.size()) throw bad("„$” na końcu");
    int group = -1;
    if (t[i] == '$') {
      parts.back().literal += '$';
      continue;
    }
    if (t[i] >= '0' && t[i] <= '9') {
      // Only one digit is taken without braces: "$12" is group 1 followed by the literal "2",
      // while "${12}" is group 12.
      group = t[i] - '0';
    } else if (t[i] == '{') {
      const std::size_t close = t.find('}', i + 1);
      if (close == std::string_view::npos) throw bad("brak „}”");
      const std::string_view ref = t.substr(i + 1, close - i - 1);
      if (ref.empty()) throw bad("pusta nazwa grupy");
      if (ref.find_first_not_of("0123456789") == std::string_view::npos) {
        // The length cap keeps std::stoi from overflowing; it counts leading zeros too.
        if (ref.size() > 6) throw bad("nie ma grupy " + std::string(ref));
        group = std::stoi(std::string(ref));
      } else {
        group = re.group_index(ref);
        if (group < 0) throw bad("nie ma grupy „" + std::string(ref) + "”");
      }
      // Leaves i on the closing brace, and the loop's own increment steps past it.
      i = close;
    } else {
      throw bad("po „$” musi stać numer grupy, {nazwa} albo „$”");
    }
    if (static_cast<std::size_t>(group) > re.group_count()) throw bad("nie ma grupy " + std::to_string(group));
    parts.push_back({{}, group});
    parts.push_back({});
  }
  return parts;
}

}  // namespace

std::string Regex::replace(std::string_view subject, std::string_view templ, std::size_t* count) const {
  // Parsed before any matching, so a bad template throws even if the subject has no match.
  const std::vector<TemplatePart> parts = parse_template(templ, *this);
  return replace(
      subject,
      [&](const Match& m) {
        std::string r;
        for (const auto& p : parts) r += p.group >= 0 ? m.str(static_cast<std::size_t>(p.group)) : p.literal;
        return r;
      },
      count);
}

// Captured groups go between the pieces, as empty texts when unset: "(,)" on "a,b" gives "a", ",",
// "b". Empty matches cut too, so "x*" on "ab" gives "", "a", "b", "".
std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for (const Match& m : impl_->all(subject)) {
    out.emplace_back(subject.substr(last, m.begin - last));
    for (std::size_t g = 1; g < m.groups.size(); ++g) out.push_back(m.str(g));
    last = m.end;
  }
  out.emplace_back(subject.substr(last));
  return out;
}

int Regex::group_index(std::string_view name) const {
  for (const auto& [n, g] : *impl_->names)
    if (n == name) return g;
  return -1;
}

std::size_t Regex::group_count() const { return impl_->capture_count; }

// Bytes from 0x80 up pass unchanged, which keeps multi-byte characters whole. Control bytes become
// hex, a newline giving \x{0a}, and other ASCII signs get a backslash; that includes the space,
// which EXTENDED would otherwise ignore.
std::string Regex::escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_') {
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x{";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      out += '}';
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace tarvo::util
