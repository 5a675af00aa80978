#pragma once
// The cover composition: the cover settings record and what is derived from it (trim, spine,
// layout, barcode place), the cover's Typst source, its compile and PDF/X-3 finishing, the
// printer's file (zapisz), the window's preview with its prepared-graphics cache (podglad) and the
// designer template (szablon).
//
// Threads: nothing here starts a thread. podglad shares a process-wide cache without a lock of its
// own: previews and saves run one at a time (the window holds its cover lock around them).
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/okladka/geometria.hpp"
#include "core/okladka/grafika.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

namespace tarvo::core::okladka {

// The graphic slots; each is also the name of the settings field that holds its path.
inline const std::array<std::string, 4> GRAFIKI = {"rozkladowka", "przod", "tyl", "grzbiet_grafika"};
// 100 % black for everything the program draws itself.
inline constexpr const char* K100 = "cmyk(0%, 0%, 0%, 100%)";
// Length of one crop-mark line.
inline constexpr double ZNACZNIK_MM = 4.0;
// Width of the preview image.
inline constexpr int PODGLAD_SZER_PX = 1400;
// Default distance of the barcode field from the back's right and bottom cut edges.
inline constexpr double KOD_OD_KRAWEDZI_MM = 10.0;
// The largest page count a spine is computed for.
inline constexpr long long MAX_STRON_OKLADKI = 100'000;
// Entry limit of the prepared-graphics cache.
inline constexpr std::size_t _PAMIEC_MAX = 24;

// Everything the user decides about one cover. Field order is the stored map's order.
struct Okladka {
  std::string format = "145x205";
  double szer = 0.0;
  double wys = 0.0;
  long long stron = 300;
  std::string papier = "offset-80";           // a key of PAPERS, or "wlasny"
  util::ojson papier_wlasny = util::ojson::object();   // "gramatura", "volumen", "grubosc_um"
  std::string oprawa = "klejona";
  std::string material;
  double skrzydelko = 0.0;
  double spad = 3.0;
  double tektura = 2.0;
  double zawiniecie = 20.0;
  double rowek = 10.0;
  double naddatek = 3.0;
  double grzbiet_drukarni = 0.0;              // > 0 replaces the computed spine
  std::string rozkladowka;
  std::string przod;
  std::string tyl;
  std::string grzbiet_grafika;
  std::string kolor_tla = "#ffffff";
  util::ojson kadr = util::ojson::object();   // slot -> normalised crop frame {skala, dx, dy}
  std::string isbn;
  bool kod = false;
  double kod_skala = 1.0;
  bool kod_tlo = true;
  std::optional<double> kod_x;                // left edge from the back's left cut edge
  std::optional<double> kod_y;                // bottom edge up from the back's bottom cut edge
  bool znaczniki = true;
  std::string tytul;

  // Reads any value loosely: a value that cannot be used keeps the default; never throws.
  static Okladka from_dict(const util::ojson& d);
  util::ojson as_dict() const;
  // The path of a graphic slot ("" for an unknown name).
  const std::string& sciezka(const std::string& slot) const;

  bool operator==(const Okladka&) const = default;
};

// Trim (width, height): szer × wys when both are positive, else the trim of `format` (145 × 205
// for an unknown name).
std::pair<double, double> _format(const Okladka& o);
// The spine map {"mm", "wyliczony_mm", "blok_mm", "dodatki_mm", "z_drukarni", "papier",
// "kartka_mm", "uwagi"}.
util::ojson grzbiet(const Okladka& o);
// The layout; `gz` a spine map (computed here when null or empty).
Uklad uklad_okladki(const Okladka& o, const util::ojson& gz = nullptr);
// Top-left corner of the barcode field on the page, kept inside the back's safe zone.
std::pair<double, double> pozycja_kodu(const Okladka& o, const Uklad& u);

// ---- settings that make no cover ----

// The longest side of a PDF page: 14,400 pt (200 inches).
inline constexpr double MAX_STRONA_PDF_MM = 5080.0;
// Each side of an own trim (szer × wys).
inline constexpr double FORMAT_MIN_MM = 50.0;
inline constexpr double FORMAT_MAX_MM = 1000.0;

// Settings whose sizes make no physical cover (a negative allowance, a trim of a hair, a page PDF
// cannot hold): thrown by zapisz, podglad and szablon before anything is written.
class BledneUstawienia : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why these settings make no cover, one Polish sentence each; empty when they make one. Lengths a
// binding does not use are not judged. Pure: the command line, the window and the template all ask
// this one function.
std::vector<std::string> sprawdz_okladke(const Okladka& o);
// Throws BledneUstawienia with the reasons of sprawdz_okladke, when there are any.
void wymagaj_okladki(const Okladka& o);
// Why a given artwork path cannot be artwork: a folder or another non-file, a file that cannot be
// read, or one that is neither a picture nor a PDF. A path where nothing is stays unjudged: that
// is a finding of the checks ("Nie ma pliku grafiki"). One Polish sentence per refused slot.
std::vector<std::string> sprawdz_grafiki(const Okladka& o);

// ---- the Typst source ----

// One prepared slot: its field (bleed included) and the prepared graphic.
struct Slot {
  Prost pole;
  Przygotowana graf;
};
// Slot name -> prepared slot, in placing order.
using Grafiki = std::vector<std::pair<std::string, Slot>>;

// The whole cover page as Typst source; `katalog_rel` is the prepared files' folder relative to
// the compile folder ("." for print, "grafiki" for the preview).
std::string _zrodlo(const Okladka& o, const Uklad& u, const Grafiki& grafiki, bool podglad,
                    const std::string& katalog_rel);
std::string _prostokat(const Prost& p, const std::string& wypelnienie);
// `obszar`: where the picture is stretched to inside the field, from the field's top-left.
std::string _obraz(const Prost& p, const std::string& plik, const Prostokat& obszar);
std::string _znaczniki(const Uklad& u);
// A "#rrggbb" text as a Typst CMYK colour through FOGRA39; anything unreadable is white.
std::string _cmyk_z_hex(const util::ojson& hexa);
inline std::string _cmyk_z_hex(const std::string& hexa) { return _cmyk_z_hex(util::ojson(hexa)); }

// ---- compile and PDF/X-3 ----

// Name start of the cover's work folders.
inline constexpr std::string_view ROBOCZY = ".tarvo-okladka-";
// A fresh work folder ROBOCZY + process number + "-…" inside `obok` (created with its parents when
// missing), after the ones killed runs left there are swept; it goes with the object, or with the
// signal that ends the process.
util::WorkFolder _robocze(const std::filesystem::path& obok);
// Writes `src` as okladka.typ in `katalog` and compiles it there (the folder is the compile
// root): to PNG bytes at `png_ppi` when given (rendered from the PDF with MuPDF; no PDF stays),
// else to the PDF `wyjscie`. Typst errors reach the caller.
std::optional<std::string> _kompiluj(const std::string& src, const std::filesystem::path& katalog,
                                     std::optional<double> png_ppi = std::nullopt,
                                     const std::optional<std::filesystem::path>& wyjscie = std::nullopt);
// Moves a finished file over its target (util::place_file), with a Polish error.
void _przenies(const std::filesystem::path& z, const std::filesystem::path& na);
// Millimetres to PDF points.
double _pt(double mm);
// A layout rectangle as a PDF box [left, bottom, right, top] for a page `H` mm high.
std::array<double, 4> ramka(const Prost& p, double H);
// Finishes a compiled one-page cover as PDF/X-3: boxes, one FOGRA39 output intent, no
// transparency groups, identification in Info and XMP, PDF 1.4 without object streams. The file
// is rewritten through a temporary file beside it, so a failure leaves it as compiled.
void _pdfx(const std::filesystem::path& plik, const Uklad& u, const std::string& tytul);

// ---- save, preview and the cache ----

// Slot name -> field, in placing order.
std::vector<std::pair<std::string, Prost>> _pola(const Okladka& o, const Uklad& u);
std::optional<std::pair<double, double>> _netto_pola(const std::string& nazwa, const Uklad& u);
Grafiki _przygotuj(const Okladka& o, const Uklad& u, const std::filesystem::path& katalog, bool podglad = false);
// The checks of a prepared cover (each slot's prepared graphic in the map's order).
util::ojson _wynik_kontroli(const Okladka& o, const Uklad& u, const util::ojson& gz, const Grafiki& grafiki);
// Writes the printer's PDF/X-3 file at `plik`: {"plik", "grzbiet_mm", "rozkladowka_mm",
// "strona_mm", "kontrola", "odrzuci", "rozmiar_kb"}. Check errors never stop the writing; errors of
// composing and writing are thrown after the work folder is gone.
util::ojson zapisz(const Okladka& o, const std::filesystem::path& plik);
// The window's preview in `katalog` (kept between calls): {"png", "uklad", "grzbiet", "kod_mm",
// "kod_poz", "kod_mozliwy", "kontrola", "grafiki"}.
util::ojson podglad(const Okladka& o, const std::filesystem::path& katalog);
// Slot -> {"pole", "obraz", "proporcje", "kadr", "miniatura"}.
util::ojson _do_przeciagania(const Okladka& o, const Uklad& u, const Grafiki& grafiki);
// Forgets the prepared-graphics cache (for tests).
void _wyczysc_pamiec();
std::size_t _rozmiar_pamieci();

// ---- designer template ----

// The template page as Typst source.
std::string _zrodlo_szablonu(const Okladka& o, const Uklad& u, const util::ojson& gz);
// A length on the template: one decimal with a decimal comma, a whole number without it.
std::string _mm_szablonu(double v);
// Pixels at 300 dpi of a length in mm.
long long _px_300dpi(double v);

// Writes the template PDF at `plik_pdf` and its PNG (150 ppi) beside it: {"pdf", "png",
// "px_300dpi", "grzbiet_mm"}.
util::ojson szablon(const Okladka& o, const std::filesystem::path& plik_pdf);

}  // namespace tarvo::core::okladka
