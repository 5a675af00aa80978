// Pipeline benchmark: the whole default run on a novel of about 300 pages (the real manuscript,
// repeated): EPUB with its EPUBCheck, print and screen PDF both fitted, DOCX, TXT and MOBI (EPUBCheck
// and the Kindle file where Java and Calibre are present). Prints the run's time against the floor,
// one fresh Typst compile of the same book's print source (medians of three, each run in freshly
// started workers), and where the time goes: every stage once on its own, in the working folder of
// a run laid out as the run lays it (so the compiler reuses across stages what it reuses in the run),
// with the PDFs' road and the e-books' road summed, as the run sets them side by side. Ends with status 1 when
// the run takes more than 2.5 x the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/ebook/docx_out.hpp"
#include "core/ebook/epub_out.hpp"
#include "core/ebook/epubcheck.hpp"
#include "core/ebook/txt_out.hpp"
#include "core/model/struktura.hpp"
#include "core/projekt/tools.hpp"
#include "core/przebieg/bundle.hpp"
#include "core/przebieg/bundle_detail.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/przebieg/pipeline_detail.hpp"
#include "core/sklad/dodatki.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/tekst/kontrola_detail.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "core/sklad/presets_detail.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
namespace pipeline = tarvo::core::pipeline;
namespace export_ = tarvo::core::export_;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTarget = 2.5;

constexpr int kRounds = 3;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fresh workers on both lanes: nothing memoised from earlier compiles; their start is not measured.
void fresh_worker() {
  export_::stop_worker();
  export_::start_worker();
  export_::DrugiPas lane;
  export_::start_worker();
}

std::string novel_text() {
  const char* korpus = std::getenv("TARVO_KORPUS");  // another checkout's corpus folder
  const fs::path corpus = fs::path(korpus ? korpus : TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  std::string lalka;
  if (fs::exists(corpus)) lalka = util::read_file(corpus);
  if (lalka.empty()) {
    std::string chapter = "I. Rozdział próbny\n\n";
    for (int i = 0; i < 120; ++i)
      chapter +=
          "— Dzień dobry — rzekł subiekt, nie podnosząc głowy znad księgi rachunkowej, i dodał, że "
          "towar przyjdzie dopiero w czwartek, bo kolej znowu się spóźnia.\n\n";
    for (int i = 0; i < 10; ++i) lalka += chapter;
  }
  // Twice the ten chapters and the first three once more: about 300 pages in the default layout.
  const std::size_t third = lalka.find("\nIV. ");
  return lalka + "\n\n" + lalka + "\n\n" + lalka.substr(0, third == std::string::npos ? lalka.size() / 3 : third);
}

struct Stage {
  std::string name;
  double s = 0;
  bool on_path = false;  // on the run's critical path
};

}  // namespace

int main() {
  try {
    util::TempDir dir("bench-pipeline");
    const fs::path manuscript = dir.path() / "Powieść.txt";
    util::write_atomic(manuscript, novel_text());

    core::Answers answers;
    answers.targets = core::DEFAULT_SET;
    answers.targets.push_back("txt");
    answers.author = "Bolesław Prus";
    const bool java = core::tools::require_tool("java").first.has_value();
    const bool calibre = core::tools::require_tool("calibre").first.has_value();

    // 1. The stages one by one, in fresh workers, in the working folder of a run into `parts`: the
    // same file names as the run's, so the print's first compile after the measuring pass costs
    // what it costs in the run.
    fresh_worker();
    std::vector<Stage> stages;
    auto timed = [&](const std::string& name, bool on_path, auto&& fn) {
      auto t = Clock::now();
      fn();
      stages.push_back({name, since(t), on_path});
    };
    core::Book book;
    timed("analiza (import)", true, [&] { book = pipeline::analyze(manuscript).first; });
    timed("struktura", true,
          [&] { book = core::struktura::zastosuj(book, answers.struktura, answers.bez_rozdzialow); });
    timed("korekta", true, [&] { pipeline::correct(book, answers.strict_typography); });
    core::Layout lay = core::build_layout(answers);
    timed("metadane i dodatki", true, [&] {
      pipeline::_apply_metadata(book, answers);
      pipeline::_build_colophon(book, answers);
      core::dodatki::zastosuj(book, answers);
    });
    const fs::path parts = dir.path() / "etapy";
    fs::create_directories(parts);
    const util::WorkFolder work(parts);
    const std::string base = core::base_name(book.meta.title);
    timed("  (w tym: źródło Typst)", false, [&] { export_::build_typst_source(book, lay); });
    export_::ExportOptions single;
    single.author = book.meta.author;
    single.dociaganie = false;
    single.katalog_roboczy = work.path();
    export_::ExportOptions keep = single;
    keep.keep_source = true;  // the floor's source
    long long measured = 0;
    timed("pdf_druk, pierwszy skład (= pomiar)", true, [&] {
      measured = export_::export_pdf(book, lay, parts / (base + "_druk.pdf"), keep)["stron"].get<long long>();
    });
    if (core::_gutter_for(measured) != core::_gutter_for(answers.pages_estimate)) {
      lay.margin_inner_mm = core::_gutter_for(measured);
      lay.apply_overrides(answers.overrides);
      timed("pdf_druk, skład z marginesem pomiaru", true,
            [&] { export_::export_pdf(book, lay, parts / (base + "_druk.pdf"), keep); });
    }
    export_::ExportOptions fitted = single;
    fitted.dociaganie = true;
    export_::Korekty plan;
    std::optional<std::vector<std::vector<std::string>>> odczyt;
    export_::WspolnyPlan shared;
    shared.koncowy = &plan;
    shared.odczyt = &odczyt;
    fitted.wspolny_plan = &shared;
    timed("pdf_druk: dociąganie (+ zapis 1. składu)", true,
          [&] { export_::export_pdf(book, lay, parts / (base + "_druk.pdf"), fitted); });
    {
      export_::DrugiPas lane;
      export_::ExportOptions with_plan = single;
      with_plan.z_planem = plan;
      timed("pdf_ekran z planem druku (pas 2)", false, [&] {
        export_::export_pdf(book, core::screen_layout(lay), work.path() / (base + "_ekran.pdf"), with_plan);
      });
    }
    // The run's checks take line fitting's reading of the print; reading the PDF once more is shown beside.
    timed("kontrola stron (odczyt dociągania)", true,
          [&] { core::sklad(odczyt.value_or(decltype(odczyt)::value_type{})); });
    timed("  (kontrola czytająca PDF od nowa)", false, [&] { core::sklad(parts / (base + "_druk.pdf")); });
    const std::size_t ebook_from = stages.size();
    timed("epub (zapis)", false,
          [&] { export_::export_epub(book, work.path() / (base + ".epub"), "", "", false, lay.leading); });
    if (java) timed("EPUBCheck", false, [&] { export_::sprawdz_epub(work.path() / (base + ".epub")); });
    if (calibre)
      timed("mobi (Calibre)", false,
            [&] { core::_kindle(work.path() / (base + ".epub"), work.path() / (base + ".mobi")); });
    double ebook_road = stages[ebook_from].s, ebook_side = 0;
    for (std::size_t i = ebook_from + 1; i < stages.size(); ++i) ebook_side = std::max(ebook_side, stages[i].s);
    ebook_road += ebook_side;
    timed("docx", false, [&] { export_::export_docx(book, lay, work.path() / (base + ".docx")); });
    timed("txt", false, [&] { export_::export_txt(book, lay, work.path() / (base + ".txt")); });

    // 2. The floor: one fresh compile of the print source, median of three.
    std::vector<double> floors;
    for (int i = 0; i < kRounds; ++i) {
      fresh_worker();
      auto t0 = Clock::now();
      export_::kompiluj(parts / (base + "_druk.typ"), dir.path() / "podloga.pdf");
      floors.push_back(since(t0));
    }
    const double floor_s = median(floors);

    // 3. The run, timed whole, each in fresh workers.
    util::ojson report;
    std::vector<double> runs;
    const long long odczytow = core::_odczytow_stron();
    for (int round = 0; round < kRounds; ++round) {
      fresh_worker();
      auto t0 = Clock::now();
      report = pipeline::run(manuscript, answers, dir.path() / ("wynik-" + std::to_string(round)));
      runs.push_back(since(t0));
    }
    const double run_s = median(runs);
    const util::ojson& pliki = report["eksport"]["pliki"];
    const long long pages = pliki["pdf_druk"]["stron"].get<long long>();
    const bool again = pliki["fizyczna_ksiazka"]["skład_powtórzony"].get<bool>();

    const double ratio = run_s / floor_s;
    std::printf("pipeline: %lld pages (measured %lld), second typesetting: %s\n", pages, measured,
                again ? "yes" : "no");
    std::printf(
        "pipeline: EPUBCheck %s, Kindle file %s\n",
        java ? (pliki["epub"]["walidacja"]["ok"].is_null() ? "did not run" : "ran") : "absent (no Java)",
        calibre ? (util::get_string(pliki["mobi"], "plik", "").empty() ? "failed" : "made") : "absent (no Calibre)");
    std::printf("pipeline: the page checks read a PDF of their own %lld times in %d runs (line fitting's reading: 0)\n",
                core::_odczytow_stron() - odczytow, kRounds);
    std::printf("floor (one fresh Typst compile, median of %d): %.2f s\n", kRounds, floor_s);
    std::printf("run (median of %zu:", runs.size());
    for (double r : runs) std::printf(" %.2f", r / floor_s);
    std::printf("): %.2f s = %.2f x floor (target <= %.1f x)\n", run_s, ratio, kTarget);
    std::printf("where the time goes (each stage alone; * marks the PDFs' road, the rest runs beside it):\n");
    double path = 0;
    for (const Stage& st : stages) {
      std::printf("  %c %-34s %7.2f s  %5.2f x floor\n", st.on_path ? '*' : ' ', st.name.c_str(), st.s, st.s / floor_s);
      if (st.on_path) path += st.s;
    }
    std::printf(
        "  the PDFs' road, summed (*): %.2f s = %.2f x floor; the e-books' road (EPUB, then EPUBCheck beside "
        "the Kindle file): %.2f s = %.2f x floor\n",
        path, path / floor_s, ebook_road, ebook_road / floor_s);
    for (const char* key : {"pdf_druk", "pdf_ekran"}) {
      const util::ojson& d = pliki[key]["dociaganie"];
      std::printf("  line fitting of %s: %lld removed, %zu left\n", key, util::get_int(d, "poprawione", 0),
                  util::get_array(d, "zostalo").size());
    }
    std::printf("pipeline: %s\n", ratio <= kTarget ? "cel osiągnięty" : "CEL NIEOSIĄGNIĘTY");
    return ratio <= kTarget ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pipeline: %s\n", e.what());
    return 2;
  }
}
