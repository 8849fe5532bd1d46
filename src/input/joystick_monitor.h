#pragma once
// Copies the pilot's gamepad sticks into the controller's raw stick values.
#include <string>
#include <vector>

#include "platform/gamepad.h"

namespace tavrel {

class Tavrel;

class JoystickMonitor {
 public:
  // Lists the reader's pads and keeps those whose names do not mark them as
  // virtual (our own output device must never be read back as pilot input).
  explicit JoystickMonitor(Tavrel& assist);

  // Starts the background thread running run(); it ends with the process.
  void start();
  void run();

  // One pass: reads every pad once, then writes the values the pause allows.
  // Returns false when every read failed.
  bool run_pass();

  // Whether a pad's name marks it as virtual ("vjoy" or "virtual", any case).
  static bool is_virtual_name(std::string name);

  Tavrel& assist;
  std::vector<platform::GamepadInfo> physical_gamepads;
  double lx = 0.0;
  double ly = 0.0;
  double rx = 0.0;

  // Per pad: whether its last read succeeded. A pad that stops answering has
  // its sticks counted as centred once, so an unplugged pad leaves no deflection.
  std::vector<bool> _last_read_ok;
};

}  // namespace tavrel
