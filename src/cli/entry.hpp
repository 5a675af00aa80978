#pragma once
// Start-up and the choice between conversation (window, console wizard) and the command line.
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::cli {

// The command words and "rozmowa"; a word matches only exactly.
extern const std::set<std::string> POLECENIA;

// Reopens closed standard streams on the null device and makes write errors on them harmless.
void prepare_streams();

// The console program users are sent to when the window cannot open.
inline constexpr const char* PROGRAM_KONSOLI = "tarvo-konsola";

// The faces the entry hands over to; replaceable in tests.
struct Faces {
  std::function<int(const std::vector<std::string>&)> window;  // throws when it cannot open
  std::function<int(const std::vector<std::string>&)> wizard;
  std::function<int(const std::vector<std::string>&)> command_line;
  std::function<bool()> has_console;
  std::function<void(const std::string&)> error_box;  // modal; returns when dismissed
};
// The faces without a window (the program adds it: the command line does not link the window's
// bridge).
Faces default_faces();

int main_entry(const std::vector<std::string>& argv, const Faces& faces);

}  // namespace tarvo::cli
