// The line-fitting run after the first compile: measure, plan, verify.
//
// 1. The first PDF is read and analysed, and its lines are followed paragraph by paragraph.
// 2. One probe lays out, without a PDF, the paragraphs near each widow and orphan tightened and
//    loosened, and reads back their heights: which of them really lose or gain a line.
// 3. Each chapter becomes a page model in line slots, calibrated until it breaks pages as the PDF
//    does, and a dynamic programme chooses all the chapter's corrections at once, never letting the
//    chapter take another page.
// 4. One compile verifies the plan; the better of the base and the pass stays (the best copy).
// Chapters the model cannot describe (pictures, tables, other blocks) get the blind corrections of
// `plan`, one per chapter and pass. All of it is held to a budget counted in first compiles and
// estimated from what each step lays out, so the same manuscript always gets the same book.
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <system_error>

#include "core/sklad/makieta.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/rodziny.hpp"
#include "core/sklad/stempel.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_pdf.hpp"
#include "core/sklad/typst_pdf_detail.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "util/files.hpp"
#include "util/number.hpp"
#include "util/pdf.hpp"
#include "core/sklad/dociaganie_detail.hpp"

namespace tarvo::core::export_ {

namespace fs = std::filesystem;

namespace {

// A byte-for-byte copy of a working PDF.
void kopiuj(const fs::path& skad, const fs::path& dokad) { write_temporary(dokad, util::read_file(skad)); }

// Deletes a working file however the run ends.
struct Sprzatanie {
  fs::path plik;
  ~Sprzatanie() {
    std::error_code ec;
    fs::remove(plik, ec);
  }
};

// What the steps cost, in first compiles of the book: reading and analysing a PDF; writing one;
// laying out the whole book again (a pass lays out again only the chapters it changes); the probe
// per paragraph laid out against the book's paragraphs.
constexpr double KOSZT_OCENY = 0.25;
constexpr double KOSZT_EKSPORTU = 0.2;
constexpr double KOSZT_UKLADU = 0.8;
constexpr double KOSZT_SONDY = 0.05;

bool wdowa_lub_sierota(const Problem& p) { return p.rodzaj == "wdowa" || p.rodzaj == "sierota"; }

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A typeset PDF as the run sees it.
struct Ocena {
  std::vector<std::vector<Wiersz>> strony;
  std::vector<Problem> problemy;
  std::vector<std::vector<int>> akapity;           // per line, its paragraph (_akapity_wierszy)
  std::vector<PolePrzypisow> przypisy;             // per page, its footnote area
  std::vector<std::vector<std::string>> kontrola;  // the pages as their checks read them, when asked
  std::vector<ParyWierszy> pary;                   // per paragraph, _pary_wierszy
};

// Lines, fill of the last line and pages of every paragraph in a PDF.
struct Uklad {
  std::vector<int> wierszy;             // per paragraph
  std::vector<double> pelnosc;          // per paragraph: its last line's fill of the text width
  std::vector<int> pierwsza, ostatnia;  // per paragraph: pages of its first and last line (-1: none)
};

Uklad uklad_akapitow(const Ocena& o, std::size_t n) {
  Uklad u{std::vector<int>(n, 0), std::vector<double>(n, 0.5), std::vector<int>(n, -1), std::vector<int>(n, -1)};
  for (std::size_t s = 0; s < o.strony.size(); ++s) {
    const auto& w = o.strony[s];
    if (w.empty()) continue;
    std::vector<double> xs;
    double prawa = w.front().x1;
    for (const Wiersz& l : w) xs.push_back(l.x0), prawa = std::max(prawa, l.x1);
    std::sort(xs.begin(), xs.end());
    const double lewa = xs[xs.size() / 4], szer = std::max(1.0, prawa - lewa);
    for (std::size_t i = 0; i < w.size(); ++i) {
      const int id = o.akapity[s][i];
      if (id < 0) continue;
      const auto a = static_cast<std::size_t>(id);
      ++u.wierszy[a];
      u.pelnosc[a] = (w[i].x1 - lewa) / szer;
      if (u.pierwsza[a] < 0) u.pierwsza[a] = static_cast<int>(s);
      u.ostatnia[a] = static_cast<int>(s);
    }
  }
  return u;
}

// Parts of a line the page model counts room in.
constexpr int JEDNOSTEK = 12;

// The geometry of the layout as the PDF shows it.
struct Geometria {
  double odstep = 0;   // baseline to baseline inside a paragraph
  int pojemnosc = 0;   // lines of a body page
  int scena = -1;      // room of a scene break (JEDNOSTEK to a line); -1 when none was measured
  int scena_glif = 0;  // room from a scene break's start to its glyph's line; 0 when none was measured
  double dol = 0;      // the bottom line's place on a full page
};

// The book's blocks by chapter, with what the model needs of them.
struct Rozdzial {
  std::vector<int> akapity;  // paragraph numbers, in order
  std::vector<bool> scena;   // per paragraph: a scene break before it
  bool prosty = true;        // only a heading, paragraphs and scene breaks
  int scen = 0;
};

std::vector<Rozdzial> rozdzialy(const Book& book) {
  std::vector<Rozdzial> out(book.chapters.size());
  int nr = 0;
  for (std::size_t r = 0; r < book.chapters.size(); ++r) {
    Rozdzial& R = out[r];
    bool scena = false;
    for (std::size_t i = 0; i < book.chapters[r].blocks.size(); ++i) {
      const Block& b = book.chapters[r].blocks[i];
      if (akapit_do_korekty(b)) {
        R.akapity.push_back(nr++);
        R.scena.push_back(scena);
        scena = false;
      } else if (b.type == BlockType::SCENE_BREAK) {
        scena = true;
        ++R.scen;
      } else if (!(i == 0 && b.type == BlockType::CHAPTER)) {
        R.prosty = false;
      }
    }
  }
  return out;
}

// A footnote of the book, in the order the typesetting numbers them.
struct Przypis {
  int akapit = -1;          // the paragraph referring to it (-1: another block)
  std::size_t miejsce = 0;  // where in the paragraph's text through _znormalizuj the reference stands
};

std::vector<Przypis> przypisy_ksiazki(const Book& book) {
  std::vector<Przypis> out;
  int nr = 0;
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks) {
      const bool akapit = akapit_do_korekty(b);
      const util::ojson* noty = nullptr;
      if (b.meta.is_object()) {
        auto it = b.meta.find("przypisy");
        if (it != b.meta.end() && it->is_array()) noty = &*it;
      }
      std::size_t nast = 0;
      for (std::size_t i = b.text.find('\x04'); noty && i != std::string::npos; i = b.text.find('\x04', i + 1)) {
        if (nast >= noty->size()) break;
        const util::ojson& n = (*noty)[nast++];
        // An empty note is not set.
        if (!n.is_string() || n.get<std::string>().empty()) continue;
        out.push_back({akapit ? nr : -1, akapit ? _znormalizuj(std::string_view(b.text).substr(0, i)).size() : 0});
      }
      nr += akapit;
    }
  return out;
}

// Per chapter: the pages its paragraphs' lines take, first to last (0: none), and its widows and
// orphans.
std::pair<std::vector<int>, std::vector<int>> rozdzialy_oceny(const Ocena& o, const std::vector<int>& rozdzial,
                                                              std::size_t rozdzialow) {
  std::vector<int> od(rozdzialow, -1), do_(rozdzialow, -1), bledy(rozdzialow, 0);
  for (std::size_t s = 0; s < o.akapity.size(); ++s)
    for (int id : o.akapity[s])
      if (id >= 0) {
        const auto r = static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(id)]);
        if (od[r] < 0) od[r] = static_cast<int>(s);
        do_[r] = static_cast<int>(s);
      }
  for (const Problem& p : o.problemy)
    if (wdowa_lub_sierota(p) && p.akapit)
      ++bledy[static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(*p.akapit)])];
  std::vector<int> stron(rozdzialow, 0);
  for (std::size_t r = 0; r < rozdzialow; ++r) stron[r] = od[r] < 0 ? 0 : do_[r] - od[r] + 1;
  return {stron, bledy};
}

// The page models of the chapters of the PDF `teraz` (none for a chapter the model does not
// describe), calibrated unless `kalibruj` is false; with `pdf_out`, each modelled chapter's lines
// per page in the PDF.
std::vector<std::optional<Makieta>> makiety_rozdzialow(
    const std::vector<const Block*>& akap, const std::vector<Przypis>& noty, const Ocena& teraz, const Uklad& u,
    const std::vector<Rozdzial>& rozdz, const std::vector<int>& rozdzial,
    const std::vector<std::map<int, int>>& warianty, const std::map<int, int>& kierunki,
    const std::set<std::pair<int, int>>& zawiodly, bool kalibruj, std::vector<std::vector<int>>* pdf_out = nullptr) {
  const std::size_t n_akap = akap.size();
  std::vector<std::optional<Makieta>> makiety(rozdz.size());
  if (pdf_out) pdf_out->assign(rozdz.size(), {});
  // ---- geometry of this PDF
  Geometria g;
  {
    std::vector<double> kroki;
    for (std::size_t s = 0; s < teraz.strony.size(); ++s)
      for (std::size_t i = 0; i + 1 < teraz.strony[s].size(); ++i)
        if (teraz.akapity[s][i] >= 0 && teraz.akapity[s][i] == teraz.akapity[s][i + 1])
          kroki.push_back(teraz.strony[s][i].y - teraz.strony[s][i + 1].y);
    if (!kroki.empty()) g.odstep = mediana(kroki);
  }
  // Pages of each chapter: those whose first paragraph line is the chapter's.
  std::vector<std::vector<int>> strony_rozdzialu(rozdz.size());
  for (std::size_t s = 0; s < teraz.strony.size(); ++s)
    for (int id : teraz.akapity[s])
      if (id >= 0) {
        strony_rozdzialu[static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(id)])].push_back(
            static_cast<int>(s));
        break;
      }
  auto linii = [&](int s) {
    int n = 0;
    for (int id : teraz.akapity[static_cast<std::size_t>(s)]) n += id >= 0;
    return n;
  };
  for (const auto& ss : strony_rozdzialu)
    for (std::size_t k = 1; k < ss.size(); ++k) g.pojemnosc = std::max(g.pojemnosc, linii(ss[k]));
  {
    std::map<double, int> doly;
    for (const auto& ss : strony_rozdzialu)
      for (std::size_t k = 1; k < ss.size(); ++k)
        if (linii(ss[k]) == g.pojemnosc) ++doly[teraz.strony[static_cast<std::size_t>(ss[k])].back().y];
    int ile = 0;
    for (const auto& [y, n] : doly)
      if (n > ile) g.dol = y, ile = n;
  }
  if (g.odstep > 0) {
    // A scene break: the gap between the paragraphs around it, less the line it replaces; and
    // from the line before it to its glyph.
    std::vector<double> sceny, glify;
    for (const Rozdzial& R : rozdz)
      for (std::size_t i = 1; i < R.akapity.size(); ++i) {
        if (!R.scena[i]) continue;
        const auto a = static_cast<std::size_t>(R.akapity[i]), p = static_cast<std::size_t>(R.akapity[i - 1]);
        if (u.pierwsza[a] < 0 || u.pierwsza[a] != u.ostatnia[p]) continue;
        const auto& w = teraz.strony[static_cast<std::size_t>(u.pierwsza[a])];
        const auto& ids = teraz.akapity[static_cast<std::size_t>(u.pierwsza[a])];
        double y_p = 0, y_a = 0, y_g = 0;
        for (std::size_t j = 0; j < w.size(); ++j) {
          if (ids[j] == static_cast<int>(p)) y_p = w[j].y;
          if (ids[j] == static_cast<int>(a) && y_a == 0) y_a = w[j].y;
        }
        for (std::size_t j = 0; j < w.size(); ++j)
          if (ids[j] < 0 && w[j].y < y_p && w[j].y > y_a) y_g = w[j].y;
        sceny.push_back((y_p - y_a) / g.odstep - 1);
        if (y_g != 0) glify.push_back((y_p - y_g) / g.odstep);
      }
    if (!sceny.empty()) g.scena = static_cast<int>(std::lround(JEDNOSTEK * mediana(sceny)));
    if (!glify.empty()) g.scena_glif = static_cast<int>(std::lround(JEDNOSTEK * mediana(glify)));
  }

  // ---- footnotes, each by its own lines: the footnote areas read in order give every note its
  // lines (a line opening with a number opens the next note, the others go on with the last), as
  // long as they hold exactly the book's notes; their area's space above is fitted with the rest
  std::map<int, int> przypisy;          // paragraph -> room of its notes
  std::map<int, int> przypis_od_konca;  // paragraph -> its lines after the first reference's
  int wiersz_przypisu = 0;
  bool po_jednym = false;
  double krok_not = 0, odstep_not = 0;  // line to line inside a note; from the note above to a first line
  if (g.odstep > 0 && g.pojemnosc > 0 && !noty.empty()) {
    std::vector<int> wierszy(noty.size(), 0);
    std::vector<double> kroki, miedzy;  // line to line inside a note; last line of one to the next
    long nota = -1;
    bool zgodne = true;
    for (std::size_t s = 0; s < teraz.przypisy.size() && zgodne; ++s) {
      const auto& w = teraz.przypisy[s].wiersze;
      for (std::size_t i = 0; i < w.size(); ++i) {
        if (w[i].second) {
          if (static_cast<std::size_t>(++nota) >= noty.size()) {
            zgodne = false;
            break;
          }
          if (i > 0) miedzy.push_back(w[i - 1].first - w[i].first);
        } else {
          if (nota < 0) {
            zgodne = false;
            break;
          }
          if (i > 0) kroki.push_back(w[i - 1].first - w[i].first);
        }
        ++wierszy[static_cast<std::size_t>(nota)];
      }
    }
    if (zgodne && static_cast<std::size_t>(nota + 1) == noty.size()) {
      po_jednym = true;
      const double krok = !kroki.empty() ? mediana(kroki) : !miedzy.empty() ? mediana(miedzy) : 0.85 * g.odstep;
      krok_not = krok;
      odstep_not = miedzy.empty() ? krok : mediana(miedzy);
      wiersz_przypisu = std::max(1, static_cast<int>(std::lround(JEDNOSTEK * krok / g.odstep)));
      for (std::size_t e = 0; e < noty.size(); ++e) {
        const int a = noty[e].akapit;
        if (a < 0) continue;
        const double h = (wierszy[e] - 1) * krok + odstep_not;
        przypisy[a] += std::max(1, static_cast<int>(std::lround(JEDNOSTEK * h / g.odstep)));
      }
      // The line the first reference stands in: where the paragraph's lines reach its place.
      std::map<int, std::size_t> pierwsze;
      for (const Przypis& p : noty)
        if (p.akapit >= 0 && !pierwsze.count(p.akapit)) pierwsze[p.akapit] = p.miejsce;
      std::map<int, std::pair<std::size_t, int>> dlugosc;  // paragraph -> (text so far, its line then)
      for (std::size_t s = 0; s < teraz.strony.size(); ++s)
        for (std::size_t i = 0; i < teraz.strony[s].size(); ++i) {
          const int a = teraz.akapity[s][i];
          auto p = a >= 0 ? pierwsze.find(a) : pierwsze.end();
          if (p == pierwsze.end()) continue;
          auto& [dl, linia] = dlugosc[a];
          const bool przed = dl < p->second || (p->second == 0 && dl == 0);
          dl += _znormalizuj(teraz.strony[s][i].tekst).size();
          if (przed)
            przypis_od_konca[a] = -(++linia);
          else
            ++linia;
        }
      for (auto& [a, k] : przypis_od_konca) k = dlugosc[a].second + k;
    }
  }
  // Else from the footnote area under the last line's page of each paragraph carrying notes,
  // set against the full pages' bottom line, shared among those paragraphs.
  if (!po_jednym && g.odstep > 0 && g.pojemnosc > 0) {
    std::map<int, std::vector<int>> kotwice;  // page -> paragraphs ending there with footnotes
    for (std::size_t a = 0; a < n_akap; ++a)
      if (ustawione(akap[a]->meta, "przypisy") && u.ostatnia[a] >= 0)
        kotwice[u.ostatnia[a]].push_back(static_cast<int>(a));
    if (!kotwice.empty()) {
      std::vector<std::pair<int, double>> pomiary;  // (page, footnote area in steps)
      for (const auto& [s, ids] : kotwice) {
        const double gora = teraz.przypisy[static_cast<std::size_t>(s)].gora;
        if (gora > 0) pomiary.emplace_back(s, (gora - g.dol) / g.odstep);
      }
      // Where a page is otherwise plainly full, its slots are known exactly: they set the offset
      // between the area's height and its slots for the other pages.
      std::vector<double> przesuniecia;
      std::set<int> ostatnie;
      for (const auto& ss : strony_rozdzialu)
        if (!ss.empty()) ostatnie.insert(ss.back());
      for (const auto& [s, h] : pomiary) {
        const auto& ids = teraz.akapity[static_cast<std::size_t>(s)];
        const bool czysta =
            kotwice[s].size() == 1 && !ostatnie.count(s) && std::find(ids.begin(), ids.end(), -1) == ids.end();
        if (czysta) przesuniecia.push_back(static_cast<double>(g.pojemnosc - linii(s)) - h);
      }
      const double przes = przesuniecia.empty() ? 1.5 : mediana(przesuniecia);
      for (const auto& [s, h] : pomiary) {
        const int sloty = std::clamp(static_cast<int>(std::lround(h + przes)), 1, std::max(1, g.pojemnosc / 2));
        const auto& ids = kotwice[s];
        for (int a : ids) przypisy[a] = std::max(1, JEDNOSTEK * sloty / static_cast<int>(ids.size()));
      }
    }
  }

  // ---- models of the chapters: a page holds whole lines and some room more, less than a line;
  // that rest is the one the uncalibrated models agree with the PDF best at
  auto zbuduj = [&](std::size_t r, int reszta, int nad, std::vector<int>& pdf) -> std::optional<Makieta> {
    const Rozdzial& R = rozdz[r];
    const auto& ss = strony_rozdzialu[r];
    if (!R.prosty || R.akapity.empty() || ss.size() < 2 || (R.scen > 0 && g.scena < 0)) return std::nullopt;
    if (ss.back() - ss.front() + 1 != static_cast<int>(ss.size())) return std::nullopt;
    int obce = 0;
    for (int s : ss)
      for (int id : teraz.akapity[static_cast<std::size_t>(s)]) obce += id < 0;
    if (obce > R.scen) return std::nullopt;
    Makieta m;
    m.jednostek = JEDNOSTEK;
    m.pojemnosc = g.pojemnosc * JEDNOSTEK + reszta;
    m.scena = std::max(0, g.scena);
    m.scena_glif = g.scena_glif;
    m.nad_przypisami = nad;
    m.wiersz_przypisu = wiersz_przypisu;
    m.stron_najwyzej = static_cast<int>(ss.size());
    int na_pierwszej = 0;
    for (std::size_t i = 0; i < R.akapity.size(); ++i) {
      const int a = R.akapity[i];
      const auto ai = static_cast<std::size_t>(a);
      if (u.wierszy[ai] == 0 || u.pierwsza[ai] < ss.front() || u.ostatnia[ai] > ss.back()) return std::nullopt;
      AkapitMakiety am;
      am.nr = a;
      am.wierszy = u.wierszy[ai];
      am.scena = R.scena[i];
      auto p = przypisy.find(a);
      if (p != przypisy.end()) am.przypis = p->second;
      if (auto o = przypis_od_konca.find(a); o != przypis_od_konca.end()) am.przypis_od_konca = std::max(0, o->second);
      auto k = kierunki.find(a);
      am.kierunek = k == kierunki.end() ? 0 : k->second;
      am.warianty = warianty[ai];
      if (ai < teraz.pary.size()) am.pary = teraz.pary[ai];
      am.warianty[am.kierunek] = am.wierszy;
      for (auto it = am.warianty.begin(); it != am.warianty.end();)
        it = it->first != am.kierunek && zawiodly.count({a, it->first}) ? am.warianty.erase(it) : std::next(it);
      // A break whose glyph ends the first page took the glyph's room of it.
      if (am.scena && u.pierwsza[ai] == ss.front() + 1 && i > 0 &&
          u.ostatnia[static_cast<std::size_t>(R.akapity[i - 1])] == ss.front() &&
          !teraz.akapity[static_cast<std::size_t>(ss.front())].empty() &&
          teraz.akapity[static_cast<std::size_t>(ss.front())].back() < 0)
        na_pierwszej += m.scena_glif;
      if (u.pierwsza[ai] == ss.front()) {
        if (am.scena) na_pierwszej += m.scena;
        for (int id : teraz.akapity[static_cast<std::size_t>(ss.front())]) na_pierwszej += id == a ? JEDNOSTEK : 0;
        if (!po_jednym && u.ostatnia[ai] == ss.front()) na_pierwszej += am.przypis;
      }
      m.akapity.push_back(std::move(am));
    }
    // The first page's footnote area as it stands, notes broken over the page included.
    if (po_jednym) {
      const auto& w = teraz.przypisy[static_cast<std::size_t>(ss.front())].wiersze;
      if (!w.empty()) {
        double h = 0;
        for (const auto& l : w) h += l.second ? odstep_not : krok_not;
        na_pierwszej += nad + static_cast<int>(std::lround(JEDNOSTEK * h / g.odstep));
      }
    }
    m.naglowek = std::max(0, m.pojemnosc - na_pierwszej);
    pdf.clear();
    for (int s : ss) pdf.push_back(linii(s));
    return m;
  };
  int reszta = 0, nad = 0;
  if (g.odstep > 0 && g.pojemnosc > 0) {
    auto rozne = [&](int r0, int n0) {
      int ile = 0;
      for (std::size_t r = 0; r < rozdz.size(); ++r) {
        std::vector<int> pdf;
        const std::optional<Makieta> m = zbuduj(r, r0, n0, pdf);
        if (!m) continue;
        const std::vector<int> model = _wiersze_makiety(*m);
        for (std::size_t k = 0; k < pdf.size(); ++k) ile += k >= model.size() || model[k] != pdf[k];
      }
      return ile;
    };
    int najmniej = -1;
    for (int r0 = 0; r0 < JEDNOSTEK; ++r0)
      if (const int n = rozne(r0, nad); najmniej < 0 || n < najmniej) najmniej = n, reszta = r0;
    // The footnote area's space above: a line or two as the notes are set; then the rest again.
    if (po_jednym) {
      for (int n0 = 1; n0 <= 3 * JEDNOSTEK; ++n0)
        if (const int n = rozne(reszta, n0); n < najmniej) najmniej = n, nad = n0;
      for (int r0 = 0; r0 < JEDNOSTEK; ++r0)
        if (const int n = rozne(r0, nad); n < najmniej) najmniej = n, reszta = r0;
    }
  }
  for (std::size_t r = 0; r < rozdz.size() && g.odstep > 0 && g.pojemnosc > 0; ++r) {
    std::vector<int> pdf;
    std::optional<Makieta> m = zbuduj(r, reszta, nad, pdf);
    if (!m) continue;
    if (pdf_out) (*pdf_out)[r] = pdf;
    if (!kalibruj || _skalibruj(*m, pdf)) makiety[r] = std::move(m);
  }
  return makiety;
}

// The probe's entries (paragraph, direction): the paragraphs of modelled chapters on the pages of
// the widows and orphans and the three before, in each direction whose correction may reach:
// a last line within that reach of the edges of its measure.
std::vector<std::pair<int, int>> kandydaci_sondy(const Ocena& teraz, const Uklad& u,
                                                 const std::vector<std::optional<Makieta>>& makiety,
                                                 const std::vector<int>& rozdzial) {
  std::set<int> strony_bledow;
  for (const Problem& p : teraz.problemy)
    if (wdowa_lub_sierota(p))
      for (int k = p.strona - 3; k <= p.strona; ++k) strony_bledow.insert(k);
  std::map<int, std::vector<int>> kandydaci;
  for (int s : strony_bledow) {
    if (s < 0 || static_cast<std::size_t>(s) >= teraz.strony.size()) continue;
    for (int id : teraz.akapity[static_cast<std::size_t>(s)]) {
      if (id < 0 || kandydaci.count(id) || !makiety[static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(id)])])
        continue;
      const auto a = static_cast<std::size_t>(id);
      const int n = u.wierszy[a];
      const double f = u.pelnosc[a];
      // A correction moves the end of each line by a few hundredths of a line: a last line
      // within that reach of the edges of its measure, over the paragraph's lines.
      std::vector<int> kier;
      if (n >= 2 && f < 0.09 * (n - 1)) kier.push_back(-1);
      if ((n >= 2 && 1 - f < 0.09 * (n - 1)) || (n == 1 && f > 0.85)) kier.push_back(1);
      if (!kier.empty()) kandydaci[id] = std::move(kier);
    }
  }
  std::vector<std::pair<int, int>> wpisy;
  for (const auto& [a, kier] : kandydaci)
    for (int k : kier) wpisy.emplace_back(a, k);
  return wpisy;
}

// The report of a fitting: how many problems fewer than the first compile had, and each one left,
// saying whether it was tried: a widow or orphan of a chapter the model planned, a fault the blind
// passes attempted or gave up, or one whose paragraph or candidates had a correction.
util::ojson raport_dociagania(std::size_t na_poczatku, const std::vector<Problem>& problemy,
                              const std::vector<int>& rozdzial, const std::set<int>& planowane_rozdzialy,
                              const Stan& stan, const std::set<int>& poprawiane) {
  util::ojson raport = util::ojson::object();
  raport[std::string(POPRAWIONE)] =
      na_poczatku > problemy.size() ? static_cast<long long>(na_poczatku - problemy.size()) : 0LL;
  util::ojson zostalo = util::ojson::array();
  auto proba = [&](const Problem& p) {
    if (p.akapit && wdowa_lub_sierota(p) && planowane_rozdzialy.count(rozdzial[static_cast<std::size_t>(*p.akapit)]))
      return true;
    auto it = stan.proby.find(p.klucz());
    if ((it != stan.proby.end() && it->second > 0) || stan.poddane.count(p.klucz())) return true;
    if (p.akapit && poprawiane.count(*p.akapit)) return true;
    for (const auto& [a, k] : p.cele)
      if (poprawiane.count(a)) return true;
    return false;
  };
  for (const Problem& p : problemy) zostalo.push_back(pozostalosc(p.strona, p.rodzaj, proba(p)));
  raport[std::string(ZOSTALO)] = std::move(zostalo);
  return raport;
}

// Up to three rounds of the repetition check over the corrections `plany` chose (chapter ->
// paragraph -> direction): a correction that `sprawdz` finds adding a repetition is not offered
// again and its chapter is planned anew. The rounds' cost in first compiles is added to `wydane`.
void bez_powtorzen(
    double& wydane, std::map<std::size_t, std::map<int, int>>& plany, std::vector<std::optional<Makieta>>& makiety,
    std::set<std::pair<int, int>>& sprawdzone, std::set<std::pair<int, int>>& zawiodly,
    const std::vector<int>& rozdzial,
    const std::function<std::set<std::pair<int, int>>(const std::vector<std::pair<int, int>>&)>& sprawdz) {
  constexpr int RUND = 3;
  for (int runda = 0; runda < RUND; ++runda) {
    std::vector<std::pair<int, int>> nowe;
    for (const auto& [r, pl] : plany)
      for (const auto& [a, k] : pl)
        if (k != 0 && !sprawdzone.count({a, k})) nowe.emplace_back(a, k);
    if (nowe.empty()) break;
    const std::set<std::pair<int, int>> zle = sprawdz(nowe);
    wydane += KOSZT_SONDY + (KOSZT_UKLADU + KOSZT_EKSPORTU + KOSZT_OCENY) * static_cast<double>(nowe.size()) /
                                static_cast<double>(rozdzial.size());
    sprawdzone.insert(nowe.begin(), nowe.end());
    if (zle.empty()) break;
    std::set<std::size_t> znowu;
    for (const auto& [a, k] : zle) {
      zawiodly.insert({a, k});
      const auto r = static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(a)]);
      for (AkapitMakiety& am : makiety[r]->akapity)
        if (am.nr == a) am.warianty.erase(k);
      znowu.insert(r);
    }
    // The last plan is not checked again: it may choose only corrections checked already.
    if (runda == RUND - 1)
      for (std::size_t r : znowu)
        for (AkapitMakiety& am : makiety[r]->akapity)
          for (auto it = am.warianty.begin(); it != am.warianty.end();)
            it = it->first != am.kierunek && !sprawdzone.count({am.nr, it->first}) ? am.warianty.erase(it)
                                                                                   : std::next(it);
    for (std::size_t r : znowu) plany[r] = _zaplanuj_rozdzial(*makiety[r]).kierunki;
  }
}

}  // namespace

std::vector<std::optional<std::pair<std::vector<int>, std::vector<int>>>> _makiety_pdf(const Book& book,
                                                                                       const Layout& lay,
                                                                                       const fs::path& pdf) {
  const std::vector<const Block*> akap = akapity(book);
  std::vector<std::string> teksty;
  for (const Block* b : akap) teksty.push_back(_znormalizuj(b->text));
  const std::vector<Rozdzial> rozdz = rozdzialy(book);
  std::vector<int> rozdzial(akap.size(), -1);
  for (std::size_t r = 0; r < rozdz.size(); ++r)
    for (int a : rozdz[r].akapity) rozdzial[static_cast<std::size_t>(a)] = static_cast<int>(r);
  Ocena o;
  o.strony = wiersze_stron(pdf, lay.size_pt, &o.przypisy);
  _oznacz_wciecia(o.strony, lay.indent_em * lay.size_pt);
  o.akapity = _akapity_wierszy(o.strony, teksty);
  const Uklad u = uklad_akapitow(o, akap.size());
  std::vector<std::map<int, int>> warianty(akap.size());
  std::vector<std::vector<int>> w_pdf;
  const auto makiety =
      makiety_rozdzialow(akap, przypisy_ksiazki(book), o, u, rozdz, rozdzial, warianty, {}, {}, false, &w_pdf);
  std::vector<std::optional<std::pair<std::vector<int>, std::vector<int>>>> out(makiety.size());
  for (std::size_t r = 0; r < makiety.size(); ++r)
    if (makiety[r]) out[r] = std::make_pair(_wiersze_makiety(*makiety[r]), w_pdf[r]);
  return out;
}

util::ojson _dociagnij(const Book& book, const Layout& lay, const fs::path& typ_path, const fs::path& out_path,
                       const WejsciaPlanu& wejscia, int przebiegow, double budzet, const WspolnyPlan* wspolny) {
  const std::vector<const Block*> akap = akapity(book);
  if (akap.empty()) return pusty_raport();
  const double wciecie = lay.indent_em * lay.size_pt;
  const std::size_t n_akap = akap.size();

  std::vector<std::string> teksty;
  teksty.reserve(n_akap);
  for (const Block* b : akap) teksty.push_back(_znormalizuj(b->text));
  const std::vector<Rozdzial> rozdz = rozdzialy(book);
  const std::vector<Przypis> noty = przypisy_ksiazki(book);
  std::vector<int> rozdzial(n_akap, -1);
  for (std::size_t r = 0; r < rozdz.size(); ++r)
    for (int a : rozdz[r].akapity) rozdzial[static_cast<std::size_t>(a)] = static_cast<int>(r);
  int z_trescia = 0;
  for (const Rozdzial& R : rozdz) z_trescia += !R.akapity.empty();

  const Sesja sesja = sesja_kompilatora(typ_path, out_path);
  auto ocena = [&]() {
    Ocena o;
    o.strony = wiersze_stron(out_path, lay.size_pt, &o.przypisy, wspolny && wspolny->odczyt ? &o.kontrola : nullptr);
    _oznacz_wciecia(o.strony, wciecie);
    o.problemy = _problemy_stron(o.strony, lay.size_pt);
    przypisz(o.problemy, akap, &o.strony);
    o.akapity = _akapity_wierszy(o.strony, teksty);
    o.pary = _pary_wierszy(o.strony, o.akapity, n_akap, lay.size_pt);
    return o;
  };

  Ocena teraz = ocena();
  const std::size_t na_poczatku = teraz.problemy.size();
  const int stron_na_poczatku = static_cast<int>(teraz.strony.size());
  double wydane = KOSZT_OCENY;

  fs::path nazwa = out_path.filename();
  nazwa.replace_extension();
  const Sprzatanie kopia{out_path.parent_path() / (nazwa.string() + "._najlepszy.pdf")};
  const Sprzatanie sonda{typ_path.parent_path() / (nazwa.string() + "._sonda.typ")};
  const Sprzatanie sonda_pdf{typ_path.parent_path() / (nazwa.string() + "._sonda.pdf")};

  // The best so far. The first compile is the base: kept in memory, not as a copy, and set back
  // when no pass beat it.
  std::size_t najlepszy = na_poczatku;
  Ocena najlepsza;
  Korekty w_pdf, w_najlepszej;  // the corrections of the PDF at `out_path`, and of the best copy
  const std::string bazowy = teraz.problemy.empty() ? std::string() : util::read_file(out_path);
  const Ocena bazowa = teraz;
  const auto [stron_bazowych, bledy_bazowe] = rozdzialy_oceny(bazowa, rozdzial, rozdz.size());
  bool cofniete = false;  // a pass's chapters have been taken back once

  Korekty planowane;                                 // from the model: paragraph -> correction
  std::map<int, int> kierunki;                       // the same as directions
  Stan stan;                                         // the blind passes for chapters the model cannot serve
  std::vector<std::map<int, int>> warianty(n_akap);  // paragraph -> direction -> lines, as measured
  std::set<std::pair<int, int>> zawiodly;            // (paragraph, direction) the verify contradicted
  std::map<int, int> oczekiwane;                     // paragraph -> lines its correction should give
  std::set<std::pair<int, int>> sprawdzone;          // (paragraph, direction) checked for repetitions
  std::set<int> planowane_rozdzialy;                 // chapters whose widows and orphans the model planned
  std::set<int> poprawiane;                          // paragraphs that had a correction in some pass

  for (int przebieg = 0; przebieg < przebiegow && !teraz.problemy.empty(); ++przebieg) {
    const Uklad u = uklad_akapitow(teraz, n_akap);

    // Corrections that did not give the lines the probe promised are not offered again.
    for (const auto& [a, n] : oczekiwane)
      if (u.wierszy[static_cast<std::size_t>(a)] != n) zawiodly.insert({a, kierunki.count(a) ? kierunki[a] : 0});
    oczekiwane.clear();

    std::vector<std::optional<Makieta>> makiety =
        makiety_rozdzialow(akap, noty, teraz, u, rozdz, rozdzial, warianty, kierunki, zawiodly, true);
    // No chapter ends later than it did in the first compile, whatever a pass did to it.
    for (std::size_t r = 0; r < makiety.size(); ++r)
      if (makiety[r] && stron_bazowych[r] > 0)
        makiety[r]->stron_najwyzej = std::min(makiety[r]->stron_najwyzej, stron_bazowych[r]);

    // ---- the probe, once: candidates near the widows and orphans of modelled chapters
    if (przebieg == 0) {
      for (std::size_t a = 0; a < n_akap; ++a) warianty[a][0] = u.wierszy[a];
      const std::vector<std::pair<int, int>> wpisy = kandydaci_sondy(teraz, u, makiety, rozdzial);
      if (!wpisy.empty()) {
        const std::vector<int> n = _wiersze_w_sondzie(book, lay, sesja.zapytaj, sonda.plik, wpisy);
        wydane += KOSZT_SONDY + KOSZT_UKLADU * static_cast<double>(wpisy.size()) / static_cast<double>(n_akap);
        for (std::size_t e = 0; e < wpisy.size(); ++e) {
          const auto [a, kierunek] = wpisy[e];
          const int base = u.wierszy[static_cast<std::size_t>(a)];
          // Only a change by one line in the asked direction is what the model plans with.
          if (n[e] == base + kierunek) warianty[static_cast<std::size_t>(a)][kierunek] = n[e];
        }
        for (auto& m : makiety)
          if (m)
            for (AkapitMakiety& am : m->akapity)
              for (const auto& [k, n2] : warianty[static_cast<std::size_t>(am.nr)])
                if (!am.warianty.count(k)) am.warianty[k] = n2;
      }
    }

    // ---- planning: the model's chapters all at once, the others blind
    std::set<int> z_bledami;
    for (const Problem& p : teraz.problemy)
      if (wdowa_lub_sierota(p) && p.akapit) z_bledami.insert(rozdzial[static_cast<std::size_t>(*p.akapit)]);
    std::map<std::size_t, std::map<int, int>> plany;  // chapter -> paragraph -> new direction
    std::map<int, Powtorzen> powtorzenia_przed;
    for (const Problem& p : teraz.problemy)
      if ((p.rodzaj == "lustro" || p.rodzaj == "rynna") && p.akapit) powtorzenia_przed[*p.akapit].policz(p.rodzaj);
    for (std::size_t r = 0; r < makiety.size(); ++r)
      if (makiety[r] && z_bledami.count(static_cast<int>(r))) {
        plany[r] = _zaplanuj_rozdzial(*makiety[r]).kierunki;
        planowane_rozdzialy.insert(static_cast<int>(r));
      }
    // A correction re-breaks its paragraph's lines and may set the same word at two line ends or
    // starts: the chosen corrections are set on their own beside the paragraph as it is, and one
    // that adds such a repetition is not used; its chapter is planned again.
    bez_powtorzen(wydane, plany, makiety, sprawdzone, zawiodly, rozdzial, [&](const auto& nowe) {
      return _powtorzenia_wariantow(book, lay, akap, teksty, nowe, powtorzenia_przed, sesja, sonda.plik, sonda_pdf.plik,
                                    wciecie);
    });
    std::set<int> zmienione;
    for (const auto& [r, pl] : plany)
      if (!pl.empty()) zmienione.insert(static_cast<int>(r));
    const Stan stan_przed = stan;
    {
      std::vector<Problem> slepe;
      for (const Problem& p : teraz.problemy)
        if (p.akapit && !makiety[static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(*p.akapit)])])
          slepe.push_back(p);
      // Nothing new to try there ends the blind passes, as it always has.
      if (plan(slepe, stan, rozdzial)) {
        for (const auto& [a, k] : stan.korekty)
          if (!stan_przed.korekty.count(a) || stan_przed.korekty.at(a) != k)
            zmienione.insert(rozdzial[static_cast<std::size_t>(a)]);
        for (const auto& [a, k] : stan_przed.korekty)
          if (!stan.korekty.count(a)) zmienione.insert(rozdzial[static_cast<std::size_t>(a)]);
      } else {
        stan.korekty = stan_przed.korekty;
      }
    }
    if (zmienione.empty()) break;
    // What a pass lays out again grows quickly with the chapters it changes: even a few cost most
    // of a whole layout, as Typst lays the chapters out side by side.
    const double czesc = static_cast<double>(zmienione.size()) / static_cast<double>(std::max(1, z_trescia));
    const double koszt = KOSZT_EKSPORTU + KOSZT_OCENY + KOSZT_UKLADU * std::min(1.0, 0.4 + 3.0 * czesc);
    // The first pass is what the run is for; later ones only within the budget.
    if (przebieg > 0 && wydane + koszt > budzet) {
      stan = stan_przed;
      break;
    }
    wydane += koszt;
    for (const auto& [r, pl] : plany)
      for (const auto& [a, k] : pl) {
        if (k == 0)
          kierunki.erase(a), planowane.erase(a);
        else
          kierunki[a] = k, planowane[a] = korekta_kierunku(k);
        const auto ai = static_cast<std::size_t>(a);
        auto w = warianty[ai].find(k);
        if (w != warianty[ai].end()) oczekiwane[a] = w->second;
      }

    Korekty wszystkie = stan.korekty;
    for (const auto& [a, k] : planowane) wszystkie[a] = k;
    for (const auto& [a, k] : wszystkie) poprawiane.insert(a);
    if (przebieg == 0 && wspolny && wspolny->po_planie) wspolny->po_planie(wszystkie);
    sesja.zloz(wejscia(wszystkie));
    w_pdf = std::move(wszystkie);
    teraz = ocena();
    // A chapter the pass made longer, or left with more widows and orphans, than the first compile
    // did (the model was wrong about it) gets its corrections taken back, and the book is typeset
    // once more, whatever the budget: chapters start on new pages, so the others keep their gains,
    // and one chapter's extra page would otherwise cost all of them.
    if (!cofniete) {
      const auto [stron, bledy] = rozdzialy_oceny(teraz, rozdzial, rozdz.size());
      std::set<int> zle;
      for (std::size_t r = 0; r < rozdz.size(); ++r)
        if (stron[r] > stron_bazowych[r] || bledy[r] > bledy_bazowe[r]) zle.insert(static_cast<int>(r));
      bool zmiana = false;
      auto cofnij = [&](auto& mapa, bool z_modelu) {
        for (auto it = mapa.begin(); it != mapa.end();) {
          if (!zle.count(rozdzial[static_cast<std::size_t>(it->first)])) {
            ++it;
            continue;
          }
          if (z_modelu) {
            zawiodly.insert({it->first, kierunki[it->first]});
            kierunki.erase(it->first);
            oczekiwane.erase(it->first);
          }
          it = mapa.erase(it);
          zmiana = true;
        }
      };
      cofnij(planowane, true);
      cofnij(stan.korekty, false);
      if (zmiana) {
        cofniete = true;
        Korekty bez_zlych = stan.korekty;
        for (const auto& [a, k] : planowane) bez_zlych[a] = k;
        sesja.zloz(wejscia(bez_zlych));
        teraz = ocena();
        wydane += KOSZT_EKSPORTU + KOSZT_OCENY +
                  KOSZT_UKLADU * std::min(1.0, 3.0 * static_cast<double>(zle.size()) /
                                                   static_cast<double>(std::max(1, z_trescia)));
      }
    }
    // Only fewer problems on no more pages than the first compile's make a new best.
    if (teraz.problemy.size() < najlepszy && static_cast<int>(teraz.strony.size()) <= stron_na_poczatku) {
      najlepszy = teraz.problemy.size();
      kopiuj(out_path, kopia.plik);
      najlepsza = teraz;
      w_najlepszej = w_pdf;
    }
  }

  // The best stays: the last pass when it is as good, else the best copy, else the first compile
  // (a fitted book is never worse than an unfitted one).
  const bool gorsza = teraz.problemy.size() > najlepszy || static_cast<int>(teraz.strony.size()) > stron_na_poczatku;
  bool poprawiona = !stan.korekty.empty() || !planowane.empty();
  if (gorsza) {
    if (najlepszy < na_poczatku) {
      kopiuj(kopia.plik, out_path);
      teraz = std::move(najlepsza);
      w_pdf = std::move(w_najlepszej);
    } else {
      write_temporary(out_path, bazowy);
      teraz = std::move(bazowa);
      poprawiona = false;
      w_pdf.clear();
    }
  }
  if (poprawiona) oznacz_programem(out_path);
  if (wspolny && wspolny->koncowy) *wspolny->koncowy = w_pdf;
  // `teraz` is always the reading of the PDF that stays, the best copy's or the first compile's
  // when one of them was set back.
  if (wspolny && wspolny->odczyt) *wspolny->odczyt = std::move(teraz.kontrola);

  return raport_dociagania(na_poczatku, teraz.problemy, rozdzial, planowane_rozdzialy, stan, poprawiane);
}

}  // namespace tarvo::core::export_
