// The uinput joystick against the stand-in for /dev/uinput that this test is
// linked with (uinput_shim.cpp): what the device declares, and the reports it
// writes.
#include "platform/linux/uinput_joystick.h"

#include <gtest/gtest.h>
#include <linux/input.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/virtual_joystick.h"
#include "support/temp_dir.h"

namespace tavrel::platform::linux_backend {
namespace {

using tavrel::testing::TempDir;

class UinputJoystickTest : public ::testing::Test {
 protected:
  UinputJoystickTest() {
    setenv("TAVREL_UINPUT_LOG", log().c_str(), 1);
    unsetenv("TAVREL_UINPUT_SHIM");
  }
  ~UinputJoystickTest() override {
    unsetenv("TAVREL_UINPUT_LOG");
    unsetenv("TAVREL_UINPUT_SHIM");
  }

  std::string log() const { return (dir.path() / "uinput.log").string(); }

  std::vector<std::string> lines(const std::string& prefix = "") const {
    std::istringstream in(tavrel::testing::read_file(log()));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  // The events of every write, without the time: "3:0:16383 0:0:0".
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const std::string& line : lines("write ")) out.push_back(line.substr(line.find(' ', 6) + 1));
    return out;
  }

  TempDir dir;
};

TEST_F(UinputJoystickTest, DeclaresAJoystickWithSixCentredAxesAndNoGamepadButtons) {
  { UinputJoystick joystick; }
  const std::vector<std::string> all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "open");

  // Six axes in the order of their codes, so SDL numbers them X, Y, Z, Rx,
  // Ry, Rz; each 0 to 32767, at centre, with neither fuzz nor flat.
  EXPECT_EQ(lines("absbit "), (std::vector<std::string>{"absbit 0", "absbit 1", "absbit 2", "absbit 3",
                                                       "absbit 4", "absbit 5"}));
  const std::vector<std::string> abs = lines("abs ");
  ASSERT_EQ(abs.size(), 6u);
  for (int code = 0; code < 6; ++code) {
    EXPECT_EQ(abs[static_cast<std::size_t>(code)], "abs " + std::to_string(code) + " 16383 0 32767 0 0 0");
  }

  EXPECT_EQ(lines("evbit "), (std::vector<std::string>{"evbit 1", "evbit 3"}));  // EV_KEY, EV_ABS
  const std::vector<std::string> keys = lines("keybit ");
  EXPECT_FALSE(keys.empty());
  for (const std::string& k : keys) {
    const int code = std::stoi(k.substr(7));
    EXPECT_GE(code, BTN_JOYSTICK) << k;  // joystick buttons, from BTN_TRIGGER
    EXPECT_LT(code, BTN_GAMEPAD) << k;   // never a gamepad's
  }
  EXPECT_NE(std::find(keys.begin(), keys.end(), "keybit " + std::to_string(BTN_TRIGGER)), keys.end());

  const std::vector<std::string> setup = lines("setup ");
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(setup[0], "setup " + std::to_string(BUS_VIRTUAL) + " " + std::to_string(kJoystickVendor) + " " +
                          std::to_string(kJoystickProduct) + " 1 Tavrel Virtual Joystick");

  // Created last, destroyed and closed at the end; nothing written unasked.
  EXPECT_EQ(all[all.size() - 3], "create");
  EXPECT_EQ(all[all.size() - 2], "destroy");
  EXPECT_EQ(all.back(), "close");
  EXPECT_TRUE(reports().empty());
}

TEST_F(UinputJoystickTest, TheOutputPathsWritesMakeOneReportPerTick) {
  // What the loop does: X, Y, Rz each tick; with an output absent, fewer.
  struct Step {
    Axis axis;
    int value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"two full ticks",
       {{Axis::X, 16383}, {Axis::Y, 16390}, {Axis::Rz, 16370}, {Axis::X, 24575}, {Axis::Y, 8191}, {Axis::Rz, 0}},
       {"3:0:16383 3:1:16390 3:5:16370 0:0:0", "3:0:24575 3:1:8191 3:5:0 0:0:0"}},
      {"rudder absent: the next tick's X ends the report",
       {{Axis::X, 1}, {Axis::Y, 2}, {Axis::X, 3}, {Axis::Y, 4}, {Axis::Rz, 5}},
       {"3:0:1 3:1:2 0:0:0", "3:0:3 3:1:4 3:5:5 0:0:0"}},
      {"rudder alone", {{Axis::Rz, 32767}, {Axis::Rz, 0}}, {"3:5:32767 0:0:0", "3:5:0 0:0:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(log());
    {
      VirtualJoystick joystick(3);
      for (const Step& s : c.steps) joystick.set_axis(s.axis, s.value);
      EXPECT_EQ(reports(), c.expected);
    }
  }
}

TEST_F(UinputJoystickTest, ValuesBeyondTheRangeAreHeldAtItsEnds) {
  UinputJoystick joystick;
  joystick.set_axis(ABS_X, -5);
  joystick.set_axis(ABS_Y, 40000);
  joystick.end_report();
  joystick.end_report();  // nothing queued: nothing written
  EXPECT_EQ(reports(), (std::vector<std::string>{"3:0:0 3:1:32767 0:0:0"}));
}

TEST_F(UinputJoystickTest, WithoutTheDeviceTheErrorSaysWhatToDo) {
  struct Case {
    const char* mode;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"absent", {"/dev/uinput does not exist", "sudo modprobe uinput"}},
      {"nodriver", {"/dev/uinput has no driver behind it", "sudo modprobe uinput"}},
      {"denied", {"no permission to write /dev/uinput", "steam-devices", "60-tavrel-uinput.rules"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("TAVREL_UINPUT_SHIM", c.mode, 1);
    try {
      UinputJoystick joystick;
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      for (const std::string& part : c.expected) EXPECT_NE(what.find(part), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace tavrel::platform::linux_backend
