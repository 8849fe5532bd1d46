#include "app/tavrel.h"

#include <cmath>
#include <cstdlib>

#include "config/config.h"
#include "platform/console.h"
#include "platform/os.h"
#include "state/utils.h"
#include "telemetry/dcs_telemetry.h"

namespace tavrel {
namespace {

// Hover exit bound on the raw cyclic values.
constexpr double kManualBound = 0.02;

}  // namespace

LoopClock system_clock() { return LoopClock{platform::wall_clock_now, platform::sleep_seconds}; }

Tavrel::Tavrel()
    : vjoy(config::settings().VJOY_DEVICE_ID),
      cyclic_helper(),
      rudder_helper(),
      motion_state(),
      inputs(0.5, 0.5, 1.0, 2.0) {
  neutral_all();
}

void Tavrel::loop(DcsTelemetry& telemetry) {
  // Start-up and its hand-shakes are over; from here this thread mostly sleeps.
  platform::raise_thread_priority();
  run_loop([&telemetry] { return telemetry.latest.load(); }, system_clock(), -1);
  std::abort();  // unreachable: the loop has no way out
}

void Tavrel::run_loop(const SnapshotSource& latest, const LoopClock& clock, long long ticks) {
  double last_status = clock.now();
  double last_tick = last_status;
  for (long long n = 0; ticks < 0 || n < ticks; ++n) {
    const double now = clock.now();
    const double dt = now - last_tick;
    last_tick = now;
    const double raw_x = manual_cyclic_x.load();
    const double raw_y = manual_cyclic_y.load();
    const double raw_rudder = manual_rudder.load();
    const std::shared_ptr<const TelemetrySnapshot> snapshot = latest();

    Outputs out;
    {
      std::lock_guard<std::mutex> guard(lock);
      out = control_step(dt, raw_x, raw_y, raw_rudder, *snapshot);
    }
    if (!cyclic_blocked.load() && !rudder_blocked.load()) write_vjoy(out.cyclic_x, out.cyclic_y, out.rudder);

    // The flight-data check reads the same snapshot and only ever prints.
    const bool paused = cyclic_blocked.load() || rudder_blocked.load();
    for (const std::string& line : flight_check.update(now, *snapshot, paused)) platform::console_line(line);

    if (now - last_status > STATUS_INTERVAL) {
      last_status = now;
      std::string line;
      {
        std::lock_guard<std::mutex> guard(lock);
        line = status_text();
      }
      platform::console_line(line, platform::LineKind::Status);
    }
    clock.sleep(LOOP_DT);
  }
}

Outputs Tavrel::control_step(double dt, double raw_cyclic_x, double raw_cyclic_y, double raw_rudder,
                             const TelemetrySnapshot& snapshot) {
  inputs.set_manual(raw_cyclic_x, raw_cyclic_y, raw_rudder);
  inputs.update(dt);
  return compute_outputs(snapshot);
}

Outputs Tavrel::compute_outputs(const TelemetrySnapshot& s) {
  motion_state.update(s.Vx, s.Vy, s.Vz, s.Pitch, s.Roll, s.Yaw, s.Ax, s.Ay, s.Az, s.PitchRate, s.RollRate,
                      s.YawRate, s.PosX, s.PosY, s.PosZ);

  Outputs out;
  if (rudder_enabled) {
    out.rudder = rudder_helper.update(motion_state, rudder_blocked.load(), inputs.input_rudder);
  } else {
    out.rudder = inputs.input_rudder;
  }

  if (cyclic_enabled) {
    // The hover exit looks at the raw stick, before rate limit and curve.
    if (cyclic_hovering &&
        (std::abs(inputs.manual_cyclic_x) >= kManualBound || std::abs(inputs.manual_cyclic_y) >= kManualBound)) {
      cyclic_hovering = false;
      cyclic_mode = 1;
    }
    const CyclicOutput c = cyclic_helper.update(motion_state, cyclic_blocked.load(), inputs.input_cyclic_x,
                                                inputs.input_cyclic_y, cyclic_hovering);
    out.cyclic_x = c.x;
    out.cyclic_y = c.y;
  } else {
    out.cyclic_x = inputs.input_cyclic_x;
    out.cyclic_y = inputs.input_cyclic_y;
  }
  return out;
}

std::string Tavrel::status_text() const { return motion_state.debug_print() + " | " + debug_print(); }

std::string Tavrel::debug_print() const {
  std::string text;
  if (rudder_helper.target_yaw) text = "TargetYaw=" + format_signed(*rudder_helper.target_yaw, 2);
  if (cyclic_helper.target_pitch) {
    if (!text.empty()) text += " ";
    text += "TargetPitch=" + format_signed(*cyclic_helper.target_pitch, 2);
  }
  return text;
}

void Tavrel::write_vjoy(std::optional<double> cyclic_x, std::optional<double> cyclic_y,
                        std::optional<double> rudder) {
  if (cyclic_x) vjoy.set_axis(platform::Axis::X, norm_to_vjoy(inputs.apply_output_dither("cyclic_x", *cyclic_x)));
  if (cyclic_y) {
    vjoy.set_axis(platform::Axis::Y, norm_to_vjoy(-inputs.apply_output_dither("cyclic_y", *cyclic_y)));
  }
  if (rudder) vjoy.set_axis(platform::Axis::Rz, norm_to_vjoy(inputs.apply_output_dither("rudder", *rudder)));
}

StickSink Tavrel::stick_sink() {
  return StickSink{manual_cyclic_x, manual_cyclic_y, manual_rudder, cyclic_blocked, rudder_blocked};
}

void Tavrel::neutral_all() {
  inputs.reset_dither();
  write_vjoy(0.0, 0.0, 0.0);
}

}  // namespace tavrel
