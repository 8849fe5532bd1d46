// The program's flight-data check against the simulated helicopter: every
// scenario flown with the right signs stays silent, and the circuit names each
// flipped sign constant.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fast_run.h"
#include "flight_record.h"
#include "state/flight_data_check.h"

namespace tavrel::flightbench {
namespace {

const Scenario& scenario(const std::string& name) { return scenario_named(name); }

std::vector<std::string> lines_starting(const RunRecord& run, std::string_view prefix) {
  std::vector<std::string> out;
  for (const TimedLine& l : run.check_lines) {
    if (l.text.starts_with(prefix)) out.push_back(l.text);
  }
  return out;
}

TelemetrySnapshot decode(const TimedLine& line) {
  const nlohmann::json obj = nlohmann::json::parse(line.text);
  TelemetrySnapshot s;
  for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) s.*member = obj.at(std::string(key)).get<double>();
  s.t = line.t;
  return s;
}

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const Scenario& s : all_scenarios()) names.push_back(s.name);
  return names;
}

class EveryScenario : public ::testing::TestWithParam<std::string> {};

// Flown by the program, and then the same telemetry delivered as a busy
// machine delivers it: receive times off by up to 8 ms, samples lost, taken
// twice, and the sender stalling now and then.
TEST_P(EveryScenario, NoSignWarningWithTheRightSigns) {
  FastOptions options;
  options.keep_telemetry = true;
  const RunRecord run = run_fast(scenario(GetParam()), options);
  EXPECT_TRUE(lines_starting(run, "[WARN]").empty()) << lines_starting(run, "[WARN]").front();

  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("uneven delivery, seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    FlightDataCheck check;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < run.telemetry.size(); ++i) {
      if (u(rng) < 0.01) i += 10;
      if (i >= run.telemetry.size() || u(rng) < 0.15) continue;
      TelemetrySnapshot s = decode(run.telemetry[i]);
      s.t += (u(rng) - 0.5) * 0.016;
      for (int times = u(rng) < 0.3 ? 2 : 1; times > 0; --times) {
        for (std::string& l : check.update(s.t, s, false)) lines.push_back(std::move(l));
      }
    }
    for (const std::string& l : lines) EXPECT_FALSE(l.starts_with("[WARN]")) << l;
    EXPECT_EQ(check.roll_rate.disagree + check.pitch_rate.disagree + check.yaw_rate.disagree, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fast, EveryScenario, ::testing::ValuesIn(scenario_names()), [](const auto& param_info) {
  std::string n = param_info.param;
  for (char& c : n) c = c == '-' ? '_' : c;
  return n;
});

struct FlipCase {
  const char* name;
  std::optional<ExportSign> flipped;
  double within;  // [s] of the circuit, at most, for the line to come
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class Circuit : public ::testing::TestWithParam<FlipCase> {};

// First honest runs: PITCH_SIGN and PITCH_RATE_SIGN at 13.9 s (the nose
// lowered in the take-off run), ROLL_SIGN and ROLL_RATE_SIGN at 19.5 s,
// YAW_SIGN, YAW_RATE_SIGN and the confirmation at 19.8 s.
TEST_P(Circuit, NamesTheFlippedConstantWithinAShortFlight) {
  const FlipCase& c = GetParam();
  FastOptions options;
  if (c.flipped) options.flipped_signs = {*c.flipped};
  const RunRecord run = run_fast(scenario("circuit"), options);
  std::string all;
  for (const TimedLine& l : run.check_lines) all += std::to_string(l.t) + " " + l.text + "\n";
  SCOPED_TRACE(all);
  ASSERT_EQ(run.check_lines.size(), 1u);
  const TimedLine& line = run.check_lines[0];
  EXPECT_LE(line.t, c.within);
  if (!c.flipped) {
    EXPECT_TRUE(line.text.starts_with("[INFO] Flight data agrees with itself"));
    return;
  }
  EXPECT_TRUE(line.text.starts_with("[WARN] Flight data: " + std::string(export_sign_key(*c.flipped)) + " "));
  EXPECT_NE(line.text.find("Flip " + std::string(export_sign_name(*c.flipped)) + " in Scripts/Tavrel/Export.lua"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signs, Circuit,
                         ::testing::Values(FlipCase{"correct", std::nullopt, 25.0},
                                           FlipCase{"roll", ExportSign::Roll, 25.0},
                                           FlipCase{"roll_rate", ExportSign::RollRate, 25.0},
                                           FlipCase{"pitch", ExportSign::Pitch, 20.0},
                                           FlipCase{"pitch_rate", ExportSign::PitchRate, 20.0},
                                           FlipCase{"yaw", ExportSign::Yaw, 25.0},
                                           FlipCase{"yaw_rate", ExportSign::YawRate, 25.0}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The pilot flies by what he sees, with the assists off: a wrong sign changes
// what the program is told, not the flight.
TEST(Circuit, AWrongSignLeavesTheFlightAsItIs) {
  FastOptions flipped;
  flipped.flipped_signs = {ExportSign::Roll, ExportSign::PitchRate, ExportSign::Yaw};
  const RunRecord a = run_fast(scenario("circuit"));
  const RunRecord b = run_fast(scenario("circuit"), flipped);
  ASSERT_EQ(a.samples.size(), b.samples.size());
  EXPECT_EQ(a.samples.back().north, b.samples.back().north);
  EXPECT_EQ(a.samples.back().east, b.samples.back().east);
  // It is a flight worth checking: fast, turning and tilted.
  const Figures f = compute_figures(a);
  EXPECT_GT(f.max_tilt, 20.0);
  double fastest = 0.0;
  for (const Sample& s : a.samples) fastest = std::max(fastest, std::hypot(s.v_north, s.v_east));
  EXPECT_GT(fastest, 18.0);
}

}  // namespace
}  // namespace tavrel::flightbench
