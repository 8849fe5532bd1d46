#include "control/rudder_helper.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrel {
namespace {

constexpr double kManualThreshold = 0.02;  // |input| from which the pilot is flying
constexpr double kSettledYawRate = 0.05;   // [rad/s] below this a turn counts as settled

}  // namespace

RudderHelper::RudderHelper()
    : yaw_pid({.Kp_base = 1.2, .Ki = 0.1, .Kd = 0.0, .max_auth = 0.5, .integral_max = 0.5, .skip = 5}),
      yaw_rate_pid({.Kp_base = 2.5,
                    .Ki = yaw_rate_ki,
                    .Kd = 0.005,
                    .adaptive_factor = 0.06,
                    .max_auth = 0.7,
                    .integral_max = 3.0}) {}

std::optional<double> RudderHelper::update(const MotionState& motion_state, bool blocked, double rudder_manual) {
  const MotionState& ms = motion_state;
  const bool manual_active = std::abs(rudder_manual) >= kManualThreshold;

  if (blocked) {
    target_yaw.reset();
    prev_manual_active = manual_active;
    prev_manual_rudder = rudder_manual;
    return std::nullopt;
  }

  // The pilot has just let go: the yaw-rate loop continues from what the
  // rudder was commanding, at its full integral gain.
  if (!manual_active && prev_manual_active) {
    yaw_rate_pid.manual_override(ms.yaw_rate, std::nullopt, dt, rudder_manual + yaw_rate_pid.output,
                                 ms.prev_yaw_rate, yaw_rate_pid.skip);
    yaw_rate_pid.update_ki(yaw_rate_ki);
  }

  // Capture once the turn has settled, or at once when the aircraft still
  // turns the way the pilot last pushed (the loop then only has to stop it).
  if (!manual_active && (std::abs(ms.yaw_rate) < kSettledYawRate || prev_manual_rudder * ms.yaw_rate >= 0.0) &&
      !target_yaw) {
    target_yaw = ms.yaw;
    const double yaw_skip = static_cast<double>(yaw_pid.skip);
    // Zero error and Kd 0 leave the integral at 0; the counter at skip makes
    // the heading loop run on this very tick.
    yaw_pid.manual_override(0.0, ms.yaw_rate, dt * yaw_skip, 0.0, ms.yaw - (ms.yaw - ms.prev_yaw) * yaw_skip,
                            yaw_pid.skip);
    // While a heading is held the rate loop runs at 1/100 of its integral gain;
    // the rescale keeps its integral term continuous.
    yaw_rate_pid.update_ki(yaw_rate_ki / 100);
  }

  if (manual_active) target_yaw.reset();

  double yaw_error = 0.0;  // [rad]
  if (target_yaw) {
    yaw_error = *target_yaw - ms.yaw;
    // Once only: the two headings are each within one turn of the other.
    if (yaw_error > std::numbers::pi) {
      yaw_error -= 2 * std::numbers::pi;
    } else if (yaw_error < -std::numbers::pi) {
      yaw_error += 2 * std::numbers::pi;
    }
  }

  if (!manual_active) {
    double yaw_cmd = yaw_pid.output;  // [rad/s]
    if (target_yaw && yaw_pid.is_available()) {
      // Runs every fifth tick but integrates over one tick's dt.
      yaw_pid.update(yaw_error, std::nullopt, dt);
      yaw_cmd = yaw_pid.output;
    } else if (!target_yaw) {
      yaw_cmd = 0.0;
    }
    // A positive heading output asks for a negative yaw rate.
    yaw_rate_pid.update(ms.yaw_rate + yaw_cmd, std::nullopt, dt);
    yaw_pid.update_skip();
  }

  double out = 0.0;
  if (manual_active) {
    out = rudder_manual + yaw_rate_pid.output;
    prev_manual_rudder = rudder_manual;
  } else {
    out = yaw_rate_pid.output;
  }
  out = std::max(std::min(out, 1.0), -1.0);

  prev_manual_active = manual_active;
  return out;
}

std::optional<double> RudderHelper::hold(bool blocked, double rudder_manual) {
  const bool manual_active = std::abs(rudder_manual) >= kManualThreshold;
  if (blocked) {
    target_yaw.reset();
    prev_manual_rudder = rudder_manual;
    return std::nullopt;
  }
  // prev_manual_active stays as it was: a hand-back that falls into the
  // silence happens on the first tick with data.
  double out = yaw_rate_pid.output;
  if (manual_active) {
    target_yaw.reset();
    out += rudder_manual;
    prev_manual_rudder = rudder_manual;
  }
  return std::max(std::min(out, 1.0), -1.0);
}

void RudderHelper::reset() {
  target_yaw.reset();
  prev_manual_active = false;
  yaw_pid.reset();
  yaw_rate_pid.reset();
}

}  // namespace tavrel
