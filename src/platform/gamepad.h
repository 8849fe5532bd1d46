#pragma once
// The gamepad reader: pads present at start, and their state changes as events
// named after the Linux input event codes ("ABS_X", "ABS_Y", "ABS_RX", ...).
#include <string>
#include <vector>

namespace tavrel::platform {

struct PadEvent {
  std::string code;
  int state;
};

struct GamepadInfo {
  int id;            // handle for read_gamepad
  std::string name;  // product name, possibly empty
};

// False when no reader could be loaded on this machine.
bool gamepad_reader_available();

// The pads known when the reader was first asked; the list never changes.
std::vector<GamepadInfo> list_gamepads();

// Waits, without time limit, until pad `id` has at least one unread event and
// returns the ready events, oldest first. Throws std::runtime_error at once
// when the pad is not connected (or on any other error of the reader).
std::vector<PadEvent> read_gamepad(int id);

}  // namespace tavrel::platform
