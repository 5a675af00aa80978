#pragma once
// The internal helpers behind pdfx.hpp, for its tests and the modules that share them.
#include "core/okladka/pdfx.hpp"

namespace tarvo::core::okladka {

// A fresh work folder ROBOCZY + process number + "-…" inside `obok` (created with its parents when
// missing), after the ones killed runs left there are swept; it goes with the object, or with the
// signal that ends the process.
util::WorkFolder _robocze(const std::filesystem::path& obok);
// Writes `src` as okladka.typ in `katalog` and compiles it there (the folder is the compile
// root): to PNG bytes at `png_ppi` when given (rendered from the PDF with MuPDF; no PDF stays),
// else to the PDF `wyjscie`. Typst errors reach the caller.
std::optional<std::string> _kompiluj(const std::string& src, const std::filesystem::path& katalog,
                                     std::optional<double> png_ppi = std::nullopt,
                                     const std::optional<std::filesystem::path>& wyjscie = std::nullopt);
// Moves a finished file over its target (util::place_file), with a Polish error.
void _przenies(const std::filesystem::path& z, const std::filesystem::path& na);

// Finishes a compiled one-page cover as PDF/X-3: boxes, one FOGRA39 output intent, no
// transparency groups, identification in Info and XMP, PDF 1.4 without object streams. The file
// is rewritten through a temporary file beside it, so a failure leaves it as compiled.
// `jezyk` is the book's language, for /Lang and dc:language.
void _pdfx(const std::filesystem::path& plik, const Uklad& u, const std::string& tytul,
           const std::string& jezyk = "pl");

}  // namespace tarvo::core::okladka
