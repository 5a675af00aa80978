/*
 * Cuts a range into runs that the lanes claim from one shared atomic counter. The first exception
 * is kept, stops further claims and is rethrown on the calling thread after the joins.
 */
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::util {

unsigned threads_for(std::size_t items, std::size_t per_thread, unsigned cap) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Rounds down: 10 items at 4 per thread allow 2 threads; 3 items give 0, which the clamp lifts
  // to 1.
  const std::size_t by_work = items / std::max<std::size_t>(1, per_thread);
  return static_cast<unsigned>(
      std::clamp<std::size_t>(std::min<std::size_t>(by_work, std::min(cores, std::max(1u, cap))), 1, cores));
}

void parallel_for(std::size_t items, std::size_t chunk,
                  const std::function<void(unsigned lane, std::size_t begin, std::size_t end)>& body,
                  unsigned threads) {
  if (items == 0) return;
  chunk = std::max<std::size_t>(1, chunk);
  // Rounds up: 10 items in chunks of 4 make 3 runs, the last being [8, 10).
  const std::size_t runs = (items + chunk - 1) / chunk;
  if (threads == 0) threads = threads_for(items, chunk);
  const unsigned lanes = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), runs));

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  std::mutex error_mutex;
  auto work = [&](unsigned lane) {
    while (!failed.load()) {
      const std::size_t r = next.fetch_add(1);
      if (r >= runs) return;
      try {
        body(lane, r * chunk, std::min(items, (r + 1) * chunk));
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        failed.store(true);
      }
    }
  };

  std::vector<std::thread> started;
  started.reserve(lanes - 1);
  for (unsigned lane = 1; lane < lanes; ++lane) {
    // An exception leaving this loop would destroy joinable threads, which ends the process.
    try {
      started.emplace_back(work, lane);
    } catch (const std::exception&) {
      // No more threads now: those running and this one share what is left.
      break;
    }
  }
  work(0);
  // The lanes use this frame's locals by reference, so all must end before it returns or throws.
  for (std::thread& t : started) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace tarvo::util
