#pragma once
// The printer's check of a finished PDF and the colour spaces it uses.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tarvo::core {

// The printer's check of a finished PDF: {"plik", "problemy", "ostrzeżenia", "informacje",
// "gotowy"}; a missing file answers one problem and no "gotowy"; a file that is not a PDF or does
// not open without repair answers that one problem and "gotowy": false, as does (among the other
// checks) a file whose every page is blank.
util::ojson preflight(const std::filesystem::path& pdf, double expect_bleed_mm = 3.0);

}  // namespace tarvo::core
