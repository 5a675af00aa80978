#pragma once
// Platform services for folders: the user's home and the system's fonts.
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::platform {

// The user's home folder: HOME, else the account database; empty when neither is known.
std::filesystem::path home_folder();

// The user's own folder `name` in the user's runtime folder ($XDG_RUNTIME_DIR, when it is the
// user's own and private), else `name`-<uid> in the system's temporary folder, created 0700 (a
// shared temporary folder then holds one per account). Throws std::runtime_error (Polish) when it cannot
// be made, or when what stands there is a link, no folder or another user's.
std::filesystem::path private_temp_folder(const std::string& name);

// The folders where the operating system keeps its fonts (those that exist).
std::vector<std::filesystem::path> system_font_folders();

}  // namespace tarvo::platform
