#include "platform/windows/key_router.h"

#include <algorithm>

namespace tavrel::platform::windows {

void KeyRouter::add_hook(const std::string& name, const KeyName& key, KeyEventHandler handler) {
  routes_.push_back(Route{name, key.codes, std::move(handler), nullptr});
}

void KeyRouter::add_hotkey(const KeyName& key, HotkeyHandler handler) {
  routes_.push_back(Route{key.name, key.codes, nullptr, std::move(handler)});
}

bool KeyRouter::held(const Route& route) const {
  return std::any_of(route.codes.begin(), route.codes.end(), [this](int code) {
    return code >= 0 && code < static_cast<int>(down_.size()) && down_[static_cast<std::size_t>(code)];
  });
}

bool KeyRouter::held_besides(const Route& route, int vk) const {
  return std::any_of(route.codes.begin(), route.codes.end(), [this, vk](int code) {
    return code != vk && code >= 0 && code < static_cast<int>(down_.size()) && down_[static_cast<std::size_t>(code)];
  });
}

std::vector<std::function<void()>> KeyRouter::route(int vk, bool down) {
  std::vector<std::function<void()>> calls;
  for (const Route& r : routes_) {
    if (std::find(r.codes.begin(), r.codes.end(), vk) == r.codes.end()) continue;
    if (r.on_event) {
      // A key-up while another side of the key is still held ends nothing.
      if (!down && held_besides(r, vk)) continue;
      KeyEvent event{down ? KeyAction::Down : KeyAction::Up, r.name};
      calls.push_back([handler = r.on_event, event] { handler(event); });
    } else if (down && !held(r)) {
      // A press is the first key-down while none of the hotkey's keys is
      // down (a generic "ctrl" held on one side does not fire again from
      // the other).
      calls.push_back(r.on_press);
    }
  }
  if (vk >= 0 && vk < static_cast<int>(down_.size())) down_[static_cast<std::size_t>(vk)] = down;
  return calls;
}

}  // namespace tavrel::platform::windows
