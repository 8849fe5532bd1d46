// Absurd flight values fed straight into the loop (past any check at the
// telemetry line) must not swing or latch an axis.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/tavrel.h"
#include "config/config.h"
#include "platform/console.h"
#include "platform/headless/headless.h"
#include "support/fake_clock.h"

namespace tavrel {
namespace {

namespace headless = platform::headless;
using platform::Axis;

constexpr int kTicks = 3000;     // 60 s
constexpr int kBadTick = 500;    // 10 s in
constexpr int kTolerance = 200;  // [counts] 0.01 of a half axis, plus the dither's 0.001
constexpr const char* kAxisNames[] = {"X", "Y", "Rz"};

// A helicopter hovering gently: every value small and moving.
TelemetrySnapshot sane(int tick) {
  const double t = tick * Tavrel::LOOP_DT;  // [s]
  TelemetrySnapshot s;
  s.Vx = 0.3 * std::sin(t);
  s.Vz = 0.2 * std::cos(0.7 * t);
  s.Pitch = 0.02 * std::sin(1.3 * t);
  s.Roll = 0.03 * std::sin(0.9 * t);
  s.Yaw = 0.5 + 0.01 * std::sin(0.5 * t);
  s.PitchRate = 0.026 * std::cos(1.3 * t);
  s.RollRate = 0.027 * std::cos(0.9 * t);
  s.YawRate = -0.005 * std::cos(0.5 * t);
  s.PosX = 100.0 + 0.3 * std::cos(t);
  s.PosY = 50.0;
  s.PosZ = 200.0;
  return s;
}

struct Flight {
  std::array<std::vector<int>, 3> axes;  // X, Y, Rz: the value written on each tick
  std::vector<std::string> status;       // the status text after each tick
};

// The loop for kTicks ticks on the given assists; at kBadTick the values of
// `bad` replace those of the sane sample, as a line completes the snapshot.
Flight fly(int cyclic_mode, bool rudder, const TelemetrySnapshot* bad) {
  headless::reset();
  config::install(config::Settings{});
  seed_random(7);
  const platform::ConsoleSink previous = platform::set_console_sink([](std::string_view) {});

  Flight flight;
  headless::set_axis_listener([&flight](Axis axis, int value) {
    const int i = axis == Axis::X ? 0 : axis == Axis::Y ? 1 : 2;
    flight.axes[i].push_back(value);
  });
  {
    Tavrel t;
    for (auto& values : flight.axes) values.clear();  // not the neutral write
    t.rudder_enabled = rudder;
    t.cyclic_mode = cyclic_mode;
    t.cyclic_enabled = cyclic_mode != 0;
    t.cyclic_hovering = cyclic_mode == 2;

    int tick = 0;
    testing::FakeClock fake;
    auto latest = [&] {
      TelemetrySnapshot s = sane(tick);
      s.t = fake.now;  // received this tick
      if (bad && tick == kBadTick) {
        for (const auto& [name, member] : TelemetrySnapshot::flight_fields()) {
          if (bad->*member != 0.0) s.*member = bad->*member;
        }
      }
      return std::make_shared<const TelemetrySnapshot>(s);
    };
    LoopClock clock = fake.clock();
    const auto sleep = clock.sleep;
    clock.sleep = [&](double seconds) {
      flight.status.push_back(t.status_text());
      ++tick;
      sleep(seconds);
    };
    t.run_loop(latest, clock, kTicks);
  }
  headless::reset();
  platform::set_console_sink(previous);
  return flight;
}

struct Case {
  const char* what;
  int cyclic_mode;
  bool rudder;
  TelemetrySnapshot bad;
  int y_back_after;  // [ticks] after the bad tick, until Y is within kTolerance of the undisturbed flight
};

TEST(BadTelemetry, AbsurdValuesSwingNoAxisAndLatchNoAssist) {
  const Case cases[] = {
      // The yaw-rate loop's derivative overflowed and its filter kept the NaN: Rz at full deflection for good.
      {"rudder assist, YawRate 4e306", 0, true, TelemetrySnapshot{.YawRate = 4e306}, 0},
      // The roll loops' NaN pinned X. The square root in the pitch-rate loop
      // brings 1e308 down to 1e154, a finite error that loop takes: Y goes to
      // the loop's authority of 0.5 until its derivative filter has forgotten
      // the spike (about 26 s at 0.75 a tick).
      {"cyclic ON, Roll, PitchRate and RollRate 1e308", 1, false,
       TelemetrySnapshot{.Roll = 1e308, .PitchRate = 1e308, .RollRate = 1e308}, 1500},
      // The turn into the heading frame overflowed: Vf=+inf on the status line and NaN in the hover loops.
      {"both assists hovering, Vx and Vz 1.7e308, PosX 1e308", 2, true,
       TelemetrySnapshot{.Vx = 1.7e308, .Vz = 1.7e308, .Yaw = 0.785, .PosX = 1e308}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Flight calm = fly(c.cyclic_mode, c.rudder, nullptr);
    const Flight hit = fly(c.cyclic_mode, c.rudder, &c.bad);

    for (int axis = 0; axis < 3; ++axis) {
      SCOPED_TRACE(::testing::Message() << "axis " << kAxisNames[axis]);
      ASSERT_EQ(hit.axes[axis].size(), static_cast<std::size_t>(kTicks));
      ASSERT_EQ(calm.axes[axis].size(), static_cast<std::size_t>(kTicks));
      const int back_after = axis == 1 ? c.y_back_after : 0;
      int worst = 0;
      int last_off = -1;
      int widest = 0;
      for (int i = 0; i < kTicks; ++i) {
        const int off = std::abs(hit.axes[axis][i] - calm.axes[axis][i]);
        worst = std::max(worst, off);
        if (off > kTolerance) last_off = i;
        widest = std::max(widest, std::abs(hit.axes[axis][i] - 16383));
      }
      EXPECT_LE(last_off, kBadTick + back_after) << "largest difference " << worst << " counts";
      // Never near full deflection: nothing beyond half an axis (and the dither) from centre.
      EXPECT_LE(widest, 8192 + 17);
    }
    int shown_inf = 0;
    for (const std::string& status : hit.status) {
      if (status.find("inf") != std::string::npos || status.find("nan") != std::string::npos) ++shown_inf;
    }
    EXPECT_EQ(shown_inf, 0) << "status lines with inf or nan";
  }
}

}  // namespace
}  // namespace tavrel
