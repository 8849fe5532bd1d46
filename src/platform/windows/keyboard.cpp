#include "platform/keyboard.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/console.h"
#include "platform/key_names.h"
#include "platform/windows/key_router.h"
#include "platform/windows/win32.h"

namespace tavrel::platform {
namespace {

using windows::KeyRouter;

struct RawKey {
  int vk;
  bool down;
};

// The low-level hook and the key-event thread. The hook's callback runs on a
// thread of its own and only queues the key: Windows drops a hook that keeps
// the keyboard waiting longer than its time-out (about 1 s), and a handler may
// beep for 320 ms.
class KeyboardHook {
 public:
  static KeyboardHook& instance() {
    // Never destroyed: its threads run until the process ends.
    static KeyboardHook* hook = new KeyboardHook;
    return *hook;
  }

  void add_hook(const std::string& name, KeyEventHandler handler) {
    const KeyName key = require_key(name);
    start();
    std::lock_guard<std::mutex> lock(router_mutex_);
    router_.add_hook(name, key, std::move(handler));
  }

  void add_hotkey(const std::string& name, HotkeyHandler handler) {
    const KeyName key = require_key(name);
    start();
    std::lock_guard<std::mutex> lock(router_mutex_);
    router_.add_hotkey(key, std::move(handler));
  }

  void enqueue(int vk, bool down) {
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.push_back(RawKey{vk, down});
    }
    queue_ready_.notify_one();
  }

 private:
  static LRESULT CALLBACK on_key(int code, WPARAM message, LPARAM data);

  void start() {
    std::lock_guard<std::mutex> lock(start_mutex_);
    if (started_) return;
    std::promise<void> installed;
    std::future<void> result = installed.get_future();
    std::thread(&KeyboardHook::run_hook, this, std::move(installed)).detach();
    result.get();  // throws when the hook cannot be installed
    std::thread(&KeyboardHook::run_handlers, this).detach();
    started_ = true;
  }

  // The hook thread: Windows calls the hook from this thread's message loop.
  void run_hook(std::promise<void> installed) {
    // The simulator keeps every core busy; a hook thread that waits for its
    // turn longer than the time-out loses keys, and Windows may drop the
    // hook. Its work per key is a few instructions, so it may go first.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    // Gives the thread its message queue before the hook exists.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &KeyboardHook::on_key, GetModuleHandleW(nullptr), 0);
    if (hook == nullptr) {
      installed.set_exception(std::make_exception_ptr(
          std::runtime_error("cannot install the keyboard hook: " + windows::error_text(GetLastError()))));
      return;
    }
    installed.set_value();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    UnhookWindowsHookEx(hook);
  }

  // The key-event thread.
  void run_handlers() {
    for (;;) {
      RawKey key;
      {
        std::unique_lock<std::mutex> lock(queue_mutex_);
        queue_ready_.wait(lock, [this] { return !queue_.empty(); });
        key = queue_.front();
        queue_.pop_front();
      }
      std::vector<std::function<void()>> calls;
      {
        std::lock_guard<std::mutex> lock(router_mutex_);
        calls = router_.route(key.vk, key.down);
      }
      for (const auto& call : calls) {
        try {
          call();
        } catch (const std::exception& e) {
          console_line(std::string("[WARN] key handler failed: ") + e.what());
        } catch (...) {
          console_line("[WARN] key handler failed");
        }
      }
    }
  }

  std::mutex start_mutex_;
  bool started_ = false;  // guarded by start_mutex_

  std::mutex router_mutex_;
  KeyRouter router_;  // guarded by router_mutex_

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<RawKey> queue_;  // guarded by queue_mutex_
};

// The right Alt key of many layouts (AltGr) sends a left Ctrl of its own
// first, marked by this bit of the scan code; it is not the pilot's Ctrl.
constexpr DWORD kAltGrControlScan = 0x200;

LRESULT CALLBACK KeyboardHook::on_key(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    const bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    const bool altgr_control = info->vkCode == VK_LCONTROL && (info->scanCode & kAltGrControlScan) != 0;
    if ((down || up) && !altgr_control) instance().enqueue(static_cast<int>(info->vkCode), down);
  }
  // Every key goes on to the rest of the system.
  return CallNextHookEx(nullptr, code, message, data);
}

}  // namespace

void hook_key(const std::string& name, KeyEventHandler handler) {
  KeyboardHook::instance().add_hook(name, std::move(handler));
}

void add_hotkey(const std::string& name, HotkeyHandler handler) {
  KeyboardHook::instance().add_hotkey(name, std::move(handler));
}

}  // namespace tavrel::platform
