/*
 * Fixes the version string at compile time; without TARVO_VERSION compilation stops.
 */
#include "core/about.hpp"

#ifndef TARVO_VERSION
#error "TARVO_VERSION must come from the build"
#endif

namespace tarvo::core {

const std::string WERSJA = TARVO_VERSION;

}  // namespace tarvo::core
