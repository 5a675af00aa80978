// Pipeline benchmark: the whole default run on a novel of about 300 pages (the real manuscript,
// repeated): EPUB with its EPUBCheck, print and screen PDF both fitted, DOCX, TXT and MOBI (EPUBCheck
// and the Kindle file where Java and Calibre are present). Prints the run's time against the floor,
// one fresh Typst compile of the same book's print source (medians of three, each run in freshly
// started workers), and where the time goes: every stage once on its own, in the working folder of
// a run laid out as the run lays it (so the compiler reuses across stages what it reuses in the run),
// with the PDFs' road and the e-books' road summed, as the run sets them side by side; then a second
// run in one process as the window makes it (workers and EPUBCheck warm), and the lanes of a cold
// run. Ends with status 1 when a target is missed.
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
#include "util/os_czasu.hpp"
#include "util/text.hpp"
#include "core/sklad/presets.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
namespace pipeline = tarvo::core::pipeline;
namespace export_ = tarvo::core::export_;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTarget = 3.0;      // the whole default run, cold, as the command line makes it
constexpr double kTargetWarm = 2.2;  // a second run of the same book in one process, as the window
constexpr double kAfterCheck = 0.3;  // seconds the run may go on after EPUBCheck's own end

constexpr int kRounds = 3;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Fresh workers on every lane (the print, the screen, the probe): nothing memoised from earlier
// compiles; their start is not measured.
void fresh_worker() {
  export_::stop_worker();
  export_::start_worker();
  {
    export_::DrugiPas lane;
    export_::start_worker();
  }
  export_::TrzeciPas lane;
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
    if (core::gutter_for(measured) != core::gutter_for(answers.pages_estimate)) {
      lay.margin_inner_mm = core::gutter_for(measured);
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
          [&] { export_::export_epub(book, work.path() / (base + ".epub"), "", "", false, &lay); });
    if (java) timed("EPUBCheck", false, [&] { export_::sprawdz_epub(work.path() / (base + ".epub")); });
    if (calibre)
      timed("mobi (Calibre)", false,
            [&] { core::_kindle(work.path() / (base + ".epub"), work.path() / (base + ".mobi")); });
    double ebook_road = stages[ebook_from].s, ebook_side = 0;
    for (std::size_t i = ebook_from + 1; i < stages.size(); ++i) ebook_side = std::max(ebook_side, stages[i].s);
    ebook_road += ebook_side;
    timed("docx", false, [&] { export_::export_docx(book, lay, work.path() / (base + ".docx")); });
    timed("txt", false, [&] { export_::export_txt(book, lay, work.path() / (base + ".txt")); });

    // The print typeset and fitted whole, in fresh workers, with line fitting's probe after the first
    // compile (as the run does) and laid out ahead beside it.
    util::ojson fitted_as[2];
    for (const bool obok : {false, true}) {
      fresh_worker();
      export_::ExportOptions o = single;
      o.dociaganie = true;
      o.sonda_obok = obok;
      timed(obok ? "  (pdf_druk cały, sonda obok 1. składu)" : "  (pdf_druk cały, sonda po 1. składzie)", false,
            [&] { fitted_as[obok] = export_::export_pdf(book, lay, parts / (base + "_druk_sonda.pdf"), o); });
    }
    const bool same_fitting = fitted_as[0]["dociaganie"] == fitted_as[1]["dociaganie"] &&
                              fitted_as[0]["stron"] == fitted_as[1]["stron"];

    // 2. The floor: one fresh compile of the print source, median of three.
    std::vector<double> floors;
    for (int i = 0; i < kRounds; ++i) {
      fresh_worker();
      auto t0 = Clock::now();
      export_::kompiluj(parts / (base + "_druk.typ"), dir.path() / "podloga.pdf");
      floors.push_back(since(t0));
    }
    const double floor_s = median(floors);

    // 3. The run, timed whole, each cold as the command line runs it: fresh workers, no EPUBCheck
    // process and no kept verdict.
    util::ojson report;
    std::vector<double> runs, after_check;
    std::vector<util::Odcinek> lanes;
    const long long odczytow = core::_odczytow_stron();
    for (int round = 0; round < kRounds; ++round) {
      fresh_worker();
      export_::zatrzymaj_epubcheck();
      const std::string cache = (dir.path() / ("pamiec-" + std::to_string(round))).string();
      setenv("XDG_CACHE_HOME", cache.c_str(), 1);
      util::os_czasu_wlacz();
      auto t0 = Clock::now();
      report = pipeline::run(manuscript, answers, dir.path() / ("wynik-" + std::to_string(round)));
      runs.push_back(since(t0));
      lanes = util::os_czasu_zbierz();
      for (const util::Odcinek& o : lanes)
        if (o.nazwa == "EPUBCheck") after_check.push_back(runs.back() - o.koniec);
    }
    const double run_s = median(runs);

    // 4. Again in one process, as the window runs a book a second time: the workers and the EPUBCheck
    // process warm (the window starts it when the manuscript is opened), the verdicts it keeps kept.
    // Beside it, the same without kept verdicts: what the warm process alone gives.
    std::vector<double> warm_runs, warm_unkept;
    std::vector<util::Odcinek> warm_lanes;
    if (java) {
      setenv("XDG_CACHE_HOME", (dir.path() / "pamiec-okno").c_str(), 1);
      export_::rozgrzej_epubcheck(true);
      // The window writes every run of a book into the one folder beside its manuscript.
      const fs::path window = dir.path() / "okno";
      pipeline::run(manuscript, answers, window);
      for (int round = 0; round < kRounds; ++round) {
        util::os_czasu_wlacz();
        auto t0 = Clock::now();
        pipeline::run(manuscript, answers, window);
        warm_runs.push_back(since(t0));
        warm_lanes = util::os_czasu_zbierz();
      }
      for (int round = 0; round < kRounds; ++round) {
        const std::string cache = (dir.path() / ("pamiec-okno-" + std::to_string(round))).string();
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        auto t0 = Clock::now();
        pipeline::run(manuscript, answers, window);
        warm_unkept.push_back(since(t0));
      }
    }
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
    if (!after_check.empty())
      std::printf("run ends after EPUBCheck's end (median of %zu): %+.2f s (target <= %+.1f s)\n", after_check.size(),
                  median(after_check), kAfterCheck);
    if (!warm_runs.empty()) {
      std::printf("second run in one process, as the window (median of %zu:", warm_runs.size());
      for (double r : warm_runs) std::printf(" %.2f", r / floor_s);
      std::printf("): %.2f s = %.2f x floor (target <= %.1f x)\n", median(warm_runs), median(warm_runs) / floor_s,
                  kTargetWarm);
      std::printf("  the same without kept EPUBCheck verdicts (warm process only): %.2f s = %.2f x floor\n",
                  median(warm_unkept), median(warm_unkept) / floor_s);
    }
    auto print_lanes = [](const char* which, std::vector<util::Odcinek> marks, double run) {
      std::printf("lanes of the last %s (seconds from its start):\n", which);
      std::sort(marks.begin(), marks.end(), [](const util::Odcinek& a, const util::Odcinek& b) { return a.od < b.od; });
      for (util::Odcinek& o : marks) {
        // A compile's source by its file name alone.
        if (o.nazwa.starts_with("typst ") && o.nazwa.find('/') != std::string::npos)
          o.nazwa = o.nazwa.substr(0, o.nazwa.find('/')) + fs::path(o.nazwa.substr(o.nazwa.find('/'))).filename().string();
        const double scale = 60.0 / std::max(0.01, run);
        std::string bar(static_cast<std::size_t>(o.od * scale), ' ');
        bar += std::string(std::max<std::size_t>(1, static_cast<std::size_t>((o.koniec - o.od) * scale)), '#');
        std::printf("  %-34s %6.2f -> %6.2f  |%s\n", o.nazwa.c_str(), o.od, o.koniec, bar.c_str());
      }
    };
    print_lanes("cold run", lanes, runs.back());
    if (!warm_runs.empty()) print_lanes("second run in one process", warm_lanes, warm_runs.back());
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
    std::printf("  the probe beside the first compile fits the print as the probe after it does: %s\n",
                same_fitting ? "yes" : "NO");
    for (const char* key : {"pdf_druk", "pdf_ekran"}) {
      const util::ojson& d = pliki[key]["dociaganie"];
      std::printf("  line fitting of %s: %lld removed, %zu left\n", key, util::get_int(d, "poprawione", 0),
                  util::get_array(d, "zostalo").size());
    }
    const bool reached = ratio <= kTarget && (warm_runs.empty() || median(warm_runs) / floor_s <= kTargetWarm) &&
                         (after_check.empty() || median(after_check) <= kAfterCheck);
    std::printf("pipeline: %s\n", reached ? "cel osiągnięty" : "CEL NIEOSIĄGNIĘTY");
    return reached ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pipeline: %s\n", e.what());
    return 2;
  }
}
