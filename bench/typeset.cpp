// Typeset-PDF benchmark: a novel of about 300 pages (the shared manuscript's chapters repeated) with
// front matter and a table of contents at the end, typeset by export_pdf without line fitting, against
// the Typst compile of the very source that export wrote. Target: the export costs at most 1.3 times
// the compile alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/importers/txt_in.hpp"
#include "core/model/model.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "powiesc.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using namespace tarvo::core::export_;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double CEL = 1.3;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const fs::path korpus = fs::path(TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!fs::exists(korpus)) {
    std::printf("typeset: brak korpusu w %s — pominięto\n", TARVO_CORPUS_DIR);
    return 0;
  }
  Book book = tarvo::bench::novel(importers::import_txt(korpus));
  Layout lay;
  lay.dociaganie = false;
  try {
    tarvo::util::TempDir tmp("bench-typeset");
    start_worker();
    // One export to warm the worker and the family list up, keeping its source for the compile.
    ExportOptions keep;
    keep.keep_source = true;
    tarvo::util::ojson wynik = export_pdf(book, lay, tmp.path() / "druk.pdf", keep);
    const fs::path typ = tmp.path() / "druk.typ";

    std::vector<double> eksport, kompilacja;
    for (int i = 0; i < 3; ++i) {
      auto t0 = Clock::now();
      export_pdf(book, lay, tmp.path() / "eksport.pdf");
      eksport.push_back(ms_since(t0));
      t0 = Clock::now();
      kompiluj(typ, tmp.path() / "sam.pdf");
      kompilacja.push_back(ms_since(t0));
    }
    const double e = median(eksport), k = median(kompilacja), ratio = e / k;
    std::printf("typeset: %d stron, %zu KiB źródła\n", wynik["stron"].get<int>(),
                static_cast<std::size_t>(fs::file_size(typ) / 1024));
    std::printf("typeset: export_pdf bez dociągania %8.1f ms (mediana z 7)\n", e);
    std::printf("typeset: sama kompilacja źródła    %8.1f ms (mediana z 7)\n", k);
    std::printf("typeset: stosunek                  %8.2f (cel: najwyżej %.1f)\n", ratio, CEL);
    const bool ok = ratio <= CEL;
    std::printf("typeset: %s\n", ok ? "cel osiągnięty" : "CEL NIEOSIĄGNIĘTY");
    stop_worker();
    return ok ? 0 : 1;
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "typeset: %s\n", ex.what());
    return 1;
  }
}
