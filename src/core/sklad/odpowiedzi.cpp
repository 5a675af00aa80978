#include "core/sklad/odpowiedzi.hpp"

#include <utility>
#include <variant>

#include "util/zakres.hpp"

namespace tarvo::core {

namespace {

using Klucze = std::vector<std::pair<std::string_view, std::string_view>>;

// Stored name -> the window's key, for every answer the window sends.
const Klucze OKNO_ODPOWIEDZI = {
    {"target", "cel"},
    {"genre", "gatunek"},
    {"audience", "odbiorca"},
    {"trim", "format"},
    {"dropcap", "inicjal"},
    {"author", "autor"},
    {"title", "tytul"},
    {"isbn", "isbn"},
    {"publisher", "wydawca"},
    {"typesetter", "lamacz"},
    {"year", "rok"},
    {"title_page", "strona_tytulowa"},
    {"colophon", "strona_redakcyjna"},
    {"dedykacja", "dedykacja"},
    {"motto", "motto"},
    {"motto_autor", "motto_autor"},
    {"spis", "spis"},
    {"spis_tytuly", "spis_tytuly"},
    {"otwarcie", "otwarcie"},
    {"ozdobnik", "ozdobnik"},
    {"przerwa_sceny", "przerwa_sceny"},
    {"struktura", "struktura"},
    {"bez_rozdzialow", "bez_rozdzialow"},
    {"running_head", "pagina"},
    {"paper_key", "papier"},
    {"binding", "oprawa"},
    {"cover_stock", "karton"},
    {"board_mm", "tektura"},
};

// The layout fields the window sends among the answers' fine-tuning.
const Klucze OKNO_UKLADU = {
    {"font", "font"},
    {"size_pt", "stopien"},
    {"margin_top_mm", "marginesy.gora"},
    {"margin_bottom_mm", "marginesy.dol"},
    {"margin_inner_mm", "marginesy.wew"},
    {"margin_outer_mm", "marginesy.zew"},
    {"running_head_align", "pagina_wyrownanie"},
    {"heading_font", "font_tytulow"},
    {"leading", "leading"},
    {"para_spacing_em", "odstep"},
    {"indent_em", "indent"},
};

std::string_view szukaj(const Klucze& k, std::string_view pole) {
  for (const auto& [p, o] : k)
    if (p == pole) return o;
  return {};
}

}  // namespace

std::string_view okno_odpowiedzi(std::string_view pole) { return szukaj(OKNO_ODPOWIEDZI, pole); }
std::string_view okno_ukladu(std::string_view pole) { return szukaj(OKNO_UKLADU, pole); }

bool zero_to_domyslna(std::string_view pole) { return pole == "board_mm"; }

std::string sprawdz_odpowiedz(const util::Pole<Answers>& f, double v) {
  if (!f.zakres || (zero_to_domyslna(f.name) && v == 0.0) || f.zakres->contains(v)) return {};
  return util::poza_zakresem(v, *f.zakres, f.miejsce);
}

std::vector<std::string> answers_out_of_range(const Answers& a) {
  std::vector<std::string> out;
  for (const auto& f : answers_pola()) {
    double v = 0.0;
    if (auto m = std::get_if<double Answers::*>(&f.member))
      v = a.**m;
    else if (auto w = std::get_if<long long Answers::*>(&f.member))
      v = static_cast<double>(a.**w);
    else
      continue;
    if (std::string b = sprawdz_odpowiedz(f, v); !b.empty()) out.push_back(std::string(f.name) + ": " + b);
  }
  return out;
}

}  // namespace tarvo::core
