/*
 * Reads a scanned PDF by rendering its pages to images, running Tesseract on them and building
 * chapters and blocks from the text. ocr_pdf first checks the program and its Polish model, then
 * hands the pages to recognise_pages, whose threads fill one result slot per page, so the text
 * keeps page order whichever page finishes first. A page's failure is stored in its slot and
 * rethrown on the calling thread, and it ends the whole import. Program output, text and error
 * messages alike, passes through normalise_output before use.
 */
#include "core/importers/ocr.hpp"

#include "core/projekt/tools.hpp"
#include "util/files.hpp"
#include "util/parallel.hpp"
#include "util/pdf.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/jednostki.hpp"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <optional>
#include <vector>

namespace tarvo::core::importers {

namespace fs = std::filesystem;

namespace {

constexpr auto LIST_TIMEOUT = std::chrono::seconds(30);
// Holds for one page, not for the book. The error message prints its count as seconds, so the unit
// must stay seconds.
constexpr auto PAGE_TIMEOUT = std::chrono::seconds(300);
// Tesseract recognises a page on one core; more processes at once use the others.
constexpr unsigned MAX_WORKERS = 8;

// Empty both when the tool table has no such entry and when the entry's own search finds no
// program.
std::optional<std::string> find_tesseract() {
  const auto it = tools::TOOLS_BY_KEY.find("tesseract");
  if (it == tools::TOOLS_BY_KEY.end()) return std::nullopt;
  return it->second.find();
}

// Line ends to line feeds, invalid UTF-8 replaced, stray control characters dropped.
std::string normalise_output(std::string_view raw) {
  const std::string text = util::fix_utf8(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A CR LF pair must give one line feed, not two: ocr_pdf splits paragraphs at two line feeds
    // in a row, so a doubled one would turn every line into a paragraph.
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return util::without_controls(out);
}

// The last line that is not blank, stripped, or an empty string when there is none; callers then
// fall back to the exit code.
std::string last_line(std::string_view text) {
  std::string best;
  for (const std::string& l : util::split(text, "\n"))
    if (!util::strip(l).empty()) best = util::strip(l);
  return best;
}

// The page-image folder of one call: removed on every way out, by a signal that ends the process,
// and, after a kill, by the next start (its name carries the process number).
class ImageFolder {
 public:
  // A function try block, because dir_ is built before the constructor body runs and a try inside
  // the body would not see its error.
  ImageFolder() try : dir_("ocr-") {
  } catch (const util::FileError& e) {
    throw std::runtime_error("Nie można utworzyć folderu tymczasowego na obrazy stron: " +
                             util::describe_errno(e.error()));
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  util::TempDir dir_;
};

// Zero-based and padded to four digits: page index 0 gives p0000.png, index 12345 gives
// p12345.png. One name per page keeps threads from overwriting each other's images.
std::string page_file_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "p%04d.png", index);
  return name;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk may show only here; the stream is therefore checked
  // after close, not after write.
  out.close();
  if (!out) throw std::runtime_error("Nie można zapisać obrazu strony: " + file.string());
}

// Recognises one page image; the text Tesseract wrote, normalised.
std::string recognise(const std::string& tesseract, const fs::path& image, int index) {
  util::RunOptions opts;
  opts.timeout = PAGE_TIMEOUT;
  // One thread per process: the pages already run side by side.
  opts.env_set["OMP_THREAD_LIMIT"] = "1";
  // Tesseract writes the text to standard output instead of a file; page segmentation mode 6
  // treats the page as one uniform block of text.
  const util::RunResult r = util::run_process({tesseract, image.string(), "stdout", "-l", "pol", "--psm", "6"}, opts);
  const std::string page = std::to_string(index + 1);
  // Tested in this order because the exit code means something only for a process that started and
  // ended by itself.
  if (!r.started) throw std::runtime_error("Nie można uruchomić Tesseracta (strona " + page + "): " + r.error);
  if (r.timed_out)
    throw std::runtime_error("Tesseract nie odczytał strony " + page + " w " + std::to_string(PAGE_TIMEOUT.count()) +
                             " s.");
  if (r.exit_code != 0) {
    std::string why = last_line(normalise_output(r.err));
    if (why.empty())
      why = r.signal ? "przerwany sygnałem " + std::to_string(r.signal) : "kod wyjścia " + std::to_string(r.exit_code);
    throw std::runtime_error("Tesseract zakończył się błędem na stronie " + page + ": " + why);
  }
  return normalise_output(r.out);
}

// Three outcomes: done with text, error set, or neither, which means the page was skipped after
// another page had failed.
struct PageResult {
  bool done = false;
  std::string text;
  std::exception_ptr error;
};

// Renders and recognises pages [0, n) on a few threads, each with its own copy of the document.
// After the first failure no further page is started.
std::vector<PageResult> recognise_pages(const fs::path& pdf, int n, const std::string& tesseract,
                                        const fs::path& folder) {
  // Sized before the threads start and never resized, so each thread can write its own page's slot
  // without a lock.
  std::vector<PageResult> results(static_cast<std::size_t>(n));
  std::atomic<bool> failed{false};
  const std::size_t pages = static_cast<std::size_t>(std::max(n, 0));
  const unsigned lanes = util::threads_for(pages, 1, MAX_WORKERS);
  std::vector<std::optional<util::pdf::Document>> docs(lanes);
  util::parallel_for(
      pages, 1,
      [&](unsigned lane, std::size_t i, std::size_t) {
        // Pages already running on other threads still finish; only those not yet begun are
        // skipped.
        if (failed.load()) return;
        std::optional<util::pdf::Document>& doc = docs[lane];
        PageResult& res = results[i];
        try {
          // Opened on the lane's first page and reused for its later ones, so a lane that gets no
          // page opens nothing.
          if (!doc) doc.emplace(util::pdf::Document::open(pdf));
          util::pdf::RenderOptions ro;
          // A point is 1/72 inch, so 300 DPI comes to about 4.17 pixels a point.
          ro.scale = util::px_per_pt(DPI);
          ro.gray = true;
          const fs::path image = folder / page_file_name(static_cast<int>(i));
          write_bytes(image, doc->render(static_cast<int>(i), ro).png());
          res.text = recognise(tesseract, image, static_cast<int>(i));
          // With an error code the removal does not throw, so an image that cannot be deleted does
          // not fail a page already read.
          std::error_code ec;
          fs::remove(image, ec);  // keeps the folder small on long books
          res.done = true;
        } catch (...) {
          // Held here rather than thrown across the worker thread; ocr_pdf rethrows it.
          res.error = std::current_exception();
          failed.store(true);
        }
      },
      lanes);
  return results;
}

}  // namespace

// Runs Tesseract once to list its languages, so a program that is present but broken, silent or
// without Polish is told apart before any page is rendered.
std::pair<bool, std::string> tesseract_available() {
  const std::optional<std::string> exe = find_tesseract();
  if (!exe) return {false, "Brak Tesseracta."};
  util::RunOptions opts;
  opts.timeout = LIST_TIMEOUT;
  const util::RunResult r = util::run_process({*exe, "--list-langs"}, opts);
  if (!r.started) return {false, "Nie można uruchomić Tesseracta: " + r.error};
  if (r.timed_out) return {false, "Tesseract nie odpowiedział w " + std::to_string(LIST_TIMEOUT.count()) + " s."};
  if (r.exit_code != 0) {
    std::string why = last_line(normalise_output(r.err));
    if (why.empty()) why = "kod wyjścia " + std::to_string(r.exit_code);
    return {false, "Tesseract zakończył się błędem: " + why};
  }
  // One language a line after the heading; the heading names the model folder, which may itself
  // hold the letters "pol".
  bool polish = false;
  for (const std::string& l : util::split(normalise_output(r.out), "\n"))
    if (util::strip(l) == "pol") polish = true;
  if (!polish) return {false, "Tesseract bez modelu języka polskiego (pakiet tesseract-ocr-pol)."};
  return {true, "ok"};
}

namespace {
// Where an author gets what the OCR lacks.
std::string how_to_get_tesseract() {
  // The table entry is read only after the comparison with end(), which guards the dereference in
  // the Windows branch.
  const auto it = tools::TOOLS_BY_KEY.find("tesseract");
  const std::string where = tools::IS_WINDOWS && it != tools::TOOLS_BY_KEY.end()
                                ? "pobierz go ze strony " + it->second.pobierz
                                : "zainstaluj pakiety tesseract-ocr i tesseract-ocr-pol (np. sudo apt install "
                                  "tesseract-ocr tesseract-ocr-pol)";
  return "Do odczytu skanów potrzebny jest Tesseract OCR z modelem języka polskiego: " + where +
         ". Tarvo wykryje go automatycznie po instalacji.";
}
}  // namespace

Book ocr_pdf(const fs::path& path, std::optional<int> max_pages) {
  const auto [ok, message] = tesseract_available();
  if (!ok) throw std::runtime_error(message + " " + how_to_get_tesseract());
  // The check above answers only yes or no, so the path is looked up again, and tested again in
  // case the program has gone meanwhile.
  const std::optional<std::string> tesseract = find_tesseract();
  if (!tesseract) throw std::runtime_error("Brak Tesseracta.");

  Book book;
  book.meta.title = util::replace_all(path.stem().string(), "_", " ");
  book.source = path.string();
  book.warnings.emplace_back("Tekst odczytany przez OCR — wymaga korekty przed składem.");

  int n = util::pdf::Document::open(path).page_count();
  // Of 200 pages, a limit of 10 gives 10, 0 gives all 200, and -1 gives none.
  if (max_pages && *max_pages != 0) n = std::max(0, std::min(n, *max_pages));

  book.chapters.emplace_back("Początek");
  // An index rather than a reference, because adding a chapter may move the vector's elements.
  std::size_t current = 0;
  {
    // Lives only for this block; by its end the results hold plain text and no longer need the
    // images.
    const ImageFolder folder;
    const std::vector<PageResult> pages = recognise_pages(path, n, *tesseract, folder.path());
    for (const PageResult& page : pages) {
      if (page.error) std::rethrow_exception(page.error);
      if (!page.done) throw std::runtime_error("Odczyt OCR został przerwany.");
      // Blank lines part paragraphs and the line breaks within one become spaces: two lines "Ala
      // ma" and "kota" give "Ala ma kota".
      for (const std::string& piece : util::split(page.text, "\n\n")) {
        const std::string para = util::strip(piece);
        if (para.empty()) continue;
        std::vector<std::string> parts;
        for (const std::string& l : util::split(para, "\n")) parts.push_back(util::strip(l));
        const std::string text = util::join(parts, " ");
        const ChapterGuess guess = looks_like_chapter(text);
        if (guess.is_heading) {
          if (!book.chapters[current].blocks.empty()) {
            book.chapters.emplace_back(text);
            current = book.chapters.size() - 1;
          }
          // Capped even for a sure heading: a guess of 0.9 is stored as 0.6, one of 0.5 stays 0.5.
          book.chapters[current].blocks.emplace_back(BlockType::CHAPTER, text, 1, util::ojson::object(),
                                                     std::min(guess.confidence, 0.6));
        } else {
          book.chapters[current].blocks.emplace_back(starts_dialogue(text) ? BlockType::DIALOGUE : BlockType::PARAGRAPH,
                                                     text, 1, util::ojson::object(), 0.6,
                                                     std::vector<std::string>{"z OCR"});
        }
      }
    }
  }
  // The opening chapter exists before any text is seen, so a scan without text ends as a book with
  // no chapters.
  std::erase_if(book.chapters, [](const Chapter& c) { return c.blocks.empty(); });
  clean_metadata(book.meta);
  return book;
}

}  // namespace tarvo::core::importers
