#pragma once
// What several rooms of the window bridge share: reply shapes, argument reading and clean-up of the
// preview's folder. Only the bridge's own files include this.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/konsola.hpp"
#include "gui/app.hpp"
#include "util/number.hpp"

namespace tarvo::gui::detail {

namespace fs = std::filesystem;

template <class V>
const V* szukaj(const std::vector<std::pair<std::string, V>>& t, std::string_view k) {
  for (const auto& [key, v] : t)
    if (key == k) return &v;
  return nullptr;
}

inline std::string slad(const std::exception& e) { return core::konsola::_slad_bledu(e); }

inline ojson blad(std::string tekst) { return ojson{{"blad", std::move(tekst)}}; }

// A text argument: none allowed where the call takes none for empty.
inline std::string tekst_arg(const ojson& v, const char* nazwa, bool nic_wolno = false) {
  if (v.is_string()) return v.get<std::string>();
  if (nic_wolno && v.is_null()) return "";
  throw std::invalid_argument(std::string("argument „") + nazwa + "” musi być tekstem");
}

// The text form of any value, as the settings write values that must become text.
inline std::string jako_tekst(const ojson& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_float()) return util::format_float(v.get<double>());
  return v.dump();
}

inline void usun_cicho(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

inline void sprzatnij_podglad() {
  if (auto p = Api::_podglad_stron.get()) usun_cicho(p->pdf.parent_path());
}

}  // namespace tarvo::gui::detail
