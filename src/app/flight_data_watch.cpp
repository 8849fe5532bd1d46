#include "app/flight_data_watch.h"

#include <cmath>
#include <cstdio>

namespace tavrel {

FlightDataWatch::Change FlightDataWatch::update(double now, double sample_t) {
  if (!_first_t) _first_t = sample_t;
  // The receiver's first snapshot is made up at its start; only samples after
  // it are data.
  if (sample_t != *_first_t) _seen_data = true;
  const bool fresh = std::isfinite(sample_t) && now - sample_t <= STALE_AFTER;
  if (!fresh) {
    if (stale) return Change::None;
    stale = true;
    _stopped_with_data = _seen_data;
    return Change::Stopped;
  }
  if (!stale) {
    _last_fresh_t = sample_t;
    return Change::None;
  }
  stale = false;
  gap = sample_t - _last_fresh_t;
  _last_fresh_t = sample_t;
  return gap > RESET_AFTER ? Change::BackAfterLongGap : Change::Back;
}

std::optional<std::string> FlightDataWatch::message(Change change) const {
  switch (change) {
    case Change::None:
      return std::nullopt;
    case Change::Stopped:
      if (!_seen_data) return std::nullopt;
      return "[WARN] Flight data stopped: the assists hold their last outputs, the sticks still pass "
             "through, until it comes back";
    case Change::Back:
    case Change::BackAfterLongGap: {
      // The first data of all is no news.
      if (!_stopped_with_data) return std::nullopt;
      char text[64];
      std::snprintf(text, sizeof text, "%.1f", gap);
      return std::string("[INFO] Flight data is back after ") + text + " s" +
             (change == Change::BackAfterLongGap ? ": both assists start over" : "");
    }
  }
  return std::nullopt;
}

}  // namespace tavrel
