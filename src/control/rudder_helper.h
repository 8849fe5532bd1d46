#pragma once
// Rudder assist: damps the yaw rate once the pilot's rudder is at rest, then
// holds the heading the aircraft has when the turn has settled. Rudder input
// passes through on top of the inner loop's last output.
#include <optional>

#include "control/pid_calculator_new.h"
#include "state/motion_state.h"

namespace tavrel {

class RudderHelper {
 public:
  RudderHelper();

  // One tick. `rudder_manual` is the shaped rudder input. Returns the rudder
  // command in [-1, +1], or nothing while `blocked` (the axis is then not written).
  std::optional<double> update(const MotionState& motion_state, bool blocked, double rudder_manual = 0.0);

  // One tick without current flight data: neither loop steps and no heading
  // is captured; the output stays where the rate loop left it, with the
  // pilot's input on top (which drops a held heading, as always). Paused, it
  // returns nothing as update does.
  std::optional<double> hold(bool blocked, double rudder_manual = 0.0);

  // Drops the held heading and resets both loops; keeps their Ki and step
  // counters and prev_manual_rudder.
  void reset();

  double dt = 0.02;                  // nominal tick [s]
  double yaw_rate_ki = 4.0;          // the yaw-rate loop's normal Ki; a held heading runs it at 1/100 of this
  std::optional<double> target_yaw;  // heading being held [rad], absent when none
  PIDCalculatorNew yaw_pid;          // heading -> yaw-rate command [rad/s]
  PIDCalculatorNew yaw_rate_pid;     // yaw rate -> rudder command
  bool prev_manual_active = false;
  double prev_manual_rudder = 0.0;  // the input of the last manual (or paused) call
};

}  // namespace tavrel
