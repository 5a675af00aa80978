#pragma once
// Total ink of a finished PDF as it will print, for the print check.
#include <filesystem>
#include <optional>

#include "core/druk/pomiar_farb.hpp"

namespace tarvo::core {

// The page whose ink goes furthest over `limit` (percent), or the page of the highest peak when
// none does.
struct FarbaPdf {
  int strona = 0;      // from 1
  double max = 0.0;    // the page's highest C+M+Y+K, percent
  double ponad = 0.0;  // percent of the page's printed area above `limit`
};

// Each of the first `max_stron` pages rendered in CMYK at `dpi` over its printed area (BleedBox,
// else TrimBox, else the whole page) and measured like cover artwork. Nullopt for a file without
// pages. Throws util::pdf::PdfError when the file cannot be read, Kind::too_slow when drawing the
// pages takes longer than RYSOWANIE_MAX_S in all.
std::optional<FarbaPdf> farba_pdf(const std::filesystem::path& pdf, int limit, int max_stron = 20, double dpi = 72);

}  // namespace tarvo::core
