#include "platform/virtual_joystick.h"

#include <linux/input.h>

#include "platform/linux/uinput_joystick.h"

namespace tavrel::platform {

const char* axis_name(Axis axis) {
  switch (axis) {
    case Axis::X:
      return "X";
    case Axis::Y:
      return "Y";
    case Axis::Rz:
      return "Rz";
  }
  return "?";
}

struct VirtualJoystick::Impl {
  linux_backend::UinputJoystick device;
};

// There is one uinput joystick, whatever the device number: the number
// chooses among vJoy's devices on Windows and means nothing here.
VirtualJoystick::VirtualJoystick(long long /*device_id*/) : impl_(std::make_unique<Impl>()) {}

VirtualJoystick::~VirtualJoystick() = default;

void VirtualJoystick::release() { impl_->device.release(); }

void VirtualJoystick::set_axis(Axis axis, int value) {
  switch (axis) {
    case Axis::X:
      impl_->device.set_axis(ABS_X, value);
      break;
    case Axis::Y:
      impl_->device.set_axis(ABS_Y, value);
      break;
    case Axis::Rz:
      // The output path writes X, Y, Rz in that order: Rz ends the tick's
      // report, so the simulator gets one report per tick.
      impl_->device.set_axis(ABS_RZ, value);
      impl_->device.end_report();
      break;
  }
}

}  // namespace tavrel::platform
