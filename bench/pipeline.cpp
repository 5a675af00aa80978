// Pipeline benchmark: the whole run on a novel of about 300 pages (the real manuscript, repeated),
// writing EPUB, print PDF with line fitting, screen PDF, DOCX and TXT, without EPUBCheck and Calibre
// (the search path holds no Java while it runs, and no Kindle file is asked for). Prints the run's
// time against the floor, one fresh Typst compile of the same book's print source (medians of
// three, each in a freshly started worker), and where the time goes: every stage once on its own,
// the PDFs without line fitting, and line fitting as what the run took beyond the stages. Ends with
// status 1 when the run takes more than 3 x the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/przebieg/bundle.hpp"
#include "core/sklad/dodatki.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/tekst/kontrola.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/model/struktura.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace tarvo;
namespace pipeline = tarvo::core::pipeline;
namespace export_ = tarvo::core::export_;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTarget = 3.0;

constexpr int kRounds = 3;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A fresh worker: nothing memoised from earlier compiles; its start is not measured.
void fresh_worker() {
  export_::stop_worker();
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
      chapter += "— Dzień dobry — rzekł subiekt, nie podnosząc głowy znad księgi rachunkowej, i dodał, że "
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
};

}  // namespace

int main() {
  try {
    util::TempDir dir("bench-pipeline");
    const fs::path manuscript = dir.path() / "Powieść.txt";
    util::write_atomic(manuscript, novel_text());

    core::Answers answers;
    answers.targets = {"epub", "pdf_druk", "pdf_ekran", "docx", "txt"};
    answers.author = "Bolesław Prus";

    export_::start_worker();
    // EPUBCheck stays out of the measurement: no Java on the search path while the run and the
    // EPUB stage go (the worker is restarted only with the search path put back).
    const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
    const fs::path empty_path = dir.path() / "bez-programow";
    fs::create_directories(empty_path);
    auto without_programs = [&] { setenv("PATH", empty_path.c_str(), 1); };
    auto with_programs = [&] { setenv("PATH", path_before.c_str(), 1); };
    without_programs();

    // 1. The stages one by one, in a fresh worker, for where the time goes: the PDFs each typeset
    // once without line fitting (the print PDF from the probe's source, as in the run).
    with_programs();
    fresh_worker();
    without_programs();
    std::vector<Stage> stages;
    auto timed = [&](const std::string& name, auto&& fn) {
      auto t = Clock::now();
      fn();
      stages.push_back({name, since(t)});
    };
    core::Book book;
    timed("analiza (import)", [&] { book = pipeline::analyze(manuscript).first; });
    timed("struktura", [&] { book = core::struktura::zastosuj(book, answers.struktura, answers.bez_rozdzialow); });
    timed("korekta", [&] { pipeline::correct(book, answers.strict_typography); });
    core::Layout lay = core::build_layout(answers);
    timed("metadane i dodatki", [&] {
      pipeline::_apply_metadata(book, answers);
      pipeline::_build_colophon(book, answers);
      core::dodatki::zastosuj(book, answers);
    });
    const fs::path parts = dir.path() / "etapy";
    fs::create_directories(parts);
    timed("  (w tym: źródło Typst)", [&] { export_::build_typst_source(book, lay); });
    export_::ExportOptions single;
    single.author = book.meta.author;
    single.dociaganie = false;
    long long measured = 0;
    timed("przebieg pomiarowy (1 skład)", [&] {
      measured = export_::export_pdf(book, lay, parts / "ksiazka_druk.pomiar", single)["stron"].get<long long>();
    });
    if (core::_gutter_for(measured) != core::_gutter_for(answers.pages_estimate)) {
      lay.margin_inner_mm = core::_gutter_for(measured);
      lay.apply_overrides(answers.overrides);
    }
    auto export_one = [&](const std::string& target) {
      core::ExportAllOptions eo;
      eo.targets = {target};
      core::export_all(book, lay, answers, parts, "ksiazka", eo);
    };
    timed("epub", [&] { export_one("epub"); });
    export_::ExportOptions keep = single;
    keep.keep_source = true;   // the floor's source
    timed("pdf_druk, pierwszy skład", [&] { export_::export_pdf(book, lay, parts / "ksiazka_druk.pdf", keep); });
    timed("pdf_ekran, pierwszy skład",
          [&] { export_::export_pdf(book, core::screen_layout(lay), parts / "ksiazka_ekran.pdf", single); });
    timed("docx", [&] { export_one("docx"); });
    timed("txt", [&] { export_one("txt"); });
    timed("kontrola stron", [&] { core::sklad(parts / "ksiazka_druk.pdf"); });

    // 2. The floor: one fresh compile of the print source, median of three.
    with_programs();
    std::vector<double> floors;
    for (int i = 0; i < kRounds; ++i) {
      fresh_worker();
      auto t0 = Clock::now();
      export_::kompiluj(parts / "ksiazka_druk.typ", parts / "podloga.pdf");
      floors.push_back(since(t0));
    }
    const double floor_s = median(floors);

    // 3. The run, timed whole, each in a fresh worker; three times unless one run is far off.
    util::ojson report;
    std::vector<double> runs;
    for (int round = 0; round < kRounds; ++round) {
      with_programs();
      fresh_worker();
      without_programs();
      auto t0 = Clock::now();
      report = pipeline::run(manuscript, answers, dir.path() / ("wynik-" + std::to_string(round)));
      runs.push_back(since(t0));
      if (runs.back() > 2 * kTarget * floor_s) break;
    }
    with_programs();
    const double run_s = median(runs);
    const util::ojson& pliki = report["eksport"]["pliki"];
    if (!pliki["epub"]["walidacja"]["ok"].is_null()) {
      std::fprintf(stderr, "EPUBCheck ran during the measurement\n");
      return 2;
    }
    const long long pages = pliki["pdf_druk"]["stron"].get<long long>();
    const bool again = pliki["fizyczna_ksiazka"]["skład_powtórzony"].get<bool>();

    double sum = 0;
    for (const Stage& st : stages)
      if (st.name[0] != ' ') sum += st.s;
    stages.push_back({"dociąganie druku i ekranu", run_s - sum});

    const double ratio = run_s / floor_s;
    std::printf("pipeline: %lld pages (measured %lld), second typesetting: %s\n", pages, measured, again ? "yes" : "no");
    std::printf("floor (one fresh Typst compile, median of %d): %.2f s\n", kRounds, floor_s);
    std::printf("run (median of %zu): %.2f s = %.2f x floor (target <= %.1f)\n", runs.size(), run_s, ratio, kTarget);
    std::printf("where the time goes (stages run one by one; line fitting is what the run took beyond them):\n");
    for (const Stage& st : stages) std::printf("  %-32s %7.2f s  %5.2f x floor\n", st.name.c_str(), st.s, st.s / floor_s);
    for (const char* key : {"pdf_druk", "pdf_ekran"}) {
      const util::ojson& d = pliki[key]["dociaganie"];
      std::printf("  line fitting of %s: %lld removed, %zu left\n", key, util::get_int(d, "poprawione", 0),
                  util::get_array(d, "zostalo").size());
    }
    return ratio <= kTarget ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_pipeline: %s\n", e.what());
    return 2;
  }
}
