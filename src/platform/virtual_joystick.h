#pragma once
// The virtual joystick that the simulator reads.
#include <memory>

namespace tavrel::platform {

// Axes by their HID usage on the Generic Desktop page.
enum class Axis : int { X = 0x30, Y = 0x31, Rz = 0x35 };

// "X", "Y" or "Rz".
const char* axis_name(Axis axis);

class VirtualJoystick {
 public:
  // Opens device number `device_id` for writing. Throws std::runtime_error
  // with a message that tells the pilot what to fix when it cannot.
  explicit VirtualJoystick(long long device_id);
  ~VirtualJoystick();
  VirtualJoystick(const VirtualJoystick&) = delete;
  VirtualJoystick& operator=(const VirtualJoystick&) = delete;

  // Sets one axis to `value` (0 to 32767). The result is not looked at: the
  // device keeps each axis at its last written value.
  void set_axis(Axis axis, int value);

  // Gives the device back to the driver, for the end of the program: the
  // driver keeps every axis where it was last set. No set_axis after it.
  void release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::platform
