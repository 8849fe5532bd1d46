#include "state/flight_data_check.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "state/utils.h"

namespace tavrel {
namespace {

constexpr double kGravity = 9.81;  // [m/s^2]

// Samples and steps.
constexpr double kMinStep = 0.004;  // [s] closer samples wait for the next one
constexpr double kMaxStep = 0.25;   // [s] a longer gap (sender silent, simulator stalled) breaks the motion
constexpr double kMaxAngleRate = 5.0;  // [rad/s] faster is a jump (a reset, a new aircraft), not motion
// An angle that changes in one step by more than twice what its rates can
// make, plus this, has jumped: that axis gives no evidence from the step.
constexpr double kJumpSlack = 0.01;    // [rad]
constexpr double kMaxAccel = 50.0;     // [m/s^2] likewise for the velocity

// The kinematic relations, over windows of this length.
constexpr double kRateWindow = 0.4;    // [s]
constexpr double kMinRate = 0.08;      // [rad/s] at every sample: clearly turning about that axis
// Near level the yaw rate's share of the change of Pitch goes with the sine of
// the bank and stays small: the gentle pitching of the hover and of a flare
// counts from this rate on.
constexpr double kLevelBank = 0.1;           // [rad]
constexpr double kMinLevelPitchRate = 0.03;  // [rad/s]
constexpr double kMaxCoupling = 1.0 / 3.0;  // the other axes' share of the angle's rate, at most
constexpr double kMaxKinematicTilt = 1.0;   // [rad] |Roll| and |Pitch|; beyond, the angles misbehave
// Observed change over the rate's integral: 1 when both are right. Timing
// jitter and the other axes' share move it, never across zero.
constexpr double kMinRatio = 0.5;
constexpr double kMaxRatio = 2.0;

// The motion relations, over windows of this length.
constexpr double kMotionWindow = 1.0;  // [s]
constexpr double kMotionMaxRoll = 0.8;   // [rad]
constexpr double kMotionMaxPitch = 0.5;  // [rad]
// Tilt that makes at least 1.5 m/s^2 of horizontal acceleration (about 9 deg):
// more than the disc's lead over the fuselage and the drag near the hover.
constexpr double kMinTilt = 1.5 / kGravity;
// Drag grows with speed until a nose-down attitude goes with slowing down:
// pitch counts only near the hover and in slow flight, where the drag stays
// under 0.5 m/s^2. There a smaller tilt tells already (about 6 deg, 1 m/s^2).
constexpr double kMaxForwardSpeed = 15.0;  // [m/s] over the ground
constexpr double kMinForwardTilt = 1.0 / kGravity;
// A slipping aircraft is pushed sideways by its fuselage: at speed, banks
// count only with the velocity along the heading.
constexpr double kSlipSpeed = 8.0;  // [m/s]
constexpr double kMaxSlip = 0.3;    // sideways over total ground speed
constexpr double kMinLift = 0.5;    // thrust over weight; below, the tilt drives little

// Direction of flight: crab angles in a crosswind stay within kCourseMatch;
// a heading mirrored about north must lie kCourseApart away to tell them apart.
constexpr double kMinCourseSpeed = 12.0;  // [m/s]
constexpr double kCourseMatch = 0.4;      // [rad]
constexpr double kCourseApart = 0.8;      // [rad]

constexpr const char* kScript = "Scripts/Tavrel/Export.lua";

double wrap(double angle) { return std::remainder(angle, 2.0 * std::numbers::pi); }

bool finite(const TelemetrySnapshot& s) {
  if (!std::isfinite(s.t)) return false;
  for (const auto& [name, member] : TelemetrySnapshot::flight_fields()) {
    if (!std::isfinite(s.*member)) return false;
  }
  return true;
}

bool same_values(const TelemetrySnapshot& a, const TelemetrySnapshot& b) {
  for (const auto& [name, member] : TelemetrySnapshot::flight_fields()) {
    if (a.*member != b.*member) return false;
  }
  return true;
}

// The rate of change of Roll, Pitch and Yaw that the body rates make:
//   d(Roll)/dt  = p + tan(Pitch) (q sin(Roll) + r cos(Roll))
//   d(Pitch)/dt = q cos(Roll) - r sin(Roll)
//   d(Yaw)/dt   = (q sin(Roll) + r cos(Roll)) / cos(Pitch)
// with p = RollRate, q = PitchRate, r = -YawRate. Each splits into the term of
// its own rate and a bound on the others' share, in magnitudes so that a wrong
// sign elsewhere cannot hide in it.
struct Kinematics {
  std::array<double, 3> own{};
  std::array<double, 3> others{};
  bool usable = false;
  bool level = false;  // the bank within kLevelBank
};

Kinematics kinematics(const TelemetrySnapshot& s) {
  Kinematics k;
  k.usable = std::abs(s.Roll) <= kMaxKinematicTilt && std::abs(s.Pitch) <= kMaxKinematicTilt;
  k.level = std::abs(s.Roll) <= kLevelBank;
  const double p = s.RollRate, q = s.PitchRate, r = -s.YawRate;
  const double sin_roll = std::sin(s.Roll), cos_roll = std::cos(s.Roll);
  const double cos_pitch = std::cos(s.Pitch), tan_pitch = std::tan(s.Pitch);
  k.own = {p, q * cos_roll, r * cos_roll / cos_pitch};
  k.others = {std::abs(tan_pitch) * (std::abs(q * sin_roll) + std::abs(r * cos_roll)), std::abs(r * sin_roll),
              std::abs(q * sin_roll) / cos_pitch};
  return k;
}

// +1 or -1 when the angle turns clearly one way by its own rate, 0 otherwise.
double kinematic_direction(const Kinematics& k, std::size_t axis) {
  const double own = k.own[axis];
  const double min_rate = axis == 1 && k.level ? kMinLevelPitchRate : kMinRate;
  if (!k.usable || std::abs(own) < min_rate || k.others[axis] > kMaxCoupling * std::abs(own)) return 0.0;
  return sign(own);
}

double ground_speed(const TelemetrySnapshot& s) { return std::hypot(s.Vx, s.Vz); }

bool motion_attitude(const TelemetrySnapshot& s) {
  return std::abs(s.Roll) <= kMotionMaxRoll && std::abs(s.Pitch) <= kMotionMaxPitch;
}

double forward_tilt(const TelemetrySnapshot& s) { return std::tan(s.Pitch); }
double sideways_tilt(const TelemetrySnapshot& s) { return std::tan(s.Roll) / std::cos(s.Pitch); }

double forward_direction(const TelemetrySnapshot& s) {
  const double tilt = forward_tilt(s);
  if (!motion_attitude(s) || ground_speed(s) > kMaxForwardSpeed || std::abs(tilt) < kMinForwardTilt) return 0.0;
  return sign(tilt);
}

double sideways_direction(const TelemetrySnapshot& s) {
  const double tilt = sideways_tilt(s);
  if (!motion_attitude(s) || std::abs(tilt) < kMinTilt) return 0.0;
  const double speed = ground_speed(s);
  if (speed > kSlipSpeed) {
    const HeadingFrame v = world_to_body_velocity(s.Vx, s.Vy, s.Vz, s.Pitch, s.Roll, s.Yaw);
    if (std::abs(v.right) > kMaxSlip * speed) return 0.0;
  }
  return sign(tilt);
}

// +1 when the ground velocity points along Yaw, -1 when it points along the
// heading mirrored about north (what a Yaw of the wrong sign gives), 0 when
// the aircraft is slow, the two cannot be told apart, or neither fits.
double course_vote(const TelemetrySnapshot& s) {
  if (!motion_attitude(s) || ground_speed(s) < kMinCourseSpeed) return 0.0;
  const double course = std::atan2(s.Vz, s.Vx);
  const double off = std::abs(wrap(course - s.Yaw));
  const double off_mirrored = std::abs(wrap(course + s.Yaw));
  if (off <= kCourseMatch && off_mirrored >= kCourseApart) return 1.0;
  if (off_mirrored <= kCourseMatch && off >= kCourseApart) return -1.0;
  return 0.0;
}

void credit(Evidence& e, double ratio, double dt) {
  if (ratio >= kMinRatio && ratio <= kMaxRatio) e.agree += dt;
  if (ratio <= -kMinRatio && ratio >= -kMaxRatio) e.disagree += dt;
}

std::string seconds(double s) { return std::to_string(std::lround(s)) + " s"; }

std::string flip(ExportSign sign) {
  return " Flip " + std::string(export_sign_name(sign)) + " in " + kScript +
         " (1 becomes -1, -1 becomes 1) and restart the mission.";
}

}  // namespace

std::string_view export_sign_name(ExportSign sign) {
  switch (sign) {
    case ExportSign::Roll: return "ROLL_SIGN";
    case ExportSign::RollRate: return "ROLL_RATE_SIGN";
    case ExportSign::Pitch: return "PITCH_SIGN";
    case ExportSign::PitchRate: return "PITCH_RATE_SIGN";
    case ExportSign::Yaw: return "YAW_SIGN";
    case ExportSign::YawRate: return "YAW_RATE_SIGN";
  }
  return "";
}

std::string_view export_sign_key(ExportSign sign) {
  switch (sign) {
    case ExportSign::Roll: return "Roll";
    case ExportSign::RollRate: return "RollRate";
    case ExportSign::Pitch: return "Pitch";
    case ExportSign::PitchRate: return "PitchRate";
    case ExportSign::Yaw: return "Yaw";
    case ExportSign::YawRate: return "YawRate";
  }
  return "";
}

std::optional<ExportSign> export_sign_named(std::string_view name) {
  for (ExportSign sign : kExportSigns) {
    if (export_sign_name(sign) == name) return sign;
  }
  return std::nullopt;
}

Evidence::Verdict Evidence::verdict(double needed) const {
  if (agree >= needed && disagree <= 0.1 * agree) return Verdict::Agrees;
  if (disagree >= needed && agree <= 0.1 * disagree) return Verdict::Disagrees;
  return Verdict::Open;
}

std::vector<std::string> FlightDataCheck::update(double now, const TelemetrySnapshot& snapshot, bool paused) {
  if (!finite(snapshot)) {
    forget_motion();
    return {};
  }
  // The same sample again, or the same values with a new time: the sender is
  // silent or the simulator paused. Nothing moved, so nothing is learnt.
  if (last_ && same_values(snapshot, *last_)) return {};
  if (last_fresh_ && now - *last_fresh_ >= NEW_FLIGHT_SILENCE) restart_evidence();
  last_fresh_ = now;
  last_ = snapshot;

  if (paused) {
    // Evidence is gathered only while the pilot flies with the program.
    forget_motion();
    return {};
  }
  if (anchor_) {
    take(*anchor_, snapshot);
  } else {
    anchor_ = snapshot;
  }
  return verdicts();
}

void FlightDataCheck::forget_motion() {
  steps_.clear();
  anchor_.reset();
}

void FlightDataCheck::restart_evidence() {
  forget_motion();
  for (Evidence* e : {&roll_rate, &pitch_rate, &yaw_rate, &course, &sideways, &forward}) *e = Evidence{};
}

void FlightDataCheck::take(const TelemetrySnapshot& a, const TelemetrySnapshot& b) {
  const double dt = b.t - a.t;
  if (!(dt > 0.0) || dt > kMaxStep) {
    // The clock went back, or the samples stopped for a while: the motion
    // before the break does not join the motion after it.
    forget_motion();
    anchor_ = b;
    return;
  }
  if (dt < kMinStep) return;  // too close to tell a rate; the anchor waits for a later sample

  Step step;
  step.dt = dt;
  step.change = {wrap(b.Roll - a.Roll), wrap(b.Pitch - a.Pitch), wrap(b.Yaw - a.Yaw)};
  const double dvx = b.Vx - a.Vx, dvy = b.Vy - a.Vy, dvz = b.Vz - a.Vz;
  bool jump = std::sqrt(dvx * dvx + dvy * dvy + dvz * dvz) > kMaxAccel * dt;
  for (double change : step.change) jump = jump || std::abs(change) > kMaxAngleRate * dt;
  if (jump) {
    forget_motion();
    anchor_ = b;
    return;
  }

  const Kinematics ka = kinematics(a), kb = kinematics(b);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    step.rate_integral[axis] = 0.5 * (ka.own[axis] + kb.own[axis]) * dt;
    const double reach = std::max(std::abs(ka.own[axis]), std::abs(kb.own[axis])) +
                         std::max(ka.others[axis], kb.others[axis]);  // [rad/s] whatever the signs
    const double da = kinematic_direction(ka, axis);
    const bool continuous = std::abs(step.change[axis]) <= 2.0 * reach * dt + kJumpSlack;
    step.direction[axis] = continuous && da == kinematic_direction(kb, axis) ? da : 0.0;
  }

  // The velocity change turned into the heading frame of the step's middle.
  const double heading = a.Yaw + 0.5 * step.change[2];
  const HeadingFrame dv = world_to_body_velocity(dvx, dvy, dvz, 0.0, 0.0, heading);
  step.dv_forward = dv.forward;
  step.dv_right = dv.right;
  step.dv_up = dv.up;
  step.forward_tilt = 0.5 * (forward_tilt(a) + forward_tilt(b)) * dt;
  step.sideways_tilt = 0.5 * (sideways_tilt(a) + sideways_tilt(b)) * dt;
  const double fa = forward_direction(a);
  step.forward_direction = fa == forward_direction(b) ? fa : 0.0;
  const double sa = sideways_direction(a);
  step.sideways_direction = sa == sideways_direction(b) ? sa : 0.0;
  const double ca = course_vote(a);
  step.course_vote = ca == course_vote(b) ? ca : 0.0;

  steps_.push_back(step);
  double span = 0.0;
  for (const Step& s : steps_) span += s.dt;
  while (span - steps_.front().dt >= kMotionWindow) {
    span -= steps_.front().dt;
    steps_.pop_front();
  }
  anchor_ = b;
  judge_windows();
}

void FlightDataCheck::judge_windows() {
  const double dt = steps_.back().dt;  // each window speaks for its newest step

  // Kinematic relations: the change of the angle over the integral of its rate.
  std::array<Evidence*, 3> kinematic = {&roll_rate, &pitch_rate, &yaw_rate};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const double direction = steps_.back().direction[axis];
    if (direction == 0.0) continue;
    double span = 0.0, change = 0.0, integral = 0.0;
    bool steady = true;
    for (auto it = steps_.rbegin(); it != steps_.rend() && span < kRateWindow; ++it) {
      steady = steady && it->direction[axis] == direction;
      span += it->dt;
      change += it->change[axis];
      integral += it->rate_integral[axis];
    }
    if (!steady || span < kRateWindow) continue;
    credit(*kinematic[axis], change / integral, dt);
  }

  // Motion relations, over the whole window.
  double span = 0.0, dv_forward = 0.0, dv_right = 0.0, dv_up = 0.0, fwd_tilt = 0.0, side_tilt = 0.0;
  const Step& newest = steps_.back();
  bool forward_steady = newest.forward_direction != 0.0;
  bool sideways_steady = newest.sideways_direction != 0.0;
  bool course_steady = newest.course_vote != 0.0;
  for (const Step& s : steps_) {
    span += s.dt;
    dv_forward += s.dv_forward;
    dv_right += s.dv_right;
    dv_up += s.dv_up;
    fwd_tilt += s.forward_tilt;
    side_tilt += s.sideways_tilt;
    forward_steady = forward_steady && s.forward_direction == newest.forward_direction;
    sideways_steady = sideways_steady && s.sideways_direction == newest.sideways_direction;
    course_steady = course_steady && s.course_vote == newest.course_vote;
  }
  if (span < kMotionWindow) return;
  if (course_steady) (newest.course_vote > 0.0 ? course.agree : course.disagree) += dt;

  // The thrust holds the weight and whatever vertical acceleration there is;
  // tilted, its horizontal part accelerates the aircraft.
  const double lift = kGravity + dv_up / span;  // [m/s^2]
  if (lift < kMinLift * kGravity) return;
  if (forward_steady) credit(forward, (dv_forward / span) / (-lift * fwd_tilt / span), dt);
  if (sideways_steady) credit(sideways, (dv_right / span) / (lift * side_tilt / span), dt);
}

std::vector<std::string> FlightDataCheck::verdicts() {
  using V = Evidence::Verdict;
  const V roll = roll_rate.verdict(KINEMATIC_EVIDENCE);
  const V pitch = pitch_rate.verdict(KINEMATIC_EVIDENCE);
  const V yaw = yaw_rate.verdict(KINEMATIC_EVIDENCE);
  const V heading = course.verdict(MOTION_EVIDENCE);
  const V side = sideways.verdict(MOTION_EVIDENCE);
  const V fore = forward.verdict(MOTION_EVIDENCE);

  std::vector<std::string> lines;
  auto warn = [&](ExportSign sign, const std::string& seen) {
    bool& done = warned_[static_cast<std::size_t>(sign)];
    if (done) return;
    done = true;
    lines.push_back("[WARN] Flight data: " + seen + "." + flip(sign));
  };

  if (yaw == V::Disagrees && heading == V::Disagrees) {
    warn(ExportSign::Yaw, "Yaw disagrees with the direction of flight over " + seconds(course.disagree) +
                              " of forward flight, and its change has the sign of YawRate (it should have the "
                              "opposite one) over " + seconds(yaw_rate.disagree) + " of turning");
  }
  if (yaw == V::Disagrees && heading == V::Agrees) {
    warn(ExportSign::YawRate, "YawRate has the sign of the change of Yaw (it should have the opposite one) over " +
                                  seconds(yaw_rate.disagree) +
                                  " of turning, while Yaw agrees with the direction of flight");
  }
  // The accelerations are turned into the heading frame by Yaw: they speak
  // only once Yaw is known to be right.
  if (heading == V::Agrees) {
    if (roll == V::Disagrees && side == V::Disagrees) {
      warn(ExportSign::Roll, "Roll has the opposite sign of the sideways acceleration over " +
                                 seconds(sideways.disagree) + " of banked flight, and its change the opposite " +
                                 "sign of RollRate over " + seconds(roll_rate.disagree) + " of rolling");
    }
    if (roll == V::Disagrees && side == V::Agrees) {
      warn(ExportSign::RollRate, "RollRate has the opposite sign of the change of Roll over " +
                                     seconds(roll_rate.disagree) +
                                     " of rolling, while Roll agrees with the sideways acceleration");
    }
    if (pitch == V::Disagrees && fore == V::Disagrees) {
      warn(ExportSign::Pitch, "Pitch has the sign of the acceleration along the heading (nose down should "
                              "accelerate forward) over " + seconds(forward.disagree) +
                                  " of tilted flight, and its change the opposite sign of PitchRate over " +
                                  seconds(pitch_rate.disagree) + " of pitching");
    }
    if (pitch == V::Disagrees && fore == V::Agrees) {
      warn(ExportSign::PitchRate, "PitchRate has the opposite sign of the change of Pitch over " +
                                      seconds(pitch_rate.disagree) +
                                      " of pitching, while Pitch agrees with the acceleration along the heading");
    }
  }

  if (!confirmed_ && roll == V::Agrees && pitch == V::Agrees && yaw == V::Agrees && heading == V::Agrees &&
      side == V::Agrees && fore == V::Agrees) {
    confirmed_ = true;
    lines.push_back(std::string("[INFO] Flight data agrees with itself: Roll, Pitch, Yaw and their rates match "
                                "the aircraft's motion, so the signs in ") +
                    kScript + " are right.");
  }
  return lines;
}

}  // namespace tavrel
