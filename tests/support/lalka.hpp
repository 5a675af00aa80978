#pragma once
// The corpus novel as a new user brings it: the plain text as it is, and the same novel as an author
// writes it in Markdown (a paragraph a line, headings marked, three scene breaks), each read and
// corrected as a run reads and corrects a manuscript; and the layout a new user gets for a trim.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/sklad/typst_pdf.hpp"
#include "core/model/model.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/sklad/presets.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"
#include "util/text.hpp"

namespace tarvo::test_support {

// The corpus manuscript; none when it is not at hand (TARVO_KORPUS names another corpus folder).
inline std::optional<std::filesystem::path> lalka_korpus() {
  const char* korpus = std::getenv("TARVO_KORPUS");
  const std::filesystem::path p =
      std::filesystem::path(korpus ? korpus : TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!std::filesystem::exists(p)) return std::nullopt;
  return p;
}

inline core::Book wczytaj_rekopis(const std::filesystem::path& plik) {
  core::Book book = core::pipeline::analyze(plik).first;
  core::pipeline::correct(book);
  return book;
}

// The corpus text rewritten as Markdown in `katalog`: what stands before the first chapter left
// out, chapter headings as "# …", and a scene break before three paragraphs of the novel.
inline std::filesystem::path lalka_markdown(const std::filesystem::path& txt, const std::filesystem::path& katalog) {
  static const util::Regex naglowek("^[IVXL]+\\. \\S");
  const char* const sceny[] = {"Około roku 1840 ojciec", "Tymczasem pan Tomasz w dzień",
                               "Na drugi dzień, w Wielki Czwartek"};
  std::string md;
  bool tresc = false;
  for (std::string p : util::split(util::read_file(txt), "\n\n")) {
    p = util::strip(p);
    if (p.empty()) continue;
    const bool tytul = naglowek.search(p) && util::cp_length(p) < 200;
    if (tytul) tresc = true;
    if (!tresc) continue;
    for (const char* s : sceny)
      if (util::starts_with(p, s)) md += "* * *\n\n";
    md += (tytul ? "# " : "") + p + "\n\n";
  }
  const std::filesystem::path out = katalog / "lalka.md";
  util::write_atomic(out, md);
  return out;
}

// The layout of a new user's run of `book` at `trim`; `font` (when not empty) replaces the derived
// typeface. As the run does, the book is typeset once (in `katalog`) and the gutter set from the
// real page count when the estimate's was another.
inline core::Layout uklad_nowego(const core::Book& book, const std::string& trim, const std::string& font,
                                 const std::filesystem::path& katalog) {
  core::Answers a;
  a.trim = trim;
  core::Layout lay = core::build_layout(a);
  if (!font.empty()) lay.font = font;
  core::Book kopia = book;
  core::export_::ExportOptions bez;
  bez.dociaganie = false;
  const long long stron = core::export_::export_pdf(kopia, lay, katalog / "_stron.pdf", bez)["stron"].get<long long>();
  std::filesystem::remove(katalog / "_stron.pdf");
  lay.margin_inner_mm = core::gutter_for(stron);
  return lay;
}

}  // namespace tarvo::test_support
