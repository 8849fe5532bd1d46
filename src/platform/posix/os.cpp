#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/os.h"

namespace tavrel::platform {

std::filesystem::path executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot find the program's own folder: " + ec.message());
  return exe.parent_path();
}

double monotonic_now() {
  // CLOCK_MONOTONIC: settimeofday, NTP steps and suspend leave it alone.
  const auto since_origin = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since_origin).count();
}

void sleep_seconds(double seconds) {
  if (!(seconds > 0.0)) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(std::floor(seconds));
  ts.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
  }
}

void raise_thread_priority() {}

bool console_is_own_window() { return false; }

}  // namespace tavrel::platform
