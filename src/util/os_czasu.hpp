#pragma once
// The stages of one run with their start and end, for the benchmark's picture of the lanes. Off
// unless switched on, and then a clock read and a short lock per stage.
#include <string>
#include <vector>

namespace tarvo::util {

struct Odcinek {
  std::string nazwa;
  double od = 0, koniec = 0;  // seconds since os_czasu_wlacz
};

// Starts (or starts again) the timeline now.
void os_czasu_wlacz();
// What was marked since, in the order the stages ended; switches the timeline off.
std::vector<Odcinek> os_czasu_zbierz();

// Marks the stage `nazwa` from its construction to its destruction (when the timeline is on).
class Odmierz {
 public:
  explicit Odmierz(std::string nazwa);
  ~Odmierz();
  Odmierz(const Odmierz&) = delete;
  Odmierz& operator=(const Odmierz&) = delete;

 private:
  std::string nazwa_;
  double od_ = -1;
};

}  // namespace tarvo::util
