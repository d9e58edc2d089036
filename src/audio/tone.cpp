#include "audio/tone.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace norvale {

std::vector<std::int16_t> make_pcm(std::uint64_t frame_index) {
  // All single precision, in this order: the peer checks these exact values, and doubles or a
  // reduced phase would move some of them by one.
  constexpr auto kSampleRate = static_cast<float>(kToneSampleRate);
  constexpr float kAngularFrequency = 2764.6015625f;  // 2π × 440 rounded to single precision
  constexpr float kAmplitude = 12000.0f;
  std::vector<std::int16_t> frame(kFrameValues);
  // A size_t index: on 32-bit ARM a 64-bit one would not index the vector without a narrowing.
  for (std::size_t n = 0; n < kFrameSamplesPerChannel; ++n) {
    const std::uint64_t sample_time = frame_index * kFrameSamplesPerChannel + n;
    const float t = static_cast<float>(sample_time) / kSampleRate;
    const float value = std::sin(t * kAngularFrequency) * kAmplitude;
    const auto sample = static_cast<std::int16_t>(std::clamp(value, -32768.0f, 32767.0f));
    frame[2 * n] = sample;
    frame[2 * n + 1] = sample;
  }
  return frame;
}

}  // namespace norvale
