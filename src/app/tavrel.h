#pragma once
// The assist controller: operator state, the per-tick control step and the
// output path to the virtual joystick.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "control/cyclic_helper.h"
#include "control/rudder_helper.h"
#include "flightlog/flight_log.h"
#include "input/input_processor.h"
#include "input/joystick_monitor.h"
#include "platform/virtual_joystick.h"
#include "state/flight_data_check.h"
#include "state/motion_state.h"
#include "telemetry/telemetry_snapshot.h"

namespace tavrel {

class DcsTelemetry;

// Where the loop gets the time and how it waits; the program uses the wall
// clock, tests and the flight bench inject their own.
struct LoopClock {
  std::function<double()> now;           // [s]
  std::function<void(double)> sleep;     // [s]
};
LoopClock system_clock();

struct Outputs {
  std::optional<double> cyclic_x;
  std::optional<double> cyclic_y;
  std::optional<double> rudder;
};

class Tavrel {
 public:
  static constexpr double LOOP_DT = 0.02;          // [s] sleep after every tick
  static constexpr double STATUS_INTERVAL = 1.0;  // [s] a status line when more than this has passed

  // Opens virtual joystick VJOY_DEVICE_ID (throws when it cannot), builds the
  // components and writes all three axes near centre.
  Tavrel();

  // The main loop on the wall clock; never returns.
  [[noreturn]] void loop(DcsTelemetry& telemetry);

  // The same loop on `clock`, for `ticks` ticks (for ever when negative).
  using SnapshotSource = std::function<std::shared_ptr<const TelemetrySnapshot>()>;
  void run_loop(const SnapshotSource& latest, const LoopClock& clock, long long ticks);

  // One control step; the caller holds `lock`.
  Outputs control_step(double dt, double raw_cyclic_x, double raw_cyclic_y, double raw_rudder,
                       const TelemetrySnapshot& snapshot);
  Outputs compute_outputs(const TelemetrySnapshot& snapshot);

  // Status line: flight state, then the targets; the caller holds `lock`.
  std::string status_text() const;
  // The targets text: "TargetYaw=+1.23 TargetPitch=+0.00", either part absent.
  std::string debug_print() const;

  // Writes X, Y (negated) and Rz through the dither; an absent output leaves its axis.
  void write_vjoy(std::optional<double> cyclic_x, std::optional<double> cyclic_y, std::optional<double> rudder);
  void neutral_all();
  // norm_to_vjoy, drawing the full-deflection factor through `inputs`.
  int axis_value(double v);

  // The raw stick values and pause flags, for the stick monitor.
  StickSink stick_sink();

  platform::VirtualJoystick vjoy;

  // One plain lock over the control step, the status text and every operator
  // change, so a key handler's change or reset lands between two ticks.
  mutable std::mutex lock;

  int cyclic_mode = 0;           // guarded by lock: 0 OFF, 1 ON, 2 HOVERING
  bool cyclic_enabled = false;   // guarded by lock
  bool cyclic_hovering = false;  // guarded by lock
  bool rudder_enabled = false;   // guarded by lock

  // Written under the lock by the key handlers, read without it by the loop
  // and the stick monitor.
  std::atomic<bool> cyclic_blocked{false};
  std::atomic<bool> rudder_blocked{false};

  // Raw stick values, written by the stick monitor.
  std::atomic<double> manual_cyclic_x{0.0};
  std::atomic<double> manual_cyclic_y{0.0};
  std::atomic<double> manual_rudder{0.0};

  // Guarded by lock (the output dither inside `inputs` is main-thread only).
  CyclicHelper cyclic_helper;
  RudderHelper rudder_helper;
  MotionState motion_state;
  InputProcessor inputs;

  // Main thread only: fed by the loop with each tick's snapshot.
  FlightDataCheck flight_check;

  // Null when FLIGHT_LOG is off. Set before the loop starts; the loop hands
  // it one record per tick, the key handlers their events.
  flightlog::FlightLog* flight_log = nullptr;

  // Main thread only: the axis values written on this tick, X, Y, Rz (-1: none).
  std::array<int, 3> tick_writes{-1, -1, -1};

 private:
  void start_flight_log(double now);
  void record_step(flightlog::TickRecord& r, double now, double dt, const TelemetrySnapshot& snapshot,
                   const Outputs& out) const;
};

}  // namespace tavrel
