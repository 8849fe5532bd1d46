#include "platform/windows/xinput_reader.h"

#include <stdexcept>
#include <string>

namespace tavrel::platform::windows {

XInputReader::XInputReader(GetState get_state, Pause pause)
    : get_state_(std::move(get_state)), pause_(std::move(pause)) {}

std::vector<GamepadInfo> XInputReader::list() {
  std::call_once(listed_, [this] {
    for (int i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[static_cast<std::size_t>(i)];
      std::lock_guard<std::mutex> lock(slot.mutex);
      // Changes count from here on: a stick already off centre makes no
      // event until it moves.
      if (get_state_(static_cast<unsigned>(i), &slot.last) == 0) {
        slot.listed = true;
        pads_.push_back(GamepadInfo{i, kPadName});
      }
    }
  });
  return pads_;
}

std::vector<PadEvent> XInputReader::read(int id) {
  if (id < 0 || id >= kSlots || !slots_[static_cast<std::size_t>(id)].listed) {
    throw std::runtime_error("gamepad " + std::to_string(id) + " was not present at start");
  }
  Slot& slot = slots_[static_cast<std::size_t>(id)];
  std::lock_guard<std::mutex> lock(slot.mutex);
  // Only this pad's slot is polled: asking an empty slot is slow.
  for (;;) {
    if (!slot.unread.empty()) {
      PadEvent event = slot.unread.front();
      slot.unread.pop_front();
      return {event};
    }
    PadReport now{};
    const unsigned long rc = get_state_(static_cast<unsigned>(id), &now);
    if (rc != 0) {
      slot.lost = true;
      throw std::runtime_error("gamepad " + std::to_string(id) +
                               (rc == kPadNotConnected ? std::string(" is not connected")
                                                       : ": XInput error " + std::to_string(rc)));
    }
    // A pad plugged in again counts its packets afresh, so after a loss the
    // state is compared whatever the packet number.
    if (now.packet != slot.last.packet || slot.lost) {
      for (PadEvent& e : pad_state_events(slot.last.pad, now.pad)) slot.unread.push_back(std::move(e));
      slot.last = now;
      slot.lost = false;
    }
    if (slot.unread.empty()) pause_();
  }
}

}  // namespace tavrel::platform::windows
