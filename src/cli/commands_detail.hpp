#pragma once
// The internal helpers behind commands.hpp, for its tests.
#include "cli/commands.hpp"

namespace tarvo::cli {

// Options that feed an answer without being its row's own option (--ebook feeds targets).
extern const std::vector<std::pair<std::string, std::string>> FLAGI_DODATKOWE;

core::Answers _answers_from_args(const Parsed& args);
std::vector<std::string> _targets_from_args(const Parsed& args);
// The cover record from the options of `tarvo okladka` (the own paper's thickness aside).
core::okladka::Okladka _okladka_from_args(const Parsed& args);
// Fields of the answers the user named. Taken from what the parser consumed, so shortened options
// and the "--opt=value" form count as given.
std::set<std::string> _jawnie_podane(const Parsed& args);

}  // namespace tarvo::cli
