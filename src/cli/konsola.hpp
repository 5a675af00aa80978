#pragma once
// The console wizard: one book after another, answered at the prompts.
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::core::konsola {

// Runs the wizard with the program's arguments (a dropped manuscript among them) and returns the
// exit code.
int uruchom(const std::vector<std::string>& argumenty);

// The same conversation over the given streams. The overload above talks to the console and also
// turns Ctrl+C into the end of the conversation; this one leaves signals alone.
int uruchom(const std::vector<std::string>& argumenty, std::istream& in, std::ostream& out);

// ---- Prompts and helpers ------------------------------------------------------------------------

// What a prompt raises when the input ends or Ctrl+C arrives while it waits: the rest of the cycle
// is skipped and the conversation ends (exit code 0) through the closing wait. Deliberately not a
// std::exception, so that nothing meant for errors catches it.
struct KoniecRozmowy {};

// Manuscript extensions accepted at the prompt (lower case, with the dot).
extern const std::set<std::string> ZNANE_ROZSZERZENIA;

// ---- The steps of one cycle ---------------------------------------------------------------------

}  // namespace tarvo::core::konsola
