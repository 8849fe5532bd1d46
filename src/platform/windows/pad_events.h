#pragma once
// A gamepad's state as XInput reports it, and the events that a change of it
// makes, named after the Linux input event codes.
#include <cstdint>
#include <vector>

#include "platform/gamepad.h"

namespace tavrel::platform::windows {

// Same layout as the XInput gamepad report.
struct PadState {
  std::uint16_t buttons = 0;
  std::uint8_t left_trigger = 0;
  std::uint8_t right_trigger = 0;
  std::int16_t thumb_lx = 0;
  std::int16_t thumb_ly = 0;
  std::int16_t thumb_rx = 0;
  std::int16_t thumb_ry = 0;
};

// Same layout as the XInput state: the packet number changes whenever the
// report does.
struct PadReport {
  std::uint32_t packet = 0;
  PadState pad;
};

// Button bits of the report.
namespace pad_button {
inline constexpr std::uint16_t kDpadUp = 0x0001;
inline constexpr std::uint16_t kDpadDown = 0x0002;
inline constexpr std::uint16_t kDpadLeft = 0x0004;
inline constexpr std::uint16_t kDpadRight = 0x0008;
inline constexpr std::uint16_t kStart = 0x0010;
inline constexpr std::uint16_t kBack = 0x0020;
inline constexpr std::uint16_t kLeftThumb = 0x0040;
inline constexpr std::uint16_t kRightThumb = 0x0080;
inline constexpr std::uint16_t kLeftShoulder = 0x0100;
inline constexpr std::uint16_t kRightShoulder = 0x0200;
inline constexpr std::uint16_t kA = 0x1000;
inline constexpr std::uint16_t kB = 0x2000;
inline constexpr std::uint16_t kX = 0x4000;
inline constexpr std::uint16_t kY = 0x8000;
}  // namespace pad_button

// The events that lead from `before` to `after`, in a fixed order: the sticks
// ("ABS_X", "ABS_Y", "ABS_RX", "ABS_RY", raw values), the triggers ("ABS_Z",
// "ABS_RZ", 0 to 255), the direction pad ("ABS_HAT0X", "ABS_HAT0Y", -1 to +1,
// negative left and up), the buttons ("BTN_SOUTH" for A and so on, 1 down,
// 0 up), then one "SYN_REPORT" with 0. No change, no events.
std::vector<PadEvent> pad_state_events(const PadState& before, const PadState& after);

// Every value of `state` as an event, in the same order, then "SYN_REPORT":
// the whole state of a pad whose earlier state is not known.
std::vector<PadEvent> pad_state_events(const PadState& state);

}  // namespace tavrel::platform::windows
