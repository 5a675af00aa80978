#pragma once
// The internal helpers behind kod.hpp, for its tests.
#include "core/okladka/kod.hpp"

namespace tarvo::core::okladka::kod {

// Module `i` belongs to a guard (start, centre or end).
bool _straz(int i);

// The magnification actually used, within SKALA_MIN..SKALA_MAX; NaN gives SKALA_MIN.
double _skala(double skala);
// For loosely typed input: a number (or a text holding one) as above; anything else SKALA_MAX.
double _skala(const util::ojson& skala);

}  // namespace tarvo::core::okladka::kod
