#pragma once
// Field tables: a settings record described once — each field's stored name, member, limits,
// command-line option and help — from which the map form (stored JSON, the window's values) is read
// and written and the command line's options are made. The default of a field is the record's own
// default member initialiser, so it is written in one place only.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace tarvo::util {

// An inclusive range a number must lie in.
struct Zakres {
  double lowest = 0.0;
  double highest = 0.0;
  bool contains(double v) const { return std::isfinite(v) && v >= lowest && v <= highest; }
};

// How a map member is kept: any map, or a map whose values are texts (others dropped).
enum class Mapa { dowolna, teksty };

// How a stored value is read. Strictly: a value of the wrong type keeps the default. Loosely, for
// records whose stored maps come from hand-edited files and forms: a number may be spelled as text
// (a decimal point, no comma), a yes/no is the value's truth, an empty value is 0 or unset, a
// whole number is truncated and saturates, and any scalar reads as text.
enum class Czytanie { scisle, luzne };

template <class R>
struct Pole {
  using Member = std::variant<std::monostate, std::string R::*, double R::*, long long R::*, bool R::*,
                              std::vector<std::string> R::*, std::optional<std::string> R::*, ojson R::*,
                              std::optional<double> R::*>;
  std::string_view name;
  Member member;
  std::optional<Zakres> zakres = std::nullopt;  // numbers only
  std::string_view opcja = {};                  // command-line option ("--tektura"); empty: none
  std::string_view pomoc = {};                  // its help text
  std::string_view miejsce = {};                // the help's placeholder for its value ("mm")
  Mapa mapa = Mapa::dowolna;                    // map members only
  // A nested record (no member above): its map form and its reading from the stored map.
  ojson (*zapis)(const R&) = nullptr;
  void (*odczyt)(R&, const ojson& stored) = nullptr;
  Czytanie czytanie = Czytanie::scisle;
};

namespace detail {

inline ojson teksty_json(const std::vector<std::string>& v) {
  ojson out = ojson::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

inline std::vector<std::string> get_teksty(const ojson& m, std::string_view key, std::vector<std::string> def) {
  if (!m.is_object()) return def;
  auto it = m.find(std::string(key));
  if (it == m.end() || !it->is_array()) return def;
  std::vector<std::string> out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// An absent key keeps the default; null is "not set"; a value of another type keeps the default.
inline std::optional<std::string> get_opt_tekst(const ojson& m, std::string_view key, std::optional<std::string> def) {
  if (!m.is_object()) return def;
  auto it = m.find(std::string(key));
  if (it == m.end()) return def;
  if (it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return def;
}

inline std::optional<double> get_opt_liczba(const ojson& m, std::string_view key, std::optional<double> def) {
  if (!m.is_object()) return def;
  auto it = m.find(std::string(key));
  if (it == m.end()) return def;
  if (it->is_null()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  return def;
}

inline ojson tylko_teksty(const ojson& m) {
  ojson out = ojson::object();
  if (!m.is_object()) return out;
  for (auto it = m.begin(); it != m.end(); ++it)
    if (it.value().is_string()) out[it.key()] = it.value();
  return out;
}

template <class>
inline constexpr bool zawsze_falsz = false;

// Loose reading of one present value into its field; a value that cannot be used leaves the field.
std::optional<double> liczba_luzna(const ojson& v);  // a number, a boolean or a text holding one
bool prawda(const ojson& v);
std::string tekst_luzny(const ojson& v);
void czytaj_luzno(const ojson& v, std::string& field);
void czytaj_luzno(const ojson& v, double& field);
void czytaj_luzno(const ojson& v, long long& field);
void czytaj_luzno(const ojson& v, bool& field);
void czytaj_luzno(const ojson& v, std::optional<double>& field);
void czytaj_luzno(const ojson& v, ojson& field);

}  // namespace detail

// The field's value in its map form.
template <class R>
ojson wartosc_json(const Pole<R>& f, const R& r) {
  if (f.zapis) return f.zapis(r);
  return std::visit(
      [&](auto m) -> ojson {
        if constexpr (std::is_same_v<decltype(m), std::monostate>) {
          return nullptr;
        } else {
          using T = std::decay_t<decltype(r.*m)>;
          const T& v = r.*m;
          if constexpr (std::is_same_v<T, std::vector<std::string>>)
            return detail::teksty_json(v);
          else if constexpr (std::is_same_v<T, std::optional<std::string>> || std::is_same_v<T, std::optional<double>>)
            return v ? ojson(*v) : ojson(nullptr);
          else if constexpr (std::is_same_v<T, ojson>)
            return v.is_object() ? v : ojson::object();
          else
            return ojson(v);
        }
      },
      f.member);
}

// Reads the field from a stored map: a missing key or a value of the wrong type takes `d`'s value.
template <class R>
void wczytaj_pole(const Pole<R>& f, R& r, const ojson& m, const R& d) {
  if (f.odczyt) {
    f.odczyt(r, m);
    return;
  }
  std::visit(
      [&](auto mp) {
        if constexpr (std::is_same_v<decltype(mp), std::monostate>) {
          return;
        } else {
          using T = std::decay_t<decltype(r.*mp)>;
          constexpr bool luzny_rodzaj = std::is_same_v<T, std::string> || std::is_same_v<T, double> ||
                                        std::is_same_v<T, long long> || std::is_same_v<T, bool> ||
                                        std::is_same_v<T, std::optional<double>> || std::is_same_v<T, ojson>;
          if constexpr (luzny_rodzaj) {
            if (f.czytanie == Czytanie::luzne) {
              // An absent key keeps the default.
              r.*mp = d.*mp;
              if (!m.is_object()) return;
              if (auto it = m.find(std::string(f.name)); it != m.end()) detail::czytaj_luzno(*it, r.*mp);
              return;
            }
          }
          if constexpr (std::is_same_v<T, std::string>)
            r.*mp = get_string(m, f.name, d.*mp);
          else if constexpr (std::is_same_v<T, double>)
            r.*mp = get_double(m, f.name, d.*mp);
          else if constexpr (std::is_same_v<T, long long>)
            r.*mp = get_int(m, f.name, d.*mp);
          else if constexpr (std::is_same_v<T, bool>)
            r.*mp = get_bool(m, f.name, d.*mp);
          else if constexpr (std::is_same_v<T, std::vector<std::string>>)
            r.*mp = detail::get_teksty(m, f.name, d.*mp);
          else if constexpr (std::is_same_v<T, std::optional<std::string>>)
            r.*mp = detail::get_opt_tekst(m, f.name, d.*mp);
          else if constexpr (std::is_same_v<T, ojson>)
            r.*mp = f.mapa == Mapa::teksty ? detail::tylko_teksty(get_object(m, f.name)) : get_object(m, f.name);
          else if constexpr (std::is_same_v<T, std::optional<double>>)
            r.*mp = detail::get_opt_liczba(m, f.name, d.*mp);
          else
            static_assert(detail::zawsze_falsz<T>, "a kind of member the tables do not know");
        }
      },
      f.member);
}

// Every field under its name, in table order.
template <class R, class Tabela>
ojson do_json(const Tabela& pola, const R& r) {
  ojson m = ojson::object();
  for (const auto& f : pola) m[std::string(f.name)] = wartosc_json(f, r);
  return m;
}

template <class R, class Tabela>
R z_json(const Tabela& pola, const ojson& m) {
  const R d{};
  R r{};
  for (const auto& f : pola) wczytaj_pole(f, r, m, d);
  return r;
}

template <class Tabela>
std::vector<std::string> nazwy_pol(const Tabela& pola) {
  std::vector<std::string> out;
  for (const auto& f : pola) out.emplace_back(f.name);
  return out;
}

// The field of that stored name, nullptr when there is none.
template <class Tabela>
auto pole(const Tabela& pola, std::string_view name) -> decltype(&*std::begin(pola)) {
  auto it = std::find_if(std::begin(pola), std::end(pola), [&](const auto& f) { return f.name == name; });
  return it == std::end(pola) ? nullptr : &*it;
}

}  // namespace tarvo::util
