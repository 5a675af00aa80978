#pragma once
// The internal helpers behind dociaganie.hpp, for its tests and the modules that share them.
#include "core/sklad/dociaganie.hpp"

namespace tarvo::core::export_ {

// The matches of SLOWO in `tekst`, left to right.
std::vector<std::string> _slowa(std::string_view tekst);

// `t` without no-break spaces, word joiners, the inline marks U+0002-U+0004, the characters of
// LACZNIKI, white space and decimal digits: what a printed line and its paragraph have in common.
std::string _znormalizuj(std::string_view t);

// Marks the lines that begin further right than the page's left edge by more than half of
// `wciecie_pt` (pages of fewer than 3 lines are left alone).
void _oznacz_wciecia(std::vector<std::vector<Wiersz>>& strony, double wciecie_pt);

// The problems of pages whose lines are read and marked already (what analiza finds on them).
std::vector<Problem> _problemy_stron(const std::vector<std::vector<Wiersz>>& strony, double rozmiar_pt);

// Which repetitions line `b` makes under line `a` of the same page, `sa` and `sb` their words in
// lower case, `prawa` the page's right edge: one word at both ends ("lustro") and one at both
// starts ("rynna"), as _problemy_stron counts them.
struct Powtorzenie {
  bool lustro = false, rynna = false;
};
Powtorzenie _powtorzenie(const Wiersz& a, const Wiersz& b, const std::vector<std::string>& sa,
                         const std::vector<std::string>& sb, double prawa, double rozmiar_pt);

// The pairs of every paragraph (of `n`; `akapity` as _akapity_wierszy gives it).
std::vector<ParyWierszy> _pary_wierszy(const std::vector<std::vector<Wiersz>>& strony,
                                       const std::vector<std::vector<int>>& akapity, std::size_t n, double rozmiar_pt);

// The ends of paragraphs of at least three lines (or begun on an earlier page) among the lines
// [od, do) of `w`; `nast` is the next page's lines.
std::vector<Koniec> _zakonczenia(const std::vector<Wiersz>& w, const std::vector<Wiersz>& nast, double lewa,
                                 double prawa, long od, long do_);
// Paragraph ends to candidates, nearest the page's end first: short last lines to tighten (-1),
// nearly full ones to loosen (+1). Without a direction the two alternate, at most six.
std::vector<std::pair<std::string, int>> _wg_kierunku(const std::vector<Koniec>& konce,
                                                      std::optional<int> kierunek = std::nullopt);

// The one paragraph in [od, do) whose normalised text holds a piece of `tekst`; none when the text
// is too short or no piece is found in exactly one paragraph.
std::optional<int> _znajdz(std::string_view tekst, const std::vector<std::string>& teksty, long od = 0,
                           std::optional<long> do_ = std::nullopt);
// For every page, the paragraph it is taken to start in (never moving backwards).
std::vector<int> _poczatki_stron(const std::vector<std::vector<Wiersz>>& strony,
                                 const std::vector<std::string>& teksty);

}  // namespace tarvo::core::export_
