#pragma once
// Cyclic assist: two cascades of four loops each (position offset -> velocity
// -> attitude -> rate), lateral for cyclic x and longitudinal for cyclic y.
// The rate loops run every tick, attitude every 4th, velocity every 12th and
// offset every 24th; the two outer levels act only while hovering.
#include <optional>

#include "control/pid_calculator_new.h"
#include "state/motion_state.h"
#include "state/utils.h"

namespace tavrel {

// Both set, or both absent while paused (the axes are then not written).
struct CyclicOutput {
  std::optional<double> x;  // lateral
  std::optional<double> y;  // longitudinal, before the Y axis negates it
};

class CyclicHelper {
 public:
  CyclicHelper();

  // One tick. The manual values are the shaped cyclic inputs. The results are
  // not clamped; the axis conversion does that.
  CyclicOutput update(const MotionState& motion_state, bool blocked = false, double manual_cyclic_x = 0.0,
                      double manual_cyclic_y = 0.0, bool hovering = false);

  // One tick without current flight data: no loop steps, integrates or
  // filters; the output stays where the loops left it, with the pilot's input
  // on top as under manual activity. The pitch target follows the mode as in
  // update. Paused, it returns nothing as update does.
  CyclicOutput hold(bool blocked = false, double manual_cyclic_x = 0.0, double manual_cyclic_y = 0.0,
                    bool hovering = false);

  // Drops the pitch target, resets the eight loops and the stored position.
  // Keeps the loops' Ki and step counters and the two output filters.
  void reset();

  double dt = 0.02;                           // nominal tick [s]
  std::optional<double> target_pitch = 0.0;   // [rad] 0.0 while hovering, absent otherwise
  double last_pos_x = 0.0;                    // world position at the last offset run
  double last_pos_y = 0.0;
  double last_pos_z = 0.0;

  PIDCalculatorNew right_offset_pid;    // lateral offset -> right velocity setpoint
  PIDCalculatorNew right_v_pid;         // right velocity -> roll setpoint [rad]
  PIDCalculatorNew roll_pid;            // roll -> roll-rate setpoint [rad/s]
  PIDCalculatorNew roll_rate_pid;       // roll rate -> cyclic x
  PIDCalculatorNew forward_offset_pid;  // longitudinal offset -> forward velocity setpoint
  PIDCalculatorNew forward_v_pid;       // forward velocity -> pitch setpoint [rad]
  PIDCalculatorNew pitch_pid;           // pitch -> pitch-rate setpoint [rad/s]
  PIDCalculatorNew pitch_rate_pid;      // pitch rate -> cyclic y

  EMA ema_cyclic_x;  // smoothed rate-loop outputs, the base of the manual blend
  EMA ema_cyclic_y;

  double pitch_rate_ki = 0.35;  // the pitch-rate loop's Ki from the first hand-back on
  bool prev_manual_active = false;
};

}  // namespace tavrel
