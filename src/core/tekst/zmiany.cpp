#include "core/tekst/zmiany.hpp"
#include "core/tekst/zmiany_detail.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/tekst/znaki.hpp"

namespace tarvo::core::typo {

namespace {

using Tokens = std::vector<std::string_view>;

Tokens split_tokens(std::string_view s) {
  Tokens out;
  std::size_t i = 0, start = 0;
  int kind = -1;
  while (i < s.size()) {
    const std::size_t at = i;
    const int k = is_ws(next_cp(s, i)) ? 1 : 0;
    if (k != kind) {
      if (kind >= 0) out.push_back(s.substr(start, at - start));
      start = at;
      kind = k;
    }
  }
  if (kind >= 0) out.push_back(s.substr(start));
  return out;
}

bool ws_token(std::string_view t) {
  std::size_t i = 0;
  return !t.empty() && is_ws(next_cp(t, i));
}

// Sentences: the text cut at every run of white space that follows ".", "!", "?" or "…".
std::vector<std::string_view> split_sentences(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  char32_t prev = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = next_cp(s, i);
    if (is_ws(c) && (prev == '.' || prev == '!' || prev == '?' || prev == 0x2026)) {
      out.push_back(s.substr(start, at - start));
      std::size_t k = i;
      while (k < s.size()) {
        std::size_t kk = k;
        if (!is_ws(next_cp(s, kk))) break;
        k = kk;
      }
      i = start = k;
      prev = 0;
      continue;
    }
    prev = c;
  }
  out.push_back(s.substr(start));
  return out;
}

std::string join_views(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to,
                       std::string_view sep) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    if (k > from) out += sep;
    out += parts[k];
  }
  return out;
}

struct Gap {
  std::size_t a0, a1, b0, b1;
};

// Work a sequence alignment may do before the cheaper resynchronising walk takes over; an ordinary
// sentence or changed stretch needs a small fraction of it.
constexpr long long kAlignBudget = 3'000'000;

struct Run {
  std::size_t i, j, k;
};  // a[i, i+k) equals b[j, j+k)
struct Range {
  std::size_t alo, ahi, blo, bhi;
};

// Ratcliff-Obershelp matching (no junk): the longest common run of the two ranges (earliest in `a`,
// then in `b`), found by `longest`, then the same left and right of it. Returns the gaps between
// the matched runs, or nullopt when `longest` gives up.
template <class Longest>
std::optional<std::vector<Gap>> matched_gaps(std::size_t n, std::size_t m, Longest&& longest) {
  std::vector<Run> runs;
  std::vector<Range> todo;
  if (n > 0 && m > 0) todo.push_back({0, n, 0, m});
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    const std::optional<Run> best = longest(r);
    if (!best) return std::nullopt;
    if (best->k == 0) continue;
    runs.push_back(*best);
    if (r.alo < best->i && r.blo < best->j) todo.push_back({r.alo, best->i, r.blo, best->j});
    if (best->i + best->k < r.ahi && best->j + best->k < r.bhi)
      todo.push_back({best->i + best->k, r.ahi, best->j + best->k, r.bhi});
  }
  std::sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) { return x.i < y.i; });
  runs.push_back({n, m, 0});
  std::vector<Gap> gaps;
  std::size_t i = 0, j = 0;
  for (const Run& run : runs) {
    if (i < run.i || j < run.j) gaps.push_back({i, run.i, j, run.j});
    i = run.i + run.k;
    j = run.j + run.k;
  }
  return gaps;
}

// The longest runs found through an index of where each element occurs in `b`, within a budget
// of work.
template <class T>
std::optional<std::vector<Gap>> ro_gaps(const std::vector<T>& a, const std::vector<T>& b) {
  const std::size_t m = b.size();
  std::unordered_map<T, std::vector<std::uint32_t>> b2j;
  for (std::size_t j = 0; j < m; ++j) b2j[b[j]].push_back(static_cast<std::uint32_t>(j));
  std::vector<std::uint32_t> len(m, 0);
  std::vector<std::uint64_t> stamp(m, 0);
  std::uint64_t gen = 1;
  long long work = 0;
  return matched_gaps(a.size(), m, [&](const Range& r) -> std::optional<Run> {
    Run best{r.alo, r.blo, 0};
    for (std::size_t i = r.alo; i < r.ahi; ++i) {
      const std::uint64_t cur = ++gen;
      const std::uint64_t prev = i == r.alo ? 0 : cur - 1;
      ++work;
      auto it = b2j.find(a[i]);
      if (it == b2j.end()) continue;
      const auto& js = it->second;
      auto lo = std::lower_bound(js.begin(), js.end(), static_cast<std::uint32_t>(r.blo));
      auto hi = std::lower_bound(lo, js.end(), static_cast<std::uint32_t>(r.bhi));
      work += hi - lo;
      // Right to left, so the previous row's value at j-1 is still there when j is written.
      for (auto p = hi; p != lo;) {
        const std::size_t j = *--p;
        const std::uint32_t k = (j > r.blo && stamp[j - 1] == prev ? len[j - 1] : 0) + 1;
        len[j] = k;
        stamp[j] = cur;
        const std::size_t si = i + 1 - k, sj = j + 1 - k;
        if (k > best.k || (k == best.k && si == best.i && sj < best.j)) best = {si, sj, k};
      }
      if (work > kAlignBudget) return std::nullopt;
    }
    return best;
  });
}

// The same matching for short texts, without an index: the table of common run lengths is walked
// directly.
std::vector<Gap> ro_small_gaps(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  std::vector<std::uint32_t> row(b.size() + 1), prev(b.size() + 1);
  return *matched_gaps(a.size(), b.size(), [&](const Range& r) -> std::optional<Run> {
    Run best{r.alo, r.blo, 0};
    std::fill(prev.begin() + r.blo, prev.begin() + r.bhi + 1, 0);
    for (std::size_t i = r.alo; i < r.ahi; ++i) {
      for (std::size_t j = r.blo; j < r.bhi; ++j) {
        const std::uint32_t k = a[i] == b[j] ? prev[j] + 1 : 0;  // prev[j] holds row i-1 at j-1
        row[j + 1] = k;
        if (k > best.k) best = {i + 1 - k, j + 1 - k, k};
      }
      std::swap(row, prev);
      prev[r.blo] = 0;
    }
    return best;
  });
}

// For sequences too long to align: after each difference, the place within a short reach on both
// sides where the two agree again for longest (the nearest among equals) ends the change.
template <class T>
std::vector<Gap> resync_gaps(const std::vector<T>& a, const std::vector<T>& b) {
  const std::size_t n = a.size(), m = b.size();
  constexpr std::size_t kReach = 16, kAgree = 16;
  auto agreement = [&](std::size_t x, std::size_t y) {
    std::size_t k = 0;
    while (k < kAgree && x + k < n && y + k < m && a[x + k] == b[y + k]) ++k;
    if (k == 0 && x == n && y == m) k = 1;  // both ends reached together: weak, but agreement
    return k;
  };
  std::vector<Gap> gaps;
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (a[i] == b[j]) {
      ++i;
      ++j;
      continue;
    }
    const std::size_t i0 = i, j0 = j;
    std::size_t best = 0, bi = std::min(n, i + 1), bj = std::min(m, j + 1);
    for (std::size_t step = 1; step <= kReach && best < kAgree; ++step)
      for (std::size_t da = 0; da <= step; ++da) {
        const std::size_t db = step - da;
        if (i + da > n || j + db > m) continue;
        const std::size_t k = agreement(i + da, j + db);
        if (k > best) {
          best = k;
          bi = i + da;
          bj = j + db;
        }
      }
    i = bi;
    j = bj;
    if (!gaps.empty() && gaps.back().a1 == i0 && gaps.back().b1 == j0) {
      gaps.back().a1 = i;
      gaps.back().b1 = j;
    } else {
      gaps.push_back({i0, i, j0, j});
    }
  }
  if (i < n || j < m) {
    if (!gaps.empty() && gaps.back().a1 == i && gaps.back().b1 == j) {
      gaps.back().a1 = n;
      gaps.back().b1 = m;
    } else {
      gaps.push_back({i, n, j, m});
    }
  }
  return gaps;
}

template <class T>
std::vector<Gap> align_gaps(const std::vector<T>& a, const std::vector<T>& b) {
  if (auto g = ro_gaps(a, b)) return *g;
  // Equal beginnings and ends are matched by any alignment of a long sequence worth having.
  std::size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  std::size_t s = 0;
  while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  const std::vector<T> am(a.begin() + p, a.end() - s), bm(b.begin() + p, b.end() - s);
  std::vector<Gap> gaps;
  if (auto g = ro_gaps(am, bm))
    gaps = std::move(*g);
  else
    gaps = resync_gaps(am, bm);
  for (Gap& g : gaps) {
    g.a0 += p;
    g.a1 += p;
    g.b0 += p;
    g.b1 += p;
  }
  return gaps;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) out.push_back(next_cp(s, i));
  return out;
}

long long char_blocks(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (a.empty() || b.empty()) return 1;
  const std::vector<char32_t> va = code_points(a), vb = code_points(b);
  if (va.size() == vb.size() && va.size() > 400) {
    long long runs = 0;
    bool in = false;
    for (std::size_t k = 0; k < va.size(); ++k) {
      const bool diff = va[k] != vb[k];
      if (diff && !in) ++runs;
      in = diff;
    }
    return runs;
  }
  if (va.size() * vb.size() <= 4096) return static_cast<long long>(ro_small_gaps(va, vb).size());
  return static_cast<long long>(align_gaps(va, vb).size());
}

long long word_blocks(const Tokens& ta, const Tokens& tb, bool zdania, std::string_view before, std::string_view after);

long long sentence_blocks(std::string_view before, std::string_view after) {
  const auto sa = split_sentences(before), sb = split_sentences(after);
  std::size_t p = 0;
  while (p < std::min(sa.size(), sb.size()) && sa[p] == sb[p]) ++p;
  std::size_t k = 0;
  while (k < std::min(sa.size(), sb.size()) - p && sa[sa.size() - 1 - k] == sb[sb.size() - 1 - k]) ++k;
  const std::vector<std::string_view> ma(sa.begin() + p, sa.end() - k), mb(sb.begin() + p, sb.end() - k);
  long long count = 0;
  if (ma.size() == mb.size() && ma.size() > 300) {
    for (std::size_t q = 0; q < ma.size(); ++q)
      if (ma[q] != mb[q]) count += word_blocks(split_tokens(ma[q]), split_tokens(mb[q]), false, {}, {});
    return count;
  }
  for (const Gap& g : align_gaps(ma, mb)) {
    const std::string x = join_views(ma, g.a0, g.a1, " "), y = join_views(mb, g.b0, g.b1, " ");
    if (!x.empty() || !y.empty()) count += word_blocks(split_tokens(x), split_tokens(y), false, {}, {});
  }
  return count;
}

std::string join_tokens(const Tokens& t, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) out += t[k];
  return out;
}

long long word_blocks(const Tokens& ta, const Tokens& tb, bool zdania, std::string_view before,
                      std::string_view after) {
  if (ta.size() == tb.size()) {
    const std::size_t n = ta.size();
    long long count = 0;
    std::size_t i = 0;
    while (i < n) {
      if (ta[i] == tb[i]) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && (ta[j] != tb[j] || (ws_token(ta[j]) && j + 1 < n && ta[j + 1] != tb[j + 1]))) ++j;
      count += j == i + 1 ? char_blocks(ta[i], tb[i]) : char_blocks(join_tokens(ta, i, j), join_tokens(tb, i, j));
      i = j;
    }
    return count;
  }
  if (zdania) return sentence_blocks(before, after);
  return char_blocks(join_tokens(ta, 0, ta.size()), join_tokens(tb, 0, tb.size()));
}

}  // namespace

long long _bloki_znakow(const std::string& a, const std::string& b) { return char_blocks(a, b); }

long long _bloki_slow(const std::vector<std::string>& ta, const std::vector<std::string>& tb, bool zdania,
                      const std::string& before, const std::string& after) {
  const Tokens va(ta.begin(), ta.end()), vb(tb.begin(), tb.end());
  return word_blocks(va, vb, zdania, before, after);
}

long long _count_edits(const std::string& before, const std::string& after) {
  if (before == after) return 0;
  // Tokens of the common beginning and end pair one to one and never belong to a changed stretch,
  // so only the tokens between them are split and compared, unless the numbers of tokens differ
  // and the sentences of the whole texts decide.
  const std::string_view a = before, b = after;
  const auto lead = [](std::string_view s, std::size_t at) {
    return (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
  };
  const auto ws_at = [](std::string_view s, std::size_t at) {
    std::size_t k = at;
    return is_ws(next_cp(s, k));
  };
  std::size_t p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  // The last character lying wholly in the shared beginning, then back to the start of its run.
  std::size_t lo = 0;
  for (std::size_t c = p; c-- > 0;) {
    if (!lead(a, c)) continue;
    std::size_t end = c;
    next_cp(a, end);
    if (end > p) continue;
    const bool kind = ws_at(a, c);
    lo = c;
    while (lo > 0) {
      std::size_t q = lo - 1;
      while (q > 0 && !lead(a, q)) --q;
      if (ws_at(a, q) != kind) break;
      lo = q;
    }
    break;
  }
  std::size_t sfx = 0;
  while (sfx < a.size() - lo && sfx < b.size() - lo && a[a.size() - 1 - sfx] == b[b.size() - 1 - sfx]) ++sfx;
  // The first character wholly in the shared end, then on to the end of its run.
  std::size_t hi = a.size() - sfx;
  while (hi < a.size() && !lead(a, hi)) ++hi;
  if (hi < a.size()) {
    const bool kind = ws_at(a, hi);
    while (hi < a.size() && ws_at(a, hi) == kind) next_cp(a, hi);
  }
  const std::size_t hb = hi - a.size() + b.size();
  const Tokens ta = split_tokens(a.substr(lo, hi - lo)), tb = split_tokens(b.substr(lo, hb - lo));
  if (ta.size() == tb.size()) return word_blocks(ta, tb, false, {}, {});
  return sentence_blocks(before, after);
}

}  // namespace tarvo::core::typo
