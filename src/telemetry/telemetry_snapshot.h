#pragma once
// One sample of the flight state, as the simulator's export script sends it.
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace tavrel {

struct TelemetrySnapshot {
  // World axes: the second component is the vertical.
  double Vx = 0.0, Vy = 0.0, Vz = 0.0;     // [length unit/s]
  double Ax = 0.0, Ay = 0.0, Az = 0.0;     // as sent
  double Pitch = 0.0, Roll = 0.0, Yaw = 0.0;               // [rad]
  double PitchRate = 0.0, RollRate = 0.0, YawRate = 0.0;   // [rad/s]
  double PosX = 0.0, PosY = 0.0, PosZ = 0.0;               // [length unit]
  double t = 0.0;  // receive time on the monotonic clock (platform::monotonic_now) [s]

  using Field = std::pair<std::string_view, double TelemetrySnapshot::*>;

  // The fifteen flight values by their telemetry key.
  static constexpr std::array<Field, 15> flight_fields() {
    return {{{"Vx", &TelemetrySnapshot::Vx},
             {"Vy", &TelemetrySnapshot::Vy},
             {"Vz", &TelemetrySnapshot::Vz},
             {"Ax", &TelemetrySnapshot::Ax},
             {"Ay", &TelemetrySnapshot::Ay},
             {"Az", &TelemetrySnapshot::Az},
             {"Pitch", &TelemetrySnapshot::Pitch},
             {"Roll", &TelemetrySnapshot::Roll},
             {"Yaw", &TelemetrySnapshot::Yaw},
             {"PitchRate", &TelemetrySnapshot::PitchRate},
             {"RollRate", &TelemetrySnapshot::RollRate},
             {"YawRate", &TelemetrySnapshot::YawRate},
             {"PosX", &TelemetrySnapshot::PosX},
             {"PosY", &TelemetrySnapshot::PosY},
             {"PosZ", &TelemetrySnapshot::PosZ}}};
  }

  // A flight value or "t" by its key; nothing for any other name.
  std::optional<double> get(std::string_view key) const {
    if (key == "t") return t;
    for (const auto& [name, member] : flight_fields()) {
      if (name == key) return this->*member;
    }
    return std::nullopt;
  }
};

}  // namespace tavrel
