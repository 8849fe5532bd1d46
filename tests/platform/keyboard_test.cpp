// The headless keyboard's threads: a hooked key's events never wait behind a
// running hotkey handler, and wait_keys_idle covers both.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless.h"

namespace tavrel::platform {
namespace {

// Only ever waited for on failure.
constexpr auto kLimit = std::chrono::seconds(10);

// Holds a handler until the test lets it go.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, kLimit, [this] { return open_; });
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kLimit, [this] { return entered_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class HeadlessKeyboard : public ::testing::Test {
 protected:
  HeadlessKeyboard() {
    headless::reset();
    headless::set_key_auto_repeat(false);
  }
  ~HeadlessKeyboard() override {
    headless::wait_keys_idle();
    headless::reset();
  }
  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(what);
    changed.notify_all();
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return seen.size() >= n; });
  }
  std::vector<std::string> seen_now() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;  // guarded by mutex
};

TEST_F(HeadlessKeyboard, HookedKeyIsHandledWhileAHotkeyHandlerStillRuns) {
  Gate beep;
  add_hotkey("f9", [&] {
    record("f9 pressed");
    beep.enter_and_wait();
    record("f9 done");
  });
  hook_key("left ctrl", [&](const KeyEvent& e) { record(e.action == KeyAction::Down ? "down" : "up"); });

  headless::send_key(KeyAction::Down, "f9");
  headless::send_key(KeyAction::Up, "f9");
  ASSERT_TRUE(beep.wait_entered());
  headless::send_key(KeyAction::Down, "left ctrl");
  headless::send_key(KeyAction::Up, "left ctrl");
  // Behind the hotkey handler, these would wait for ever (here: the limit).
  const bool handled = wait_for_count(3);
  beep.open();
  ASSERT_TRUE(handled) << "the pause waited behind the hotkey handler";
  headless::wait_keys_idle();
  EXPECT_EQ(seen_now(), (std::vector<std::string>{"f9 pressed", "down", "up", "f9 done"}));
}

TEST_F(HeadlessKeyboard, WaitKeysIdleReturnsOnlyOnceBothThreadsHaveHandledEverything) {
  std::atomic<int> done{0};
  auto slow = [&done] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ++done;
  };
  add_hotkey("f8", slow);
  hook_key("left ctrl", [slow](const KeyEvent&) { slow(); });
  for (int round = 0; round < 3; ++round) {
    headless::send_key(KeyAction::Down, "left ctrl");
    headless::send_key(KeyAction::Down, "f8");
    headless::send_key(KeyAction::Up, "f8");
    headless::send_key(KeyAction::Up, "left ctrl");
  }
  headless::wait_keys_idle();
  EXPECT_EQ(done.load(), 3 * 3);  // two ctrl events and one press per round
}

TEST_F(HeadlessKeyboard, EachThreadKeepsTheOrderOfItsEvents) {
  add_hotkey("f8", [&] { record("f8"); });
  add_hotkey("f9", [&] { record("f9"); });
  const char* keys[] = {"f9", "f8", "f8", "f9", "f9"};
  for (const char* key : keys) {
    headless::send_key(KeyAction::Down, key);
    headless::send_key(KeyAction::Up, key);
  }
  headless::wait_keys_idle();
  EXPECT_EQ(seen_now(), (std::vector<std::string>{"f9", "f8", "f8", "f9", "f9"}));
}

}  // namespace
}  // namespace tavrel::platform
