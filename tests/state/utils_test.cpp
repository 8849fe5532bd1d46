/*
 * Tests the state helpers: sign, the EMA filter, the response curve, the yaw-only turn into the
 * heading frame, clamp, the number formatters and the mapping from a command to an integer axis
 * value. The EMA tests pair a filter with a twin that sees only the good samples, so the state a
 * rejected sample leaves can be compared with one that never saw it. The formatter tests use
 * std::to_chars as an exact reference.
 */
#include "state/utils.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace tavrel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Sign, ZerosTinyValuesAndNaN) {
  EXPECT_EQ(sign(0.0), 0.0);
  EXPECT_EQ(sign(-0.0), 0.0);
  // -0.0 compares equal to 0.0, so only signbit shows that the result is positive zero.
  EXPECT_FALSE(std::signbit(sign(-0.0)));
  EXPECT_EQ(sign(-1e-300), -1.0);
  EXPECT_EQ(sign(3.5), 1.0);
  EXPECT_TRUE(std::isnan(sign(kNaN)));
}

TEST(Ema, FirstSamplePassesThenWeightedMean) {
  EMA a(0.25);
  EXPECT_EQ(a.update(0), 0.0);
  // Each step moves alpha of the way to the sample: 0.25 + 0.25 * (1 - 0.25) = 0.4375, then 0.4375
  // + 0.25 * 0.5625 = 0.578125.
  EXPECT_EQ(a.update(1), 0.25);
  EXPECT_EQ(a.update(1), 0.4375);
  EXPECT_EQ(a.update(1), 0.578125);

  EMA b(0.25, 100.0);  // the starting value plays no part
  EXPECT_EQ(b.y, 100.0);
  // The first update replaces the starting 100 outright; after that 4 + 0.25 * (0 - 4) = 3 and 3 -
  // 0.75 = 2.25.
  EXPECT_EQ(b.update(4), 4.0);
  EXPECT_EQ(b.update(0), 3.0);
  EXPECT_EQ(b.update(0), 2.25);
}

TEST(Ema, NeverTakesInASampleThatMakesItNonFinite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double big = std::numeric_limits<double>::max();
  struct Row {
    const char* what;
    double alpha;
    std::vector<double> before;  // good samples taken first
    double bad;
  };
  // In the last row, y = big and x = -big give y + 3 * (x - y), which overflows to -inf although
  // both inputs are finite.
  const Row rows[] = {
      {"NaN as the first sample", 0.25, {}, kNaN},
      {"infinity as the first sample", 0.25, {}, -inf},
      {"NaN", 0.25, {1.0, 2.0}, kNaN},
      {"infinity", 0.25, {1.0}, inf},
      {"a weight beyond 1 that overflows", 3.0, {big}, -big},  // 3*(-big) - 2*big
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EMA filter(row.alpha);
    EMA twin(row.alpha);  // sees only the good samples
    for (double x : row.before) {
      filter.update(x);
      twin.update(x);
    }
    EXPECT_EQ(filter.update(row.bad), twin.y);
    EXPECT_EQ(filter.y, twin.y);
    // A rejected first sample leaves the filter uninitialised, so the later 0.5 passes straight
    // through as a first sample in both filters.
    EXPECT_EQ(filter.inited, twin.inited);
    // Nothing of the bad sample is left: the next one is taken as if it had never come.
    EXPECT_EQ(filter.update(0.5), twin.update(0.5));
  }
}

TEST(ApplyCurve, KeepsSignAndSoftensTheCentre) {
  // The expected values match sign(x) * |x|^1.5: 0.25^1.5 = 0.125 and 0.04^1.5 = 0.008.
  EXPECT_EQ(apply_curve(0.25), 0.125);
  EXPECT_EQ(apply_curve(-0.25), -0.125);
  EXPECT_DOUBLE_EQ(apply_curve(0.04), 0.008);
  EXPECT_EQ(apply_curve(1.0), 1.0);
  EXPECT_EQ(apply_curve(-1.0), -1.0);
  EXPECT_EQ(apply_curve(0.0), 0.0);
}

struct TurnCase {
  double yaw, forward, right;
};

TEST(WorldToBody, TurnsByYawOnly) {
  constexpr double pi = std::numbers::pi;
  const TurnCase cases[] = {
      {0.0, 3.0, 4.0},
      {pi / 2, 4.0, -3.0},
      {-pi / 2, -4.0, 3.0},
      {pi, -3.0, -4.0},
      {pi / 6, 3.0 * std::cos(pi / 6) + 4.0 * std::sin(pi / 6), -3.0 * std::sin(pi / 6) + 4.0 * std::cos(pi / 6)},
      {2 * pi, 3.0, 4.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaw);
    for (double tilt : {0.0, 0.7, -1.2}) {
      // Arguments are Vx, Vy, Vz, pitch, roll, yaw. Forward is Vx cos(yaw) + Vz sin(yaw), right is
      // -Vx sin(yaw) + Vz cos(yaw) and up is Vy, whatever the tilt.
      const HeadingFrame f = world_to_body_velocity(3.0, 1.0, 4.0, tilt, -tilt, c.yaw);
      EXPECT_NEAR(f.forward, c.forward, 1e-12);
      EXPECT_NEAR(f.right, c.right, 1e-12);
      EXPECT_EQ(f.up, 1.0);
    }
  }
  // Motion along +Vx alone reads as motion to the left at yaw +90 degrees.
  const HeadingFrame f = world_to_body_velocity(1.0, 0.0, 0.0, 0.0, 0.0, pi / 2);
  EXPECT_NEAR(f.forward, 0.0, 1e-15);
  EXPECT_EQ(f.right, -1.0);
}

TEST(Clamp, MinThenMaxSoNaNGivesTheUpperEnd) {
  EXPECT_EQ(clamp(0.3, -1.0, 1.0), 0.3);
  EXPECT_EQ(clamp(1.3, -1.0, 1.0), 1.0);
  EXPECT_EQ(clamp(-7.0, -1.0, 1.0), -1.0);
  // Comparisons with NaN are false, so the order of the two limits decides where NaN lands: here
  // the upper end.
  EXPECT_EQ(clamp(kNaN, -1.0, 1.0), 1.0);
}

// The exact decimal expansion, as an independent reference for the status text.
std::string exact_fixed(double v, int decimals) {
  // Large enough for the biggest double written in full: a sign, 309 integer digits, a point and
  // up to three decimals.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  EXPECT_EQ(ec, std::errc());
  return std::string(buf, end);
}

TEST(FormatSigned, EveryNumberIsWrittenWhole) {
  const double big = std::numeric_limits<double>::max();
  for (double v : {0.5, 1e70, -1e70, 1e300, big, -big, 123456789.125, -std::numeric_limits<double>::denorm_min()}) {
    for (int decimals : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << v << " with " << decimals);
      std::string expected = v < 0 ? "" : "+";
      expected += exact_fixed(v, decimals);
      EXPECT_EQ(format_signed(v, decimals), expected);
      EXPECT_EQ(format_fixed(v, decimals + 1), exact_fixed(v, decimals + 1));
    }
  }
  EXPECT_EQ(format_signed(big, 2).size(), 1 + 309 + 3u);  // sign, 309 digits, point and two decimals
  EXPECT_EQ(format_signed(-0.0, 2), "+0.00");
  // The sign follows the value and not the rounded text, so -0.004 keeps its minus while -0.0 gets
  // a plus.
  EXPECT_EQ(format_signed(-0.004, 2), "-0.00");
  EXPECT_EQ(format_signed(std::numeric_limits<double>::infinity(), 2), "+inf");
  EXPECT_EQ(format_signed(-std::numeric_limits<double>::infinity(), 1), "-inf");
  EXPECT_NE(format_signed(kNaN, 2).find("nan"), std::string::npos);
}

struct AxisCase {
  double command;
  double factor;
  int expected;
};

TEST(NormToVjoy, ScaleAndEnds) {
  // The expected values follow (c + 1) * 32767 / 2 with the fraction dropped: 0.5 gives 24575.25,
  // so 24575. At exactly ±1 the command is first scaled by the factor, so -0.95 gives 819.175, so
  // 819. Out-of-range and NaN commands are clamped first.
  const AxisCase cases[] = {
      {0.0, 1.0, 16383},     {0.5, 1.0, 24575},       {-0.5, 1.0, 8191},    {0.9995, 1.0, 32758},
      {0.9, 1.0, 31128},     {1.0, 1.0, 32767},       {1.0, 0.95, 31947},   {-1.0, 1.0, 0},
      {-1.0, 0.95, 819},     {1.3, 0.95, 31947},      {kNaN, 1.0, 32767},   {-1e300, 1.0, 0},
      {0.9995, 0.95, 32758},  // the factor applies only at exactly -1 or +1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(norm_to_vjoy(c.command, c.factor), c.expected);
  }
}

TEST(NormToVjoy, RandomFactorStaysInRangeAndVaries) {
  int lowest = 32767;
  int highest = 0;
  for (int i = 0; i < 2000; ++i) {
    // With no factor given, each call picks its own factor: +1 lands between 31947 and 32767, and
    // -2, clamped to -1, lands between 0 and 819.
    const int v = norm_to_vjoy(1.0);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    const int w = norm_to_vjoy(-2.0);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 819);
  }
  EXPECT_GE(lowest, 31947);
  EXPECT_LE(highest, 32767);
  EXPECT_LT(lowest, highest);
}

}  // namespace
}  // namespace tavrel
