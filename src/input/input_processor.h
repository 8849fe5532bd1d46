#pragma once
// Shapes the raw stick values into the inputs the control step uses, and
// carries the output dither of the axis writes.
#include <functional>
#include <map>
#include <string>

namespace tavrel {

class InputProcessor {
 public:
  explicit InputProcessor(double expo_cyclic = 0.5, double expo_rudder = 0.5, double rate_up = 2.0,
                          double rate_down = 2.0, double dither_threshold = 0.001, double dither_amplitude = 0.001);

  void set_manual(double cyclic_x, double cyclic_y, double rudder);

  // Advances the three rate limiters by dt [s] (any sign; its magnitude counts)
  // and recomputes the shaped inputs.
  void update(double dt);

  // One step of one limiter: heads for zero first on a reversal.
  double _rate_limit(double target, double current, double dt) const;

  // Adds a small random offset to a command that repeats the last one handed
  // on under `name`, so the simulator sees the axis move. Returns the value to hand on.
  double apply_output_dither(const std::string& name, double value);
  void reset_dither();

  // One uniform draw from [lo, hi] for the dither or the full-deflection
  // factor: from `random_draw` when set (the flight log's seeded source, which
  // a replay seeds alike), else from the process's random source.
  double draw(double lo, double hi);

  double manual_cyclic_x = 0.0;
  double manual_cyclic_y = 0.0;
  double manual_rudder = 0.0;
  double _smoothed_cyclic_x = 0.0;
  double _smoothed_cyclic_y = 0.0;
  double _smoothed_rudder = 0.0;
  double input_cyclic_x = 0.0;
  double input_cyclic_y = 0.0;
  double input_rudder = 0.0;
  double expo_cyclic;
  double expo_rudder;
  double max_rate_up;    // [1/s] while the magnitude grows or stays
  double max_rate_down;  // [1/s] while it shrinks, and on the way back to zero

  double dither_threshold;
  double dither_amplitude;
  std::map<std::string, double> _prev_output;  // by output name: cyclic_x, cyclic_y, rudder
  std::function<double(double lo, double hi)> random_draw;  // empty: the process's random source
};

}  // namespace tavrel
