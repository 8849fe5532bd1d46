#pragma once
// A light helicopter near the hover, flown through the three axes that the
// simulator reads and reporting its state in the telemetry's conventions.
//
// Inside, the model works in north-east-down world axes and forward-right-down
// body axes (the usual flight-dynamics frames). Outside, it speaks the
// telemetry's language: world x north, y up, z east, metres; Yaw 0 along +x
// growing towards +z, reported in [0, 2*pi) as a compass heading; Pitch nose
// up positive; Roll right wing down positive; RollRate rolling right positive;
// PitchRate nose rising positive; YawRate positive while the heading DECREASES.
#include <array>
#include <cstdint>
#include <string>

#include "figures.h"
#include "state/flight_data_check.h"
#include "telemetry/telemetry_snapshot.h"
#include "wind.h"

namespace tavrel::flightbench {

// Figures of the model; MODEL.md derives them and gives their sources.
struct HeliParams {
  double mass = 1000.0;                 // [kg]
  double g = 9.81;                      // [m/s^2]
  double air_density = 1.225;           // [kg/m^3] sea level, standard day

  // Roll: p' = L_lat * lat + L_p * p + L_v * v_air
  double L_lat = 2.6;                   // [rad/s^2] per full lateral cyclic
  double L_p = -2.0;                    // [1/s] roll damping
  double L_v = -0.037;                  // [rad/s^2 per m/s] lateral speed stability (dihedral)
  // Pitch: q' = -M_lon * lon + M_q * q + M_u * u_air  (lon > 0: stick forward, nose down)
  double M_lon = 0.93;                  // [rad/s^2] per full longitudinal cyclic
  double M_q = -0.71;                   // [1/s] pitch damping
  double M_u = 0.013;                   // [rad/s^2 per m/s] speed stability (flap-back)
  // Yaw: r' = N_ped * ped + N_r * r + N_v * v_air + torque terms
  double N_ped = 0.9;                   // [rad/s^2] per full pedal
  double N_r = -0.6;                    // [1/s] yaw damping (tail rotor and fin)
  double N_v = 0.015;                   // [rad/s^2 per m/s] weathercock stability
  double N_torque = -0.03;              // [rad/s^2] main-rotor torque left over at centred pedals
  double N_thrust = -0.4;               // [rad/s^2] per unit change of thrust / weight (power changes)

  // Rotor moment per radian of disc tilt relative to the mast, per unit inertia:
  // the disc tilt that makes a given roll or pitch acceleration.
  double L_flap = 25.7;                 // [rad/s^2 per rad] m*g*h / I_xx
  double M_flap = 9.3;                  // [rad/s^2 per rad] m*g*h / I_yy

  double rotor_drag = -0.01;            // [1/s] in-plane H-force per unit airspeed
  double drag_area_front = 1.2;         // [m^2] fuselage Cd*S, forward
  double drag_area_side = 4.5;          // [m^2] sideways
  double drag_area_top = 8.0;           // [m^2] vertical
  double heave_damping = -0.3;          // [1/s] Z_w, inflow damping

  double control_lag = 0.05;            // [s] linkage and servo, first order
  double height_hold_freq = 0.5;        // [rad/s] the pilot's collective holds the height
  double max_thrust_ratio = 1.4;        // thrust / weight available
};

// The model's state in its own frames.
struct HeliState {
  double t = 0.0;                                  // [s]
  std::array<double, 3> pos{};                     // [m] north, east, down
  std::array<double, 3> vel{};                     // [m/s] north, east, down
  std::array<std::array<double, 3>, 3> C{};        // body to world rotation (columns: forward, right, down)
  double p = 0.0, q = 0.0, r = 0.0;                // [rad/s] body rates: roll right, nose up, nose right
  double lat = 0.0, lon = 0.0, ped = 0.0;          // controls after the linkage lag, normalised
  double thrust_ratio = 1.0;                       // thrust / weight
  std::array<double, 3> specific_force{};          // [m/s^2] body axes, what an accelerometer reads
};

// Normalised deflection the simulator reads from an axis value: 0 -> -1, 32767 -> +1.
using plots::axis_to_norm;

class HeliModel {
 public:
  // Starts in a steady hover at `height_m`, heading `heading_deg`, at the origin.
  explicit HeliModel(HeliParams params = {}, double heading_deg = 0.0, double height_m = 30.0);

  // The three axis values as the simulator reads them (0 to 32767). Y is
  // written inverted by the program, so stick forward is a LOW Y.
  void set_axes(int x, int y, int rz);
  void set_axis_x(int value) { axis_x_ = value; }
  void set_axis_y(int value) { axis_y_ = value; }
  void set_axis_rz(int value) { axis_rz_ = value; }
  std::array<int, 3> axes() const { return {axis_x_, axis_y_, axis_rz_}; }

  // Advances by `dt` [s] in the given wind (north-east-down), with fixed-step RK4.
  void step(double dt, const Ned& wind);

  // Adds a torque step about the yaw axis from now on [rad/s^2], as a power change would.
  void add_torque(double yaw_accel) { torque_offset_ += yaw_accel; }

  // Sends `sign`'s value negated from now on, as an export script does whose
  // constant of that name is the wrong way round.
  void flip_export_sign(ExportSign sign);

  // The flight state in the telemetry's conventions (t left 0), with the
  // export's signs.
  TelemetrySnapshot snapshot() const;

  // One JSON line of the fifteen values with 17 significant digits, so the
  // program decodes exactly the doubles of snapshot().
  std::string telemetry_line() const;

  // Euler angles [rad] of the state: heading in [0, 2*pi), pitch, roll.
  double heading() const;
  double pitch() const;
  double roll() const;

  const HeliState& state() const { return s_; }
  const HeliParams& params() const { return params_; }

 private:
  struct Derivative;
  Derivative derive(const HeliState& s, const Ned& wind) const;

  HeliParams params_;
  HeliState s_;
  double height_ref_;       // [m] height the collective holds
  double torque_offset_ = 0.0;
  std::array<double, 6> export_signs_{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};  // by ExportSign
  int axis_x_ = 16383;
  int axis_y_ = 16383;
  int axis_rz_ = 16383;
};

}  // namespace tavrel::flightbench
