/*
 * Measures total ink on a picture of any mode: one not yet in CMYK is converted into a local copy
 * first, and the samples go to zmierz_farby_cmyk.
 */
#include "core/okladka/farba.hpp"

#include "core/okladka/kolor.hpp"

namespace tarvo::core::okladka {

PomiarFarb zmierz_farby(const Obraz& img_cmyk) {
  const Obraz* p = &img_cmyk;
  Obraz przerobiony;
  if (img_cmyk.tryb != TrybObrazu::cmyk) {
    przerobiony = do_cmyk(img_cmyk);
    p = &przerobiony;
  }
  return zmierz_farby_cmyk(p->dane.data(), p->szer, p->wys);
}

std::pair<double, double> suma_farb(const Obraz& img_cmyk) {
  PomiarFarb p = zmierz_farby(img_cmyk);
  return {p.max, p.ponad(PROG_TAC)};
}

}  // namespace tarvo::core::okladka
