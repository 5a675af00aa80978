#pragma once
// The internal helpers behind pdfx.hpp, for its tests.
#include "core/druk/pdfx.hpp"

class QPDF;

namespace tarvo::core {

// The output profile: zasoby/icc/FOGRA39L_coated.icc of the program, else the first of
// ICC_CANDIDATES that exists, else none.
std::optional<std::filesystem::path> _icc();

// The PostScript definitions Ghostscript reads before the PDF: document information (title,
// PDF/X version, trapping) and the output intent with the embedded profile.
std::string _pdfx_definition(const std::filesystem::path& icc, const std::string& title, const std::string& condition);

// Text shown in a black or grey of several process inks (what the printer's check rejects) set in
// black ink alone, as light as the colour was through `icc`: pages and forms of `pdf` get a content
// filter for its next write; the colour after each text object is the one the content set. Answers
// how many text colours are changed. A form's text in a colour it inherits from its caller is
// left as it is.
int _tekst_cmyk_w_czerni(QPDF& pdf, const std::filesystem::path& icc);

}  // namespace tarvo::core
