#include "platform/windows/pad_events.h"

#include <array>

namespace tavrel::platform::windows {
namespace {

int hat(std::uint16_t buttons, std::uint16_t negative, std::uint16_t positive) {
  return ((buttons & positive) != 0 ? 1 : 0) - ((buttons & negative) != 0 ? 1 : 0);
}

struct ButtonCode {
  std::uint16_t bit;
  const char* code;
};

// As the Linux driver for these pads names them.
constexpr std::array<ButtonCode, 10> kButtonCodes{{
    {pad_button::kA, "BTN_SOUTH"},
    {pad_button::kB, "BTN_EAST"},
    {pad_button::kX, "BTN_NORTH"},
    {pad_button::kY, "BTN_WEST"},
    {pad_button::kLeftShoulder, "BTN_TL"},
    {pad_button::kRightShoulder, "BTN_TR"},
    {pad_button::kBack, "BTN_SELECT"},
    {pad_button::kStart, "BTN_START"},
    {pad_button::kLeftThumb, "BTN_THUMBL"},
    {pad_button::kRightThumb, "BTN_THUMBR"},
}};

// The events from `before` to `after`; with `every`, also for the values
// that did not change.
std::vector<PadEvent> state_events(const PadState& before, const PadState& after, bool every) {
  std::vector<PadEvent> events;
  auto axis = [&events, every](const char* code, int old_value, int new_value) {
    if (every || old_value != new_value) events.push_back(PadEvent{code, new_value});
  };
  axis("ABS_X", before.thumb_lx, after.thumb_lx);
  axis("ABS_Y", before.thumb_ly, after.thumb_ly);
  axis("ABS_RX", before.thumb_rx, after.thumb_rx);
  axis("ABS_RY", before.thumb_ry, after.thumb_ry);
  axis("ABS_Z", before.left_trigger, after.left_trigger);
  axis("ABS_RZ", before.right_trigger, after.right_trigger);
  axis("ABS_HAT0X", hat(before.buttons, pad_button::kDpadLeft, pad_button::kDpadRight),
       hat(after.buttons, pad_button::kDpadLeft, pad_button::kDpadRight));
  axis("ABS_HAT0Y", hat(before.buttons, pad_button::kDpadUp, pad_button::kDpadDown),
       hat(after.buttons, pad_button::kDpadUp, pad_button::kDpadDown));
  for (const ButtonCode& b : kButtonCodes) {
    axis(b.code, (before.buttons & b.bit) != 0 ? 1 : 0, (after.buttons & b.bit) != 0 ? 1 : 0);
  }
  if (!events.empty()) events.push_back(PadEvent{"SYN_REPORT", 0});
  return events;
}

}  // namespace

std::vector<PadEvent> pad_state_events(const PadState& before, const PadState& after) {
  return state_events(before, after, false);
}

std::vector<PadEvent> pad_state_events(const PadState& state) { return state_events(state, state, true); }

}  // namespace tavrel::platform::windows
