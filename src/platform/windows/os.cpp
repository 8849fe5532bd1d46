#include "platform/os.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/windows/win32.h"
// After windows.h, which it needs.
#include <mmsystem.h>

// Windows 10 1803 and later; older headers may not name it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tavrel::platform {
namespace {

using windows::error_text;

// 100 ns intervals from 1601-01-01 (the FILETIME origin) to 1970-01-01.
constexpr unsigned long long kFileTimeAt1970 = 116444736000000000ULL;

// Longest single sleep; a longer request is served in pieces.
constexpr double kLongestSleep = 1.0e6;  // [s]

long long counter_frequency() {
  static const long long frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<long long>(f.QuadPart);
  }();
  return frequency;
}

long long counter_now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<long long>(now.QuadPart);
}

// The default scheduler tick is 15.6 ms, which would stretch the loop's 20 ms
// sleep to about 31 ms. Where no high-resolution timer exists, the tick is
// shortened to 1 ms for the life of the process.
void shorten_system_tick() {
  static std::once_flag once;
  std::call_once(once, [] { timeBeginPeriod(1); });
}

// One high-resolution waitable timer per sleeping thread, or null where the
// system has none (before Windows 10 1803).
HANDLE thread_timer() {
  struct Timer {
    HANDLE handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    ~Timer() {
      if (handle != nullptr) CloseHandle(handle);
    }
  };
  thread_local Timer timer;
  return timer.handle;
}

// Waits about `ticks` of the performance counter; may end a little early, the
// caller checks the deadline.
void wait_once(long long ticks) {
  const double seconds = static_cast<double>(ticks) / static_cast<double>(counter_frequency());
  if (HANDLE timer = thread_timer()) {
    LARGE_INTEGER due;
    // Negative: relative to now, in 100 ns units.
    due.QuadPart = -std::max(1LL, static_cast<long long>(seconds * 1.0e7));
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
      return;
    }
  }
  shorten_system_tick();
  Sleep(static_cast<DWORD>(std::max(1.0, std::floor(seconds * 1000.0))));
}

}  // namespace

std::filesystem::path executable_dir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      throw std::runtime_error("cannot find the program's own folder: " + error_text(GetLastError()));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    // Cut short: the path is longer than the buffer.
    buffer.resize(buffer.size() * 2);
  }
}

double wall_clock_now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const unsigned long long since_1601 =
      (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(static_cast<long long>(since_1601 - kFileTimeAt1970)) * 1.0e-7;
}

void sleep_seconds(double seconds) {
  if (!(seconds > 0.0)) return;
  for (; seconds > kLongestSleep; seconds -= kLongestSleep) sleep_seconds(kLongestSleep);
  const long long deadline =
      counter_now() + static_cast<long long>(std::ceil(seconds * static_cast<double>(counter_frequency())));
  for (long long left = deadline - counter_now(); left > 0; left = deadline - counter_now()) wait_once(left);
}

}  // namespace tavrel::platform
