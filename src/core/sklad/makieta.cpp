#include "core/sklad/makieta.hpp"
#include "core/sklad/makieta_detail.hpp"

#include <algorithm>
#include <tuple>

#include "util/text.hpp"
#include "core/sklad/dociaganie_detail.hpp"

namespace tarvo::core::export_ {

std::vector<std::vector<int>> _akapity_wierszy(const std::vector<std::vector<Wiersz>>& strony,
                                               const std::vector<std::string>& teksty) {
  std::vector<std::vector<int>> out(strony.size());
  const std::size_t n = teksty.size();
  std::size_t p = 0, off = 0;  // the paragraph followed and how much of its text is placed
  for (std::size_t s = 0; s < strony.size(); ++s) {
    out[s].reserve(strony[s].size());
    for (const Wiersz& w : strony[s]) {
      const std::string t = _znormalizuj(w.tekst);
      int id = -1;
      if (!t.empty()) {
        if (p < n && off > 0 && teksty[p].compare(off, t.size(), t) == 0) {
          id = static_cast<int>(p);
          off += t.size();
        } else {
          for (std::size_t q = off > 0 ? p + 1 : p; q < std::min(n, p + 4); ++q) {
            // A drop cap is set in another size and so is no part of the line read.
            std::size_t od = 0;
            if (teksty[q].compare(0, t.size(), t) != 0) {
              std::size_t g = 0;
              if (!teksty[q].empty()) util::next_cp(teksty[q], g);
              if (g == 0 || teksty[q].compare(g, t.size(), t) != 0) continue;
              od = g;
            }
            p = q;
            off = od + t.size();
            id = static_cast<int>(q);
            break;
          }
        }
        if (id >= 0 && off >= teksty[p].size()) {
          ++p;
          off = 0;
        }
      }
      out[s].push_back(id);
    }
  }
  return out;
}

void _zwrotki(std::vector<Problem>& probl, const std::vector<std::vector<Wiersz>>& strony,
              const std::vector<std::vector<int>>& akapity, const std::vector<bool>& zwrotka) {
  auto wersy = [&](std::size_t s, std::size_t i) {
    const int id = akapity[s][i];
    return id >= 0 && static_cast<std::size_t>(id) < zwrotka.size() && zwrotka[static_cast<std::size_t>(id)];
  };
  std::erase_if(probl, [&](const Problem& p) {
    const auto s = static_cast<std::size_t>(p.strona - 1);
    if (s >= strony.size() || strony[s].empty()) return false;
    if (p.rodzaj == "wdowa") return wersy(s, 0);
    if (p.rodzaj == "sierota") return wersy(s, strony[s].size() - 1);
    return false;
  });
  // The paragraph of a page's first or last line; -1 for none.
  auto pierwszy = [&](std::size_t s) { return akapity[s].empty() ? -1 : akapity[s].front(); };
  auto ostatni = [&](std::size_t s) { return akapity[s].empty() ? -1 : akapity[s].back(); };
  for (std::size_t s = 0; s < strony.size(); ++s) {
    const std::size_t n = akapity[s].size();
    if (n == 0) continue;
    // Its last line, begun on the page before: the next line is another's or none.
    if (s > 0 && wersy(s, 0) && ostatni(s - 1) == pierwszy(s) && (n < 2 || akapity[s][1] != pierwszy(s)))
      probl.push_back(Problem{static_cast<int>(s) + 1, "wdowa", strony[s].front().tekst});
    // Its first line, going on on the next page.
    if (s + 1 < strony.size() && wersy(s, n - 1) && pierwszy(s + 1) == ostatni(s) &&
        (n < 2 || akapity[s][n - 2] != ostatni(s)))
      probl.push_back(Problem{static_cast<int>(s) + 1, "sierota", strony[s].back().tekst});
  }
  // In page order, a page's widow before its orphan, the rest as they were.
  auto rzad = [](const Problem& p) { return p.rodzaj == "wdowa" ? 0 : p.rodzaj == "sierota" ? 1 : 2; };
  std::stable_sort(probl.begin(), probl.end(), [&](const Problem& a, const Problem& b) {
    return a.strona != b.strona ? a.strona < b.strona : rzad(a) < rzad(b);
  });
}

namespace {

struct Stan_ {
  int k = 0, u = 0, zaleg = 0;  // page, slots used on it, footnote slots carried to the next
  bool przypisy = false;        // the page has a footnote area already
  bool operator<(const Stan_& o) const {
    return std::tie(k, u, zaleg, przypisy) < std::tie(o.k, o.u, o.zaleg, o.przypisy);
  }
};

// Room the rest of a broken note takes on the next page besides itself: its area's space above
// (a line where that is not measured apart).
int nad_reszta(const Makieta& m) { return m.nad_przypisami > 0 ? m.nad_przypisami : m.jednostek; }

// Room of a note of `n` lines below the note above it (its area's space above aside).
int miejsce_noty(const Makieta& m, int n) { return m.odstep_przypisow + (n - 1) * m.wiersz_przypisu; }

// Lines of a note that fit in `wolne` room, its first taking the gap above it.
int mieszcza_sie(const Makieta& m, int wolne) {
  return wolne < m.odstep_przypisow ? 0 : 1 + (wolne - m.odstep_przypisow) / std::max(1, m.wiersz_przypisu);
}

void nowa_strona(const Makieta& m, Stan_& s) {
  ++s.k;
  s.przypisy = s.zaleg > 0;
  // A note longer than a page fills it and goes on: by its whole lines where those are known.
  const int c = m.pojemnosc_strony(s.k);
  if (s.zaleg > c && c > nad_reszta(m)) {
    s.u = c;
    if (m.odstep_przypisow > 0)
      s.zaleg -= std::max(1, mieszcza_sie(m, c - nad_reszta(m))) * m.wiersz_przypisu;
    else
      s.zaleg = s.zaleg - c + nad_reszta(m);
  } else {
    s.u = s.zaleg;
    s.zaleg = 0;
  }
}

// Places one line carrying `przypis` of footnote room; answers its page.
int poloz_wiersz(const Makieta& m, Stan_& s, int przypis) {
  const int L = m.jednostek;
  for (int i = 0; i < 4 && s.u + L > m.pojemnosc_strony(s.k); ++i) nowa_strona(m, s);
  if (przypis > 0) {
    const int nad = s.przypisy ? 0 : m.nad_przypisami;
    const int wolne = m.pojemnosc_strony(s.k) - (s.u + L) - nad;
    // The least of a note a page takes: a line of it (two body lines where that is not measured);
    // a note of a single line is never broken.
    const int czesc = m.wiersz_przypisu > 0 ? m.wiersz_przypisu : 2 * L;
    if (wolne >= przypis) {
      s.u += L + nad + przypis;
    } else if (wolne >= czesc && przypis >= 2 * czesc) {
      s.zaleg += przypis - wolne + nad_reszta(m);
      s.u = m.pojemnosc_strony(s.k);
    } else {
      nowa_strona(m, s);
      s.u += L + (s.przypisy ? 0 : m.nad_przypisami) + przypis;
    }
    s.przypisy = true;
  } else {
    s.u += L;
  }
  return s.k;
}

// Places one line referring to notes of `noty` lines each, in their order, as the typesetting
// places them: each note whole while it fits; the first that does not is broken after the lines of
// it that fit, the rest of it and the notes after it topping the next page's area; where not a line
// of it fits, the line goes over with its notes when they are its first, else they wait for the
// next page. Answers the line's page.
int poloz_wiersz_z_notami(const Makieta& m, Stan_& s, const std::vector<int>& noty) {
  const int L = m.jednostek;
  for (int i = 0; i < 4 && s.u + L > m.pojemnosc_strony(s.k); ++i) nowa_strona(m, s);
  int suma = 0;
  for (const int n : noty) suma += miejsce_noty(m, n);
  // Notes waiting already for the next page's area: these wait after them.
  if (s.zaleg > 0) {
    s.u += L;
    s.zaleg += suma;
    return s.k;
  }
  for (int proba = 0;; ++proba) {
    const int c = m.pojemnosc_strony(s.k);
    const int nad = s.przypisy ? 0 : m.nad_przypisami;
    const int wolne = c - (s.u + L) - nad;
    std::size_t i = 0;
    int uzyte = 0;
    for (; i < noty.size() && uzyte + miejsce_noty(m, noty[i]) <= wolne; ++i) uzyte += miejsce_noty(m, noty[i]);
    if (i == noty.size()) {
      s.u += L + nad + uzyte;
      break;
    }
    const int czesc = std::min(mieszcza_sie(m, wolne - uzyte), noty[i] - 1);
    // On a page begun with this line there is nowhere better to go: the note is broken as it may.
    if (czesc < 1 && i == 0 && proba == 0 && s.u > 0) {
      nowa_strona(m, s);
      continue;
    }
    int reszta = 0;
    if (czesc >= 1) {
      reszta = miejsce_noty(m, noty[i] - czesc);
      s.u = c;
    } else {
      reszta = miejsce_noty(m, noty[i]);
      s.u += L + nad + uzyte;
    }
    for (++i; i < noty.size(); ++i) reszta += miejsce_noty(m, noty[i]);
    s.zaleg = nad_reszta(m) + reszta;
    break;
  }
  s.przypisy = true;
  return s.k;
}

// The line (from 0) of a paragraph set in `n` lines that refers to a note standing `od_konca`
// lines before its end as typeset now: set in another count of lines, where its place in the text
// (`miejsce`, a share of it) comes to, else at the same share of its lines.
int linia_odnosnika(const AkapitMakiety& a, int n, int od_konca, double miejsce = -1) {
  const int teraz = std::max(0, a.wierszy - 1 - od_konca);
  if (n == a.wierszy || a.wierszy <= 0) return std::max(0, n - 1 - od_konca);
  // By its place in the text where that is known: a correction that takes a line off fills the
  // lines nearly to the last; one that adds a line leaves the new last line nearly empty.
  if (miejsce >= 0) return std::clamp(static_cast<int>(miejsce * (n < a.wierszy ? n : n - 1)), 0, n - 1);
  return std::min(n - 1, (2 * teraz + 1) * n / (2 * a.wierszy));
}

// Places a paragraph of `n` lines after the scene break it may have; answers its widows and
// orphans and a page the break leaves short. `strony` (when given) counts the lines per page.
int poloz_akapit(const Makieta& m, Stan_& s, const AkapitMakiety& a, int n, std::vector<int>* strony = nullptr,
                 int* niepewna = nullptr, int* odkryte = nullptr) {
  int niepewne = 0, krotka = 0;
  if (a.scena) {
    // Where a scene break meets a page's edge the typesetting may split its space differently
    // than the model: such a place counts against a plan, less than a fault.
    const int k = s.k, L = m.jednostek;
    const int wolne = m.pojemnosc_strony(s.k) - s.u;
    const bool glif = m.scena_glif > 0;
    if (m.scena <= wolne) {
      s.u += m.scena;
      // The line after it goes over: the room under the glyph stays empty.
      if (glif && wolne - m.scena < L && wolne - m.scena_glif >= L) krotka = 1;
    } else if (glif && s.u > 0 && m.scena_glif <= wolne) {
      nowa_strona(m, s);
    } else {
      if (glif && s.u > 0 && wolne >= L) krotka = 1;
      nowa_strona(m, s);
      s.u += m.scena;
    }
    if (s.k != k || s.u == m.scena || s.u + m.jednostek > m.pojemnosc_strony(s.k)) niepewne = 1;
  }
  int pierwsza = -1, ostatnia = -1, na_pierwszej = 0, na_ostatniej = 0;
  // Repetitions are known of the lines as typeset now only.
  const bool jak_teraz = odkryte && n == a.wierszy && (!a.pary.powtorzenia.empty() || !a.pary.dzielenia.empty());
  const bool po_liniach = !a.noty.empty() && m.odstep_przypisow > 0 && m.wiersz_przypisu > 0;
  std::vector<int> noty;
  for (int i = 0; i < n; ++i) {
    int k = 0;
    if (po_liniach) {
      noty.clear();
      for (const OdnosnikMakiety& o : a.noty)
        if (i == linia_odnosnika(a, n, o.od_konca, o.miejsce)) noty.insert(noty.end(), o.linie.begin(), o.linie.end());
      k = noty.empty() ? poloz_wiersz(m, s, 0) : poloz_wiersz_z_notami(m, s, noty);
    } else {
      int przypis = i == linia_odnosnika(a, n, a.przypis_od_konca) ? a.przypis : 0;
      for (const auto& [od_konca, miejsce] : a.dalsze_przypisy)
        przypis += i == linia_odnosnika(a, n, od_konca) ? miejsce : 0;
      k = poloz_wiersz(m, s, przypis);
    }
    if (jak_teraz && i > 0) {
      const std::vector<int>& v = k == ostatnia ? a.pary.powtorzenia : a.pary.dzielenia;
      *odkryte += static_cast<int>(std::count(v.begin(), v.end(), i - 1));
    }
    if (strony) {
      if (strony->size() <= static_cast<std::size_t>(k)) strony->resize(static_cast<std::size_t>(k) + 1, 0);
      ++(*strony)[static_cast<std::size_t>(k)];
    }
    if (i == 0) pierwsza = k;
    if (k == pierwsza) ++na_pierwszej;
    if (k != ostatnia) ostatnia = k, na_ostatniej = 0;
    ++na_ostatniej;
  }
  if (niepewna) *niepewna += niepewne;
  if (n < 2 || pierwsza == ostatnia) return krotka;
  return krotka + (na_pierwszej == 1 ? 1 : 0) + (na_ostatniej == 1 ? 1 : 0);
}

int wierszy(const AkapitMakiety& a, const std::map<int, int>& kierunki) {
  auto k = kierunki.find(a.nr);
  if (k == kierunki.end()) return a.wierszy;
  auto w = a.warianty.find(k->second);
  return w == a.warianty.end() ? a.wierszy : w->second;
}

// The whole chapter placed: (faults, pages).
std::pair<int, int> poloz(const Makieta& m, const std::map<int, int>& kierunki, std::vector<int>* strony) {
  Stan_ s{0, m.naglowek, 0, false};
  int bledy = 0;
  for (const AkapitMakiety& a : m.akapity) bledy += poloz_akapit(m, s, a, wierszy(a, kierunki), strony);
  return {bledy, s.k + 1};
}

}  // namespace

std::vector<int> _wiersze_makiety(const Makieta& m, const std::map<int, int>& kierunki) {
  std::vector<int> out;
  poloz(m, kierunki, &out);
  return out;
}

int _bledy_makiety(const Makieta& m, const std::map<int, int>& kierunki) { return poloz(m, kierunki, nullptr).first; }

bool _skalibruj(Makieta& m, const std::vector<int>& pdf) {
  m.poprawki.assign(pdf.size() + 4, 0);
  // Each round fixes the first page that differs; a page whose capacity would leave sense behind
  // (none, or more than twice a page) means the model does not describe this chapter.
  for (int runda = 0; runda < 40; ++runda) {
    const std::vector<int> model = _wiersze_makiety(m);
    std::size_t j = 0;
    while (j < pdf.size() && j < model.size() && model[j] == pdf[j]) ++j;
    if (j >= pdf.size() && model.size() == pdf.size()) return true;
    if (j >= pdf.size() || j >= model.size()) return false;
    m.poprawki[j] += (pdf[j] - model[j]) * m.jednostek;
    const int c = m.pojemnosc_strony(static_cast<int>(j));
    if (c <= 0 || c > 2 * m.pojemnosc) return false;
  }
  return false;
}

PlanRozdzialu _zaplanuj_rozdzial(const Makieta& m) {
  PlanRozdzialu r;
  r.bledy_przed = poloz(m, {}, nullptr).first;
  r.bledy_po = r.bledy_przed;
  r.stron_po = poloz(m, {}, nullptr).second;
  if (r.bledy_przed == 0) return r;

  struct Komorka {
    double koszt;
    int poprzednia;  // index in the previous layer
    int kierunek;    // correction chosen for this paragraph
    Stan_ s;
  };
  constexpr std::size_t SZEROKOSC = 64;  // states kept per paragraph: the cheapest
  std::vector<std::vector<Komorka>> warstwy;
  warstwy.push_back({{0.0, -1, 0, Stan_{0, m.naglowek, 0, false}}});
  for (const AkapitMakiety& a : m.akapity) {
    std::map<Stan_, Komorka> nast;
    const auto& poprz = warstwy.back();
    for (std::size_t j = 0; j < poprz.size(); ++j) {
      auto sprobuj = [&](int kierunek, int n) {
        const double zmiana = kierunek == a.kierunek ? 0.0 : kierunek == 0 ? 0.5 : kierunek < 0 ? 1.0 : 1.2;
        Stan_ s = poprz[j].s;
        int niepewne = 0, odkryte = 0;
        const int bledy = poloz_akapit(m, s, a, n, nullptr, &niepewne, &odkryte);
        const double koszt = poprz[j].koszt + zmiana + 1000.0 * bledy + 400.0 * niepewne + 20.0 * odkryte;
        auto it = nast.find(s);
        if (it == nast.end() || koszt < it->second.koszt) nast[s] = Komorka{koszt, static_cast<int>(j), kierunek, s};
      };
      sprobuj(a.kierunek, a.wierszy);
      for (const auto& [kierunek, n] : a.warianty)
        if (kierunek != a.kierunek) sprobuj(kierunek, n);
    }
    std::vector<Komorka> warstwa;
    warstwa.reserve(nast.size());
    for (auto& [s, k] : nast) warstwa.push_back(k);
    std::stable_sort(warstwa.begin(), warstwa.end(),
                     [](const Komorka& x, const Komorka& y) { return x.koszt < y.koszt; });
    if (warstwa.size() > SZEROKOSC) warstwa.resize(SZEROKOSC);
    warstwy.push_back(std::move(warstwa));
  }

  const auto& ostatnia = warstwy.back();
  int best = -1;
  for (std::size_t j = 0; j < ostatnia.size(); ++j) {
    if (m.stron_najwyzej > 0 && ostatnia[j].s.k + 1 > m.stron_najwyzej) continue;
    if (best < 0 || ostatnia[j].koszt < ostatnia[static_cast<std::size_t>(best)].koszt) best = static_cast<int>(j);
  }
  if (best < 0) return r;
  std::map<int, int> kierunki;
  int j = best;
  for (std::size_t i = m.akapity.size(); i > 0; --i) {
    const Komorka& k = warstwy[i][static_cast<std::size_t>(j)];
    if (k.kierunek != m.akapity[i - 1].kierunek) kierunki[m.akapity[i - 1].nr] = k.kierunek;
    j = k.poprzednia;
  }
  const auto [bledy, stron] = poloz(m, kierunki, nullptr);
  if (bledy >= r.bledy_przed) return r;
  r.kierunki = std::move(kierunki);
  r.bledy_po = bledy;
  r.stron_po = stron;
  return r;
}

}  // namespace tarvo::core::export_
