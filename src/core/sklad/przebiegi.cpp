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
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <system_error>

#include "core/sklad/makieta.hpp"
#include "core/sklad/makieta_detail.hpp"
#include "core/sklad/przebiegi_detail.hpp"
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
using namespace modele;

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

// A step of the search for the probe's entries: pages before and after a fault's looked at, and
// how far a correction may reach, in lines per line of a paragraph (it moves the end of each line
// by a few hundredths of a line).
struct Krok {
  int wstecz, naprzod;
  double zasieg;
};
// Near each fault, step by step until one finds a candidate.
constexpr std::array<Krok, 3> KROKI = {{{2, 0, 0.09}, {4, 0, 0.14}, {6, 0, 0.2}}};
// Where the candidates so found leave a chapter with faults the plan cannot cure, all at once:
// further back, and after the fault, where a change the other way keeps the later page breaks
// where they were (a line gained or lost moves every break after it).
constexpr Krok SZERZEJ = {10, 3, 0.2};
// The most a correction was ever seen to reach (the probe over the corpus novel and the generated
// ones): tightening a paragraph of three lines or more by 0.13 of a line per line, of two by 0.17;
// loosening by 0.09 per line; a line alone into two only when it lacks under 0.035 of the measure.
// A candidate beyond it never changed its lines, and would only lengthen the probe.
constexpr double ZASIEG_CIASNIEJ = 0.13, ZASIEG_CIASNIEJ_DWA = 0.17, ZASIEG_LUZNIEJ = 0.095, ZASIEG_JEDEN = 0.035;

// The probe's entries (paragraph, direction): the paragraphs of modelled chapters near each widow,
// orphan and page that runs past the text block, in each direction whose correction may reach: a
// last line within that reach of the edges of its measure. A fault with none on its page and the
// two before widens the search to more pages before it and looser limits, step by step. With
// `tylko`, the faults of those chapters only, searched SZERZEJ at once, and of what is found, the
// entries not in `bez` (measured already).
std::vector<std::pair<int, int>> kandydaci_sondy(const Ocena& teraz, const Uklad& u,
                                                 const std::vector<std::optional<Makieta>>& makiety,
                                                 const std::vector<int>& rozdzial, const std::set<int>* tylko = nullptr,
                                                 const std::set<std::pair<int, int>>& bez = {}) {
  std::map<int, std::vector<int>> kandydaci;
  // The chapter of the first paragraph line on page `s` (from 0); -1 for none.
  auto rozdzial_strony = [&](int s) {
    if (s < 0 || static_cast<std::size_t>(s) >= teraz.akapity.size()) return -1;
    for (int id : teraz.akapity[static_cast<std::size_t>(s)])
      if (id >= 0) return rozdzial[static_cast<std::size_t>(id)];
    return -1;
  };
  // The candidates of pages [od, do_] (from 0) under `zasieg`. Answers how many, old or new.
  auto szukaj = [&](int od, int do_, double zasieg) {
    int ile = 0;
    for (int s = std::max(0, od); s <= do_ && static_cast<std::size_t>(s) < teraz.strony.size(); ++s)
      for (int id : teraz.akapity[static_cast<std::size_t>(s)]) {
        if (id < 0) continue;
        const int r = rozdzial[static_cast<std::size_t>(id)];
        if (!makiety[static_cast<std::size_t>(r)] || (tylko && !tylko->count(r))) continue;
        const auto a = static_cast<std::size_t>(id);
        const int n = u.wierszy[a];
        const double f = u.pelnosc[a];
        std::vector<int> kier;
        if (n >= 2 && f < std::min(zasieg, n == 2 ? ZASIEG_CIASNIEJ_DWA : ZASIEG_CIASNIEJ) * (n - 1))
          kier.push_back(-1);
        if ((n >= 2 && 1 - f < std::min(zasieg, ZASIEG_LUZNIEJ) * (n - 1)) || (n == 1 && 1 - f < ZASIEG_JEDEN))
          kier.push_back(1);
        std::erase_if(kier, [&](int k) { return bez.count({id, k}) > 0; });
        if (kier.empty()) continue;
        ++ile;
        std::vector<int>& k = kandydaci[id];
        for (int x : kier)
          if (std::find(k.begin(), k.end(), x) == k.end()) k.push_back(x);
      }
    return ile;
  };
  for (const Problem& p : teraz.problemy) {
    if (!wdowa_lub_sierota(p) && p.rodzaj != DLUGA.first) continue;
    if (tylko) {
      if (tylko->count(rozdzial_strony(p.strona - 1)))
        szukaj(p.strona - 1 - SZERZEJ.wstecz, p.strona + SZERZEJ.naprzod, SZERZEJ.zasieg);
      continue;
    }
    for (const auto& [wstecz, naprzod, zasieg] : KROKI)
      if (szukaj(p.strona - 1 - wstecz, p.strona + naprzod, zasieg) > 0) break;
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
                              const std::set<int>& modelowane, const Stan& stan, const std::set<int>& poprawiane) {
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
  // Why nothing was tried for a leftover, as its reader can act on it.
  auto powod = [&](const Problem& p) -> std::string_view {
    if (p.rodzaj == DLUGA.first)
      return "Strona kończy się poniżej bloku tekstu (przy przerwie w tekście, cytacie albo wierszu); żaden plan "
             "nie skrócił tej strony.";
    if (!wdowa_lub_sierota(p))
      return "Ten rodzaj usterki dociąganie usuwa tylko przy okazji wdów i sierot w rozdziałach bez modelu strony.";
    if (!p.akapit) return "Wiersza nie udało się przypisać do akapitu rękopisu.";
    if (!modelowane.count(rozdzial[static_cast<std::size_t>(*p.akapit)]))
      return "Rozdziału nie opisuje model strony (ilustracje, tabele, inne bloki), a próby na ślepo się wyczerpały.";
    return "Żaden akapit w pobliżu nie mógł zyskać ani stracić wiersza w granicach korekty.";
  };
  for (const Problem& p : problemy) {
    const bool b = proba(p);
    zostalo.push_back(pozostalosc(p.strona, p.rodzaj, b, b ? std::string_view{} : powod(p)));
  }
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

util::ojson _dociagnij(const Book& book, const Layout& lay, const fs::path& typ_path, const fs::path& out_path,
                       const WejsciaPlanu& wejscia, int przebiegow, double budzet, const WspolnyPlan* wspolny,
                       const std::function<const SondaWstepna*()>& wstepna) {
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

  // A paragraph of forced line ends is a stanza: the unit of its widows and orphans.
  std::vector<bool> zwrotka(n_akap, false);
  for (std::size_t a = 0; a < n_akap; ++a) zwrotka[a] = akap[a]->text.find('\n') != std::string::npos;
  const Sesja sesja = sesja_kompilatora(typ_path, out_path);
  auto ocena = [&]() {
    Ocena o;
    o.strony = wiersze_stron(out_path, lay.size_pt, &o.przypisy, wspolny && wspolny->odczyt ? &o.kontrola : nullptr);
    _oznacz_wciecia(o.strony, wciecie);
    o.akapity = _akapity_wierszy(o.strony, teksty);
    o.problemy = _problemy_stron(o.strony, lay.size_pt);
    _zwrotki(o.problemy, o.strony, o.akapity, zwrotka);
    przypisz(o.problemy, akap, &o.strony);
    o.pary = _pary_wierszy(o.strony, o.akapity, n_akap, lay.size_pt);
    // A page that runs past the text block is a fault of its own: a pass that makes one is worse.
    for (int s : dlugie_strony(o, rozdzial, rozdz.size(), lay.para_spacing_em <= 0))
      o.problemy.push_back(
          Problem{s + 1, std::string(DLUGA.first), o.strony[static_cast<std::size_t>(s)].back().tekst});
    std::stable_sort(o.problemy.begin(), o.problemy.end(),
                     [](const Problem& a, const Problem& b) { return a.strona < b.strona; });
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
  std::set<int> modelowane;                          // chapters the page model described
  std::set<std::pair<int, int>> zmierzone;           // (paragraph, direction) the probe laid out

  // What a pass lays out again grows quickly with the chapters it changes: even a few cost most
  // of a whole layout, as Typst lays the chapters out side by side.
  auto koszt_przebiegu = [&](std::size_t zmienionych) {
    const double czesc = static_cast<double>(zmienionych) / static_cast<double>(std::max(1, z_trescia));
    return KOSZT_EKSPORTU + KOSZT_OCENY + KOSZT_UKLADU * std::min(1.0, 0.4 + 3.0 * czesc);
  };
  for (int przebieg = 0; przebieg < przebiegow && !teraz.problemy.empty(); ++przebieg) {
    // A later pass changes a chapter at least: when even that is over the budget, the pass would
    // stop before its compile, and nothing is measured or planned for it.
    if (przebieg > 0 && wydane + koszt_przebiegu(1) > budzet) break;
    const Uklad u = uklad_akapitow(teraz, n_akap);

    // Corrections that did not give the lines the probe promised are not offered again.
    for (const auto& [a, n] : oczekiwane)
      if (u.wierszy[static_cast<std::size_t>(a)] != n) zawiodly.insert({a, kierunki.count(a) ? kierunki[a] : 0});
    oczekiwane.clear();

    std::vector<std::optional<Makieta>> makiety =
        makiety_rozdzialow(akap, noty, teraz, u, rozdz, rozdzial, warianty, kierunki, zawiodly, true);
    for (std::size_t r = 0; r < makiety.size(); ++r)
      if (makiety[r]) modelowane.insert(static_cast<int>(r));
    // No chapter ends later than it did in the first compile, whatever a pass did to it.
    for (std::size_t r = 0; r < makiety.size(); ++r)
      if (makiety[r] && stron_bazowych[r] > 0)
        makiety[r]->stron_najwyzej = std::min(makiety[r]->stron_najwyzej, stron_bazowych[r]);

    // ---- the probe, once: candidates near the widows and orphans of modelled chapters
    // Lays out the entries (paragraph, direction) and gives the models what they gain or lose.
    auto zmierz = [&](const std::vector<std::pair<int, int>>& wpisy) {
      if (wpisy.empty()) return;
      const std::vector<int> n =
          _wiersze_w_sondzie(book, lay, sesja.zapytaj, sonda.plik, wpisy, wstepna ? wstepna() : nullptr);
      wydane += KOSZT_SONDY + KOSZT_UKLADU * static_cast<double>(wpisy.size()) / static_cast<double>(n_akap);
      for (std::size_t e = 0; e < wpisy.size(); ++e) {
        const auto [a, kierunek] = wpisy[e];
        zmierzone.insert(wpisy[e]);
        const int base = u.wierszy[static_cast<std::size_t>(a)];
        // Only a change by one line in the asked direction is what the model plans with.
        if (n[e] == base + kierunek) warianty[static_cast<std::size_t>(a)][kierunek] = n[e];
      }
      for (auto& m : makiety)
        if (m)
          for (AkapitMakiety& am : m->akapity)
            for (const auto& [k, n2] : warianty[static_cast<std::size_t>(am.nr)])
              if (!am.warianty.count(k)) am.warianty[k] = n2;
    };
    if (przebieg == 0) {
      for (std::size_t a = 0; a < n_akap; ++a) warianty[a][0] = u.wierszy[a];
      zmierz(kandydaci_sondy(teraz, u, makiety, rozdzial));
    }

    // ---- planning: the model's chapters all at once, the others blind
    std::set<int> z_bledami;
    for (const Problem& p : teraz.problemy)
      if (wdowa_lub_sierota(p) && p.akapit) z_bledami.insert(rozdzial[static_cast<std::size_t>(*p.akapit)]);
    std::map<std::size_t, std::map<int, int>> plany;  // chapter -> paragraph -> new direction
    std::map<int, Powtorzen> powtorzenia_przed;
    for (const Problem& p : teraz.problemy)
      if ((p.rodzaj == "lustro" || p.rodzaj == "rynna") && p.akapit) powtorzenia_przed[*p.akapit].policz(p.rodzaj);
    std::set<int> nie_wyszlo;  // chapters whose plan leaves faults
    auto zaplanuj = [&](std::size_t r) {
      const PlanRozdzialu pr = _zaplanuj_rozdzial(*makiety[r]);
      plany[r] = pr.kierunki;
      if (pr.bledy_po > 0)
        nie_wyszlo.insert(static_cast<int>(r));
      else
        nie_wyszlo.erase(static_cast<int>(r));
    };
    for (std::size_t r = 0; r < makiety.size(); ++r)
      if (makiety[r] && z_bledami.count(static_cast<int>(r))) {
        zaplanuj(r);
        planowane_rozdzialy.insert(static_cast<int>(r));
      }
    // Faults the first candidates cannot cure: the search widened over those chapters, measured
    // in one more probe, and the chapters planned again.
    if (przebieg == 0 && !nie_wyszlo.empty()) {
      const std::set<int> szerzej = nie_wyszlo;
      zmierz(kandydaci_sondy(teraz, u, makiety, rozdzial, &szerzej, zmierzone));
      for (int r : szerzej) zaplanuj(static_cast<std::size_t>(r));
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
    const double koszt = koszt_przebiegu(zmienione.size());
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

  return raport_dociagania(na_poczatku, teraz.problemy, rozdzial, planowane_rozdzialy, modelowane, stan, poprawiane);
}

}  // namespace tarvo::core::export_
