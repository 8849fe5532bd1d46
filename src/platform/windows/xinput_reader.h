#pragma once
// The gamepad reader's bookkeeping over XInput's state query: which slots had
// a pad at start, and how a slot's changing reports become one event per read.
// The query and the pause between polls come from outside, so that the same
// code runs against XInput and against a scripted stand-in.
#include <array>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/gamepad.h"
#include "platform/windows/pad_events.h"

namespace tavrel::platform::windows {

// XInput's answers: 0 for a report, this code for an empty slot, any other
// code for another failure.
inline constexpr unsigned long kPadNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

class XInputReader {
 public:
  static constexpr int kSlots = 4;  // XInput serves controllers 0 to 3
  static constexpr const char* kPadName = "XInput Gamepad";

  using GetState = std::function<unsigned long(unsigned slot, PadReport* report)>;
  using Pause = std::function<void()>;

  XInputReader(GetState get_state, Pause pause);

  // Asks every slot once, on the first call only; later calls return the
  // same list.
  std::vector<GamepadInfo> list();

  // One event of pad `id`: an unread one if there is one, otherwise it polls
  // that slot, with `pause` between polls, until its report changes. Throws
  // std::runtime_error at once when the slot had no pad at start, or when the
  // query fails (the pad unplugged, for one).
  std::vector<PadEvent> read(int id);

 private:
  struct Slot {
    std::mutex mutex;
    bool listed = false;
    bool lost = false;             // the last poll failed; guarded by mutex
    PadReport last{};              // the report the events so far lead to; guarded by mutex
    std::deque<PadEvent> unread;   // guarded by mutex
  };

  GetState get_state_;
  Pause pause_;
  std::once_flag listed_;
  std::vector<GamepadInfo> pads_;  // fixed once listed_ has run
  std::array<Slot, kSlots> slots_;
};

}  // namespace tavrel::platform::windows
