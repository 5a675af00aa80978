// The page models of line fitting built from a typeset PDF: the layout's geometry, each footnote's
// room, and every chapter's model, calibrated until it breaks pages as the PDF does.
#include "core/sklad/przebiegi_detail.hpp"

#include <algorithm>
#include <cmath>

#include "core/sklad/dociaganie_detail.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/typst_pdf_detail.hpp"
#include "util/number.hpp"
#include "util/parallel.hpp"

namespace tarvo::core::export_ {

namespace modele {

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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

// The geometry of the layout as the PDF shows it.
struct Geometria {
  double odstep = 0;   // baseline to baseline inside a paragraph
  int pojemnosc = 0;   // lines of a body page
  int scena = -1;      // room of a scene break (JEDNOSTEK to a line); -1 when none was measured
  int scena_glif = 0;  // room from a scene break's start to its glyph's line; 0 when none was measured
  double dol = 0;      // the bottom line's place on a full page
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

std::vector<std::vector<int>> strony_rozdzialow(const Ocena& o, const std::vector<int>& rozdzial,
                                                std::size_t rozdzialow) {
  std::vector<std::vector<int>> out(rozdzialow);
  for (std::size_t s = 0; s < o.strony.size(); ++s)
    for (int id : o.akapity[s])
      if (id >= 0) {
        out[static_cast<std::size_t>(rozdzial[static_cast<std::size_t>(id)])].push_back(static_cast<int>(s));
        break;
      }
  return out;
}

namespace {

// Whether page `s` has a footnote area: its body ends above it.
bool z_przypisami(const Ocena& o, std::size_t s) { return s < o.przypisy.size() && !o.przypisy[s].wiersze.empty(); }

// Where most footnote areas end (their last line); 0 when no page has one.
double dol_przypisow(const Ocena& o) {
  std::map<double, int> doly;
  for (std::size_t s = 0; s < o.strony.size(); ++s)
    if (z_przypisami(o, s)) ++doly[util::round_half_even(o.przypisy[s].wiersze.back().first, 0)];
  double dol = 0;
  int ile = 0;
  for (const auto& [y, n] : doly)
    if (n > ile) dol = y, ile = n;
  return dol;
}

}  // namespace

double dol_bloku(const Ocena& o, const std::vector<std::vector<int>>& strony) {
  std::map<double, int> doly;
  int stron = 0;
  // The pages without notes, where there are some: a footnote area ends the body above the block.
  bool bez_przypisow = false;
  for (const auto& ss : strony)
    for (std::size_t k = 0; k + 1 < ss.size(); ++k)
      bez_przypisow = bez_przypisow || !z_przypisami(o, static_cast<std::size_t>(ss[k]));
  for (const auto& ss : strony)
    for (std::size_t k = 0; k + 1 < ss.size(); ++k) {
      const auto s = static_cast<std::size_t>(ss[k]);
      if (!o.strony[s].empty() && !(bez_przypisow && z_przypisami(o, s))) ++doly[o.strony[s].back().y], ++stron;
    }
  // The lowest place a tenth of the pages end at: verse ends many pages a line early, at a
  // stanza's end, and a page that runs past the block is rare.
  for (const auto& [y, n] : doly)
    if (n >= std::max(2, stron / 10)) return y;
  double dol = 0;
  int ile = 0;
  for (const auto& [y, n] : doly)
    if (n > ile) dol = y, ile = n;
  return dol;
}

std::vector<int> dlugie_strony(const Ocena& o, const std::vector<int>& rozdzial, std::size_t rozdzialow,
                               bool siatka) {
  const std::vector<std::vector<int>> strony = strony_rozdzialow(o, rozdzial, rozdzialow);
  const double dol = dol_bloku(o, strony);
  double granica = DLUGA_O;
  if (!siatka) {
    std::vector<double> kroki;
    for (std::size_t s = 0; s < o.strony.size(); ++s)
      for (std::size_t i = 0; i + 1 < o.strony[s].size(); ++i)
        if (o.akapity[s][i] >= 0 && o.akapity[s][i] == o.akapity[s][i + 1])
          kroki.push_back(o.strony[s][i].y - o.strony[s][i + 1].y);
    granica = std::max(DLUGA_BEZ_SIATKI, kroki.empty() ? 0.0 : mediana(kroki) / 3);
  }
  // A page with notes runs past the block where its notes end below the others'.
  const double dol_not = dol_przypisow(o);
  std::vector<int> out;
  for (const auto& ss : strony)
    for (std::size_t k = 0; k + 1 < ss.size(); ++k) {
      const auto s = static_cast<std::size_t>(ss[k]);
      if (z_przypisami(o, s) ? o.przypisy[s].wiersze.back().first < dol_not - granica - 0.5
                             : o.strony[s].back().y < dol - granica)
        out.push_back(ss[k]);
    }
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The models of one PDF's chapters, built step by step: the layout's geometry, the footnotes'
// room, then each chapter, with the room a page holds besides its whole lines (and the footnote
// area's space above) set where the uncalibrated models agree with the PDF best.
struct Budowa {
  const std::vector<const Block*>& akap;
  const std::vector<Przypis>& noty;
  const Ocena& teraz;
  const Uklad& u;
  const std::vector<Rozdzial>& rozdz;
  const std::vector<int>& rozdzial;
  const std::vector<std::map<int, int>>& warianty;
  const std::map<int, int>& kierunki;
  const std::set<std::pair<int, int>>& zawiodly;

  Geometria g;
  std::vector<std::vector<int>> strony_rozdzialu;  // per chapter, its pages
  // paragraph -> room of its notes, where they are not measured one by one (shared out of the area)
  std::map<int, int> przypisy;
  std::map<int, std::vector<OdnosnikMakiety>> linie_not;  // paragraph -> its notes by their lines
  int wiersz_przypisu = 0, odstep_przypisow = 0;
  bool po_jednym = false;               // every note measured by its own lines
  std::vector<std::vector<bool>> otwiera;  // per page, per line of its footnote area: it opens a note
  double krok_not = 0, odstep_not = 0;  // line to line inside a note; from the note above to a first line
  int reszta = 0, nad = 0;

  int linii(int s) const {
    int n = 0;
    for (int id : teraz.akapity[static_cast<std::size_t>(s)]) n += id >= 0;
    return n;
  }

  // The geometry of this PDF, and the pages of each chapter: those whose first paragraph line is
  // the chapter's.
  void geometria() {
    {
      std::vector<double> kroki;
      for (std::size_t s = 0; s < teraz.strony.size(); ++s)
        for (std::size_t i = 0; i + 1 < teraz.strony[s].size(); ++i)
          if (teraz.akapity[s][i] >= 0 && teraz.akapity[s][i] == teraz.akapity[s][i + 1])
            kroki.push_back(teraz.strony[s][i].y - teraz.strony[s][i + 1].y);
      if (!kroki.empty()) g.odstep = mediana(kroki);
      // Lines are read at whole points: the step is the sum of the runs of a paragraph's lines on a
      // page over their steps, which the notes' room, measured in steps, needs finer than a point.
      double wysokosc = 0;
      int krokow = 0;
      for (std::size_t s = 0; s < teraz.strony.size(); ++s)
        for (std::size_t i = 0, j = 0; i < teraz.strony[s].size(); i = j) {
          for (j = i + 1; j < teraz.strony[s].size() && teraz.akapity[s][j] >= 0 &&
                          teraz.akapity[s][j] == teraz.akapity[s][i] &&
                          std::fabs(teraz.strony[s][j - 1].y - teraz.strony[s][j].y - g.odstep) <= 1.0;
               ++j) {
          }
          if (teraz.akapity[s][i] < 0 || j - i < 2) continue;
          wysokosc += teraz.strony[s][i].y - teraz.strony[s][j - 1].y;
          krokow += static_cast<int>(j - i - 1);
        }
      if (krokow >= 20) g.odstep = wysokosc / krokow;
    }
    strony_rozdzialu = strony_rozdzialow(teraz, rozdzial, rozdz.size());
    // A page that runs past the text block holds a line more than the block: it sets no capacity.
    const double dol = dol_bloku(teraz, strony_rozdzialu);
    for (const auto& ss : strony_rozdzialu)
      for (std::size_t k = 1; k < ss.size(); ++k)
        if (teraz.strony[static_cast<std::size_t>(ss[k])].back().y >= dol - DLUGA_O)
          g.pojemnosc = std::max(g.pojemnosc, linii(ss[k]));
    // Where every full page has notes, the body's lines are counted down to where the notes end:
    // more than the fullest page holds (the model fits the area's space above to that).
    bool pelna_bez_not = false;
    std::map<double, int> gory;
    for (const auto& ss : strony_rozdzialu)
      for (std::size_t k = 1; k + 1 < ss.size(); ++k) {
        const auto s = static_cast<std::size_t>(ss[k]);
        pelna_bez_not = pelna_bez_not || (linii(ss[k]) == g.pojemnosc && !z_przypisami(teraz, s));
        if (!teraz.strony[s].empty() && teraz.akapity[s].front() >= 0) ++gory[teraz.strony[s].front().y];
      }
    if (!pelna_bez_not && g.odstep > 0 && !gory.empty()) {
      const double gora =
          std::max_element(gory.begin(), gory.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
      const double dol_not = dol_przypisow(teraz);
      if (dol_not > 0 && gora > dol_not)
        g.pojemnosc = std::max(g.pojemnosc, 1 + static_cast<int>((gora - dol_not) / g.odstep));
    }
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
  }

  // The footnotes' room: each note by its own lines where the footnote areas read in order give
  // every note its lines (a line opening with the number after the last note's opens the next
  // note, the others go on with the last: a note's text may begin a line with a figure) and hold
  // exactly the book's notes; their area's space above is fitted with the rest.
  void przypisy_stron() {
    const std::size_t n_akap = akap.size();
    if (g.odstep > 0 && g.pojemnosc > 0 && !noty.empty()) {
      std::vector<int> wierszy(noty.size(), 0);
      std::vector<double> kroki, miedzy;  // line to line inside a note; last line of one to the next
      otwiera.assign(teraz.przypisy.size(), {});
      long nota = -1;
      int numer = 0;  // the last note's number
      bool zgodne = true;
      for (std::size_t s = 0; s < teraz.przypisy.size() && zgodne; ++s) {
        const auto& w = teraz.przypisy[s].wiersze;
        for (std::size_t i = 0; i < w.size(); ++i) {
          otwiera[s].push_back(w[i].second > 0 && (nota < 0 || w[i].second == numer + 1));
          if (otwiera[s].back()) {
            numer = w[i].second;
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
        odstep_przypisow = std::max(1, static_cast<int>(std::lround(JEDNOSTEK * odstep_not / g.odstep)));
        // Each note on the line its reference stands in: where the paragraph's lines reach its
        // place (the first line for a note at its very start).
        std::map<int, std::vector<std::size_t>> noty_w;  // paragraph -> its notes (of `noty`)
        for (std::size_t e = 0; e < noty.size(); ++e)
          if (noty[e].akapit >= 0) noty_w[noty[e].akapit].push_back(e);
        std::map<int, std::pair<std::size_t, int>> dlugosc;  // paragraph -> (text so far, its lines so far)
        std::vector<int> linia(noty.size(), 0);               // per note, its reference's line
        for (std::size_t s = 0; s < teraz.strony.size(); ++s)
          for (std::size_t i = 0; i < teraz.strony[s].size(); ++i) {
            const int a = teraz.akapity[s][i];
            auto p = a >= 0 ? noty_w.find(a) : noty_w.end();
            if (p == noty_w.end()) continue;
            auto& [dl, ile] = dlugosc[a];
            for (std::size_t e : p->second)
              if (dl < noty[e].miejsce || (noty[e].miejsce == 0 && dl == 0)) linia[e] = ile;
            dl += _znormalizuj(teraz.strony[s][i].tekst).size();
            ++ile;
          }
        for (const auto& [a, es] : noty_w) {
          const int ile = dlugosc[a].second;
          auto& linie = linie_not[a];
          for (std::size_t e : es) {
            const int od_konca = std::max(0, ile - 1 - linia[e]);
            if (linie.empty() || linie.back().od_konca != od_konca) {
              const std::size_t dl = _znormalizuj(akap[static_cast<std::size_t>(a)]->text).size();
              const double m = dl > 0 ? static_cast<double>(noty[e].miejsce) / static_cast<double>(dl) : -1;
              linie.push_back({od_konca, {}, std::min(m, 1.0)});
            }
            linie.back().linie.push_back(std::max(1, wierszy[e]));
          }
        }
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
  }

  // A chapter's model (none where the model does not describe it) and its lines per page in the
  // PDF: a page holds whole lines and `reszta` room more, less than a line.
  std::optional<Makieta> zbuduj(std::size_t r, int reszta, int nad, std::vector<int>& pdf) const {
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
    m.odstep_przypisow = odstep_przypisow;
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
      if (auto o = linie_not.find(a); o != linie_not.end()) am.noty = o->second;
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
      const auto& w = otwiera[static_cast<std::size_t>(ss.front())];
      if (!w.empty()) {
        double h = 0;
        for (const bool l : w) h += l ? odstep_not : krok_not;
        na_pierwszej += nad + static_cast<int>(std::lround(JEDNOSTEK * h / g.odstep));
      }
    }
    m.naglowek = std::max(0, m.pojemnosc - na_pierwszej);
    pdf.clear();
    for (int s : ss) pdf.push_back(linii(s));
    return m;
  }

  void dopasuj() {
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
      // Each value tried is a whole book of models: they are counted side by side, the least
      // taken in order as before.
      auto kazda = [](int od, int do_, const auto& f) {
        std::vector<int> out(static_cast<std::size_t>(do_ - od));
        util::parallel_for(out.size(), 4, [&](unsigned, std::size_t b, std::size_t e) {
          for (std::size_t i = b; i < e; ++i) out[i] = f(od + static_cast<int>(i));
        });
        return out;
      };
      int najmniej = -1;
      const std::vector<int> przy_reszcie = kazda(0, JEDNOSTEK, [&](int r0) { return rozne(r0, nad); });
      for (int r0 = 0; r0 < JEDNOSTEK; ++r0)
        if (const int n = przy_reszcie[static_cast<std::size_t>(r0)]; najmniej < 0 || n < najmniej)
          najmniej = n, reszta = r0;
      // The footnote area's space above: a line or two as the notes are set; then the rest again.
      if (po_jednym) {
        const std::vector<int> przy_nad = kazda(1, 3 * JEDNOSTEK + 1, [&](int n0) { return rozne(reszta, n0); });
        for (int n0 = 1; n0 <= 3 * JEDNOSTEK; ++n0)
          if (const int n = przy_nad[static_cast<std::size_t>(n0 - 1)]; n < najmniej) najmniej = n, nad = n0;
        const std::vector<int> znowu = kazda(0, JEDNOSTEK, [&](int r0) { return rozne(r0, nad); });
        for (int r0 = 0; r0 < JEDNOSTEK; ++r0)
          if (const int n = znowu[static_cast<std::size_t>(r0)]; n < najmniej) najmniej = n, reszta = r0;
      }
    }
  }
};

}  // namespace

// The page models of the chapters of the PDF `teraz` (none for a chapter the model does not
// describe), calibrated unless `kalibruj` is false; with `pdf_out`, each modelled chapter's lines
// per page in the PDF.
std::vector<std::optional<Makieta>> makiety_rozdzialow(
    const std::vector<const Block*>& akap, const std::vector<Przypis>& noty, const Ocena& teraz, const Uklad& u,
    const std::vector<Rozdzial>& rozdz, const std::vector<int>& rozdzial,
    const std::vector<std::map<int, int>>& warianty, const std::map<int, int>& kierunki,
    const std::set<std::pair<int, int>>& zawiodly, bool kalibruj, std::vector<std::vector<int>>* pdf_out) {
  std::vector<std::optional<Makieta>> makiety(rozdz.size());
  if (pdf_out) pdf_out->assign(rozdz.size(), {});
  Budowa b{akap, noty, teraz, u, rozdz, rozdzial, warianty, kierunki, zawiodly};
  b.geometria();
  b.przypisy_stron();
  b.dopasuj();
  for (std::size_t r = 0; r < rozdz.size() && b.g.odstep > 0 && b.g.pojemnosc > 0; ++r) {
    std::vector<int> pdf;
    std::optional<Makieta> m = b.zbuduj(r, b.reszta, b.nad, pdf);
    if (!m) continue;
    if (pdf_out) (*pdf_out)[r] = pdf;
    if (!kalibruj || _skalibruj(*m, pdf)) makiety[r] = std::move(m);
  }
  return makiety;
}

}  // namespace modele

using namespace modele;

std::vector<std::optional<std::pair<std::vector<int>, std::vector<int>>>> _makiety_pdf(
    const Book& book, const Layout& lay, const std::filesystem::path& pdf) {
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

}  // namespace tarvo::core::export_
