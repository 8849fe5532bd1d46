#pragma once
// Collects every console line while it lives, from any thread. The console
// writes on a thread of its own: reading and clearing first wait until every
// line queued so far has arrived.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tavrel::testing {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    previous_ = platform::set_console_sink([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~ConsoleCapture() { platform::set_console_sink(std::move(previous_)); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<std::string> lines() const {
    platform::flush_console();
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Lines that start with `prefix`.
  std::vector<std::string> starting_with(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  // Lines other than the backend's "@axis" and "@beep" reports.
  std::vector<std::string> program_lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.rfind("@", 0) != 0) out.push_back(l);
    }
    return out;
  }

  void clear() {
    platform::flush_console();
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  platform::ConsoleSink previous_;
};

}  // namespace tavrel::testing
