#pragma once
// The internal helpers behind process.hpp, for its tests and the modules that share them.
#include "util/process.hpp"

namespace tarvo::util {

// Starts `argv` (argv[0] an absolute path) with the environment `env` ("KEY=value"), descriptors
// `fds` as its standard input, output and error and nothing else open, default signal handling, an
// empty signal mask, in a process group of its own and in `cwd` unless empty. With a
// `death_signal` the child receives it when the calling thread ends (so a parent killed outright
// takes the child with it). Answers the child's pid, or -1 with the reason's errno in `*error`.
// `nice` is added to the child's niceness before it starts.
pid_t _spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const int (&fds)[3],
             const std::string& cwd, int death_signal, int* error, int nice = 0);

}  // namespace tarvo::util
