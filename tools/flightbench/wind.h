#pragma once
// The air around the helicopter: a mean wind that can change in steps, discrete
// gusts and continuous turbulence. Deterministic for a given seed.
#include <cstdint>
#include <random>
#include <vector>

namespace tavrel::flightbench {

// A horizontal wind given the way a weather report gives it.
struct WindVector {
  double speed = 0.0;         // [m/s]
  double from_deg = 0.0;      // [deg] direction the wind comes FROM, 0 north, 90 east
};

// The mean wind ramps to a new value at `t`.
struct WindStep {
  double t = 0.0;             // [s]
  WindVector wind;
  double ramp = 2.0;          // [s] time over which the change is spread
};

// One "1 - cosine" gust: the added wind rises and falls back over `duration`,
// the discrete gust shape of the military flying-qualities standards.
struct Gust {
  double t = 0.0;             // [s] start
  double duration = 6.0;      // [s]
  WindVector peak;            // added wind at the middle of the gust
};

struct WindScript {
  WindVector initial;
  std::vector<WindStep> steps;
  std::vector<Gust> gusts;
  double turbulence = 0.0;            // [m/s] standard deviation of each horizontal component
  double turbulence_time = 2.0;       // [s] correlation time (scale length over a few m/s)
};

// Wind velocity in north-east-down axes.
struct Ned {
  double n = 0.0;
  double e = 0.0;
  double d = 0.0;
};

Ned to_ned(const WindVector& w);

class Wind {
 public:
  Wind(WindScript script, std::uint64_t seed);

  // Advances the turbulence by dt [s] to time t [s] and returns the wind then.
  Ned advance(double t, double dt);

  // The wind without turbulence at time t [s] (mean plus gusts).
  Ned deterministic(double t) const;

  const WindScript& script() const { return script_; }

 private:
  double normal();

  WindScript script_;
  std::mt19937_64 rng_;
  Ned turbulence_;
};

}  // namespace tavrel::flightbench
