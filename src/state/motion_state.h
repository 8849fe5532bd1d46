#pragma once
// The flight state in the heading frame, with the value every field had one
// update earlier.
#include <string>

#include "state/utils.h"

namespace tavrel {

class MotionState {
 public:
  MotionState();

  // Arguments in this order: velocity, attitude, acceleration, rates, position.
  // A sample with a value that is not finite, or whose turn into the heading
  // frame overflows, is not taken: every field keeps its value, which also
  // becomes its previous value.
  void update(double Vx, double Vy, double Vz, double Pitch, double Roll, double Yaw, double Ax, double Ay,
              double Az, double PitchRate, double RollRate, double YawRate, double x, double y, double z);

  // Offset from the aircraft to the world point (x, y, z), in the heading frame.
  HeadingFrame get_position_delta(double x, double y, double z) const;

  // One status text: begins with a blank, ends with " |".
  std::string debug_print() const;

  double forward_v = 0.0, right_v = 0.0, up_v = 0.0;
  double forward_acc = 0.0, right_acc = 0.0, up_acc = 0.0;  // smoothed
  double pitch = 0.0, roll = 0.0, yaw = 0.0;                // [rad]
  double pitch_rate = 0.0, roll_rate = 0.0, yaw_rate = 0.0;  // [rad/s]
  double x = 0.0, y = 0.0, z = 0.0;                         // world position, y vertical

  double prev_forward_v = 0.0, prev_right_v = 0.0, prev_up_v = 0.0;
  double prev_forward_acc = 0.0, prev_right_acc = 0.0, prev_up_acc = 0.0;
  double prev_pitch = 0.0, prev_roll = 0.0, prev_yaw = 0.0;
  double prev_pitch_rate = 0.0, prev_roll_rate = 0.0, prev_yaw_rate = 0.0;
  double prev_x = 0.0, prev_y = 0.0, prev_z = 0.0;

  EMA ema_forward_acc;
  EMA ema_right_acc;
  EMA ema_up_acc;

 private:
  void save_previous();  // every field into its prev_ field
};

}  // namespace tavrel
