#include "platform/tone.h"

#include <algorithm>
#include <chrono>

#include "platform/os.h"
#include "platform/windows/win32.h"

namespace tavrel::platform {
namespace {

// The range that Beep accepts.
constexpr int kLowestTone = 37;      // [Hz]
constexpr int kHighestTone = 32767;  // [Hz]

}  // namespace

void beep(int hertz, int milliseconds) {
  if (milliseconds <= 0) return;
  const auto start = std::chrono::steady_clock::now();
  Beep(static_cast<DWORD>(std::clamp(hertz, kLowestTone, kHighestTone)), static_cast<DWORD>(milliseconds));
  // Beep returns early where there is no sound device (and under some
  // compatibility layers it never waits); the handlers' timing, a message
  // after the tone has ended, must not depend on that.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sleep_seconds(milliseconds / 1000.0 - elapsed);
}

}  // namespace tavrel::platform
