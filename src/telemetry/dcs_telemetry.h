#pragma once
// Receives the flight state that the simulator's export script sends as lines
// of JSON over UDP, and keeps the newest sample for the main loop.
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/udp_socket.h"
#include "telemetry/atomic_shared.h"
#include "telemetry/telemetry_snapshot.h"

namespace tavrel {

namespace telemetry_detail {
constexpr std::array<std::string_view, 16> snapshot_keys() {
  std::array<std::string_view, 16> keys{};
  const auto fields = TelemetrySnapshot::flight_fields();
  for (std::size_t i = 0; i < fields.size(); ++i) keys[i] = fields[i].first;
  keys[15] = "t";
  return keys;
}
}  // namespace telemetry_detail

class DcsTelemetry {
 public:
  // Binds the socket (std::runtime_error naming the address when it cannot),
  // then builds the initial snapshot: every flight value 0.0, t = now.
  DcsTelemetry(const std::string& host, long long port);

  // Starts the receiver thread. It is detached and runs until the process
  // ends, so this object has to live as long as the process.
  void start();

  // The receiver thread's body: waits for datagrams and applies them, for ever.
  [[noreturn]] void run();

  // Applies one datagram: every good line becomes a snapshot of its own, in
  // order. A broken line is passed over alone; the lines after it still count.
  void handle_datagram(std::string_view bytes);

  // The snapshot `latest` would become for the line's object `obj`: the flight
  // values it carries over those of the current snapshot, `t` left as it was.
  // Nothing when a flight value in it is not a finite number.
  std::optional<TelemetrySnapshot> _fill_defaults(const nlohmann::json& obj) const;

  std::string host;
  long long port;
  platform::UdpSocket sock;
  // The newest sample. A published snapshot is never changed, only replaced
  // as a whole, so a reader holding one always sees one complete sample.
  AtomicShared<const TelemetrySnapshot> latest;

  static constexpr std::size_t UDP_BUF = 4096;  // [bytes] most taken from one datagram
  static constexpr std::array<std::string_view, 16> _expected_keys = telemetry_detail::snapshot_keys();

  // Source of each snapshot's receive time [s]. Tests put a clock of their own
  // here; change it only before start().
  std::function<double()> _clock;
  // Snapshots published since construction; lets a test wait for the thread.
  std::atomic<unsigned long long> _published{0};

 private:
  bool _apply_line(std::string_view line);
};

}  // namespace tavrel
