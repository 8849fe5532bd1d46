#include "state/motion_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "config/config.h"

namespace tavrel {
namespace {

constexpr double pi = std::numbers::pi;

TEST(MotionState, FreshStateReadsZeroAndOffsetsAreWorldAxes) {
  MotionState m;
  EXPECT_EQ(m.forward_v, 0.0);
  EXPECT_EQ(m.prev_yaw_rate, 0.0);
  const HeadingFrame d = m.get_position_delta(1.0, 2.0, 3.0);
  EXPECT_EQ(d.forward, 1.0);
  EXPECT_EQ(d.right, 3.0);
  EXPECT_EQ(d.up, 2.0);
  EXPECT_EQ(m.debug_print(),
            " Vf=+0.00 Vr=+0.00 | Af=+0.00 Ar=+0.00 | Pitch=+0.00 Roll=+0.00 Yaw=+0.00 | "
            "PitchRate=+0.00 RollRate=+0.00 YawRate=+0.00 | X=+0.0 Y=+0.0 Z=+0.0 |");
}

TEST(MotionState, UpdateTurnsIntoHeadingFrameAndKeepsPreviousValues) {
  MotionState m;
  // Velocity along +Vx at yaw +90 degrees reads as motion to the left.
  m.update(1.0, 0.5, 0.0, 0.1, 0.2, pi / 2, 2.0, 9.0, 0.0, 0.3, 0.4, 0.5, 100.0, 50.0, 200.0);
  EXPECT_NEAR(m.forward_v, 0.0, 1e-15);
  EXPECT_EQ(m.right_v, -1.0);
  EXPECT_EQ(m.up_v, 0.5);
  // First filtered sample equals the raw turned acceleration.
  EXPECT_NEAR(m.forward_acc, 0.0, 1e-15);
  EXPECT_EQ(m.right_acc, -2.0);
  EXPECT_EQ(m.up_acc, 9.0);
  EXPECT_EQ(m.pitch, 0.1);
  EXPECT_EQ(m.roll, 0.2);
  EXPECT_EQ(m.yaw, pi / 2);
  EXPECT_EQ(m.pitch_rate, 0.3);
  EXPECT_EQ(m.roll_rate, 0.4);
  EXPECT_EQ(m.yaw_rate, 0.5);
  EXPECT_EQ(m.x, 100.0);
  EXPECT_EQ(m.y, 50.0);
  EXPECT_EQ(m.z, 200.0);
  EXPECT_EQ(m.prev_x, 0.0);
  EXPECT_EQ(m.prev_yaw, 0.0);
  EXPECT_EQ(m.prev_right_acc, 0.0);

  // The same arguments again: every field equals its previous value except the
  // smoothed accelerations, which move alpha of the way (already there: stay).
  m.update(1.0, 0.5, 0.0, 0.1, 0.2, pi / 2, 2.0, 9.0, 0.0, 0.3, 0.4, 0.5, 100.0, 50.0, 200.0);
  EXPECT_EQ(m.prev_right_v, m.right_v);
  EXPECT_EQ(m.prev_yaw, m.yaw);
  EXPECT_EQ(m.prev_yaw_rate, m.yaw_rate);
  EXPECT_EQ(m.prev_z, m.z);
  EXPECT_EQ(m.right_acc, -2.0);

  // A new acceleration moves the filter by alpha (0.25): -2 + 0.25 * (6 - -2) = 0.
  m.update(1.0, 0.5, 0.0, 0.1, 0.2, pi / 2, -6.0, 9.0, 0.0, 0.3, 0.4, 0.5, 100.0, 50.0, 200.0);
  EXPECT_NEAR(m.right_acc, 0.0, 1e-12);
  EXPECT_EQ(m.prev_right_acc, -2.0);
}

TEST(MotionState, PositionDeltaIsPointMinusAircraftInHeadingFrame) {
  MotionState m;
  m.update(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100.0, 50.0, 200.0);
  HeadingFrame d = m.get_position_delta(110.0, 50.0, 195.0);
  EXPECT_EQ(d.forward, 10.0);
  EXPECT_EQ(d.right, -5.0);
  EXPECT_EQ(d.up, 0.0);
  d = m.get_position_delta(100.0, 50.0, 200.0);
  EXPECT_EQ(d.forward, 0.0);
  EXPECT_EQ(d.right, 0.0);

  m.update(0, 0, 0, 0, 0, pi / 2, 0, 0, 0, 0, 0, 0, 100.0, 50.0, 200.0);
  d = m.get_position_delta(110.0, 50.0, 195.0);
  EXPECT_NEAR(d.forward, -5.0, 1e-12);
  EXPECT_NEAR(d.right, -10.0, 1e-12);

  // Pitch and roll change nothing in the velocities or offsets.
  const double fwd = m.forward_v;
  m.update(0, 0, 0, 0.4, -0.3, pi / 2, 0, 0, 0, 0, 0, 0, 100.0, 50.0, 200.0);
  EXPECT_EQ(m.forward_v, fwd);
  EXPECT_NEAR(m.get_position_delta(110.0, 50.0, 195.0).right, -10.0, 1e-12);
}

TEST(MotionState, StatusTextSignsAndDecimals) {
  MotionState m;
  m.update(1.234, 0, -0.004, -0.004, 0.005, 0.0, 0, 0, 0, -1.5, 0, 12.345, -0.04, 7.25, 1234.56);
  EXPECT_EQ(m.debug_print(),
            " Vf=+1.23 Vr=-0.00 | Af=+0.00 Ar=+0.00 | Pitch=-0.00 Roll=+0.01 Yaw=+0.00 | "
            "PitchRate=-1.50 RollRate=+0.00 YawRate=+12.35 | X=-0.0 Y=+7.2 Z=+1234.6 |");
}

TEST(MotionState, SampleThatIsNotFiniteOrOverflowsInTheTurnIsNotTaken) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  const double good[15] = {1.0, 0.5, -2.0, 0.1, 0.2, 0.3, 2.0, 9.0, -1.0, 0.3, 0.4, 0.5, 100.0, 50.0, 200.0};
  auto update = [](MotionState& m, const double (&a)[15]) {
    m.update(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14]);
  };
  struct Row {
    const char* what;
    int index;
    double value;
  };
  const Row rows[] = {
      {"NaN speed", 0, nan},
      {"infinite pitch (read by no turn)", 3, inf},
      {"infinite yaw", 5, -inf},
      {"NaN vertical acceleration", 7, nan},
      {"infinite yaw rate", 11, inf},
      {"infinite position", 14, -inf},
  };
  std::vector<std::pair<const char*, std::array<double, 15>>> samples;
  for (const Row& row : rows) {
    std::array<double, 15> a;
    std::copy(std::begin(good), std::end(good), a.begin());
    a[row.index] = row.value;
    samples.emplace_back(row.what, a);
  }
  // Finite components whose turn overflows: 1.7e308 east and north at 45 degrees.
  samples.push_back({"velocity that overflows in the turn",
                     {1.7e308, 0, 1.7e308, 0, 0, pi / 4, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  samples.push_back({"acceleration that overflows in the turn",
                     {0, 0, 0, 0, 0, pi / 4, -1.7e308, 0, -1.7e308, 0, 0, 0, 0, 0, 0}});

  for (const auto& [what, bad] : samples) {
    SCOPED_TRACE(what);
    MotionState m;
    MotionState twin;  // sees the good samples only
    update(m, good);
    update(twin, good);
    update(twin, good);
    m.update(bad[0], bad[1], bad[2], bad[3], bad[4], bad[5], bad[6], bad[7], bad[8], bad[9], bad[10], bad[11],
             bad[12], bad[13], bad[14]);
    // Every field keeps its value and becomes its own previous value, as if
    // the good sample had come again (its repeat leaves the smoothed values too).
    EXPECT_EQ(m.debug_print(), twin.debug_print());
    EXPECT_EQ(m.forward_v, twin.forward_v);
    EXPECT_EQ(m.right_acc, twin.right_acc);
    EXPECT_EQ(m.yaw_rate, twin.yaw_rate);
    EXPECT_EQ(m.prev_yaw, twin.prev_yaw);
    EXPECT_EQ(m.prev_yaw_rate, twin.prev_yaw_rate);
    EXPECT_EQ(m.prev_forward_acc, twin.prev_forward_acc);
    EXPECT_EQ(m.prev_z, twin.prev_z);
    // The next good sample is taken as if nothing had come between.
    const double next[15] = {3.0, 0.0, 1.0, 0.0, 0.0, 1.0, -4.0, 9.0, 2.0, 0.0, 0.0, -0.2, 101.0, 50.0, 199.0};
    update(m, next);
    update(twin, next);
    EXPECT_EQ(m.forward_v, twin.forward_v);
    EXPECT_EQ(m.forward_acc, twin.forward_acc);
    EXPECT_EQ(m.up_acc, twin.up_acc);
    EXPECT_EQ(m.prev_yaw_rate, twin.prev_yaw_rate);
    EXPECT_EQ(m.x, 101.0);
  }
}

TEST(MotionState, FiltersTakeTheLoadedWeight) {
  config::Settings s;
  s.EMA_ALPHA = 0.5;
  config::install(s);
  MotionState m;
  config::install(config::Settings{});
  EXPECT_EQ(m.ema_forward_acc.alpha, 0.5);
  EXPECT_EQ(m.ema_up_acc.alpha, 0.5);
}

}  // namespace
}  // namespace tavrel
