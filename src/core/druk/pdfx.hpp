#pragma once
// Page boxes and the conversion of a typeset PDF to CMYK PDF/X-3 for the printer.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tarvo::core {

// System places of the FOGRA39 profile, looked at after the program's own zasoby/icc.
inline constexpr std::array<std::string_view, 2> ICC_CANDIDATES{
    "/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/FOGRA39L_coated.icc",
    "/usr/share/color/icc/FOGRA39L_coated.icc",
};

// Marks on every page the trim box (the MediaBox shrunk by the bleed on each side) and the bleed
// and crop boxes (the MediaBox). Writes `out` when given and not empty, else rewrites `pdf` (always
// through a temporary file renamed on success). Answers {"ok", "trimbox_mm", "spad_mm"} ("trimbox_mm"
// of the last page; absent for a document without pages) or {"ok": false, "błąd"} when the bleed is
// negative or does not fit a page, and then nothing is written; errors of the PDF library (missing
// or damaged file, failed save) are thrown.
util::ojson set_boxes(const std::filesystem::path& pdf, double bleed_mm,
                      const std::optional<std::filesystem::path>& out = std::nullopt);

// Writes `dst` from `src` with its RGB turned into CMYK through the output profile; false, and
// nothing written, when the file has no RGB.
using PrzepisRgb = std::function<bool(const std::filesystem::path& src, const std::filesystem::path& dst)>;

// Converts `src` to a CMYK PDF/X-3 file at `out` through Ghostscript with the FOGRA39 output
// intent, then (bleed not 0) sets the boxes. Answers {"plik", "standard", "profil", "trimbox",
// "spad_mm", "rozmiar_kb"} or {"plik": null, "błąd"}; a source that is missing, not a PDF or does
// not open without repair is refused so. The work files lie in a working folder beside `out`.
// Ghostscript's own conversion of RGB strays from the profile and leaves some shadings in RGB, so a
// caller that has an exact conversion gives it as `rgb`; it runs before Ghostscript. Throws when
// Ghostscript exceeds its time limit and when the working folder cannot be made (the output's
// folder does not exist).
util::ojson to_pdfx(const std::filesystem::path& src, const std::filesystem::path& out, const std::string& title = "",
                    const std::string& condition = "FOGRA39", double bleed_mm = 0.0, const PrzepisRgb& rgb = {});

}  // namespace tarvo::core
