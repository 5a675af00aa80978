#pragma once
// Print production: papers, bindings and cover materials, the spine and mass of the printed book,
// page boxes, conversion to PDF/X-3 and the preflight check of a finished PDF.
#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core {

// ---------------------------------------------------------------------------------------------
// Papers, bindings, boards and cover materials

// One paper: a sheet of the book block or a cover material.
struct Paper {
  std::string nazwa;
  double gramatura = 0.0;                // g/m²
  double volumen = 0.0;                  // µm of sheet per g/m²
  bool powlekany = false;
  std::optional<double> grubosc_um;      // the data sheet's sheet thickness; wins when set and not 0
  std::string dla;                       // cover materials: "miekka" or "twarda"; empty otherwise

  // Thickness of one sheet (two pages) in mm, rounded to 4 places.
  double grubosc_mm() const;
  // Total ink limit in per cent for this paper.
  int tac() const;
};

// One kind of binding.
struct Oprawa {
  std::string nazwa;
  double dodatki_mm = 0.0;   // allowance added to the block thickness (glue, sewing, rounding)
  bool twarda = false;       // hard cover: boards are added to the spine
  std::string uwaga;         // note passed on with every spine of this binding; empty: none
};

// An immutable table in a fixed order (the order lists are shown in and the sorting tie-break).
template <class V>
class Tabela {
 public:
  using Entry = std::pair<std::string, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  explicit Tabela(std::vector<Entry> entries) : entries_(std::move(entries)) {
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
  // Throws std::out_of_range for an unknown key.
  const V& at(std::string_view key) const {
    if (const V* v = find(key)) return *v;
    throw std::out_of_range("Nieznany klucz: " + std::string(key));
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return index_.find(key) != index_.end(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
  }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

namespace detail {
const Tabela<Paper>& papers_table();
const Tabela<int>& tac_limits_table();
const Tabela<Oprawa>& oprawy_table();
const Tabela<std::string>& bindings_table();
const Tabela<Paper>& cover_stocks_table();
const Tabela<std::string>& domyslny_material_table();

// A module constant that builds its table on first use, so it is safe to read from any other
// static initialiser and from any thread.
template <class V, const Tabela<V>& (*Get)()>
struct StalaTabela {
  const Tabela<V>& operator*() const { return Get(); }
  const Tabela<V>* operator->() const { return &Get(); }
  operator const Tabela<V>&() const { return Get(); }
  const V& at(std::string_view key) const { return Get().at(key); }
  const V* find(std::string_view key) const { return Get().find(key); }
  bool contains(std::string_view key) const { return Get().contains(key); }
  std::size_t size() const { return Get().size(); }
  auto begin() const { return Get().begin(); }
  auto end() const { return Get().end(); }
  const auto& operator[](std::size_t i) const { return Get()[i]; }
  std::vector<std::string> keys() const { return Get().keys(); }
};
}  // namespace detail

// Paper key -> paper: 8 fixed papers, then 34 papers from mills' data sheets.
inline constexpr detail::StalaTabela<Paper, &detail::papers_table> PAPERS{};
// "powlekany" -> 330, "niepowlekany" -> 300.
inline constexpr detail::StalaTabela<int, &detail::tac_limits_table> TAC_LIMITS{};
// Binding key -> binding; "klejona" is the default binding.
inline constexpr detail::StalaTabela<Oprawa, &detail::oprawy_table> OPRAWY{};
// Binding key -> display name ("oprawa " + nazwa).
inline constexpr detail::StalaTabela<std::string, &detail::bindings_table> BINDINGS{};
// Material key -> cover material: 19 soft-cover materials, then 7 hard-cover coverings.
inline constexpr detail::StalaTabela<Paper, &detail::cover_stocks_table> COVER_STOCKS{};
// "miekka" -> "karton-300", "twarda" -> "okleina-kreda-150".
inline constexpr detail::StalaTabela<std::string, &detail::domyslny_material_table> DOMYSLNY_MATERIAL{};
// Board thicknesses offered for hard covers, in mm.
inline constexpr std::array<double, 4> TEKTURY_MM{1.5, 2.0, 2.5, 3.0};

// A paper from the user's own figures. Each argument may be null, a number or a text spelling a
// number (absent, empty text and 0 count as 0). Throws std::invalid_argument with a Polish
// message when a value is not a number or the figures are out of range.
Paper wlasny_papier(const util::ojson& gramatura = 0, const util::ojson& volumen = nullptr,
                    const util::ojson& grubosc_um = nullptr);

// True for a key of OPRAWY whose binding is a hard cover; false otherwise (unknown keys included).
bool twarda(std::string_view oprawa);
// Keys of COVER_STOCKS meant for this binding's kind of cover, in table order.
std::vector<std::string> materialy(std::string_view oprawa);
// `klucz` when it fits the binding, else the binding's default material.
std::string material_dla(std::string_view oprawa, std::string_view klucz);

// ---------------------------------------------------------------------------------------------
// Spine width, book body and paper comparison

struct SpineResult {
  double mm = 0.0;            // spine width, rounded to 2 places (from the unrounded sum)
  double blok_mm = 0.0;       // block thickness, rounded to 2 places
  double dodatki_mm = 0.0;    // binding allowance plus boards, rounded to 2 places
  long long kartek = 0;       // sheets of the block, after an odd page count was raised to even
  std::vector<std::string> uwagi;
};

struct BookBody {
  long long stron = 0;        // page count raised to even
  double szerokosc_mm = 0.0;
  double wysokosc_mm = 0.0;
  double grzbiet_mm = 0.0;
  double masa_bloku_g = 0.0;  // not rounded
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
                        double board_mm = 2.0);

// `cover` none means COVER_STOCKS "karton-300" whatever the binding.
BookBody book_body(long long pages, double trim_w, double trim_h, const Paper& paper,
                   std::string_view binding = "klejona", const std::optional<Paper>& cover = std::nullopt,
                   double flap_mm = 0.0, double board_mm = 2.0);

// One row per paper of PAPERS ("klucz", "papier", "kartka_mm", "grzbiet_mm", "masa_g"), thinnest
// spine first; equal spines keep the table order.
std::vector<util::ojson> compare_papers(long long pages, double trim_w, double trim_h,
                                        std::string_view binding = "klejona", double board_mm = 2.0);

// ---------------------------------------------------------------------------------------------
// Page boxes and PDF/X-3

// System places of the FOGRA39 profile, looked at after the program's own zasoby/icc.
inline constexpr std::array<std::string_view, 2> ICC_CANDIDATES{
    "/usr/share/texlive/texmf-dist/tex/generic/colorprofiles/FOGRA39L_coated.icc",
    "/usr/share/color/icc/FOGRA39L_coated.icc",
};

// Marks on every page the trim box (the MediaBox shrunk by the bleed on each side) and the bleed
// and crop boxes (the MediaBox). Writes `out` when given and not empty, else rewrites `pdf` (always
// through a temporary file renamed on success). Answers {"ok", "trimbox_mm", "spad_mm"} ("trimbox_mm"
// of the last page; absent for a document without pages) or {"ok": false, "błąd"} when the bleed is
// negative or does not fit a page, and then nothing is written; errors of the PDF library (missing
// or damaged file, failed save) are thrown.
util::ojson set_boxes(const std::filesystem::path& pdf, double bleed_mm,
                      const std::optional<std::filesystem::path>& out = std::nullopt);

// Converts `src` to a CMYK PDF/X-3 file at `out` through Ghostscript with the FOGRA39 output
// intent, then (bleed not 0) sets the boxes. Answers {"plik", "standard", "profil", "trimbox",
// "spad_mm", "rozmiar_kb"} or {"plik": null, "błąd"}. Throws when Ghostscript exceeds its time
// limit and when the definition file cannot be written (the output's folder does not exist).
util::ojson to_pdfx(const std::filesystem::path& src, const std::filesystem::path& out,
                    const std::string& title = "", const std::string& condition = "FOGRA39",
                    double bleed_mm = 0.0);

// Writes `src` to `dst` with every ICC-based grey of its content (text, rules, fills) made
// DeviceGray; pictures keep their colour spaces. False, and nothing written, when the file has no
// such grey or cannot be read.
bool _grey_as_device_grey(const std::filesystem::path& src, const std::filesystem::path& dst);

// The output profile: zasoby/icc/FOGRA39L_coated.icc of the program, else the first of
// ICC_CANDIDATES that exists, else none.
std::optional<std::filesystem::path> _icc();

// The PostScript definitions Ghostscript reads before the PDF: document information (title,
// PDF/X version, trapping) and the output intent with the embedded profile.
std::string _pdfx_definition(const std::filesystem::path& icc, const std::string& title,
                             const std::string& condition);

// ---------------------------------------------------------------------------------------------
// Colour spaces and preflight

// Colour-space names (without the slash) used on the first `max_pages` pages: from colour-space,
// image, shading and pattern resources (form XObjects followed), and from the colour operators of
// the content streams. An ICC-based space also gives "ICCBasedGray", "ICCBasedRGB" or
// "ICCBasedCMYK" by its number of components. Throws when the file cannot be opened as a PDF.
std::set<std::string> _color_spaces(const std::filesystem::path& pdf, int max_pages = 20);

// The printer's check of a finished PDF: {"plik", "problemy", "ostrzeżenia", "informacje",
// "gotowy"}; a missing file answers one problem and no "gotowy". Throws when the file exists but
// cannot be read or opened as a PDF.
util::ojson preflight(const std::filesystem::path& pdf, double expect_bleed_mm = 3.0);

}  // namespace tarvo::core
