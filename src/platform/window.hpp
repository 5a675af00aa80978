#pragma once
// The window and the console/message-box services of the platform. The window comes from the
// module tarvo-okno.so; when it cannot load, run_window throws and the program's start takes its
// failure path.
#include <string>
#include <vector>

namespace tarvo::platform {

// Opens the program's window and runs it until it is closed; throws when it cannot open.
int run_window(const std::vector<std::string>& args);
// Whether the process has a console to talk to (always on this platform).
bool has_console();
// A modal error message box; standard error when no box can be shown.
void error_box(const std::string& title, const std::string& text);

}  // namespace tarvo::platform
