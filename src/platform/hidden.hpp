#pragma once
// The hidden attribute of the working folders the program keeps beside a user's files.
#include <filesystem>

namespace tarvo::platform {

// Hides `path` from the usual folder views. On Windows it sets the hidden attribute; elsewhere a
// name beginning with a dot is hidden already, so nothing is done. Never fails towards its caller.
void mark_hidden(const std::filesystem::path& path);

}  // namespace tarvo::platform
