#pragma once
// The command line: the parser of every sub-command, the shared typesetting options, the
// conversion of options into answers, and the handlers. Each handler prints exactly one JSON
// document on standard output and returns the exit code.
#include <iosfwd>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "core/okladka/ustawienia.hpp"
#include "core/sklad/presets.hpp"
#include "util/json.hpp"

namespace tarvo::cli {

// Flag word -> Layout field, for the spacing group of the shared options.
extern const std::vector<std::pair<std::string, std::string>> TUNABLE_FLAGS;

// Value options whose presence puts a field of the answers into the explicit set.
extern const std::vector<std::pair<std::string, std::string>> FLAGA_NA_POLE;

// The cover's fields that have an option, in the order the help lists them; each option's word,
// help, default and range come from the cover record's table.
extern const std::vector<std::string> OPCJE_OKLADKI;

// Page counts the command line takes.
inline constexpr long long MAX_STRON = 100'000;

Parser build_parser();
void add_common(Command& sp);

int cmd_analiza(const Parsed& a);
int cmd_kreator(const Parsed& a);
int cmd_projekty(const Parsed& a);
int cmd_projekt(const Parsed& a);
int cmd_narzedzia(const Parsed& a);
int cmd_otworcy(const Parsed& a);
int cmd_grzbiet(const Parsed& a);
int cmd_papiery(const Parsed& a);
int cmd_okladka(const Parsed& a);
int cmd_dodruku(const Parsed& a);
int cmd_kontrola(const Parsed& a);
int cmd_uklad(const Parsed& a);
int cmd_skladaj(const Parsed& a);
int cmd_namierz(const Parsed& a);

// The command-line branch of the program's entry: parse, dispatch, and turn an error that escaped
// a handler into its trace on standard error and exit code 1.
int run_command_line(const std::vector<std::string>& argv);

}  // namespace tarvo::cli
