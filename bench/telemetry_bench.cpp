// Cost of applying telemetry as the export script sends it: one line of all
// fifteen flight values, each written with 17 significant digits, and a
// datagram of ten such lines. Items per second are lines per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "telemetry/dcs_telemetry.h"

namespace tavrel {
namespace {

// One line as the export script writes it ("%.17g"), from a helicopter
// drifting and turning slowly over a large map, far from the map's origin.
std::string export_line(int k) {
  const double t = 0.01 * k;  // [s]
  const double values[15] = {
      4.1 + 0.3 * std::sin(t),       -0.21 * std::cos(1.3 * t),  -2.7 + 0.2 * std::cos(t),   // Vx Vy Vz [m/s]
      0.03 * std::sin(2.1 * t),      1.0 + 0.02 * std::sin(t),   -0.011 * std::cos(t),       // Ax Ay Az [g]
      0.052 + 0.01 * std::sin(t),    -0.031 * std::cos(0.7 * t), 2.6 + 0.001 * t,           // Pitch Roll Yaw [rad]
      0.013 * std::cos(t),           -0.021 * std::sin(0.7 * t), -0.0017 * std::cos(t),     // rates [rad/s]
      -281634.2 + 4.1 * t,           1523.6 - 0.21 * t,          647120.9 - 2.7 * t,        // PosX PosY PosZ [m]
  };
  const char* const keys[15] = {"Vx",    "Vy",   "Vz",  "Ax",        "Ay",       "Az",      "Pitch", "Roll",
                                "Yaw",   "PitchRate", "RollRate", "YawRate", "PosX", "PosY", "PosZ"};
  std::string line = "{";
  char number[32];
  for (int i = 0; i < 15; ++i) {
    std::snprintf(number, sizeof number, "%.17g", values[i]);
    line += std::string(i ? "," : "") + "\"" + keys[i] + "\":" + number;
  }
  return line + "}\n";
}

void BM_ApplyOneLine(benchmark::State& state) {
  DcsTelemetry rx("127.0.0.1", 0);
  const std::string lines[2] = {export_line(1), export_line(2)};
  int k = 0;
  for (auto _ : state) {
    rx.handle_datagram(lines[k ^= 1]);
  }
  if (rx._published.load() != static_cast<unsigned long long>(state.iterations())) state.SkipWithError("a line broke");
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = static_cast<double>(lines[0].size());
}
BENCHMARK(BM_ApplyOneLine);

void BM_ApplyTenLineDatagram(benchmark::State& state) {
  DcsTelemetry rx("127.0.0.1", 0);
  std::string datagram;
  for (int k = 0; k < 10; ++k) datagram += export_line(k);
  for (auto _ : state) {
    rx.handle_datagram(datagram);
  }
  if (rx._published.load() != 10ULL * static_cast<unsigned long long>(state.iterations())) {
    state.SkipWithError("a line broke");
  }
  state.SetItemsProcessed(10 * state.iterations());
  state.counters["datagram_bytes"] = static_cast<double>(datagram.size());
}
BENCHMARK(BM_ApplyTenLineDatagram);

// The reading of a line alone, without the snapshot's hand-over.
void BM_ParseOneLine(benchmark::State& state) {
  const std::string line = export_line(1);
  const std::string_view body(line.data(), line.size() - 1);
  for (auto _ : state) {
    auto parsed = DcsTelemetry::_parse_line(body);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOneLine);

}  // namespace
}  // namespace tavrel
