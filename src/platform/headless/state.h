#pragma once
// Shared state of the headless backend's facilities (internal).
#include "platform/virtual_joystick.h"

namespace tavrel::platform::headless::detail {

void record_axis(Axis axis, int value);
void reset_axes();
void reset_keyboard();
void reset_gamepad();
void reset_tone();

}  // namespace tavrel::platform::headless::detail
