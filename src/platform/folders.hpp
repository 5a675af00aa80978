#pragma once
// Platform services for folders: the user's home and the system's fonts.
#include <filesystem>
#include <vector>

namespace tarvo::platform {

// The user's home folder: HOME, else the account database; empty when neither is known.
std::filesystem::path home_folder();

// The folders where the operating system keeps its fonts (those that exist).
std::vector<std::filesystem::path> system_font_folders();

}  // namespace tarvo::platform
