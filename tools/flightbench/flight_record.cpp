#include "flight_record.h"

#include <cmath>
#include <numbers>

namespace tavrel::flightbench {
namespace {

constexpr double kRadToDeg = 180.0 / std::numbers::pi;

}  // namespace

Sample sample_of(const HeliModel& model, const Ned& wind) {
  const HeliState& s = model.state();
  Sample out;
  out.t = s.t;
  out.north = s.pos[0];
  out.east = s.pos[1];
  out.height = -s.pos[2];
  out.v_north = s.vel[0];
  out.v_east = s.vel[1];
  out.pitch = model.pitch() * kRadToDeg;
  out.roll = model.roll() * kRadToDeg;
  out.heading = model.heading() * kRadToDeg;
  // Heading rate from the body rates (Euler kinematics).
  const double phi = model.roll();
  const double theta = model.pitch();
  out.yaw_rate = (s.q * std::sin(phi) + s.r * std::cos(phi)) / std::cos(theta) * kRadToDeg;
  out.axes = model.axes();
  out.wind_north = wind.n;
  out.wind_east = wind.e;
  return out;
}

}  // namespace tavrel::flightbench
