/*
 * Computes a book's spine from its sheet count, the paper's thickness and the binding's allowance,
 * then its mass from the areas of the paper, the cover and the boards. book_body starts from
 * spine_width and reuses its sheet count, rounded spine and notes; compare_papers runs book_body
 * for the papers of the table and sorts the rows by spine. An unknown binding does not throw: it
 * adds a note and no allowance.
 */
#include "core/druk/grzbiet.hpp"

#include <algorithm>
#include <cmath>

#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core {

namespace {

using util::ojson;
using util::round_half_even;

}  // namespace

SpineResult spine_width(long long pages, const Paper& paper, std::string_view binding, double board_mm) {
  SpineResult r;
  if (pages % 2 != 0) {
    // The padded count of the largest odd number has no signed value; the note counts unsigned
    // and the block keeps the last whole sheet.
    const bool top = pages == std::numeric_limits<long long>::max();
    // Built before pages is raised, so that it can quote both counts, such as 201 and 202.
    r.uwagi.push_back("Skład ma " + util::pages_pl(pages) + ", a kartka ma dwie — blok dobito do " +
                      (top ? std::to_string(static_cast<unsigned long long>(pages) + 1) : std::to_string(pages + 1)) +
                      ". Drukarnie zwykle proszą o objętość podzielną przez 4 albo 8 (arkusz drukarski), "
                      "więc zapytaj swoją, zanim zamówisz nakład.");
    pages = top ? pages - 1 : pages + 1;
  }
  // Tested on the raised count: 31 pages have become 32 here and get no note.
  if (pages < 32 && binding != "zeszytowa")
    r.uwagi.push_back("Poniżej ok. 32 stron oprawa klejona bywa niemożliwa — zapytaj drukarnię o zszywkę.");
  long long sheets = pages / 2;
  double block = static_cast<double>(sheets) * paper.grubosc_mm();
  double allowance = 0.0;
  if (const Oprawa* o = OPRAWY.find(binding)) {
    allowance = o->dodatki_mm;
    if (!o->uwaga.empty()) r.uwagi.push_back(o->uwaga);
    if (o->twarda) {
      // One board for the front and one for the back: 2.5 mm board adds 5 mm to the binding's own
      // allowance.
      allowance += 2 * board_mm;
      r.uwagi.push_back("Oprawa twarda: doliczono 2 × " + util::format_float_pl(board_mm) +
                        " mm tektury. Grzbiet okładki twardej projektuje się pod konkretną introligatornię — "
                        "wymiar zawsze potwierdź przed drukiem.");
    }
    if (binding == "zeszytowa" && pages > 80)
      r.uwagi.push_back(util::pages_pl(pages) + " to dużo na zszywki — zapytaj drukarnię albo wybierz oprawę klejoną.");
  } else {
    r.uwagi.push_back("Nieznany typ oprawy „" + std::string(binding) + "” — policzono sam blok.");
  }
  // Rounded once from the full sum, so it can differ by 0.01 from the two rounded parts: 10.004 +
  // 0.004 gives 10.01, while the parts show 10.00 and 0.00.
  double spine = round_half_even(block + allowance, 2);
  // Judges the rounded value, so 2.996 counts as 3.00 and gets no note.
  if (spine < 3) r.uwagi.push_back("Grzbiet poniżej 3 mm — nie zmieści się na nim tekst.");
  r.mm = spine;
  r.blok_mm = round_half_even(block, 2);
  r.dodatki_mm = round_half_even(allowance, 2);
  r.kartek = sheets;
  return r;
}

double BookBody::masa_g() const { return round_half_even(masa_bloku_g + masa_okladki_g, 1); }

ojson BookBody::as_dict() const {
  ojson d = ojson::object();
  d["stron"] = stron;
  d["wymiary_mm"] = ojson::array({szerokosc_mm, wysokosc_mm, grzbiet_mm});
  d["grzbiet_mm"] = grzbiet_mm;
  d["masa_g"] = masa_g();
  d["w_tym_blok_g"] = round_half_even(masa_bloku_g, 1);
  d["w_tym_okladka_g"] = round_half_even(masa_okladki_g, 1);
  d["papier"] = papier;
  d["oprawa"] = oprawa;
  d["uwagi"] = uwagi;
  return d;
}

BookBody book_body(long long pages, double trim_w, double trim_h, const Paper& paper, std::string_view binding,
                   const std::optional<Paper>& cover, double flap_mm, double board_mm) {
  SpineResult s = spine_width(pages, paper, binding, board_mm);
  // Each length is divided by 1000 before multiplying, so the figures agree to the last digit.
  double sheet_area = (trim_w / 1000) * (trim_h / 1000);
  // Sheets × m² × g/m²: 100 sheets of A5 (0.03108 m²) at 80 g/m² weigh 248.64 g.
  double block_mass = static_cast<double>(s.kartek) * sheet_area * paper.gramatura;
  const Paper& material = cover ? *cover : COVER_STOCKS.at("karton-300");
  // The cover is one strip of back, spine, front and two flaps: A5 with a 10 mm spine and no flaps
  // is 306 mm wide.
  double cover_area = (2 * trim_w + s.mm + 2 * flap_mm) / 1000 * (trim_h / 1000);
  double cover_mass = cover_area * material.gramatura;
  BookBody b;
  b.uwagi = s.uwagi;
  if (twarda(binding)) {
    // Two boards of the trim size and a strip for the spine. For A5, a 10 mm spine and 2 mm board
    // that is 0.06426 m² × 0.002 m, about 90 g at the density below.
    double board_volume = (2 * (trim_w / 1000) * (trim_h / 1000) + (s.mm / 1000) * (trim_h / 1000)) * (board_mm / 1000);
    cover_mass += board_volume * 700000;  // board density 700 kg/m³, in g/m³
    b.uwagi.push_back("Masa oprawy twardej liczona przy gęstości tektury 700 kg/m³ — potwierdź u introligatora.");
  }
  // spine_width raised only its own copy of pages, so the raise is repeated here; the largest
  // value is left alone because adding 1 would overflow.
  b.stron = pages % 2 != 0 && pages < std::numeric_limits<long long>::max() ? pages + 1 : pages;
  b.szerokosc_mm = trim_w;
  b.wysokosc_mm = trim_h;
  b.grzbiet_mm = s.mm;
  b.masa_bloku_g = block_mass;
  b.masa_okladki_g = cover_mass;
  b.papier = paper.nazwa;
  const std::string* name = BINDINGS.find(binding);
  b.oprawa = name ? *name : std::string(binding);
  return b;
}

std::vector<ojson> compare_papers(long long pages, double trim_w, double trim_h, std::string_view binding,
                                  double board_mm) {
  std::vector<ojson> rows;
  rows.reserve(PAPERS.size());
  for (const auto& [key, paper] : PAPERS) {
    // Flaps and cover stock are the same for the whole table, so rows differ only through the
    // paper.
    BookBody b = book_body(pages, trim_w, trim_h, paper, binding, std::nullopt, 0.0, board_mm);
    ojson row = ojson::object();
    row["klucz"] = key;
    row["papier"] = paper.nazwa;
    row["kartka_mm"] = paper.grubosc_mm();
    row["grzbiet_mm"] = b.grzbiet_mm;
    row["masa_g"] = b.masa_g();
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ojson& a, const ojson& b) {
    return a["grzbiet_mm"].get<double>() < b["grzbiet_mm"].get<double>();
  });
  return rows;
}

}  // namespace tarvo::core
