#include "telemetry/dcs_telemetry.h"

#include <cmath>
#include <thread>
#include <utility>

#include "platform/json_reader.h"
#include "platform/os.h"
#include "telemetry/text_lines.h"

namespace tavrel {
namespace {

std::shared_ptr<const TelemetrySnapshot> initial_snapshot() {
  TelemetrySnapshot s;
  s.t = platform::monotonic_now();
  return std::make_shared<const TelemetrySnapshot>(s);
}

}  // namespace

DcsTelemetry::DcsTelemetry(const std::string& host_, long long port_)
    : host(host_),
      port(port_),
      sock(host_, port_),
      latest(initial_snapshot()),
      _clock(&platform::monotonic_now),
      _receive([this](std::string& out, std::size_t max_bytes) { return sock.receive(out, max_bytes); }),
      _sleep(&platform::sleep_seconds) {}

void DcsTelemetry::start() {
  std::thread([this] { run(); }).detach();
}

void DcsTelemetry::run() {
  std::string datagram;
  for (;;) {
    bool received = false;
    try {
      received = _receive(datagram, UDP_BUF);
      if (received) handle_datagram(datagram);
    } catch (...) {
      // Whatever went wrong cost this datagram only; the flight state must keep coming.
    }
    if (!received) _sleep(RECEIVE_RETRY_DELAY);
  }
}

void DcsTelemetry::handle_datagram(std::string_view bytes) {
  // The socket already refuses longer datagrams; a caller handing bytes in
  // directly gets the same rule.
  if (bytes.size() > UDP_BUF) return;
  // Only a datagram with bytes that are not UTF-8 is copied, to drop them.
  std::string cleaned;
  std::string_view text = bytes;
  if (!is_valid_utf8(bytes)) {
    cleaned = drop_invalid_utf8(bytes);
    text = cleaned;
  }
  std::size_t pos = 0;
  std::string_view line;
  while (next_line(text, pos, line)) {
    if (!line.empty()) _apply_line(line);
  }
}

std::optional<TelemetryLine> DcsTelemetry::_parse_line(std::string_view line) {
  constexpr auto kFields = TelemetrySnapshot::flight_fields();
  platform::JsonReader reader(line);
  if (!reader.root_is_object()) return std::nullopt;
  TelemetryLine obj;
  std::array<bool, kFields.size()> bad{};
  platform::JsonMember member;
  while (reader.next(member)) {
    std::size_t k = 0;
    while (k < kFields.size() && kFields[k].first != member.name) ++k;
    if (k == kFields.size()) continue;  // "t" and every other name play no part
    obj.present[k] = true;
    // Not a number, not finite, or beyond the bound: the control laws must
    // never see it. The comparison is false for NaN too.
    const double value = member.kind == platform::JsonKind::Number ? member.number_value() : 0.0;
    bad[k] = member.kind != platform::JsonKind::Number || !(std::fabs(value) <= FLIGHT_VALUE_BOUND);
    obj.values[k] = value;
  }
  if (!reader.valid()) return std::nullopt;
  for (const bool b : bad) {
    if (b) return std::nullopt;
  }
  return obj;
}

TelemetrySnapshot DcsTelemetry::_fill_defaults(const TelemetryLine& obj) const {
  constexpr auto kFields = TelemetrySnapshot::flight_fields();
  TelemetrySnapshot next = *latest.load();
  for (std::size_t k = 0; k < kFields.size(); ++k) {
    if (obj.present[k]) next.*kFields[k].second = obj.values[k];
  }
  return next;
}

bool DcsTelemetry::_apply_line(std::string_view line) {
  const std::optional<TelemetryLine> obj = _parse_line(line);
  if (!obj) return false;
  TelemetrySnapshot next = _fill_defaults(*obj);
  next.t = _clock();
  latest.store(std::make_shared<const TelemetrySnapshot>(next));
  _published.fetch_add(1);
  return true;
}

}  // namespace tavrel
