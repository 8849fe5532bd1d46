#include "input/input_processor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrel {
namespace {

constexpr double kDt = 0.02;  // [s]

// The controller's shaper: expo 0.5 on all axes, up 1.0/s, down 2.0/s.
InputProcessor controller_shaper() { return InputProcessor(0.5, 0.5, 1.0, 2.0); }

TEST(InputShaping, RestGivesZeroWhateverTheStep) {
  for (double dt : {0.0, kDt, 5.0, -1.0}) {
    InputProcessor p = controller_shaper();
    p.set_manual(0, 0, 0);
    p.update(dt);
    EXPECT_EQ(p.input_cyclic_x, 0.0);
    EXPECT_EQ(p.input_cyclic_y, 0.0);
    EXPECT_EQ(p.input_rudder, 0.0);
  }
}

struct LimiterCase {
  const char* what;
  double current, target, dt, expected;
};

TEST(InputShaping, RateLimiterSteps) {
  const LimiterCase cases[] = {
      {"up from rest", 0.0, 1.0, kDt, 0.02},
      {"release from full", 1.0, 0.0, kDt, 0.96},
      {"shrinking on the same side uses the down rate", 1.0, 0.5, kDt, 0.96},
      {"growing uses the up rate", 0.5, 1.0, kDt, 0.52},
      {"reversal heads for zero at the down rate", 1.0, -1.0, kDt, 0.96},
      {"reversal stops at exactly zero", 0.03, -1.0, kDt, 0.0},
      {"inside the 0.001 band it crosses at the up rate", 0.0005, -1.0, kDt, 0.0005 - 0.02},
      {"band edge 0.001 itself still crosses", 0.001, -1.0, kDt, 0.001 - 0.02},
      {"negative dt limits like positive", 0.0, 1.0, -kDt, 0.02},
      {"zero dt holds", 0.4, 1.0, 0.0, 0.4},
      {"large dt reaches the target", 0.2, 0.9, 5.0, 0.9},
      {"large dt on a reversal stops at zero", 0.9, -0.9, 5.0, 0.0},
      {"a step equal to the limit is taken whole", 0.0, 0.02, kDt, 0.02},
      {"beyond -1 passes unclamped", -0.99, -1.0000305, kDt, -1.0000305},
  };
  const InputProcessor p = controller_shaper();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(p._rate_limit(c.target, c.current, c.dt), c.expected, 1e-15);
  }
  // Exactly zero on the tick that reaches it.
  EXPECT_EQ(p._rate_limit(-1.0, 0.04, kDt), 0.0);
}

TEST(InputShaping, TimingTableAtTheNominalTick) {
  struct Move {
    double from, to;
    int updates;
  };
  const Move moves[] = {{0, 1, 50}, {1, 0, 25}, {1, 0.5, 13}, {0.5, 1, 25}, {1, -1, 75}};
  for (const auto& m : moves) {
    SCOPED_TRACE(::testing::Message() << m.from << " -> " << m.to);
    InputProcessor p = controller_shaper();
    p._smoothed_rudder = m.from;
    p.set_manual(0, 0, m.to);
    int n = 0;
    bool passed_zero = false;
    while (std::abs(p._smoothed_rudder - m.to) > 1e-9 && n < 1000) {
      p.update(kDt);
      passed_zero = passed_zero || p._smoothed_rudder == 0.0;
      ++n;
    }
    EXPECT_EQ(n, m.updates);
    if (m.from * m.to < 0) {
      EXPECT_TRUE(passed_zero);
    }
  }
}

TEST(InputShaping, CurveAndAxes) {
  InputProcessor p(0.5, 1.0, 1.0, 2.0);
  p._smoothed_cyclic_x = 0.5;
  p._smoothed_cyclic_y = 0.25;
  p._smoothed_rudder = 0.5;
  p.set_manual(0.5, 0.25, 0.5);
  p.update(kDt);
  EXPECT_NEAR(p.input_cyclic_x, 0.35355339059327373, 1e-15);
  EXPECT_EQ(p.input_cyclic_y, 0.125);  // the fore/aft axis takes the cyclic exponent
  EXPECT_EQ(p.input_rudder, 0.25);      // the rudder its own (1.0 here)

  InputProcessor q = controller_shaper();
  q.set_manual(1.0, 0, 0);
  q.update(kDt);
  EXPECT_NEAR(q.input_cyclic_x, 0.0028284271247461905, 1e-15);

  InputProcessor r = controller_shaper();
  r._smoothed_cyclic_x = -1.0000305;
  r.set_manual(-1.0000305, 0, 0);
  r.update(kDt);
  EXPECT_NEAR(r.input_cyclic_x, -1.0000457505, 1e-9);
}

TEST(OutputDither, RepeatsAreDitheredMovesPass) {
  InputProcessor p;
  EXPECT_EQ(p.apply_output_dither("rudder", 0.5), 0.5);
  for (int i = 0; i < 100; ++i) {
    const double v = p.apply_output_dither("rudder", 0.5);
    EXPECT_LE(std::abs(v - 0.5), 0.001);
    EXPECT_EQ(p._prev_output["rudder"], v);
  }
  EXPECT_EQ(p.apply_output_dither("rudder", 0.502), 0.502);
  p.reset_dither();
  for (const auto& [name, value] : p._prev_output) EXPECT_EQ(value, 0.0) << name;
}

}  // namespace
}  // namespace tavrel
