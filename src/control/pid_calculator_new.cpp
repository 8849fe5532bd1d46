#include "control/pid_calculator_new.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "config/config.h"
#include "platform/console.h"

namespace tavrel {
namespace {

// min with the upper bound first, then max with the lower bound.
double limit(double v, double bound) { return std::max(std::min(v, bound), -bound); }

}  // namespace

PIDCalculatorNew::PIDCalculatorNew(const PIDParams& params)
    : Kp_base(params.Kp_base),
      Ki(params.Ki),
      Kd(params.Kd),
      adaptive_factor(params.adaptive_factor),
      max_auth(params.max_auth),
      integral_max(params.integral_max),
      skip(params.skip),
      ema_rate(config::settings().EMA_ALPHA) {}

void PIDCalculatorNew::update(double error, std::optional<double> given_rate, double delta_time) {
  _skip = 0;
  const double Kp = Kp_base + adaptive_factor * std::abs(error);

  // The derivative acts on the error, so a setpoint step kicks it too.
  const double derivative = given_rate ? *given_rate : (error - prev_error) / delta_time;
  EMA filter = ema_rate;
  const double smoothed = filter.update(derivative);

  // The integral keeps accumulating at the output limit and with Ki 0; its own
  // limit is the only bound on it.
  const double integral = limit(error_integral + error * delta_time, integral_max);
  const double unlimited = Kp * error + Ki * integral + Kd * smoothed;

  // An error too large for this arithmetic (the derivative or the sum
  // overflowed, or it was NaN) measures nothing, and a NaN or infinity kept in
  // the state would steer for good: such a step changes only the step counter.
  if (!std::isfinite(derivative) || !std::isfinite(unlimited)) return;

  ema_rate = filter;
  rate = smoothed;
  prev_error = error;
  error_integral = integral;
  output = limit(unlimited, max_auth);
}

void PIDCalculatorNew::manual_override(double error, std::optional<double> given_rate, double delta_time,
                                       double manual_input, double given_prev_error, long long given_skip) {
  _skip = given_skip;
  const double Kp = Kp_base + adaptive_factor * std::abs(error);

  const double derivative = given_rate ? *given_rate : (error - given_prev_error) / delta_time;
  EMA filter = ema_rate;
  const double smoothed = filter.update(derivative);

  // Solve the unlimited output for the integral. Not limited here: the next
  // update adds its own term and limits the sum.
  const double integral = (manual_input - Kp * error - Kd * smoothed) / Ki;

  // As in update: a hand-over that overflows (or Ki 0) leaves the state alone.
  if (std::isfinite(derivative) && std::isfinite(integral)) {
    ema_rate = filter;
    rate = smoothed;
    prev_error = error;
    error_integral = integral;
  }
  platform::console_line("Manual override integral: " + format_fixed(error_integral, 3));
}

void PIDCalculatorNew::update_ki(double new_ki) {
  if (new_ki == 0.0 || error_integral == 0.0) {
    error_integral = 0.0;
  } else {
    // Not limited here: a steep fall of the gain (4.0 to 0.04) multiplies the
    // integral by 100, and the next update cuts it to integral_max. A hand-over
    // integral near the largest double can overflow on the way; the largest
    // double of its sign is cut the same.
    const double rescaled = (Ki / new_ki) * error_integral;
    error_integral =
        std::isfinite(rescaled) ? rescaled : std::copysign(std::numeric_limits<double>::max(), rescaled);
  }
  Ki = new_ki;
}

void PIDCalculatorNew::reset() {
  output = 0.0;
  error_integral = 0.0;
  prev_error = 0.0;
  rate = 0.0;
  ema_rate = EMA(config::settings().EMA_ALPHA);
}

}  // namespace tavrel
