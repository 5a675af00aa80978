#pragma once
// The colour families a PDF uses.
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

namespace tarvo::core::okladka {

// How much page content (pages, forms, patterns and glyphs together) a PDF may hold: beyond it the
// walk stops, so a file of millions of operators or a small stream that unpacks to gigabytes
// costs bounded time and memory.
inline constexpr std::uint64_t TRESC_MAX_BAJTOW = 64ull << 20;   // unpacked
inline constexpr std::uint64_t TRESC_MAX_OPERACJI = 1'000'000;

// A PDF whose content is beyond those limits; the message is the Polish note for the user.
class ZaDuzoTresci : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The colour families of a PDF: "RGB", "CMYK", "Gray", "Spot", "Lab", "inne", "przezroczystosc".
// Throws ZaDuzoTresci for content beyond the limits, and other errors when the file cannot be
// opened or parsed.
std::set<std::string> kolory_pdf(const std::filesystem::path& pdf);

}  // namespace tarvo::core::okladka
