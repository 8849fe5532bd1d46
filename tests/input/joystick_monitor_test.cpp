#include "input/joystick_monitor.h"

#include <gtest/gtest.h>

#include "app/tavrel.h"
#include "config/config.h"
#include "platform/headless/headless.h"
#include "support/console_capture.h"

namespace tavrel {
namespace {

namespace headless = platform::headless;

class StickMonitor : public ::testing::Test {
 protected:
  StickMonitor() {
    headless::reset();
    config::install(config::Settings{});
  }
  testing::ConsoleCapture console;
};

TEST_F(StickMonitor, NameFilterSkipsVirtualDevicesInAnyCase) {
  const std::pair<const char*, bool> names[] = {
      {"vJoy Device", true},  {"VJOY", true},           {"My virtual pad", true}, {"ViRtUaL", true},
      {"XInput Controller", false}, {"", false}, {"Headless Gamepad", false}, {"vjo y", false},
  };
  for (const auto& [name, is_virtual] : names) {
    EXPECT_EQ(JoystickMonitor::is_virtual_name(name), is_virtual) << name;
  }
  Tavrel t;
  JoystickMonitor m(t);
  ASSERT_EQ(m.physical_gamepads.size(), 1u);
  EXPECT_EQ(m.physical_gamepads[0].name, headless::kGamepadName);
}

TEST_F(StickMonitor, EventsScaleBy32767AndOtherCodesAreIgnored) {
  Tavrel t;
  JoystickMonitor m(t);
  struct Row {
    const char* code;
    int state;
    double x, y, rudder;
  };
  const Row rows[] = {
      {"ABS_X", 32767, 1.0, 0.0, 0.0},
      {"ABS_X", -32768, -32768 / 32767.0, 0.0, 0.0},
      {"ABS_Y", 32767, -32768 / 32767.0, 1.0, 0.0},
      {"ABS_RX", -32768, -32768 / 32767.0, 1.0, -32768 / 32767.0},
      {"ABS_RY", 12000, -32768 / 32767.0, 1.0, -32768 / 32767.0},
      {"ABS_Z", 255, -32768 / 32767.0, 1.0, -32768 / 32767.0},
      {"BTN_SOUTH", 1, -32768 / 32767.0, 1.0, -32768 / 32767.0},
      {"ABS_HAT0X", -1, -32768 / 32767.0, 1.0, -32768 / 32767.0},
      {"ABS_X", 0, 0.0, 1.0, -32768 / 32767.0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.code << " " << r.state);
    headless::send_pad_event(r.code, r.state);
    ASSERT_TRUE(m.run_pass());
    EXPECT_EQ(t.manual_cyclic_x.load(), r.x);
    EXPECT_EQ(t.manual_cyclic_y.load(), r.y);
    EXPECT_EQ(t.manual_rudder.load(), r.rudder);
  }
}

TEST_F(StickMonitor, PauseFreezesTheControllerValuesUntilTheNextEventAfterRelease) {
  Tavrel t;
  JoystickMonitor m(t);
  headless::send_pad_event("ABS_X", 16384);
  m.run_pass();
  t.cyclic_blocked = true;
  t.rudder_blocked = true;
  headless::send_pad_event("ABS_X", 32767);
  m.run_pass();
  headless::send_pad_event("ABS_RX", 32767);
  m.run_pass();
  EXPECT_EQ(t.manual_cyclic_x.load(), 16384 / 32767.0);
  EXPECT_EQ(t.manual_rudder.load(), 0.0);
  EXPECT_EQ(m.lx, 1.0);  // the monitor itself keeps following the stick

  t.cyclic_blocked = false;  // the cyclic flag guards only the cyclic values
  headless::send_pad_event("ABS_Y", 100);
  m.run_pass();
  EXPECT_EQ(t.manual_cyclic_x.load(), 1.0);
  EXPECT_EQ(t.manual_rudder.load(), 0.0);
}

TEST_F(StickMonitor, UnpluggedPadLeavesNoDeflectionAndResumesWhenBack) {
  Tavrel t;
  JoystickMonitor m(t);
  headless::send_pad_event("ABS_X", 32767);
  m.run_pass();
  headless::send_pad_event("ABS_RX", -16000);
  m.run_pass();
  ASSERT_EQ(t.manual_cyclic_x.load(), 1.0);

  headless::set_pad_connected(false);
  EXPECT_FALSE(m.run_pass());
  EXPECT_EQ(t.manual_cyclic_x.load(), 0.0);
  EXPECT_EQ(t.manual_cyclic_y.load(), 0.0);
  EXPECT_EQ(t.manual_rudder.load(), 0.0);
  EXPECT_FALSE(m.run_pass());  // stays centred

  headless::set_pad_connected(true);
  headless::send_pad_event("ABS_Y", -32767);
  EXPECT_TRUE(m.run_pass());
  EXPECT_EQ(t.manual_cyclic_y.load(), -1.0);
  EXPECT_EQ(t.manual_cyclic_x.load(), 0.0);
}

TEST_F(StickMonitor, UnplugDuringPauseCentresOnlyAfterRelease) {
  Tavrel t;
  JoystickMonitor m(t);
  headless::send_pad_event("ABS_X", 32767);
  m.run_pass();
  t.cyclic_blocked = true;
  headless::set_pad_connected(false);
  m.run_pass();
  EXPECT_EQ(t.manual_cyclic_x.load(), 1.0);  // the pause still holds the value
  t.cyclic_blocked = false;
  m.run_pass();
  EXPECT_EQ(t.manual_cyclic_x.load(), 0.0);
}

TEST_F(StickMonitor, NoPadPrintsTheWarningOnceAndEnds) {
  headless::set_pad_present(false);
  Tavrel t;
  JoystickMonitor m(t);
  EXPECT_TRUE(m.physical_gamepads.empty());
  m.run();  // returns at once
  EXPECT_EQ(console.program_lines(), std::vector<std::string>{"[WARN] 未找到物理搖桿，搖桿監控不可用"});
  EXPECT_EQ(t.manual_cyclic_x.load(), 0.0);
}

}  // namespace
}  // namespace tavrel
