#include "platform/linux/sdl_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/linux/sdl_setup.h"

namespace tavrel::platform::linux_backend {
namespace {

constexpr double kAmplitude = 32767.0 / 3.0;
constexpr double kFade = 0.003;  // [s]
// The range that Windows' Beep accepts, kept alike.
constexpr int kLowestTone = 37;      // [Hz]
constexpr int kHighestTone = 20000;  // [Hz] no higher than the output can carry at 48 kHz

}  // namespace

std::vector<std::int16_t> tone_samples(int hertz, int milliseconds, int rate) {
  if (milliseconds <= 0 || rate <= 0) return {};
  const double f = std::clamp(hertz, kLowestTone, kHighestTone);
  const auto count = static_cast<std::size_t>(static_cast<long long>(milliseconds) * rate / 1000);
  const double fade = kFade * rate;
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double from_end = static_cast<double>(count - i);
    const double envelope = std::min({1.0, static_cast<double>(i) / fade, from_end / fade});
    samples[i] = static_cast<std::int16_t>(
        std::lround(kAmplitude * envelope * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i) / rate)));
  }
  return samples;
}

SdlTone::~SdlTone() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

bool SdlTone::open(std::string& error) {
  if (!start_sdl(SDL_INIT_AUDIO, error)) return false;
  SDL_AudioSpec want{};
  want.freq = kToneRate;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 512;  // about 11 ms: a tone starts without a noticeable delay
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to what the output takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    error = SDL_GetError();
    return false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlTone::play(int hertz, int milliseconds) {
  if (device_ == 0) return;
  const std::vector<std::int16_t> samples = tone_samples(hertz, milliseconds, kToneRate);
  if (samples.empty()) return;
  SDL_QueueAudio(device_, samples.data(), static_cast<Uint32>(samples.size() * sizeof(std::int16_t)));
}

}  // namespace tavrel::platform::linux_backend
