#pragma once
// A small argument parser with the behaviour users of the command line rely on: sub-commands,
// long options shortened to any unique prefix, "--opt=value", repeated options (last wins),
// typed values matched against accepted values, Polish help and errors (exit code 2).
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::cli {

// A parsed value: absent, flag, whole number, decimal number or text.
using Value = std::variant<std::monostate, bool, long long, double, std::string, std::vector<std::string>>;

enum class Kind { Positional, Option, Flag, List };  // List: one or more words
enum class Type { Text, Int, Float };

struct Arg {
  std::string name;  // "plik" for a positional, "--stron" for an option
  Kind kind = Kind::Option;
  Type type = Type::Text;
  Value def;  // default; monostate = absent
  bool required = false;
  std::vector<Value> choices;  // accepted values (after conversion); empty = any
  std::string placeholder;     // name of the value in the help; empty = FIELD in capitals
  std::string help;
  std::string group;    // titled group in the help; empty = general options
  bool hidden = false;  // accepted, but shown neither in the help nor in the usage line
  // A whole number outside [low, high] is refused with "<what> musi być od <low> do <high>".
  std::optional<std::pair<long long, long long>> range;
  std::string range_what;
  // A number's own check (a settings row's limits): empty when the value may stand, else the refusal.
  std::function<std::string(double)> check;
  std::string field() const;  // name without dashes, hyphens as underscores
};

struct Parsed;
using Handler = std::function<int(const Parsed&)>;

struct Parsed {
  std::string cmd;
  Handler func;
  std::map<std::string, Value> fields;
  std::set<std::string> given;  // fields the user really gave (abbreviated and "=" forms too)

  bool has(const std::string& field) const;          // a value is present (not absent)
  std::string text(const std::string& field) const;  // "" when absent
  long long whole(const std::string& field) const;   // 0 when absent
  double decimal(const std::string& field) const;    // 0.0 when absent; accepts whole
  bool flag(const std::string& field) const;
  std::vector<std::string> list(const std::string& field) const;  // empty when absent
};

struct Command {
  std::string word;
  std::string help;
  Handler func;
  std::vector<Arg> args;
};

// Thrown for an invalid command line; `usage` is the usage line of the (sub)command.
struct UsageError {
  std::string usage;
  std::string message;
};
// Thrown when help was asked for; `text` is the help to print.
struct HelpRequested {
  std::string text;
};

class Parser {
 public:
  Parser(std::string prog, std::string description);
  Command& add(Command cmd);
  const std::vector<Command>& commands() const { return commands_; }
  // Throws UsageError or HelpRequested.
  Parsed parse(const std::vector<std::string>& argv) const;
  std::string help() const;
  std::string help(const Command& cmd) const;
  std::string usage() const;
  std::string usage(const Command& cmd) const;

 private:
  std::string prog_, description_;
  std::vector<Command> commands_;
};

// Text form of a value as typed on a command line ("3.0", "5", "tak").
std::string value_text(const Value& v);

// Runs the parser: help to stdout (exit 0), usage and message to stderr (exit 2), else the handler.
int run_parser(const Parser& parser, const std::vector<std::string>& argv);

}  // namespace tarvo::cli
