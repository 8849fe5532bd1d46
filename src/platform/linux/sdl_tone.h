#pragma once
// Tones through SDL2's audio output: the pilot's sound card, whatever sound
// server the desktop runs.
#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::platform::linux_backend {

inline constexpr int kToneRate = 48000;  // [samples/s]

// One tone of `hertz` for `milliseconds` at `rate`: a sine at a third of full
// scale, faded in and out over a few milliseconds so that it does not click.
std::vector<std::int16_t> tone_samples(int hertz, int milliseconds, int rate);

// Opens the output that beep() plays through on a thread of its own: a sound
// server can take a while to answer, and neither start-up nor a key handler
// waits for it. Until it is open the tones are silent but take their time all
// the same; without any output, one "[WARN]" line says so.
void open_tone_output();

class SdlTone {
 public:
  SdlTone() = default;
  ~SdlTone();
  SdlTone(const SdlTone&) = delete;
  SdlTone& operator=(const SdlTone&) = delete;

  // Opens the default audio output. False, with SDL's reason, when there is
  // none.
  bool open(std::string& error);

  // Queues one tone and returns at once; the output plays it.
  void play(int hertz, int milliseconds);

 private:
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace tavrel::platform::linux_backend
