#pragma once
// Shared pieces of the control-law tests: field-by-field comparison of
// controllers, and a plain reference transcription of the PID
// arithmetic for the tick-by-tick replays.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "control/pid_calculator_new.h"

namespace tavrel::test {

// Every state field and gain of two controllers, to the bit.
inline void expect_same_pid(const PIDCalculatorNew& a, const PIDCalculatorNew& b, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(a.Ki, b.Ki);
  EXPECT_EQ(a.output, b.output);
  EXPECT_EQ(a.error_integral, b.error_integral);
  EXPECT_EQ(a.prev_error, b.prev_error);
  EXPECT_EQ(a.rate, b.rate);
  EXPECT_EQ(a._skip, b._skip);
  EXPECT_EQ(a.ema_rate.y, b.ema_rate.y);
  EXPECT_EQ(a.ema_rate.inited, b.ema_rate.inited);
}

// The controller's arithmetic written out again, apart from the code under
// test, with the derivative smoothing at the default weight 0.25.
struct RefPid {
  double kp_base, ki, kd, adaptive, out_limit, int_limit;
  long long period = 1;

  double out = 0.0;
  double integral = 0.0;
  double last_error = 0.0;
  double deriv = 0.0;
  long long counter = 0;
  bool smoothing_started = false;
  double smoothed = 0.0;

  double smooth(double v) {
    smoothed = smoothing_started ? 0.25 * v + (1.0 - 0.25) * smoothed : v;
    smoothing_started = true;
    return smoothed;
  }
  static double bound(double v, double b) {
    if (v > b) v = b;
    if (v < -b) v = -b;
    return v;
  }
  double gain(double e) const { return kp_base + adaptive * std::fabs(e); }

  void step(double e, double dt) {
    const double kp = gain(e);
    deriv = smooth((e - last_error) / dt);
    last_error = e;
    integral = bound(integral + e * dt, int_limit);
    out = bound(kp * e + ki * integral + kd * deriv, out_limit);
    counter = 0;
  }
  void hand_over(double e, std::optional<double> given_rate, double dt, double manual, double prev_e,
                 long long n) {
    const double kp = gain(e);
    counter = n;
    deriv = smooth(given_rate ? *given_rate : (e - prev_e) / dt);
    last_error = e;
    integral = (manual - kp * e - kd * deriv) / ki;
  }
  void set_ki(double k) {
    integral = (k == 0.0 || integral == 0.0) ? 0.0 : (ki / k) * integral;
    ki = k;
  }
  void clear() {
    out = integral = last_error = deriv = 0.0;
    smoothing_started = false;
    smoothed = 0.0;
  }
  bool ready() const { return counter >= period; }
};

}  // namespace tavrel::test
