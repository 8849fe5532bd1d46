#include <atomic>
#include <string>

#include "platform/console.h"
#include "platform/headless/headless.h"
#include "platform/headless/state.h"
#include "platform/os.h"
#include "platform/tone.h"

namespace tavrel::platform {
namespace {
std::atomic<bool> g_tone_waits{true};
}

void beep(int hertz, int milliseconds) {
  console_line("@beep " + std::to_string(hertz) + " " + std::to_string(milliseconds));
  if (g_tone_waits.load()) sleep_seconds(milliseconds / 1000.0);
}

namespace headless {
void set_tone_waits(bool waits) { g_tone_waits.store(waits); }
namespace detail {
void reset_tone() { g_tone_waits.store(true); }
}  // namespace detail
}  // namespace headless

}  // namespace tavrel::platform
