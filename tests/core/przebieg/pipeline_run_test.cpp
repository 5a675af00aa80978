// The whole run on real manuscripts (the sample DOCX, a DOCX with footnotes and pictures, plain text,
// Markdown, a typeset PDF): the files it writes are read back with MuPDF and qpdf and checked by
// EPUBCheck, and compared with what the report says. Runs that write no PDF check the run's own
// rules (copy records, metadata overrides, the marking key) without typesetting.
#include "core/przebieg/pipeline.hpp"
#include "core/przebieg/pipeline_detail.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "core/przebieg/bundle.hpp"
#include "core/ebook/docx_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/tekst/kontrola_detail.hpp"
#include "core/druk/prepress.hpp"
#include "core/projekt/przyklad.hpp"
#include "core/znaki/watermark.hpp"
#include "../../support/pdf_facts.hpp"
#include "util/files.hpp"
#include "util/image.hpp"
#include "util/jednostki.hpp"
#include "util/os_czasu.hpp"
#include "util/pdf.hpp"
#include "util/text.hpp"
#include "util/zip.hpp"
#include "core/sklad/presets.hpp"

using namespace tarvo::core;
using namespace tarvo::core::pipeline;
using tarvo::util::ojson;
namespace fs = std::filesystem;
namespace updf = tarvo::util::pdf;

namespace {

using tarvo::util::PT_PER_MM;

std::vector<std::string> keys(const ojson& m) {
  std::vector<std::string> out;
  for (auto it = m.begin(); it != m.end(); ++it) out.push_back(it.key());
  return out;
}

int qpdf_pages(const fs::path& pdf) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processFile(pdf.string().c_str());
  return static_cast<int>(QPDFPageDocumentHelper(q).getAllPages().size());
}

// Every page's text lines as MuPDF reads them.
std::vector<std::vector<updf::LayoutLine>> page_lines(const fs::path& pdf) {
  updf::Document doc = updf::Document::open(pdf);
  std::vector<std::vector<updf::LayoutLine>> pages;
  for (int i = 0; i < doc.page_count(); ++i) {
    std::vector<updf::LayoutLine> lines;
    for (auto& box : updf::analyse_layout(doc.text_page(i)))
      for (auto& l : box.lines) lines.push_back(std::move(l));
    pages.push_back(std::move(lines));
  }
  return pages;
}

std::string page_text(const std::vector<updf::LayoutLine>& lines) {
  std::string t;
  for (const auto& l : lines) t += l.text + "\n";
  return t;
}

// Index of the first page whose text holds `needle`, or -1.
int first_page_with(const std::vector<std::vector<updf::LayoutLine>>& pages, const std::string& needle, int from = 0) {
  for (int i = from; i < static_cast<int>(pages.size()); ++i)
    if (page_text(pages[i]).find(needle) != std::string::npos) return i;
  return -1;
}

// The inner margin as the pages show it: the left edge of the text on full right-hand pages
// (binding on the left), measured from the trim box, in millimetres.
double recto_inner_mm(const fs::path& pdf, const std::vector<std::vector<updf::LayoutLine>>& pages) {
  const auto boxes = tarvo::test_support::read_boxes(pdf);
  const double trim_x0 = boxes.trim.empty() ? 0.0 : boxes.trim[0];
  double left = 1e9;
  for (std::size_t i = 0; i < pages.size(); i += 2) {
    if (pages[i].size() < 8) continue;
    for (const auto& l : pages[i]) left = std::min(left, l.box.x0);
  }
  EXPECT_LT(left, 1e8) << "no full right-hand page";
  return (left - trim_x0) / PT_PER_MM;
}

// Every text file, page and package of the output folder, read as bytes.
bool any_file_holds(const fs::path& dir, const std::string& needle) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && tarvo::util::read_file(e.path()).find(needle) != std::string::npos) return true;
  return false;
}

// The names of `dir` that took a file (written into it or renamed there), in the order the kernel
// saw it, from the moment the watch is made until nazwy(). Read as they come: the kernel folds an
// event into an equal one still unread.
class Wpisy {
 public:
  explicit Wpisy(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) drain();
      }
      drain();
    });
  }
  ~Wpisy() {
    if (reader_.joinable()) nazwy();
    ::close(fd_);
  }
  Wpisy(const Wpisy&) = delete;
  Wpisy& operator=(const Wpisy&) = delete;
  std::vector<std::string> nazwy() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    return names_;
  }

 private:
  void drain() {
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;)
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0) names_.emplace_back(e->name);
        p += sizeof(inotify_event) + e->len;
      }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  std::vector<std::string> names_;
  std::thread reader_;
};

// Temporary files a run must not leave behind: the measuring probe, typesetting sources, pictures
// and partial files.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (tarvo::util::starts_with(name, "_") || ext == ".pomiar" || ext == ".typ") out.push_back(name);
  }
  return out;
}

// Every character the PDF draws, in drawing order (the carrier font's marks included).
std::string pdf_chars(const fs::path& pdf) {
  updf::Document doc = updf::Document::open(pdf);
  std::u32string all;
  for (int i = 0; i < doc.page_count(); ++i)
    for (const auto& c : doc.text_page(i).chars) all += c.c;
  return tarvo::util::to_utf8(all);
}

std::string lalka_excerpt() {
  const fs::path corpus = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!fs::exists(corpus)) return "";
  const std::string text = tarvo::util::read_file(corpus);
  const std::size_t end = text.find("\nIII. ");
  return text.substr(0, end);
}

Block para(std::string text) { return Block(BlockType::PARAGRAPH, std::move(text)); }

std::vector<std::string> with_txt(std::vector<std::string> set) {
  set.push_back("txt");
  return set;
}

}  // namespace

TEST(PipelineRunE2E, SampleManuscriptEveryDefaultTarget) {
  tarvo::util::TempDir dir("przebieg");
  const fs::path docx = utworz(dir.path() / "rekopis");
  const fs::path out = dir.path() / "wynik";
  Answers a;
  a.targets = with_txt(DEFAULT_SET);
  a.author = "Anna Nowak";
  a.year = "2024";
  a.publisher = "Wydawnictwo Próbne";
  a.typesetter = "Jan Skład";
  a.title_page = true;
  a.colophon = true;
  a.dedykacja = "Dla Ani";
  a.motto = "Kto czyta, żyje wielokrotnie.";
  a.motto_autor = "Ktoś mądry";
  a.spis = "poczatek";
  a.otwarcie = "rzymski";

  const ojson r = run(docx, a, out);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"analiza", "korekta", "kreator", "eksport", "egzemplarz"}));
  EXPECT_TRUE(r["egzemplarz"].is_null());
  EXPECT_EQ(keys(r["analiza"]),
            (std::vector<std::string>{"źródło", "statystyki", "ostrzeżenia", "czas_s", "do_sprawdzenia"}));
  EXPECT_EQ(keys(r["korekta"]),
            (std::vector<std::string>{"poprawek", "wg_reguły", "do_ręcznego_sprawdzenia", "pozostałych_problemów"}));
  const ojson& e = r["eksport"];
  EXPECT_EQ(keys(e), (std::vector<std::string>{"układ", "uwagi_układu", "isbn", "strona_redakcyjna", "pliki", "formaty",
                                               "kontrola_skladu"}));
  EXPECT_EQ(e["formaty"], ojson(a.targets));
  EXPECT_TRUE(e["strona_redakcyjna"].get<bool>());
  EXPECT_EQ(e["isbn"], "nie podano");
  EXPECT_TRUE(e["kontrola_skladu"].is_array());

  // Every target of the default set plus the text file, under the title's base name.
  const ojson& pliki = e["pliki"];
  for (const std::string& t : a.targets) {
    ASSERT_TRUE(pliki.contains(t)) << t;
    const fs::path f = pliki[t]["plik"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(f)) << t;
    EXPECT_GT(fs::file_size(f), 0u) << t;
    EXPECT_EQ(f.parent_path(), out) << t;
    EXPECT_TRUE(tarvo::util::starts_with(f.filename().string(), "Nowele")) << t;
  }
  EXPECT_EQ(pliki["epub"]["walidacja"]["ok"], true) << pliki["epub"]["walidacja"].dump();
  EXPECT_TRUE(fs::is_regular_file(out / ".tarvo" / "manifest.json"));
  EXPECT_TRUE(leftovers(out).empty()) << tarvo::util::join(leftovers(out), ", ");

  // Page counts agree between the report, MuPDF and qpdf; the figures use the real count.
  const fs::path druk = pliki["pdf_druk"]["plik"].get<std::string>();
  const fs::path ekran = pliki["pdf_ekran"]["plik"].get<std::string>();
  const long long pages = pliki["pdf_druk"]["stron"].get<long long>();
  EXPECT_EQ(updf::Document::open(druk).page_count(), pages);
  EXPECT_EQ(qpdf_pages(druk), pages);
  EXPECT_EQ(updf::Document::open(ekran).page_count(), pliki["pdf_ekran"]["stron"].get<long long>());
  EXPECT_EQ(qpdf_pages(ekran), pliki["pdf_ekran"]["stron"].get<long long>());
  const ojson& fiz = pliki["fizyczna_ksiazka"];
  EXPECT_EQ(fiz["stron"].get<long long>(), pages + pages % 2);
  EXPECT_EQ(fiz["szacunek_użytkownika"], 300);
  EXPECT_EQ(fiz["porównanie_papierów"].size(), PAPERS.size());

  // The estimate (300 pages) asked for 21 mm at the spine; the measured book is thin, so the print
  // PDF has the thin book's margin, while the wizard's summary shows what the answers ask for.
  EXPECT_DOUBLE_EQ(r["kreator"]["layout"]["margin_inner_mm"].get<double>(), 21.0);
  const double inner = e["układ"]["margin_inner_mm"].get<double>();
  EXPECT_DOUBLE_EQ(inner, gutter_for(pages));
  const auto lines = page_lines(druk);
  EXPECT_NEAR(recto_inner_mm(druk, lines), inner, 0.3);

  // Front matter in the order the answers give: title page, copyright page, dedication, motto,
  // table of contents, then the chapters opened with Roman numerals.
  EXPECT_NE(page_text(lines[0]).find("Nowele"), std::string::npos);
  EXPECT_NE(page_text(lines[0]).find("Anna Nowak"), std::string::npos);
  const int colophon = first_page_with(lines, "Skład i łamanie: Jan Skład · Tarvo");
  const int copyright = first_page_with(lines, "Copyright © 2024 Anna Nowak");
  const int dedication = first_page_with(lines, "Dla Ani");
  const int motto = first_page_with(lines, "Ktoś mądry");
  const int toc = first_page_with(lines, "Spis treści");
  EXPECT_EQ(colophon, 1);
  EXPECT_EQ(copyright, 1);
  EXPECT_NE(first_page_with(lines, "Wydawnictwo Próbne"), -1);
  EXPECT_GT(dedication, colophon);
  EXPECT_GT(motto, dedication);
  EXPECT_GT(toc, motto);
  const int chapter_one = first_page_with(lines, "Na strychu kamienicy");
  ASSERT_GT(chapter_one, toc);
  bool roman = false;
  for (const auto& l : lines[chapter_one]) roman = roman || tarvo::util::strip(l.text) == "I";
  EXPECT_TRUE(roman) << page_text(lines[chapter_one]);
  const std::string toc_text = page_text(lines[toc]);
  for (const char* entry : {"I", "II", "III"}) EXPECT_NE(toc_text.find(entry), std::string::npos) << toc_text;
}

TEST(PipelineRunE2E, DocxWithFootnotesAndPictures) {
  tarvo::util::TempDir dir("przebieg");
  Book src;
  src.meta.title = "Zielnik";
  src.meta.author = "Ewa Las";
  std::vector<Block> blocks{Block(BlockType::CHAPTER, "Rozdział 1")};
  for (int i = 0; i < 6; ++i) {
    Block p =
        para("Akapit o roślinach numer " + std::to_string(i) + ", długi na tyle, by zająć wiersz albo dwa w składzie.");
    if (i == 2) {
      p.text += PRZYPIS;
      p.meta["przypisy"] = ojson::array({"Przypis o \"mięcie\" polnej."});
    }
    blocks.push_back(std::move(p));
  }
  Block img(BlockType::IMAGE);
  img.ilustracja = Ilustracja{
      tarvo::util::image::Image::solid(400, 300, 3, 90).to_png(), "png", 400, 300, 60.0, 45.0, "liść",
      "Rys. 1. Liść mięty"};
  blocks.push_back(std::move(img));
  blocks.push_back(Block(BlockType::CHAPTER, "Rozdział 2"));
  blocks.push_back(para("Drugi rozdział - krótki."));
  src.chapters.emplace_back("Rozdział 1", std::move(blocks));
  const fs::path docx = dir.path() / "zielnik.docx";
  export_::export_docx(src, build_layout(Answers{}), docx);

  Answers a;
  a.targets = {"epub", "pdf_druk", "docx"};
  a.author = "Ewa Las";
  const fs::path out = dir.path() / "wynik";
  const ojson r = run(docx, a, out);
  const ojson& pliki = r["eksport"]["pliki"];
  EXPECT_EQ(pliki["epub"]["walidacja"]["ok"], true) << pliki["epub"]["walidacja"].dump();
  EXPECT_EQ(pliki["epub"]["przypisów"], 1);
  EXPECT_EQ(pliki["docx"]["przypisów"], 1);
  EXPECT_EQ(pliki["docx"]["obrazków"], 1);

  const fs::path druk = pliki["pdf_druk"]["plik"].get<std::string>();
  EXPECT_EQ(qpdf_pages(druk), pliki["pdf_druk"]["stron"].get<long long>());
  const auto lines = page_lines(druk);
  EXPECT_EQ(static_cast<long long>(lines.size()), pliki["pdf_druk"]["stron"].get<long long>());
  // The footnote is corrected like the text and typeset; the picture and its caption are there.
  EXPECT_NE(first_page_with(lines, "Przypis o „mięcie” polnej."), -1);
  EXPECT_NE(first_page_with(lines, "Liść mięty"), -1);
  std::size_t images = 0;
  for (const auto& p : tarvo::test_support::read_pages(druk)) images += p.images.size();
  EXPECT_EQ(images, 1u);
  EXPECT_DOUBLE_EQ(r["eksport"]["układ"]["margin_inner_mm"].get<double>(),
                   gutter_for(pliki["pdf_druk"]["stron"].get<long long>()));
}

TEST(PipelineRunE2E, MarkedCopyFromPlainText) {
  const std::string text = lalka_excerpt();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  tarvo::util::TempDir dir("przebieg");
  const fs::path txt = dir.path() / "Lalka.txt";
  tarvo::util::write_atomic(txt, text);
  const fs::path out = dir.path() / "wynik";

  Answers a;
  a.protection = true;  // the own shop: the note also stands in every footer
  a.targets = {"pdf_druk", "txt"};
  a.author = "Bolesław Prus";
  RunOptions o;
  o.buyer = "Jan Kowalski";
  o.order_id = "Z-17";
  o.secret = "tajny-klucz-sklepu";
  o.registry_path = out / "rejestr.jsonl";

  // Without a key nothing is read, typeset or recorded.
  RunOptions no_key = o;
  no_key.secret = "";
  try {
    run(txt, a, out, no_key);
    FAIL() << "a marked copy without a key ran";
  } catch (const std::invalid_argument& e) { EXPECT_EQ(std::string(e.what()), BRAK_KLUCZA); }
  EXPECT_FALSE(fs::exists(out));

  const ojson r = run(txt, a, out, o);
  const std::string code = make_code("Jan Kowalski", "Z-17", "tajny-klucz-sklepu");
  const ojson& copy = r["egzemplarz"];
  EXPECT_EQ(keys(copy), (std::vector<std::string>{"code", "buyer", "email", "order_id", "title", "issued"}));
  EXPECT_EQ(copy["code"], code);
  EXPECT_EQ(copy["order_id"], "Z-17");
  EXPECT_EQ(copy["title"], "Lalka");

  const ojson& pliki = r["eksport"]["pliki"];
  const fs::path druk = pliki["pdf_druk"]["plik"].get<std::string>();
  const fs::path plain = pliki["txt"]["plik"].get<std::string>();
  EXPECT_EQ(druk.filename(), "Lalka_" + code + "_druk.pdf");
  EXPECT_EQ(plain.filename(), "Lalka_" + code + ".txt");
  EXPECT_TRUE(leftovers(out).empty()) << tarvo::util::join(leftovers(out), ", ");

  // The visible note closes the book and stands in the footers.
  const std::string note = "Egzemplarz dla Jan Kowalski · " + code;
  const auto lines = page_lines(druk);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(static_cast<long long>(lines.size()), pliki["pdf_druk"]["stron"].get<long long>());
  const int last_note = first_page_with(lines, "Ten egzemplarz jest oznaczony indywidualnie.");
  EXPECT_GE(last_note, static_cast<int>(lines.size()) - 2);
  int with_note = 0;
  for (const auto& p : lines) with_note += page_text(p).find(note) != std::string::npos;
  EXPECT_GT(with_note, static_cast<int>(lines.size()) / 2);

  // The invisible mark is in the text and leads back to the registry's record.
  const std::string leaked = tarvo::util::read_file(plain);
  EXPECT_NE(leaked.find(note), std::string::npos);
  EXPECT_EQ(extract_fingerprint(leaked), std::vector<std::string>{code});
  Registry registry(out / "rejestr.jsonl");
  const auto found = registry.trace(leaked);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, code);
  EXPECT_EQ(found[0].buyer, "Jan Kowalski");
  EXPECT_EQ(registry.records().size(), 1u);
  // The typeset PDF carries the mark too, in its text layer.
  const std::string from_pdf = pdf_chars(druk);
  EXPECT_EQ(extract_fingerprint(from_pdf), std::vector<std::string>{code});
  const auto traced = registry.trace(from_pdf);
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_EQ(traced[0].order_id, "Z-17");
  // The key is written nowhere.
  EXPECT_FALSE(any_file_holds(out, "tajny-klucz-sklepu"));
}

TEST(PipelineRunE2E, MarkdownEbookWithContentsAtTheEnd) {
  tarvo::util::TempDir dir("przebieg");
  const fs::path md = dir.path() / "opowiesc.md";
  std::string text = "# Pierwszy\n\n";
  for (int i = 0; i < 8; ++i)
    text += "Zdanie *pierwszego* rozdziału numer " + std::to_string(i) + ", na tyle długie, by było akapitem.\n\n";
  text += "# Drugi\n\nTylko jeden akapit - i koniec.\n";
  tarvo::util::write_atomic(md, text);
  Answers a;
  a.targets = {"epub", "pdf_ekran"};
  a.spis = "koniec";
  a.title = "Opowieść";
  const fs::path out = dir.path() / "wynik";
  const ojson r = run(md, a, out);
  const ojson& e = r["eksport"];
  const ojson& pliki = e["pliki"];
  EXPECT_EQ(pliki["epub"]["walidacja"]["ok"], true) << pliki["epub"]["walidacja"].dump();
  const fs::path ekran = pliki["pdf_ekran"]["plik"].get<std::string>();
  EXPECT_EQ(ekran.filename(), "Opowieść_ekran.pdf");
  const long long pages = pliki["pdf_ekran"]["stron"].get<long long>();
  EXPECT_EQ(qpdf_pages(ekran), pages);
  // The screen PDF drives the figures; without a print PDF nothing is typeset again.
  EXPECT_EQ(pliki["fizyczna_ksiazka"]["stron"].get<long long>(), pages + pages % 2);
  EXPECT_FALSE(pliki["fizyczna_ksiazka"]["skład_powtórzony"].get<bool>());
  EXPECT_FALSE(pliki.contains("pdf_druk"));
  // Measured as the print would be, so the margin is that of the real page count, not of the
  // estimate (300 pages: 21 mm).
  EXPECT_DOUBLE_EQ(e["układ"]["margin_inner_mm"].get<double>(), 16.0);
  // The table of contents follows the last chapter.
  const auto lines = page_lines(ekran);
  const int toc = first_page_with(lines, "Spis treści");
  EXPECT_GT(toc, first_page_with(lines, "Tylko jeden akapit"));
}

// The same settings give the same screen PDF, alone or beside every other output: its margins
// follow the measured print pages and its line fitting the print's plan either way. The estimate
// lies in another margin band than the book's real length, as it does for most short books.
TEST(PipelineRunE2E, ScreenPdfTheSameAloneAndInTheFullRun) {
  const std::string text = lalka_excerpt();
  if (text.empty()) GTEST_SKIP() << "no corpus";
  tarvo::util::TempDir dir("przebieg");
  const fs::path txt = dir.path() / "lalka.txt";
  tarvo::util::write_atomic(txt, text);
  struct Wynik {
    ojson ekran;
    std::vector<std::string> strony;
  };
  auto zloz = [&](std::vector<std::string> targets, const std::string& folder) {
    Answers a;
    a.author = "Bolesław Prus";
    a.pages_estimate = 400;
    a.targets = std::move(targets);
    const ojson r = run(txt, a, dir.path() / folder);
    Wynik w;
    w.ekran = r["eksport"]["pliki"]["pdf_ekran"];
    for (const auto& lines : page_lines(w.ekran["plik"].get<std::string>())) w.strony.push_back(page_text(lines));
    return w;
  };
  const Wynik sam = zloz({"pdf_ekran"}, "sam");
  const Wynik wszystko = zloz({"epub", "pdf_druk", "pdf_ekran", "docx", "txt"}, "wszystko");
  ASSERT_GT(sam.strony.size(), 10u);
  EXPECT_EQ(sam.ekran["stron"], wszystko.ekran["stron"]);
  ASSERT_EQ(sam.strony.size(), wszystko.strony.size());
  for (std::size_t i = 0; i < sam.strony.size(); ++i) EXPECT_EQ(sam.strony[i], wszystko.strony[i]) << "page " << i + 1;
  EXPECT_EQ(sam.ekran["dociaganie"], wszystko.ekran["dociaganie"]);
  EXPECT_GT(wszystko.ekran["dociaganie"]["poprawione"].get<long long>(), 0);
}

TEST(PipelineRunE2E, PdfManuscriptTypesetAgainForItsRealLength) {
  tarvo::util::TempDir dir("przebieg");
  // A short typeset novel as the manuscript.
  Book src;
  src.meta.title = "Krótka powieść";
  src.meta.author = "Adam Pióro";
  for (int c = 1; c <= 3; ++c) {
    std::vector<Block> blocks{Block(BlockType::CHAPTER, "Rozdział " + std::to_string(c))};
    for (int i = 0; i < 12; ++i)
      blocks.push_back(para("To jest akapit numer " + std::to_string(i) + " rozdziału " + std::to_string(c) +
                            ", w którym bohater idzie przez miasto, patrzy na wystawy i myśli o tym, co go czeka."));
    src.chapters.emplace_back("Rozdział " + std::to_string(c), std::move(blocks));
  }
  const fs::path manuscript = dir.path() / "powiesc.pdf";
  export_::ExportOptions single;
  single.dociaganie = false;
  export_::export_pdf(src, build_layout(Answers{}), manuscript, single);

  // Line fitting off: no measuring pass, so the first typesetting takes the estimate's margin and
  // the real length calls for another one.
  Answers a;
  a.targets = {"pdf_druk"};
  a.overrides = {{"dociaganie", false}};
  a.author = "Adam Pióro";
  const fs::path out = dir.path() / "wynik";
  fs::create_directories(out);
  Wpisy wpisy(out);
  const ojson r = run(manuscript, a, out);
  // The print took its name once, typeset for its real length: a killed run never leaves the
  // first print there.
  const std::vector<std::string> nazwy = wpisy.nazwy();
  EXPECT_EQ(std::count(nazwy.begin(), nazwy.end(), "Krótka_powieść_druk.pdf"), 1) << tarvo::util::join(nazwy, ", ");
  EXPECT_GT(r["analiza"]["statystyki"]["znaków"].get<long long>(), 3000);
  const ojson& e = r["eksport"];
  const ojson& pliki = e["pliki"];
  const ojson& fiz = pliki["fizyczna_ksiazka"];
  ASSERT_TRUE(fiz["skład_powtórzony"].get<bool>());
  const fs::path druk = pliki["pdf_druk"]["plik"].get<std::string>();
  EXPECT_EQ(druk, out / "Krótka_powieść_druk.pdf");
  const long long pages = pliki["pdf_druk"]["stron"].get<long long>();
  EXPECT_LT(pages, 150);
  EXPECT_EQ(qpdf_pages(druk), pages);
  EXPECT_EQ(updf::Document::open(druk).page_count(), pages);
  EXPECT_DOUBLE_EQ(e["układ"]["margin_inner_mm"].get<double>(), 16.0);
  EXPECT_EQ(fiz["uwagi"].back(), "Rzeczywista objętość (" + std::to_string(pages) +
                                     " s.) wymagała innego marginesu na grzbiet (16,0 mm) — blok złożono ponownie.");
  EXPECT_NEAR(recto_inner_mm(druk, page_lines(druk)), 16.0, 0.3);
  EXPECT_TRUE(leftovers(out).empty()) << tarvo::util::join(leftovers(out), ", ");
  // The manifest was written again with the final count.
  const auto manifest = tarvo::util::parse(tarvo::util::read_file(out / ".tarvo" / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_NE(manifest->dump().find("\"stron\":" + std::to_string(pages)), std::string::npos) << manifest->dump();
}

TEST(PipelineFinalize, FailedSecondTypesettingKeepsThePrintPdf) {
  tarvo::util::TempDir dir("przebieg");
  Book book;
  book.chapters.emplace_back("R", std::vector<Block>{Block(BlockType::CHAPTER, "R"), para("Tekst.")});
  Answers a;
  Layout lay = build_layout(a);
  const tarvo::util::WorkFolder work(dir.path());
  ExportAllOptions eo;
  eo.katalog_roboczy = work.path();
  eo.druk_zatrzymany = work.path() / "druk";
  const fs::path druk = *eo.druk_zatrzymany / "ksiazka_druk.pdf";
  export_::ExportOptions single;
  single.dociaganie = false;
  export_::export_pdf(book, lay, druk, single);
  const std::string good = tarvo::util::read_file(druk);

  // A picture the compiler cannot read makes the second typesetting fail; the error names the
  // print's own name, not the folder where it waits.
  Block broken(BlockType::IMAGE);
  broken.ilustracja = Ilustracja{"to nie jest obrazek"};
  book.chapters[0].blocks.push_back(std::move(broken));
  lay.margin_inner_mm = 16.0;
  try {
    druk_ponownie(book, lay, a, dir.path(), "ksiazka", eo);
    ADD_FAILURE() << "typeset";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find(eo.druk_zatrzymany->string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(tarvo::util::read_file(druk), good);
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(*eo.druk_zatrzymany)) files.push_back(f.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"ksiazka_druk.pdf"});

  // Placed, it takes its final name, and nothing else is left of it.
  ojson r = {{"plik", druk.string()}};
  umiesc_druk(r, *eo.druk_zatrzymany, dir.path());
  EXPECT_EQ(r["plik"], (dir.path() / "ksiazka_druk.pdf").string());
  EXPECT_EQ(tarvo::util::read_file(dir.path() / "ksiazka_druk.pdf"), good);
  EXPECT_TRUE(fs::is_empty(*eo.druk_zatrzymany));
}

TEST(PipelineFinalize, FiguresAndWhenThePrintIsTypesetAgain) {
  Answers a;
  a.paper_key = "wlasny";
  a.cover_stock = "nieznany";
  Layout lay = build_layout(a);
  // An unknown paper and cover fall back quietly.
  const ojson f = _fizyczna_ksiazka(a, lay, 290, false);
  EXPECT_EQ(keys(f), (std::vector<std::string>{"stron", "wymiary_mm", "grzbiet_mm", "masa_g", "w_tym_blok_g",
                                               "w_tym_okladka_g", "papier", "oprawa", "uwagi", "skład_powtórzony",
                                               "szacunek_użytkownika", "porównanie_papierów"}));
  const BookBody body = book_body(290, 145.0, 205.0, PAPERS.at("offset-80"), "klejona", COVER_STOCKS.at("karton-300"));
  EXPECT_EQ(f["masa_g"], body.as_dict()["masa_g"]);
  EXPECT_EQ(f["papier"], body.papier);
  EXPECT_FALSE(f["skład_powtórzony"].get<bool>());
  EXPECT_EQ(f["szacunek_użytkownika"], 300);
  lay.trim = "nieznany";
  EXPECT_THROW(_fizyczna_ksiazka(a, lay, 290, false), std::out_of_range);

  struct Przypadek {
    std::vector<std::string> targets;
    double margines_reczny;  // 0: none
    long long stron, szacunek;
    std::optional<double> wynik;
  };
  const Przypadek przypadki[] = {
      {{"pdf_druk"}, 0, 290, 280, std::nullopt},  // the same band
      {{"pdf_druk"}, 0, 100, 300, 16.0},
      {{"epub", "pdf_druk"}, 0, 310, 290, 21.0},
      {{"pdf_ekran"}, 0, 100, 300, std::nullopt},  // no print PDF
      {{"pdf_druk"}, 19.0, 100, 300, std::nullopt},  // the margin the user set
      {{"pdf_druk"}, 0, 0, 300, std::nullopt},  // nothing was typeset
  };
  for (const Przypadek& c : przypadki) {
    Answers b;
    if (c.margines_reczny != 0) b.overrides = {{"margin_inner_mm", c.margines_reczny}};
    EXPECT_EQ(_margines_po_skladzie(b, c.targets, c.stron, c.szacunek), c.wynik) << c.stron << " / " << c.szacunek;
  }
}

TEST(PipelineRun, CopyRecordsAndMetadataWithoutTypesetting) {
  tarvo::util::TempDir dir("przebieg");
  const fs::path txt = dir.path() / "tekst.txt";
  tarvo::util::write_atomic(txt, "Stary tytuł\n\nRozdział 1\n\nPierwszy akapit tekstu, krótki.\n\nDrugi akapit.\n");
  Answers a;
  a.targets = {"txt"};
  a.protection = true;
  RunOptions o;
  o.secret = "klucz";
  o.registry_path = dir.path() / "rejestr.jsonl";

  // Marking on but no buyer: no record, no marks, no registry line.
  ojson r = run(txt, a, dir.path() / "a", o);
  EXPECT_TRUE(r["egzemplarz"].is_null());
  EXPECT_TRUE(
      extract_fingerprint(tarvo::util::read_file(r["eksport"]["pliki"]["txt"]["plik"].get<std::string>())).empty());
  EXPECT_FALSE(fs::exists(dir.path() / "rejestr.jsonl"));
  // Without any PDF: no physical book, no page checks, the layout as built.
  EXPECT_FALSE(r["eksport"].contains("kontrola_skladu"));
  EXPECT_FALSE(r["eksport"]["pliki"].contains("fizyczna_ksiazka"));
  EXPECT_EQ(r["eksport"]["układ"], to_json(build_layout(a)));

  // A buyer with marking off: no record either.
  Answers off = a;
  off.protection = false;
  RunOptions buyer = o;
  buyer.buyer = "Ola";
  EXPECT_TRUE(run(txt, off, dir.path() / "b", buyer)["egzemplarz"].is_null());

  // No order number: the code comes from the current second, the record keeps the empty number;
  // the record carries the title as the caller's metadata set it, the files the wizard's title.
  a.title = "Tytuł z kreatora";
  buyer.meta = ojson{{"title", "Z metadanych"}, {"nieznane", "x"}, {"author", ""}};
  const long long before = static_cast<long long>(std::time(nullptr));
  r = run(txt, a, dir.path() / "c", buyer);
  const long long after = static_cast<long long>(std::time(nullptr));
  const ojson& copy = r["egzemplarz"];
  EXPECT_EQ(copy["order_id"], "");
  EXPECT_EQ(copy["title"], "Z metadanych");
  std::set<std::string> possible;
  for (long long t = before; t <= after; ++t) possible.insert(make_code("Ola", std::to_string(t), "klucz"));
  EXPECT_TRUE(possible.count(copy["code"].get<std::string>()));
  const fs::path plain = r["eksport"]["pliki"]["txt"]["plik"].get<std::string>();
  EXPECT_EQ(plain.filename(), "Tytuł_z_kreatora_" + copy["code"].get<std::string>() + ".txt");
  EXPECT_EQ(Registry(dir.path() / "rejestr.jsonl").records().size(), 1u);
}

TEST(PipelineTypeset, GivenBaseNameStaysInTheOutputFolder) {
  tarvo::util::TempDir dir("przebieg");
  Book book;
  book.chapters.emplace_back("R", std::vector<Block>{Block(BlockType::CHAPTER, "R"), para("Tekst.")});
  Answers a;
  a.targets = {"pdf_druk"};
  for (const char* bad : {"../poza", "a/b", "..", "a\\b"}) {
    TypesetOptions o;
    o.basename = bad;
    EXPECT_THROW(typeset(book, a, dir.path() / "wynik", o), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "wynik"));
  std::vector<std::string> top;
  for (const auto& f : fs::directory_iterator(dir.path())) top.push_back(f.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"wynik"});
}

// The page checks take line fitting's last reading of the PDF that stays: the same notes as reading
// the file afresh, without opening it again; a PDF nothing fitted is read by the checks themselves.
namespace {

// A book of `rozdzialow` chapters of thirty paragraphs of one to six sentences: widows and orphans
// for line fitting to remove.
Book ksiazka_proby(int rozdzialow) {
  Book book;
  book.meta.title = "Próba";
  const std::string zdanie = "Wieczorem nad rzeką unosiła się mgła, a ktoś za oknem śpiewał cicho starą piosenkę. ";
  for (int r = 1; r <= rozdzialow; ++r) {
    std::vector<Block> blocks{Block(BlockType::CHAPTER, "Rozdział " + std::to_string(r))};
    for (int i = 0; i < 30; ++i) {
      std::string t;
      for (int k = 0; k <= (i * 7 + r * 3) % 6; ++k) t += zdanie;
      blocks.push_back(para(t + "Koniec " + std::to_string(i) + "."));
    }
    book.chapters.emplace_back("Rozdział " + std::to_string(r), std::move(blocks));
  }
  return book;
}

}  // namespace

TEST(PipelineTypeset, PageChecksReuseLineFittingsReadingOfTheFinalPdf) {
  tarvo::util::TempDir dir("przebieg");
  const Book book = ksiazka_proby(3);
  struct Przypadek {
    std::vector<std::string> targets;
    bool dociaganie;
    std::string klucz;
    long long odczytow;
  };
  const Przypadek przypadki[] = {
      {{"pdf_druk", "pdf_ekran"}, true, "pdf_druk", 0},
      {{"pdf_ekran"}, true, "pdf_ekran", 0},
      {{"pdf_druk"}, false, "pdf_druk", 1},
  };
  int n = 0;
  for (const Przypadek& c : przypadki) {
    SCOPED_TRACE(c.klucz + (c.dociaganie ? " z dociąganiem" : " bez dociągania"));
    Answers a;
    a.targets = c.targets;
    a.overrides = ojson{{"dociaganie", c.dociaganie}};
    Book b = book;
    const long long przed = _odczytow_stron();
    const ojson r = typeset(b, a, dir.path() / std::to_string(++n));
    EXPECT_EQ(_odczytow_stron() - przed, c.odczytow);
    const ojson& plik = r["pliki"][c.klucz];
    if (c.dociaganie) { EXPECT_FALSE(plik["dociaganie"]["zostalo"].empty() && plik["dociaganie"]["poprawione"] == 0); }
    ojson sama = sklad(fs::path(plik["plik"].get<std::string>()));
    for (const auto& z : z_dociagania(plik["dociaganie"])) sama.push_back(z);
    EXPECT_EQ(r["kontrola_skladu"], sama);
  }
}

// The window typesets a book again into the same folder: the second run hands the compiler the
// same sources at the same paths as the first did (its working folder is the same), so Typst
// reuses the layouts it memoised; a run into another folder works elsewhere.
TEST(PipelineTypeset, ASecondRunInOneFolderCompilesTheSameSourcesAtTheSamePaths) {
  tarvo::util::TempDir dir("przebieg");
  const Book book = ksiazka_proby(2);
  Answers a;
  a.targets = {"pdf_druk", "pdf_ekran"};
  std::vector<std::string> strony;  // the pages of the print and the screen, as the last run set them
  auto sources = [&](const fs::path& out) {
    tarvo::util::os_czasu_wlacz();
    Book b = book;
    const ojson r = typeset(b, a, out);
    std::set<std::string> typ;
    for (const auto& o : tarvo::util::os_czasu_zbierz())
      if (o.nazwa.starts_with("typst ") && o.nazwa.find(" compile ") != std::string::npos)
        typ.insert(o.nazwa.substr(o.nazwa.find('/')));
    strony.clear();
    for (const char* k : {"pdf_druk", "pdf_ekran"})
      for (const auto& lines : page_lines(r["pliki"][k]["plik"].get<std::string>())) strony.push_back(page_text(lines));
    return typ;
  };
  const std::set<std::string> first = sources(dir.path() / "gotowe");
  const std::vector<std::string> pierwsze = strony;
  ASSERT_GE(first.size(), 2u);  // the print and the screen at least
  EXPECT_EQ(sources(dir.path() / "gotowe"), first);
  // What the compiler reused sets the same pages.
  EXPECT_EQ(strony, pierwsze);
  for (const std::string& p : sources(dir.path() / "inne")) EXPECT_FALSE(first.count(p)) << p;
}
