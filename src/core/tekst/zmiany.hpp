#pragma once
// How many separate edits lie between two texts: the typographic report counts its rules' changes
// with it.
// Only the typographer calls it, so its declarations are in zmiany_detail.hpp.
#include <string>
#include <vector>
