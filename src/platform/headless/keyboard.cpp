#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/headless/headless.h"
#include "platform/headless/state.h"
#include "platform/key_names.h"
#include "platform/keyboard.h"

namespace tavrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A held key repeats its key-down like a keyboard with the usual settings:
// after 500 ms, then about 30 times a second, for the key pressed last only.
constexpr auto kRepeatDelay = std::chrono::milliseconds(500);
constexpr auto kRepeatPeriod = std::chrono::milliseconds(33);

struct QueuedKey {
  KeyAction action;
  KeyName key;
};

struct Hook {
  KeyName key;
  std::string name;
  KeyEventHandler handler;
};

struct Hotkey {
  KeyName key;
  HotkeyHandler handler;
};

struct Keyboard {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<QueuedKey> queue;
  std::vector<Hook> hooks;
  std::vector<Hotkey> hotkeys;
  std::set<int> held;
  std::optional<KeyName> repeating;
  Clock::time_point next_repeat;
  bool auto_repeat = true;
  bool busy = false;
  bool started = false;
};

Keyboard& keyboard() {
  // Never destroyed: detached threads use it until the process ends.
  static Keyboard* k = new Keyboard;
  return *k;
}

bool covers(const KeyName& hooked, int code) {
  return std::find(hooked.codes.begin(), hooked.codes.end(), code) != hooked.codes.end();
}

// The key-event thread: turns queued and repeated key events into handler
// calls, one event at a time, outside the lock.
[[noreturn]] void key_event_thread() {
  Keyboard& k = keyboard();
  std::unique_lock<std::mutex> lock(k.mutex);
  for (;;) {
    const bool repeat_due = k.repeating && k.auto_repeat && Clock::now() >= k.next_repeat;
    if (k.queue.empty() && !repeat_due) {
      if (k.repeating && k.auto_repeat) {
        k.wake.wait_until(lock, k.next_repeat);
      } else {
        k.wake.wait(lock);
      }
      continue;
    }
    QueuedKey event;
    if (!k.queue.empty()) {
      event = std::move(k.queue.front());
      k.queue.pop_front();
    } else {
      event = QueuedKey{KeyAction::Down, *k.repeating};
      k.next_repeat += kRepeatPeriod;
    }
    const int code = event.key.codes.front();
    std::vector<std::function<void()>> calls;
    if (event.action == KeyAction::Down) {
      const bool first_down = k.held.insert(code).second;
      if (first_down) {
        k.repeating = event.key;
        k.next_repeat = Clock::now() + kRepeatDelay;
      }
      for (const Hook& h : k.hooks) {
        if (covers(h.key, code)) calls.emplace_back([h] { h.handler(KeyEvent{KeyAction::Down, h.name}); });
      }
      if (first_down) {
        for (const Hotkey& h : k.hotkeys) {
          if (covers(h.key, code)) calls.emplace_back(h.handler);
        }
      }
    } else {
      k.held.erase(code);
      if (k.repeating && k.repeating->codes.front() == code) k.repeating.reset();
      for (const Hook& h : k.hooks) {
        if (covers(h.key, code)) calls.emplace_back([h] { h.handler(KeyEvent{KeyAction::Up, h.name}); });
      }
    }
    k.busy = true;
    lock.unlock();
    for (auto& call : calls) call();
    lock.lock();
    k.busy = false;
    k.idle.notify_all();
  }
}

void ensure_thread(Keyboard& k) {
  // Called with k.mutex held.
  if (k.started) return;
  k.started = true;
  std::thread(key_event_thread).detach();
}

}  // namespace

void hook_key(const std::string& name, KeyEventHandler handler) {
  KeyName key = require_key(name);
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.hooks.push_back(Hook{std::move(key), name, std::move(handler)});
  ensure_thread(k);
}

void add_hotkey(const std::string& name, HotkeyHandler handler) {
  KeyName key = require_key(name);
  Keyboard& k = keyboard();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.hotkeys.push_back(Hotkey{std::move(key), std::move(handler)});
  ensure_thread(k);
}

namespace headless {

void send_key(KeyAction action, std::string_view name) {
  auto key = find_key(name);
  if (!key) {
    console_line("[WARN] unknown key name \"" + std::string(name) + "\" ignored");
    return;
  }
  Keyboard& k = keyboard();
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    k.queue.push_back(QueuedKey{action, std::move(*key)});
    ensure_thread(k);
  }
  k.wake.notify_all();
}

void wait_keys_idle() {
  Keyboard& k = keyboard();
  std::unique_lock<std::mutex> lock(k.mutex);
  k.idle.wait(lock, [&k] { return k.queue.empty() && !k.busy; });
}

void set_key_auto_repeat(bool enabled) {
  Keyboard& k = keyboard();
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    k.auto_repeat = enabled;
  }
  k.wake.notify_all();
}

namespace detail {
void reset_keyboard() {
  Keyboard& k = keyboard();
  std::unique_lock<std::mutex> lock(k.mutex);
  k.idle.wait(lock, [&k] { return !k.busy; });
  k.queue.clear();
  k.hooks.clear();
  k.hotkeys.clear();
  k.held.clear();
  k.repeating.reset();
  k.auto_repeat = true;
}
}  // namespace detail

}  // namespace headless
}  // namespace tavrel::platform
