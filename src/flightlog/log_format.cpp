#include "flightlog/log_format.h"

namespace tavrel::flightlog {
namespace {

void optional_number(std::string& out, const std::optional<double>& v) {
  if (v) append_rounded(out, *v);
  out += ',';
}

}  // namespace

std::string header_row() {
  std::string out;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (i) out += ',';
    out += kColumns[i];
  }
  out += '\n';
  return out;
}

void append_tick_row(std::string& out, const TickRecord& r) {
  out += "tick,";
  out += std::to_string(r.tick);
  out += ',';
  append_number(out, r.t);
  out += ',';
  append_rounded(out, r.dt);
  out += ',';
  append_number(out, r.snapshot.t);
  out += ',';
  append_rounded(out, r.t - r.snapshot.t);
  out += ',';
  for (const auto& [name, member] : TelemetrySnapshot::flight_fields()) {
    append_number(out, r.snapshot.*member);
    out += ',';
  }
  for (double v : r.raw) {
    append_number(out, v);
    out += ',';
  }
  for (double v : r.shaped) {
    append_rounded(out, v);
    out += ',';
  }
  out += static_cast<char>('0' + (r.cyclic_mode >= 0 && r.cyclic_mode <= 2 ? r.cyclic_mode : 0));
  out += r.rudder_enabled ? ",1" : ",0";
  out += r.hovering ? ",1" : ",0";
  out += r.paused ? ",1" : ",0";
  out += r.stale ? ",1," : ",0,";
  for (const auto& v : r.outputs) optional_number(out, v);
  optional_number(out, r.target_yaw);
  optional_number(out, r.target_pitch);
  for (int v : r.written) {
    if (v >= 0) out += std::to_string(v);
    out += ',';
  }
  out += std::to_string(r.draw_count);
  out += ",,\n";
}

void append_event_row(std::string& out, long long tick, std::optional<double> t, std::string_view kind,
                      std::string_view text) {
  out += "event,";
  out += std::to_string(tick);
  out += ',';
  if (t) append_number(out, *t);
  // Every tick column stays empty.
  out.append(static_cast<std::size_t>(kEvent - kT), ',');
  out += kind;
  out += ",\"";
  for (char c : text) {
    if (c == '"') out += '"';
    if (c == '\n' || c == '\r') c = ' ';
    out += c;
  }
  out += "\"\n";
}

}  // namespace tavrel::flightlog
