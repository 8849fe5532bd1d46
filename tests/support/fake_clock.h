#pragma once
// A loop clock that never waits: sleeping moves the time on.
#include "app/tavrel.h"

namespace tavrel::testing {

struct FakeClock {
  double now = 1'000'000.0;  // [s]
  double lateness = 0.0003;  // [s] each sleep oversleeps by this much, as a real one does
  long long sleeps = 0;

  LoopClock clock() {
    return LoopClock{[this] { return now; },
                     [this](double seconds) {
                       now += seconds + lateness;
                       ++sleeps;
                     }};
  }
};

}  // namespace tavrel::testing
