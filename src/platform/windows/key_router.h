#pragma once
// Which handlers one key event of the system calls. Kept apart from the hook
// so that the decisions can be exercised without a keyboard.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/key_names.h"
#include "platform/keyboard.h"

namespace tavrel::platform::windows {

class KeyRouter {
 public:
  // `name` is passed back in the events as the caller spelled it.
  void add_hook(const std::string& name, const KeyName& key, KeyEventHandler handler);
  void add_hotkey(const KeyName& key, HotkeyHandler handler);

  // One key-down or key-up of virtual-key code `vk`, as the system reports it:
  // auto-repeat arrives as further key-downs without a key-up. Returns the
  // calls it causes, in the order of registration, for the caller to make
  // outside its lock.
  std::vector<std::function<void()>> route(int vk, bool down);

 private:
  struct Route {
    std::string name;
    std::vector<int> codes;
    KeyEventHandler on_event;  // set for a hook
    HotkeyHandler on_press;    // set for a hotkey
  };

  bool held(const Route& route) const;
  bool held_besides(const Route& route, int vk) const;  // a key of the route other than vk

  std::vector<Route> routes_;
  std::array<bool, 256> down_{};  // which virtual keys are down now
};

}  // namespace tavrel::platform::windows
