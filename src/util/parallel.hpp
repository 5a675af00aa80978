#pragma once
// Work shared out over a few threads. One rule for how many, and a thread that cannot be started
// costs speed, never the process: its share runs on the threads that did start.
#include <cstddef>
#include <functional>

namespace tarvo::util {

// How many threads a fan-out over `items` pieces of work gets: one per core, at most `cap`, and
// none that would hold fewer than `per_thread` pieces. Always at least one.
unsigned threads_for(std::size_t items, std::size_t per_thread = 1, unsigned cap = 8);

// Calls body(lane, begin, end) over [0, items) cut into runs of `chunk` (the last may be shorter),
// each run exactly once, on up to `threads` lanes (0: threads_for(items, chunk)). The calling
// thread is lane 0 and works too; lanes are numbered from 0 below the lane count, so a caller can
// keep state per lane. Runs are handed out in order as lanes come free. A thread that fails to
// start leaves the runs to the others (at worst all to the calling thread). Returns when every
// run has ended; the first exception thrown by a body is rethrown then, and no further run starts
// after one has thrown.
void parallel_for(std::size_t items, std::size_t chunk,
                  const std::function<void(unsigned lane, std::size_t begin, std::size_t end)>& body,
                  unsigned threads = 0);

}  // namespace tarvo::util
