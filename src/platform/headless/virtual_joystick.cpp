#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/console.h"
#include "platform/headless/headless.h"
#include "platform/headless/state.h"
#include "platform/virtual_joystick.h"

namespace tavrel::platform {

const char* axis_name(Axis axis) {
  switch (axis) {
    case Axis::X: return "X";
    case Axis::Y: return "Y";
    case Axis::Rz: return "Rz";
  }
  return "?";
}

struct VirtualJoystick::Impl {
  long long device_id;
};

VirtualJoystick::VirtualJoystick(long long device_id) : impl_(std::make_unique<Impl>(Impl{device_id})) {
  // Devices 1 to 16 exist, as on a driver with every device configured.
  if (device_id < 1 || device_id > 16) {
    throw std::runtime_error("virtual joystick device " + std::to_string(device_id) +
                             " does not exist; set VJOY_DEVICE_ID in config.json to a device from 1 to 16");
  }
}

VirtualJoystick::~VirtualJoystick() = default;

void VirtualJoystick::release() { console_line("@release " + std::to_string(impl_->device_id)); }

void VirtualJoystick::set_axis(Axis axis, int value) {
  console_line(std::string("@axis ") + axis_name(axis) + " " + std::to_string(value), LineKind::Report);
  headless::detail::record_axis(axis, value);
}

}  // namespace tavrel::platform

namespace tavrel::platform::headless {
namespace {

struct AxisRecord {
  std::mutex mutex;
  std::array<int, 3> last{-1, -1, -1};
  AxisListener listener;
};

AxisRecord& axis_record() {
  // Never destroyed: detached threads use it until the process ends.
  static AxisRecord* r = new AxisRecord;
  return *r;
}

std::size_t slot(Axis axis) {
  switch (axis) {
    case Axis::X: return 0;
    case Axis::Y: return 1;
    case Axis::Rz: return 2;
  }
  return 0;
}

}  // namespace

void set_axis_listener(AxisListener listener) {
  std::lock_guard<std::mutex> lock(axis_record().mutex);
  axis_record().listener = std::move(listener);
}

int last_axis_value(Axis axis) {
  std::lock_guard<std::mutex> lock(axis_record().mutex);
  return axis_record().last[slot(axis)];
}

namespace detail {

void record_axis(Axis axis, int value) {
  AxisListener listener;
  {
    std::lock_guard<std::mutex> lock(axis_record().mutex);
    axis_record().last[slot(axis)] = value;
    listener = axis_record().listener;
  }
  if (listener) listener(axis, value);
}

void reset_axes() {
  std::lock_guard<std::mutex> lock(axis_record().mutex);
  axis_record().last = {-1, -1, -1};
  axis_record().listener = nullptr;
}

}  // namespace detail
}  // namespace tavrel::platform::headless
