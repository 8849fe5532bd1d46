// What the flight log adds to one tick of the loop: the program's own loop on
// the headless backend, run with the log off and on, on a varying stream of
// telemetry and stick values. The writer thread runs as in the program and
// formats every row; its sink throws the bytes away. The difference between
// the two figures is the log's cost per tick (limit: 2 us).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/tavrel.h"
#include "config/config.h"
#include "flightlog/flight_log.h"
#include "platform/console.h"
#include "platform/headless/headless.h"

namespace tavrel {
namespace {

constexpr long long kBatch = 2000;  // ticks per run of the loop

std::vector<std::shared_ptr<const TelemetrySnapshot>> flight() {
  std::vector<std::shared_ptr<const TelemetrySnapshot>> out;
  for (int i = 0; i < 512; ++i) {
    const double t = 0.02 * i;
    auto s = std::make_shared<TelemetrySnapshot>();
    s->Vx = 0.4 * std::sin(0.3 * t);
    s->Vz = -0.3 * std::cos(0.2 * t);
    s->Pitch = 0.03 * std::sin(0.9 * t);
    s->Roll = 0.02 * std::cos(1.1 * t);
    s->Yaw = 1.1 + 0.01 * t;
    s->PitchRate = 0.02 * std::cos(0.9 * t);
    s->RollRate = 0.03 * std::sin(1.1 * t);
    s->YawRate = -0.01;
    s->PosX = 120.0 + 0.1 * t;
    s->PosY = 35.0;
    s->PosZ = -340.0 + 0.05 * t;
    s->t = 1000.0 + t;
    out.push_back(s);
  }
  return out;
}

void BM_LoopTick(benchmark::State& state) {
  const bool with_log = state.range(0) != 0;
  platform::headless::reset();
  config::install(config::Settings{});
  auto previous = platform::set_console_sink([](std::string_view) {});
  platform::headless::set_axis_listener([](platform::Axis, int) {});

  std::unique_ptr<flightlog::FlightLog> log;
  if (with_log) {
    flightlog::LogSink sink;
    sink.write = [](std::string_view) { return true; };
    sink.flush = [] { return true; };
    sink.name = "nowhere";
    log = std::make_unique<flightlog::FlightLog>(std::move(sink), [](std::string_view) {});
  }
  {
    Tavrel assist;
    assist.flight_log = log.get();
    assist.cyclic_mode = 2;
    assist.cyclic_enabled = assist.cyclic_hovering = assist.rudder_enabled = true;
    const auto snapshots = flight();
    std::size_t k = 0;
    double now = 0.0;
    LoopClock clock{[&now] { return now; }, [&now](double dt) { now += dt; }};
    auto latest = [&] {
      const auto& s = snapshots[k++ % snapshots.size()];
      assist.manual_rudder.store(k % 300 < 20 ? 0.3 : 0.0);
      return s;
    };
    for (auto _ : state) {
      assist.run_loop(latest, clock, kBatch);
      // The writer keeps up between batches, as it does at 50 ticks a second.
      state.PauseTiming();
      if (log) log->drain();
      state.ResumeTiming();
    }
    if (log) state.counters["dropped_rows"] = static_cast<double>(log->dropped_rows.load());
  }
  state.counters["per_tick"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  log.reset();
  platform::flush_console();
  platform::set_console_sink(std::move(previous));
  platform::headless::reset();
}
BENCHMARK(BM_LoopTick)->ArgName("flight_log")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrel
