#pragma once
// The spine width and mass of the printed book, and the comparison of papers for one book.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/druk/papiery.hpp"
#include "util/json.hpp"

namespace tarvo::core {

struct SpineResult {
  double mm = 0.0;          // spine width, rounded to 2 places (from the unrounded sum)
  double blok_mm = 0.0;     // block thickness, rounded to 2 places
  double dodatki_mm = 0.0;  // binding allowance plus boards, rounded to 2 places
  long long kartek = 0;     // sheets of the block, after an odd page count was raised to even
  std::vector<std::string> uwagi;
};

struct BookBody {
  long long stron = 0;  // page count raised to even
  double szerokosc_mm = 0.0;
  double wysokosc_mm = 0.0;
  double grzbiet_mm = 0.0;
  double masa_bloku_g = 0.0;    // not rounded
  double masa_okladki_g = 0.0;  // not rounded; boards of a hard cover included
  std::string papier;
  std::string oprawa;
  std::vector<std::string> uwagi;

  // Block and cover mass together, rounded to 1 place.
  double masa_g() const;
  // "stron", "wymiary_mm", "grzbiet_mm", "masa_g", "w_tym_blok_g", "w_tym_okladka_g", "papier",
  // "oprawa", "uwagi".
  util::ojson as_dict() const;
};

SpineResult spine_width(long long pages, const Paper& paper, std::string_view binding = "klejona",
                        double board_mm = DOMYSLNA_TEKTURA_MM);

// `cover` none means COVER_STOCKS "karton-300" whatever the binding.
BookBody book_body(long long pages, double trim_w, double trim_h, const Paper& paper,
                   std::string_view binding = "klejona", const std::optional<Paper>& cover = std::nullopt,
                   double flap_mm = 0.0, double board_mm = DOMYSLNA_TEKTURA_MM);

// One row per paper of PAPERS ("klucz", "papier", "kartka_mm", "grzbiet_mm", "masa_g"), thinnest
// spine first; equal spines keep the table order.
std::vector<util::ojson> compare_papers(long long pages, double trim_w, double trim_h,
                                        std::string_view binding = "klejona", double board_mm = DOMYSLNA_TEKTURA_MM);

}  // namespace tarvo::core
