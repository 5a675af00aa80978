/*
 * Builds the sample manuscript once and afterwards hands back the file already there. utworz picks
 * the folder of story texts and passes it to _utworz, which reads each story, checks its encoding
 * and cuts it into paragraphs and then into plain and italic runs. The document grows in memory
 * and reaches the disk as a single write at the end.
 */
#include "core/projekt/przyklad.hpp"
#include "core/projekt/przyklad_detail.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/zasoby.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/wordml.hpp"

namespace tarvo::core {

// zasoby/przyklad when it is a folder, else <program folder>/strona/przyklad/nowele (unchecked).
static std::filesystem::path _katalog_tekstow();

namespace fs = std::filesystem;
namespace wml = util::wordml;

fs::path _katalog_tekstow() {
  fs::path shipped = katalog_zasobow() / "przyklad";
  std::error_code ec;
  if (fs::is_directory(shipped, ec)) return shipped;
  return katalog_programu() / "strona" / "przyklad" / "nowele";
}

std::vector<std::string> _akapity(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // "\r\n" and a lone "\r" both become one "\n"; otherwise the split on "\n\n" below would miss
  // the empty line in "a\r\n\r\nb".
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  std::vector<std::string> out;
  for (const std::string& piece : util::split(text, "\n\n")) {
    std::string normal = util::join(util::split_ws(piece), " ");
    if (!normal.empty()) out.push_back(std::move(normal));
  }
  return out;
}

std::vector<std::pair<std::string, bool>> _przebiegi(std::string_view akapit) {
  std::vector<std::pair<std::string, bool>> out;
  std::vector<std::string> parts = util::split(akapit, "*");
  // Parity carries the style, so empty parts are skipped here but still counted: "a *b* c" gives
  // "a ", "b", " c" and only index 1 is italic.
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!parts[i].empty()) out.emplace_back(parts[i], i % 2 == 1);
  return out;
}

fs::path _utworz(const fs::path& katalog, const fs::path& teksty) {
  fs::path target = katalog / std::string(NAZWA);
  std::error_code ec;
  // An existing regular file wins before any text is read, so changes the user made to it survive.
  if (fs::is_regular_file(target, ec)) return target;

  wml::Writer doc;
  doc.core.title = std::string(TYTUL);
  doc.core.creator = std::string(AUTOR);
  for (const auto& [slug, title] : NOWELE) {
    doc.add_heading(title, 1);
    fs::path file = teksty / (std::string(slug) + ".txt");
    std::string bytes = util::read_file(file);
    if (!util::is_valid_utf8(bytes))
      throw std::runtime_error("Plik " + file.string() + " nie jest poprawnym tekstem UTF-8.");
    for (const std::string& para : _akapity(bytes)) {
      wml::Paragraph& p = doc.add_paragraph();
      for (const auto& [text, italic] : _przebiegi(para)) {
        wml::RunProps rp;
        rp.italic = italic;
        p.run(text, rp);
      }
    }
  }
  // Nothing touches the disk until the whole document is built.
  std::string bytes = doc.to_bytes();
  fs::create_directories(katalog);
  util::write_atomic(target, bytes);
  return target;
}

fs::path utworz(const fs::path& katalog) { return _utworz(katalog, _katalog_tekstow()); }

}  // namespace tarvo::core
