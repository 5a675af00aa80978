#pragma once
// What a process must not leave behind when a signal ends it: the working folders it holds and the
// process groups of the children it waits for. The lists are fixed tables of plain slots, so a
// signal handler can walk them without taking a lock or allocating.
#include <sys/types.h>

#include <filesystem>

namespace tarvo::util::cleanup {

// Registers a folder to be removed (with what it holds, two levels deep) when a signal ends the
// process. Answers a slot for forget_folder, -1 when the table is full or the path too long.
int remember_folder(const std::filesystem::path& folder);
void forget_folder(int slot);

// Registers a child's process group to be killed when a signal ends the process.
void remember_group(pid_t group);
void forget_group(pid_t group);

// Kills every registered group and removes every registered folder. Async-signal-safe.
void now();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT run `now` and then end the process as the signal would.
// Handlers installed by someone else before are left in place.
void on_signals();

}  // namespace tarvo::util::cleanup
