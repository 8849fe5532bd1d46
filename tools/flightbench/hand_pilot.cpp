#include "hand_pilot.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrel::flightbench {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

// Speed over which he turns by banking rather than with the pedals; the two
// ways blend over the next kBlendSpeed.
constexpr double kHoverSpeed = 5.0;   // [m/s]
constexpr double kBlendSpeed = 5.0;   // [m/s]
constexpr double kSpeedGain = 0.05;   // [rad per m/s] attitude for a speed error
constexpr double kTurnGain = 0.3;     // [1/s] turn rate for a heading error, at speed
constexpr double kMaxTurnRate = 0.2;  // [rad/s] at speed
constexpr double kPedalTurnGain = 0.8;      // [1/s] near the hover
constexpr double kMaxPedalTurnRate = 0.35;  // [rad/s]

// Attitude and yaw-rate loops: deflection per radian and per rad/s.
constexpr double kRollGain = 1.0, kRollDamping = 0.3;
constexpr double kPitchGain = 2.0, kPitchDamping = 1.2;
constexpr double kYawGain = 1.5;
// How fast his sense of trim follows a standing error [1/s], and its reach.
constexpr double kTrimRoll = 0.5, kTrimPitch = 0.8, kTrimYaw = 0.8;
constexpr double kMaxTrim = 0.5;

double wrap(double a) { return std::remainder(a, 2.0 * std::numbers::pi); }

// The program curves each stick as x * |x|^0.5; the pilot has learnt to
// deflect by the inverse, so the axis gets what he means.
double stick_for(double axis) {
  const double a = std::clamp(axis, -1.0, 1.0);
  return std::copysign(std::pow(std::abs(a), 2.0 / 3.0), a);
}

}  // namespace

Sticks HandPilot::fly(const FlightLeg& leg, const HeliModel& model, double dt) {
  const HeliState& s = model.state();
  const double g = model.params().g;
  const double psi = model.heading(), theta = model.pitch(), phi = model.roll();
  // Ground speed along and across the heading.
  const double forward = std::cos(psi) * s.vel[0] + std::sin(psi) * s.vel[1];
  const double right = -std::sin(psi) * s.vel[0] + std::cos(psi) * s.vel[1];
  const double heading_error = wrap(leg.heading_deg * kDegToRad - psi);
  const double at_speed = std::clamp((forward - kHoverSpeed) / kBlendSpeed, 0.0, 1.0);
  const double max_pitch = leg.max_pitch_deg * kDegToRad;
  const double max_bank = leg.max_bank_deg * kDegToRad;

  const double pitch_target = std::clamp(-kSpeedGain * (leg.speed - forward), -max_pitch, max_pitch);
  const double bank_hover = std::clamp(kSpeedGain * (leg.sideways - right), -max_bank, max_bank);
  const double turn_rate = std::clamp(kTurnGain * heading_error, -kMaxTurnRate, kMaxTurnRate);
  const double bank_turn = std::clamp(std::atan(turn_rate * std::max(forward, 1.0) / g), -max_bank, max_bank);
  const double bank_target = (1.0 - at_speed) * bank_hover + at_speed * bank_turn;
  const double yaw_hover = std::clamp(kPedalTurnGain * heading_error, -kMaxPedalTurnRate, kMaxPedalTurnRate);
  const double yaw_coordinated = g * std::tan(phi) / std::max(forward, kHoverSpeed);
  const double yaw_target = (1.0 - at_speed) * yaw_hover + at_speed * yaw_coordinated;

  const double roll_error = bank_target - phi;
  const double pitch_error = pitch_target - theta;
  const double yaw_error = yaw_target - s.r;
  trim_x_ = std::clamp(trim_x_ + kTrimRoll * roll_error * dt, -kMaxTrim, kMaxTrim);
  trim_y_ = std::clamp(trim_y_ - kTrimPitch * pitch_error * dt, -kMaxTrim, kMaxTrim);
  trim_rudder_ = std::clamp(trim_rudder_ + kTrimYaw * yaw_error * dt, -kMaxTrim, kMaxTrim);

  Sticks out;
  out.x = stick_for(kRollGain * roll_error - kRollDamping * s.p + trim_x_);
  out.y = stick_for(-kPitchGain * pitch_error + kPitchDamping * s.q + trim_y_);  // forward: nose down
  out.rudder = stick_for(kYawGain * yaw_error + trim_rudder_);
  return out;
}

}  // namespace tavrel::flightbench
