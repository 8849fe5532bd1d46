// Cost of the flight-data check per tick of the loop, on a flight that keeps
// every relation busy: coordinated turns at speed with the nose going up and
// down, so that each tick judges full windows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "state/flight_data_check.h"
#include "support/consistent_flight.h"

namespace tavrel {
namespace {

const std::vector<TelemetrySnapshot>& flight() {
  static const std::vector<TelemetrySnapshot> samples = [] {
    testing::Manoeuvre m;
    m.speed = 20.0;
    m.roll = [](double t) { return 0.35 * std::sin(0.5 * t); };
    m.pitch = [](double t) { return 0.2 * std::sin(0.3 * t); };
    m.turn = [roll = m.roll](double t, double v) { return testing::coordinated(roll(t), v); };
    m.duration = 80.0;
    return testing::fly(m, 1000.0);
  }();
  return samples;
}

void BM_FlightDataCheckUpdate(benchmark::State& state) {
  const std::vector<TelemetrySnapshot>& samples = flight();
  FlightDataCheck check;
  std::size_t i = 0;
  double lap = 0.0;  // [s] each lap of the recording comes later, as a flight would
  for (auto _ : state) {
    TelemetrySnapshot s = samples[i];
    s.t += lap;
    benchmark::DoNotOptimize(check.update(s.t, s, false));
    if (++i == samples.size()) {
      i = 0;
      lap += samples.back().t - samples.front().t + 0.02;
    }
  }
}
BENCHMARK(BM_FlightDataCheckUpdate);

}  // namespace
}  // namespace tavrel
