#pragma once
// PCRE2 with UTF and UCP, JIT-compiled, with match limits so no pattern runs away on a long
// paragraph. Never std::regex. Offsets in Match are byte offsets into the UTF-8 subject; use
// text.hpp to turn them into code-point positions where a result must count code points.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::util {

struct Match {
  std::size_t begin = 0, end = 0;                   // whole match, bytes
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;  // [0] is the whole match
  std::string_view subject;
  std::string str(std::size_t group = 0) const;     // "" for a group that did not take part
  bool matched(std::size_t group) const;
};

class Regex {
 public:
  enum Flags : unsigned { NONE = 0, ICASE = 1, MULTILINE = 2, DOTALL = 4, EXTENDED = 8 };
  // Throws std::invalid_argument with PCRE2's message for a bad pattern.
  explicit Regex(std::string_view pattern, unsigned flags = NONE);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `from`. A match limit hit counts as no match.
  std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
  bool contains(std::string_view subject) const { return search(subject).has_value(); }
  // Whole subject must match.
  bool full_match(std::string_view subject) const;
  std::vector<Match> find_all(std::string_view subject) const;
  // Replaces every match with `fn(match)`; `count` (if given) receives the number of replacements.
  std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& fn,
                      std::size_t* count = nullptr) const;
  // Replacement template: $1..$9, ${name}, $$ for a dollar.
  std::string replace(std::string_view subject, std::string_view templ, std::size_t* count = nullptr) const;
  std::vector<std::string> split(std::string_view subject) const;
  int group_index(std::string_view name) const;     // -1 when unknown

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::util
