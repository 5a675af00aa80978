// The page boxes of a print PDF: appended as an incremental update against the full rewrite by
// qpdf it replaces, on the PDF given (a typeset novel's print PDF, e.g. `lalka_druk.pdf`). Medians
// of five runs, each on a fresh copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/druk/pdfx.hpp"
#include "util/files.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double CEL_S = 0.08;

template <class F>
double mediana(const fs::path& pdf, const fs::path& kopia, F&& krok) {
  std::vector<double> czasy;
  for (int i = 0; i < 5; ++i) {
    fs::copy_file(pdf, kopia, fs::copy_options::overwrite_existing);
    const auto t0 = Clock::now();
    krok();
    czasy.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::sort(czasy.begin(), czasy.end());
  return czasy[2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !fs::exists(argv[1])) {
    std::printf("ramki: podaj PDF do druku (np. lalka_druk.pdf) — pominięto\n");
    return 0;
  }
  tarvo::util::TempDir dir("bench-ramki");
  const fs::path kopia = dir.path() / "druk.pdf";
  const double dopisek = mediana(argv[1], kopia, [&] { tarvo::core::set_boxes(kopia, 3.0); });
  const double calosc = mediana(argv[1], kopia, [&] {
    // What the boxes cost before: every page given its boxes, the whole file written again.
    QPDF q;
    q.setSuppressWarnings(true);
    q.processFile(kopia.c_str());
    QPDFPageDocumentHelper pages(q);
    pages.pushInheritedAttributesToPage();
    for (auto& page : pages.getAllPages()) {
      QPDFObjectHandle mb = page.getMediaBox();
      for (const char* k : {"/TrimBox", "/BleedBox", "/CropBox"}) page.getObjectHandle().replaceKey(k, mb);
    }
    const fs::path tmp = dir.path() / "nowy.pdf";
    QPDFWriter w(q, tmp.c_str());
    w.write();
    fs::rename(tmp, kopia);
  });
  std::printf("ramki: dopisane %.3f s, przepisane całe %.3f s (cel dopisanych: %.2f s)\n", dopisek, calosc, CEL_S);
  return 0;
}
