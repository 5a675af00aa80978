#pragma once
// The colours a PDF puts on its pages, found by one walk that the printer's check and the cover
// both read, so the two cannot judge one file differently.
#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>

namespace tarvo::core {

// How much page content (pages, forms, patterns and glyphs together) a PDF may hold: beyond it the
// walk stops, so a file of millions of operators or a small stream that unpacks to gigabytes
// costs bounded time and memory.
inline constexpr std::uint64_t TRESC_MAX_BAJTOW = 64ull << 20;  // unpacked
inline constexpr std::uint64_t TRESC_MAX_OPERACJI = 1'000'000;
// How much a page may draw: each form's operators counted as often as it is drawn (a form drawn
// ten times by a form drawn ten times counts a hundredfold), so a few kilobytes of forms drawing
// forms cannot ask a renderer for billions of fills.
inline constexpr std::uint64_t TRESC_MAX_RYSOWANYCH = 4'000'000;
// How long drawing one page may take, for the printer's check and the cover alike: what the counts
// above let through can still be slow to draw (a pattern of a million tiles, heavy shadings).
inline constexpr double RYSOWANIE_MAX_S = 5.0;

// The Polish note for a page that did not draw within RYSOWANIE_MAX_S.
std::string nota_rysowania();

// A PDF whose content is beyond those limits; the message is the Polish note for the user.
class ZaDuzoTresci : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One walk's findings, each colour space met counted in both vocabularies at once.
struct KoloryStron {
  // Colour-space names without the slash (DeviceRGB, DeviceCMYK, DeviceGray, CalRGB, CalGray, Lab,
  // ICCBased, Indexed, Separation, DeviceN), an ICC-based space also as ICCBasedGray, ICCBasedRGB
  // or ICCBasedCMYK by its number of components; the colour operators give the device spaces.
  std::set<std::string> nazwy;
  // Colour families: "RGB", "CMYK", "Gray", "Spot", "Lab", "inne" (unclassified or unreadable),
  // "przezroczystosc".
  std::set<std::string> rodziny;
  // The spot colours by their colorant names (Separation and DeviceN, the process inks and the
  // registration names left out).
  std::set<std::string> spoty;
};

// The one verdict on a spot colour, for the cover's checks and the print check alike: a warning
// that names it and says what is done with it — kept as a separate ink (`zostaje`), or printed
// as its CMYK equivalent.
std::string nota_spotu(const std::string& nazwa, bool zostaje);

// Walks the first `max_stron` pages (all when negative): transparency groups, colour spaces,
// graphics states with their soft masks, Type 3 glyphs, images, forms at any depth, shadings,
// patterns (a shading pattern by its shading, a tiling pattern by its content), and the colour
// operators and inline images of every content met. Annotations are not read. Throws ZaDuzoTresci
// for content beyond the limits, and other errors when the file or a page cannot be read.
KoloryStron kolory_stron(const std::filesystem::path& pdf, int max_stron = -1);

}  // namespace tarvo::core
