#pragma once
// Trims of a book block: the named sizes and the one reading of a trim's key, which printing, the
// cover and typesetting share.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::core {

struct TrimSize {
  double width_mm = 0.0;
  double height_mm = 0.0;
  bool operator==(const TrimSize&) const = default;
};

// Trim key -> (width, height) in mm; the order is part of every interface.
inline const std::vector<std::pair<std::string, TrimSize>> TRIM_SIZES = {
    {"A5", {148.0, 210.0}},      {"B5", {176.0, 250.0}},    {"145x205", {145.0, 205.0}},   {"135x205", {135.0, 205.0}},
    {"125x195", {125.0, 195.0}}, {"6x9in", {152.4, 228.6}}, {"5.5x8.5in", {139.7, 215.9}}, {"5x8in", {127.0, 203.2}},
};

// The trim a book and a cover get unless the user names another.
inline constexpr std::string_view DOMYSLNY_FORMAT = "145x205";

// An unknown trim key, refused with nieznany_format's words. An out_of_range, as the layout's
// readers have always thrown for one.
class NieznanyFormat : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// "Nieznany format bloku „X” — dostępne: A5, B5, …." for every face that meets an unknown key.
std::string nieznany_format(std::string_view key);

// A trim known by its key, resolved where the key enters (the command line, a project file, the
// window, a cover), so that what follows has a size and never meets an unknown key.
class Trim {
 public:
  Trim() : Trim(DOMYSLNY_FORMAT) {}
  // Throws NieznanyFormat for a key that is not in TRIM_SIZES.
  explicit Trim(std::string_view key);
  // The trim of `key`, nullopt for an unknown one.
  static std::optional<Trim> znajdz(std::string_view key);

  const std::string& key() const { return key_; }
  const TrimSize& size() const { return size_; }
  double width_mm() const { return size_.width_mm; }
  double height_mm() const { return size_.height_mm; }
  bool operator==(const Trim&) const = default;

 private:
  Trim(std::string key, TrimSize size) : key_(std::move(key)), size_(size) {}
  std::string key_;
  TrimSize size_;
};

// The size of a trim key, nullopt for an unknown one.
std::optional<TrimSize> trim_size(std::string_view key);

}  // namespace tarvo::core
