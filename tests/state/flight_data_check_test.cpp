#include "state/flight_data_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "support/consistent_flight.h"

namespace tavrel {
namespace {

using testing::coordinated;
using testing::Manoeuvre;
constexpr double kPi = std::numbers::pi;

using Samples = std::vector<TelemetrySnapshot>;

void append(Samples& all, const Samples& part) { all.insert(all.end(), part.begin(), part.end()); }

// Turns at 20 m/s on headings between 46 and 85 deg, then rolls and pitch
// changes near the hover: every relation gets its evidence.
Samples standard_flight(double t0 = 1000.0) {
  Samples all;
  Manoeuvre turns;
  turns.speed = 20.0;
  turns.roll = [](double t) { return 0.35 * std::sin(2.0 * kPi * t / 12.0); };
  turns.turn = [roll = turns.roll](double t, double v) { return coordinated(roll(t), v); };
  turns.duration = 36.0;
  append(all, testing::fly(turns, t0));

  Manoeuvre rolls;
  rolls.roll = [](double t) { return 0.3 * std::sin(1.2 * t); };
  rolls.duration = 15.0;
  append(all, testing::fly(rolls, all.back().t + 1.0));

  Manoeuvre pitches;
  pitches.pitch = [](double t) { return 0.3 * std::sin(0.6 * t); };
  pitches.duration = 24.0;
  append(all, testing::fly(pitches, all.back().t + 1.0));
  return all;
}

// A smooth step from 0 at `a` to 1 at `b` [s].
double ramp(double t, double a, double b) {
  const double x = std::clamp((t - a) / (b - a), 0.0, 1.0);
  return x * x * (3.0 - 2.0 * x);
}

// A pilot's first flight, 45 s in one piece: cruise at 15 m/s with a turn to
// the right and one to the left, a flare to a hover, rolling and pitching in
// the hover, then pedal turns to the right and to the left. Never faster than
// 30 kt, so only the hover and slow flight can tell the pitch.
Samples first_flight(double t0 = 1000.0) {
  Manoeuvre m;
  m.speed = 15.0;
  m.duration = 45.0;
  m.roll = [](double t) {
    if (t < 13.0) return 0.35 * (ramp(t, 1.0, 2.5) - ramp(t, 5.0, 6.5) - ramp(t, 7.0, 8.5) + ramp(t, 11.0, 12.5));
    if (t < 33.0) return 0.12 * std::sin(1.4 * (t - 24.0)) * ramp(t, 24.0, 25.0) * (1.0 - ramp(t, 32.0, 33.0));
    return 0.0;
  };
  m.pitch = [](double t) {
    const double flare = 0.2 * (ramp(t, 13.0, 14.5) - ramp(t, 19.5, 21.5));
    const double rocking =
        0.08 * std::sin(1.1 * (t - 24.0) + 0.7) * ramp(t, 24.0, 25.0) * (1.0 - ramp(t, 32.0, 33.0));
    return flare + rocking;
  };
  m.turn = [roll = m.roll](double t, double v) {
    if (t < 13.0) return coordinated(roll(t), v);
    return 0.5 * (ramp(t, 34.0, 35.0) - ramp(t, 38.0, 39.0) - ramp(t, 39.5, 40.5) + ramp(t, 43.5, 44.5));
  };
  return testing::fly(m, t0);
}

void flip(Samples& samples, ExportSign sign) {
  for (TelemetrySnapshot& s : samples) {
    for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
      if (key == export_sign_key(sign)) s.*member = -(s.*member);
    }
  }
}

// What the loop takes, tick by tick, when the samples arrive unevenly: the
// receive time off by up to 6 ms, a sample in seven never seen, some taken on
// two ticks in a row, and now and then (`stalls` of the samples) the sender
// stalling for 0.3 s.
Samples roughly(const Samples& samples, unsigned seed, double stalls = 0.01) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Samples ticks;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (u(rng) < stalls) {
      i += 15;
      continue;
    }
    if (u(rng) < 0.15) continue;
    TelemetrySnapshot s = samples[i];
    s.t += (u(rng) - 0.5) * 0.012;
    ticks.push_back(s);
    if (u(rng) < 0.3) ticks.push_back(s);
  }
  return ticks;
}

std::vector<std::string> feed(FlightDataCheck& check, const Samples& ticks, bool paused = false) {
  std::vector<std::string> lines;
  for (const TelemetrySnapshot& s : ticks) {
    for (std::string& line : check.update(s.t, s, paused)) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> starting_with(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

double disagreement(const FlightDataCheck& c) {
  return c.roll_rate.disagree + c.pitch_rate.disagree + c.yaw_rate.disagree + c.course.disagree +
         c.sideways.disagree + c.forward.disagree;
}

double any_evidence(const FlightDataCheck& c) {
  return disagreement(c) + c.roll_rate.agree + c.pitch_rate.agree + c.yaw_rate.agree + c.course.agree +
         c.sideways.agree + c.forward.agree;
}

struct FlipCase {
  const char* name;
  std::optional<ExportSign> flipped;
  bool rough;
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class WholeFlight : public ::testing::TestWithParam<FlipCase> {};

TEST_P(WholeFlight, NamesTheFlippedConstantOrConfirmsTheData) {
  const FlipCase& c = GetParam();
  Samples flight = standard_flight();
  if (c.flipped) flip(flight, *c.flipped);
  FlightDataCheck check;
  const auto lines = feed(check, c.rough ? roughly(flight, 7) : flight);

  const auto warnings = starting_with(lines, "[WARN] ");
  const auto infos = starting_with(lines, "[INFO] ");
  if (!c.flipped) {
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0],
              "[INFO] Flight data agrees with itself: Roll, Pitch, Yaw and their rates match the aircraft's motion, "
              "so the signs in Scripts/Tavrel/Export.lua are right.");
    EXPECT_EQ(disagreement(check), 0.0);
    return;
  }
  EXPECT_TRUE(infos.empty());
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  const std::string& w = warnings[0];
  const std::string constant(export_sign_name(*c.flipped));
  EXPECT_NE(w.find(" Flip " + constant + " in Scripts/Tavrel/Export.lua"), std::string::npos) << w;
  EXPECT_TRUE(w.starts_with("[WARN] Flight data: " + std::string(export_sign_key(*c.flipped)) + " ")) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Signs, WholeFlight,
    ::testing::Values(FlipCase{"correct", std::nullopt, false}, FlipCase{"correct_rough", std::nullopt, true},
                      FlipCase{"roll", ExportSign::Roll, false}, FlipCase{"roll_rough", ExportSign::Roll, true},
                      FlipCase{"roll_rate", ExportSign::RollRate, false},
                      FlipCase{"roll_rate_rough", ExportSign::RollRate, true},
                      FlipCase{"pitch", ExportSign::Pitch, false}, FlipCase{"pitch_rough", ExportSign::Pitch, true},
                      FlipCase{"pitch_rate", ExportSign::PitchRate, false},
                      FlipCase{"pitch_rate_rough", ExportSign::PitchRate, true},
                      FlipCase{"yaw", ExportSign::Yaw, false}, FlipCase{"yaw_rough", ExportSign::Yaw, true},
                      FlipCase{"yaw_rate", ExportSign::YawRate, false},
                      FlipCase{"yaw_rate_rough", ExportSign::YawRate, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The first flight confirms all six signs with the right ones, and names a
// flipped one; above all Pitch and PitchRate, which only the hover and slow
// flight can tell here.
TEST(FlightDataCheck, AFirstFlightInTheHoverAndSlowFlightJudgesEverySign) {
  std::vector<std::optional<ExportSign>> cases = {std::nullopt};
  for (ExportSign sign : kExportSigns) cases.push_back(sign);
  for (const auto& flipped : cases) {
    for (bool rough : {false, true}) {
      SCOPED_TRACE((flipped ? std::string(export_sign_name(*flipped)) : std::string("right signs")) +
                   (rough ? ", uneven delivery without stalls" : ""));
      Samples flight = first_flight();
      if (flipped) flip(flight, *flipped);
      FlightDataCheck check;
      const auto lines = feed(check, rough ? roughly(flight, 11, 0.0) : flight);
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      if (!flipped) {
        EXPECT_TRUE(lines[0].starts_with("[INFO] Flight data agrees with itself")) << lines[0];
      } else {
        EXPECT_TRUE(lines[0].starts_with("[WARN] Flight data: " + std::string(export_sign_key(*flipped)) + " "))
            << lines[0];
        EXPECT_NE(lines[0].find("Flip " + std::string(export_sign_name(*flipped)) + " in "), std::string::npos)
            << lines[0];
      }
    }
  }
}

TEST(FlightDataCheck, TheWarningSaysWhatWasSeen) {
  Samples flight = standard_flight();
  flip(flight, ExportSign::RollRate);
  FlightDataCheck check;
  const auto lines = feed(check, flight);
  ASSERT_EQ(lines.size(), 1u);
  // The seconds are those of the evidence when the verdict fell.
  EXPECT_TRUE(lines[0].starts_with("[WARN] Flight data: RollRate has the opposite sign of the change of Roll over "))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" s of rolling, while Roll agrees with the sideways acceleration. Flip "
                                 "ROLL_RATE_SIGN in Scripts/Tavrel/Export.lua (1 becomes -1, -1 becomes 1) and "
                                 "restart the mission."))
      << lines[0];
}

// A pedal turn in the hover and a turn at speed, both through north, with the
// heading reported from 0 to 2*pi (the simulator's way) or from -pi to pi.
TEST(FlightDataCheck, HeadingsThatWrapGiveNoFalseEvidence) {
  for (bool signed_heading : {false, true}) {
    SCOPED_TRACE(signed_heading ? "-pi to pi" : "0 to 2*pi");
    Manoeuvre pedal;
    pedal.heading = 5.5;
    pedal.turn = [](double, double) { return 0.4; };  // [rad/s] 2.5 turns in 40 s
    pedal.duration = 40.0;
    Samples flight = testing::fly(pedal, 1000.0);
    Manoeuvre banked;
    banked.heading = 5.9;
    banked.speed = 20.0;
    banked.roll = [](double) { return 0.3; };
    banked.turn = [](double, double v) { return coordinated(0.3, v); };
    banked.duration = 20.0;
    append(flight, testing::fly(banked, flight.back().t + 1.0));
    if (signed_heading) {
      for (TelemetrySnapshot& s : flight) s.Yaw = std::remainder(s.Yaw, 2.0 * kPi);
    }
    FlightDataCheck check;
    const auto lines = feed(check, flight);
    EXPECT_TRUE(starting_with(lines, "[WARN]").empty());
    EXPECT_GT(check.yaw_rate.agree, 40.0);
    EXPECT_GT(check.course.agree, 5.0);
    EXPECT_EQ(disagreement(check), 0.0);
  }
}

// In a banked turn the pitch rate is not the change of Pitch, nor the yaw
// rate the change of Yaw: the axes share the turn. Climbing and diving turns
// with the bank coming and going must not look like wrong signs.
TEST(FlightDataCheck, ClimbingAndDivingTurnsGiveNoFalseEvidence) {
  Manoeuvre m;
  m.speed = 25.0;
  m.roll = [](double t) { return 0.6 * std::sin(0.4 * t); };
  m.pitch = [](double t) { return 0.4 * std::sin(0.3 * t + 1.0); };
  m.turn = [roll = m.roll](double t, double v) { return coordinated(roll(t), v); };
  m.duration = 120.0;
  Manoeuvre steep;
  steep.speed = 20.0;
  steep.roll = [](double) { return 0.5; };
  steep.pitch = [](double t) { return 0.15 * std::sin(0.5 * t); };
  steep.turn = [](double, double v) { return coordinated(0.5, v); };
  steep.duration = 60.0;
  Samples flight = testing::fly(m, 1000.0);
  append(flight, testing::fly(steep, flight.back().t + 1.0));
  FlightDataCheck check;
  const auto lines = feed(check, flight);
  EXPECT_TRUE(starting_with(lines, "[WARN]").empty());
  EXPECT_EQ(check.roll_rate.disagree, 0.0);
  EXPECT_EQ(check.pitch_rate.disagree, 0.0);
  EXPECT_EQ(check.yaw_rate.disagree, 0.0);
  EXPECT_GT(check.pitch_rate.agree, 10.0);
  EXPECT_GT(check.yaw_rate.agree, 10.0);
}

TEST(FlightDataCheck, NoEvidenceWithoutRealMotion) {
  const Samples moving = standard_flight();

  {
    SCOPED_TRACE("paused");
    FlightDataCheck check;
    EXPECT_TRUE(feed(check, moving, true).empty());
    EXPECT_EQ(any_evidence(check), 0.0);
  }
  {
    SCOPED_TRACE("frozen: the same snapshot, and the same values with a new time");
    FlightDataCheck check;
    TelemetrySnapshot s = moving[200];
    for (int tick = 0; tick < 3000; ++tick) {
      if (tick % 2 == 1) s.t += 0.02;  // a sender repeating itself
      EXPECT_TRUE(check.update(1000.0 + tick * 0.02, s, false).empty());
    }
    EXPECT_EQ(any_evidence(check), 0.0);
  }
  {
    SCOPED_TRACE("a hover without motion: the attitude wanders by a fraction of a degree");
    Manoeuvre hover;
    hover.roll = [](double t) { return 0.005 * std::sin(0.7 * t) + 0.003 * std::sin(2.3 * t); };
    hover.pitch = [](double t) { return 0.004 * std::sin(0.5 * t); };
    hover.turn = [](double t, double) { return 0.02 * std::sin(0.3 * t); };
    hover.duration = 300.0;
    FlightDataCheck check;
    EXPECT_TRUE(feed(check, testing::fly(hover, 1000.0)).empty());
    EXPECT_EQ(any_evidence(check), 0.0);
  }
  {
    SCOPED_TRACE("samples more than 0.25 s apart: the sender is stalling");
    Samples sparse;
    for (std::size_t i = 0; i < moving.size(); i += 15) sparse.push_back(moving[i]);
    FlightDataCheck check;
    EXPECT_TRUE(feed(check, sparse).empty());
    EXPECT_EQ(any_evidence(check), 0.0);
  }
}

// Rates that have nothing to do with the angles (a wrong axis, a wrong
// source) agree as often as they disagree: neither verdict may fall.
TEST(FlightDataCheck, RatesUnrelatedToTheAnglesGiveNoVerdict) {
  Samples flight;
  for (int round = 0; round < 8; ++round) append(flight, standard_flight(1000.0 + round * 100.0));
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 1.0);
  double rates[3] = {0.0, 0.0, 0.0};
  for (TelemetrySnapshot& s : flight) {
    for (double& r : rates) r = 0.98 * r + 0.2 * 0.2 * n(rng);  // slow random rates of some 0.2 rad/s
    s.RollRate = rates[0];
    s.PitchRate = rates[1];
    s.YawRate = rates[2];
  }
  FlightDataCheck check;
  const auto lines = feed(check, flight);
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_GT(check.roll_rate.agree, 0.0);
  EXPECT_GT(check.roll_rate.disagree, 0.0);
}

// Receive times off by up to 9 ms either way while the aircraft rocks about
// every axis: the rates change sign within a window, where a wrong weighting
// of the samples could turn the rate's integral round.
TEST(FlightDataCheck, UnevenReceiveTimesGiveNoFalseEvidence) {
  Manoeuvre rocking;
  rocking.roll = [](double t) { return 0.12 * std::sin(2.5 * t); };
  rocking.pitch = [](double t) { return 0.1 * std::sin(1.9 * t + 0.5); };
  rocking.turn = [](double t, double) { return 0.3 * std::sin(1.3 * t); };
  rocking.duration = 600.0;
  Samples flight = testing::fly(rocking, 1000.0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> off(-0.009, 0.009);
  for (TelemetrySnapshot& s : flight) s.t += off(rng);
  FlightDataCheck check;
  EXPECT_TRUE(feed(check, flight).empty());
  EXPECT_EQ(check.roll_rate.disagree + check.pitch_rate.disagree + check.yaw_rate.disagree, 0.0);
  EXPECT_GT(check.roll_rate.agree, 60.0);
}

// Flying north or south, a heading of the wrong sign points the same way as
// the right one: the direction of flight cannot vouch for Yaw there, and a
// flipped Yaw must not be blamed on YawRate.
TEST(FlightDataCheck, NearNorthTheDirectionOfFlightSaysNothing) {
  for (double heading : {0.05, std::numbers::pi - 0.1}) {
    SCOPED_TRACE(heading);
    Manoeuvre turns;
    turns.heading = heading;
    turns.speed = 20.0;
    turns.roll = [](double t) { return 0.3 * std::sin(2.0 * kPi * t / 4.0); };  // heading within 15 deg
    turns.turn = [roll = turns.roll](double t, double v) { return coordinated(roll(t), v); };
    turns.duration = 120.0;
    Samples flight = testing::fly(turns, 1000.0);
    flip(flight, ExportSign::Yaw);
    FlightDataCheck check;
    EXPECT_TRUE(feed(check, flight).empty());
    EXPECT_GT(check.yaw_rate.disagree, 10.0);
    EXPECT_EQ(check.course.agree + check.course.disagree, 0.0);
  }
}

// Rates in degrees a second where radians belong: the sizes do not fit, so
// nothing is learnt from them, neither way.
TEST(FlightDataCheck, RatesOfTheWrongSizeGiveNoEvidence) {
  for (double scale : {180.0 / kPi, 0.01}) {
    SCOPED_TRACE(scale);
    Samples flight = standard_flight();
    for (TelemetrySnapshot& s : flight) {
      s.RollRate *= scale;
      s.PitchRate *= scale;
      s.YawRate *= scale;
    }
    FlightDataCheck check;
    EXPECT_TRUE(feed(check, flight).empty());
    EXPECT_EQ(check.roll_rate.agree + check.pitch_rate.agree + check.yaw_rate.agree, 0.0);
  }
}

// Fast and slowing down with the nose low (pulling out of a dive): the drag
// outweighs the tilt. Only near the hover does the tilt tell the pitch.
TEST(FlightDataCheck, DragAtSpeedIsNotTakenForTheTilt) {
  Manoeuvre dive;
  dive.speed = 60.0;
  dive.drag = 0.001;  // 3.6 m/s^2 at 60 m/s
  dive.pitch = [](double t) { return -0.2 - 0.05 * std::sin(0.5 * t); };
  dive.duration = 20.0;
  FlightDataCheck check;
  feed(check, testing::fly(dive, 1000.0));
  EXPECT_EQ(check.forward.agree + check.forward.disagree, 0.0);
}

// A reset or a replay that moves the attitude in one step, while the rates
// keep to the motion: the jump is no motion of the aircraft.
TEST(FlightDataCheck, JumpsNonFiniteValuesAndAClockGoingBackTeachNothing) {
  Manoeuvre sawtooth;
  // Rolling right at 0.1 rad/s, set back by 0.081 rad every 0.81 s.
  sawtooth.roll = [](double t) { return 0.1 * std::fmod(t, 0.81) - 0.04; };
  sawtooth.duration = 60.0;
  FlightDataCheck check;
  EXPECT_TRUE(feed(check, testing::fly(sawtooth, 1000.0)).empty());
  EXPECT_EQ(check.roll_rate.disagree, 0.0);
  EXPECT_GT(check.roll_rate.agree, 10.0);

  Manoeuvre still;
  still.duration = 10.0;
  Samples flight = testing::fly(still, 2000.0);
  // Every other sample 0.3 rad further round, with a rate to match.
  for (std::size_t i = 0; i < flight.size(); i += 2) {
    flight[i].Roll += 0.3;
    flight[i].RollRate = 15.0;
  }
  check = FlightDataCheck{};
  EXPECT_TRUE(feed(check, flight).empty());

  TelemetrySnapshot bad = flight[3];
  bad.Pitch = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(check.update(2000.0, bad, false).empty());
  bad.Pitch = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(check.update(2000.0, bad, false).empty());

  Samples backwards = standard_flight();
  for (std::size_t i = 0; i < backwards.size(); ++i) backwards[i].t = 5000.0 - 0.02 * static_cast<double>(i);
  EXPECT_TRUE(feed(check, backwards).empty());
  EXPECT_EQ(any_evidence(check), 0.0);
}

TEST(FlightDataCheck, EachLineOnceAndTheEvidenceAfreshAfterALongSilence) {
  FlightDataCheck check;
  Samples wrong = standard_flight(1000.0);
  flip(wrong, ExportSign::RollRate);
  EXPECT_EQ(feed(check, wrong).size(), 1u);
  // The same wrong flight again: the warning stands, but is not repeated.
  Samples again = standard_flight(wrong.back().t + 5.0);
  flip(again, ExportSign::RollRate);
  EXPECT_TRUE(feed(check, again).empty());
  EXPECT_GT(check.roll_rate.disagree, 2 * FlightDataCheck::KINEMATIC_EVIDENCE);

  // The pilot fixes the script and restarts the mission: the sender is silent
  // for a while, then the right signs arrive.
  const double restart = again.back().t + FlightDataCheck::NEW_FLIGHT_SILENCE;
  EXPECT_TRUE(check.update(restart, again.back(), false).empty());  // nothing new meanwhile
  const auto lines = feed(check, standard_flight(restart + 0.02));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[INFO] Flight data agrees with itself")) << lines[0];
  EXPECT_EQ(check.roll_rate.disagree, 0.0);

  EXPECT_TRUE(feed(check, standard_flight(restart + 200.0)).empty());
}

TEST(FlightDataCheck, AShortSilenceKeepsTheEvidence) {
  FlightDataCheck check;
  const Samples flight = standard_flight();
  feed(check, Samples(flight.begin(), flight.begin() + 1000));
  const double before = check.course.agree;
  ASSERT_GT(before, 0.0);
  const TelemetrySnapshot last = flight[999];
  check.update(last.t + 0.5 * FlightDataCheck::NEW_FLIGHT_SILENCE, last, false);
  TelemetrySnapshot next = flight[1000];
  next.t = last.t + 0.5 * FlightDataCheck::NEW_FLIGHT_SILENCE;
  check.update(next.t, next, false);
  EXPECT_EQ(check.course.agree, before);
}

// Which constant the evidence points at: a kinematic relation that fails
// names one of its two values, the motion says which; the motion's relations
// count only once Yaw is known to be right, since they are turned by it.
struct DecisionRow {
  const char* name;
  // Evidence in seconds, agree and disagree: roll rate, pitch rate, yaw rate,
  // course, sideways, forward.
  std::array<std::pair<double, double>, 6> evidence;
  std::vector<std::string> expected;  // beginnings of the lines, in order
};

void PrintTo(const DecisionRow& r, std::ostream* os) { *os << r.name; }

class Decisions : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(Decisions, PointAtTheRightConstant) {
  const DecisionRow& row = GetParam();
  FlightDataCheck check;
  Evidence* fields[6] = {&check.roll_rate, &check.pitch_rate, &check.yaw_rate,
                         &check.course,    &check.sideways,   &check.forward};
  for (std::size_t i = 0; i < 6; ++i) *fields[i] = Evidence{row.evidence[i].first, row.evidence[i].second};
  TelemetrySnapshot s;
  s.t = 1000.0;
  const auto lines = check.update(1000.0, s, false);
  ASSERT_EQ(lines.size(), row.expected.size()) << ::testing::PrintToString(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(row.expected[i])) << lines[i];
}

constexpr std::pair<double, double> A{9.0, 0.0};   // agrees
constexpr std::pair<double, double> D{0.0, 9.0};   // disagrees
constexpr std::pair<double, double> O{0.0, 0.0};   // nothing seen
constexpr std::pair<double, double> M{9.0, 1.0};   // mixed: more than a tenth against
constexpr std::pair<double, double> S{2.0, 0.0};   // too little: agrees, but not for long enough

INSTANTIATE_TEST_SUITE_P(
    Table, Decisions,
    ::testing::Values(
        DecisionRow{"all_agree", {A, A, A, A, A, A}, {"[INFO] Flight data agrees"}},
        DecisionRow{"one_short", {A, A, A, A, A, S}, {}},
        DecisionRow{"one_mixed", {A, A, M, A, A, A}, {}},
        DecisionRow{"roll", {D, A, A, A, D, A}, {"[WARN] Flight data: Roll has"}},
        DecisionRow{"roll_rate", {D, A, A, A, A, A}, {"[WARN] Flight data: RollRate has"}},
        DecisionRow{"roll_without_motion", {D, A, A, A, O, A}, {}},
        DecisionRow{"roll_heading_unknown", {D, A, A, O, D, O}, {}},
        DecisionRow{"roll_rates_agree_motion_does_not", {A, A, A, A, D, A}, {}},
        DecisionRow{"pitch", {A, D, A, A, A, D}, {"[WARN] Flight data: Pitch has"}},
        DecisionRow{"pitch_rate", {A, D, A, A, A, A}, {"[WARN] Flight data: PitchRate has"}},
        DecisionRow{"pitch_rate_mixed_motion", {A, D, A, A, A, M}, {}},
        DecisionRow{"yaw", {A, A, D, D, O, O}, {"[WARN] Flight data: Yaw disagrees"}},
        DecisionRow{"yaw_rate", {A, A, D, A, A, A}, {"[WARN] Flight data: YawRate has"}},
        DecisionRow{"yaw_rate_no_forward_flight", {A, A, D, O, O, O}, {}},
        DecisionRow{"yaw_rates_agree_course_does_not", {A, A, A, D, A, A}, {}},
        DecisionRow{"yaw_and_roll_rate", {D, A, D, D, A, A}, {"[WARN] Flight data: Yaw disagrees"}},
        DecisionRow{"roll_rate_and_pitch", {D, D, A, A, A, D},
                    {"[WARN] Flight data: RollRate has", "[WARN] Flight data: Pitch has"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ExportSigns, NamesAndKeysGoBothWays) {
  for (ExportSign sign : kExportSigns) {
    EXPECT_EQ(export_sign_named(export_sign_name(sign)), sign);
    EXPECT_TRUE(TelemetrySnapshot{}.get(export_sign_key(sign)).has_value());
  }
  EXPECT_FALSE(export_sign_named("ROLL"));
  EXPECT_FALSE(export_sign_named("roll_sign"));
}

}  // namespace
}  // namespace tavrel
