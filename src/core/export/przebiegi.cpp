// The line-fitting passes: after the first compile, each pass gives at most one paragraph per
// chapter a new spacing correction, recompiles through the reusable compiler and analyses the PDF
// again; the best pass stays at the output path.
#include <chrono>
#include <system_error>

#include "core/export/typst_out.hpp"
#include "core/export/typst_pdf.hpp"
#include "util/files.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

namespace {

// A byte-for-byte copy that replaces `dokad` only once it is complete.
void kopiuj(const fs::path& skad, const fs::path& dokad) { util::write_atomic(dokad, util::read_file(skad)); }

// Deletes the best-pass copy however the passes end.
struct Sprzatanie {
  fs::path plik;
  ~Sprzatanie() {
    std::error_code ec;
    fs::remove(plik, ec);
  }
};

}  // namespace

util::ojson _dociagnij(const Book& book, const Layout& lay, const fs::path& typ_path, const fs::path& out_path,
                       const Zrodlo& zrodlo, int przebiegow, double limit_s) {
  const std::vector<const Block*> akap = akapity(book);
  if (akap.empty()) return pusty_raport();
  const double wciecie = lay.indent_em * lay.size_pt;

  // Each paragraph's chapter, found by the block itself, not by an equal text.
  std::vector<int> rozdzial;
  rozdzial.reserve(akap.size());
  {
    std::size_t a = 0;
    for (std::size_t r = 0; r < book.chapters.size() && a < akap.size(); ++r)
      for (const Block& b : book.chapters[r].blocks)
        if (a < akap.size() && akap[a] == &b) {
          rozdzial.push_back(static_cast<int>(r));
          ++a;
        }
  }

  Stan stan;
  const Zloz zloz = kompilator(typ_path, out_path);
  auto ocena = [&]() {
    auto wynik = analiza(out_path, lay.size_pt, wciecie);
    przypisz(wynik.second, akap, &wynik.first);
    return wynik;
  };

  auto [strony, teraz] = ocena();
  const std::size_t na_poczatku = teraz.size();
  std::size_t najlepszy = na_poczatku;

  fs::path nazwa = out_path.filename();
  nazwa.replace_extension();
  const Sprzatanie kopia{out_path.parent_path() / (nazwa.string() + "._najlepszy.pdf")};
  const auto start = std::chrono::steady_clock::now();

  for (int i = 0; i < przebiegow; ++i) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit_s) break;
    if (!plan(teraz, stan, rozdzial)) break;
    util::write_atomic(typ_path, zrodlo(&stan.korekty));
    zloz();
    std::tie(strony, teraz) = ocena();
    if (teraz.size() < najlepszy) {
      najlepszy = teraz.size();
      kopiuj(out_path, kopia.plik);
    }
  }
  if (teraz.size() > najlepszy && fs::exists(kopia.plik)) {
    kopiuj(kopia.plik, out_path);
    std::tie(strony, teraz) = ocena();
  }
  if (!stan.korekty.empty()) oznacz_programem(out_path);

  util::ojson raport = util::ojson::object();
  raport[std::string(POPRAWIONE)] = na_poczatku > teraz.size() ? static_cast<long long>(na_poczatku - teraz.size()) : 0LL;
  util::ojson zostalo = util::ojson::array();
  for (const Problem& p : teraz) zostalo.push_back(pozostalosc(p.strona, p.rodzaj));
  raport[std::string(ZOSTALO)] = std::move(zostalo);
  return raport;
}

}  // namespace tarvo::core::export_
