/*
 * Reads the user from the account database, else from the login session, and the system from
 * uname, whose failure leaves three empty strings.
 */
#include "platform/system.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace tarvo::platform {

std::optional<std::string> login_name() {
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return std::string(pw->pw_name);
  if (const char* n = getlogin()) return std::string(n);
  return std::nullopt;
}

SystemInfo system_info() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return {u.sysname, u.release, u.version};
}

bool has_console() { return true; }

}  // namespace tarvo::platform
