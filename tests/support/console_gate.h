#pragma once
// A console sink that takes lines only while it is open: closed, the writer
// thread stays inside it, as it would in a write to a console that has
// stopped taking output (a selection in the window, a pipe nobody reads).
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tavrel::testing {

class ConsoleGate {
 public:
  // Installs the sink, closed.
  ConsoleGate() {
    previous_ = platform::set_console_sink([this](std::string_view line) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      lines_.emplace_back(line);
    });
  }
  ~ConsoleGate() {
    open();
    platform::set_console_sink(std::move(previous_));
  }
  ConsoleGate(const ConsoleGate&) = delete;
  ConsoleGate& operator=(const ConsoleGate&) = delete;

  // Writes one line and waits until the writer is stuck in the sink with it.
  void block_writer(std::string_view line) {
    platform::console_line(line);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_ > 0; });
  }

  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // The lines taken so far; after open() and platform::flush_console(), all.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;  // guarded by mutex_
  int entered_ = 0;    // guarded by mutex_
  std::vector<std::string> lines_;  // guarded by mutex_
  platform::ConsoleSink previous_;
};

}  // namespace tavrel::testing
