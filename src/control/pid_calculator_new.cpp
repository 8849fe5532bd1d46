#include "control/pid_calculator_new.h"

#include <algorithm>
#include <cmath>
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
  const double Kp = Kp_base + adaptive_factor * std::abs(error);

  // The derivative acts on the error, so a setpoint step kicks it too.
  if (given_rate) {
    rate = ema_rate.update(*given_rate);
  } else {
    rate = ema_rate.update((error - prev_error) / delta_time);
  }
  prev_error = error;

  // The integral keeps accumulating at the output limit and with Ki 0; its own
  // limit is the only bound on it.
  error_integral += error * delta_time;
  error_integral = limit(error_integral, integral_max);

  output = Kp * error + Ki * error_integral + Kd * rate;
  output = limit(output, max_auth);
  _skip = 0;
}

void PIDCalculatorNew::manual_override(double error, std::optional<double> given_rate, double delta_time,
                                       double manual_input, double given_prev_error, long long given_skip) {
  const double Kp = Kp_base + adaptive_factor * std::abs(error);
  prev_error = given_prev_error;
  _skip = given_skip;

  if (given_rate) {
    rate = ema_rate.update(*given_rate);
  } else {
    rate = ema_rate.update((error - prev_error) / delta_time);
  }
  prev_error = error;

  // Solve the unlimited output for the integral. Not limited here: the next
  // update adds its own term and limits the sum.
  error_integral = (manual_input - Kp * error - Kd * rate) / Ki;

  platform::console_line("Manual override integral: " + format_fixed(error_integral, 3));
}

void PIDCalculatorNew::update_ki(double new_ki) {
  if (new_ki == 0.0 || error_integral == 0.0) {
    error_integral = 0.0;
  } else {
    // Not limited here: a steep fall of the gain (4.0 to 0.04) multiplies the
    // integral by 100, and the next update cuts it to integral_max.
    error_integral = (Ki / new_ki) * error_integral;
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
