#pragma once
// The codec table of every run: Opus, payload type 111, and nothing else.
#include "rtc/base/error.hpp"
#include "rtc/media/media_engine.hpp"

namespace norvale {

inline constexpr uint8_t kOpusPayloadType = 111;

// The Opus codec as both the media engine and the local track declare it.
rtc::RtpCodecCapability opus_capability();

rtc::Result<rtc::MediaEngine> build_media_engine();

}  // namespace norvale
