#pragma once
// Reading and rendering PDFs through MuPDF: opening with clear Polish errors, pages and their sizes,
// the document information, every character of a page with its box, font and size, a layout
// analysis that groups those characters into lines and text boxes, and page renders.
//
// Coordinates everywhere are PDF points on the page as displayed (its rotation applied), origin at
// the lower-left corner of the page, x to the right, y upwards.
//
// Threads: a Document owns its own MuPDF context, so separate Documents (even of the same file) may
// be used on separate threads at once; one Document must not be used by two threads at the same
// time. Everything returned is a plain value that outlives the Document.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::util::pdf {

// Why a PDF (or one of its pages) cannot be read. The message is Polish.
class PdfError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,  // missing, empty, not a PDF, damaged beyond repair
    encrypted,   // needs a password that was not given (or was wrong)
    page,        // one page cannot be loaded, read or rendered
    too_large,   // a render would exceed the pixel ceiling
    too_slow,    // a render did not end within its time bound
  };
  PdfError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct Point {
  double x = 0, y = 0;
};

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // left, bottom, right, top
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
};

struct PageSize {
  double width = 0, height = 0;
};

// One character as placed on the page.
struct Char {
  char32_t c = 0;
  // The glyph's box: along the baseline its advance; across it from the font's descent to descent
  // plus the type size, so for horizontal text its height is the size. For text that is neither
  // horizontal nor upright, the bounding box of MuPDF's glyph quadrilateral.
  Rect box;
  Point origin;             // start of the glyph on its baseline
  double size = 0;          // type size in points as placed (font size times the text scaling)
  std::string font;         // font name as the PDF names it (a subset prefix such as "ABCDEF+" stays)
  bool horizontal = true;   // baseline runs left to right on the displayed page
  std::uint32_t color = 0;  // sRGB as 0xRRGGBB
};

struct TextPage {
  double width = 0, height = 0;
  std::vector<Char> chars;  // in the order the page's content draws them
};

// How characters are grouped into lines and text boxes (see analyse_layout).
struct LayoutParams {
  double line_overlap = 0.5;            // characters overlapping vertically by more than this share of the
                                        // smaller height may be on one line
  double char_margin = 2.0;             // ... and are on one line when their gap is below this times the
                                        // wider character's width
  double word_margin = 0.1;             // a gap wider than this times the larger of the next character's
                                        // width and height is a word gap (none next to a drawn space)
  double line_margin = 0.35;            // lines closer than this times the line height, of about the same
                                        // height and aligned left, right or on their centres form one box
  double boxes_flow = 0.5;              // reading order of boxes: -1 by horizontal position only, +1 by
                                        // vertical position only
  std::size_t max_ordered_boxes = 400;  // above this many boxes on a page they are read by the
                                        // boxes_flow key alone, without the merging tree
};

struct LayoutLine {
  Rect box;                        // union of its characters' boxes
  std::string text;                // UTF-8, a space at every word gap, no line break at the end
  std::vector<std::size_t> chars;  // indices into TextPage::chars, in line order (word gaps have none)
};

struct TextBox {
  Rect box;
  std::vector<LayoutLine> lines;  // top line first
};

// Groups a page's characters into lines (in drawing order, consecutive characters that
// overlap vertically and stand close together), lines into text boxes (neighbouring lines of similar
// height that line up), and orders the boxes by merging the nearest ones into a tree whose children
// are read top-left to bottom-right as boxes_flow weighs it. Lines that are blank or have no width or
// height belong to no box. Pure; may run on any thread.
// `simplified`, when given, tells whether the page had more than max_ordered_boxes boxes.
std::vector<TextBox> analyse_layout(const TextPage& page, const LayoutParams& params = {}, bool* simplified = nullptr);

// A rendered page: 8-bit samples, rows top to bottom, no padding (stride = width * components).
struct Pixmap {
  int width = 0, height = 0;
  int components = 0;  // 1 grey, 3 RGB, 4 CMYK; one more with alpha (2 grey, 4 RGB), premultiplied
  bool cmyk = false;   // the 4 components are C, M, Y, K (not RGB with alpha)
  std::vector<std::uint8_t> samples;
  // The picture as PNG bytes (grey and RGB only). Throws PdfError (Kind::unreadable) when MuPDF
  // cannot encode it.
  std::string png() const;
};

// Renders above this many pixels are refused (about a quarter of a gigabyte of RGB).
inline constexpr std::uint64_t MAX_RENDER_PIXELS = 89'478'485;

struct RenderOptions {
  double scale = 1.0;  // pixels per point (DPI / 72)
  bool gray = false;   // grey instead of RGB
  // DeviceCMYK instead of RGB, 0 = no ink and nothing painted is no ink: CMYK and grey content keep
  // their numbers (grey goes to K), other colours take MuPDF's own conversion. Not with alpha.
  bool cmyk = false;
  bool alpha = false;        // transparent where the page paints nothing (else white)
  std::optional<Rect> clip;  // part of the page (page coordinates); whole page when absent
  std::uint64_t max_pixels = MAX_RENDER_PIXELS;
  // Drawing that takes longer than this many seconds is stopped (MuPDF's cookie aborts it) and the
  // render throws PdfError (Kind::too_slow); 0 leaves it unbounded.
  double max_seconds = 0;
};

class Document {
 public:
  // Opens a PDF with `password` (empty: a file encrypted with an empty user password opens, one
  // that needs a real password does not). A damaged cross-reference is repaired by MuPDF when it
  // can be. Throws PdfError: Kind::encrypted, or Kind::unreadable for a missing, empty, non-PDF or
  // irreparably damaged file.
  static Document open(const std::filesystem::path& path, std::string_view password = "");

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const std::filesystem::path& path() const;
  int page_count() const;
  bool repaired() const;  // MuPDF had to rebuild the cross-reference
  // Throw PdfError (Kind::page) when the page cannot be loaded; `index` counts from 0.
  PageSize page_size(int index) const;
  TextPage text_page(int index) const;
  Pixmap render(int index, const RenderOptions& options = {}) const;
  // A document-information entry ("Title", "Author", "Producer", ...) as UTF-8, nullopt when the
  // entry is absent or cannot be read. Never throws.
  std::optional<std::string> info(std::string_view key) const;
  // The top-level outline entries: title (as stored) and the 0-based page they lead to, in order;
  // entries whose page cannot be resolved are skipped. An outline that cannot be read answers what
  // was read before the fault. Never throws.
  std::vector<std::pair<std::string, int>> outline() const;
  // How far the page's TrimBox lies inside its MediaBox, in points: left, bottom, right, top (all 0
  // without a TrimBox). Throws PdfError (Kind::page) when the page cannot be loaded.
  std::array<double, 4> trim_insets(int index) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo::util::pdf
