#pragma once
// Papers, bindings, boards and cover materials: the read-only tables of print production and
// the user's own paper.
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
  double gramatura = 0.0;  // g/m²
  double volumen = 0.0;    // µm of sheet per g/m²
  bool powlekany = false;
  std::optional<double> grubosc_um;  // the data sheet's sheet thickness; wins when set and not 0
  std::string dla;                   // cover materials: "miekka" or "twarda"; empty otherwise

  // Thickness of one sheet (two pages) in mm, rounded to 4 places.
  double grubosc_mm() const;
  // Total ink limit in per cent for this paper.
  int tac() const;
};

// One kind of binding.
struct Oprawa {
  std::string nazwa;
  double dodatki_mm = 0.0;  // allowance added to the block thickness (glue, sewing, rounding)
  bool twarda = false;      // hard cover: boards are added to the spine
  std::string uwaga;        // note passed on with every spine of this binding; empty: none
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
// Shortest general form with at most six significant digits (2.0 -> "2", 95.5 -> "95.5").
std::string general6(double v);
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
// The paper of the book block unless the user names another.
inline constexpr std::string_view DOMYSLNY_PAPIER = "offset-80";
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
// The board a hard cover gets unless the user names another, in mm.
inline constexpr double DOMYSLNA_TEKTURA_MM = 2.0;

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

}  // namespace tarvo::core
