#include "core/importers/dispatch.hpp"

#include <algorithm>

#include "core/importers/docx_in.hpp"
#include "core/importers/errors.hpp"
#include "core/importers/pdf_in.hpp"
#include "core/importers/txt_in.hpp"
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

Book import_any(const fs::path& path, const ImportOptions& options) {
  std::error_code ec;
  if (!fs::exists(path, ec)) throw NotFoundError("Nie ma pliku: " + path.string());
  std::string ext = suffix_of(path);
  if (ext == ".docx" || ext == ".odt" || ext == ".rtf" || ext == ".doc") return import_docx(path);
  if (ext == ".pdf") return import_pdf(path, options);
  if (ext == ".txt" || ext == ".md" || ext == ".markdown") return import_txt(path);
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
