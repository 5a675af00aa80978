// EPUB benchmark: a novel of about 300 pages (600,000 characters, dialogue, italics, footnotes, a
// few pictures, invisible copy marks), written as EPUB without EPUBCheck. Prints the time against
// the floor of packing the same text, already as XHTML, into a ZIP.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ebook/epub_out.hpp"
#include "core/znaki/watermark.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/text.hpp"
#include "util/xml.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

// Both build loops test this before adding a paragraph, so the book can pass it by part of one
// paragraph. The count includes the italic and footnote marks put into the text.
constexpr std::size_t kTargetChars = 600000;

// Times each call of f separately, with no warm-up run left out. `runs` must be at least 1; for 5
// the result is v[2], the third fastest, and an even count would give the upper of the two middle
// times.
template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The result is never empty, which main relies on when it takes k % source.size().
std::vector<std::string> paragraphs() {
  const fs::path corpus = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  std::vector<std::string> out;
  if (fs::exists(corpus)) {
    for (const std::string& p : util::split(util::read_file(corpus), "\n\n"))
      if (!util::strip(p).empty()) out.push_back(util::strip(p));
  }
  // Covers both an absent corpus and one holding nothing but blank pieces.
  if (out.empty())
    out = {"Pan Tomasz wszedł do sklepu, zdjął kapelusz i rozejrzał się po półkach pełnych towaru.",
           "— Dzień dobry — rzekł subiekt, nie podnosząc głowy znad księgi rachunkowej."};
  return out;
}

}  // namespace

int main() {
  try {
    const std::vector<std::string> source = paragraphs();
    core::Book book;
    book.meta.title = "Powieść próbna";
    book.meta.author = "Autor Próbny";
    std::size_t chars = 0, notes = 0, pictures = 0, k = 0;
    const std::string png = util::image::Image::solid(600, 400, 3, 180).to_png();
    for (int c = 0; chars < kTargetChars; ++c) {
      core::Chapter ch("Rozdział " + std::to_string(c + 1));
      ch.blocks.emplace_back(core::BlockType::CHAPTER, ch.title);
      // k runs on across chapters, so the cycle through the source and the spacing of italics,
      // notes and pictures do not restart with each chapter.
      for (int p = 0; p < 60 && chars < kTargetChars; ++p, ++k) {
        std::string text = source[k % source.size()];
        // The type is chosen before the italic mark goes in front, which would hide the leading
        // dash.
        core::Block b(util::starts_with(text, "—") ? core::BlockType::DIALOGUE : core::BlockType::PARAGRAPH);
        // Wraps the first word, up to the first space, in a pair of marks; a text without a space
        // stays plain.
        if (std::size_t sp = text.find(' '); k % 7 == 0 && sp != std::string::npos)
          text = "\x02" + text.substr(0, sp) + "\x02" + text.substr(sp);
        // One mark in the text goes with one entry in the array. Paragraph 0, and then every 84th,
        // has both italics and a note.
        if (k % 12 == 0) {
          text += core::PRZYPIS;
          b.meta["przypisy"] = util::ojson::array({"Objaśnienie do akapitu " + std::to_string(k) + "."});
          ++notes;
        }
        b.text = text;
        chars += util::cp_length(text);
        ch.blocks.push_back(std::move(b));
        // Falls after k = 399, 799 and so on; pictures add nothing to chars.
        if (k % 400 == 399) {
          core::Block img(core::BlockType::IMAGE);
          img.ilustracja = core::Ilustracja{png};
          img.ilustracja->alt = "Ilustracja";
          ch.blocks.push_back(std::move(img));
          ++pictures;
        }
      }
      book.chapters.push_back(std::move(ch));
    }
    // Done ahead of both timings, so neither includes its cost, and after chars was summed.
    int marks = core::embed_fingerprint(book, "BENCH234");

    util::TempDir tmp("bench-epub");
    const fs::path out = tmp.path() / "ksiazka.epub";
    double t_epub = median_ms(5, [&] { core::export_::export_epub(book, out, "", "", false); });

    // Floor: the same texts as XHTML paragraphs, zipped, without any of the writer's work.
    double floor = median_ms(5, [&] {
      util::ZipWriter z;
      // The EPUB container format wants this entry first and uncompressed.
      z.add("mimetype", "application/epub+zip", util::ZipMethod::Store);
      int n = 0;
      for (const core::Chapter& ch : book.chapters) {
        std::string x = "<html><body>";
        for (const core::Block& b : ch.blocks) x += "<p>" + util::xml::escape_text(b.text) + "</p>";
        z.add("OEBPS/r" + std::to_string(++n) + ".xhtml", x + "</body></html>");
      }
      // PNG data is already compressed, so deflating it again would cost time for little gain.
      for (std::size_t i = 0; i < pictures; ++i)
        z.add("OEBPS/o" + std::to_string(i) + ".png", png, util::ZipMethod::Store);
      // The file write is timed too, as it is for the EPUB.
      util::write_atomic(tmp.path() / "podloga.zip", z.bytes());
    });

    std::printf("epub: powieść %zu znaków, %zu rozdziałów, %zu przypisów, %zu obrazków, %d znaczników, EPUB %ju KiB\n",
                chars, book.chapters.size(), notes, pictures, marks,
                static_cast<std::uintmax_t>(fs::file_size(out) / 1024));
    std::printf("epub: spakowanie samego tekstu        %7.1f ms (mediana z 5)\n", floor);
    std::printf("epub: zapis EPUB                      %7.1f ms, %.1f× podłogi\n", t_epub, t_epub / floor);
    // The ratio has no target here: only an exception gives status 1.
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "epub: %s\n", e.what());
    return 1;
  }
}
