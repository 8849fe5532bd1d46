#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>

#include "heli_model.h"
#include "telemetry/dcs_telemetry.h"
#include "wind.h"

namespace tavrel::flightbench {
namespace {

constexpr int kCentre = 16383;
constexpr int kHalfHigh = 24575;  // +0.5
constexpr int kHalfLow = 8191;    // -0.5
constexpr double kStep = 0.005;   // [s]
constexpr double kPi = std::numbers::pi;

void fly(HeliModel& m, double seconds, const Ned& wind = {}) {
  for (double t = 0.0; t < seconds - 1e-9; t += kStep) m.step(kStep, wind);
}

// One control pulse, then hands off: what each axis does to the aircraft,
// in the telemetry's conventions.
struct PulseCase {
  const char* name;
  int x, y, rz;        // axis values during the pulse
  double heading_deg;  // initial heading
  int roll_sign;       // sign of Roll and RollRate during the pulse
  int pitch_sign;      // sign of Pitch and PitchRate during the pulse
  int heading_sign;    // sign of the heading change; YawRate has the opposite sign
  double move_x;       // direction of travel afterwards in world x (north) and z (east); 0: not checked
  double move_z;
};

void PrintTo(const PulseCase& c, std::ostream* os) { *os << c.name; }

class Pulse : public ::testing::TestWithParam<PulseCase> {};

TEST_P(Pulse, EachAxisActsWithTheSimulatorsSigns) {
  const PulseCase& c = GetParam();
  HeliParams calm;
  calm.N_torque = 0.0;  // no leftover torque, so a centred pedal holds the heading
  HeliModel m(calm, c.heading_deg);
  const double start_heading = m.heading();
  m.set_axes(c.x, c.y, c.rz);
  fly(m, 0.3);
  const TelemetrySnapshot during = m.snapshot();
  if (c.roll_sign != 0) {
    EXPECT_EQ(std::signbit(during.Roll), c.roll_sign < 0);
    EXPECT_EQ(std::signbit(during.RollRate), c.roll_sign < 0);
    EXPECT_GT(std::abs(during.Roll), 0.01);
  } else {
    EXPECT_LT(std::abs(during.Roll), 1e-3);
  }
  if (c.pitch_sign != 0) {
    EXPECT_EQ(std::signbit(during.Pitch), c.pitch_sign < 0);
    EXPECT_EQ(std::signbit(during.PitchRate), c.pitch_sign < 0);
    EXPECT_GT(std::abs(during.Pitch), 0.01);
  } else {
    EXPECT_LT(std::abs(during.Pitch), 1e-3);
  }
  double turned = during.Yaw - start_heading;
  if (turned > kPi) turned -= 2 * kPi;
  if (turned < -kPi) turned += 2 * kPi;
  if (c.heading_sign != 0) {
    EXPECT_EQ(std::signbit(turned), c.heading_sign < 0);
    EXPECT_EQ(std::signbit(during.YawRate), c.heading_sign > 0) << "YawRate is positive while the heading decreases";
    EXPECT_GT(std::abs(turned), 0.01);
  } else {
    EXPECT_LT(std::abs(turned), 1e-3);
  }

  m.set_axes(kCentre, kCentre, kCentre);
  fly(m, 2.0);
  const TelemetrySnapshot after = m.snapshot();
  if (c.move_x != 0.0 || c.move_z != 0.0) {
    // Mostly along the expected direction, and the velocity says the same as the position.
    const double along = after.PosX * c.move_x + after.PosZ * c.move_z;
    EXPECT_GT(along, 0.3);
    EXPECT_GT(after.Vx * c.move_x + after.Vz * c.move_z, 0.2);
    EXPECT_LT(std::abs(after.PosX * c.move_z - after.PosZ * c.move_x), 0.5 * along);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Axes, Pulse,
    ::testing::Values(PulseCase{"right_cyclic_rolls_right", kHalfHigh, kCentre, kCentre, 0.0, +1, 0, 0, 0, +1},
                      PulseCase{"left_cyclic_facing_east_goes_north", kHalfLow, kCentre, kCentre, 90.0, -1, 0, 0, +1, 0},
                      // Y is inverted: a low value is the stick forward.
                      PulseCase{"stick_forward_noses_down_and_goes_ahead", kCentre, kHalfLow, kCentre, 0.0, 0, -1, 0,
                                +1, 0},
                      PulseCase{"stick_back_facing_east_goes_west", kCentre, kHalfHigh, kCentre, 90.0, 0, +1, 0, 0, -1},
                      PulseCase{"right_pedal_turns_right", kCentre, kCentre, kHalfHigh, 10.0, 0, 0, +1, 0, 0},
                      PulseCase{"left_pedal_turns_left", kCentre, kCentre, kHalfLow, 10.0, 0, 0, -1, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HeliModel, HoversInCalmAirWithCentredAxesButTheTorqueTurnsTheNoseLeft) {
  HeliModel m({}, 0.0, 30.0);
  fly(m, 10.0);
  const TelemetrySnapshot s = m.snapshot();
  EXPECT_LT(std::hypot(s.PosX, s.PosZ), 0.5);
  EXPECT_NEAR(s.PosY, 30.0, 0.05);
  EXPECT_NEAR(s.Ay, 1.0, 0.02);  // a load factor of one g, as in a hover
  EXPECT_GT(s.YawRate, 0.01);     // heading decreasing
  EXPECT_GT(s.Yaw, 1.5 * kPi);    // reported in [0, 2*pi): just left of north
  EXPECT_LT(s.Yaw, 2 * kPi);
}

TEST(HeliModel, CrosswindPushesItDownwindAndRollsItAwayFromTheWind) {
  HeliModel m;
  const Ned from_east = to_ned(WindVector{6.0, 90.0});
  fly(m, 1.0, from_east);
  const TelemetrySnapshot s = m.snapshot();
  EXPECT_LT(s.Roll, 0.0);  // the disc blows back to the left, away from the wind
  EXPECT_LT(s.Vz, 0.0);    // drifting west
}

TEST(HeliModel, ReportsHeadingInZeroToTwoPi) {
  HeliParams calm;
  calm.N_torque = 0.0;
  HeliModel m(calm, 350.0);
  m.set_axes(kCentre, kCentre, 32767);  // full right pedal, through north
  double lowest = 10.0;
  for (int i = 0; i < 400; ++i) {
    m.step(kStep, {});
    const double yaw = m.snapshot().Yaw;
    ASSERT_GE(yaw, 0.0);
    ASSERT_LT(yaw, 2 * kPi);
    lowest = std::min(lowest, yaw);
  }
  EXPECT_LT(lowest, 0.2);  // it did pass north
}

TEST(HeliModel, TelemetryLineDecodesToTheSameDoubles) {
  HeliModel m({}, 123.0);
  m.set_axes(20000, 12000, 18000);
  fly(m, 1.7, to_ned(WindVector{5.0, 200.0}));
  DcsTelemetry receiver("127.0.0.1", 0);
  receiver.handle_datagram(m.telemetry_line());
  const TelemetrySnapshot sent = m.snapshot();
  const TelemetrySnapshot got = *receiver.latest.load();
  for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
    SCOPED_TRACE(std::string(key));
    EXPECT_EQ(0, std::memcmp(&(sent.*member), &(got.*member), sizeof(double)));
  }
}

TEST(Wind, GustsStepsAndTurbulence) {
  WindScript script;
  script.initial = WindVector{4.0, 90.0};
  script.steps.push_back(WindStep{10.0, WindVector{8.0, 90.0}, 2.0});
  script.gusts.push_back(Gust{20.0, 6.0, WindVector{5.0, 0.0}});
  const Wind w(script, 1);
  EXPECT_NEAR(w.deterministic(5.0).e, -4.0, 1e-12);  // from the east: air moving west
  EXPECT_NEAR(w.deterministic(11.0).e, -6.0, 1e-12);  // half way up the ramp
  EXPECT_NEAR(w.deterministic(15.0).e, -8.0, 1e-12);
  EXPECT_NEAR(w.deterministic(20.0).n, 0.0, 1e-12);   // gust starts at nothing
  EXPECT_NEAR(w.deterministic(23.0).n, -5.0, 1e-12);  // peaks in the middle, from the north
  EXPECT_NEAR(w.deterministic(26.0).n, 0.0, 1e-12);

  script.turbulence = 0.5;
  Wind a(script, 7), b(script, 7), c(script, 8);
  double sum_sq = 0.0;
  bool differs = false;
  const int n = 40000;
  for (int i = 0; i < n; ++i) {
    const double t = i * kStep;
    const Ned wa = a.advance(t, kStep), wb = b.advance(t, kStep), wc = c.advance(t, kStep);
    ASSERT_EQ(wa.n, wb.n);
    ASSERT_EQ(wa.e, wb.e);
    differs = differs || wa.n != wc.n;
    sum_sq += (wa.n - a.deterministic(t).n) * (wa.n - a.deterministic(t).n);
  }
  EXPECT_TRUE(differs);
  EXPECT_NEAR(std::sqrt(sum_sq / n), 0.5, 0.2);
}

}  // namespace
}  // namespace tavrel::flightbench
