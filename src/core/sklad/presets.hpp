#pragma once
// The user's answers for one book, the settings records derived from them (layout, protection,
// picture watermark) and the read-only tables that give their vocabulary.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/druk/format.hpp"
#include "core/druk/papiery.hpp"
#include "util/json.hpp"
#include "util/pola.hpp"

namespace tarvo::core {

using util::ojson;

// ---------------------------------------------------------------------------------------------
// Tables (built once, read-only; order is part of every interface)

// Running-head mode -> description.
inline const std::vector<std::pair<std::string, std::string>> RUNNING_HEAD_MODES = {
    {"brak", "bez żywej paginy"},
    {"autor_rozdzial", "parzysta: autor · nieparzysta: tytuł rozdziału"},
    {"tytul_rozdzial", "parzysta: tytuł książki · nieparzysta: tytuł rozdziału"},
    {"autor_tytul", "parzysta: autor · nieparzysta: tytuł książki"},
    {"rozdzial", "tylko tytuł rozdziału, na obu stronach"},
    {"tytul", "tylko tytuł książki, na obu stronach"},
};

// Running-head alignment -> description.
inline const std::vector<std::pair<std::string, std::string>> RUNNING_HEAD_ALIGN = {
    {"zewnatrz", "do zewnętrznej krawędzi (lewa strona w lewo, prawa w prawo)"},
    {"srodek", "wyśrodkowana"},
    {"lewo", "do lewej"},
    {"prawo", "do prawej"},
};

struct BookFont {
  std::string kind;      // "serif" or "sans"
  std::string x_height;  // "niska", "średnia" or "wysoka"
  std::string note;
  bool operator==(const BookFont&) const = default;
};

// The typefaces the window offers.
inline const std::vector<std::pair<std::string, BookFont>> BOOK_FONTS = {
    {"EB Garamond", {"serif", "niska", "klasyczna powieść, ciepła"}},
    {"Crimson Pro", {"serif", "niska", "klasyczna, oszczędna w miejscu"}},
    {"Cormorant Garamond", {"serif", "niska", "elegancka, do większego stopnia"}},
    {"Libertinus Serif", {"serif", "średnia", "klasyczna, bogata w znaki"}},
    {"Vollkorn", {"serif", "średnia", "ciemna, mocna na papierze"}},
    {"Gentium Book Plus", {"serif", "średnia", "spokojna, do długiej lektury"}},
    {"Libre Baskerville", {"serif", "wysoka", "poradniki, duża czytelność"}},
    {"Source Serif 4", {"serif", "średnia", "uniwersalna, bardzo czytelna"}},
    {"Literata", {"serif", "wysoka", "stworzona do czytania książek"}},
    {"Lora", {"serif", "wysoka", "dobra do e-booka i druku"}},
    {"Spectral", {"serif", "średnia", "jasna, nowoczesna klasyka"}},
    {"Alegreya", {"serif", "średnia", "literacka, z charakterem"}},
    {"PT Serif", {"serif", "wysoka", "rzeczowa, dobra do literatury faktu"}},
    {"Noto Serif", {"serif", "wysoka", "neutralna, bardzo pełny zestaw znaków"}},
    {"Merriweather", {"serif", "wysoka", "szeroka, czytelna przy małym stopniu"}},
    {"Source Sans 3", {"sans", "wysoka", "poradniki i podręczniki"}},
    {"Andika", {"sans", "wysoka", "dzieci, nauka czytania"}},
    {"Nunito", {"sans", "wysoka", "dzieci, zaokrąglona"}},
    {"Atkinson Hyperlegible", {"sans", "wysoka", "słabowidzący, senior"}},
    {"New Computer Modern", {"serif", "niska", "wbudowana w silnik, zawsze dostępna"}},
};

// Lookups in the tables above; nullopt / nullptr when the key is not there.
const std::string* running_head_description(std::string_view mode);
bool is_running_head_align(std::string_view align);
const BookFont* book_font(std::string_view family);

// ---------------------------------------------------------------------------------------------
// Picture watermark

struct ImageWatermark {
  std::string path;  // empty: no watermark
  double opacity = 0.12;
  double scale_pct = 55.0;
  double rotation_deg = 0.0;
  std::string position = "srodek";
  bool every_page = true;
  bool first_page_only = false;

  // Accepted file suffixes.
  static inline const std::vector<std::string> SUPPORTED = {".png", ".jpg", ".jpeg", ".webp", ".gif", ".svg"};

  bool active() const { return !path.empty(); }
  // Polish problem messages; empty when inactive or sound. Never opens the file.
  std::vector<std::string> validate() const;

  bool operator==(const ImageWatermark&) const = default;
};

// The record's fields, once: stored names in stored order, command-line options and help.
const std::vector<util::Pole<ImageWatermark>>& image_watermark_pola();
inline const std::vector<std::string> IMAGE_WATERMARK_FIELDS = util::nazwy_pol(image_watermark_pola());

// ---------------------------------------------------------------------------------------------
// Per-copy marking switches

struct Protection {
  bool watermark_visible = false;
  std::string watermark_text = "Egzemplarz dla {buyer} · {code}";
  bool fingerprint_invisible = false;
  bool footer_on_every_page = false;
  bool pdf_no_print = false;

  bool operator==(const Protection&) const = default;
};

const std::vector<util::Pole<Protection>>& protection_pola();
inline const std::vector<std::string> PROTECTION_FIELDS = util::nazwy_pol(protection_pola());

// ---------------------------------------------------------------------------------------------
// Layout: every typographic setting of one typesetting run

using Limit = util::Zakres;

struct Layout {
  std::string trim{DOMYSLNY_FORMAT};
  std::string font = "New Computer Modern";
  double size_pt = 10.5;
  double margin_top_mm = 18.0;
  double margin_bottom_mm = 20.0;
  double margin_inner_mm = 18.0;
  double margin_outer_mm = 14.0;
  bool justify = true;
  bool hyphenate = true;
  long long orphan_widow_lines = 2;
  bool dociaganie = true;
  bool chapter_starts_recto = true;
  std::string running_head = "autor_rozdzial";
  std::string running_head_align = "zewnatrz";
  std::string heading_font;
  bool page_numbers = true;
  double bleed_mm = 0.0;
  bool dropcap = false;
  bool chapter_ornament = false;
  std::string scene_break_glyph = "* * *";
  double leading = 1.42;
  double para_spacing_em = 0.0;
  double indent_em = 1.2;
  bool first_para_indent = false;
  double chapter_space_before_em = 6.0;
  double chapter_space_after_em = 2.2;
  double subhead_space_before_em = 1.6;
  double subhead_space_after_em = 0.9;
  double scene_space_em = 1.1;
  double word_spacing = 1.0;
  double tracking_em = 0.0;

  // Inclusive ranges that user fine-tuning must respect, in the order the wizard lists them; the
  // ranges themselves are the field table's.
  static std::vector<std::pair<std::string, Limit>> limits_in_order();
  static inline const std::vector<std::pair<std::string, Limit>> LIMITS = limits_in_order();

  // Applies the user's fine-tuning (a map from field name to value; null or empty does nothing)
  // in the map's order and returns one Polish message per refused entry. Refused entries leave
  // their field unchanged; the others are applied.
  std::vector<std::string> apply_overrides(const ojson& overrides);

  // Whether apply_overrides would accept this one entry (the pipeline asks before it treats a
  // key of the overrides as a value the user really set).
  static bool override_accepted(std::string_view key, const ojson& value);

  // Column width: trim width minus inner and outer margins (not rounded). Throws NieznanyFormat
  // (an out_of_range) when `trim` is not a key of TRIM_SIZES; so do the two below.
  double text_width_mm() const;
  // Estimated characters per line (an average character is 0.5 em), one decimal.
  double measure_chars() const;
  // Warnings about weak choices, in Polish; empty when nothing is weak.
  std::vector<std::string> audit() const;

  bool operator==(const Layout&) const = default;
};

const std::vector<util::Pole<Layout>>& layout_pola();
inline const std::vector<std::string> LAYOUT_FIELDS = util::nazwy_pol(layout_pola());

const Limit* layout_limit(std::string_view field);

// Inner margin in mm for a page count: the thicker the block, the more room at the spine.
double gutter_for(long long pages);

// ---------------------------------------------------------------------------------------------
// The wizard's answers for one book

struct Answers {
  std::string target = "oba";                     // "druk", "ebook", "oba"
  std::vector<std::string> channel = {"wlasna"};  // "empik", "kdp", "drukarnia", "wlasna"
  std::string genre = "powiesc";                  // "powiesc", "poradnik", "poezja", "dziecieca", "naukowa"
  std::string audience = "dorosly";               // "dorosly", "senior", "dziecko", "mlodziez"
  std::string trim{DOMYSLNY_FORMAT};
  long long pages_estimate = 300;
  bool dialogue_heavy = true;
  bool dropcap = false;
  bool protection = false;
  bool strict_typography = false;
  std::string author;
  std::string title;
  std::string isbn;
  std::string publisher;
  std::string typesetter;
  std::string year;
  std::string rights;
  bool title_page = false;
  bool colophon = false;
  std::string dedykacja;
  std::string motto;
  std::string motto_autor;
  std::string spis = "brak";            // "brak", "poczatek", "koniec"
  ojson spis_tytuly = ojson::object();  // fingerprint -> title (texts)
  std::string otwarcie = "tekst";       // "tekst", "numer", "rzymski", "tytul"
  bool ozdobnik = false;
  std::optional<std::string> przerwa_sceny = "* * *";  // absent means "* * *"
  ojson struktura = ojson::object();                   // fingerprint -> any value
  bool bez_rozdzialow = false;
  std::optional<std::string> running_head;  // absent keeps the derived mode
  ojson overrides = ojson::object();        // Layout field -> value
  ImageWatermark image_watermark;
  std::vector<std::string> targets;
  std::string paper_key{DOMYSLNY_PAPIER};
  std::string binding = "klejona";
  std::string cover_stock = "karton-300";
  double flap_mm = 0.0;
  double board_mm = DOMYSLNA_TEKTURA_MM;
  bool auto_cover = false;
  std::string cover_blurb;
  std::string cover_front_image;
  std::string cover_back_image;
  std::string cover_spread_image;

  bool operator==(const Answers&) const = default;
};

const std::vector<util::Pole<Answers>>& answers_pola();
inline const std::vector<std::string> ANSWERS_FIELDS = util::nazwy_pol(answers_pola());

// ---------------------------------------------------------------------------------------------
// Map forms: every field under its name, in field order. The readers never fail on a stored map
// of the wrong shape: unknown keys are dropped, a missing key or a value of the wrong type takes
// the field's default (an absent optional text may be null).

ojson to_json(const ImageWatermark& w);
ojson to_json(const Protection& p);
ojson to_json(const Layout& lay);
ojson to_json(const Answers& a);  // image_watermark nested as a map of its own fields

ImageWatermark image_watermark_from_json(const ojson& m);
Protection protection_from_json(const ojson& m);
Layout layout_from_json(const ojson& m);
Answers answers_from_json(const ojson& m);

// ---------------------------------------------------------------------------------------------
// How to ask for the answers: the wizard's sixteen questions and the thirteen fine-tuning
// controls, each a map in the documented key order (option pairs as two-element lists).

ojson build_wizard();
ojson build_tunables();
inline const ojson WIZARD = build_wizard();
inline const ojson TUNABLES = build_tunables();

// ---------------------------------------------------------------------------------------------
// Layout from answers

// Derives the layout of a run. Throws std::out_of_range when the answers' trim is unknown.
Layout build_layout(const Answers& a);

Protection build_protection(const Answers& a);

// What was derived and what deserves attention: {layout, żywa_pagina, isbn, znaków_w_wierszu,
// kolumna_mm, uwagi}. Throws std::out_of_range when the layout's trim is unknown.
ojson wizard_summary(const Answers& a, const Layout& lay);

}  // namespace tarvo::core
