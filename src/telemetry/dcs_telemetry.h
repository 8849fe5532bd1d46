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

// The flight values that one line carries, by their place in
// TelemetrySnapshot::flight_fields().
struct TelemetryLine {
  std::array<double, 15> values{};
  std::array<bool, 15> present{};
};

class DcsTelemetry {
 public:
  // Binds the socket (std::runtime_error naming the address when it cannot),
  // then builds the initial snapshot: every flight value 0.0, t = now.
  DcsTelemetry(const std::string& host, long long port);

  // Starts the receiver thread. It is detached and runs until the process
  // ends, so this object has to live as long as the process.
  void start();

  // The receiver thread's body: waits for datagrams and applies them, for ever.
  // After a failed receive it waits RECEIVE_RETRY_DELAY before the next one.
  [[noreturn]] void run();

  // Applies one datagram: every good line becomes a snapshot of its own, in
  // order. A broken line is passed over alone; the lines after it still count.
  void handle_datagram(std::string_view bytes);

  // The flight values of one line, or nothing when the line is broken: not
  // one JSON object, or a flight value in it that is not a number within
  // FLIGHT_VALUE_BOUND. Members with other names play no part, whatever valid
  // JSON they hold; of a name given twice the last one counts.
  static std::optional<TelemetryLine> _parse_line(std::string_view line);

  // The snapshot `latest` becomes for the line's values `obj`: the flight
  // values it carries over those of the current snapshot, `t` left as it was.
  TelemetrySnapshot _fill_defaults(const TelemetryLine& obj) const;

  std::string host;
  long long port;
  platform::UdpSocket sock;
  // The newest sample. A published snapshot is never changed, only replaced
  // as a whole, so a reader holding one always sees one complete sample.
  AtomicShared<const TelemetrySnapshot> latest;

  static constexpr std::size_t UDP_BUF = 4096;  // [bytes] most taken from one datagram
  static constexpr std::array<std::string_view, 16> _expected_keys = telemetry_detail::snapshot_keys();

  // Largest magnitude of a flight value [m, m/s, g, rad, rad/s]. The biggest
  // honest values are world positions: the simulator's largest maps reach a
  // few thousand kilometres from their origin (under 1e7 m). Speeds stay below
  // 1e4 m/s, load factors below 1e3 g, angles within a turn or two, rates
  // below 1e3 rad/s. 1e9 leaves a hundredfold margin over the largest of them,
  // and keeps every product of two values (1e18), and every difference
  // divided by a 0.02 s tick, far from overflowing a double in the control
  // laws.
  static constexpr double FLIGHT_VALUE_BOUND = 1e9;

  // Wait after a failed receive [s], so a socket that keeps failing does not
  // spin a core.
  static constexpr double RECEIVE_RETRY_DELAY = 0.005;

  // Source of each snapshot's receive time [s]. Tests put a clock of their own
  // here; change it only before start().
  std::function<double()> _clock;
  // The receive and the wait of run(); sock.receive and the system's sleep
  // unless a test puts stand-ins here before start().
  std::function<bool(std::string& out, std::size_t max_bytes)> _receive;
  std::function<void(double seconds)> _sleep;
  // Snapshots published since construction; lets a test wait for the thread.
  std::atomic<unsigned long long> _published{0};

 private:
  bool _apply_line(std::string_view line);
};

}  // namespace tavrel
