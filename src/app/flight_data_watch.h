#pragma once
// Watches the age of the flight data that the loop works on. When the
// simulator pauses, shows its menu or restarts the mission, its export falls
// silent; the assists must not go on steering by the last sample.
#include <optional>
#include <string>

namespace tavrel {

class FlightDataWatch {
 public:
  // A sample older than this is no longer flown on: the assists hold.
  static constexpr double STALE_AFTER = 0.5;  // [s]
  // Samples that come back after a longer silence start a new flight (a
  // restarted mission, another aircraft): both assists start over.
  static constexpr double RESET_AFTER = 3.0;  // [s]

  enum class Change { None, Stopped, Back, BackAfterLongGap };

  // One tick: `now` and `sample_t` (the receive time of the sample the tick
  // uses) on the same monotonic clock [s]. A sample time that is not finite
  // counts as stale.
  Change update(double now, double sample_t);

  // The console line for a change, or nothing: a silence before any data
  // came, and the first data, are not announced.
  std::optional<std::string> message(Change change) const;

  bool stale = false;
  double gap = 0.0;  // [s] length of the silence that the last Back ended

 private:
  std::optional<double> _first_t;  // the sample time at the first tick
  bool _seen_data = false;         // a sample newer than the first has come
  bool _stopped_with_data = false; // the silence began after data had come
  double _last_fresh_t = 0.0;      // the newest sample time flown on [s]
};

}  // namespace tavrel
