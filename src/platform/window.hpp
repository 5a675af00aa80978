#pragma once
// The window host and the console/message-box services of the platform. This build has no
// web-view window: run_window reports that, and the program's start takes its failure path.
#include <string>
#include <vector>

namespace tarvo::platform {

// Opens the program's window and runs it until it is closed; throws when it cannot open.
int run_window(const std::vector<std::string>& args);
// Whether the process has a console to talk to (always on this platform).
bool has_console();
// A modal error message; on this platform it goes to standard error.
void error_box(const std::string& title, const std::string& text);

}  // namespace tarvo::platform
