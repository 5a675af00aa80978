#pragma once
// PDF manuscripts: the text lines of every page (with their boxes, sizes and fonts), running heads
// and page numbers removed, paragraphs rebuilt with hyphens undone, headings found by text, size
// and weight. A PDF without a usable text layer goes to OCR.
#include "core/model/model.hpp"
#include "util/json.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::core::importers {

// One text line as the layout analysis found it. Coordinates in points, origin at the page's
// lower-left corner, y upwards, each rounded half-even to one decimal.
struct Line {
  std::string text;  // with a space at every word gap; line feeds at the end removed
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double size = 0;              // median of the characters' sizes (each rounded to one decimal)
  std::set<std::string> fonts;  // distinct font names as the PDF names them
  int page = 0;                 // counted from 0

  // One of the fonts' names contains bold, black, heavy, semib or demi (any case).
  bool is_bold() const;
  // One of the fonts' names contains italic or oblique (any case).
  bool is_italic() const;
};

struct PdfOptions {
  bool ocr_if_needed = true;
  std::optional<int> max_pages;  // absent or 0: every page
};

// Imports a PDF manuscript into a new book. An unreadable, damaged or password-protected file
// throws util::pdf::PdfError (Polish message); everything doubtful becomes a warning of the book.
Book import_pdf(const std::filesystem::path& path, const PdfOptions& options = {});
// The same with the dispatcher's keyword options: "ocr_if_needed" (true or false) and "max_pages"
// (a whole number or null). An unknown option or a value of the wrong type throws
// std::invalid_argument.
Book import_pdf(const std::filesystem::path& path, const util::ojson& options);

// ---- Stages of the import, for tests ----

struct CollectedLines {
  std::vector<Line> lines;
  std::vector<std::pair<double, double>> page_sizes;  // (width, height) of every page read
  std::vector<int> simplified_pages;                  // pages (from 0) with too many text boxes to order fully
};

struct Paragraph {
  std::string text;
  double confidence = 1.0;
  std::vector<std::string> notes;
  bool operator==(const Paragraph&) const = default;
};

// The first members of compounds written with a real hyphen (biało-, polsko-, wice-...).
inline constexpr std::string_view REAL_HYPHEN_HINTS =
    "(bia[łl]o|czarno|nieb|czerw|polsko|niemiec|angiel|spo[łl]ecz|ekonom|techn|arcy|eks|wice|super|mini|pseudo|"
    "quasi|auto)$";

}  // namespace tarvo::core::importers
