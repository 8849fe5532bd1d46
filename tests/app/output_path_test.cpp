#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/tavrel.h"
#include "config/config.h"
#include "platform/headless/headless.h"
#include "support/console_capture.h"

namespace tavrel {
namespace {

using platform::Axis;
namespace headless = platform::headless;

class OutputPath : public ::testing::Test {
 protected:
  OutputPath() {
    headless::reset();
    config::install(config::Settings{});
  }
  testing::ConsoleCapture console;
};

TEST_F(OutputPath, ConstructionWritesAllThreeAxesNearCentreInOrder) {
  Tavrel t;
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* names[] = {"@axis X ", "@axis Y ", "@axis Rz "};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(lines[i].rfind(names[i], 0), 0u) << lines[i];
    const int v = std::stoi(lines[i].substr(std::string(names[i]).size()));
    EXPECT_GE(v, 16367);
    EXPECT_LE(v, 16399);
  }
  // The stored dither values are the dithered neutral commands.
  for (const auto& [name, value] : t.inputs._prev_output) {
    EXPECT_LE(std::abs(value), 0.001) << name;
  }
}

TEST_F(OutputPath, MissingDeviceFailsBeforeAnyWrite) {
  for (long long id : {0LL, 17LL, -1LL}) {
    config::Settings s;
    s.VJOY_DEVICE_ID = id;
    config::install(s);
    EXPECT_THROW(Tavrel{}, std::runtime_error) << id;
  }
  EXPECT_TRUE(console.lines().empty());
  config::install(config::Settings{});
}

TEST_F(OutputPath, FirstWritesAfterNeutralAndTheNegatedY) {
  Tavrel t;
  t.write_vjoy(0.5, 0.5, -0.5);
  EXPECT_EQ(headless::last_axis_value(Axis::X), 24575);
  EXPECT_EQ(headless::last_axis_value(Axis::Y), 8191);
  EXPECT_EQ(headless::last_axis_value(Axis::Rz), 8191);
}

TEST_F(OutputPath, AbsentOutputLeavesItsAxisAndDitherValue) {
  Tavrel t;
  t.write_vjoy(0.5, 0.5, 0.5);
  console.clear();
  const double stored_y = t.inputs._prev_output["cyclic_y"];
  t.write_vjoy(-0.5, std::nullopt, 0.25);
  const auto lines = console.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "@axis X 8191");
  EXPECT_EQ(lines[1].rfind("@axis Rz ", 0), 0u);
  EXPECT_EQ(t.inputs._prev_output["cyclic_y"], stored_y);
  EXPECT_EQ(headless::last_axis_value(Axis::Y), 8191);
}

TEST_F(OutputPath, SteadyCommandsAreDitheredMovingOnesPassUnchanged) {
  Tavrel t;
  t.write_vjoy(0.9, 0.0, 0.0);
  EXPECT_EQ(headless::last_axis_value(Axis::X), 31128);  // moved: no dither, no factor
  bool varied = false;
  const int first = [&] {
    t.write_vjoy(0.9, std::nullopt, std::nullopt);
    return headless::last_axis_value(Axis::X);
  }();
  for (int i = 0; i < 200; ++i) {
    t.write_vjoy(0.9, std::nullopt, std::nullopt);
    const int v = headless::last_axis_value(Axis::X);
    // 0.9 +/- 0.001, scaled: (1.899 .. 1.901) * 16383.5 = 31112.3 .. 31145.0.
    EXPECT_GE(v, 31112);
    EXPECT_LE(v, 31145);
    varied = varied || v != first;
    EXPECT_LT(std::abs(t.inputs._prev_output["cyclic_x"] - 0.9), 0.001 + 1e-12);
  }
  EXPECT_TRUE(varied);
}

TEST_F(OutputPath, FullDeflectionVariesAtTheEnd) {
  Tavrel t;
  int lowest = 32767;
  for (int i = 0; i < 300; ++i) {
    t.write_vjoy(1.0, -1.0, 1.3);
    const int x = headless::last_axis_value(Axis::X);
    lowest = std::min(lowest, x);
    EXPECT_GE(x, 31947);
    EXPECT_LE(headless::last_axis_value(Axis::Y), 32767);
    EXPECT_GE(headless::last_axis_value(Axis::Y), 31947);  // -1.0 negated
    EXPECT_GE(headless::last_axis_value(Axis::Rz), 31947);
  }
  EXPECT_LT(lowest, 32750);  // the random factor, not only the dither
}

TEST_F(OutputPath, NaNCommandIsWrittenAsFullPositiveAndNeverDithered) {
  Tavrel t;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  t.write_vjoy(nan, std::nullopt, std::nullopt);
  EXPECT_GE(headless::last_axis_value(Axis::X), 31947);
  EXPECT_TRUE(std::isnan(t.inputs._prev_output["cyclic_x"]));
  // The next finite command never compares close to the stored NaN.
  t.write_vjoy(0.5, std::nullopt, std::nullopt);
  EXPECT_EQ(headless::last_axis_value(Axis::X), 24575);
  EXPECT_EQ(t.inputs._prev_output["cyclic_x"], 0.5);
}

}  // namespace
}  // namespace tavrel
