#pragma once
// Platform services for folders: the running executable and the user's home.
#include <filesystem>

namespace tarvo::platform {

// Absolute folder of the running executable, links resolved; empty when it cannot be told.
std::filesystem::path executable_folder();

// The user's home folder: HOME, else the account database; empty when neither is known.
std::filesystem::path home_folder();

}  // namespace tarvo::platform
