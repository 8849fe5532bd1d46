#pragma once
// Runs the program's own loop, control step, keys and output path on what a
// flight log recorded, and compares its axis writes with the recorded ones.
#include <optional>
#include <string>

#include "log_reader.h"

namespace tavrel::review {

struct ReplayResult {
  bool identical = false;
  long long ticks_compared = 0;
  // The first difference: the tick, its time [s] and the axis, and a line
  // that says it all. Empty when identical.
  std::optional<long long> tick;
  double t = 0.0;
  std::string axis;
  std::string message;
  // Why the comparison stopped before the end (a gap in the log), or empty.
  std::string stopped_early;
};

// Needs the log's start row; throws std::runtime_error when it has none. Runs
// on the headless backend in this process and leaves it reset.
ReplayResult replay(const FlightLogData& log);

}  // namespace tavrel::review
