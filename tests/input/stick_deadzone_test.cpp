#include "input/stick_deadzone.h"

#include <gtest/gtest.h>

namespace tavrel {
namespace {

TEST(StickDeadzone, CentresWithinAndStretchesBeyondWithoutAStep) {
  struct Row {
    double value, deadzone, expected;
  };
  const Row rows[] = {
      {0.03, 0.0, 0.03},                  // no dead zone: exactly as it was
      {-32768 / 32767.0, 0.0, -32768 / 32767.0},
      {0.03, 0.05, 0.0},                  // a worn pad at rest
      {-0.05, 0.05, 0.0},                 // the edge itself reads centred
      {0.0500001, 0.05, 0.0500001 - 0.05},  // just beyond: no step
      {0.525, 0.05, 0.5},
      {-0.525, 0.05, -0.5},
      {1.0, 0.05, 1.0},                   // full stays full
      {-1.0, 0.05, -1.0},
      {-32768 / 32767.0, 0.05, -(32768 / 32767.0 - 0.05) / 0.95},
      {0.99, 0.9, 0.9},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.value << " in dead zone " << r.deadzone);
    EXPECT_NEAR(apply_deadzone(r.value, r.deadzone), r.expected, 1e-6);
  }
  EXPECT_EQ(apply_deadzone(0.03, 0.0), 0.03);
  EXPECT_EQ(apply_deadzone(1.0, 0.05), 1.0);
  EXPECT_EQ(apply_deadzone(-1.0, 0.05), -1.0);
}

}  // namespace
}  // namespace tavrel
