#pragma once
// The codec table of every run: Opus at 48 kHz in stereo, payload type 111, and nothing else.
// The audio half encodes and sends with these same values, so they live here, below it.
#include <cstdint>

#include "rtc/base/error.hpp"
#include "rtc/media/media_engine.hpp"

namespace norvale {

inline constexpr std::uint8_t kOpusPayloadType = 111;
inline constexpr int kOpusSampleRate = 48000;
inline constexpr int kOpusChannels = 2;

// The Opus codec as both the codec table and the local track declare it.
rtc::RtpCodecCapability opus_capability();

// The stack's codec registry holding the run's one codec.
rtc::Result<rtc::MediaEngine> build_codec_table();

}  // namespace norvale
