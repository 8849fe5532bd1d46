#include "telemetry/dcs_telemetry.h"

#include <cmath>
#include <thread>
#include <utility>

#include "platform/os.h"
#include "telemetry/text_lines.h"

namespace tavrel {
namespace {

std::shared_ptr<const TelemetrySnapshot> initial_snapshot() {
  TelemetrySnapshot s;
  s.t = platform::wall_clock_now();
  return std::make_shared<const TelemetrySnapshot>(s);
}

}  // namespace

DcsTelemetry::DcsTelemetry(const std::string& host_, long long port_)
    : host(host_),
      port(port_),
      sock(host_, port_),
      latest(initial_snapshot()),
      _clock(&platform::wall_clock_now) {}

void DcsTelemetry::start() {
  std::thread([this] { run(); }).detach();
}

void DcsTelemetry::run() {
  std::string datagram;
  for (;;) {
    try {
      if (sock.receive(datagram, UDP_BUF)) handle_datagram(datagram);
    } catch (...) {
      // Whatever went wrong cost this datagram only; the flight state must keep coming.
    }
  }
}

void DcsTelemetry::handle_datagram(std::string_view bytes) {
  // The socket already refuses longer datagrams; a caller handing bytes in
  // directly gets the same rule.
  if (bytes.size() > UDP_BUF) return;
  const std::string text = drop_invalid_utf8(bytes);
  for (const std::string_view line : split_lines(text)) {
    if (line.empty()) continue;
    _apply_line(line);
  }
}

std::optional<TelemetrySnapshot> DcsTelemetry::_fill_defaults(const nlohmann::json& obj) const {
  TelemetrySnapshot next = *latest.load();
  for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
    const auto it = obj.find(key);
    if (it == obj.end()) continue;
    // Booleans are not numbers here, and the control laws must never see a
    // NaN or an infinity.
    if (!it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    next.*member = value;
  }
  return next;
}

bool DcsTelemetry::_apply_line(std::string_view line) {
  // The JSON reader would quietly pass over a byte-order mark, and would take
  // a NUL byte for the end of the text and ignore whatever follows it.
  if (line.starts_with("\xEF\xBB\xBF")) return false;
  if (line.find('\0') != std::string_view::npos) return false;
  const nlohmann::json obj = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!obj.is_object()) return false;  // also a line that is not JSON at all
  std::optional<TelemetrySnapshot> next = _fill_defaults(obj);
  if (!next) return false;
  next->t = _clock();
  latest.store(std::make_shared<const TelemetrySnapshot>(*next));
  _published.fetch_add(1);
  return true;
}

}  // namespace tavrel
