#pragma once
// The internal helpers behind konsola.hpp, for its tests.
#include "cli/konsola.hpp"
#include "core/model/model.hpp"

namespace tarvo::core::konsola {

// Prints each value on a line of its own; nothing for no values.
void _pisz(const std::vector<std::string>& co, std::ostream& out = std::cout);
// `ile` copies of `znak` (empty for 0 or less).
std::string _kreska(const std::string& znak = "─", int ile = 62);

// Shows "pytanie [domyslnie]: " (no brackets without a default), reads one line and returns it
// trimmed, or `domyslnie` when it is empty. Throws KoniecRozmowy at the end of input or on Ctrl+C.
std::string _pytaj(const std::string& pytanie, const std::string& domyslnie = "", std::istream& in = std::cin,
                   std::ostream& out = std::cout);
// Prints the question and the numbered options, then asks "Numer" until a listed number comes;
// returns the key of the chosen option.
std::string _wybierz(const std::string& pytanie, const std::vector<std::pair<std::string, std::string>>& opcje,
                     int domyslnie = 1, std::istream& in = std::cin, std::ostream& out = std::cout);
// "pytanie (T/n): " or "pytanie (t/N): "; yes when the answer starts with t, y or j.
bool _tak_nie(const std::string& pytanie, bool domyslnie = false, std::istream& in = std::cin,
              std::ostream& out = std::cout);
// A typed or dragged text as a path that exists (file or folder): quotes and outer spaces
// removed, a leading "~" (alone or before a "/") taken as the home folder; relative paths stay
// relative. nullopt when nothing is left or nothing exists there.
std::optional<std::filesystem::path> _sciezka_z_wejscia(const std::string& tekst);
// Shows the folder in the file manager and returns at once; every failure is silent.
void _otworz_katalog(const std::filesystem::path& katalog);

// The manuscript: the first argument that names an existing file, else a recent project by its
// number or a typed path (asked again until one is usable).
std::filesystem::path _wybierz_rekopis(const std::vector<std::string>& argumenty, std::istream& in = std::cin,
                                       std::ostream& out = std::cout);
// The answers and the output folder: a saved project's settings, or the few questions, whose
// defaults come from what the manuscript says of itself (`z_rekopisu`: its metadata, none when
// null); a title taken from the file's name is offered as a suggestion to change.
std::pair<Answers, std::filesystem::path> _zbierz_odpowiedzi(const std::filesystem::path& rekopis,
                                                             std::istream& in = std::cin,
                                                             std::ostream& out = std::cout,
                                                             const Metadata* z_rekopisu = nullptr);
// The report of a finished run, then the output folder opened.
void _pokaz_wynik(const util::ojson& wynik, const std::filesystem::path& wyjscie, std::ostream& out = std::cout);

}  // namespace tarvo::core::konsola
