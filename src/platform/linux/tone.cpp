#include "platform/tone.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/linux/sdl_tone.h"
#include "platform/os.h"

namespace tavrel::platform {
namespace {

struct ToneOutput {
  linux_backend::SdlTone tone;
  std::atomic<bool> ready{false};
};

ToneOutput& output() {
  // Never destroyed: a key handler may beep while the process ends.
  static auto* o = new ToneOutput;
  return *o;
}

}  // namespace

void linux_backend::open_tone_output() {
  std::thread([] {
    std::string error;
    if (output().tone.open(error)) {
      output().ready.store(true);
    } else {
      console_line("[WARN] No sound output (" + error + "): the confirmation beeps are silent; the "
                   "console lines still show every switch.");
    }
  }).detach();
}

void beep(int hertz, int milliseconds) {
  if (milliseconds <= 0) return;
  const auto start = std::chrono::steady_clock::now();
  if (output().ready.load()) output().tone.play(hertz, milliseconds);
  // The output plays the tone while this waits, so the handler's message
  // comes after the tone has ended, as on Windows.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sleep_seconds(milliseconds / 1000.0 - elapsed);
}

}  // namespace tavrel::platform
