#pragma once
// The internal helpers behind txt_in.hpp, for its tests.
#include "core/importers/txt_in.hpp"

namespace tarvo::core::importers {

// The candidate list's name for an encoding name of the detector ("WINDOWS-1250" is "cp1250",
// "ASCII" is "utf-8"); a name it does not know comes back as it is.
std::string _nazwa_kandydata(std::string_view detector_name);

}  // namespace tarvo::core::importers
