#pragma once
// The internal helpers behind pdfx.hpp, for its tests.
#include "core/druk/pdfx.hpp"

namespace tarvo::core {

// The output profile: zasoby/icc/FOGRA39L_coated.icc of the program, else the first of
// ICC_CANDIDATES that exists, else none.
std::optional<std::filesystem::path> _icc();

// The PostScript definitions Ghostscript reads before the PDF: document information (title,
// PDF/X version, trapping) and the output intent with the embedded profile.
std::string _pdfx_definition(const std::filesystem::path& icc, const std::string& title, const std::string& condition);

}  // namespace tarvo::core
