#include "platform/os.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "platform/windows/win32.h"

// Windows 10 1803 and later; older headers may not name it.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tavrel::platform {
namespace {

using windows::error_text;

// Longest single sleep; a longer request is served in pieces.
constexpr double kLongestSleep = 1.0e6;  // [s]

long long counter_frequency() {
  // Fixed at boot and cheap to ask. Asked every time: a function-local static
  // would be initialised through winpthreads.
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<long long>(f.QuadPart);
}

long long counter_now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<long long>(now.QuadPart);
}

// The default scheduler tick is 15.6 ms, which would stretch the loop's 20 ms
// sleep to about 31 ms. Where no high-resolution timer exists, the tick is
// shortened to 1 ms for the life of the process.
// WINMM is not one of the libraries that Windows always takes from its own
// folder, so it is not imported (a winmm.dll beside the program would be run
// before main) but loaded from the system folder, and only on the old systems
// that need it.
BOOL CALLBACK shorten_tick_once(PINIT_ONCE, PVOID, PVOID*) {
  HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winmm == nullptr) return TRUE;  // the sleeps are then only coarser
  using BeginPeriod = UINT(WINAPI*)(UINT);
  if (auto begin = windows::library_function<BeginPeriod>(winmm, "timeBeginPeriod")) begin(1);
  return TRUE;
}

void shorten_system_tick() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, &shorten_tick_once, nullptr, nullptr);
}

// Every sleeping thread keeps one high-resolution waitable timer in a
// fiber-local slot, closed when the thread ends. A thread on a system without
// such timers (before Windows 10 1803) keeps INVALID_HANDLE_VALUE there.
DWORD timer_slot = FLS_OUT_OF_INDEXES;  // set once by allocate_timer_slot

VOID WINAPI close_timer(PVOID timer) {
  if (timer != nullptr && timer != INVALID_HANDLE_VALUE) CloseHandle(timer);
}

BOOL CALLBACK allocate_timer_slot(PINIT_ONCE, PVOID, PVOID*) {
  timer_slot = FlsAlloc(&close_timer);
  return TRUE;
}

// This thread's timer, or null where there is none.
HANDLE thread_timer() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(&once, &allocate_timer_slot, nullptr, nullptr);
  if (timer_slot == FLS_OUT_OF_INDEXES) return nullptr;
  HANDLE timer = FlsGetValue(timer_slot);
  if (timer == nullptr) {
    timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = INVALID_HANDLE_VALUE;
    if (!FlsSetValue(timer_slot, timer)) {
      close_timer(timer);
      return nullptr;
    }
  }
  return timer == INVALID_HANDLE_VALUE ? nullptr : timer;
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

double monotonic_now() {
  // The performance counter never steps with the time of day. Split into
  // whole seconds and the rest, so that the division loses nothing after
  // months of uptime.
  const long long frequency = counter_frequency();
  const long long now = counter_now();
  return static_cast<double>(now / frequency) +
         static_cast<double>(now % frequency) / static_cast<double>(frequency);
}

void sleep_seconds(double seconds) {
  if (!(seconds > 0.0)) return;
  for (; seconds > kLongestSleep; seconds -= kLongestSleep) sleep_seconds(kLongestSleep);
  const long long deadline =
      counter_now() + static_cast<long long>(std::ceil(seconds * static_cast<double>(counter_frequency())));
  for (long long left = deadline - counter_now(); left > 0; left = deadline - counter_now()) wait_once(left);
}

void raise_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL); }

bool console_is_own_window() {
  DWORD ids[2];
  const DWORD sharing = GetConsoleProcessList(ids, 2);
  const auto is_console = [](DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR;
  };
  return sharing == 1 && is_console(STD_INPUT_HANDLE) && is_console(STD_OUTPUT_HANDLE);
}

}  // namespace tavrel::platform
