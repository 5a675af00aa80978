#include "core/importers/dispatch.hpp"

#include <algorithm>
#include <cstdint>

#include "core/importers/docx_in.hpp"
#include "core/importers/errors.hpp"
#include "core/importers/pdf_in.hpp"
#include "core/importers/txt_in.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::importers {

namespace fs = std::filesystem;

const std::vector<std::string_view> SUPPORTED = {".txt", ".pdf", ".rtf", ".md", ".docx", ".markdown", ".odt", ".doc"};

std::string suffix_of(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return util::to_lower(name.substr(dot));
}

namespace {

// "2,0 GB", "150 MB": a size as an author reads it.
std::string rozmiar_slownie(std::uintmax_t bytes) {
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  if (mb >= 1024) return util::format_fixed_pl(mb / 1024, 1) + " GB";
  return util::format_fixed(mb < 1 ? 1 : mb, 0) + " MB";
}

// Refused before a byte is read: a text is read whole, so a file of gigabytes would take the
// memory of several times its size only to be found no book.
void nie_za_duzy(const fs::path& path, const std::string& ext) {
  const bool tekst = ext == ".txt" || ext == ".md" || ext == ".markdown";
  const std::uintmax_t limit = tekst ? MAX_TEKSTU : MAX_DOKUMENTU;
  std::error_code ec;
  const std::uintmax_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  if (ec || size <= limit) return;
  throw InvalidValueError("Rękopis „" + path.filename().string() + "” ma " + rozmiar_slownie(size) +
                          " — to za dużo jak na książkę (" + (tekst ? "plik tekstowy" : "dokument") +
                          " może mieć najwyżej " + rozmiar_slownie(limit) +
                          "). Sprawdź, czy to właściwy plik, albo podziel książkę na tomy.");
}

// `powody`: what the importer found about a file it read no text from (a scan, a failed OCR).
[[noreturn]] void bez_tekstu(const fs::path& path, const std::vector<std::string>& powody = {}) {
  std::string message = powody.empty() ? "Rękopis „" + path.filename().string() + "” nie zawiera tekstu."
                                       : "Z rękopisu „" + path.filename().string() + "” nie odczytano tekstu.";
  for (const std::string& p : powody) message += " " + p;
  throw EmptyManuscriptError(message);
}

Book z_tekstem(Book book, const fs::path& path, bool z_powodami = false) {
  if (book.word_count() == 0) bez_tekstu(path, z_powodami ? book.warnings : std::vector<std::string>{});
  return book;
}

}  // namespace

Book import_any(const fs::path& path, const ImportOptions& options) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw NotFoundError("Nie ma pliku: " + path.string());
  std::string ext = suffix_of(path);
  const bool znany = std::find(SUPPORTED.begin(), SUPPORTED.end(), ext) != SUPPORTED.end();
  // An empty file is no manuscript whatever its kind; its importer would only call it damaged.
  if (znany && fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec) bez_tekstu(path);
  if (znany) nie_za_duzy(path, ext);
  if (ext == ".docx" || ext == ".odt" || ext == ".rtf" || ext == ".doc") return z_tekstem(import_docx(path), path);
  if (ext == ".pdf") return z_tekstem(import_pdf(path, options), path, true);
  if (ext == ".txt" || ext == ".md" || ext == ".markdown") {
    const bool poetry = options.is_object() && options.value("poezja", false);
    return z_tekstem(import_txt(path, poetry), path);
  }
  std::vector<std::string_view> sorted = SUPPORTED;
  std::sort(sorted.begin(), sorted.end());
  std::string list;
  for (std::string_view s : sorted) {
    if (!list.empty()) list += ", ";
    list += s;
  }
  throw InvalidValueError("Nieobsługiwany format: " + ext + ". Obsługiwane: " + list);
}

}  // namespace tarvo::core::importers
