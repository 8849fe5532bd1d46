#include "input/joystick_monitor.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/os.h"

namespace tavrel {
namespace {

void warn_no_pads() { platform::console_line("[WARN] 未找到物理搖桿，搖桿監控不可用"); }

}  // namespace

bool JoystickMonitor::is_virtual_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.find("vjoy") != std::string::npos || name.find("virtual") != std::string::npos;
}

JoystickMonitor::JoystickMonitor(StickSink assist_) : assist(assist_) {
  if (!platform::gamepad_reader_available()) return;
  for (const auto& pad : platform::list_gamepads()) {
    if (!is_virtual_name(pad.name)) physical_gamepads.push_back(pad);
  }
  _last_read_ok.assign(physical_gamepads.size(), false);
  for (const auto& pad : physical_gamepads) _ids.push_back(pad.id);
}

bool JoystickMonitor::has_pads() const {
  return platform::gamepad_reader_available() && !physical_gamepads.empty();
}

void JoystickMonitor::start() {
  // Without pads no thread starts at all. A thread that returns at once can
  // end before it is detached; with MinGW's thread library that hands its
  // per-thread record back while the exit still uses it, and the next thread
  // started gets a broken one.
  if (!has_pads()) {
    warn_no_pads();
    return;
  }
  std::thread([this] { platform::raise_thread_priority(); run(); }).detach();
}

void JoystickMonitor::run() {
  if (!has_pads()) {
    warn_no_pads();
    return;
  }
  // The reader's wait paces the passes; a pad that keeps failing wakes it
  // only once, so unplugged pads cost no core.
  for (;;) run_pass();
}

void JoystickMonitor::run_pass() {
  platform::wait_gamepads(_ids);
  for (std::size_t i = 0; i < physical_gamepads.size(); ++i) {
    const int pad = static_cast<int>(i);
    std::vector<platform::PadEvent> events;
    try {
      events = platform::read_gamepad(physical_gamepads[i].id);
    } catch (const std::exception&) {
      if (_last_read_ok[i]) {
        const auto centre = [pad](double& value, int& set_by) {
          if (set_by != pad) return;
          value = 0.0;
          set_by = -1;
        };
        centre(lx, _lx_pad);
        centre(ly, _ly_pad);
        centre(rx, _rx_pad);
      }
      _last_read_ok[i] = false;
      continue;
    }
    _last_read_ok[i] = true;
    for (const auto& e : events) {
      if (e.code == "ABS_X") {
        lx = e.state / 32767.0;
        _lx_pad = pad;
      } else if (e.code == "ABS_Y") {
        ly = e.state / 32767.0;
        _ly_pad = pad;
      } else if (e.code == "ABS_RX") {
        rx = e.state / 32767.0;
        _rx_pad = pad;
      }
    }
  }
  std::lock_guard<std::mutex> guard(assist.followed.lock);
  assist.followed.cyclic_x = lx;
  assist.followed.cyclic_y = ly;
  assist.followed.rudder = rx;
  assist.followed.known = true;
  // Each flag is tested right before the write it guards.
  if (!assist.cyclic_blocked.load()) assist.manual_cyclic_x.store(lx);
  if (!assist.cyclic_blocked.load()) assist.manual_cyclic_y.store(ly);
  if (!assist.rudder_blocked.load()) assist.manual_rudder.store(rx);
}

}  // namespace tavrel
