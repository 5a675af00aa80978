#pragma once
// The cover settings record and what is derived from it: trim, spine, layout, barcode place.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/druk/format.hpp"
#include "core/druk/papiery.hpp"
#include "core/okladka/geometria.hpp"
#include "util/json.hpp"
#include "util/pola.hpp"

namespace tarvo::core::okladka {

// The graphic slots; each is also the name of the settings field that holds its path.
inline const std::array<std::string, 4> GRAFIKI = {"rozkladowka", "przod", "tyl", "grzbiet_grafika"};
// Default distance of the barcode field from the back's right and bottom cut edges.
inline constexpr double KOD_OD_KRAWEDZI_MM = 10.0;
// The largest page count a spine is computed for.
inline constexpr long long MAX_STRON_OKLADKI = 100'000;
// Everything the user decides about one cover. Field order is the stored map's order.
struct Okladka {
  std::string format{DOMYSLNY_FORMAT};
  double szer = 0.0;
  double wys = 0.0;
  long long stron = 300;
  std::string papier{DOMYSLNY_PAPIER};                // a key of PAPERS, or "wlasny"
  util::ojson papier_wlasny = util::ojson::object();  // "gramatura", "volumen", "grubosc_um"
  std::string oprawa = "klejona";
  std::string material;
  double skrzydelko = 0.0;
  double spad = 3.0;
  double tektura = DOMYSLNA_TEKTURA_MM;
  double zawiniecie = 20.0;
  double rowek = 10.0;
  double naddatek = 3.0;
  double grzbiet_drukarni = 0.0;  // > 0 replaces the computed spine
  std::string rozkladowka;
  std::string przod;
  std::string tyl;
  std::string grzbiet_grafika;
  std::string kolor_tla = "#ffffff";
  util::ojson kadr = util::ojson::object();  // slot -> normalised crop frame {skala, dx, dy}
  std::string isbn;
  bool kod = false;
  double kod_skala = 1.0;
  bool kod_tlo = true;
  std::optional<double> kod_x;  // left edge from the back's left cut edge
  std::optional<double> kod_y;  // bottom edge up from the back's bottom cut edge
  bool znaczniki = true;
  std::string tytul;
  std::string jezyk = "pl";  // the book's language (a two- or three-letter code)

  // Reads any value loosely: a value that cannot be used keeps the default; never throws.
  static Okladka from_dict(const util::ojson& d);
  util::ojson as_dict() const;
  // The path of a graphic slot ("" for an unknown name).
  const std::string& sciezka(const std::string& slot) const;

  bool operator==(const Okladka&) const = default;
};

// The record's fields in stored order: name, member, limits, command-line option and help. The
// stored map is read loosely (numbers as text and the like).
const std::vector<util::Pole<Okladka>>& okladka_pola();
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

}  // namespace tarvo::core::okladka
