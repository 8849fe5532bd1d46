// Tones through SDL's disk audio driver, which writes what the sound card
// would play into a file: each tone's frequency and length from its samples.
#include "platform/linux/sdl_tone.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace tavrel::platform::linux_backend {
namespace {

constexpr double kLimit = 10.0;  // [s] only ever waited for on failure
// Silence longer than this separates two tones; a sine's own zero samples
// come far closer together.
constexpr std::size_t kGap = kToneRate / 1000;  // 1 ms

struct Tone {
  double hertz;
  double milliseconds;
};

// The tones in the samples: runs of sound between gaps of silence.
std::vector<Tone> tones_in(const std::vector<std::int16_t>& samples) {
  std::vector<Tone> tones;
  std::size_t i = 0;
  while (i < samples.size()) {
    while (i < samples.size() && samples[i] == 0) ++i;
    if (i == samples.size()) break;
    const std::size_t start = i;
    std::size_t last = i;
    int crossings = 0;
    for (std::size_t quiet = 0; i < samples.size() && quiet <= kGap; ++i) {
      if (samples[i] == 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      if ((samples[i] > 0) != (samples[last] > 0)) ++crossings;
      last = i;
    }
    const double seconds = static_cast<double>(last + 1 - start) / kToneRate;
    tones.push_back(Tone{crossings / 2.0 / seconds, seconds * 1000.0});
  }
  return tones;
}

std::vector<std::int16_t> samples_of(const std::filesystem::path& file) {
  const std::string bytes = tavrel::testing::read_file(file);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST(SdlTone, EachBeepPlaysItsFrequencyForItsLength) {
  tavrel::testing::TempDir dir;
  const auto file = dir.path() / "tones.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  const std::vector<Tone> beeps = {{1200, 120}, {900, 120}, {500, 120}};
  {
    SdlTone tone;
    std::string error;
    ASSERT_TRUE(tone.open(error)) << error;
    for (const Tone& b : beeps) {
      const std::size_t before = tones_in(samples_of(file)).size();
      tone.play(static_cast<int>(b.hertz), static_cast<int>(b.milliseconds));
      // Played whole, and silence after it: the driver writes in real time.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLimit);
      for (;;) {
        const auto samples = samples_of(file);
        const auto found = tones_in(samples);
        const bool ended = samples.size() > kGap && samples.back() == 0 && samples[samples.size() - kGap] == 0;
        if (found.size() > before && ended) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "tone not played";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  const std::vector<Tone> found = tones_in(samples_of(file));
  ASSERT_EQ(found.size(), beeps.size());
  for (std::size_t i = 0; i < beeps.size(); ++i) {
    SCOPED_TRACE(beeps[i].hertz);
    EXPECT_NEAR(found[i].hertz, beeps[i].hertz, beeps[i].hertz * 0.01);
    EXPECT_NEAR(found[i].milliseconds, beeps[i].milliseconds, 1.0);
  }
}

}  // namespace
}  // namespace tavrel::platform::linux_backend
