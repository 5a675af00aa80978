#pragma once
// Scanned PDFs read by Tesseract with its Polish model. OCR text is never trusted: every block has
// confidence 0.6, text blocks carry the note "z OCR", and the book says the text needs correcting.
#include "core/model/model.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::core::importers {

// Resolution at which pages are rendered for recognition.
inline constexpr int DPI = 300;

// (true, "ok") when Tesseract runs and lists the Polish model; otherwise false and why.
std::pair<bool, std::string> tesseract_available();

// Renders every page (below `max_pages`, when given and not 0) in grey at DPI, reads it with
// Tesseract and builds a book from the text. Throws std::runtime_error with the message of
// tesseract_available when that fails, and for a page Tesseract cannot read (not started, timed
// out, ended with an error); util::pdf::PdfError for a file or page MuPDF cannot open or render.
// The page images live in a temporary folder removed on every way out.
Book ocr_pdf(const std::filesystem::path& path, std::optional<int> max_pages = std::nullopt);

}  // namespace tarvo::core::importers
