#pragma once
// Copies the pilot's gamepad sticks into the controller's raw stick values.
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gamepad.h"

namespace tavrel {

// Where the sticks are, paused or not: the end of a pause hands this to the
// raw stick values at once, since a pad left alone sends no event that would.
struct FollowedSticks {
  // Taken by the monitor over its writes of a pass, and by the end of a pause
  // over clearing the pause flags and taking the position: whichever comes
  // second leaves the newest position in the raw stick values.
  std::mutex lock;
  double cyclic_x = 0.0;  // guarded by lock
  double cyclic_y = 0.0;  // guarded by lock
  double rudder = 0.0;    // guarded by lock
  bool known = false;     // guarded by lock: the monitor has made a pass
};

// The controller's fields that the monitor touches, handed down by the app:
// the three raw stick values it writes, the two pause flags that hold them,
// and the followed position.
struct StickSink {
  std::atomic<double>& manual_cyclic_x;
  std::atomic<double>& manual_cyclic_y;
  std::atomic<double>& manual_rudder;
  const std::atomic<bool>& cyclic_blocked;
  const std::atomic<bool>& rudder_blocked;
  FollowedSticks& followed;
};

class JoystickMonitor {
 public:
  // Lists the reader's pads and keeps those whose names do not mark them as
  // virtual (our own output device must never be read back as pilot input).
  explicit JoystickMonitor(StickSink assist);

  // Starts the background thread running run(); it ends with the process.
  // Without a pad it only prints the warning and starts nothing.
  void start();
  void run();
  bool has_pads() const;

  // One pass: waits until any pad has news (at once when one has), applies
  // every pad's pending events in order, then writes the values the pause
  // allows.
  void run_pass();

  // Whether a pad's name marks it as virtual ("vjoy" or "virtual", any case).
  static bool is_virtual_name(std::string name);

  // The stick value of raw state `state` of stick axis `axis` (0 left stick
  // left/right, 1 its fore/aft, 2 right stick left/right) of pad `pad`, with
  // the dead zone taken out. A first reading of an axis (on any pad) that
  // still lies far enough off centre to count as the pilot flying gets one
  // warning per axis.
  double stick_value(std::size_t pad, std::size_t axis, int state);

  StickSink assist;
  std::vector<platform::GamepadInfo> physical_gamepads;
  double lx = 0.0;
  double ly = 0.0;
  double rx = 0.0;
  double deadzone = 0.0;  // STICK_DEADZONE, taken at construction

  // Per pad: whether its last read succeeded. A pad that stops answering has
  // the values it set last counted as centred once, so an unplugged pad
  // leaves no deflection (and takes none of another pad's).
  std::vector<bool> _last_read_ok;
  // Which pad (index into physical_gamepads) set lx, ly and rx last; -1 none.
  int _lx_pad = -1;
  int _ly_pad = -1;
  int _rx_pad = -1;
  std::vector<int> _ids;  // the reader's ids of physical_gamepads
  // Per pad and stick axis: read at least once. Per axis: warned of.
  std::vector<std::array<bool, 3>> _axis_read;
  std::array<bool, 3> _rest_warned{};
};

}  // namespace tavrel
