// Window preview benchmark: a novel of about 300 pages loaded into the bridge, the first page image
// (the preview's typesetting and the picture of page 1) against one fresh Typst compile of the same
// book, then after settings changes (the type size, back and forth; medians of three; a title; a
// type size that brings the book over a gutter band's edge), then further page images. Each says
// whether the book was typeset a second time before its first image, whether the margin's band
// missed (set right in the background), and when the fitted pages were swapped in. Targets: the
// first image after a settings change within 1.5 × the fresh compile, the first image ever within
// 2 ×, a further image in under 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <stdexcept>
#include <vector>

#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/importers/txt_in.hpp"
#include "core/przebieg/pipeline.hpp"
#include "core/przebieg/pipeline_detail.hpp"
#include "core/model/struktura.hpp"
#include "gui/app.hpp"
#include "gui/app_detail.hpp"
#include "powiesc.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using namespace tarvo::core;
using tarvo::util::ojson;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double CEL_PIERWSZA = 2.0;
constexpr double CEL_PO_ZMIANIE = 1.5;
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
    const Answers a = tarvo::gui::_answers(api, d);
    Book b = struktura::zastosuj(book, a.struktura, a.bez_rozdzialow);
    pipeline::correct(b, a.strict_typography);
    pipeline::_apply_metadata(b, a);
    export_::ExportOptions keep;
    keep.keep_source = true;
    keep.dociaganie = false;
    keep.author = b.meta.author;
    export_::export_pdf(b, build_layout(a), tmp.path() / "zrodlo.pdf", keep);
    // Measured again before every preview, under a new name each time, so each ratio is taken
    // within one moment of the machine's load.
    int kopia = 0;
    auto swieza = [&] {
      const fs::path typ = tmp.path() / ("swiezy-" + std::to_string(++kopia) + ".typ");
      fs::copy_file(tmp.path() / "zrodlo.typ", typ);
      auto t = Clock::now();
      export_::kompiluj(typ, tmp.path() / "swiezy.pdf");
      return ms_since(t);
    };
    double swiezy = swieza();

    // The first image, then the fitted pages (waited for, as the window does before the next change).
    // `skladow`: typesettings before the first image; `chybione`: the margin's band missed, which
    // the background typesetting sets right.
    bool chybione = false;
    auto pasmo = [&] { return chybione ? "tak (poprawione w tle)" : "nie"; };
    auto obraz = [&](const ojson& ustawienia, double& sklad, double& pierwsza, double& dopasowane, int& skladow) {
      auto t = Clock::now();
      ojson p = api.podglad(ustawienia);
      sklad = ms_since(t);
      const auto szybki = tarvo::gui::Api::_podglad_stron.get();
      ojson s = api.podglad_strony(ojson::array({1}), api._zadanie_stron.load() + 1);
      pierwsza = ms_since(t);
      if (!p.contains("stron") || !s["strony"].contains("1")) throw std::runtime_error(p.dump());
      skladow = szybki->skladow;
      chybione = szybki->pasmo_chybione;
      dopasowane = -1;
      if (p.contains("dopasowanie")) {
        ojson f = api.podglad_dopasowany();
        if (f.contains("stron")) dopasowane = ms_since(t);
      }
      return p;
    };
    double sklad = 0, pierwsza = 0, dopasowane = 0;
    int skladow = 0;
    ojson p = obraz(d, sklad, pierwsza, dopasowane, skladow);
    std::printf("podglad: %lld stron\n", p["stron"].get<long long>());
    std::printf(
        "podglad: świeża kompilacja %8.1f ms; pierwszy podgląd: skład %8.1f ms, obraz strony 1 %8.1f ms = %.2f × (cel: "
        "poniżej %.1f), "
        "drugi skład przed obrazem: %s, pasmo marginesu chybione: %s, dopasowane strony po %.0f ms = %.2f ×\n",
        swiezy, sklad, pierwsza, pierwsza / swiezy, CEL_PIERWSZA, skladow > 1 ? "tak" : "nie", pasmo(), dopasowane,
        dopasowane / swiezy);
    const double pierwsza_ratio = pierwsza / swiezy;
    std::vector<double> po_zmianie;
    for (int runda = 0; runda < 3; ++runda) {
      swiezy = swieza();
      ojson zmiana = d;
      zmiana["stopien"] = runda % 2 == 0 ? 11.0 : 10.5;
      obraz(zmiana, sklad, pierwsza, dopasowane, skladow);
      po_zmianie.push_back(pierwsza / swiezy);
      std::printf(
          "podglad: świeża kompilacja %8.1f ms; po zmianie stopnia na %.1f pt: obraz strony 1 %8.1f ms = %.2f × (cel: "
          "do %.1f), drugi skład: %s, "
          "pasmo chybione: %s, dopasowane strony po %.0f ms = %.2f ×\n",
          swiezy, zmiana["stopien"].get<double>(), pierwsza, pierwsza / swiezy, CEL_PO_ZMIANIE,
          skladow > 1 ? "tak" : "nie", pasmo(), dopasowane, dopasowane / swiezy);
    }
    {
      // A change that keeps the text block: the last preview's page count picks the margin.
      swiezy = swieza();
      ojson zmiana = d;
      zmiana["stopien"] = 11.0;
      zmiana["tytul"] = "Lalka. Tom pierwszy";
      obraz(zmiana, sklad, pierwsza, dopasowane, skladow);
      std::printf(
          "podglad: świeża kompilacja %8.1f ms; po zmianie tytułu: obraz strony 1 %8.1f ms = %.2f ×, drugi skład: %s, "
          "pasmo chybione: %s, dopasowane strony po %.0f ms = %.2f ×\n",
          swiezy, pierwsza, pierwsza / swiezy, skladow > 1 ? "tak" : "nie", pasmo(), dopasowane, dopasowane / swiezy);
    }
    {
      // A larger type brings the book over a band's edge (500 pages): the first image still comes
      // from one typesetting, on the last count's band, and the background one sets the margin.
      swiezy = swieza();
      ojson zmiana = d;
      zmiana["tytul"] = "Lalka. Tom pierwszy";
      zmiana["stopien"] = 12.5;
      ojson p2 = obraz(zmiana, sklad, pierwsza, dopasowane, skladow);
      std::printf(
          "podglad: świeża kompilacja %8.1f ms; po zmianie stopnia na 12.5 pt (%lld stron): obraz strony 1 %8.1f ms = "
          "%.2f ×, "
          "drugi skład: %s, pasmo chybione: %s, dopasowane strony po %.0f ms = %.2f ×\n",
          swiezy, p2["stron"].get<long long>(), pierwsza, pierwsza / swiezy, skladow > 1 ? "tak" : "nie", pasmo(),
          dopasowane, dopasowane / swiezy);
    }
    std::sort(po_zmianie.begin(), po_zmianie.end());
    const double zmiana_ratio = po_zmianie[1];
    std::vector<double> kolejne;
    for (int nr = 2; nr <= 12; ++nr) {
      auto t = Clock::now();
      ojson r = api.podglad_strony(ojson::array({nr * 17 % p["stron"].get<int>() + 1}), api._zadanie_stron.load() + 1);
      kolejne.push_back(ms_since(t));
      if (r["strony"].empty()) return 1;
    }
    std::sort(kolejne.begin(), kolejne.end());
    const double kolejna = kolejne[kolejne.size() / 2];
    std::printf("podglad: pierwszy obraz po zmianie ustawień (mediana z 3) %.2f × kompilacja (cel: do %.1f)\n",
                zmiana_ratio, CEL_PO_ZMIANIE);
    std::printf("podglad: kolejny obraz strony (mediana) %8.1f ms (cel: poniżej %.0f ms)\n", kolejna, CEL_KOLEJNA_MS);
    const bool ok = pierwsza_ratio < CEL_PIERWSZA && zmiana_ratio <= CEL_PO_ZMIANIE && kolejna < CEL_KOLEJNA_MS;
    std::printf("podglad: %s\n", ok ? "cele osiągnięte" : "CELE NIEOSIĄGNIĘTE");
    export_::stop_worker();
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "podglad: %s\n", e.what());
    return 1;
  }
}
