#pragma once
// The gamepad reader's bookkeeping over XInput's state query: which slots had
// a pad at start, and how the slots' changing reports become events. The query
// and the pause between polls come from outside, so that the same code runs
// against XInput and against a scripted stand-in.
#include <array>
#include <deque>
#include <functional>
#include <vector>

#include "platform/gamepad.h"
#include "platform/windows/pad_events.h"
#include "platform/windows/win32.h"

namespace tavrel::platform::windows {

// XInput's answers: 0 for a report, this code for an empty slot, any other
// code for another failure.
inline constexpr unsigned long kPadNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED

class XInputReader {
 public:
  static constexpr int kSlots = 4;  // XInput serves controllers 0 to 3
  static constexpr const char* kPadName = "XInput Gamepad";
  // Asking a slot without a pad is slow, so a pad that was lost is asked again
  // only on every this many polls of the others: about 4 times a second at
  // the 2 ms pause.
  static constexpr int kLostSlotEvery = 125;

  using GetState = std::function<unsigned long(unsigned slot, PadReport* report)>;
  using Pause = std::function<void()>;

  XInputReader(GetState get_state, Pause pause);

  // Asks every slot once, on the first call only; later calls return the
  // same list.
  std::vector<GamepadInfo> list();

  // Polls the listed slots among `ids` in turn, with `pause` between rounds,
  // until one has unread events or a failure that no read has reported yet;
  // returns at once when one already has. Only listed slots are ever asked.
  void wait(const std::vector<int>& ids);

  // The unread events of pad `id`, oldest first, possibly none; it does not
  // poll. Throws std::runtime_error when the slot had no pad at start, or
  // when its last poll failed (the pad unplugged, for one). After a failure
  // the first events are the pad's whole state.
  std::vector<PadEvent> read(int id);

 private:
  struct Slot {
    bool listed = false;
    bool lost = false;            // the last poll failed
    bool failure_unread = false;  // lost, and no read has failed since
    unsigned long error = 0;      // the failed poll's answer
    int rounds_lost = 0;          // rounds since a lost slot was last asked
    PadReport last{};             // the report the events so far lead to
    std::deque<PadEvent> unread;
  };

  // Asks slot `id` once and queues what changed. Caller holds lock_.
  void poll(int id);
  bool has_news(int id) const;

  GetState get_state_;
  Pause pause_;
  // A Win32 lock, like the rest of the backend's threads: no winpthreads.
  SRWLOCK lock_ = SRWLOCK_INIT;
  bool listed_ = false;                // guarded by lock_
  std::vector<GamepadInfo> pads_;      // guarded by lock_; fixed once listed
  std::array<Slot, kSlots> slots_;     // guarded by lock_
};

}  // namespace tavrel::platform::windows
