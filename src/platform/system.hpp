#pragma once
// What the platform says about itself and its user, for problem reports.
#include <optional>
#include <string>

namespace tarvo::platform {

// The current user's login name; nullopt when the system cannot tell.
std::optional<std::string> login_name();

struct SystemInfo {
  std::string name, release, version;  // never the machine's own name
};
SystemInfo system_info();

// Whether the process has a console to talk to (always on this platform).
bool has_console();

}  // namespace tarvo::platform
