// The preamble of a book's Typst source and the assembly of the whole document.
#include <algorithm>
#include <stdexcept>

#include "core/sklad/rodziny.hpp"
#include "core/sklad/typst_out.hpp"
#include "core/sklad/typst_src.hpp"
#include "core/sklad/typst_src_detail.hpp"
#include "core/znaki/watermark.hpp"
#include "core/sklad/kroje.hpp"
#include "util/number.hpp"
#include "util/text.hpp"

namespace tarvo::core::export_ {

// The body of kap(t) for a family: real small capitals when the face has them, else capitals at
// 84 % of the size.
static std::string _kap(const std::string& rodzina);

namespace {

using util::format_typst;

std::string num(double v) { return format_typst(v); }
std::string num(double v, int places) { return format_typst(v, places); }

// A quoted Typst string.
std::string q(std::string_view text) { return "\"" + esc_str(text) + "\""; }

bool has_visible(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!util::is_space(util::next_cp(text, pos))) return true;
  return false;
}


// The compiler's input carrying paragraph n's correction is WEJSCIE_AKAPITU + n; its value is
// "<tracking in em> <word spacing in %>", the figures a correction always had in the source.
constexpr std::string_view WEJSCIE_AKAPITU = "tarvo-ak-";

// A correctable paragraph: as it is, or with its correction when the plan gives one. float() and
// the units make exactly the values the same figures give written in the source.
const std::string AKAPIT_Z_PLANU =
    "// akapit do dociągania: jego korekta przychodzi jako wejście kompilatora, nie jako zmiana źródła\n"
    "#let ak(nr, tresc) = {\n"
    "  let k = sys.inputs.at(\"" +
    std::string(WEJSCIE_AKAPITU) +
    "\" + str(nr), default: none)\n"
    "  if k == none { tresc } else {\n"
    "    let (t, s) = k.split(\" \")\n"
    "    text(tracking: float(t) * 1em, spacing: float(s) / 100 * 100%, tresc)\n"
    "  }\n"
    "}\n";

}  // namespace

std::map<std::string, std::string> wejscia_planu(const Korekty& korekty, const Layout& lay) {
  std::map<std::string, std::string> out;
  for (const auto& [nr, k] : korekty)
    out[std::string(WEJSCIE_AKAPITU) + std::to_string(nr)] =
        format_typst(lay.tracking_em + k.first, 4) + " " + format_typst(lay.word_spacing * k.second, 1);
  return out;
}

std::string _kap(const std::string& rodzina) {
  return ma_kapitaliki(rodzina) ? "smallcaps(t)" : "text(size: 0.84em, upper(t))";
}

std::string _running_head(const Book& book, const Layout& lay, const std::string& author) {
  const std::string& mode = lay.running_head;
  if (mode.empty() || mode == "brak") return {};
  const std::string title = esc(book.meta.title);
  const std::string who = esc(author.empty() ? book.meta.author : author);
  const std::string chapter =
      "{ let hs = query(selector(heading.where(level: 1)).before(here()))\n"
      "      let ps = query(selector(<tarvo-pagina>).before(here()))\n"
      "      if ps.len() > 0 and hs.len() > 0 and ps.last().location().page() >= hs.last().location().page() { "
      "ps.last().value }\n"
      "      else if hs.len() > 0 { hs.last().body } else { [" +
      title + "] } }";
  const std::string t = "[" + title + "]";
  const std::string w = "[" + who + "]";
  std::string verso = w, recto = chapter;
  if (mode == "tytul_rozdzial")
    verso = t, recto = chapter;
  else if (mode == "autor_tytul")
    verso = w, recto = t;
  else if (mode == "rozdzial")
    verso = chapter, recto = chapter;
  else if (mode == "tytul")
    verso = t, recto = t;

  std::string wyr_verso = "left", wyr_recto = "right";
  const std::string& align = lay.running_head_align;
  if (align == "srodek")
    wyr_verso = wyr_recto = "center";
  else if (align == "lewo")
    wyr_verso = wyr_recto = "left";
  else if (align == "prawo")
    wyr_verso = wyr_recto = "right";

  return "\n  header: context {\n"
         "    let p = here().page()\n"
         "    if p <= 1 or not numeracja.get() or strona_otwarcia(p) or strona_pusta(p) or strona_spisu_konc(p) { "
         "return }\n"
         "    if calc.odd(p) {\n"
         "      let nazwa = " +
         recto +
         "\n"
         "      pagina_w_wierszu(nazwa, " +
         wyr_recto +
         ")\n"
         "    } else {\n"
         "      let nazwa = " +
         verso +
         "\n"
         "      pagina_w_wierszu(nazwa, " +
         wyr_verso +
         ")\n"
         "    }\n"
         "  },";
}

std::string _image_watermark(const ImageWatermark& wm, const std::filesystem::path& image_path, double page_w) {
  std::string anchor;
  if (wm.position == "srodek")
    anchor = "center + horizon";
  else if (wm.position == "gora")
    anchor = "center + top";
  else if (wm.position == "dol")
    anchor = "center + bottom";
  else
    throw std::invalid_argument("Nieznane położenie znaku wodnego: " + wm.position);
  std::string img =
      "image(" + q(image_path.filename().string()) + ", width: " + num(page_w * wm.scale_pct / 100.0, 1) + "mm)";
  if (wm.rotation_deg != 0.0) img = "rotate(" + num(wm.rotation_deg) + "deg, reflow: false, " + img + ")";
  if (wm.first_page_only)
    return "\n  background: context { if here().page() == 1 { place(" + anchor + ", " + img + ") } },";
  return "\n  background: place(" + anchor + ", " + img + "),";
}

namespace {

// What the preamble's parts share, worked out once from the book, the layout and the options.
struct Preambula {
  std::string font_name{};
  std::string fallback{};
  std::string tytulowy{};
  bool kroj_tytulow{};
  TrimSize trim{};
  double bleed{};
  double page_w{};
  double page_h{};
  std::string wm{};
  long long widow_cost{};
  std::string chapter_break{};
  double line_gap{};
  double block_gap{};
  std::string kw{};
  std::string after{};
};

// The generated-file note, small capitals and the document metadata.
void naglowek_dokumentu(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts,
                        const Preambula& p) {
  const auto& font_name = p.font_name;
  const auto& tytulowy = p.tytulowy;
  const auto& kw = p.kw;
  s += "// wygenerowane automatycznie — nie edytuj ręcznie\n";
  s += "// kapitaliki: prawdziwe, gdy krój je ma; inaczej zmniejszone wersaliki (Typst ich nie podrabia)\n";
  s += "#let kap(t) = " + _kap(font_name);
  s += "\n#let kap_tyt(t) = " + _kap(tytulowy.empty() ? font_name : tytulowy);

  s += "\n#set document(\n";
  s += "  title: " + q(book.meta.title) + ",\n";
  s += "  author: " + q(opts.author.empty() ? book.meta.author : opts.author) + ",\n";
  s += "  " + kw + "\n";
  s += ")\n";
}

// The numbering state and the tests for silent pages.
void strony_ciche(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts,
                  const Preambula& p) {
  s += "// Strony „ciche”: otwarcie rozdziału (bez żywej paginy) i strona wstawiona\n";
  s += "// tylko po to, by rozdział zaczął się na nieparzystej (bez paginy i folio).\n";
  s += "// Koniec każdego rozdziału i przedtekstu jest oznaczony <tarvo-koniec>.\n";
  s += std::string("#let numeracja = state(\"tarvo-numeracja\", ") + (book.front_matter.empty() ? "true" : "false") +
       ")\n";
  s += "#let strona_otwarcia(p) = query(heading.where(level: 1)).any(h => h.location().page() == p)\n";
  s += "#let strona_spisu_konc(p) = query(<tarvo-spis>).any(s => s.location().page() <= p)\n";
  s += "#let strona_pusta(p) = {\n";
  s += "  if not (query(heading.where(level: 1)).any(h => h.location().page() == p + 1)\n";
  s += "          or query(<tarvo-spis>).any(s => s.location().page() == p + 1)) { return false }\n";
  s += "  let konce = query(<tarvo-koniec>).map(k => k.location().page()).filter(k => k <= p)\n";
  s += "  konce.len() > 0 and konce.last() < p\n";
  s += "}\n";
}

// The running head fitted to its one line.
void pagina(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts, const Preambula& p) {
  // A running head is one line: a title too long for it is cut after a word and ends with an
  // ellipsis (a trailing one-letter word and punctuation go too); a single word too long is cut
  // between letters.
  s += "#let pagina_tekst(c) = {\n";
  s += "  if type(c) == str { c }\n";
  s += "  else if c.has(\"text\") { pagina_tekst(c.text) }\n";
  s += "  else if c.has(\"children\") { c.children.map(pagina_tekst).fold(\"\", (a, b) => a + b) }\n";
  s += "  else if c.has(\"body\") { pagina_tekst(c.body) }\n";
  s += "  else if c.has(\"child\") { pagina_tekst(c.child) }\n";
  s += "  else if c.func() == [ ].func() or c.func() == h { \" \" }\n";
  s += "  else { \"\" }\n";
  s += "}\n";
  s += "#let pagina_w_wierszu(nazwa, wyr) = layout(obszar => {\n";
  s += "  let styl(t) = text(size: 0.78em, tracking: 0.04em, hyphenate: false, kap(t))\n";
  s += "  let miesci(t) = measure(styl(t)).width <= obszar.width\n";
  s += "  if miesci(nazwa) { return align(wyr, styl(nazwa)) }\n";
  s += "  let slowa = pagina_tekst(nazwa).split(regex(\"[\\s\\u{a0}\\u{202f}]+\")).filter(w => w != \"\")\n";
  s += "  let n = slowa.len() - 1\n";
  s += "  while n >= 1 {\n";
  s += "    let w = slowa.slice(0, n)\n";
  s +=
      "    while w.len() > 1 and w.last().replace(regex(\"\\W\"), \"\").clusters().len() <= 1 { w = w.slice(0, -1) }\n";
  s += "    let t = w.join(\" \").trim(regex(\"[\\s,;:.\\-\\u{2013}\\u{2014}(\\u{201e}\\u{ab}]+\"), at: end) + \"…\"\n";
  s += "    if miesci(t) { return align(wyr, styl(t)) }\n";
  s += "    n -= 1\n";
  s += "  }\n";
  s += "  let znaki = pagina_tekst(nazwa).clusters()\n";
  s += "  let k = znaki.len()\n";
  s += "  let poczatek(k) = znaki.slice(0, k).fold(\"\", (a, b) => a + b) + \"…\"\n";
  s += "  while k > 1 and not miesci(poczatek(k)) { k -= 1 }\n";
  s += "  align(wyr, styl(poczatek(k)))\n";
  s += "})\n";
}

// The page set-up: size, margins, running head, watermark, folios.
void strona(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts, const Preambula& p) {
  const auto& bleed = p.bleed;
  const auto& page_w = p.page_w;
  const auto& page_h = p.page_h;
  const auto& wm = p.wm;
  s += "#set page(\n";
  s += "  width: " + num(page_w) + "mm,\n";
  s += "  height: " + num(page_h) + "mm,\n";
  s += "  margin: (\n";
  s += "    inside: " + num(lay.margin_inner_mm + bleed) + "mm,\n";
  s += "    outside: " + num(lay.margin_outer_mm + bleed) + "mm,\n";
  s += "    top: " + num(lay.margin_top_mm + bleed) + "mm,\n";
  s += "    bottom: " + num(lay.margin_bottom_mm + bleed) + "mm,\n";
  s += "  ),\n";
  s += "  binding: left," + _running_head(book, lay, opts.author) + wm;
  // Page labels follow the folios: the front matter, which prints none, counts in roman figures
  // and the body restarts at 1 (the body switches the numbering).
  s += std::string("\n  numbering: ") +
       (!lay.page_numbers           ? "none"
        : book.front_matter.empty() ? "\"1\""
                                    : "\"i\"") +
       ",\n";
  s += "  number-align: center + bottom,\n";
  s += "  footer: context {\n";
  s += "    // folio tylko w części z numeracją i nigdy na stronie wstawionej dla parzystości\n";
  s += "    let p = here().page()\n";
  s += std::string("    if not ") + (lay.page_numbers ? "true" : "false") +
       " or not numeracja.get() or strona_pusta(p) or strona_spisu_konc(p) { return }\n";
  s += "    align(center, counter(page).display(\"1\"))\n";
  s += "  },\n";
  s += ")\n";
}

// Text and paragraph rules, footnote entries.
void tekst_i_akapity(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts,
                     const Preambula& p) {
  const auto& font_name = p.font_name;
  const auto& fallback = p.fallback;
  const auto& widow_cost = p.widow_cost;
  const auto& line_gap = p.line_gap;
  const auto& block_gap = p.block_gap;
  s += "#set text(\n";
  s += "  lang: \"pl\",\n";
  s += "  region: \"PL\",\n";
  // The carrier family draws the invisible copy marks as glyphs of no width, so they reach the
  // PDF's text layer; Typst drops zero-width characters themselves.
  s += "  font: (" + q(font_name) + ", " + q(fallback) + ", " + q(std::string(FONT_NOSNIKA)) + "),\n";
  s += "  size: " + num(lay.size_pt) + "pt,\n";
  s += std::string("  hyphenate: ") + (lay.hyphenate ? "true" : "false") + ",\n";
  s += "  spacing: " + num(lay.word_spacing * 100, 1) + "%,\n";
  s += "  tracking: " + num(lay.tracking_em) + "em,\n";
  // A line's box runs from one em above the baseline to the baseline, so the paragraph's leading
  // (the gap between boxes) plus one em is the distance from baseline to baseline.
  s += "  top-edge: 1em,\n";
  s += "  bottom-edge: \"baseline\",\n";
  s += "  costs: (hyphenation: 60%, runt: 250%, widow: " + std::to_string(widow_cost) +
       "%, orphan: " + std::to_string(widow_cost) + "%),\n";
  s += ")\n";

  s += "#set par(\n";
  s += std::string("  justify: ") + (lay.justify ? "true" : "false") + ",\n";
  s += "  // jak w programach do składu: odstępy między wyrazami w wąskich granicach, resztę wiersza wyrównuje\n";
  s += "  // minimalna zmiana światła między literami (łamaczka o przykładzie: „za luźny wers”)\n";
  s += "  justification-limits: (spacing: (min: 85%, max: 120%), tracking: (min: -0.02em, max: 0.025em)),\n";
  s += "  leading: " + num(line_gap) + "em,\n";
  s += "  spacing: " + num(block_gap) + "em,\n";
  s += "  first-line-indent: (amount: " + num(lay.indent_em) +
       "em, all: " + (lay.first_para_indent ? "true" : "false") + "),\n";
  s += "  linebreaks: \"optimized\",\n";
  s += ")\n";
  s += "#set heading(numbering: none)\n";
  // Typst sets footnotes with a leading of its own; they keep the book's, at their own size.
  s += "#show footnote.entry: set par(leading: " + num(line_gap) + "em)\n";
  // The note's number stands apart from its text, as in the manuscript's footnotes.
  s += "#show footnote.entry: it => {\n";
  s += "  let nr = numbering(it.note.numbering, ..counter(footnote).at(it.note.location()))\n";
  s += "  [#h(it.indent)#link(it.note.location(), super(nr))#h(0.3em)#it.note.body]\n";
  s += "}\n";
}

// A contents entry.
void pozycja_spisu(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts,
                   const Preambula& p) {
  // A contents entry: never hyphenated, its wrapped lines under the title's first word, the page
  // number at the end of its last line after a leader, in a strip kept free of the title's lines.
  s += "#let pozycja_spisu(numer, tytul, cel) = context {\n";
  s += "  let pas = 2.6em\n";
  s += "  let odstep = 0.35em\n";
  s += "  let wiszace = if numer == none { 0pt } else { measure([#numer#h(odstep)]).width }\n";
  s += "  let strona = if query(cel).len() > 0 { str(counter(page).at(cel).first()) } else { \"\" }\n";
  s += "  let kropki = repeat(gap: 0.3em)[.]\n";
  s += "  block(width: 100%, inset: (right: pas), par(first-line-indent: 0em, justify: false, hanging-indent: "
       "wiszace,\n";
  s += "    text(hyphenate: false)[#if numer != none [#numer#h(odstep)]#tytul~#box(width: 1fr, "
       "kropki)#h(0.3em)#box(width: 0pt, box(width: pas)[#box(width: 1fr, kropki)#h(0.3em)#strona])]))\n";
  s += "}\n";
}

// The chapter ornament, headings and subtitles.
void tytuly(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts, const Preambula& p) {
  const auto& font_name = p.font_name;
  const auto& fallback = p.fallback;
  const auto& tytulowy = p.tytulowy;
  const auto& kroj_tytulow = p.kroj_tytulow;
  const auto& chapter_break = p.chapter_break;
  const auto& after = p.after;

  // A soft line break of a title: a break where it is set, the parts' separator in the running
  // head, the bookmark and the contents.
  s += "#show <tarvo-miekki>: linebreak()\n";
  // A block that takes whole lines of the body: its height, and the gap after it, make up a whole
  // number of line steps, so the lines after it stay on the same grid as every other page's and a
  // page with a heading or an ornament ends where the others do.
  // The step and the gap are the body's, in points: inside a heading an em is the heading's.
  const std::string krok = num(lay.size_pt * (1 + p.line_gap), 4) + "pt";
  const std::string odstep = num(lay.size_pt * p.block_gap, 4) + "pt";
  s += "#let krok_siatki = " + krok + "\n";
  s += "#let odstep_siatki = " + odstep + "\n";
  // A heading keeps the paragraphs' gap below it, not a spacing of its own.
  s += "#show heading: set block(above: 0pt, below: odstep_siatki)\n";
  s += "#let na_siatke(tresc) = layout(miejsce => {\n";
  s += "  let wierszy = calc.ceil((measure(tresc, width: miejsce.width).height + odstep_siatki) / krok_siatki - 0.01)\n";
  s += "  block(width: 100%, height: calc.max(1, wierszy) * krok_siatki - odstep_siatki, tresc)\n";
  s += "})\n";
  if (lay.chapter_ornament)
    s += "#let ozdobnik() = na_siatke(block(width: 100%, { v(-" + num(lay.chapter_space_after_em * 0.45, 2) +
         "em); align(center, line(length: 14mm, stroke: 0.5pt)); v(" + num(lay.chapter_space_after_em * 0.6, 2) +
         "em) }))\n";
  s += "#show heading.where(level: 1): it => {\n";
  s += "  " + chapter_break + "\n";
  s += "  // całość w bloku: inaczej Typst bierze odstępy za część akapitu i wcina pierwszy akapit rozdziału\n";
  s += "  na_siatke(block(width: 100%, {\n";
  s += "    // tytuł to wiersze środkowane: bez justowania i bez przenoszenia\n";
  s += "    set par(justify: false)\n";
  s += "    set text(hyphenate: false)\n";
  s += "    v(" + num(lay.chapter_space_before_em) + "em)\n";
  s += "    align(center, text(size: 1.45em, weight: \"regular\", tracking: 0.08em, kap_tyt(it.body)))\n";
  s += "    v(" + after + "em)\n";
  s += "  }))\n";
  s += "}\n";
  s += "// tytuł rozdziału stojący pod numerem (np. „Rozdział 1” i pod nim „Lalka”)\n";
  if (kroj_tytulow)
    s += "#show heading: set text(font: (" + q(tytulowy) + ", " + q(font_name) + ", " + q(fallback) + "))\n";

  s += "#let podtytul(t) = na_siatke(block(width: 100%, {\n";
  s += "  set par(justify: false)\n";
  s += "  set text(hyphenate: false)\n";
  s += "  v(-" + num(lay.chapter_space_after_em * 0.55, 2) + "em)\n";
  s += "  align(center, text(size: 1.25em, style: \"italic\"" +
       (kroj_tytulow ? ", font: (" + q(tytulowy) + ", " + q(font_name) + ")" : std::string()) + ")[#t])\n";
  s += "  v(" + num(lay.chapter_space_after_em * 0.7, 2) + "em)\n";
  s += "}))\n";

  s += "#show heading.where(level: 2): it => na_siatke(block(width: 100%, {\n";
  s += "  set par(justify: false)\n";
  s += "  set text(hyphenate: false)\n";
  s += "  v(" + num(lay.subhead_space_before_em) + "em)\n";
  s += "  align(center, text(size: 1.1em, weight: \"regular\", it.body))\n";
  s += "  v(" + num(lay.subhead_space_after_em) + "em)\n";
  s += "}))\n";
  s += "\n";
}

// The functions blocks call: scene break, drop cap, a correctable paragraph.
void funkcje_blokow(std::string& s, const Book& book, const Layout& lay, const PreambleOptions& opts,
                    const Preambula& p) {
  // A scene break: its glyph between equal spaces near the set ones, so that from the line before
  // it to the line after it is a whole number of line steps and the lines after it stay on the grid.
  s += "// przerwa scenowa\n";
  s += "#let scene() = context {\n";
  s += "  let srodek = " +
       (has_visible(lay.scene_break_glyph) ? "align(center, text(tracking: 0.5em)[" + esc(lay.scene_break_glyph) + "])"
                                           : std::string("v(1.2em)")) +
       "\n";
  s += "  let m = measure(srodek).height\n";
  s += "  let reszta = 2 * odstep_siatki + m + 1em.to-absolute()\n";
  s += "  let cale = reszta + 2 * " + num(lay.scene_space_em) + "em.to-absolute()\n";
  s += "  let k = calc.max(2, calc.round(cale / krok_siatki), calc.ceil(reszta / krok_siatki - 0.01))\n";
  s += "  let v0 = (k * krok_siatki - reszta) / 2\n";
  s += "  block(width: 100%, { v(v0); srodek; v(v0) })\n";
  s += "}\n";
  s += "\n";

  s += "// inicjał: wersalik podniesiony (wpuszczony wymaga pakietu zewnętrznego)\n";
  s += "#let inicjal(letter, rest) = {\n";
  s += "  box(baseline: 0.22em, text(size: 2.6em, weight: \"regular\", letter))\n";
  s += "  h(0.06em)\n";
  s += "  rest\n";
  s += "}\n";
  s += AKAPIT_Z_PLANU;
}

}  // namespace

std::string _preamble(const Book& book, const Layout& lay, const PreambleOptions& opts) {
  Preambula p;
  p.font_name = opts.font_name.empty() ? lay.font : opts.font_name;
  p.fallback = opts.fallback_font.empty() ? ZAPASOWY : opts.fallback_font;
  p.tytulowy = lay.heading_font.empty() ? std::string() : resolve_font(lay.heading_font, p.font_name).first;
  p.kroj_tytulow = !p.tytulowy.empty() && p.tytulowy != p.font_name;
  p.trim = Trim(lay.trim).size();
  p.bleed = lay.bleed_mm;
  p.page_w = p.trim.width_mm + 2 * p.bleed;
  p.page_h = p.trim.height_mm + 2 * p.bleed;

  if (opts.image_watermark && opts.image_path) {
    p.wm = _image_watermark(*opts.image_watermark, *opts.image_path, p.page_w);
  } else if (!opts.watermark.empty()) {
    p.wm =
        "\n  background: place(\n"
        "    center + horizon,\n"
        "    rotate(-30deg, reflow: false, box(\n"
        "      width: " +
        num((p.trim.width_mm - lay.margin_inner_mm - lay.margin_outer_mm) * 1.35, 1) +
        "mm,\n"
        "      text(\n"
        "        size: 15pt, fill: luma(86%), weight: \"regular\", hyphenate: false,\n"
        "        tracking: 0.05em,\n"
        "      )[#align(center)[" +
        esc(opts.watermark) +
        "]]\n"
        "    ))\n"
        "  ),";
  }

  p.widow_cost = lay.dociaganie ? 0 : 100 + 150 * lay.orphan_widow_lines;
  p.chapter_break = lay.chapter_starts_recto ? "pagebreak(to: \"odd\", weak: true)" : "pagebreak(weak: true)";
  p.line_gap = util::round_half_even(std::max(0.0, lay.leading - 1.0), 3);
  p.block_gap = util::round_half_even(p.line_gap + lay.para_spacing_em, 3);
  std::vector<std::string> keywords;
  if (!book.meta.isbn.empty()) keywords.push_back(q("ISBN " + book.meta.isbn));
  if (!book.meta.publisher.empty()) keywords.push_back(q(book.meta.publisher));
  p.kw = keywords.empty() ? std::string() : "keywords: (" + util::join(keywords, ", ") + "),";
  p.after = num(lay.chapter_space_after_em);

  std::string s;
  s.reserve(8192);
  naglowek_dokumentu(s, book, lay, opts, p);
  strony_ciche(s, book, lay, opts, p);
  pagina(s, book, lay, opts, p);
  strona(s, book, lay, opts, p);
  tekst_i_akapity(s, book, lay, opts, p);
  pozycja_spisu(s, book, lay, opts, p);
  tytuly(s, book, lay, opts, p);
  funkcje_blokow(s, book, lay, opts, p);
  return s;
}

std::string build_typst_source(const Book& book, const Layout& lay, const SourceOptions& opts) {
  const std::string do_prawej = lay.chapter_starts_recto ? ", to: \"odd\"" : "";
  const std::string page_break = "#pagebreak(weak: true" + do_prawej + ")\n";
  std::vector<std::string> parts;
  parts.reserve(book.front_matter.size() + book.back_matter.size() + 64);

  PreambleOptions pre;
  pre.watermark = opts.watermark;
  pre.font_name = opts.font_name;
  pre.author = opts.author;
  pre.image_watermark = opts.image_watermark;
  pre.image_path = opts.image_path;
  parts.push_back(_preamble(book, lay, pre));
  auto render = [&](const Block& b, bool first) {
    auto plik = opts.obrazy.find(&b);
    return _render_block(b, lay, first, std::nullopt, plik == opts.obrazy.end() ? std::string_view() : plik->second);
  };

  if (!book.front_matter.empty()) {
    const Block* prev = nullptr;
    for (const Block& b : book.front_matter) {
      auto is = [](const Block* x, std::initializer_list<BlockType> kinds) {
        return x && std::find(kinds.begin(), kinds.end(), x->type) != kinds.end();
      };
      if (is(prev, {BlockType::TITLE_PAGE}) && b.type == BlockType::COLOPHON)
        parts.push_back("#pagebreak(weak: true)\n");
      else if (is(prev, {BlockType::TITLE_PAGE, BlockType::COLOPHON, BlockType::DEDYKACJA, BlockType::MOTTO,
                         BlockType::SPIS}))
        parts.push_back(page_break);
      else if (prev && is(&b, {BlockType::DEDYKACJA, BlockType::MOTTO, BlockType::SPIS}))
        parts.push_back(page_break);
      parts.push_back(render(b, false));
      prev = &b;
    }
    parts.push_back("#metadata(none) <tarvo-koniec>\n" + page_break +
                    (lay.page_numbers ? "#set page(numbering: \"1\")\n" : "") +
                    "#counter(page).update(1)\n#numeracja.update(true)\n");
  }

  // Every correctable paragraph is written once in the same form, whatever line fitting plans:
  // its correction comes as the compiler's input, so the source of every compile stays the same
  // and Typst lays out again only what a correction changes.
  int nr_akapitu = 0;
  for (const Chapter& ch : book.chapters) {
    bool body_started = false;
    for (const Block& b : ch.blocks) {
      const bool first = !body_started && (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE);
      std::string markup = render(b, first);
      if (akapit_do_korekty(b)) {
        const int nr = nr_akapitu++;
        if (!markup.empty() && markup.back() == '\n') markup.pop_back();
        // Where paragraphs stand apart, one of lines ended by hand is a stanza, the unit of its
        // page ends: Typst keeps a line of it from standing alone at a page's top or foot, which
        // line fitting cannot do for lines that no correction re-breaks. Pages end ragged there.
        if (lay.para_spacing_em > 0 && b.text.find('\n') != std::string::npos)
          markup = "#text(costs: (widow: 100%, orphan: 100%))[" + markup + "]";
        markup = "#ak(" + std::to_string(nr) + ")[" + markup + "];\n";
      }
      parts.push_back(std::move(markup));
      if (first) body_started = true;
    }
    parts.push_back("#metadata(none) <tarvo-koniec>\n");
  }

  for (const Block& b : book.back_matter) {
    if (b.type == BlockType::SPIS)
      parts.push_back(page_break + "#numeracja.update(false)\n#metadata(none) <tarvo-spis>\n");
    parts.push_back(render(b, false));
  }

  std::size_t total = parts.size();
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

std::vector<UstawienieAkapitu> ustawienia_akapitow(const Book& book, const Layout& lay) {
  std::vector<UstawienieAkapitu> out;
  const bool wciecie = lay.indent_em > 0;
  for (const Chapter& ch : book.chapters) {
    bool body_started = false;
    bool po_akapicie = false;  // the last block that set anything was a paragraph
    for (const Block& b : ch.blocks) {
      const bool first = !body_started && (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE);
      if (first) body_started = true;
      const bool akapit =
          (b.type == BlockType::PARAGRAPH || b.type == BlockType::DIALOGUE) && !ustawione(b.meta, "przedtekst");
      if (akapit_do_korekty(b)) out.push_back({first, wciecie && (lay.first_para_indent || po_akapicie)});
      // A blank paragraph sets nothing and leaves the run of paragraphs as it was.
      if (akapit && pusty_tekst(b.text)) continue;
      po_akapicie = akapit;
    }
  }
  return out;
}

}  // namespace tarvo::core::export_
