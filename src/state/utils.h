#pragma once
// Small numeric helpers shared by the whole system.
#include <string>

namespace tavrel {

// -1.0, 0.0 or +1.0 (0.0 for both zeros); NaN for NaN.
double sign(double x);

// Exponential moving average; the first sample passes through unchanged. A
// sample that would make the average infinite or NaN is not taken.
class EMA {
 public:
  explicit EMA(double weight, double init = 0.0) : alpha(weight), y(init) {}

  double update(double x);

  double alpha;  // weight of the newest sample
  double y;      // current output, read directly by the owners
  bool inited = false;
};

// x * |x|^expo: keeps the sign, softens the centre.
double apply_curve(double x, double expo = 0.5);

struct HeadingFrame {
  double forward;
  double right;
  double up;
};

// Turns a world vector (second component vertical) into the heading frame by
// the yaw alone; pitch and roll are accepted and play no part.
HeadingFrame world_to_body_velocity(double Vx, double Vy, double Vz, double pitch, double roll, double yaw);

// Fixed point with `decimals` (1 or 2) and the sign always written: "+" for
// zero (negative zero included) and positive values, "-" for negative ones even
// where the digits are all zero (-0.004 gives "-0.00").
std::string format_signed(double v, int decimals);

// Fixed point with `decimals`, a minus sign only for negative values. Like
// format_signed, never cut short, however large the number.
std::string format_fixed(double v, int decimals);

// min(hi, x), then max(lo, that): a NaN comes out as hi.
double clamp(double x, double lo, double hi);

// Normalised axis value to the virtual joystick's 0..32767. `full_deflection_factor`
// is the random factor in [0.95, 1.0] applied at exactly -1 or +1.
int norm_to_vjoy(double v, double full_deflection_factor);

// The same with the factor drawn from the process's random source.
int norm_to_vjoy(double v);

// Uniform draw from [lo, hi] from one process-wide source, safe from any thread.
double uniform_random(double lo, double hi);

// Restarts that source from `seed`, so a closed-loop simulation that runs the
// program in-process repeats itself exactly. The program itself never calls it.
void seed_random(unsigned long long seed);

}  // namespace tavrel
