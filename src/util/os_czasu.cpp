/*
 * Keeps one process-wide list of timed stages: an Odmierz takes its start time when built and adds
 * its entry when destroyed, if the timeline is on at both moments.
 */
#include "util/os_czasu.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

namespace tarvo::util {

namespace {

using Clock = std::chrono::steady_clock;

struct Os {
  std::atomic<bool> wlaczona{false};
  std::mutex lock;
  Clock::time_point start;
  std::vector<Odcinek> odcinki;
};

Os& os() {
  static Os o;
  return o;
}

// Call with o.lock held, as os_czasu_wlacz rewrites start under it.
double teraz(const Os& o) { return std::chrono::duration<double>(Clock::now() - o.start).count(); }

}  // namespace

void os_czasu_wlacz() {
  Os& o = os();
  std::lock_guard held(o.lock);
  o.start = Clock::now();
  o.odcinki.clear();
  o.wlaczona = true;
}

std::vector<Odcinek> os_czasu_zbierz() {
  Os& o = os();
  std::lock_guard held(o.lock);
  o.wlaczona = false;
  return std::move(o.odcinki);
}

Odmierz::Odmierz(std::string nazwa) : nazwa_(std::move(nazwa)) {
  Os& o = os();
  if (!o.wlaczona) return;
  std::lock_guard held(o.lock);
  od_ = teraz(o);
}

Odmierz::~Odmierz() {
  Os& o = os();
  // od_ is still -1 when the stage began with the timeline off.
  if (od_ < 0 || !o.wlaczona) return;
  std::lock_guard held(o.lock);
  o.odcinki.push_back({std::move(nazwa_), od_, teraz(o)});
}

}  // namespace tarvo::util
