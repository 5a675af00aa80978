// The e-book and document writers on a novel of about 300 pages (600,000 characters: the Lalka
// manuscript repeated, with italics, footnotes and the invisible copy marks of a sold copy): EPUB,
// DOCX and TXT written one after another, without EPUBCheck and Calibre, against the one-second
// target for the three together.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/ebook/docx_out.hpp"
#include "core/ebook/epub_out.hpp"
#include "core/ebook/txt_out.hpp"
#include "core/importers/txt_in.hpp"
#include "core/model/model.hpp"
#include "core/sklad/presets.hpp"
#include "core/znaki/watermark.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

using namespace tarvo::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t ZNAKOW = 600000;
constexpr double CEL_S = 1.0;

double sekundy(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The manuscript's chapters repeated until the book holds ZNAKOW characters; every tenth paragraph
// gets an italic word and a footnote, as an edited novel has them.
Book powiesc(const Book& wzor) {
  Book book;
  book.meta = wzor.meta;
  book.front_matter = wzor.front_matter;
  std::size_t znakow = 0, akapit = 0;
  for (int kopia = 1; znakow < ZNAKOW; ++kopia) {
    for (const Chapter& ch : wzor.chapters) {
      if (znakow >= ZNAKOW) break;
      book.chapters.emplace_back(ch.title + " (" + std::to_string(kopia) + ")");
      for (Block b : ch.blocks) {
        if (znakow >= ZNAKOW) break;
        if (b.type == BlockType::PARAGRAPH && ++akapit % 10 == 0) {
          b.text =
              std::string(1, KURSYWA) + "Zaiste" + std::string(1, KURSYWA) + ", " + b.text + std::string(1, PRZYPIS);
          b.meta["przypisy"] =
              tarvo::util::ojson::array({"Przypis wydawcy do akapitu " + std::to_string(akapit) + "."});
        }
        znakow += tarvo::util::cp_length(b.text);
        book.chapters.back().blocks.push_back(std::move(b));
      }
    }
  }
  return book;
}

}  // namespace

int main() {
  const std::filesystem::path korpus = std::filesystem::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!std::filesystem::exists(korpus)) {
    std::printf("export: brak korpusu w %s — pominięto\n", TARVO_CORPUS_DIR);
    return 0;
  }
  Book book = powiesc(importers::import_txt(korpus));
  int znaki = embed_fingerprint(book, "K7QM2XPA");
  Layout lay;
  tarvo::util::TempDir dir("bench-export");

  auto t0 = Clock::now();
  auto epub = export_::export_epub(book, dir.path() / "ksiazka.epub", "", "K7QM2XPA", false);
  double t_epub = sekundy(t0);
  t0 = Clock::now();
  auto docx = export_::export_docx(book, lay, dir.path() / "ksiazka.docx");
  double t_docx = sekundy(t0);
  t0 = Clock::now();
  auto txt = export_::export_txt(book, lay, dir.path() / "ksiazka.txt");
  double t_txt = sekundy(t0);

  double razem = t_epub + t_docx + t_txt;
  std::printf("export: %zu znaków, %zu rozdziałów, %d oznaczeń egzemplarza, %lld przypisów\n",
              static_cast<std::size_t>(book.char_count()), book.chapters.size(), znaki,
              docx["przypisów"].get<long long>());
  std::printf("export: EPUB %.3f s (%.1f KiB), DOCX %.3f s (%.1f KiB), TXT %.3f s (%.1f KiB)\n", t_epub,
              epub["rozmiar_kb"].get<double>(), t_docx, docx["rozmiar_kb"].get<double>(), t_txt,
              txt["rozmiar_kb"].get<double>());
  std::printf("export: razem %.3f s = %.2f × celu %.1f s\n", razem, razem / CEL_S, CEL_S);
  return razem <= CEL_S ? 0 : 1;
}
