#include "platform/linux/sdl_pads.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/linux/sdl_setup.h"
#include "platform/linux/uinput_joystick.h"

namespace tavrel::platform::linux_backend {
namespace {

struct ButtonCode {
  SDL_GameControllerButton button;
  const char* code;
};

// As the Windows reader names XInput's buttons.
constexpr std::array<ButtonCode, 10> kPadButtonCodes{{
    {SDL_CONTROLLER_BUTTON_A, "BTN_SOUTH"},
    {SDL_CONTROLLER_BUTTON_B, "BTN_EAST"},
    {SDL_CONTROLLER_BUTTON_X, "BTN_NORTH"},
    {SDL_CONTROLLER_BUTTON_Y, "BTN_WEST"},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "BTN_TL"},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "BTN_TR"},
    {SDL_CONTROLLER_BUTTON_BACK, "BTN_SELECT"},
    {SDL_CONTROLLER_BUTTON_START, "BTN_START"},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, "BTN_THUMBL"},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "BTN_THUMBR"},
}};

// SDL's fore/aft axes grow towards the pilot, XInput's away from him. The
// bitwise complement maps SDL's range onto XInput's whole, as Wine does for
// XInput games.
int forward_positive(Sint16 sdl_value) { return -static_cast<int>(sdl_value) - 1; }

// SDL's triggers run 0 to 32767, XInput's 0 to 255.
int trigger(Sint16 sdl_value) { return std::clamp(static_cast<int>(sdl_value), 0, 32767) * 255 / 32767; }

bool is_own_joystick(int index) {
  return SDL_JoystickGetDeviceVendor(index) == kJoystickVendor &&
         SDL_JoystickGetDeviceProduct(index) == kJoystickProduct;
}

}  // namespace

PadState read_pad_state(SDL_GameController* c) {
  auto button = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0 ? 1 : 0; };
  PadState s;
  s.values[0] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  s.values[1] = forward_positive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
  s.values[2] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  s.values[3] = forward_positive(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
  s.values[4] = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  s.values[5] = trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  s.values[6] = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) - button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  s.values[7] = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN) - button(SDL_CONTROLLER_BUTTON_DPAD_UP);
  unsigned bits = 0;
  for (std::size_t i = 0; i < kPadButtonCodes.size(); ++i) {
    if (button(kPadButtonCodes[i].button) != 0) bits |= 1u << i;
  }
  s.buttons = bits;
  return s;
}

std::vector<PadEvent> pad_state_events(const PadState& before, const PadState& after, bool every) {
  std::vector<PadEvent> events;
  for (std::size_t i = 0; i < kPadAxisCodes.size(); ++i) {
    if (every || before.values[i] != after.values[i]) events.push_back(PadEvent{kPadAxisCodes[i], after.values[i]});
  }
  for (std::size_t i = 0; i < kPadButtonCodes.size(); ++i) {
    const int old_value = (before.buttons >> i) & 1u;
    const int new_value = (after.buttons >> i) & 1u;
    if (every || old_value != new_value) events.push_back(PadEvent{kPadButtonCodes[i].code, new_value});
  }
  if (!events.empty()) events.push_back(PadEvent{"SYN_REPORT", 0});
  return events;
}

SdlPadReader::SdlPadReader(Pause pause) : pause_(std::move(pause)) {}

SdlPadReader::~SdlPadReader() {
  std::lock_guard<std::mutex> guard(lock_);
  for (Pad& pad : pads_) {
    if (pad.controller != nullptr) SDL_GameControllerClose(pad.controller);
  }
}

bool SdlPadReader::available() {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_ < 0) {
    std::string error;
    started_ = start_sdl(SDL_INIT_GAMECONTROLLER, error) ? 1 : 0;
    if (started_ == 1) {
      // Nobody takes SDL's events: the states are read after each update.
      SDL_JoystickEventState(SDL_IGNORE);
      SDL_GameControllerEventState(SDL_IGNORE);
    }
  }
  return started_ == 1;
}

std::vector<GamepadInfo> SdlPadReader::list() {
  if (!available()) return {};
  std::lock_guard<std::mutex> guard(lock_);
  if (!listed_) {
    SDL_GameControllerUpdate();
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
      if (!SDL_IsGameController(index) || is_own_joystick(index)) continue;
      SDL_GameController* controller = SDL_GameControllerOpen(index);
      if (controller == nullptr) continue;
      Pad pad;
      pad.controller = controller;
      pad.guid = SDL_JoystickGetDeviceGUID(index);
      // Changes count from here on, as on Windows.
      pad.last = read_pad_state(controller);
      const char* name = SDL_GameControllerName(controller);
      info_.push_back(GamepadInfo{static_cast<int>(pads_.size()), name != nullptr ? name : ""});
      pads_.push_back(std::move(pad));
    }
    listed_ = true;
  }
  return info_;
}

bool SdlPadReader::listed(int id) const { return id >= 0 && id < static_cast<int>(pads_.size()); }

bool SdlPadReader::has_news(const std::vector<int>& ids) const {
  return std::any_of(ids.begin(), ids.end(), [this](int id) {
    const Pad& pad = pads_[static_cast<std::size_t>(id)];
    return !pad.unread.empty() || pad.failure_unread;
  });
}

void SdlPadReader::look_for(Pad& pad) {
  if (++pad.rounds_lost < kLostPadEvery) return;
  pad.rounds_lost = 0;
  for (int index = 0; index < SDL_NumJoysticks(); ++index) {
    if (!SDL_IsGameController(index) || is_own_joystick(index)) continue;
    const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(index);
    if (std::memcmp(&pad.guid, &guid, sizeof guid) != 0) continue;
    // Not a second pad of the same model that is still being read.
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    const bool taken = std::any_of(pads_.begin(), pads_.end(), [instance](const Pad& other) {
      return other.controller != nullptr &&
             SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(other.controller)) == instance;
    });
    if (taken) continue;
    pad.controller = SDL_GameControllerOpen(index);
    if (pad.controller == nullptr) continue;
    // Back, perhaps with its sticks held where they were: the whole state.
    pad.last = read_pad_state(pad.controller);
    pad.unread.clear();
    for (PadEvent& e : pad_state_events(pad.last, pad.last, true)) pad.unread.push_back(std::move(e));
    pad.failure_unread = false;
    return;
  }
}

void SdlPadReader::poll() {
  SDL_GameControllerUpdate();
  for (Pad& pad : pads_) {
    if (pad.controller != nullptr && !SDL_GameControllerGetAttached(pad.controller)) {
      SDL_GameControllerClose(pad.controller);
      pad.controller = nullptr;
      pad.failure_unread = true;
      pad.rounds_lost = 0;
      pad.unread.clear();  // the changes of a pad that is gone go with it
    }
    if (pad.controller == nullptr) {
      look_for(pad);
      continue;
    }
    const PadState now = read_pad_state(pad.controller);
    for (PadEvent& e : pad_state_events(pad.last, now, false)) pad.unread.push_back(std::move(e));
    pad.last = now;
  }
}

void SdlPadReader::wait(const std::vector<int>& ids) {
  if (!available()) return;
  std::unique_lock<std::mutex> lock(lock_);
  std::vector<int> mine;
  for (int id : ids) {
    if (listed(id)) mine.push_back(id);
  }
  if (mine.empty()) return;
  for (;;) {
    if (has_news(mine)) return;
    poll();
    if (has_news(mine)) return;
    lock.unlock();
    pause_();
    lock.lock();
  }
}

std::vector<PadEvent> SdlPadReader::read(int id) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!listed(id)) throw std::runtime_error("gamepad " + std::to_string(id) + " was not present at start");
  Pad& pad = pads_[static_cast<std::size_t>(id)];
  if (pad.controller == nullptr) {
    pad.failure_unread = false;
    throw std::runtime_error("gamepad " + std::to_string(id) + " is not connected");
  }
  std::vector<PadEvent> events(pad.unread.begin(), pad.unread.end());
  pad.unread.clear();
  return events;
}

}  // namespace tavrel::platform::linux_backend
