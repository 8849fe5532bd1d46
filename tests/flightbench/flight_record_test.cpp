#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "flight_record.h"
#include "svg_plot.h"

namespace tavrel::flightbench {
namespace {

// A made-up flight: still until 2 s, engaged at 2 s, drifts east at 1 m/s to
// 10 m by 12 s, then stands still; the heading creeps 0.5 deg/s from 20 s to 24 s.
RunRecord made_up_run() {
  RunRecord run;
  run.scenario = "made-up";
  run.title = "A <test> & nothing more";
  run.engage_t = 2.0;
  run.first_engage_t = 2.0;
  run.reference_t = 2.0;
  run.writes = {100, 100, 99};
  for (int i = 0; i <= 1500; ++i) {
    Sample s;
    s.t = i * 0.02;
    const double moving = std::clamp(s.t - 2.0, 0.0, 10.0);
    s.east = moving;
    s.v_east = (s.t > 2.0 && s.t < 12.0) ? 1.0 : 0.0;
    const double turning = std::clamp(s.t - 20.0, 0.0, 4.0);
    s.heading = std::fmod(359.0 + 0.5 * turning, 360.0);
    s.yaw_rate = (s.t > 20.0 && s.t < 24.0) ? 0.5 : 0.0;
    s.roll = s.t > 5.0 && s.t < 6.0 ? -7.5 : 0.0;
    s.axes = {16383, s.t > 5.0 && s.t < 6.0 ? 4000 : 16383, 16383};
    run.samples.push_back(s);
  }
  run.events = {{2.0, "F9 HOVERING", true}, {20.0, "gust", false}};
  return run;
}

TEST(Figures, ComeFromTheSamplesAfterTheEngagePoint) {
  const Figures f = compute_figures(made_up_run());
  EXPECT_DOUBLE_EQ(f.engage_t, 2.0);
  EXPECT_NEAR(f.max_drift, 10.0, 1e-9);
  EXPECT_NEAR(f.final_drift, 10.0, 1e-9);
  EXPECT_NEAR(f.settle_time, 10.0, 0.021);  // moving until 12 s
  EXPECT_NEAR(f.heading_after_release, 0.0, 1e-9);  // nothing turns between 2 s and 7 s
  EXPECT_NEAR(f.heading_error, 2.0, 1e-6);          // 359 -> 1 deg across north counts as 2 deg
  EXPECT_DOUBLE_EQ(f.max_tilt, 7.5);
  EXPECT_NEAR(f.max_axis_excursion, (1.0 - 4000.0 / 32767.0 * 2.0) * 100.0, 1e-9);
  EXPECT_EQ(f.max_axis, "Y");
  EXPECT_EQ(f.writes, 299);
}

TEST(Figures, AFlightStillMovingAtTheEndNeverSettled) {
  RunRecord run = made_up_run();
  run.samples.back().v_east = 0.5;
  EXPECT_LT(compute_figures(run).settle_time, 0.0);
}

TEST(SvgPlot, DrawsEveryPanelAndMarksEveryAction) {
  const RunRecord run = made_up_run();
  const std::string svg = render_svg(run, compute_figures(run));
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  auto count = [&svg](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = svg.find(what); pos != std::string::npos; pos = svg.find(what, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<polyline"), 11u);            // drift 3, attitude 2, heading 1, axes 3, wind 2
  EXPECT_EQ(count("class=\"marker\""), 2u * 5u);  // each action across the five panels
  EXPECT_NE(svg.find("A &lt;test&gt; &amp; nothing more"), std::string::npos);
  EXPECT_EQ(svg.find("<test>"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::flightbench
