// A console that stops taking output (a selection left open in the window, a
// pipe that nobody reads) holds up neither the loop, nor the control step's
// hand-over line under the controller lock, nor the key handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/operator_controls.h"
#include "app/tavrel.h"
#include "config/config.h"
#include "platform/headless/headless.h"
#include "support/console_gate.h"
#include "support/fake_clock.h"

namespace tavrel {
namespace {

namespace headless = platform::headless;
using platform::KeyAction;

class BlockedConsole : public ::testing::Test {
 protected:
  BlockedConsole() {
    headless::reset();
    headless::set_tone_waits(false);
    headless::set_key_auto_repeat(false);
    config::install(config::Settings{});
    headless::set_axis_listener([this](platform::Axis, int) { ++axis_writes; });
  }
  ~BlockedConsole() override {
    gate.open();
    headless::wait_keys_idle();
    headless::reset();
  }

  void key(KeyAction action, const char* name) {
    headless::send_key(action, name);
    headless::wait_keys_idle();
  }

  testing::ConsoleGate gate;
  testing::FakeClock fake;
  std::atomic<long long> axis_writes{0};
};

TEST_F(BlockedConsole, TheLoopWritesTheAxesAndTheKeysWorkWhileItIsStuck) {
  Tavrel t;
  register_operator_keys(t, config::settings());
  // A sample received every tick.
  const Tavrel::SnapshotSource source = [this] {
    return std::make_shared<const TelemetrySnapshot>(TelemetrySnapshot{.t = fake.now});
  };
  gate.block_writer("the console stops here");

  long long expected_writes = 0;
  auto fly = [&](long long ticks, bool paused = false) {
    t.run_loop(source, fake.clock(), ticks);
    if (!paused) expected_writes += 3 * ticks;
  };
  // Everything a pilot does at the desk, each step on this thread, which must
  // never wait for the console. About 26 s of loop time: the queue overflows.
  auto pilot = [&] {
    fly(200);
    key(KeyAction::Down, "f9");  // cyclic ON
    key(KeyAction::Up, "f9");
    key(KeyAction::Down, "f8");  // rudder assist ON
    key(KeyAction::Up, "f8");
    fly(100);
    t.manual_rudder = 0.5;  // a pedal turn, then let go: the hand-over line
    fly(100);
    t.manual_rudder = 0.0;
    fly(100);
    key(KeyAction::Down, "left ctrl");
    fly(100, true);
    key(KeyAction::Up, "left ctrl");
    fly(700);
  };
  auto done = std::async(std::launch::async, pilot);
  // A bound far beyond any machine's pace: a step that waits for the stuck
  // console never ends, and the test fails instead of hanging.
  const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!finished) gate.open();
  done.wait();
  ASSERT_TRUE(finished) << "a step waited for the console";

  // All of it happened while the console was still stuck.
  EXPECT_EQ(axis_writes.load(), expected_writes + 3);  // and the neutral write
  EXPECT_EQ(t.cyclic_mode, 1);
  EXPECT_TRUE(t.rudder_enabled);
  EXPECT_FALSE(t.cyclic_blocked);
  EXPECT_TRUE(gate.lines().empty());

  gate.open();
  platform::flush_console();
  std::vector<std::string> messages;
  long long status_lines = 0;
  for (const auto& line : gate.lines()) {
    if (line.rfind(" Vf=", 0) == 0) {
      ++status_lines;
    } else if (line.rfind("@axis", 0) != 0) {
      messages.push_back(line);
    }
  }
  // No message is lost and each handler's beep comes before its message. The
  // status lines went first when the queue was full, and the axis reports
  // that came after them left none.
  ASSERT_GE(messages.size(), 6u);
  EXPECT_EQ(messages[0], "the console stops here");
  EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.begin() + 5),
            (std::vector<std::string>{"@beep 1200 120", "[INFO] Cyclic assist: ON (manual/auto)", "@beep 1200 120",
                                      "[INFO] Rudder assist: ON"}));
  // Then the hand-overs of the rudder assist: the pedal let go, the heading
  // captured (again after the pause).
  for (std::size_t i = 5; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].rfind("Manual override integral: ", 0), 0u) << messages[i];
  }
  EXPECT_EQ(status_lines, 0);
}

}  // namespace
}  // namespace tavrel
