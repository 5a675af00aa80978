#pragma once
// The desktop's open action: a file in its default program, a folder in the file manager, a web
// address in the browser, a mail link in the mail program. Nothing goes through a shell, and the
// call returns without waiting for the program it starts.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::platform {

// Starts `argv` (argv[0] an absolute path) detached from this process: its own session, no
// console, output discarded; no zombie is left.
void run_detached(const std::vector<std::string>& argv);

// Hands `target` (an absolute path or an address) to the desktop's opener. Throws
// std::runtime_error with a Polish message when there is no opener.
void open_with_desktop(const std::string& target);

// True for a file the desktop would run rather than show: one with an execute bit, or a desktop
// entry, told by its name (".desktop" or ".kdelnk" in any letter case, whatever white space follows)
// or by its content (its first line other than blank lines and comments is "[Desktop Entry]",
// "[KDE Desktop Entry]" or a "[Desktop Action …]" group). `file` is judged as it is, so a
// caller resolves links first.
bool runs_as_program(const std::filesystem::path& file);

}  // namespace tarvo::platform
