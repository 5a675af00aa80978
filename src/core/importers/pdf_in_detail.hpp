#pragma once
// The internal helpers behind pdf_in.hpp, for its tests.
#include "core/importers/pdf_in.hpp"

namespace tarvo::core::importers {

// Lines of the pages below `max_pages` (absent or 0: all). Throws util::pdf::PdfError.
CollectedLines _collect_lines(const std::filesystem::path& path, std::optional<int> max_pages = std::nullopt);
// Title and author from the document information, the defaults otherwise. Never throws.
Metadata _read_pdf_metadata(const std::filesystem::path& path);
// Fewer than 120 characters a page on average.
bool _is_probably_scanned(const std::vector<Line>& lines, int n_pages);
// Positions of the running heads, page numbers and small footer lines among `lines`.
std::set<std::size_t> _detect_running_heads(const std::vector<Line>& lines, int n_pages, double body_size = 0.0);

std::vector<Paragraph> _group_paragraphs(const std::vector<Line>& lines, double body_size);
// Joins a paragraph's text with its next line, undoing the hyphen that broke a word. The flag is
// set when a hyphen was kept because the word before it looks like the first part of a compound.
std::pair<std::string, bool> _dehyphenate(std::string_view prev, std::string_view nxt);
// The value at fraction `p` of an ascending list (0.0 for an empty one).
double _pct(const std::vector<double>& values, double p);

}  // namespace tarvo::core::importers
