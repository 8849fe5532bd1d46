// Datagrams of any bytes through the receiver's datagram path. Nothing may
// crash, and every snapshot it publishes holds finite flight values within
// the bound.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string_view>

#include "telemetry/dcs_telemetry.h"

namespace {

using tavrel::DcsTelemetry;
using tavrel::TelemetrySnapshot;

void check(const TelemetrySnapshot& s) {
  for (const auto& [key, member] : TelemetrySnapshot::flight_fields()) {
    const double v = s.*member;
    if (!std::isfinite(v) || std::fabs(v) > DcsTelemetry::FLIGHT_VALUE_BOUND) {
      std::fprintf(stderr, "published %.*s = %g\n", static_cast<int>(key.size()), key.data(), v);
      std::abort();
    }
  }
}

DcsTelemetry& receiver() {
  static DcsTelemetry* const rx = [] {
    auto* r = new DcsTelemetry("127.0.0.1", 0);
    // The clock is read once for each line about to be published, while
    // `latest` still holds the snapshot published before it: so every
    // snapshot but a datagram's last is checked here, and the last after it.
    r->_clock = [r] {
      check(*r->latest.load());
      return 0.0;
    };
    return r;
  }();
  return *rx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DcsTelemetry& rx = receiver();
  // Each input starts from the initial snapshot, so a finding replays alone.
  rx.latest.store(std::make_shared<const TelemetrySnapshot>());
  const auto published = rx._published.load();
  rx.handle_datagram(std::string_view(reinterpret_cast<const char*>(data), size));
  check(*rx.latest.load());
  if (size > DcsTelemetry::UDP_BUF && rx._published.load() != published) std::abort();
  return 0;
}
