// Cost of the control laws per tick, on a flight-like stream of varying
// telemetry (a slow hover drift with turbulence) cycled through in order.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "control/cyclic_helper.h"
#include "control/rudder_helper.h"
#include "platform/console.h"
#include "state/motion_state.h"

namespace tavrel {
namespace {

constexpr std::size_t kTicks = 4096;  // about 82 s of flight at 0.02 s a tick

struct Telemetry {
  std::array<double, 15> v;  // Vx, Vy, Vz, Pitch, Roll, Yaw, Ax, Ay, Az, PitchRate, RollRate, YawRate, x, y, z
  double rudder;             // shaped pilot input: mostly at rest, a short push every 10 s
};

const std::vector<Telemetry>& flight() {
  static const std::vector<Telemetry> samples = [] {
    std::vector<Telemetry> out(kTicks);
    std::mt19937_64 rng(42);
    std::normal_distribution<double> gust(0.0, 1.0);
    double x = 120.0, z = -340.0, yaw = 1.1;
    for (std::size_t i = 0; i < kTicks; ++i) {
      const double t = 0.02 * static_cast<double>(i);  // [s]
      const double vx = 0.4 * std::sin(0.3 * t) + 0.05 * gust(rng);
      const double vz = -0.3 * std::cos(0.2 * t) + 0.05 * gust(rng);
      const double yaw_rate = 0.05 * std::sin(0.7 * t) + 0.01 * gust(rng);
      yaw += yaw_rate * 0.02;
      x += vx * 0.02;
      z += vz * 0.02;
      const double rudder = (i % 500) < 40 ? 0.25 * std::sin(0.5 * t) : 0.0;
      out[i] = {{vx, 0.02 * gust(rng), vz, 0.03 * std::sin(0.9 * t), 0.02 * std::cos(1.1 * t), yaw,
                 0.1 * gust(rng), 0.1 * gust(rng), 0.1 * gust(rng), 0.02 * std::cos(0.9 * t),
                 0.03 * std::sin(1.1 * t), yaw_rate, x, 35.0, z},
                rudder};
    }
    return out;
  }();
  return samples;
}

void feed(MotionState& ms, const Telemetry& s) {
  const auto& v = s.v;
  ms.update(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14]);
}

// The motion state as the assists see it on every tick of the flight.
const std::vector<MotionState>& states() {
  static const std::vector<MotionState> out = [] {
    std::vector<MotionState> v;
    v.reserve(kTicks);
    MotionState ms;
    for (const Telemetry& s : flight()) {
      feed(ms, s);
      v.push_back(ms);
    }
    return v;
  }();
  return out;
}

// The hand-over lines go nowhere while timing.
struct QuietConsole {
  QuietConsole() : previous(platform::set_console_sink([](std::string_view) {})) {}
  ~QuietConsole() { platform::set_console_sink(std::move(previous)); }
  platform::ConsoleSink previous;
};

void BM_RudderHelperUpdate(benchmark::State& state) {
  const QuietConsole quiet;
  const auto& ms = states();
  const auto& samples = flight();
  RudderHelper rudder;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rudder.update(ms[i], false, samples[i].rudder));
    i = (i + 1) % kTicks;
  }
}
BENCHMARK(BM_RudderHelperUpdate);

void BM_CyclicHelperUpdateHovering(benchmark::State& state) {
  const auto& ms = states();
  CyclicHelper cyclic;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cyclic.update(ms[i], false, 0.0, 0.0, true));
    i = (i + 1) % kTicks;
  }
}
BENCHMARK(BM_CyclicHelperUpdateHovering);

// The control laws' share of one tick: the motion state takes the telemetry,
// then both assists run.
void BM_ControlStep(benchmark::State& state) {
  const QuietConsole quiet;
  const auto& samples = flight();
  MotionState ms;
  RudderHelper rudder;
  CyclicHelper cyclic;
  std::size_t i = 0;
  for (auto _ : state) {
    const Telemetry& s = samples[i];
    feed(ms, s);
    benchmark::DoNotOptimize(cyclic.update(ms, false, 0.0, 0.0, true));
    benchmark::DoNotOptimize(rudder.update(ms, false, s.rudder));
    i = (i + 1) % kTicks;
  }
}
BENCHMARK(BM_ControlStep);

}  // namespace
}  // namespace tavrel
