#include "control/rudder_helper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "control/control_test_support.h"
#include "support/console_capture.h"
#include "state/motion_state.h"

namespace tavrel {
namespace {

using testing::ConsoleCapture;
using test::expect_same_pid;

constexpr double kDt = 0.02;  // [s]
constexpr double kPi = std::numbers::pi;

class RudderHelperTest : public ::testing::Test {
 protected:
  // One tick: telemetry with this heading [rad] and yaw rate [rad/s], then the assist.
  std::optional<double> tick(double yaw, double yaw_rate, double rudder_input = 0.0, bool blocked = false) {
    motion.update(0.0, 0.0, 0.0, 0.0, 0.0, yaw, 0.0, 0.0, 0.0, 0.0, 0.0, yaw_rate, 0.0, 0.0, 0.0);
    return rudder.update(motion, blocked, rudder_input);
  }

  ConsoleCapture console;
  MotionState motion;
  RudderHelper rudder;
};

TEST_F(RudderHelperTest, FreshObjectCapturesOnTheFirstCallWithTheRateGainAlreadyLowered) {
  const std::optional<double> out = tick(0.3, 0.2);

  // prev_manual_rudder is 0, so the product test passes at any yaw rate.
  ASSERT_TRUE(rudder.target_yaw.has_value());
  EXPECT_EQ(*rudder.target_yaw, 0.3);
  EXPECT_EQ(rudder.yaw_rate_pid.Ki, 0.04);
  EXPECT_EQ(rudder.yaw_pid.Ki, 0.1);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Manual override integral: 0.000"});

  // The heading loop ran on this tick with zero error; its filter was primed
  // with the yaw rate 0.2 and then took the derived rate 0.
  EXPECT_EQ(rudder.yaw_pid.output, 0.0);
  EXPECT_EQ(rudder.yaw_pid.error_integral, 0.0);
  EXPECT_EQ(rudder.yaw_pid.rate, 0.25 * 0.0 + 0.75 * 0.2);
  EXPECT_EQ(rudder.yaw_pid._skip, 1);

  // Yaw-rate loop with Ki 0.04: Kp = 2.5 + 0.06*0.2 = 2.512, derivative 0.2/0.02 = 10,
  // integral 0.2*0.02 = 0.004: 0.5024 + 0.04*0.004 + 0.005*10 = 0.55256.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, (2.5 + 0.06 * 0.2) * 0.2 + 0.04 * (0.2 * kDt) + 0.005 * ((0.2 - 0.0) / kDt));
  EXPECT_NEAR(*out, 0.55256, 1e-12);
  EXPECT_FALSE(rudder.prev_manual_active);
}

TEST_F(RudderHelperTest, PauseReturnsNothingDropsTheTargetAndStoresTheInput) {
  tick(0.3, 0.0);
  tick(0.31, 0.1);
  const RudderHelper before = rudder;

  EXPECT_FALSE(tick(0.32, 0.1, 0.01, true).has_value());
  EXPECT_FALSE(rudder.target_yaw.has_value());
  EXPECT_EQ(rudder.prev_manual_rudder, 0.01);  // stored although below the manual bound
  EXPECT_FALSE(rudder.prev_manual_active);

  EXPECT_FALSE(tick(0.33, 0.1, -0.4, true).has_value());
  EXPECT_EQ(rudder.prev_manual_rudder, -0.4);
  EXPECT_TRUE(rudder.prev_manual_active);

  expect_same_pid(rudder.yaw_pid, before.yaw_pid, "yaw_pid");
  expect_same_pid(rudder.yaw_rate_pid, before.yaw_rate_pid, "yaw_rate_pid");
  EXPECT_EQ(console.lines().size(), 1u);  // the capture of the first tick only
}

TEST_F(RudderHelperTest, InputFromTwoHundredthsCountsAsManual) {
  struct Row {
    double input;
    bool manual;
  };
  const Row rows[] = {{0.02, true}, {-0.02, true}, {0.5, true}, {0.0199, false}, {-0.0199, false}, {0.0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "input " << row.input);
    RudderHelper fresh;
    rudder = fresh;
    tick(0.0, 0.0);  // captures heading 0
    rudder.yaw_rate_pid.output = 0.1;
    const std::optional<double> out = tick(0.0, 0.0, row.input);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(rudder.target_yaw.has_value(), !row.manual);
    EXPECT_EQ(rudder.prev_manual_active, row.manual);
    if (row.manual) {
      EXPECT_EQ(*out, row.input + 0.1);  // no loop ran
      EXPECT_EQ(rudder.prev_manual_rudder, row.input);
    } else {
      EXPECT_EQ(*out, 0.0);  // the rate loop ran on zero error
      EXPECT_EQ(rudder.prev_manual_rudder, 0.0);
    }
  }
}

TEST_F(RudderHelperTest, CaptureAtReleaseNeedsASettledOrSameWayTurn) {
  struct Row {
    double last_input, yaw_rate;
    bool captured;
  };
  const Row rows[] = {
      {0.3, -0.05, false},    // exactly 0.05 is not settled, and the turn is contrary to the input
      {0.3, -0.0499, true},   // settled
      {0.3, 0.05, true},      // turning the way the pilot pushed
      {-0.3, 0.2, false},     // contrary
      {-0.3, -0.2, true},     // same way
      {0.3, 0.0, true},       // product 0 counts
      {0.02, -0.06, false},   // contrary, the smallest manual input
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "last input " << row.last_input << " yaw rate " << row.yaw_rate);
    RudderHelper fresh;
    rudder = fresh;
    console.clear();
    tick(0.0, row.yaw_rate, row.last_input);  // manual from the start: nothing captured
    EXPECT_FALSE(rudder.target_yaw.has_value());
    tick(0.1, row.yaw_rate);  // released
    EXPECT_EQ(rudder.target_yaw.has_value(), row.captured);
    EXPECT_EQ(rudder.yaw_rate_pid.Ki, row.captured ? 0.04 : 4.0);
    EXPECT_EQ(console.lines().size(), row.captured ? 2u : 1u);  // hand-back, and capture
  }
}

TEST_F(RudderHelperTest, ContraryTurnIsDampedFirstAndCapturedOnceSettled) {
  tick(0.0, 0.3, -0.3);  // pushing left while still turning right
  tick(0.01, 0.2);       // let go
  EXPECT_FALSE(rudder.target_yaw.has_value());
  EXPECT_EQ(rudder.yaw_rate_pid.Ki, 4.0);
  EXPECT_EQ(rudder.yaw_rate_pid.prev_error, 0.2);  // no heading: the rate loop aims at 0
  tick(0.012, 0.08);
  EXPECT_EQ(rudder.yaw_rate_pid.prev_error, 0.08);
  tick(0.013, 0.05);
  EXPECT_FALSE(rudder.target_yaw.has_value());
  EXPECT_EQ(rudder.yaw_pid._skip, 3);  // the heading loop counts on without a heading
  tick(0.014, 0.049);
  ASSERT_TRUE(rudder.target_yaw.has_value());
  EXPECT_EQ(*rudder.target_yaw, 0.014);
  EXPECT_EQ(rudder.yaw_rate_pid.Ki, 0.04);
}

TEST_F(RudderHelperTest, HandBackAndCaptureOnOneTickRestoreThenLowerTheRateGain) {
  EXPECT_EQ(tick(0.0, 0.0, 0.5), 0.5);  // manual from the start, Ki still 4.0
  const std::optional<double> out = tick(0.2, 0.01, 0.019);

  // Hand-back at Ki 4.0: Kp = 2.5 + 0.06*0.01 = 2.5006, derivative (0.01 - 0)/0.02 = 0.5,
  // integral (0.019 + 0 - 0.025006 - 0.0025)/4.0 = -0.0021265; update_ki(4.0) keeps it.
  const double kp = 2.5 + 0.06 * 0.01;
  const double rate0 = (0.01 - 0.0) / kDt;
  const double handed = (0.019 + 0.0 - kp * 0.01 - 0.005 * rate0) / 4.0;
  // The capture then lowers Ki to 0.04, scaling the integral by 4.0/0.04, about -0.21265.
  const double lowered = (4.0 / 0.04) * ((4.0 / 4.0) * handed);
  // Rate loop: derivative 0.25*0 + 0.75*0.5 = 0.375, integral -0.21265 + 0.0002 = -0.21245,
  // output 0.025006 + 0.04*(-0.21245) + 0.005*0.375 = 0.018383.
  const double rate1 = 0.25 * ((0.01 - 0.01) / kDt) + 0.75 * rate0;
  const double integral = lowered + 0.01 * kDt;
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(rudder.yaw_rate_pid.Ki, 0.04);
  EXPECT_EQ(rudder.yaw_rate_pid.error_integral, integral);
  EXPECT_EQ(*out, kp * 0.01 + 0.04 * integral + 0.005 * rate1);
  EXPECT_NEAR(*out, 0.018383, 1e-12);
  ASSERT_TRUE(rudder.target_yaw.has_value());
  EXPECT_EQ(*rudder.target_yaw, 0.2);
  EXPECT_EQ(console.lines(),
            (std::vector<std::string>{"Manual override integral: -0.002", "Manual override integral: 0.000"}));
}

TEST_F(RudderHelperTest, HeadingLoopRunsOnTheCaptureTickThenEveryFifthTick) {
  auto yaw_at = [](int t) { return 0.5 + 0.001 * t; };  // [rad] a slow drift off the captured heading
  std::vector<int> runs;
  for (int t = 1; t <= 31; ++t) {
    SCOPED_TRACE(::testing::Message() << "tick " << t);
    const bool manual = t >= 22 && t <= 24;
    const RudderHelper before = rudder;
    tick(yaw_at(t), 0.01, manual ? 0.3 : 0.0);
    if (manual) {  // neither loop runs nor counts
      expect_same_pid(rudder.yaw_pid, before.yaw_pid, "yaw_pid");
      expect_same_pid(rudder.yaw_rate_pid, before.yaw_rate_pid, "yaw_rate_pid");
      continue;
    }
    ASSERT_TRUE(rudder.target_yaw.has_value());
    // The rate loop runs every tick on the heading loop's latest output.
    EXPECT_EQ(rudder.yaw_rate_pid.prev_error, 0.01 + rudder.yaw_pid.output);
    if (rudder.yaw_pid._skip == 1) {
      runs.push_back(t);
      const double error = *rudder.target_yaw - yaw_at(t);
      EXPECT_EQ(rudder.yaw_pid.prev_error, error);
      // Integrated over one tick, not over the loop's 0.1 s period; a capture
      // (ticks 1 and 25) starts the integral from 0.
      const double start = (t == 1 || t == 25) ? 0.0 : before.yaw_pid.error_integral;
      EXPECT_EQ(rudder.yaw_pid.error_integral, start + error * kDt);
    }
  }
  // Captured on tick 1, and again on tick 25 after the pilot's input on ticks 22 to 24.
  EXPECT_EQ(runs, (std::vector<int>{1, 6, 11, 16, 21, 25, 30}));
  EXPECT_EQ(*rudder.target_yaw, yaw_at(25));
}

TEST_F(RudderHelperTest, HeadingErrorIsWrappedOnce) {
  struct Row {
    double target, yaw, error;
  };
  const Row rows[] = {
      {3.0, -0.5, 3.5 - 2 * kPi},   // 3.5 becomes about -2.78
      {-3.0, 0.5, -3.5 + 2 * kPi},  // -3.5 becomes about 2.78
      {kPi, 0.0, kPi},              // exactly pi stays
      {0.0, kPi, -kPi},             // exactly -pi stays
      {3.0, -7.0, 10.0 - 2 * kPi},  // about 3.72: corrected once, not again
      {0.1, -0.2, 0.1 - -0.2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "target " << row.target << " yaw " << row.yaw);
    RudderHelper fresh;
    rudder = fresh;
    for (int t = 1; t <= 5; ++t) tick(row.target, 0.0);  // captured on tick 1
    ASSERT_EQ(rudder.target_yaw, row.target);
    tick(row.yaw, 0.0);  // tick 6: the heading loop runs
    EXPECT_EQ(rudder.yaw_pid.prev_error, row.error);
  }
}

TEST_F(RudderHelperTest, ManualInputRidesOnTheLastRateOutputWithinPlusMinusOne) {
  struct Row {
    double input, last_output, result;
  };
  const Row rows[] = {
      {0.95, 0.1, 1.0},
      {-0.95, -0.1, -1.0},
      {0.5, 0.1, 0.5 + 0.1},
      {-0.02, 0.3, -0.02 + 0.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "input " << row.input << " last output " << row.last_output);
    RudderHelper fresh;
    rudder = fresh;
    rudder.yaw_rate_pid.output = row.last_output;
    EXPECT_EQ(tick(0.0, 0.0, row.input), row.result);
    EXPECT_EQ(rudder.yaw_rate_pid.output, row.last_output);
  }
}

TEST_F(RudderHelperTest, ResetKeepsTheLoweredGainAndTheLastInput) {
  tick(0.0, 0.0);       // capture: Ki 0.04
  tick(0.0, 0.1, 0.3);  // manual
  const long long heading_count = rudder.yaw_pid._skip;
  rudder.reset();

  EXPECT_FALSE(rudder.target_yaw.has_value());
  EXPECT_FALSE(rudder.prev_manual_active);
  EXPECT_EQ(rudder.prev_manual_rudder, 0.3);
  EXPECT_EQ(rudder.yaw_rate_pid.Ki, 0.04);
  EXPECT_EQ(rudder.yaw_rate_pid.output, 0.0);
  EXPECT_EQ(rudder.yaw_pid.output, 0.0);
  EXPECT_EQ(rudder.yaw_pid._skip, heading_count);

  // No hand-back follows a reset, and the capture test still sees the 0.3:
  // 0.3 * -0.2 < 0 and |-0.2| >= 0.05, so the assist damps without a heading.
  console.clear();
  tick(0.0, -0.2);
  EXPECT_FALSE(rudder.target_yaw.has_value());
  EXPECT_EQ(rudder.yaw_rate_pid.Ki, 0.04);
  EXPECT_TRUE(console.lines().empty());
}

// The assist's steps written out again over the reference controller, kept
// apart from the code under test.
struct RudderReference {
  test::RefPid heading{.kp_base = 1.2, .ki = 0.1, .kd = 0.0, .adaptive = 0.003, .out_limit = 0.5, .int_limit = 0.5,
                       .period = 5};
  test::RefPid rate{.kp_base = 2.5, .ki = 4.0, .kd = 0.005, .adaptive = 0.06, .out_limit = 0.7, .int_limit = 3.0};
  std::optional<double> target;
  bool was_manual = false;
  double last_input = 0.0;

  static double within_one(double v) { return v > 1.0 ? 1.0 : (v < -1.0 ? -1.0 : v); }

  std::optional<double> step(double yaw, double prev_yaw, double yaw_rate, double prev_yaw_rate, bool blocked,
                             double input) {
    const bool manual = std::fabs(input) >= 0.02;
    if (blocked) {
      target.reset();
      was_manual = manual;
      last_input = input;
      return std::nullopt;
    }
    if (was_manual && !manual) {
      rate.hand_over(yaw_rate, std::nullopt, 0.02, input + rate.out, prev_yaw_rate, 1);
      rate.set_ki(4.0);
    }
    was_manual = manual;
    if (manual) {
      target.reset();
      last_input = input;
      return within_one(input + rate.out);
    }
    if (!target && (std::fabs(yaw_rate) < 0.05 || last_input * yaw_rate >= 0.0)) {
      target = yaw;
      heading.hand_over(0.0, yaw_rate, 0.1, 0.0, yaw - (yaw - prev_yaw) * 5.0, 5);
      rate.set_ki(0.04);
    }
    double command = 0.0;  // [rad/s]
    if (target) {
      double error = *target - yaw;
      if (error > kPi) {
        error -= 2.0 * kPi;
      } else if (error < -kPi) {
        error += 2.0 * kPi;
      }
      if (heading.ready()) heading.step(error, 0.02);
      command = heading.out;
    }
    rate.step(yaw_rate + command, 0.02);
    ++heading.counter;
    return within_one(rate.out);
  }

  void reset() {
    target.reset();
    was_manual = false;
    heading.clear();
    rate.clear();
  }
};

struct RudderRow {
  double yaw, yaw_rate, input;  // [rad], [rad/s], shaped rudder
  bool blocked, reset_before;   // the operator's pause, and the reset on its release
};

// A logged flight: settled, a right turn by hand, let go while still turning,
// a contrary check, a pause, a fast turn across the +-pi seam, and a gust that
// swings the nose back across the seam while the heading is held.
constexpr RudderRow kRecordedRudderFlight[] = {
    {1.2001, 0.004, 0, false, false},   {1.2, -0.006, 0, false, false},     {1.2, 0.003, 0, false, false},
    {1.2002, 0.008, 0, false, false},   {1.2001, -0.002, 0, false, false},  {1.2002, 0.001, 0, false, false},
    {1.2004, 0.01, 0.05, false, false}, {1.201, 0.03, 0.12, false, false},  {1.2024, 0.07, 0.2, false, false},
    {1.2048, 0.12, 0.25, false, false}, {1.2082, 0.17, 0.25, false, false}, {1.2124, 0.21, 0.25, false, false},
    {1.217, 0.23, 0.22, false, false},  {1.2218, 0.24, 0.15, false, false}, {1.2262, 0.22, 0.01, false, false},
    {1.2298, 0.18, 0, false, false},    {1.2324, 0.13, 0, false, false},    {1.2342, 0.09, 0, false, false},
    {1.2354, 0.06, 0, false, false},    {1.2362, 0.04, 0, false, false},    {1.2366, 0.02, 0, false, false},
    {1.2368, 0.01, 0, false, false},    {1.2368, 0, 0, false, false},       {1.2367, -0.004, 0, false, false},
    {1.2371, 0.02, -0.1, false, false}, {1.2369, -0.01, -0.3, false, false}, {1.2379, 0.05, -0.3, false, false},
    {1.2399, 0.1, -0.3, false, false},  {1.2429, 0.15, -0.2, false, false}, {1.2459, 0.15, -0.015, false, false},
    {1.2483, 0.12, 0, false, false},    {1.2501, 0.09, 0, false, false},    {1.2515, 0.07, 0, false, false},
    {1.2525, 0.05, 0, false, false},    {1.2534, 0.045, 0, false, false},   {1.254, 0.03, 0, false, false},
    {1.2544, 0.02, 0, false, false},    {1.2546, 0.01, 0, false, false},    {1.2548, 0.01, 0.01, true, false},
    {1.2552, 0.02, 0.3, true, false},   {1.2556, 0.02, 0.3, true, false},   {1.2559, 0.015, 0, false, true},
    {1.2561, 0.01, 0, false, false},    {1.2562, 0.008, 0, false, false},   {1.2563, 0.005, 0, false, false},
    {3.056, 0.3, 0.4, false, false},    {3.068, 0.6, 0.6, false, false},    {3.086, 0.9, 0.7, false, false},
    {3.106, 1, 0.7, false, false},      {3.126, 1, 0.7, false, false},      {-3.1372, 1, 0.6, false, false},
    {-3.1192, 0.9, 0.4, false, false},  {-3.1032, 0.8, 0.2, false, false},  {-3.0912, 0.6, 0, false, false},
    {-3.0832, 0.4, 0, false, false},    {-3.0782, 0.25, 0, false, false},   {-3.0758, 0.12, 0, false, false},
    {-3.0748, 0.05, 0, false, false},   {-3.0744, 0.02, 0, false, false},   {-3.0744, 0, 0, false, false},
    {-3.0746, -0.01, 0, false, false},  {-3.0747, -0.005, 0, false, false}, {-3.0747, 0, 0, false, false},
    {-3.0746, 0.002, 0, false, false},  {-3.0746, 0, 0, false, false},      {-3.0786, -0.2, 0, false, false},
    {-3.0866, -0.4, 0, false, false},   {-3.0986, -0.6, 0, false, false},   {-3.1146, -0.8, 0, false, false},
    {-3.1306, -0.8, 0, false, false},   {3.1365, -0.8, 0, false, false},    {3.1225, -0.7, 0, false, false},
    {3.1105, -0.6, 0, false, false},    {3.1005, -0.5, 0, false, false},    {3.0925, -0.4, 0, false, false},
    {3.0865, -0.3, 0, false, false},    {3.0825, -0.2, 0, false, false},    {3.0805, -0.1, 0, false, false},
    {3.0805, 0, 0, false, false},       {3.0825, 0.1, 0, false, false},     {3.0865, 0.2, 0, false, false},
    {3.0925, 0.3, 0, false, false},     {3.0985, 0.3, 0, false, false},     {3.1045, 0.3, 0, false, false},
    {3.1085, 0.2, 0, false, false},     {3.1105, 0.1, 0, false, false},     {3.1105, 0, 0, false, false},
};

TEST_F(RudderHelperTest, RecordedFlightMatchesTheReferenceTickByTick) {
  RudderReference reference;
  double prev_yaw = 0.0, prev_yaw_rate = 0.0;
  int captures = 0, wrapped = 0, damped = 0;
  bool had_target = false;

  for (std::size_t i = 0; i < std::size(kRecordedRudderFlight); ++i) {
    const RudderRow& row = kRecordedRudderFlight[i];
    SCOPED_TRACE(::testing::Message() << "row " << i);
    if (row.reset_before) {
      rudder.reset();
      reference.reset();
    }
    const std::optional<double> out = tick(row.yaw, row.yaw_rate, row.input, row.blocked);
    const std::optional<double> expected =
        reference.step(row.yaw, prev_yaw, row.yaw_rate, prev_yaw_rate, row.blocked, row.input);
    prev_yaw = row.yaw;
    prev_yaw_rate = row.yaw_rate;

    ASSERT_EQ(out.has_value(), expected.has_value());
    if (out) {
      EXPECT_EQ(*out, *expected);
    }
    ASSERT_EQ(rudder.target_yaw, reference.target);
    EXPECT_EQ(rudder.yaw_rate_pid.Ki, reference.rate.ki);
    EXPECT_EQ(rudder.yaw_rate_pid.error_integral, reference.rate.integral);

    if (rudder.target_yaw && !had_target) ++captures;
    if (rudder.target_yaw && std::fabs(*rudder.target_yaw - row.yaw) > kPi) ++wrapped;
    if (!rudder.target_yaw && !row.blocked && std::fabs(row.input) < 0.02) ++damped;
    had_target = rudder.target_yaw.has_value();
  }
  // The flight reaches the paths it was logged for.
  EXPECT_GE(captures, 4);
  EXPECT_GE(wrapped, 5);
  EXPECT_GE(damped, 4);
}

}  // namespace
}  // namespace tavrel
