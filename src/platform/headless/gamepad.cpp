#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/gamepad.h"
#include "platform/headless/headless.h"
#include "platform/headless/state.h"

namespace tavrel::platform {
namespace {

// The one headless pad. A read blocks until an event is queued, like a real
// reader waiting for the pad's state to change; a disconnected pad fails at once
// and makes no events.
struct Pad {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PadEvent> events;
  bool connected = true;
  bool present = true;
};

Pad& pad() {
  // Never destroyed: detached threads use it until the process ends.
  static Pad* p = new Pad;
  return *p;
}

constexpr int kPadId = 0;

}  // namespace

bool gamepad_reader_available() { return true; }

std::vector<GamepadInfo> list_gamepads() {
  Pad& p = pad();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.present) return {};
  return {GamepadInfo{kPadId, headless::kGamepadName}};
}

std::vector<PadEvent> read_gamepad(int id) {
  if (id != kPadId) throw std::runtime_error("no gamepad with id " + std::to_string(id));
  Pad& p = pad();
  std::unique_lock<std::mutex> lock(p.mutex);
  p.changed.wait(lock, [&p] { return !p.connected || !p.events.empty(); });
  if (!p.connected) throw std::runtime_error("gamepad disconnected");
  PadEvent event = std::move(p.events.front());
  p.events.pop_front();
  return {std::move(event)};  // one event per read, as the XInput reader gives
}

namespace headless {

void send_pad_event(std::string_view code, int state) {
  Pad& p = pad();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.connected) return;
    p.events.push_back(PadEvent{std::string(code), state});
  }
  p.changed.notify_all();
}

void set_pad_connected(bool connected) {
  Pad& p = pad();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.connected = connected;
    // An unplugged pad's pending changes are gone with it.
    if (!connected) p.events.clear();
  }
  p.changed.notify_all();
}

void set_pad_present(bool present) {
  Pad& p = pad();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.present = present;
}

namespace detail {
void reset_gamepad() {
  Pad& p = pad();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.events.clear();
    p.connected = true;
    p.present = true;
  }
  p.changed.notify_all();
}
}  // namespace detail

}  // namespace headless
}  // namespace tavrel::platform
