#include "core/sklad/dociaganie.hpp"
#include "core/sklad/dociaganie_detail.hpp"
#include "core/model/struktura.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include <unicode/uchar.h>

#include "core/tekst/kontrola.hpp"
#include "util/number.hpp"
#include "util/parallel.hpp"
#include "util/pdf.hpp"
#include "util/regex.hpp"

namespace tarvo::core::export_ {

bool ustawione(const util::ojson& meta, std::string_view key) { return struktura::zaznaczone(meta, key); }

std::string_view opis_rodzaju(std::string_view rodzaj) {
  for (const auto& [k, opis] : RODZAJE)
    if (k == rodzaj) return opis;
  return rodzaj == DLUGA.first ? DLUGA.second : std::string_view{};
}

util::ojson pusty_raport() {
  return util::ojson{{std::string(POPRAWIONE), 0}, {std::string(ZOSTALO), util::ojson::array()}};
}

util::ojson pozostalosc(long long strona, std::string_view rodzaj, bool proba, std::string_view powod) {
  util::ojson out{{"strona", strona},
                  {"rodzaj", std::string(rodzaj)},
                  {"opis", std::string(opis_rodzaju(rodzaj))},
                  {"proba", proba}};
  if (!powod.empty()) out["powod"] = std::string(powod);
  return out;
}

namespace {

bool lacznik(char32_t c) { return std::find(LACZNIKI.begin(), LACZNIKI.end(), c) != LACZNIKI.end(); }

char32_t ostatni_znak(std::string_view t) {
  if (t.empty()) return 0;
  std::size_t pos = t.size() - 1;
  while (pos > 0 && (static_cast<unsigned char>(t[pos]) & 0xC0) == 0x80) --pos;
  return util::next_cp(t, pos);
}

// Split at runs of white space and joined with single spaces.
std::string scal_biale(std::u32string_view t) {
  std::u32string out;
  out.reserve(t.size());
  bool przerwa = false;
  for (char32_t c : t) {
    if (jest_bialy(c)) {
      przerwa = !out.empty();
      continue;
    }
    if (przerwa) out.push_back(U' ');
    przerwa = false;
    out.push_back(c);
  }
  return util::to_utf8(out);
}

}  // namespace

// ---------------------------------------------------------------- records and tables

Klucz Problem::klucz() const { return {rodzaj == "rynna" ? std::string("lustro") : rodzaj, akapit}; }

std::vector<std::string> _slowa(std::string_view tekst) {
  static const util::Regex slowo{SLOWO};
  std::vector<std::string> out;
  for (const util::Match& m : slowo.find_all(tekst)) out.push_back(m.str());
  return out;
}

std::string _znormalizuj(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t pos = 0;
  while (pos < t.size()) {
    const std::size_t at = pos;
    const char32_t c = util::next_cp(t, pos);
    if (c == 0xA0 || c == 0x2060 || c == 0x202F || c == 0x02 || c == 0x03 || c == 0x04 || lacznik(c) || jest_bialy(c) ||
        util::is_digit(c))
      continue;
    out.append(t.substr(at, pos - at));
  }
  return out;
}

std::vector<const Block*> akapity(const Book& book) {
  std::vector<const Block*> out;
  for (const Chapter& ch : book.chapters)
    for (const Block& b : ch.blocks)
      if (akapit_do_korekty(b)) out.push_back(&b);
  return out;
}

// ---------------------------------------------------------------- reading the lines

namespace {

namespace pdf = util::pdf;

// A run of characters that the page draws one after another on one baseline in one size: what a
// PDF reader calls a text rectangle.
struct Prostokat {
  pdf::Rect r;
  double rozmiar = 0;  // type size of its characters
  double srodek() const { return (r.y0 + r.y1) / 2; }
};

std::vector<Prostokat> prostokaty(const pdf::TextPage& tp) {
  std::vector<Prostokat> out;
  const pdf::Char* prev = nullptr;
  for (const pdf::Char& c : tp.chars) {
    // White space joins the words of a run but adds nothing to its extent. Text set at an angle (a
    // watermark across the page) is no line of the body.
    if (!c.horizontal || jest_bialy(c.c) || c.box.width() <= 0 || c.box.height() <= 0) continue;
    const bool dalej = prev && std::fabs(c.origin.y - prev->origin.y) < 0.05 * c.size &&
                       std::fabs(c.size - prev->size) < 0.01 && c.box.x0 >= prev->box.x1 - 0.5 * c.size &&
                       c.box.x0 <= prev->box.x1 + 2.0 * c.size;
    if (dalej) {
      pdf::Rect& r = out.back().r;
      r.x0 = std::min(r.x0, c.box.x0);
      r.x1 = std::max(r.x1, c.box.x1);
      r.y0 = std::min(r.y0, c.box.y0);
      r.y1 = std::max(r.y1, c.box.y1);
    } else {
      out.push_back({c.box, c.size});
    }
    prev = &c;
  }
  return out;
}

// Characters of a page by their vertical centre, for the box and point lookups.
struct IndeksZnakow {
  const pdf::TextPage& tp;
  std::vector<std::pair<double, std::size_t>> wg_y;  // (centre, index), ascending
  double pol_wys = 0;                                // half the tallest box

  explicit IndeksZnakow(const pdf::TextPage& t) : tp(t) {
    wg_y.reserve(tp.chars.size());
    for (std::size_t i = 0; i < tp.chars.size(); ++i) {
      if (!tp.chars[i].horizontal) continue;
      wg_y.emplace_back((tp.chars[i].box.y0 + tp.chars[i].box.y1) / 2, i);
      pol_wys = std::max(pol_wys, tp.chars[i].box.height() / 2);
    }
    std::sort(wg_y.begin(), wg_y.end());
  }

  // Indices of the characters whose centre lies in [dol, gora], in drawing order.
  std::vector<std::size_t> w_pasie(double dol, double gora) const {
    auto lo = std::lower_bound(wg_y.begin(), wg_y.end(), std::make_pair(dol, std::size_t{0}));
    std::vector<std::size_t> out;
    for (auto it = lo; it != wg_y.end() && it->first <= gora; ++it) out.push_back(it->second);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The text in a box: the characters whose centre lies inside, in drawing order. Pieces set apart
  // without a space between them (columns, placed words) are read as separate words, as a reader
  // of the page would.
  std::u32string tekst(double x0, double dol, double x1, double gora) const {
    std::u32string out;
    const pdf::Char* prev = nullptr;
    for (std::size_t i : w_pasie(dol, gora)) {
      const pdf::Char& c = tp.chars[i];
      const double cx = (c.box.x0 + c.box.x1) / 2;
      if (cx < x0 || cx > x1) continue;
      if (prev && !jest_bialy(c.c) && !jest_bialy(prev->c) &&
          (c.box.x0 > prev->box.x1 + 0.5 * c.size || c.box.x1 < prev->box.x0))
        out.push_back(U' ');
      out.push_back(c.c);
      prev = &c;
    }
    return out;
  }

  // The character at (x, y): one whose box holds the point, else the nearest whose box comes
  // within the tolerances of it; nullptr when none does.
  const pdf::Char* znak_w(double x, double y, double tol_x, double tol_y) const {
    const pdf::Char* najblizszy = nullptr;
    double odl = 0;
    const double zasieg = tol_y + pol_wys;
    auto lo = std::lower_bound(wg_y.begin(), wg_y.end(), std::make_pair(y - zasieg, std::size_t{0}));
    for (auto it = lo; it != wg_y.end() && it->first <= y + zasieg; ++it) {
      const pdf::Char& c = tp.chars[it->second];
      if (jest_bialy(c.c)) continue;
      const double dx = std::max({c.box.x0 - x, 0.0, x - c.box.x1});
      const double dy = std::max({c.box.y0 - y, 0.0, y - c.box.y1});
      if (dx == 0 && dy == 0) return &c;
      if (dx > tol_x || dy > tol_y) continue;
      const double d = std::hypot(dx, dy);
      if (!najblizszy || d < odl) najblizszy = &c, odl = d;
    }
    return najblizszy;
  }
};

bool same_cyfry(std::u32string_view t) {
  if (t.empty()) return false;
  for (char32_t c : t) {
    const auto typ = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    if (typ != U_NT_DECIMAL && typ != U_NT_DIGIT) return false;
  }
  return true;
}

bool puste_lub_zlacza(std::u32string_view t) {
  return std::all_of(t.begin(), t.end(), [](char32_t c) { return c == 0x2060; });
}

std::vector<Wiersz> wiersze_strony(const pdf::TextPage& tp, double rozmiar_pt, PolePrzypisow* przypisy) {
  std::vector<Prostokat> pr = prostokaty(tp);
  std::stable_sort(pr.begin(), pr.end(),
                   [](const Prostokat& a, const Prostokat& b) { return a.srodek() > b.srodek(); });

  struct Linia {
    double srodek;
    bool tresc;  // the centre is that of body-size text
    std::vector<const Prostokat*> pr;
  };
  auto tresci = [&](const Prostokat& p) { return std::fabs(p.rozmiar - rozmiar_pt) <= 0.6; };
  std::vector<Linia> linie;
  const double pol = 0.45 * rozmiar_pt;
  for (const Prostokat& p : pr) {
    if (!linie.empty() && std::fabs(linie.back().srodek - p.srodek()) < pol) {
      Linia& l = linie.back();
      l.pr.push_back(&p);
      // A footnote number set high opens its line above the text: the line's place is that of
      // its first body-size run, or the line would seem to stand apart from the one below.
      if (!l.tresc && tresci(p)) l.srodek = p.srodek(), l.tresc = true;
    } else {
      linie.push_back({p.srodek(), tresci(p), {&p}});
    }
  }

  const IndeksZnakow indeks(tp);
  std::vector<Wiersz> out;
  std::vector<std::pair<double, int>> mniejsze;  // lines of smaller text: centre, the number it opens with
  for (const Linia& l : linie) {
    double x0 = l.pr.front()->r.x0, x1 = l.pr.front()->r.x1;
    const Prostokat* najszerszy = l.pr.front();
    for (const Prostokat* p : l.pr) {
      x0 = std::min(x0, p->r.x0);
      x1 = std::max(x1, p->r.x1);
      if (p->r.width() > najszerszy->r.width()) najszerszy = p;
    }
    const std::u32string surowy = indeks.tekst(x0 - 1, l.srodek - pol, x1 + 1, l.srodek + pol);
    std::string tekst = scal_biale(surowy);
    const std::u32string bez_bialych = util::to_u32(tekst);
    if (tekst.empty() || puste_lub_zlacza(bez_bialych) || same_cyfry(bez_bialych)) continue;
    const pdf::Char* c =
        indeks.znak_w((najszerszy->r.x0 + najszerszy->r.x1) / 2, l.srodek, najszerszy->r.width(), 0.3 * rozmiar_pt);
    if (c && std::fabs(c->size - rozmiar_pt) > 0.6) {
      if (c->size < rozmiar_pt) {
        int numer = 0;
        for (char32_t z : bez_bialych) {
          const auto typ = u_getIntPropertyValue(static_cast<UChar32>(z), UCHAR_NUMERIC_TYPE);
          if ((typ != U_NT_DECIMAL && typ != U_NT_DIGIT) || numer > 99999) break;
          numer = numer * 10 + static_cast<int>(u_getNumericValue(static_cast<UChar32>(z)));
        }
        // A note's number is set high: its text tells where the line stands.
        mniejsze.emplace_back(najszerszy->srodek(), numer);
      }
      continue;
    }
    out.push_back({x0, x1, util::round_half_even(l.srodek, 0), std::move(tekst), false});
  }
  if (przypisy) {
    *przypisy = PolePrzypisow{};
    if (!out.empty()) {
      for (const pdf::Char& c : tp.chars)
        if (c.horizontal && c.size < rozmiar_pt - 0.6 && c.box.y1 < out.back().y && !jest_bialy(c.c))
          przypisy->gora = std::max(przypisy->gora, c.box.y1);
      for (const auto& w : mniejsze)
        if (w.first < out.back().y) przypisy->wiersze.push_back(w);
    }
  }
  return out;
}

// A first line standing well apart from the rest: its gap against the page's usual one, the middle
// of the next few. A scene-break line opening the page stands apart from the line below it as
// much as a running head from the body, so the gap under it alone would hide the head above it.
bool odstaje(const std::vector<Wiersz>& w) {
  if (w.size() <= 2) return false;
  std::vector<double> odstepy;
  for (std::size_t i = 1; i + 1 < w.size() && i <= 7; ++i) odstepy.push_back(w[i].y - w[i + 1].y);
  std::nth_element(odstepy.begin(), odstepy.begin() + static_cast<std::ptrdiff_t>(odstepy.size() / 2), odstepy.end());
  return w[0].y - w[1].y > 1.6 * odstepy[odstepy.size() / 2];
}

// Removes running heads. A first line set apart is a running head only when it stands above the
// place where the body text of the other pages begins: a scene-break line at the top of a page
// stands apart too, but no higher than a page's first line. When no page shows where the body
// begins, every line set apart goes.
void bez_zywej_paginy(std::vector<std::vector<Wiersz>>& strony, double rozmiar_pt) {
  std::map<double, int> gory;
  for (const auto& w : strony)
    if (w.size() > 2 && !odstaje(w)) ++gory[w[0].y];
  std::optional<double> gora;
  int ile = 0;
  for (const auto& [y, n] : gory)
    if (n > ile) gora = y, ile = n;
  for (auto& w : strony)
    if (odstaje(w) && (!gora || w[0].y > *gora + 0.5 * rozmiar_pt)) w.erase(w.begin());
}

}  // namespace

std::vector<std::vector<Wiersz>> wiersze_stron(const std::filesystem::path& pdf, double rozmiar_pt,
                                               std::vector<PolePrzypisow>* przypisy,
                                               std::vector<std::vector<std::string>>* kontrola) {
  const pdf::Document doc = pdf::Document::open(pdf);
  const int n = doc.page_count();
  std::vector<std::vector<Wiersz>> out(static_cast<std::size_t>(std::max(n, 0)));
  if (przypisy) przypisy->assign(out.size(), PolePrzypisow{});
  if (kontrola) kontrola->assign(out.size(), {});
  // Extracting a page's text is most of the cost and pages are independent: the pages are shared
  // out over threads, each with a document (and so a MuPDF context) of its own.
  const std::size_t strony = out.size();
  // Pages go out two at a time as threads come free, on every core up to 16: the few tall pages of
  // a check of corrections get threads too.
  const unsigned watki = util::threads_for(strony, 2, 16);
  std::vector<std::optional<pdf::Document>> dokumenty(watki);
  util::parallel_for(
      strony, 2,
      [&](unsigned pas, std::size_t od, std::size_t do_) {
        std::optional<pdf::Document>& d = dokumenty[pas];
        if (pas > 0 && !d) d.emplace(pdf::Document::open(pdf));
        for (std::size_t k = od; k < do_; ++k) {
          const pdf::TextPage tp = (pas > 0 ? *d : doc).text_page(static_cast<int>(k));
          out[k] = wiersze_strony(tp, rozmiar_pt, przypisy ? &(*przypisy)[k] : nullptr);
          if (kontrola) (*kontrola)[k] = core::wiersze_strony(tp);
        }
      },
      watki);
  bez_zywej_paginy(out, rozmiar_pt);
  return out;
}

namespace {

// The left edge of the text block: a low quartile of the lines' left ends, so that a few lines
// starting further left (a hanging dash) do not decide it.
double lewa_krawedz(const std::vector<Wiersz>& w) {
  std::vector<double> xs;
  xs.reserve(w.size());
  for (const Wiersz& l : w) xs.push_back(l.x0);
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 4];
}

}  // namespace

void _oznacz_wciecia(std::vector<std::vector<Wiersz>>& strony, double wciecie_pt) {
  for (auto& w : strony) {
    if (w.size() < 3) continue;
    const double lewa = lewa_krawedz(w);
    for (Wiersz& l : w) l.wciety = (l.x0 - lewa) > 0.5 * wciecie_pt;
  }
}

// ---------------------------------------------------------------- finding problems

namespace {

constexpr std::size_t MIN_WIERSZY = 6;

bool koniec_zdania(std::string_view t) {
  const char32_t c = ostatni_znak(t);
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u2026' || c == U'\u201D';
}

}  // namespace

std::vector<Koniec> _zakonczenia(const std::vector<Wiersz>& w, const std::vector<Wiersz>& nast, double lewa,
                                 double prawa, long od, long do_) {
  std::vector<Koniec> out;
  const long n = static_cast<long>(w.size());
  const double szer = std::max(1.0, prawa - lewa);
  for (long i = std::max(0L, od); i < std::min(do_, n); ++i) {
    const Wiersz* dalej = i + 1 < n ? &w[static_cast<std::size_t>(i + 1)] : (nast.empty() ? nullptr : &nast.front());
    if (!dalej || !dalej->wciety) continue;
    long poczatek = -1;
    for (long j = i; j >= 0; --j)
      if (w[static_cast<std::size_t>(j)].wciety) {
        poczatek = j;
        break;
      }
    // One or two lines begun and ended here: a spacing change would not change their number.
    if (poczatek >= 0 && i - poczatek < 2) continue;
    const Wiersz& l = w[static_cast<std::size_t>(i)];
    out.emplace_back(l.tekst, (l.x1 - lewa) / szer);
  }
  return out;
}

std::vector<std::pair<std::string, int>> _wg_kierunku(const std::vector<Koniec>& konce, std::optional<int> kierunek) {
  std::vector<std::pair<std::string, int>> gestsze, luzniejsze;
  for (auto it = konce.rbegin(); it != konce.rend(); ++it) {
    if (it->second < 0.35) gestsze.emplace_back(it->first, -1);
    if (it->second > 0.75) luzniejsze.emplace_back(it->first, 1);
  }
  if (kierunek == -1) return gestsze;
  if (kierunek == 1) return luzniejsze;
  std::vector<std::pair<std::string, int>> out;
  for (std::size_t i = 0; out.size() < 6 && (i < gestsze.size() || i < luzniejsze.size()); ++i) {
    if (i < gestsze.size()) out.push_back(gestsze[i]);
    if (out.size() < 6 && i < luzniejsze.size()) out.push_back(luzniejsze[i]);
  }
  return out;
}

std::vector<Problem> _problemy_stron(const std::vector<std::vector<Wiersz>>& strony, double rozmiar_pt) {
  static const std::vector<Wiersz> brak;
  std::vector<Problem> out;
  const double krotki = 1.5 * rozmiar_pt;
  for (std::size_t n = 0; n < strony.size(); ++n) {
    const std::vector<Wiersz>& w = strony[n];
    if (w.size() < MIN_WIERSZY) continue;
    const int strona = static_cast<int>(n) + 1;
    const double lewa = lewa_krawedz(w);
    double prawa = w.front().x1;
    for (const Wiersz& l : w) prawa = std::max(prawa, l.x1);
    const Wiersz& pierwszy = w.front();
    const Wiersz& ostatni = w.back();
    const std::vector<Wiersz>& nast = n + 1 < strony.size() ? strony[n + 1] : brak;
    const std::vector<Wiersz>& poprz = n > 0 ? strony[n - 1] : brak;
    const bool poprz_pelna = poprz.size() >= MIN_WIERSZY;

    std::vector<Koniec> konce_poprz;
    if (poprz_pelna) konce_poprz = _zakonczenia(poprz, w, lewa, prawa, 0, static_cast<long>(poprz.size()));

    if (poprz_pelna && !pierwszy.wciety && (w[1].wciety || pierwszy.x1 < prawa - krotki) &&
        !koniec_zdania(poprz.back().tekst)) {
      Problem p{strona, "wdowa", pierwszy.tekst};
      p.glowne.emplace_back(pierwszy.tekst, -1);
      for (auto& k : _wg_kierunku(konce_poprz)) p.glowne.push_back(std::move(k));
      out.push_back(std::move(p));
    }

    std::vector<Koniec> konce = konce_poprz;
    for (auto& k : _zakonczenia(w, nast, lewa, prawa, 0, static_cast<long>(w.size()) - 1))
      konce.push_back(std::move(k));

    if (ostatni.wciety && !nast.empty() && !nast.front().wciety && ostatni.x1 > prawa - krotki) {
      Problem p{strona, "sierota", ostatni.tekst};
      p.glowne = _wg_kierunku(konce);
      out.push_back(std::move(p));
    }

    if (!ostatni.tekst.empty() && lacznik(ostatni_znak(ostatni.tekst)) && !nast.empty()) {
      Problem p{strona, "przeniesienie", ostatni.tekst};
      p.glowne.emplace_back(ostatni.tekst, -1);
      p.glowne.emplace_back(ostatni.tekst, 1);
      for (auto& k : _wg_kierunku(konce)) p.glowne.push_back(std::move(k));
      out.push_back(std::move(p));
    }

    std::vector<std::vector<std::string>> slowa;
    slowa.reserve(w.size());
    for (const Wiersz& l : w) slowa.push_back(_slowa(util::to_lower(l.tekst)));
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
      const Wiersz& a = w[i];
      const Powtorzenie pw = _powtorzenie(a, w[i + 1], slowa[i], slowa[i + 1], prawa, rozmiar_pt);
      if (pw.lustro) {
        Problem p{strona, "lustro", a.tekst};
        p.glowne.emplace_back(a.tekst, 0);
        out.push_back(std::move(p));
      }
      if (pw.rynna) {
        Problem p{strona, "rynna", a.tekst};
        p.glowne.emplace_back(a.tekst, 0);
        out.push_back(std::move(p));
      }
    }
  }
  return out;
}

Powtorzenie _powtorzenie(const Wiersz& a, const Wiersz& b, const std::vector<std::string>& sa,
                         const std::vector<std::string>& sb, double prawa, double rozmiar_pt) {
  Powtorzenie p;
  if (b.wciety || sa.empty() || sb.empty()) return p;
  p.lustro = !lacznik(ostatni_znak(a.tekst)) && sa.back() == sb.back() && util::cp_length(sa.back()) >= 2 &&
             b.x1 > prawa - 1.5 * rozmiar_pt;
  p.rynna = sa.front() == sb.front() && util::cp_length(sa.front()) >= 2 && !a.wciety;
  return p;
}

std::vector<ParyWierszy> _pary_wierszy(const std::vector<std::vector<Wiersz>>& strony,
                                       const std::vector<std::vector<int>>& akapity, std::size_t n, double rozmiar_pt) {
  std::vector<ParyWierszy> out(n);
  // The last line met of each paragraph: its page, its place there and its index in the paragraph.
  struct Ostatni {
    std::size_t strona = 0, wiersz = 0;
    int nr = -1;
  };
  std::vector<Ostatni> ostatni(n);
  std::vector<double> prawe(strony.size(), 0);
  for (std::size_t s = 0; s < strony.size(); ++s)
    for (const Wiersz& l : strony[s]) prawe[s] = std::max(prawe[s], l.x1);
  for (std::size_t s = 0; s < strony.size() && s < akapity.size(); ++s) {
    const auto& w = strony[s];
    for (std::size_t i = 0; i < w.size() && i < akapity[s].size(); ++i) {
      const int id = akapity[s][i];
      if (id < 0 || static_cast<std::size_t>(id) >= n) continue;
      Ostatni& o = ostatni[static_cast<std::size_t>(id)];
      ParyWierszy& p = out[static_cast<std::size_t>(id)];
      if (o.nr >= 0) {
        const Wiersz& a = strony[o.strona][o.wiersz];
        if (o.strona == s && o.wiersz + 1 == i) {
          if (!a.tekst.empty() && lacznik(ostatni_znak(a.tekst))) p.dzielenia.push_back(o.nr);
        } else if (o.strona != s && i == 0 && o.wiersz + 1 == strony[o.strona].size()) {
          const Powtorzenie pw = _powtorzenie(a, w[i], _slowa(util::to_lower(a.tekst)),
                                              _slowa(util::to_lower(w[i].tekst)), prawe[s], rozmiar_pt);
          if (pw.lustro) p.powtorzenia.push_back(o.nr);
          if (pw.rynna) p.powtorzenia.push_back(o.nr);
        }
      }
      o = {s, i, o.nr + 1};
    }
  }
  return out;
}

std::pair<std::vector<std::vector<Wiersz>>, std::vector<Problem>> analiza(const std::filesystem::path& pdf,
                                                                          double rozmiar_pt, double wciecie_pt) {
  std::vector<std::vector<Wiersz>> strony = wiersze_stron(pdf, rozmiar_pt);
  _oznacz_wciecia(strony, wciecie_pt);
  std::vector<Problem> p = _problemy_stron(strony, rozmiar_pt);
  return {std::move(strony), std::move(p)};
}

std::vector<Problem> problemy(const std::filesystem::path& pdf, double rozmiar_pt, double wciecie_pt) {
  return analiza(pdf, rozmiar_pt, wciecie_pt).second;
}

// ---------------------------------------------------------------- matching

std::optional<int> _znajdz(std::string_view tekst, const std::vector<std::string>& teksty, long od,
                           std::optional<long> do_) {
  const std::string t = _znormalizuj(tekst);
  const std::size_t dl = util::cp_length(t);
  if (dl < 6) return std::nullopt;
  const long n = static_cast<long>(teksty.size());
  const long lo = std::max(0L, od);
  const long hi = do_ ? std::min(*do_, n) : n;
  const std::string kawalki[3] = {util::cp_substr(t, 2, dl - 4), util::cp_substr(t, 0, 12),
                                  util::cp_substr(t, dl > 12 ? dl - 12 : 0)};
  for (const std::string& k : kawalki) {
    std::optional<int> jedyny;
    int ile = 0;
    for (long i = lo; i < hi && ile < 2; ++i)
      if (teksty[static_cast<std::size_t>(i)].find(k) != std::string::npos) {
        ++ile;
        jedyny = static_cast<int>(i);
      }
    if (ile == 1) return jedyny;
  }
  return std::nullopt;
}

std::vector<int> _poczatki_stron(const std::vector<std::vector<Wiersz>>& strony,
                                 const std::vector<std::string>& teksty) {
  std::vector<int> out;
  out.reserve(strony.size());
  std::size_t kursor = 0;
  for (const auto& w : strony) {
    for (std::size_t li = 0; li < std::min<std::size_t>(3, w.size()); ++li) {
      const std::string t = util::cp_substr(_znormalizuj(w[li].tekst), 0, 16);
      if (util::cp_length(t) < 8) continue;
      // Only fewer than 400 paragraphs ahead: a short line repeated much later is not this page.
      const std::size_t koniec = std::min(teksty.size(), kursor + 400);
      std::size_t i = kursor;
      while (i < koniec && teksty[i].find(t) == std::string::npos) ++i;
      if (i < koniec) {
        kursor = i;
        break;
      }
    }
    out.push_back(static_cast<int>(kursor));
  }
  return out;
}

void przypisz(std::vector<Problem>& probl, const std::vector<const Block*>& akap,
              const std::vector<std::vector<Wiersz>>* strony) {
  std::vector<std::string> teksty;
  teksty.reserve(akap.size());
  for (const Block* b : akap) teksty.push_back(_znormalizuj(b->text));
  std::vector<int> poczatki;
  if (strony && !strony->empty()) poczatki = _poczatki_stron(*strony, teksty);

  auto okno = [&](int nr_strony) -> std::pair<long, std::optional<long>> {
    if (poczatki.empty()) return {0, std::nullopt};
    const long i = nr_strony - 1;
    const long ostatnia = static_cast<long>(poczatki.size()) - 1;
    auto s = [&](long k) { return static_cast<long>(poczatki[static_cast<std::size_t>(std::clamp(k, 0L, ostatnia))]); };
    return {s(std::max(0L, i - 2)) - 2, s(std::min(ostatnia, i + 2)) + 3};
  };

  for (Problem& p : probl) {
    const auto [od, do_] = okno(p.strona);
    p.akapit = _znajdz(p.tekst, teksty, od, do_);
    p.cele.clear();
    for (const auto& [linia, kierunek] : p.glowne) {
      const std::optional<int> a = _znajdz(linia, teksty, od, do_);
      if (!a) continue;
      const std::pair<int, int> cel{*a, kierunek};
      if (std::find(p.cele.begin(), p.cele.end(), cel) == p.cele.end()) p.cele.push_back(cel);
    }
  }
}

// ---------------------------------------------------------------- planning

bool plan(const std::vector<Problem>& probl, Stan& stan, const std::vector<int>& rozdzial_akapitu) {
  std::vector<const Problem*> kolejne;
  kolejne.reserve(probl.size());
  for (const Problem& p : probl) kolejne.push_back(&p);
  std::stable_sort(kolejne.begin(), kolejne.end(),
                   [](const Problem* a, const Problem* b) { return a->strona < b->strona; });

  auto rozdzial = [&](int akapit) {
    return akapit >= 0 && static_cast<std::size_t>(akapit) < rozdzial_akapitu.size()
               ? rozdzial_akapitu[static_cast<std::size_t>(akapit)]
               : -1;
  };

  std::set<int> zajete;
  bool zmiana = false;
  for (const Problem* p : kolejne) {
    if (!p->akapit) continue;
    const Klucz klucz = p->klucz();
    if (stan.poddane.count(klucz)) continue;
    const int r = rozdzial(*p->akapit);
    if (zajete.count(r)) continue;

    std::vector<std::pair<int, Korekta>> lista;
    for (const auto& [cel, kierunek] : p->cele) {
      if (rozdzial(cel) != r) continue;
      auto zm = ZMIANY.find(kierunek);
      if (zm == ZMIANY.end()) continue;
      for (const Korekta& k : zm->second) lista.emplace_back(cel, k);
    }
    if (lista.size() > static_cast<std::size_t>(MAX_PROB)) lista.resize(MAX_PROB);
    const std::size_t dl = lista.size();

    auto pr = stan.proby.find(klucz);
    std::size_t n = pr == stan.proby.end() ? 0 : static_cast<std::size_t>(std::max(0, pr->second));

    // Still present, so the earlier attempt did not help: take it back.
    if (n > 0 && n <= dl) {
      const int akapit = lista[n - 1].first;
      auto w = stan.wlasciciel.find(akapit);
      if (w != stan.wlasciciel.end() && w->second == klucz) {
        stan.korekty.erase(akapit);
        stan.wlasciciel.erase(w);
      }
    }
    // Paragraphs carrying another fault's correction are passed over.
    while (n < dl) {
      auto w = stan.wlasciciel.find(lista[n].first);
      if (w == stan.wlasciciel.end() || w->second == klucz) break;
      ++n;
    }
    if (n >= dl) {
      stan.poddane.insert(klucz);
      continue;
    }
    const auto& [akapit, korekta] = lista[n];
    stan.proby[klucz] = static_cast<int>(n + 1);
    stan.korekty[akapit] = korekta;
    stan.wlasciciel[akapit] = klucz;
    zajete.insert(r);
    zmiana = true;
  }
  return zmiana;
}

}  // namespace tarvo::core::export_
