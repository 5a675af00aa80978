// Import benchmark: a novel of about 300 pages (600,000 characters, footnotes, a few pictures),
// written as DOCX with the program's own writer and as plain text, then imported. Prints each
// import's time against the floor of merely unzipping and parsing the same DOCX (or reading and
// decoding the same text file).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "core/importers/docx_in.hpp"
#include "core/importers/txt_in.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/wordml.hpp"
#include "util/xml.hpp"
#include "util/zip.hpp"

namespace fs = std::filesystem;
namespace wml = tarvo::util::wordml;
using namespace tarvo;
using Clock = std::chrono::steady_clock;

namespace {

// The goal for the character count of the generated novel, compared with the running sum in main
// before each paragraph is added.
constexpr std::size_t kTargetChars = 600000;

double since_ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Times each call of f separately, sorts the times and takes the middle one, so a single slow run
// does not shift the result. With runs = 5 that is index 2, the third smallest. runs must be at
// least 1, since the vector is indexed without an emptiness check.
template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    v.push_back(since_ms(t0));
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A picture with some texture, so its encoding is not trivially small.
std::string picture(int w, int h, const char* suffix) {
  // xyz gives a two-band image holding each pixel's x in band 0 and y in band 1. The remainders
  // below keep every band under 256, so the cast to UCHAR clips nothing.
  vips::VImage x = vips::VImage::xyz(w, h);
  vips::VImage r = (x[0] * 7 + x[1] * 3) % 256;
  vips::VImage g = (x[0] * x[1]) % 251;
  vips::VImage b = (x[1] * 5) % 256;
  vips::VImage rgb = r.bandjoin(g)
                         .bandjoin(b)
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  void* buf = nullptr;
  size_t len = 0;
  rgb.write_to_buffer(suffix, &buf, &len);
  // The encoder allocates buf and leaves it to the caller, so the bytes are copied out before
  // g_free.
  std::string s(static_cast<char*>(buf), len);
  g_free(buf);
  return s;
}

bool is_heading(const std::string& p) {
  // The corpus's chapter lines: a Roman numeral, a full stop and a title.
  std::size_t i = 0;
  while (i < p.size() && std::string_view("IVXLC").find(p[i]) != std::string_view::npos) ++i;
  // For "IV. Title" i stops at 2, with the full stop at p[2] and the space at p[3]. The size
  // checks come first, so neither index can run past the end. The 120 limit counts bytes and
  // rejects long paragraphs that merely open like a heading.
  return i > 0 && i + 1 < p.size() && p[i] == '.' && p[i + 1] == ' ' && p.size() < 120;
}

}  // namespace

int main() {
  try {
    fs::path corpus = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
    // A missing corpus returns 0, so a skipped benchmark does not count as a failure.
    if (!fs::exists(corpus)) {
      std::printf("import: brak korpusu %s — pominięto\n", corpus.c_str());
      return 0;
    }
    std::vector<std::string> source = util::split(util::read_file(corpus), "\n\n");
    fs::path out = fs::path(TARVO_SOURCE_DIR) / "bench" / "out";
    fs::create_directories(out);

    // The novel: the corpus repeated until it is long enough, chapters renumbered by repetition.
    std::vector<std::string> paras;
    std::size_t chars = 0;
    for (int round = 1; chars < kTargetChars; ++round) {
      for (const std::string& raw : source) {
        // Tested before each paragraph, so the novel ends partway through a repetition and exceeds
        // the target by less than its last paragraph.
        if (chars >= kTargetChars) break;
        std::string p = util::strip(raw);
        if (p.empty()) continue;
        if (is_heading(p)) p = "Tom " + std::to_string(round) + ", " + p;
        chars += util::cp_length(p);
        paras.push_back(std::move(p));
      }
    }

    wml::Writer w;
    w.core.title = "Lalka";
    w.core.creator = "Bolesław Prus";
    std::vector<wml::Image> pictures = {
        w.add_image(picture(1600, 1000, ".jpg"), "jpg"), w.add_image(picture(1200, 900, ".png"), "png"),
        w.add_image(picture(1600, 1200, ".jpg"), "jpg"), w.add_image(picture(800, 600, ".png"), "png")};
    std::string txt;
    std::size_t notes = 0, placed = 0;
    for (std::size_t i = 0; i < paras.size(); ++i) {
      const std::string& p = paras[i];
      if (!txt.empty()) txt += "\n\n";
      txt += p;
      // Skips the "Tom 2, " prefix to test the numeral behind it. Without a comma, find returns
      // npos and npos + 2 wraps to 1, still a valid start because empty paragraphs were dropped.
      if (is_heading(p.substr(p.find(", ") + 2))) {
        w.add_heading(p, 1);
        // A heading that opens the book gets no picture; later ones take one each until all are
        // placed.
        if (placed < pictures.size() && i > 0) {
          w.add_paragraph().picture(pictures[placed++], 120, 75, "Ilustracja");
          wml::ParaProps cap;
          cap.style = "Caption";
          w.add_paragraph("Ilustracja do rozdziału", cap);
        }
        continue;
      }
      wml::Paragraph& para = w.add_paragraph();
      // Splitting "a *b* c" gives "a ", "b" and " c", so the odd pieces are the italic ones. The
      // text file keeps the asterisks.
      std::vector<std::string> parts = util::split(p, "*");
      for (std::size_t k = 0; k < parts.size(); ++k) {
        wml::RunProps rp;
        if (k % 2 == 1) rp.italic = true;
        para.run(parts[k], rp);
      }
      // Picks paragraphs 5, 17, 29 and so on. Headings at those positions have already left
      // through continue and get no note.
      if (i % 12 == 5) {
        wml::Note& n = w.add_footnote();
        n.add_paragraph().run("Objaśnienie nr " + std::to_string(++notes) +
                              ": dawna nazwa miejsca, znana czytelnikom epoki, dziś zapomniana.");
        para.footnote_ref(n.id());
      }
    }
    fs::path docx = out / "powiesc.docx";
    fs::path text = out / "powiesc.txt";
    w.save(docx);
    util::write_atomic(text, txt);

    core::Book book = core::importers::import_docx(docx);
    // Characters and chapters are read from the imported book, but notes and pictures are the
    // generator's own counts.
    std::printf("import: powieść %zu znaków, %zu rozdziałów, %zu przypisów, %zu obrazków, DOCX %zu KiB\n",
                book.char_count(), book.chapters.size(), notes, pictures.size(),
                static_cast<std::size_t>(fs::file_size(docx) / 1024));

    // The floor: unzip every part and parse every XML part.
    double floor_docx = median_ms(5, [&] {
      // Opened inside the timed function, so each run pays for opening the archive, as the import
      // does.
      util::ZipReader z(docx);
      for (const std::string& name : z.names()) {
        std::string bytes = z.read(name);
        if (util::ends_with(name, ".xml") || util::ends_with(name, ".rels")) util::xml::parse(std::move(bytes), name);
      }
    });
    double t_docx = median_ms(5, [&] { core::importers::import_docx(docx); });
    double floor_txt = median_ms(5, [&] {
      std::string bytes = util::read_file(text);
      if (!util::is_valid_utf8(bytes)) std::abort();
      util::to_u32(bytes);
    });
    double t_txt = median_ms(5, [&] { core::importers::import_txt(text); });

    std::printf("import: DOCX rozpakowanie i XML          %7.1f ms (mediana z 5)\n", floor_docx);
    std::printf("import: DOCX import                      %7.1f ms (cel: poniżej 300 ms), %.1f× podłogi\n", t_docx,
                t_docx / floor_docx);
    std::printf("import: TXT odczyt i dekodowanie         %7.1f ms\n", floor_txt);
    std::printf("import: TXT import                       %7.1f ms (cel: poniżej 100 ms), %.1f× podłogi\n", t_txt,
                t_txt / floor_txt);
    // Only the absolute limits decide the exit status; the ratios to the floor are just printed.
    bool ok = t_docx < 300.0 && t_txt < 100.0;
    std::printf("import: %s\n", ok ? "cele osiągnięte" : "CELE NIEOSIĄGNIĘTE");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "import: %s\n", e.what());
    return 1;
  }
}
