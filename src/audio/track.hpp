#pragma once
// The one outgoing track: Opus written as complete RTP packets under a fixed SSRC.
#include <memory>

#include "webrtc/track_local.hpp"

namespace norvale {

inline constexpr uint32_t kSendSsrc = 0x13572468;

std::shared_ptr<rtc::TrackLocalStaticRtp> make_track();

}  // namespace norvale
