#pragma once
// The stream the interceptor tests and the benchmarks bind: header-only and without GoogleTest,
// so that the benchmarks can include it too.
#include <cstdint>

#include "rtc/media/interceptor.hpp"

namespace testing_support {

// An Opus stream as the default engine negotiates it, without feedback.
inline rtc::StreamInfo opus_stream(uint32_t ssrc) {
  rtc::StreamInfo info;
  info.ssrc = ssrc;
  info.payload_type = 111;
  info.mime_type = "audio/opus";
  info.clock_rate = 48000;
  info.channels = 2;
  return info;
}

}  // namespace testing_support
