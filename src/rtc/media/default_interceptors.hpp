#pragma once
// The standard set-up of a peer connection's RTP/RTCP processing: the feedback types and header
// extensions the processors need, then the processors themselves.
#include "rtc/base/error.hpp"
#include "rtc/media/interceptor.hpp"
#include "rtc/media/media_engine.hpp"

namespace rtc {

// Registers, in order: video "nack" and "nack pli" feedback; the mid, rtp-stream-id and
// repaired-rtp-stream-id header extensions for video; video "transport-cc" feedback and the
// transport-wide sequence-number extension; then audio "transport-cc" feedback and the same
// extension for audio. Feedback reaches only codecs registered before this call. Then adds the
// processors in chain order: NACK generator, NACK responder, receiver reports (1 s), sender
// reports (1 s), transport-wide CC feedback (100 ms).
rtc::Result<InterceptorRegistry> register_default_interceptors(InterceptorRegistry registry, MediaEngine& engine);

}  // namespace rtc
