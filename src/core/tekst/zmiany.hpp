#pragma once
// How many separate edits lie between two texts: the typographic report counts its rules' changes
// with it.
#include <string>
#include <vector>

namespace tarvo::core::typo {

}  // namespace tarvo::core::typo
