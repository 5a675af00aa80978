#pragma once
// Platform services for folders: the running executable and the user's home.
#include <filesystem>

namespace tarvo::platform {

// Absolute folder of the running executable, links resolved; empty when it cannot be told.
std::filesystem::path executable_folder();

// The user's home folder: HOME, else the account database; empty when neither is known.
std::filesystem::path home_folder();

}  // namespace tarvo::platform

#include <vector>

namespace tarvo::platform {

// The folders where the operating system keeps its fonts (those that exist).
std::vector<std::filesystem::path> system_font_folders();

}  // namespace tarvo::platform
