#pragma once
// The flight-data check: compares the flight values that the simulator's
// export script sends with the motion they describe, and tells the pilot which
// of the script's sign constants is the wrong way round.
//
// The loop feeds it the snapshot it took on each tick; it has no thread, no
// clock and no output of its own, and it changes nothing that the assists see.
//
// What it compares (Tavrel's conventions: Roll right wing down positive, Pitch
// nose up positive, Yaw a heading growing to the right, YawRate positive while
// the heading falls):
//   - the change of Roll with RollRate, of Pitch with PitchRate, and of Yaw
//     with minus YawRate: pure kinematics, true whatever the aircraft does;
//   - the direction of the ground velocity with Yaw, in forward flight;
//   - the acceleration over the ground with the tilt: right wing down
//     accelerates to the right, nose down accelerates forward.
// A flipped Roll makes Roll disagree with both RollRate and the sideways
// acceleration, a flipped RollRate only with the change of Roll; likewise for
// pitch; a flipped Yaw disagrees with YawRate and the direction of flight, a
// flipped YawRate only with the change of Yaw. Every warning therefore needs
// one of the kinematic relations to fail, and the others only say which of
// its two values is to blame.
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "telemetry/telemetry_snapshot.h"

namespace tavrel {

// The export script's sign constants.
enum class ExportSign { Roll, RollRate, Pitch, PitchRate, Yaw, YawRate };
inline constexpr std::array<ExportSign, 6> kExportSigns = {ExportSign::Roll,  ExportSign::RollRate,
                                                          ExportSign::Pitch, ExportSign::PitchRate,
                                                          ExportSign::Yaw,   ExportSign::YawRate};

// The constant's name in the script ("ROLL_SIGN") and the telemetry key it
// multiplies ("Roll").
std::string_view export_sign_name(ExportSign sign);
std::string_view export_sign_key(ExportSign sign);
// The constant with the script's name `name`, if there is one.
std::optional<ExportSign> export_sign_named(std::string_view name);

// Seconds of motion in which a relation between flight values held, and in
// which its opposite held.
struct Evidence {
  enum class Verdict { Open, Agrees, Disagrees };

  double agree = 0.0;     // [s]
  double disagree = 0.0;  // [s]

  // Decided once `needed` seconds point one way and the other way has at most
  // a tenth of that.
  Verdict verdict(double needed) const;
};

class FlightDataCheck {
 public:
  // Seconds of consistent evidence before a relation is decided. The
  // kinematic ones cannot fail with correct signs; the motion ones rest on
  // the physics of a helicopter and ask for more.
  static constexpr double KINEMATIC_EVIDENCE = 3.0;  // [s]
  static constexpr double MOTION_EVIDENCE = 4.0;     // [s]
  // Without a fresh sample for this long the flight is taken to have ended
  // (mission over, simulator paused): the evidence starts afresh.
  static constexpr double NEW_FLIGHT_SILENCE = 10.0;  // [s]

  // One tick: `now` is the loop's clock [s], `snapshot` the sample it took,
  // `paused` whether either pause flag is set. Returns the lines to print:
  // "[WARN] " for each sign found wrong, "[INFO] " once everything agrees;
  // each line at most once per run.
  std::vector<std::string> update(double now, const TelemetrySnapshot& snapshot, bool paused);

  // The evidence gathered since the flight began.
  Evidence roll_rate;   // change of Roll vs RollRate
  Evidence pitch_rate;  // change of Pitch vs PitchRate
  Evidence yaw_rate;    // change of Yaw vs minus YawRate
  Evidence course;      // direction of the ground velocity vs Yaw, flying forward
  Evidence sideways;    // acceleration to the right vs Roll
  Evidence forward;     // acceleration along the heading vs Pitch (nose down: forward)

 private:
  // What one pair of consecutive samples says.
  struct Step {
    double dt = 0.0;  // [s]
    // Per kinematic relation (roll, pitch, yaw): the observed change of the
    // angle, the integral of the rate that should make it, and whether both
    // ends moved clearly, one way, with the other axes' share small.
    std::array<double, 3> change{};  // [rad]
    std::array<double, 3> rate_integral{};  // [rad]
    std::array<double, 3> direction{};  // +1 or -1; 0: no evidence at this step
    // Velocity change in the heading frame and its vertical part [m/s].
    double dv_forward = 0.0, dv_right = 0.0, dv_up = 0.0;
    // Integrals of the tilt that drives each acceleration [s]: tan(Pitch), and
    // tan(Roll) / cos(Pitch).
    double forward_tilt = 0.0, sideways_tilt = 0.0;
    double forward_direction = 0.0;  // sign of the tilt at both ends; 0: no evidence
    double sideways_direction = 0.0;
    double course_vote = 0.0;        // +1 agrees, -1 disagrees, 0 neither
  };

  void forget_motion();
  void restart_evidence();
  void take(const TelemetrySnapshot& from, const TelemetrySnapshot& to);
  void judge_windows();
  std::vector<std::string> verdicts();

  std::optional<TelemetrySnapshot> last_;    // the newest sample seen
  std::optional<TelemetrySnapshot> anchor_;  // where the next step starts; none after a break
  std::deque<Step> steps_;                   // the last second or so of steps, oldest first
  std::optional<double> last_fresh_;         // [s] loop time of the newest fresh sample
  std::array<bool, 6> warned_{};             // by ExportSign
  bool confirmed_ = false;
};

}  // namespace tavrel
