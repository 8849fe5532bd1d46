#include "platform/virtual_joystick.h"

#include "platform/windows/vjoy_library.h"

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
  windows::VjoyLibrary library;
  unsigned id;
};

// The library stays loaded and the device acquired until the process ends:
// the driver holds each axis at its last value for the simulator.
VirtualJoystick::VirtualJoystick(long long device_id)
    : impl_(std::make_unique<Impl>(Impl{windows::VjoyLibrary(windows::vjoy_library_candidates()), 0})) {
  impl_->library.open_device(device_id);
  impl_->id = static_cast<unsigned>(device_id);
}

VirtualJoystick::~VirtualJoystick() = default;

void VirtualJoystick::set_axis(Axis axis, int value) {
  impl_->library.set_axis(impl_->id, static_cast<unsigned>(axis), value);
}

void VirtualJoystick::release() { impl_->library.relinquish(impl_->id); }

}  // namespace tavrel::platform
