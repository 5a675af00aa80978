#pragma once
// Generated Polish prose for books the tests and benchmarks typeset: sentences of common words in a
// seeded random order, so every run typesets the same book.
#include <random>
#include <string>
#include <vector>

#include "util/text.hpp"

namespace tarvo::test_support {

inline const std::vector<std::string>& slowa_prozy() {
  static const std::vector<std::string> slowa = {
      "i",       "w",      "na",       "że",        "się",        "nie",           "z",       "do",        "to",
      "jak",     "ale",    "był",      "była",      "było",       "pan",           "pani",    "dom",       "ręka",
      "oko",     "serce",  "miasto",   "ulica",     "okno",       "drzwi",         "wieczór", "ranek",     "deszcz",
      "słońce",  "wiatr",  "cisza",    "głos",      "myśl",       "list",          "kobieta", "mężczyzna", "dziecko",
      "sklep",   "kupiec", "Warszawa", "Paryż",     "powiedział", "odpowiedziała", "patrzył", "czekała",   "wrócił",
      "szedł",   "stała",  "siedział", "zamyślony", "cichy",      "stary",         "młody",   "piękny",    "smutny",
      "wesoły",  "późno",  "wcześnie", "nagle",     "znowu",      "zawsze",        "nigdy",   "bardzo",    "trochę",
      "jeszcze", "już",    "tylko",    "właśnie",   "żółty",      "źródło",        "gęsty",   "ciężki",    "światło",
      "księżyc", "jesień", "zima",     "wiosna",    "lato",       "pociąg",        "dworzec", "kamienica", "podwórze",
      "schody",  "ogród",  "rzeka",    "most",      "łódź",       "pieniądze",     "interes", "towar"};
  return slowa;
}

struct Proza {
  std::mt19937 rng;
  explicit Proza(unsigned ziarno) : rng(ziarno) {}

  std::string slowo() { return slowa_prozy()[rng() % slowa_prozy().size()]; }
  // 6 to 19 words, capitalised, now and then a comma, a full stop at the end.
  std::string zdanie() {
    const int n = 6 + static_cast<int>(rng() % 14);
    std::string s;
    for (int i = 0; i < n; ++i) {
      std::string w = slowo();
      if (i == 0) w = util::capitalize(w);
      s += (i == 0 ? "" : rng() % 9 == 0 ? ", " : " ") + w;
    }
    return s + ".";
  }
  // `od` to `do_` sentences.
  std::string akapit(int od, int do_) {
    const int n = od + static_cast<int>(rng() % static_cast<unsigned>(do_ - od + 1));
    std::string p;
    for (int i = 0; i < n; ++i) p += (i ? " " : "") + zdanie();
    return p;
  }
};

}  // namespace tarvo::test_support
