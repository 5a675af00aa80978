#pragma once
// How every face names a range and refuses a number outside it, so the command line, a project
// file, the window and the cover say the same words.
#include <string>
#include <string_view>

#include "util/pola.hpp"

namespace tarvo::util {

// A number as Polish text shows it: shortest form, decimal comma, the minus sign U+2212 ("−1,5").
std::string liczba_pl(double v);
// "od 1 do 4 mm".
std::string opis_zakresu(const Zakres& z, std::string_view jednostka = {});
// The refusal of a value outside its range: "−3 mm — dozwolone od 1 do 4 mm".
std::string poza_zakresem(double v, const Zakres& z, std::string_view jednostka = {});

}  // namespace tarvo::util
