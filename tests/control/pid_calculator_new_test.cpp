#include "control/pid_calculator_new.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "control/control_test_support.h"
#include "support/console_capture.h"

namespace tavrel {
namespace {

using testing::ConsoleCapture;

constexpr double kDt = 0.02;  // [s]

// The rudder's yaw-rate controller, the one the hand-over examples use.
PIDParams yaw_rate_params() {
  return {.Kp_base = 2.5, .Ki = 4.0, .Kd = 0.005, .adaptive_factor = 0.06, .max_auth = 0.7, .integral_max = 3.0};
}

class PIDCalculatorNewTest : public ::testing::Test {
 protected:
  ~PIDCalculatorNewTest() override { config::install(config::Settings{}); }
  ConsoleCapture console;
};

TEST_F(PIDCalculatorNewTest, ConstructionKeepsTheDefaultsOfUnnamedParameters) {
  const PIDCalculatorNew pid({.Kp_base = 1.2, .Kd = 0.0, .skip = 5});
  EXPECT_EQ(pid.Kp_base, 1.2);
  EXPECT_EQ(pid.Ki, 0.1);
  EXPECT_EQ(pid.Kd, 0.0);
  EXPECT_EQ(pid.adaptive_factor, 0.003);
  EXPECT_EQ(pid.max_auth, 0.35);
  EXPECT_EQ(pid.integral_max, 5.0);
  EXPECT_EQ(pid.skip, 5);
  EXPECT_EQ(pid.output, 0.0);
  EXPECT_EQ(pid._skip, 0);
  EXPECT_FALSE(pid.ema_rate.inited);
  EXPECT_EQ(pid.ema_rate.alpha, 0.25);
}

TEST_F(PIDCalculatorNewTest, WorkedExampleWithTheDefaults) {
  PIDCalculatorNew pid;
  PIDCalculatorNew wide({.max_auth = 10.0});  // the same controller, its output not limited

  pid.update(0.2, std::nullopt, kDt);
  wide.update(0.2, std::nullopt, kDt);
  // Kp = 0.5 + 0.003*0.2 = 0.5006; derivative (0.2 - 0)/0.02 = 10 passes the fresh filter;
  // integral 0.2*0.02 = 0.004; 0.10012 + 0.0004 + 0.8 = 0.90052, limited to 0.35.
  EXPECT_EQ(pid.rate, (0.2 - 0.0) / kDt);
  EXPECT_DOUBLE_EQ(pid.rate, 10.0);
  EXPECT_EQ(pid.error_integral, 0.2 * kDt);
  EXPECT_DOUBLE_EQ(pid.error_integral, 0.004);
  EXPECT_EQ(wide.output, (0.5 + 0.003 * 0.2) * 0.2 + 0.1 * (0.2 * kDt) + 0.08 * ((0.2 - 0.0) / kDt));
  EXPECT_NEAR(wide.output, 0.90052, 1e-12);
  EXPECT_EQ(pid.output, 0.35);
  EXPECT_EQ(pid.prev_error, 0.2);
  EXPECT_EQ(pid._skip, 0);

  pid.update(0.2, std::nullopt, kDt);
  // Derivative 0.25*0 + 0.75*10 = 7.5; integral 0.004 + 0.004 = 0.008.
  EXPECT_EQ(pid.rate, 0.25 * 0.0 + 0.75 * 10.0);
  EXPECT_EQ(pid.error_integral, 0.2 * kDt + 0.2 * kDt);
  EXPECT_DOUBLE_EQ(pid.error_integral, 0.008);
  EXPECT_EQ(pid.output, 0.35);
}

TEST_F(PIDCalculatorNewTest, HandOverExampleContinuesFromThePilotsCommand) {
  PIDCalculatorNew pid(yaw_rate_params());
  pid.output = 0.123;  // whatever it was before: the hand-over must leave it
  pid._skip = 0;

  pid.manual_override(0.1, std::nullopt, kDt, 0.3, 0.05, 1);
  // Kp = 2.5 + 0.06*0.1 = 2.506; derivative (0.1 - 0.05)/0.02 = 2.5;
  // integral (0.3 - 0.2506 - 0.0125)/4.0 = 0.009225.
  const double kp = 2.5 + 0.06 * 0.1;
  const double rate = (0.1 - 0.05) / kDt;
  const double integral = (0.3 - kp * 0.1 - 0.005 * rate) / 4.0;
  EXPECT_EQ(pid.rate, rate);
  EXPECT_EQ(pid.error_integral, integral);
  EXPECT_NEAR(pid.error_integral, 0.009225, 1e-12);
  EXPECT_EQ(pid.prev_error, 0.1);
  EXPECT_EQ(pid._skip, 1);
  EXPECT_TRUE(pid.is_available());
  EXPECT_EQ(pid.output, 0.123);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Manual override integral: 0.009"});

  pid.update(0.1, std::nullopt, kDt);
  // Derivative 0.25*0 + 0.75*2.5 = 1.875; integral 0.009225 + 0.002 = 0.011225;
  // output 0.2506 + 4.0*0.011225 + 0.005*1.875 = 0.304875, close to the 0.3 handed over.
  const double rate2 = 0.25 * ((0.1 - 0.1) / kDt) + 0.75 * rate;
  const double integral2 = integral + 0.1 * kDt;
  EXPECT_EQ(pid.rate, rate2);
  EXPECT_NEAR(pid.rate, 1.875, 1e-12);
  EXPECT_EQ(pid.error_integral, integral2);
  EXPECT_NEAR(pid.error_integral, 0.011225, 1e-12);
  EXPECT_EQ(pid.output, kp * 0.1 + 4.0 * integral2 + 0.005 * rate2);
  EXPECT_NEAR(pid.output, 0.304875, 1e-12);
  EXPECT_EQ(pid._skip, 0);
  EXPECT_EQ(console.lines().size(), 1u);  // update prints nothing
}

TEST_F(PIDCalculatorNewTest, HandOverWithAGivenRateIgnoresPrevErrorAndIsNotLimitedUntilTheNextUpdate) {
  PIDCalculatorNew pid;
  pid.manual_override(0.0, 0.5, kDt, -0.6, 123.0, 7);
  // The given rate passes the fresh filter: (-0.6 - 0 - 0.08*0.5)/0.1 = -6.4, beyond ±5.
  EXPECT_EQ(pid.rate, 0.5);
  EXPECT_EQ(pid.prev_error, 0.0);
  EXPECT_EQ(pid._skip, 7);
  EXPECT_EQ(pid.error_integral, (-0.6 - (0.5 + 0.003 * 0.0) * 0.0 - 0.08 * 0.5) / 0.1);
  EXPECT_NEAR(pid.error_integral, -6.4, 1e-12);

  pid.manual_override(0.0, 0.5, kDt, 0.0, 0.0, 1);
  pid.manual_override(0.0, 0.5, kDt, -0.6, 0.0, 1);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"Manual override integral: -6.400",
                                                     "Manual override integral: -0.400",
                                                     "Manual override integral: -6.400"}));

  pid.update(0.0, std::nullopt, kDt);
  EXPECT_EQ(pid.error_integral, -5.0);
}

TEST_F(PIDCalculatorNewTest, UpdateKiKeepsTheIntegralTerm) {
  struct Row {
    const char* what;
    double ki, integral, new_ki, expect_integral;
  };
  const Row rows[] = {
      {"to zero empties the integral", 0.24, 0.7, 0.0, 0.0},
      {"an empty integral only changes the gain", 0.1, 0.0, 0.5, 0.0},
      {"from zero leaves the integral at 0", 0.0, 0.3, 0.5, 0.0},
      {"the same gain changes nothing", 0.35, 0.123456789, 0.35, 0.123456789},
      {"4.0 to 0.04 multiplies by about 100", 4.0, 0.05, 0.04, (4.0 / 0.04) * 0.05},
      {"0.04 to 4.0 divides by about 100", 0.04, 5.0, 4.0, (0.04 / 4.0) * 5.0},
      {"negative integral", 0.5, -0.2, 0.25, (0.5 / 0.25) * -0.2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PIDCalculatorNew pid({.Ki = row.ki});
    pid.error_integral = row.integral;
    pid.update_ki(row.new_ki);
    EXPECT_EQ(pid.Ki, row.new_ki);
    EXPECT_EQ(pid.error_integral, row.expect_integral);
  }
}

TEST_F(PIDCalculatorNewTest, SteepGainFallIsCutByTheNextUpdate) {
  PIDCalculatorNew pid(yaw_rate_params());
  pid.error_integral = 0.05;
  pid.update_ki(0.04);
  EXPECT_DOUBLE_EQ(pid.error_integral, 5.0);  // not limited by update_ki
  pid.update(0.0, std::nullopt, kDt);
  EXPECT_EQ(pid.error_integral, 3.0);
  EXPECT_EQ(pid.output, 0.04 * 3.0);  // 2.5*0 + 0.04*3.0 + 0.005*0
}

TEST_F(PIDCalculatorNewTest, IntegralGatheredWhileKiIsZeroIsDroppedWhenTheGainReturns) {
  PIDCalculatorNew pid({.Ki = 0.24});
  pid.update(0.5, std::nullopt, kDt);
  pid.update_ki(0.0);
  EXPECT_EQ(pid.error_integral, 0.0);
  pid.update(0.5, std::nullopt, kDt);
  pid.update(0.5, std::nullopt, kDt);
  EXPECT_EQ(pid.error_integral, 0.5 * kDt + 0.5 * kDt);  // still accumulates with Ki 0
  pid.update_ki(0.24);
  EXPECT_EQ(pid.error_integral, 0.0);
  EXPECT_EQ(pid.Ki, 0.24);
}

TEST_F(PIDCalculatorNewTest, IntegralAndOutputAreLimitedAfterTheNewTerm) {
  struct Row {
    double integral, error, expect_integral, expect_output;
  };
  // integral_max 0.5, max_auth 0.35: 0.49 + 1.0*0.02 = 0.51 ends at 0.5.
  const Row rows[] = {
      {0.49, 1.0, 0.5, 0.35},
      {-0.49, -1.0, -0.5, -0.35},
      {0.47, 1.0, 0.47 + 1.0 * kDt, 0.35},
      {0.0, 1e6, 0.5, 0.35},
      {0.0, -1e6, -0.5, -0.35},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "integral " << row.integral << " error " << row.error);
    PIDCalculatorNew pid({.integral_max = 0.5});
    pid.error_integral = row.integral;
    pid.update(row.error, std::nullopt, kDt);
    EXPECT_EQ(pid.error_integral, row.expect_integral);
    EXPECT_EQ(pid.output, row.expect_output);
  }
}

TEST_F(PIDCalculatorNewTest, StepThatOverflowsOrIsNaNChangesOnlyTheCounter) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* what;
    double error;
    std::optional<double> rate;
    double delta_time;
  };
  const Row rows[] = {
      {"NaN error", nan, std::nullopt, kDt},
      {"infinite error", -inf, std::nullopt, kDt},
      {"the derivative overflows: (4e306 - 0.1)/0.02", 4e306, std::nullopt, kDt},
      {"the adaptive gain overflows: 0.06*1e160*1e160", 1e160, 0.0, kDt},
      {"NaN given rate", 0.1, nan, kDt},
      {"infinite given rate", 0.1, inf, kDt},
      {"zero delta_time", 0.2, std::nullopt, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PIDCalculatorNew pid(yaw_rate_params());
    PIDCalculatorNew twin(yaw_rate_params());  // never sees the bad step
    for (PIDCalculatorNew* p : {&pid, &twin}) {
      p->update(0.3, std::nullopt, kDt);
      p->update(0.1, std::nullopt, kDt);
      p->update_skip();
    }
    pid.update(row.error, row.rate, row.delta_time);
    EXPECT_EQ(pid._skip, 0);  // it counts as a run, so an outer loop keeps its period
    twin._skip = 0;
    test::expect_same_pid(pid, twin, "after the bad step");
    // Nothing of it stays behind: the next steps are those of a controller
    // that never saw it (today's derivative is taken from the last good error).
    for (double e : {0.12, 0.5, -0.2}) {
      pid.update(e, std::nullopt, kDt);
      twin.update(e, std::nullopt, kDt);
    }
    test::expect_same_pid(pid, twin, "three steps later");
  }
}

TEST_F(PIDCalculatorNewTest, HandOverThatCannotBeSolvedOnlySetsTheCounter) {
  struct Row {
    const char* what;
    double ki, error, manual_input, prev_error;
  };
  const Row rows[] = {
      {"Ki 0", 0.0, 0.1, 0.3, 0.05},
      {"the derivative overflows", 4.0, 1.7e308, 0.3, -1.7e308},
      {"the integral overflows: (0.3 - 6e298) / 1e-300", 1e-300, 1e150, 0.3, 1e150},
      {"NaN input", 4.0, 0.1, std::numeric_limits<double>::quiet_NaN(), 0.05},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    PIDParams params = yaw_rate_params();
    params.Ki = row.ki;
    PIDCalculatorNew pid(params);
    pid.update(0.2, std::nullopt, kDt);
    const PIDCalculatorNew before = pid;
    console.clear();
    pid.manual_override(row.error, std::nullopt, kDt, row.manual_input, row.prev_error, 4);
    EXPECT_EQ(pid._skip, 4);
    pid._skip = before._skip;
    test::expect_same_pid(pid, before, "state");
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Manual override integral: " + format_fixed(before.error_integral, 3)});
  }
}

TEST_F(PIDCalculatorNewTest, GainFallThatOverflowsKeepsTheLargestIntegralOfItsSign) {
  for (const double sign : {1.0, -1.0}) {
    PIDCalculatorNew pid(yaw_rate_params());
    // A hand-over may leave any finite integral; 4.0 to 0.04 multiplies it by 100.
    pid.error_integral = sign * 1e307;
    pid.update_ki(0.04);
    EXPECT_EQ(pid.error_integral, sign * std::numeric_limits<double>::max());
    EXPECT_EQ(pid.Ki, 0.04);
    pid.update(0.0, std::nullopt, kDt);
    EXPECT_EQ(pid.error_integral, sign * 3.0);  // cut to the limit, as an infinity would have been
  }
}

TEST_F(PIDCalculatorNewTest, GivenRatePassesTheFreshFilterThenIsSmoothed) {
  PIDCalculatorNew pid;
  pid.update(0.1, 3.0, kDt);
  EXPECT_EQ(pid.rate, 3.0);
  EXPECT_EQ(pid.prev_error, 0.1);
  pid.update(0.1, -1.0, kDt);
  EXPECT_EQ(pid.rate, 0.25 * -1.0 + 0.75 * 3.0);
}

TEST_F(PIDCalculatorNewTest, AvailabilityCountsSteps) {
  for (const long long n : {1LL, 2LL, 5LL}) {
    SCOPED_TRACE(::testing::Message() << "skip " << n);
    PIDCalculatorNew pid({.skip = n});
    for (long long i = 0; i < n; ++i) {
      EXPECT_FALSE(pid.is_available()) << "after " << i << " steps";
      pid.update_skip();
    }
    EXPECT_TRUE(pid.is_available());
    pid.update_skip();
    EXPECT_TRUE(pid.is_available());  // the counter only grows between runs
    EXPECT_EQ(pid._skip, n + 1);
    pid.update(0.0, std::nullopt, kDt);
    EXPECT_FALSE(pid.is_available());
    pid.manual_override(0.0, 0.0, kDt, 0.0, 0.0, n);
    EXPECT_TRUE(pid.is_available());
  }
}

TEST_F(PIDCalculatorNewTest, ResetClearsStateButKeepsKiAndCounter) {
  PIDCalculatorNew pid(yaw_rate_params());
  pid.update(0.3, std::nullopt, kDt);
  pid.update(0.2, std::nullopt, kDt);
  pid.update_ki(0.04);
  for (int i = 0; i < 3; ++i) pid.update_skip();

  config::install(config::Settings{.EMA_ALPHA = 0.5});
  pid.reset();
  EXPECT_EQ(pid.output, 0.0);
  EXPECT_EQ(pid.error_integral, 0.0);
  EXPECT_EQ(pid.prev_error, 0.0);
  EXPECT_EQ(pid.rate, 0.0);
  EXPECT_EQ(pid.Ki, 0.04);
  EXPECT_EQ(pid._skip, 3);
  EXPECT_TRUE(pid.is_available());
  EXPECT_FALSE(pid.ema_rate.inited);
  EXPECT_EQ(pid.ema_rate.alpha, 0.5);  // the weight in force at the reset

  // The first derivative after a reset is unsmoothed and taken from 0.
  pid.update(0.1, std::nullopt, kDt);
  EXPECT_EQ(pid.rate, 0.1 / kDt);
}

TEST_F(PIDCalculatorNewTest, DerivativeWeightIsReadAtConstruction) {
  config::install(config::Settings{.EMA_ALPHA = 0.5});
  PIDCalculatorNew pid;
  config::install(config::Settings{});
  EXPECT_EQ(pid.ema_rate.alpha, 0.5);
  pid.update(1.0, 0.0, kDt);
  pid.update(1.0, 2.0, kDt);
  EXPECT_EQ(pid.rate, 1.0);  // 0.5*2 + 0.5*0
}

}  // namespace
}  // namespace tavrel
