#pragma once
// The internal helpers behind makieta.hpp, for its tests and the modules that share them.
#include "core/sklad/makieta.hpp"

namespace tarvo::core::export_ {

// For every page of `strony` and every one of its lines, the number of the paragraph (an index of
// `teksty`, the paragraphs' texts through _znormalizuj) the line belongs to, or -1 for a line of no
// paragraph (a scene-break glyph, other blocks). Paragraphs are followed in order: a line continues
// the current paragraph when it is the next piece of its text, else it opens one of the next three.
std::vector<std::vector<int>> _akapity_wierszy(const std::vector<std::vector<Wiersz>>& strony,
                                               const std::vector<std::string>& teksty);

// Widows and orphans of verse, whose unit is the stanza (a paragraph of forced line ends, marked
// in `zwrotka`), not the line: the faults _problemy_stron reads at a stanza's lines are taken out
// of `probl` and a stanza's last line alone at a page's top (`wdowa`), or its first alone at a
// page's foot (`sierota`), put in, in page order. `akapity` as _akapity_wierszy gives it.
void _zwrotki(std::vector<Problem>& probl, const std::vector<std::vector<Wiersz>>& strony,
              const std::vector<std::vector<int>>& akapity, const std::vector<bool>& zwrotka);

// Lines of paragraphs on each page of the chapter as the model breaks it, with `kierunki`
// (paragraph -> correction) replacing the corrections in force where given.
std::vector<int> _wiersze_makiety(const Makieta& m, const std::map<int, int>& kierunki = {});
// Faults the model sees with `kierunki` as above: widows, orphans, and pages a scene break leaves
// a line or more short (a spread would be uneven), none of them on a chapter's last page.
int _bledy_makiety(const Makieta& m, const std::map<int, int>& kierunki = {});

// Adjusts the page capacities until the model breaks the chapter's pages as `pdf` (lines of
// paragraphs on each page) does; false when it cannot.
bool _skalibruj(Makieta& m, const std::vector<int>& pdf);

// The cheapest corrections of a chapter: each widow or orphan costs 1000, each scene break at a
// page's edge (where the model is least sure) 400, each repetition a moved page break shows and
// each hyphen it carries over a page turn (of the lines known: those of a paragraph left as it
// is) 20, each correction 1 (tighter) or 1.2 (looser), so faults go first, then no new faults of
// the other kinds, then as few and as gentle changes as do it; the chapter may not end on a later
// page than `stron_najwyzej`.
PlanRozdzialu _zaplanuj_rozdzial(const Makieta& m);

}  // namespace tarvo::core::export_
