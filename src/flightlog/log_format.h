#pragma once
// The flight log's rows: one CSV row per tick of the loop and one per event,
// the columns named with their units in a header row. Shared by the program,
// which writes the log, and the tools that read it back.
#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "telemetry/telemetry_snapshot.h"

namespace tavrel::flightlog {

// Numbers are written in the shortest decimal form that reads back to the
// same double (std::to_chars), so a replay gets every value to the bit while
// a spreadsheet still reads plain decimals, and a value that came as a short
// decimal stays short.
inline void append_number(std::string& out, double v) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Values that a replay computes again (dt, the snapshot's age, the shaped
// sticks, the outputs and the targets) are there for the eye: seven
// significant digits keep an hour's file small.
inline void append_rounded(std::string& out, double v) {
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%.7g", v);
  if (n > 0) out.append(buf, static_cast<std::size_t>(n < 32 ? n : 31));
}

// The log's random source for the dither and the full-deflection factor:
// uniform draws like the program's own, from a generator whose seed the log
// keeps, so a replay draws the same numbers without a column of them.
inline double draw_from(std::mt19937_64& engine, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(engine);
}

// Reads a whole field written by append_number; nothing for anything else.
inline std::optional<double> parse_number(std::string_view s) {
  double v = 0.0;
  if (s.empty()) return std::nullopt;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// What one tick of the loop used and did.
struct TickRecord {
  long long tick = 0;                // count of ticks before this one
  double t = 0.0;                    // [s] the loop's clock
  double dt = 0.0;                   // [s]
  TelemetrySnapshot snapshot;        // the one the tick used; its t is the receipt time [s]
  std::array<double, 3> raw{};       // cyclic x, cyclic y, rudder as read from the sticks
  std::array<double, 3> shaped{};    // the same after rate limit and curve
  int cyclic_mode = 0;               // 0 OFF, 1 ON, 2 HOVERING (after the hover exit)
  bool rudder_enabled = false;
  bool hovering = false;
  bool paused = false;               // either pause flag as the output path saw it
  bool stale = false;                // the snapshot was too old: the assists held their outputs
  std::array<std::optional<double>, 3> outputs;  // what the control step returned; empty: nothing
  std::optional<double> target_yaw;    // [rad]
  std::optional<double> target_pitch;  // [rad]
  std::array<int, 3> written{-1, -1, -1};  // X, Y, Rz axis values; -1: not written
  int draw_count = 0;                // uniform draws of the dither and full-deflection factor
};

// Column names, with their units, in file order.
inline constexpr std::array<std::string_view, 43> kColumns = {
    "kind",  // tick or event
    "tick",
    "t [s]",
    "dt [s]",
    "snapshot_t [s]",
    "snapshot_age [s]",
    "Vx [m/s]", "Vy [m/s]", "Vz [m/s]",
    "Ax [as sent]", "Ay [as sent]", "Az [as sent]",
    "Pitch [rad]", "Roll [rad]", "Yaw [rad]",
    "PitchRate [rad/s]", "RollRate [rad/s]", "YawRate [rad/s]",
    "PosX [m]", "PosY [m]", "PosZ [m]",
    "raw_cyclic_x [-1..1]", "raw_cyclic_y [-1..1]", "raw_rudder [-1..1]",
    "shaped_cyclic_x [-1..1]", "shaped_cyclic_y [-1..1]", "shaped_rudder [-1..1]",
    "cyclic_mode [0 OFF 1 ON 2 HOVERING]",
    "rudder_assist [0/1]",
    "hovering [0/1]",
    "paused [0/1]",
    "data_stale [0/1]",
    "out_cyclic_x [-1..1]", "out_cyclic_y [-1..1]", "out_rudder [-1..1]",
    "target_yaw [rad]", "target_pitch [rad]",
    "axis_X [0..32767]", "axis_Y [0..32767]", "axis_Rz [0..32767]",
    "draws [count]",
    "event",
    "text",
};

// Column numbers the readers use.
enum Column : int {
  kKind = 0, kTick, kT, kDt, kSnapshotT, kSnapshotAge, kFirstFlightValue,
  kRaw = kFirstFlightValue + 15, kShaped = kRaw + 3, kCyclicMode = kShaped + 3, kRudderAssist, kHovering, kPaused, kStale,
  kOutputs, kTargetYaw = kOutputs + 3, kTargetPitch, kWritten, kDraws = kWritten + 3, kEvent, kText,
};
static_assert(kText + 1 == static_cast<int>(kColumns.size()));

// The header row, with its line end.
std::string header_row();

// One tick row, with its line end, appended to `out`.
void append_tick_row(std::string& out, const TickRecord& r);

// One event row, with its line end: `kind` says what (start, key, mode,
// message, gap) and `text` the rest, quoted as CSV asks.
void append_event_row(std::string& out, long long tick, std::optional<double> t, std::string_view kind,
                      std::string_view text);

}  // namespace tavrel::flightlog
