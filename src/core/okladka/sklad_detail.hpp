#pragma once
// The internal helpers behind sklad.hpp, for its tests.
#include "core/okladka/sklad.hpp"

namespace tarvo::core::okladka {

// Slot name -> field, in placing order.
std::vector<std::pair<std::string, Prost>> _pola(const Okladka& o, const Uklad& u);
std::optional<std::pair<double, double>> _netto_pola(const std::string& nazwa, const Uklad& u);
Grafiki _przygotuj(const Okladka& o, const Uklad& u, const std::filesystem::path& katalog, bool podglad = false);

// Forgets the prepared-graphics cache (for tests).
void _wyczysc_pamiec();
std::size_t _rozmiar_pamieci();

}  // namespace tarvo::core::okladka
