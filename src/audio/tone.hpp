#pragma once
// The synthetic test signal: a continuous 440 Hz tone, cut into 20 ms stereo PCM frames.
#include <chrono>
#include <cstdint>
#include <vector>

#include "peer/codecs.hpp"

namespace norvale {

// Made at the codec's own rate and channel count, so the encoder takes it as it is.
inline constexpr int kToneSampleRate = kOpusSampleRate;
inline constexpr int kToneChannels = kOpusChannels;
// One frame is one packet: the sender waits a frame's duration after each.
inline constexpr auto kFrameDuration = std::chrono::milliseconds(20);
inline constexpr int kFrameSamplesPerChannel = static_cast<int>(kToneSampleRate * kFrameDuration.count() / 1000);
inline constexpr int kFrameValues = kFrameSamplesPerChannel * kToneChannels;

// Frame `frame_index` of the tone: 1,920 interleaved values, left and right equal. The phase runs
// on across frames, so consecutive frames join without a jump.
std::vector<std::int16_t> make_pcm(std::uint64_t frame_index);

}  // namespace norvale
