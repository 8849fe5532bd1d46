#include "heli_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace tavrel::flightbench {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

constexpr int kStates = 21;  // position 3, velocity 3, rotation 9, rates 3, controls 3
using Flat = std::array<double, kStates>;

Vec3 mul(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Vec3 mul_transposed(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[1][0] * v[1] + m[2][0] * v[2], m[0][1] * v[0] + m[1][1] * v[1] + m[2][1] * v[2],
          m[0][2] * v[0] + m[1][2] * v[1] + m[2][2] * v[2]};
}

double norm(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Flat pack(const HeliState& s) {
  Flat f{};
  for (int i = 0; i < 3; ++i) {
    f[i] = s.pos[i];
    f[3 + i] = s.vel[i];
    for (int j = 0; j < 3; ++j) f[6 + 3 * i + j] = s.C[i][j];
  }
  f[15] = s.p;
  f[16] = s.q;
  f[17] = s.r;
  f[18] = s.lat;
  f[19] = s.lon;
  f[20] = s.ped;
  return f;
}

void unpack(const Flat& f, HeliState& s) {
  for (int i = 0; i < 3; ++i) {
    s.pos[i] = f[i];
    s.vel[i] = f[3 + i];
    for (int j = 0; j < 3; ++j) s.C[i][j] = f[6 + 3 * i + j];
  }
  s.p = f[15];
  s.q = f[16];
  s.r = f[17];
  s.lat = f[18];
  s.lon = f[19];
  s.ped = f[20];
}

// Keeps the rotation a rotation: integration error slowly shears it.
void orthonormalise(Mat3& C) {
  Vec3 x{C[0][0], C[1][0], C[2][0]};
  Vec3 y{C[0][1], C[1][1], C[2][1]};
  const double nx = norm(x);
  for (double& c : x) c /= nx;
  const double d = x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  for (int i = 0; i < 3; ++i) y[i] -= d * x[i];
  const double ny = norm(y);
  for (double& c : y) c /= ny;
  const Vec3 z{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  for (int i = 0; i < 3; ++i) {
    C[i][0] = x[i];
    C[i][1] = y[i];
    C[i][2] = z[i];
  }
}

double clamp1(double v) { return std::clamp(v, -1.0, 1.0); }

}  // namespace


struct HeliModel::Derivative {
  Flat d{};
  double thrust_ratio = 1.0;
  Vec3 specific_force{};
};

HeliModel::HeliModel(HeliParams params, double heading_deg, double height_m)
    : params_(params), height_ref_(height_m) {
  const double psi = heading_deg * std::numbers::pi / 180.0;
  s_.C = {{{std::cos(psi), -std::sin(psi), 0.0}, {std::sin(psi), std::cos(psi), 0.0}, {0.0, 0.0, 1.0}}};
  s_.pos = {0.0, 0.0, -height_m};
  s_.specific_force = {0.0, 0.0, -params_.g};
}

void HeliModel::set_axes(int x, int y, int rz) {
  axis_x_ = x;
  axis_y_ = y;
  axis_rz_ = rz;
}

HeliModel::Derivative HeliModel::derive(const HeliState& s, const Ned& wind) const {
  const HeliParams& P = params_;
  Derivative out;
  Flat& d = out.d;

  // What the simulator makes of the axes: X right +, Y inverted (low = forward), Rz right pedal +.
  const double lat_cmd = clamp1(axis_to_norm(axis_x_));
  const double lon_cmd = clamp1(-axis_to_norm(axis_y_));
  const double ped_cmd = clamp1(axis_to_norm(axis_rz_));
  d[18] = (lat_cmd - s.lat) / P.control_lag;
  d[19] = (lon_cmd - s.lon) / P.control_lag;
  d[20] = (ped_cmd - s.ped) / P.control_lag;

  const Vec3 air_world{s.vel[0] - wind.n, s.vel[1] - wind.e, s.vel[2] - wind.d};
  const Vec3 air = mul_transposed(s.C, air_world);  // forward u, right v, down w
  const double u = air[0], v = air[1], w = air[2];

  // Rotor moments per unit inertia: control, damping and the rotor's response to airspeed.
  const double roll_accel = P.L_lat * s.lat + P.L_p * s.p + P.L_v * v;
  const double pitch_accel = -P.M_lon * s.lon + P.M_q * s.q + P.M_u * u;

  // The disc tilts ahead of the fuselage: that tilt is what makes the moment.
  const double tilt_right = roll_accel / P.L_flap;
  const double tilt_forward = -pitch_accel / P.M_flap;
  Vec3 disc{tilt_forward, tilt_right, -1.0};
  const double nd = norm(disc);
  for (double& c : disc) c /= nd;
  const Vec3 disc_world = mul(s.C, disc);

  // The pilot's collective holds the height: thrust for a critically damped
  // return to it, as far as the engine allows.
  const double wn = P.height_hold_freq;
  const double want_down_accel = -2.0 * wn * s.vel[2] - wn * wn * (s.pos[2] + height_ref_);
  double thrust = P.mass * (want_down_accel - P.g) / std::min(disc_world[2], -0.2);
  thrust = std::clamp(thrust, 0.0, P.max_thrust_ratio * P.mass * P.g);
  out.thrust_ratio = thrust / (P.mass * P.g);

  const double half_rho_V = 0.5 * P.air_density * norm(air);
  const Vec3 aero{-half_rho_V * P.drag_area_front * u + P.mass * P.rotor_drag * u,
                  -half_rho_V * P.drag_area_side * v + P.mass * P.rotor_drag * v,
                  -half_rho_V * P.drag_area_top * w + P.mass * P.heave_damping * w};
  Vec3 body_force{};
  for (int i = 0; i < 3; ++i) body_force[i] = thrust * disc[i] + aero[i];
  const Vec3 world_force = mul(s.C, body_force);
  for (int i = 0; i < 3; ++i) {
    d[i] = s.vel[i];
    d[3 + i] = world_force[i] / P.mass + (i == 2 ? P.g : 0.0);
    out.specific_force[i] = body_force[i] / P.mass;
  }

  // Attitude: C' = C * [omega x].
  const double p = s.p, q = s.q, r = s.r;
  for (int i = 0; i < 3; ++i) {
    const Vec3 row = s.C[i];
    d[6 + 3 * i + 0] = row[1] * r - row[2] * q;
    d[6 + 3 * i + 1] = -row[0] * r + row[2] * p;
    d[6 + 3 * i + 2] = row[0] * q - row[1] * p;
  }

  d[15] = roll_accel;
  d[16] = pitch_accel;
  d[17] = P.N_ped * s.ped + P.N_r * r + P.N_v * v + P.N_torque + torque_offset_ +
          P.N_thrust * (out.thrust_ratio - 1.0);
  return out;
}

void HeliModel::step(double dt, const Ned& wind) {
  const Flat y0 = pack(s_);
  HeliState tmp = s_;
  auto at = [&](const Flat& base, const Flat& k, double h) {
    Flat y{};
    for (int i = 0; i < kStates; ++i) y[i] = base[i] + h * k[i];
    unpack(y, tmp);
    return derive(tmp, wind);
  };
  const Derivative k1 = derive(s_, wind);
  const Derivative k2 = at(y0, k1.d, dt / 2);
  const Derivative k3 = at(y0, k2.d, dt / 2);
  const Derivative k4 = at(y0, k3.d, dt);
  Flat y{};
  for (int i = 0; i < kStates; ++i) y[i] = y0[i] + dt / 6.0 * (k1.d[i] + 2.0 * k2.d[i] + 2.0 * k3.d[i] + k4.d[i]);
  unpack(y, s_);
  orthonormalise(s_.C);
  s_.t += dt;
  const Derivative now = derive(s_, wind);
  s_.thrust_ratio = now.thrust_ratio;
  s_.specific_force = now.specific_force;
}

double HeliModel::heading() const {
  double psi = std::atan2(s_.C[1][0], s_.C[0][0]);
  if (psi < 0.0) psi += 2.0 * std::numbers::pi;
  if (psi >= 2.0 * std::numbers::pi) psi = 0.0;  // -tiny + 2*pi rounds up to 2*pi
  return psi;
}

double HeliModel::pitch() const { return -std::asin(std::clamp(s_.C[2][0], -1.0, 1.0)); }

double HeliModel::roll() const { return std::atan2(s_.C[2][1], s_.C[2][2]); }

TelemetrySnapshot HeliModel::snapshot() const {
  TelemetrySnapshot t;
  t.PosX = s_.pos[0];
  t.PosY = -s_.pos[2];
  t.PosZ = s_.pos[1];
  t.Vx = s_.vel[0];
  t.Vy = -s_.vel[2];
  t.Vz = s_.vel[1];
  t.Pitch = pitch();
  t.Roll = roll();
  t.Yaw = heading();
  t.RollRate = s_.p;
  t.PitchRate = s_.q;
  t.YawRate = -s_.r;  // positive while the heading decreases
  // Load factors in body axes x forward, y up, z right, in g: about (0, 1, 0) in a hover.
  t.Ax = s_.specific_force[0] / params_.g;
  t.Ay = -s_.specific_force[2] / params_.g;
  t.Az = s_.specific_force[1] / params_.g;
  auto factor = [this](ExportSign which) { return export_signs_[static_cast<std::size_t>(which)]; };
  t.Roll *= factor(ExportSign::Roll);
  t.RollRate *= factor(ExportSign::RollRate);
  t.Pitch *= factor(ExportSign::Pitch);
  t.PitchRate *= factor(ExportSign::PitchRate);
  t.Yaw *= factor(ExportSign::Yaw);
  t.YawRate *= factor(ExportSign::YawRate);
  return t;
}

void HeliModel::flip_export_sign(ExportSign sign) { export_signs_[static_cast<std::size_t>(sign)] *= -1.0; }

std::string HeliModel::telemetry_line() const {
  const TelemetrySnapshot t = snapshot();
  std::string line = "{";
  bool first = true;
  for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s\"%.*s\":%.17g", first ? "" : ",", static_cast<int>(key.size()), key.data(),
                  t.*member);
    line += buf;
    first = false;
  }
  line += "}";
  return line;
}

}  // namespace tavrel::flightbench
