/*
 * Turns each world-frame sample into heading-frame velocities and accelerations with
 * world_to_body_velocity, smoothing the accelerations through three EMAs, and keeps every field's
 * value from one update earlier. update checks the raw inputs and the turned forward and right
 * components before storing anything. get_position_delta and debug_print read only the stored
 * fields, so they reflect the last sample that was taken.
 */
#include "state/motion_state.h"

#include <cmath>

#include "config/config.h"

namespace tavrel {
namespace {

void append_signed(std::string& out, const char* label, double v, int decimals) {
  out += label;
  out += format_signed(v, decimals);
}

}  // namespace

// The smoothing factor is read from the settings once, here, for all three filters.
MotionState::MotionState()
    : ema_forward_acc(config::settings().EMA_ALPHA),
      ema_right_acc(config::settings().EMA_ALPHA),
      ema_up_acc(config::settings().EMA_ALPHA) {}

void MotionState::update(double Vx, double Vy, double Vz, double Pitch, double Roll, double Yaw, double Ax,
                         double Ay, double Az, double PitchRate, double RollRate, double YawRate, double x_,
                         double y_, double z_) {
  const HeadingFrame v = world_to_body_velocity(Vx, Vy, Vz, Pitch, Roll, Yaw);
  const HeadingFrame a = world_to_body_velocity(Ax, Ay, Az, Pitch, Roll, Yaw);
  // Every control law reads these fields: a NaN or infinity here would reach
  // them all. Huge components can also overflow in the turn (1.7e308 east and
  // north is an infinite forward speed at 45 degrees).
  const double taken[] = {Vx, Vy, Vz, Pitch, Roll, Yaw, Ax, Ay, Az, PitchRate, RollRate, YawRate, x_, y_, z_,
                          v.forward, v.right, a.forward, a.right};
  for (const double value : taken) {
    if (!std::isfinite(value)) {
      // Not taken: every field keeps its value.
      save_previous();
      return;
    }
  }

  // Must run before the fields are overwritten, or the prev_ fields would get the new values.
  save_previous();
  forward_v = v.forward;
  right_v = v.right;
  up_v = v.up;

  // Only taken samples feed the filters, so a rejected sample leaves their state untouched.
  forward_acc = ema_forward_acc.update(a.forward);
  right_acc = ema_right_acc.update(a.right);
  up_acc = ema_up_acc.update(a.up);

  pitch = Pitch;
  roll = Roll;
  yaw = Yaw;
  pitch_rate = PitchRate;
  roll_rate = RollRate;
  yaw_rate = YawRate;
  x = x_;
  y = y_;
  z = z_;
}

void MotionState::save_previous() {
  prev_forward_v = forward_v;
  prev_right_v = right_v;
  prev_up_v = up_v;
  prev_forward_acc = forward_acc;
  prev_right_acc = right_acc;
  prev_up_acc = up_acc;
  prev_pitch = pitch;
  prev_roll = roll;
  prev_yaw = yaw;
  prev_pitch_rate = pitch_rate;
  prev_roll_rate = roll_rate;
  prev_yaw_rate = yaw_rate;
  prev_x = x;
  prev_y = y;
  prev_z = z;
}

HeadingFrame MotionState::get_position_delta(double px, double py, double pz) const {
  // Uses the stored attitude, so the offset is turned the same way as the stored velocities.
  return world_to_body_velocity(px - x, py - y, pz - z, pitch, roll, yaw);
}

std::string MotionState::debug_print() const {
  std::string s;
  s.reserve(200);
  append_signed(s, " Vf=", forward_v, 2);
  append_signed(s, " Vr=", right_v, 2);
  append_signed(s, " | Af=", forward_acc, 2);
  append_signed(s, " Ar=", right_acc, 2);
  append_signed(s, " | Pitch=", pitch, 2);
  append_signed(s, " Roll=", roll, 2);
  append_signed(s, " Yaw=", yaw, 2);
  append_signed(s, " | PitchRate=", pitch_rate, 2);
  append_signed(s, " RollRate=", roll_rate, 2);
  append_signed(s, " YawRate=", yaw_rate, 2);
  append_signed(s, " | X=", x, 1);
  append_signed(s, " Y=", y, 1);
  append_signed(s, " Z=", z, 1);
  s += " |";
  return s;
}

}  // namespace tavrel
