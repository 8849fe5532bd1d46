#include "wind.h"

#include <cmath>
#include <numbers>

namespace tavrel::flightbench {
namespace {

constexpr double kDegToRad = std::numbers::pi / 180.0;

Ned lerp(const Ned& a, const Ned& b, double f) {
  return Ned{a.n + (b.n - a.n) * f, a.e + (b.e - a.e) * f, a.d + (b.d - a.d) * f};
}

}  // namespace

Ned to_ned(const WindVector& w) {
  // A wind from the east (90) blows towards the west: the air moves along -east.
  const double to = w.from_deg * kDegToRad + std::numbers::pi;
  return Ned{w.speed * std::cos(to), w.speed * std::sin(to), 0.0};
}

Wind::Wind(WindScript script, std::uint64_t seed) : script_(std::move(script)), rng_(seed) {}

double Wind::normal() {
  // Box-Muller from the raw engine, so a seed gives the same numbers with
  // every standard library.
  constexpr double kScale = 1.0 / 9007199254740992.0;  // 2^-53
  const double u1 = (static_cast<double>(rng_() >> 11) + 0.5) * kScale;
  const double u2 = static_cast<double>(rng_() >> 11) * kScale;
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Ned Wind::deterministic(double t) const {
  Ned mean = to_ned(script_.initial);
  for (const WindStep& s : script_.steps) {
    if (t <= s.t) continue;
    const double f = s.ramp > 0.0 ? std::min(1.0, (t - s.t) / s.ramp) : 1.0;
    mean = lerp(mean, to_ned(s.wind), f);
  }
  for (const Gust& g : script_.gusts) {
    if (t <= g.t || t >= g.t + g.duration) continue;
    const double shape = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * (t - g.t) / g.duration));
    const Ned peak = to_ned(g.peak);
    mean.n += shape * peak.n;
    mean.e += shape * peak.e;
  }
  return mean;
}

Ned Wind::advance(double t, double dt) {
  if (script_.turbulence > 0.0 && dt > 0.0) {
    // First-order Gauss-Markov process per component, discretised exactly.
    const double a = std::exp(-dt / script_.turbulence_time);
    const double b = script_.turbulence * std::sqrt(1.0 - a * a);
    turbulence_.n = a * turbulence_.n + b * normal();
    turbulence_.e = a * turbulence_.e + b * normal();
    turbulence_.d = a * turbulence_.d + 0.3 * b * normal();  // vertical gusts are weaker near the ground
  }
  Ned w = deterministic(t);
  w.n += turbulence_.n;
  w.e += turbulence_.e;
  w.d += turbulence_.d;
  return w;
}

}  // namespace tavrel::flightbench
