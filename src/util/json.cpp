#include "util/json.hpp"
