#include "input/joystick_monitor.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <thread>

#include "app/tavrel.h"
#include "platform/console.h"
#include "platform/os.h"

namespace tavrel {
namespace {

// Pause after a pass in which no pad answered, so unplugged pads cost no core.
constexpr double kFailedPassPause = 0.02;  // [s]

}  // namespace

bool JoystickMonitor::is_virtual_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("vjoy") != std::string::npos || name.find("virtual") != std::string::npos;
}

JoystickMonitor::JoystickMonitor(Tavrel& assist_) : assist(assist_) {
  if (!platform::gamepad_reader_available()) return;
  for (const auto& pad : platform::list_gamepads()) {
    if (!is_virtual_name(pad.name)) physical_gamepads.push_back(pad);
  }
  _last_read_ok.assign(physical_gamepads.size(), false);
}

void JoystickMonitor::start() {
  std::thread([this] { platform::raise_thread_priority(); run(); }).detach();
}

void JoystickMonitor::run() {
  if (!platform::gamepad_reader_available() || physical_gamepads.empty()) {
    platform::console_line("[WARN] 未找到物理搖桿，搖桿監控不可用");
    return;
  }
  for (;;) {
    if (!run_pass()) platform::sleep_seconds(kFailedPassPause);
  }
}

bool JoystickMonitor::run_pass() {
  bool any_ok = false;
  for (std::size_t i = 0; i < physical_gamepads.size(); ++i) {
    std::vector<platform::PadEvent> events;
    try {
      events = platform::read_gamepad(physical_gamepads[i].id);
    } catch (const std::exception&) {
      if (_last_read_ok[i]) {
        lx = 0.0;
        ly = 0.0;
        rx = 0.0;
      }
      _last_read_ok[i] = false;
      continue;
    }
    _last_read_ok[i] = true;
    any_ok = true;
    for (const auto& e : events) {
      if (e.code == "ABS_X") {
        lx = e.state / 32767.0;
      } else if (e.code == "ABS_Y") {
        ly = e.state / 32767.0;
      } else if (e.code == "ABS_RX") {
        rx = e.state / 32767.0;
      }
    }
  }
  // Each flag is tested right before the write it guards.
  if (!assist.cyclic_blocked.load()) assist.manual_cyclic_x.store(lx);
  if (!assist.cyclic_blocked.load()) assist.manual_cyclic_y.store(ly);
  if (!assist.rudder_blocked.load()) assist.manual_rudder.store(rx);
  return any_ok;
}

}  // namespace tavrel
