// The virtual joystick carries only what the pilot commands: after a pause,
// after a key-up that never came, when the flight data stops, and at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/flight_data_watch.h"
#include "app/operator_controls.h"
#include "app/tavrel.h"
#include "config/config.h"
#include "input/joystick_monitor.h"
#include "platform/headless/headless.h"
#include "support/console_capture.h"
#include "support/fake_clock.h"

namespace tavrel {
namespace {

namespace headless = platform::headless;
using platform::Axis;
using platform::KeyAction;

constexpr int kCentre = 16383;
constexpr double kDt = Tavrel::LOOP_DT;  // [s]

TEST(FlightDataWatch, StaleAfterHalfASecondAndAResetOnlyAfterALongGap) {
  struct Row {
    const char* what;
    double silence;  // [s] from the last sample to the next
    FlightDataWatch::Change back;
    const char* message;
  };
  const Row rows[] = {
      {"a short pause of the simulator", 2.0, FlightDataWatch::Change::Back, "[INFO] Flight data is back after 2.0 s"},
      {"exactly the reset bound", 3.0, FlightDataWatch::Change::Back, "[INFO] Flight data is back after 3.0 s"},
      {"a restarted mission", 3.5, FlightDataWatch::Change::BackAfterLongGap,
       "[INFO] Flight data is back after 3.5 s: both assists start over"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FlightDataWatch w;
    double now = 100.0;
    EXPECT_EQ(w.update(now, now), FlightDataWatch::Change::None);  // the receiver's made-up first sample
    now += kDt;
    EXPECT_EQ(w.update(now, now - 0.001), FlightDataWatch::Change::None);  // data
    const double last = now - 0.001;
    // 0.5 s old is still current; a tick later it is not.
    now = last + FlightDataWatch::STALE_AFTER;
    EXPECT_EQ(w.update(now, last), FlightDataWatch::Change::None);
    now += kDt;
    const auto stopped = w.update(now, last);
    ASSERT_EQ(stopped, FlightDataWatch::Change::Stopped);
    EXPECT_TRUE(w.stale);
    EXPECT_EQ(w.message(stopped).value_or("").rfind("[WARN] Flight data stopped", 0), 0u);
    EXPECT_EQ(w.update(now + 1.0, last), FlightDataWatch::Change::None) << "said once";
    const double next = last + row.silence;
    const auto back = w.update(next + 0.001, next);
    EXPECT_EQ(back, row.back);
    EXPECT_FALSE(w.stale);
    EXPECT_EQ(w.message(back).value_or(""), row.message);
  }
}

TEST(FlightDataWatch, NothingIsSaidBeforeTheFirstDataNorWhenItComes) {
  FlightDataWatch w;
  EXPECT_EQ(w.update(10.0, 10.0), FlightDataWatch::Change::None);
  const auto stopped = w.update(11.0, 10.0);
  EXPECT_EQ(stopped, FlightDataWatch::Change::Stopped);
  EXPECT_FALSE(w.message(stopped));
  const auto back = w.update(20.0, 20.0);
  EXPECT_EQ(back, FlightDataWatch::Change::BackAfterLongGap);
  EXPECT_FALSE(w.message(back));
  // A receive time that is not a number is never current.
  EXPECT_EQ(w.update(20.02, std::nan("")), FlightDataWatch::Change::Stopped);
}

// The program's controller on the headless backend, flown tick by tick on a
// fake clock, with the operator keys registered as in the program.
class PilotCommand : public ::testing::Test {
 protected:
  PilotCommand() { fresh_backend(); }
  void fresh_backend() {
    headless::reset();
    headless::set_tone_waits(false);
    headless::set_key_auto_repeat(false);
    config::install(config::Settings{});
    for (auto& w : writes) w.clear();
    headless::set_axis_listener([this](Axis axis, int value) {
      const std::size_t i = axis == Axis::X ? 0 : axis == Axis::Y ? 1 : 2;
      writes[i].push_back(value);
    });
  }
  ~PilotCommand() override {
    headless::wait_keys_idle();
    headless::reset();
  }
  // `ticks` ticks; the snapshot is received anew on each while `sending`.
  void fly(Tavrel& t, int ticks) {
    const Tavrel::SnapshotSource source = [this] {
      if (sending) sample.t = fake.now;
      return std::make_shared<const TelemetrySnapshot>(sample);
    };
    t.run_loop(source, fake.clock(), ticks);
  }
  void key(KeyAction action, const char* name) {
    headless::send_key(action, name);
    headless::wait_keys_idle();
  }
  std::size_t total_writes() const { return writes[0].size() + writes[1].size() + writes[2].size(); }

  testing::ConsoleCapture console;
  testing::FakeClock fake;
  TelemetrySnapshot sample;
  bool sending = true;
  std::array<std::vector<int>, 3> writes;  // X, Y, Rz
};

TEST_F(PilotCommand, SilentFlightDataHoldsTheAssistsAndANewFlightStartsThemOver) {
  Tavrel t;
  register_operator_keys(t, config::settings());
  key(KeyAction::Down, "f9");  // cyclic ON
  key(KeyAction::Up, "f9");
  key(KeyAction::Down, "f8");  // rudder ON
  key(KeyAction::Up, "f8");
  sample.Roll = 3.0 * 3.14159265358979 / 180.0;  // [rad] a steady 3 degree bank
  fly(t, 500);
  const int x_when_stopped = writes[0].back();
  ASSERT_LT(x_when_stopped, kCentre - 500) << "the roll loop works against the bank";

  // 20 s of silence: the roll loop's integral would go on winding up.
  sending = false;
  const double integral = t.cyclic_helper.roll_rate_pid.error_integral;
  fly(t, 1000);
  // The last sample is flown on for 0.5 s more; from then on only the dither
  // moves X, at most 0.001 (16 counts) either way of the held output.
  const auto [low, high] = std::minmax_element(writes[0].end() - 970, writes[0].end());
  EXPECT_LE(*high - *low, 2 * 17);
  EXPECT_NEAR(*low, x_when_stopped, 60);
  EXPECT_NEAR(*high, x_when_stopped, 60);
  EXPECT_EQ(t.cyclic_helper.roll_rate_pid.error_integral, integral);
  EXPECT_EQ(console.starting_with("[WARN] Flight data stopped").size(), 1u);

  // 5 s later a restarted mission at another heading, level.
  fly(t, 250);
  sending = true;
  sample.Roll = 0.0;
  sample.Yaw = 1.0;  // [rad]
  fly(t, 100);  // 2 s
  ASSERT_TRUE(t.rudder_helper.target_yaw);
  EXPECT_NEAR(*t.rudder_helper.target_yaw, 1.0, 1e-9) << "the new heading, not the old one";
  EXPECT_NEAR(writes[2].back(), kCentre, 200);
  const auto back = console.starting_with("[INFO] Flight data is back");
  ASSERT_EQ(back.size(), 1u);
  // 1250 ticks, each a little late as real sleeps are.
  EXPECT_EQ(back[0], "[INFO] Flight data is back after 25.4 s: both assists start over");
}

TEST_F(PilotCommand, ThePilotStillFliesWithoutFlightData) {
  Tavrel t;
  register_operator_keys(t, config::settings());
  key(KeyAction::Down, "f9");
  key(KeyAction::Up, "f9");
  sending = false;  // the export never started
  fly(t, 50);
  t.manual_cyclic_x = 0.5;
  fly(t, 150);
  EXPECT_GT(writes[0].back(), kCentre + 3000) << "the stick passes on top of the held output";
}

class PauseEnd : public PilotCommand {
 protected:
  void pad_x(double value) {
    headless::send_pad_event("ABS_X", static_cast<int>(std::lround(value * 32767.0)));
    monitor->run_pass();
  }
  std::unique_ptr<JoystickMonitor> monitor;
};

TEST_F(PauseEnd, TheStickPositionOfThePauseIsTakenAtTheRelease) {
  struct Row {
    const char* what;
    bool unplug;  // the pad is unplugged during the pause, else its stick centred
  };
  for (const Row row : {Row{"stick centred", false}, Row{"pad unplugged", true}}) {
    SCOPED_TRACE(row.what);
    fresh_backend();
    Tavrel t;
    monitor = std::make_unique<JoystickMonitor>(t.stick_sink());
    register_operator_keys(t, config::settings());
    pad_x(0.4);
    fly(t, 100);
    ASSERT_GT(writes[0].back(), kCentre + 4000);

    key(KeyAction::Down, "left ctrl");
    if (row.unplug) {
      headless::set_pad_connected(false);
      monitor->run_pass();
    } else {
      pad_x(0.0);
    }
    EXPECT_NEAR(t.manual_cyclic_x.load(), 0.4, 1e-4) << "held while paused";
    fly(t, 10);
    key(KeyAction::Up, "left ctrl");  // and no further pad event
    EXPECT_EQ(t.manual_cyclic_x.load(), 0.0);
    fly(t, 100);  // 2 s; the rate limiter needs well under one
    EXPECT_NEAR(writes[0].back(), kCentre, 17);
    monitor.reset();
  }
}

TEST_F(PilotCommand, APauseWhoseKeyUpIsLostEndsFromTheLoop) {
  Tavrel t;
  register_operator_keys(t, config::settings());
  t.manual_cyclic_x = 0.3;
  fly(t, 20);
  key(KeyAction::Down, "left ctrl");
  fly(t, 100);  // held for 2 s: still paused
  EXPECT_TRUE(t.cyclic_blocked);
  const std::size_t before = total_writes();
  fly(t, 10);
  EXPECT_EQ(total_writes(), before);

  headless::vanish_key("left ctrl");  // its key-up happened on another desktop
  fly(t, Tavrel::LOST_KEY_UP_TICKS - 1);
  EXPECT_EQ(total_writes(), before) << "not at once: a key-up may still be on its way";
  fly(t, 1);
  EXPECT_EQ(total_writes(), before + 3);
  EXPECT_FALSE(t.cyclic_blocked);
  EXPECT_FALSE(t.rudder_blocked);
  fly(t, 50);
  EXPECT_EQ(total_writes(), before + 3 * 51);
  const auto lines = console.starting_with("[WARN] Pause ended");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[WARN] Pause ended: left ctrl is no longer held, though its release never reached Tavrel");
}

TEST_F(PilotCommand, AGenericPauseKeyLastsWhileEitherSideIsHeld) {
  config::Settings s;
  s.TOGGLE_PAUSE_HOTKEY = "ctrl";
  config::install(s);
  Tavrel t;
  register_operator_keys(t, config::settings());
  key(KeyAction::Down, "left ctrl");
  key(KeyAction::Down, "right ctrl");
  key(KeyAction::Up, "left ctrl");
  fly(t, 2 * Tavrel::LOST_KEY_UP_TICKS);
  EXPECT_TRUE(t.cyclic_blocked) << "right ctrl is still held";
  key(KeyAction::Up, "right ctrl");
  EXPECT_FALSE(t.cyclic_blocked);
  EXPECT_TRUE(console.starting_with("[WARN] Pause ended").empty());
}

TEST_F(PilotCommand, NothingIsWrittenAfterTheShutdownsNeutralWrite) {
  Tavrel t;
  t.manual_cyclic_x = 0.6;
  t.manual_cyclic_y = -0.5;
  t.manual_rudder = 0.7;
  fly(t, 100);
  ASSERT_NE(writes[0].back(), kCentre);
  t.shutdown();
  // The neutral write of the start: the centre, dithered by at most 0.001.
  for (const auto& w : writes) EXPECT_NEAR(w.back(), kCentre, 17);
  const std::size_t after = total_writes();
  fly(t, 50);
  t.neutral_all();
  t.shutdown();
  EXPECT_EQ(total_writes(), after);
  EXPECT_EQ(console.starting_with("@release").size(), 1u);
}

}  // namespace
}  // namespace tavrel
