/*
 * Two static tables pair the stored field names of the answers and the layout with the keys the
 * window uses, and say how each value is sent. The lookups, the name map and the default map all
 * walk these tables, so a new row reaches them without further code. Defaults and per-genre values
 * come from running build_layout on fresh answers and copying out what the rules chose. The range
 * check at the end works from the answers' own field table instead.
 */
#include "core/sklad/odpowiedzi.hpp"

#include <utility>
#include <variant>

#include "util/zakres.hpp"

namespace tarvo::core {

namespace {

std::vector<std::string> spisy() { return {"brak", "poczatek", "koniec"}; }
std::vector<std::string> otwarcia() { return {"tekst", "numer", "rzymski", "tytul"}; }
std::vector<std::string> przerwy_scen() { return {"* * *", "\u2042", "\u00a7", "~", ""}; }
std::vector<std::string> oprawy() { return BINDINGS.keys(); }
std::vector<std::string> wyrownania() {
  std::vector<std::string> out;
  for (const auto& [k, opis] : RUNNING_HEAD_ALIGN) out.push_back(k);
  return out;
}

}  // namespace

const std::vector<PoleOkna>& okno_odpowiedzi_pola() {
  // Built on the first call and kept. The views in the rows point at string literals, so what the
  // lookups hand out stays valid for the whole run. The last column holds functions, so a list of
  // allowed values is made only when someone asks for it.
  static const std::vector<PoleOkna> pola = {
      {"target", "cel", Okno::jak_wyslano},
      {"genre", "gatunek", Okno::jak_wyslano},
      {"audience", "odbiorca", Okno::jak_wyslano},
      {"trim", "format", Okno::jak_wyslano},
      {"dropcap", "inicjal", Okno::przelacznik},
      {"author", "autor", Okno::tekst},
      {"title", "tytul", Okno::tekst},
      {"isbn", "isbn", Okno::tekst},
      {"publisher", "wydawca", Okno::tekst},
      {"typesetter", "lamacz", Okno::podpis},
      {"year", "rok", Okno::tekst},
      {"title_page", "strona_tytulowa", Okno::przelacznik},
      {"colophon", "strona_redakcyjna", Okno::przelacznik},
      {"dedykacja", "dedykacja", Okno::tekst_wlaczony},
      {"motto", "motto", Okno::tekst_wlaczony},
      {"motto_autor", "motto_autor", Okno::tekst_wlaczony},
      {"spis", "spis", Okno::wybor, spisy},
      {"spis_tytuly", "spis_tytuly", Okno::teksty},
      {"otwarcie", "otwarcie", Okno::wybor, otwarcia},
      {"ozdobnik", "ozdobnik", Okno::przelacznik},
      {"przerwa_sceny", "przerwa_sceny", Okno::wybor, przerwy_scen},
      {"struktura", "struktura", Okno::struktura},
      {"bez_rozdzialow", "bez_rozdzialow", Okno::przelacznik},
      {"running_head", "pagina", Okno::jak_wyslano},
      {"paper_key", "papier", Okno::jak_wyslano},
      {"binding", "oprawa", Okno::jak_wyslano, oprawy},
      {"cover_stock", "karton", Okno::material},
      {"board_mm", "tektura", Okno::tektura},
  };
  return pola;
}

const std::vector<PoleOkna>& okno_ukladu_pola() {
  static const std::vector<PoleOkna> pola = {
      {"font", "font", Okno::wartosc},
      {"leading", "leading", Okno::liczba},
      {"indent_em", "indent", Okno::liczba},
      {"para_spacing_em", "odstep", Okno::liczba},
      {"size_pt", "stopien", Okno::liczba_auto},
      {"margin_top_mm", "marginesy.gora", Okno::mm_auto},
      {"margin_bottom_mm", "marginesy.dol", Okno::mm_auto},
      {"margin_inner_mm", "marginesy.wew", Okno::mm_auto},
      {"margin_outer_mm", "marginesy.zew", Okno::mm_auto},
      {"heading_font", "font_tytulow", Okno::nazwa},
      {"running_head_align", "pagina_wyrownanie", Okno::wybor_ukladu, wyrownania},
  };
  return pola;
}

namespace {

// Linear scan, first match wins; an unlisted name gives an empty view rather than an error.
std::string_view szukaj(const std::vector<PoleOkna>& k, std::string_view pole) {
  for (const auto& p : k)
    if (p.pole == pole) return p.klucz;
  return {};
}

// The layout's fields the rules pick from the audience and the genre, as the window offers them.
ojson z_regul(const Layout& lay) {
  ojson out = ojson::object();
  // Each name must have a row in both tables: the layout row found is dereferenced at once, and a
  // name without a window key would be filed under an empty key.
  for (const char* pole : {"font", "leading", "indent_em", "para_spacing_em"})
    out[std::string(szukaj(okno_ukladu_pola(), pole))] = util::wartosc_json(*util::pole(layout_pola(), pole), lay);
  return out;
}

// Each option is a pair of value and label, and only the value is kept. An unknown question gives
// an empty list.
std::vector<std::string> opcje_pytania(std::string_view klucz) {
  std::vector<std::string> out;
  for (const auto& q : WIZARD)
    if (q.value("key", "") == klucz)
      for (const auto& o : q.at("opts")) out.push_back(o.at(0).get<std::string>());
  return out;
}

}  // namespace

std::string_view okno_odpowiedzi(std::string_view pole) { return szukaj(okno_odpowiedzi_pola(), pole); }
std::string_view okno_ukladu(std::string_view pole) { return szukaj(okno_ukladu_pola(), pole); }

const ojson& okno_domyslne() {
  static const ojson d = [] {
    const Answers a;
    ojson out = ojson::object();
    for (const auto& p : okno_odpowiedzi_pola()) {
      // The stored name must exist in answers_pola, as the row found is dereferenced directly.
      ojson v = util::wartosc_json(*util::pole(answers_pola(), p.pole), a);
      // The running head left to the layout is the layout's own mode.
      if (v.is_null() && p.pole == "running_head") v = Layout{}.running_head;
      out[std::string(p.klucz)] = v;
    }
    const ojson reguly = z_regul(build_layout(a));
    for (const auto& p : okno_ukladu_pola()) {
      const std::string k(p.klucz);
      // The rules' map is already under window keys ("indent", not "indent_em"), so it can be
      // asked with k. Fields it lacks, such as the size and the margins, stay null.
      ojson v = reguly.contains(k) ? reguly[k] : ojson();
      if (p.jak == Okno::nazwa || p.jak == Okno::wybor_ukladu) v = "";  // "as the layout has it"
      // A dotted key becomes a nested map: "marginesy.gora" is stored as out["marginesy"]["gora"],
      // and the four margins gather in one object.
      if (const auto kropka = k.find('.'); kropka != std::string::npos)
        out[k.substr(0, kropka)][k.substr(kropka + 1)] = v;
      else
        out[k] = v;
    }
    return out;
  }();
  return d;
}

ojson okno_reguly() {
  ojson out = ojson::object();
  for (const auto& odbiorca : opcje_pytania("audience"))
    for (const auto& gatunek : opcje_pytania("genre")) {
      // Fresh answers for every pair, so that only audience and genre differ from the defaults and
      // nothing carries over from the previous round.
      Answers a;
      a.audience = odbiorca;
      a.genre = gatunek;
      out[odbiorca][gatunek] = z_regul(build_layout(a));
    }
  return out;
}

ojson okno_nazwy() {
  ojson odp = ojson::object(), uklad = ojson::object();
  for (const auto& p : okno_odpowiedzi_pola()) odp[std::string(p.pole)] = p.klucz;
  for (const auto& p : okno_ukladu_pola()) uklad[std::string(p.pole)] = p.klucz;
  return ojson{{"odpowiedzi", odp}, {"uklad", uklad}};
}

bool zero_to_domyslna(std::string_view pole) { return pole == "board_mm"; }

std::string sprawdz_odpowiedz(const util::Pole<Answers>& f, double v) {
  // The zero exception comes before the range: a board_mm of 0 passes although its range is 1 to
  // 4, while 0.5 is refused. A field without a range accepts any number.
  if (!f.zakres || (zero_to_domyslna(f.name) && v == 0.0) || f.zakres->contains(v)) return {};
  return util::poza_zakresem(v, *f.zakres, f.miejsce);
}

std::vector<std::string> answers_out_of_range(const Answers& a) {
  std::vector<std::string> out;
  for (const auto& f : answers_pola()) {
    double v = 0.0;
    // The member pointer's type decides: doubles are read as they are, whole numbers widened to
    // double, and rows of other types, or with no member at all, are skipped.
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
