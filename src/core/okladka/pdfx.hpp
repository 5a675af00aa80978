#pragma once
// Compiling the cover with Typst and finishing it as PDF/X-3.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/okladka/geometria.hpp"
#include "util/files.hpp"

namespace tarvo::core::okladka {

// ---- compile and PDF/X-3 ----

// Name start of the cover's work folders.
inline constexpr std::string_view ROBOCZY = ".tarvo-okladka-";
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
// Millimetres to PDF points.
double _pt(double mm);
// A layout rectangle as a PDF box [left, bottom, right, top] for a page `H` mm high.
std::array<double, 4> ramka(const Prost& p, double H);
// Finishes a compiled one-page cover as PDF/X-3: boxes, one FOGRA39 output intent, no
// transparency groups, identification in Info and XMP, PDF 1.4 without object streams. The file
// is rewritten through a temporary file beside it, so a failure leaves it as compiled.
// `jezyk` is the book's language, for /Lang and dc:language.
void _pdfx(const std::filesystem::path& plik, const Uklad& u, const std::string& tytul,
           const std::string& jezyk = "pl");

}  // namespace tarvo::core::okladka
