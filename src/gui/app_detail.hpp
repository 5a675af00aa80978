#pragma once
// What several rooms of the window bridge share: its internal steps, reply shapes, argument reading
// and clean-up of the preview's folder. Only the bridge's own files and its tests include this.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "gui/app.hpp"
#include "util/number.hpp"

namespace tarvo::gui {

// The bridge's own steps, apart from the calls the page may make.

// The settings of the page's map `d` as answers; records them for a problem report.
core::Answers _answers(Api& api, const ojson& d);
ojson _streszczenie(const ojson& wynik, const std::filesystem::path& wyjscie);
ojson _kontrola(const Api& api, const core::Book& book);
std::optional<core::Projekt> _projekt_okladki(const Api& api);
core::okladka::Okladka _okladka(const ojson& d);
std::filesystem::path _katalog_okladki(const Api& api, const core::okladka::Okladka& o);
std::string _nazwa_okladki(const Api& api, const core::okladka::Okladka& o, const std::string& koncowka);
ojson _zgloszenie(const Api& api, const ojson& d);
// The update thread's body: stores the notice (or null) in `stan`.
void _sprawdz_aktualizacje(const std::shared_ptr<Wspolne<ojson>>& stan);

// The window self-test: polls the page's state, writes the verdict to `plik_wyniku`, closes the
// window and ends the process itself. `zakoncz` ends the process (tests catch it instead).
void _autotest_okna(Okno& okno, const std::filesystem::path& plik_wyniku, Werdykt& wynik, double limit_s = 120.0,
                    std::function<void(int)> zakoncz = {});

// The real page count of a run: the physical book's, else the print PDF's; none.
std::optional<long long> _stron_ksiazki(const ojson& wynik);

}  // namespace tarvo::gui

namespace tarvo::gui::detail {

namespace fs = std::filesystem;

template <class V>
const V* szukaj(const std::vector<std::pair<std::string, V>>& t, std::string_view k) {
  for (const auto& [key, v] : t)
    if (key == k) return &v;
  return nullptr;
}

inline ojson blad(std::string tekst) { return ojson{{util::KLUCZ_BLEDU, std::move(tekst)}}; }

// A failure for the page: {"blad": the Polish message alone, "rada": what the author can do,
// "szczegoly": the error's trace for "Szczegóły techniczne"}.
ojson blad_z(const std::exception& e);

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

// Background fittings of the preview still running. The process waits for them at its end (a
// while at most), before the compiler's workers they use are torn down.
inline std::atomic<int> dopasowania_w_tle{0};

inline void sprzatnij_podglad() {
  for (int i = 0; i < 200 && dopasowania_w_tle.load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (auto p = Api::_podglad_stron.get()) usun_cicho(p->pdf.parent_path());
}

}  // namespace tarvo::gui::detail
