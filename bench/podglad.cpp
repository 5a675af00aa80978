// Window preview benchmark: a novel of about 300 pages loaded into the bridge, the first page image
// (the preview's typesetting and the picture of page 1) against one fresh Typst compile of the same
// book, then further page images. Targets: the first image in under 2 × the fresh compile, a
// further image in under 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/importers/txt_in.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/model/struktura.hpp"
#include "gui/app.hpp"
#include "powiesc.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using tarvo::util::ojson;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double CEL_PIERWSZA = 2.0;
constexpr double CEL_KOLEJNA_MS = 100.0;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  // TARVO_KORPUS names the corpus folder for a tree that does not sit beside the shared one.
  const char* env = std::getenv("TARVO_KORPUS");
  const fs::path korpus = fs::path(env ? env : TARVO_CORPUS_DIR) / "lalka-tom-1-rozdzialy-1-10.txt";
  if (!fs::exists(korpus)) {
    std::printf("podglad: brak korpusu w %s — pominięto\n", TARVO_CORPUS_DIR);
    return 0;
  }
  try {
    tarvo::util::TempDir tmp("bench-podglad");
    Book book = tarvo::bench::novel(importers::import_txt(korpus));
    export_::start_worker();

    tarvo::gui::Api api;
    api._ksiazka.set(book);
    api._stron_szacunek.set(300LL);
    const ojson d = {{"tytul", "Lalka"}, {"autor", "Bolesław Prus"}};

    // One fresh compile of the very document the preview sets: its source written once, compiled
    // under a name the compiler has never seen (so nothing of an earlier compile is reused).
    const Answers a = api._answers(d);
    Book b = struktura::zastosuj(book, a.struktura, a.bez_rozdzialow);
    pipeline::correct(b, a.strict_typography);
    pipeline::_apply_metadata(b, a);
    export_::ExportOptions keep;
    keep.keep_source = true;
    keep.dociaganie = false;
    keep.author = b.meta.author;
    export_::export_pdf(b, build_layout(a), tmp.path() / "zrodlo.pdf", keep);
    fs::copy_file(tmp.path() / "zrodlo.typ", tmp.path() / "swiezy.typ");
    auto t0 = Clock::now();
    export_::kompiluj(tmp.path() / "swiezy.typ", tmp.path() / "swiezy.pdf");
    const double swiezy = ms_since(t0);

    t0 = Clock::now();
    ojson p = api.podglad(d);
    const double sklad = ms_since(t0);
    ojson s = api.podglad_strony(ojson::array({1}), 1);
    const double pierwsza = ms_since(t0);
    if (!p.contains("stron") || !s["strony"].contains("1")) {
      std::fprintf(stderr, "podglad: %s\n", p.dump().c_str());
      return 1;
    }
    std::vector<double> kolejne;
    for (int nr = 2; nr <= 12; ++nr) {
      auto t = Clock::now();
      ojson r = api.podglad_strony(ojson::array({nr * 17 % p["stron"].get<int>() + 1}), nr);
      kolejne.push_back(ms_since(t));
      if (r["strony"].empty()) return 1;
    }
    std::sort(kolejne.begin(), kolejne.end());
    const double kolejna = kolejne[kolejne.size() / 2];
    const double ratio = pierwsza / swiezy;
    std::printf("podglad: %lld stron\n", p["stron"].get<long long>());
    std::printf("podglad: świeża kompilacja książki      %8.1f ms\n", swiezy);
    std::printf("podglad: skład podglądu                 %8.1f ms\n", sklad);
    std::printf("podglad: pierwszy obraz strony (razem)  %8.1f ms = %.2f × kompilacja (cel: poniżej %.1f)\n", pierwsza,
                ratio, CEL_PIERWSZA);
    std::printf("podglad: kolejny obraz strony (mediana) %8.1f ms (cel: poniżej %.0f ms)\n", kolejna, CEL_KOLEJNA_MS);
    const bool ok = ratio < CEL_PIERWSZA && kolejna < CEL_KOLEJNA_MS;
    std::printf("podglad: %s\n", ok ? "cele osiągnięte" : "CELE NIEOSIĄGNIĘTE");
    export_::stop_worker();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "podglad: %s\n", e.what());
    return 1;
  }
}
