#pragma once
// Flight data that obeys the kinematics exactly, for the flight-data check:
// roll and pitch given as functions of time, the heading turned at a given
// rate, the body rates that make those angles, and the ground velocity that
// the tilted thrust makes while the height is held.
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "telemetry/telemetry_snapshot.h"

namespace tavrel::testing {

struct Manoeuvre {
  std::function<double(double)> roll = [](double) { return 0.0; };   // [rad] of time [s]
  std::function<double(double)> pitch = [](double) { return 0.0; };  // [rad]
  // [rad/s] of time and ground speed along the heading [m/s].
  std::function<double(double, double)> turn = [](double, double) { return 0.0; };
  double heading = 0.8;   // [rad] at the start
  double speed = 0.0;     // [m/s] along the heading at the start
  double duration = 20.0; // [s]
  // Drag per unit mass [1/m]: slows the aircraft by drag * speed^2 (still air).
  double drag = 0.0;
};

// Coordinated turns: the heading turns as the bank and the speed make it.
inline double coordinated(double roll, double speed) { return 9.81 * std::tan(roll) / std::max(speed, 1.0); }

// Samples every `dt` [s], with t counted from `t0` [s]. Yaw is kept in [0, 2*pi).
inline std::vector<TelemetrySnapshot> fly(const Manoeuvre& m, double t0, double dt = 0.02) {
  constexpr double g = 9.81;
  constexpr int kSub = 20;  // integration steps per sample
  const double h = dt / kSub;
  const double d = 1e-5;    // [s] for the angles' rates
  std::vector<TelemetrySnapshot> out;
  double psi = m.heading;
  double vn = m.speed * std::cos(psi), ve = m.speed * std::sin(psi), x = 0.0, z = 0.0;
  auto forward_speed = [&] { return std::cos(psi) * vn + std::sin(psi) * ve; };
  const int n = static_cast<int>(std::lround(m.duration / dt));
  for (int i = 0; i <= n; ++i) {
    const double t = i * dt;
    const double phi = m.roll(t), theta = m.pitch(t);
    const double phi_dot = (m.roll(t + d) - m.roll(t - d)) / (2 * d);
    const double theta_dot = (m.pitch(t + d) - m.pitch(t - d)) / (2 * d);
    const double psi_dot = m.turn(t, forward_speed());
    TelemetrySnapshot s;
    s.t = t0 + t;
    s.Roll = phi;
    s.Pitch = theta;
    s.Yaw = std::fmod(std::fmod(psi, 2 * std::numbers::pi) + 2 * std::numbers::pi, 2 * std::numbers::pi);
    s.RollRate = phi_dot - psi_dot * std::sin(theta);
    s.PitchRate = theta_dot * std::cos(phi) + psi_dot * std::cos(theta) * std::sin(phi);
    s.YawRate = -(-theta_dot * std::sin(phi) + psi_dot * std::cos(theta) * std::cos(phi));
    s.Vx = vn;
    s.Vz = ve;
    s.PosX = x;
    s.PosZ = z;
    s.PosY = 100.0;
    s.Ay = 1.0;
    out.push_back(s);
    for (int k = 0; k < kSub; ++k) {
      const double tm = t + (k + 0.5) * h;
      const double th = m.pitch(tm), ph = m.roll(tm);
      const double psi_mid = psi + 0.5 * h * m.turn(tm, forward_speed());
      const double a_fwd = -g * std::tan(th), a_right = g * std::tan(ph) / std::cos(th);
      const double speed = std::hypot(vn, ve);
      vn += h * (std::cos(psi_mid) * a_fwd - std::sin(psi_mid) * a_right - m.drag * speed * vn);
      ve += h * (std::sin(psi_mid) * a_fwd + std::cos(psi_mid) * a_right - m.drag * speed * ve);
      x += h * vn;
      z += h * ve;
      psi += h * m.turn(tm, forward_speed());
    }
  }
  return out;
}

}  // namespace tavrel::testing
