#pragma once
// A pilot who flies the helicopter by hand through the gamepad sticks, by what
// he sees out of the window: the aircraft's true attitude and motion, never
// the telemetry. With the assists off his sticks reach the axes shaped but
// otherwise unchanged, so a wrong sign in the export leaves the flight as it
// is and changes only what the program sees.
#include <string>

#include "heli_model.h"

namespace tavrel::flightbench {

// From `t` on the pilot flies at `speed` along the heading and `sideways` to
// the right (both over the ground) and turns to `heading_deg`: near the hover
// with the pedals, at speed by banking.
struct FlightLeg {
  double t = 0.0;              // [s]
  double speed = 0.0;          // [m/s]
  double sideways = 0.0;       // [m/s] flown only near the hover
  double heading_deg = 0.0;    // [deg]
  double max_pitch_deg = 12.0; // steepest attitude he uses to change speed
  double max_bank_deg = 22.0;  // steepest bank he uses
  std::string label;
};

// Gamepad deflections, -1 to +1: left stick right and forward, right stick right.
struct Sticks {
  double x = 0.0;
  double y = 0.0;
  double rudder = 0.0;
};

class HandPilot {
 public:
  // The sticks for flying `leg` over the next `dt` [s], from the aircraft's state.
  Sticks fly(const FlightLeg& leg, const HeliModel& model, double dt);

 private:
  // The pilot's feel for trim: what each control needs on average.
  double trim_x_ = 0.0;
  double trim_y_ = 0.0;
  double trim_rudder_ = 0.0;
};

}  // namespace tavrel::flightbench
