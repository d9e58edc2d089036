#pragma once
// The synthetic test signal: a continuous 440 Hz tone, cut into 20 ms stereo PCM frames.
#include <cstdint>
#include <vector>

namespace norvale {

inline constexpr int kToneSampleRate = 48000;
inline constexpr int kToneChannels = 2;
inline constexpr int kFrameSamplesPerChannel = 960;
inline constexpr int kFrameValues = kFrameSamplesPerChannel * kToneChannels;

// Frame `frame_index` of the tone: 1,920 interleaved values, left and right equal. The phase runs
// on across frames, so consecutive frames join without a jump.
std::vector<std::int16_t> make_pcm(std::uint64_t frame_index);

}  // namespace norvale
