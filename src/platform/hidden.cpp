/*
 * ORs the hidden bit into a path's existing Windows attributes, so the others survive; elsewhere
 * it does nothing.
 */
#include "platform/hidden.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvo::platform {

void mark_hidden(const std::filesystem::path& path) {
#ifdef _WIN32
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(path.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN);
#else
  (void)path;
#endif
}

}  // namespace tarvo::platform
