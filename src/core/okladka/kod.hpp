#pragma once
// The book's EAN-13 barcode, drawn for Typst as vector rectangles in pure black ink (K only): a
// barcode of pixels blurs at print resolution. The code field holds the quiet zones, the "ISBN …"
// line above the bars and the thirteen digits under them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/json.hpp"

namespace tarvo::core::okladka::kod {

// Lengths in millimetres at 100 %.
inline constexpr double MODUL_MM = 0.33;
inline constexpr double WYS_KRESEK_MM = 22.85;
inline constexpr int CISZA_L = 11;  // quiet zones, in modules
inline constexpr int CISZA_P = 7;
inline constexpr int STRAZ_DLUZSZA = 5;   // guard bars are longer by this many modules
inline constexpr double SKALA_MIN = 0.8;  // the standard allows up to 200 %; we never go above 100 %
inline constexpr double SKALA_MAX = 1.0;
inline constexpr double MARGINES_GORA_MM = 1.0;  // margin above the ISBN line
inline constexpr double PASMO_ISBN_MM = 3.2;     // band of the ISBN line
inline constexpr double MARGINES_DOL_MM = 0.5;   // margin under the guard bars
inline constexpr const char* K100 = "cmyk(0%, 0%, 0%, 100%)";
inline constexpr const char* BIALY = "cmyk(0%, 0%, 0%, 0%)";

// Number sets A (L), C (R) and B (G) of the digits 0-9, and the parity of digits 2-7 by the first.
extern const std::string ZESTAW_L[10];
extern const std::string ZESTAW_R[10];
extern const std::string ZESTAW_G[10];
extern const std::string PARZYSTOSC[10];

// The 13 digits of the EAN for an ISBN (an ISBN-10 comes back as its ISBN-13); nullopt when the
// text is blank or not a valid ISBN. Never fails.
std::optional<std::string> ean_z_isbn(std::string_view tekst);

// The 95-module pattern ("1" bar, "0" space) of 13 digits.
std::string moduly(std::string_view ean);

// The whole code field (width, height) in mm, each rounded to 3 decimals.
std::pair<double, double> rozmiar_mm(double skala = 1.0);

// Typst source drawing the code field with its top-left corner at (x, y) mm of a page whose
// margins are zero. `isbn_opis` is printed after "ISBN " (escaped; a leading "ISBN" of its own is
// not doubled). `tlo` puts a white field under the whole code. Ends with a line break.
std::string typst_kod(std::string_view ean, std::string_view isbn_opis, double x, double y, double skala = 1.0,
                      bool tlo = true);

// Writes a PDF holding only the code field: {"plik", "mm": [w, h], "ean"}; for a blank or wrong
// ISBN {"blad": …} and nothing is written. The temporary source beside the target is removed in
// every case. Compile and file errors are raised.
util::ojson zapisz_kod_pdf(std::string_view isbn, const std::filesystem::path& plik, double skala = 1.0);
util::ojson zapisz_kod_pdf(std::string_view isbn, const std::filesystem::path& plik, const util::ojson& skala);

inline constexpr const char* BLAD_ISBN = "ISBN jest pusty albo ma błędną sumę kontrolną — kodu nie da się zrobić.";

}  // namespace tarvo::core::okladka::kod
