#pragma once
// The one feedback element of both assists: a PID controller whose
// proportional gain grows with the error, with a smoothed derivative, limited
// integral and output, a step counter for outer loops, a gain change without a
// jump and a hand-over from manual flying.
#include <cstdint>
#include <optional>

#include "state/utils.h"

namespace tavrel {

// Construction parameters. Callers name the ones they set and the rest keep
// these defaults, e.g. PIDCalculatorNew({.Kp_base = 1.2, .Kd = 0.0, .skip = 5}).
struct PIDParams {
  double Kp_base = 0.5;            // proportional gain at zero error
  double Ki = 0.1;                 // integral gain
  double Kd = 0.08;                // derivative gain
  double adaptive_factor = 0.003;  // growth of the proportional gain per unit of |error|
  double max_auth = 0.35;          // the output stays within ±max_auth
  double integral_max = 5.0;       // the integral stays within ±integral_max after every update
  long long skip = 1;              // period, in counted steps, of a controller run less often than every tick
};

class PIDCalculatorNew {
 public:
  explicit PIDCalculatorNew(const PIDParams& params = {});

  // One step: a new `output`; the step counter goes back to 0. With `rate`
  // absent the derivative comes from the change of the error over delta_time.
  // A step whose derivative or unlimited output is not finite (a NaN, or an
  // error so large that the arithmetic overflows) changes only the counter.
  void update(double error, std::optional<double> rate, double delta_time);  // delta_time [s] > 0

  // Presets the integral so that the next output continues from
  // `manual_input`, sets the step counter to `skip` and prints the integral.
  // Leaves `output` as it is. With Ki 0, or where the arithmetic overflows,
  // only the step counter is set.
  void manual_override(double error, std::optional<double> rate, double delta_time, double manual_input,
                       double prev_error, long long skip);

  // Changes Ki so that Ki * error_integral keeps its value; a gain of 0 empties
  // the integral. A rescaled integral beyond the largest double is kept at the
  // largest double of its sign.
  void update_ki(double new_ki);

  void update_skip() { ++_skip; }
  bool is_available() const { return _skip >= skip; }

  // Clears output, integral, previous error and derivative, and starts a fresh
  // derivative filter. Ki and the step counter stay, so availability stays.
  void reset();

  double Kp_base;
  double Ki;
  double Kd;
  double adaptive_factor;
  double max_auth;
  double integral_max;
  long long skip;

  double output = 0.0;  // the latest output (after limiting)
  double error_integral = 0.0;
  double prev_error = 0.0;  // error of the latest update or manual_override
  double rate = 0.0;        // smoothed derivative used in the latest output
  std::int64_t _skip = 0;   // steps counted since the latest update; 64 bits never wrap in practice
  EMA ema_rate;             // smooths the derivative
};

}  // namespace tavrel
