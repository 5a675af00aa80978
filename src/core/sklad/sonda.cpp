// Line fitting's own layouts beside the book's: the probe that counts the lines of paragraphs set
// with a correction, and the check that a correction adds no repeated word at the line ends or
// starts of its paragraph.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "core/sklad/dociaganie_detail.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf_detail.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "util/number.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

Korekta korekta_kierunku(int kierunek) { return ZMIANY.at(kierunek).back(); }

// Of the corrections `wybrane` (paragraph, direction), those that set the same word at the end or
// the start of two neighbouring lines of their paragraph more often, of either kind, than `przed`
// (paragraph -> such repetitions now) says the paragraph has it: a correction that trades a
// repetition at the line ends for one at the starts adds one. The corrected paragraphs are set
// on pages of a few each, kept apart by lines of no words, and analysed as the book's pages are.
std::set<std::pair<int, int>> _powtorzenia_wariantow(const Book& book, const Layout& lay,
                                                     const std::vector<const Block*>& akap,
                                                     const std::vector<std::string>& teksty,
                                                     const std::vector<std::pair<int, int>>& wybrane,
                                                     const std::map<int, Powtorzen>& przed, const Sesja& sesja,
                                                     const fs::path& typ, const fs::path& pdf, double wciecie) {
  PreambleOptions pre;
  pre.font_name = resolve_font(lay.font).first;
  std::string s = _preamble(book, lay, pre);
  s += "\n#set page(height: auto)\n#set par(first-line-indent: (amount: " + util::format_typst(lay.indent_em, 3) +
       "em, all: true))\n";
  const std::vector<UstawienieAkapitu> jak = ustawienia_akapitow(book, lay);
  std::vector<std::string> wpisy;  // normalised text of each entry, in order
  for (const auto& [nr, kierunek] : wybrane) {
    const auto a = static_cast<std::size_t>(nr);
    const std::string m = _render_block(*akap[a], lay, jak[a].pierwszy, korekta_kierunku(kierunek));
    s += "\n•\n\n" + (jak[a].wciety ? m : "#[#set par(first-line-indent: 0pt)\n" + m + "]\n");
    wpisy.push_back(teksty[a]);
    if (wpisy.size() % 8 == 0) s += "\n#pagebreak()\n";
  }
  s += "\n•\n";
  write_temporary(typ, s);
  sesja.zloz_inny(typ, pdf);
  std::vector<std::vector<Wiersz>> strony = wiersze_stron(pdf, lay.size_pt);
  _oznacz_wciecia(strony, wciecie);
  const std::vector<Problem> probl = _problemy_stron(strony, lay.size_pt);
  const std::vector<std::vector<int>> seg = _akapity_wierszy(strony, wpisy);
  std::vector<Powtorzen> ile(wpisy.size());
  std::size_t strona = 0, od = 0;
  for (const Problem& p : probl) {
    if (p.rodzaj != "lustro" && p.rodzaj != "rynna") continue;
    const auto k = static_cast<std::size_t>(p.strona - 1);
    if (k != strona) strona = k, od = 0;
    const auto& w = strony[k];
    std::size_t i = od;
    while (i < w.size() && w[i].tekst != p.tekst) ++i;
    if (i + 1 >= w.size()) continue;
    od = i;
    const int e = seg[k][i];
    if (e >= 0 && seg[k][i + 1] == e) ile[static_cast<std::size_t>(e)].policz(p.rodzaj);
  }
  std::set<std::pair<int, int>> out;
  for (std::size_t e = 0; e < wpisy.size(); ++e) {
    const auto p = przed.find(wybrane[e].first);
    const Powtorzen bylo = p == przed.end() ? Powtorzen{} : p->second;
    if (ile[e].lustro > bylo.lustro || ile[e].rynna > bylo.rynna) out.insert(wybrane[e]);
  }
  return out;
}

namespace {

// The probe's source before its entries: the book's preamble, the probe's own function and its
// reference paragraphs; all an entry's height depends on besides its own markup.
std::string glowa_sondy(const Book& book, const Layout& lay) {
  PreambleOptions pre;
  pre.font_name = resolve_font(lay.font).first;
  std::string s = _preamble(book, lay, pre);
  s += "\n#set par(first-line-indent: (amount: " + util::format_typst(lay.indent_em, 3) + "em, all: true))\n";
  // Each entry's height comes back as metadata; nothing is drawn. Text alone in a block is no
  // paragraph and takes no indent: it is made one, as it is in the book. The indent is chosen in
  // the set rule itself: a set rule inside an `if` would end with the `if`'s block.
  s += "#let tarvo-sonda(nr, wciety, tresc) = layout(obszar => [#metadata((nr, measure(block(width: obszar.width, "
       "{ set par(first-line-indent: if wciety { (amount: " +
       util::format_typst(lay.indent_em, 3) +
       "em, all: true) } else { 0pt }); par(tresc) })).height.pt())) <tarvo-sonda>])\n";
  // Two reference paragraphs, of one line and of two, give the height of a line and the step; two
  // more the same with a drop cap, whose first line stands taller.
  s += "#tarvo-sonda(-1, false)[x]\n#tarvo-sonda(-2, false)[x#linebreak()x]\n";
  s += "#tarvo-sonda(-3, false)[#inicjal[X][x];]\n#tarvo-sonda(-4, false)[#inicjal[X][x#linebreak()x];]\n";
  return s;
}

// Each entry (paragraph, direction) as the probe sets it: whether indented, and its markup.
std::vector<WpisSondy> wpisy_sondy(const Book& book, const Layout& lay, const std::vector<std::pair<int, int>>& wpisy) {
  const std::vector<const Block*> akap = akapity(book);
  const std::vector<UstawienieAkapitu> jak = ustawienia_akapitow(book, lay);
  std::vector<WpisSondy> out;
  out.reserve(wpisy.size());
  for (const auto& [nr, kierunek] : wpisy) {
    const auto a = static_cast<std::size_t>(nr);
    std::optional<Korekta> k;
    if (kierunek != 0) k = korekta_kierunku(kierunek);
    out.push_back({jak[a].wciety, _render_block(*akap[a], lay, jak[a].pierwszy, k)});
  }
  return out;
}

// Lays out `glowa` with the entries `jakie` after it and answers the reference heights (by their
// negative numbers) and the heights of the entries (by their place in `jakie`) that came back.
std::pair<std::map<long, double>, std::map<std::size_t, double>> zmierz(const std::string& glowa,
                                                                        const std::vector<const WpisSondy*>& jakie,
                                                                        const Zapytaj& zapytaj, const fs::path& typ) {
  std::string s = glowa;
  for (std::size_t e = 0; e < jakie.size(); ++e) {
    s += "#tarvo-sonda(" + std::to_string(e) + ", " + (jakie[e]->wciety ? "true" : "false") + ")[" + jakie[e]->markup +
         "]\n";
    // Page runs are laid out in parallel.
    if ((e + 1) % 40 == 0) s += "#pagebreak()\n";
  }
  write_temporary(typ, s);
  const util::ojson wartosci = zapytaj(typ, "<tarvo-sonda>");
  std::map<long, double> wzorce;
  std::map<std::size_t, double> wysokosci;
  for (const auto& v : wartosci) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number()) continue;
    const long nr = v[0].get<long>();
    const double h = v[1].get<double>();
    if (nr < 0)
      wzorce[nr] = h;
    else if (static_cast<std::size_t>(nr) < jakie.size())
      wysokosci[static_cast<std::size_t>(nr)] = h;
  }
  return {std::move(wzorce), std::move(wysokosci)};
}

// A note's number counts the notes before it in the probe, so an entry with one is set only in the
// probe of its own run, with the same entries before it.
bool bez_przypisu(const WpisSondy& w) { return w.markup.find("#footnote[") == std::string::npos; }

}  // namespace

SondaWstepna _sonda_wstepna(const Book& book, const Layout& lay, const Zapytaj& zapytaj, const fs::path& typ) {
  std::vector<std::pair<int, int>> wpisy;
  const std::size_t n = akapity(book).size();
  for (std::size_t a = 0; a < n; ++a)
    for (int kierunek : {-1, 1}) wpisy.emplace_back(static_cast<int>(a), kierunek);
  const std::vector<WpisSondy> w = wpisy_sondy(book, lay, wpisy);
  std::vector<const WpisSondy*> jakie;
  for (const WpisSondy& x : w)
    if (bez_przypisu(x)) jakie.push_back(&x);
  SondaWstepna out;
  out.glowa = glowa_sondy(book, lay);
  auto [wzorce, wysokosci] = zmierz(out.glowa, jakie, zapytaj, typ);
  out.wzorce = std::move(wzorce);
  for (const auto& [e, h] : wysokosci) out.wysokosci[{jakie[e]->wciety, jakie[e]->markup}] = h;
  return out;
}

std::vector<int> _wiersze_w_sondzie(const Book& book, const Layout& lay, const Zapytaj& zapytaj, const fs::path& typ,
                                    const std::vector<std::pair<int, int>>& wpisy, const SondaWstepna* wstepna) {
  const std::string glowa = glowa_sondy(book, lay);
  const std::vector<WpisSondy> w = wpisy_sondy(book, lay, wpisy);
  // What the probe laid out ahead under the same head is taken as it is; only the rest is set now.
  if (wstepna && (wstepna->glowa != glowa || !wstepna->wzorce.count(-1) || !wstepna->wzorce.count(-2)))
    wstepna = nullptr;
  std::vector<std::optional<double>> h(w.size());
  std::vector<const WpisSondy*> jakie;
  std::vector<std::size_t> gdzie;
  for (std::size_t e = 0; e < w.size(); ++e) {
    if (wstepna && bez_przypisu(w[e])) {
      auto it = wstepna->wysokosci.find({w[e].wciety, w[e].markup});
      if (it != wstepna->wysokosci.end()) {
        h[e] = it->second;
        continue;
      }
    }
    jakie.push_back(&w[e]);
    gdzie.push_back(e);
  }
  std::map<long, double> wzorce;
  if (wstepna) wzorce = wstepna->wzorce;
  if (!jakie.empty() || !wstepna) {
    auto [ref, wysokosci] = zmierz(glowa, jakie, zapytaj, typ);
    wzorce = std::move(ref);
    for (const auto& [e, x] : wysokosci) h[gdzie[e]] = x;
  }

  // Heights to lines, by the reference paragraphs.
  std::vector<int> out(wpisy.size(), 0);
  auto wzorzec = [&](long nr) {
    auto it = wzorce.find(nr);
    return it == wzorce.end() ? 0.0 : it->second;
  };
  const double h1 = wzorzec(-1), krok = wzorzec(-2) - h1;
  if (h1 <= 0 || krok <= 0) return out;
  const double h1i = wzorzec(-3), h2i = wzorzec(-4);
  for (std::size_t e = 0; e < w.size(); ++e) {
    if (!h[e]) continue;
    // Escaped text never holds a hash: only the source's own call does.
    const bool z_inicjalem = w[e].markup.find("#inicjal[") != std::string::npos;
    int n = 1 + static_cast<int>(std::lround((*h[e] - h1) / krok));
    if (z_inicjalem && h1i > 0 && h2i > h1i)
      n = *h[e] < (h1i + h2i) / 2 ? 1 : 2 + static_cast<int>(std::lround((*h[e] - h2i) / krok));
    out[e] = std::max(1, n);
  }
  return out;
}

}  // namespace tarvo::core::export_
