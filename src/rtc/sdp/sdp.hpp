#pragma once
// The SDP model of the WebRTC layer: parse(), write() and the types they use.
#include "rtc/base/candidate.hpp"   // IWYU pragma: export
#include "rtc/sdp/attributes.hpp"   // IWYU pragma: export
#include "rtc/sdp/description.hpp"  // IWYU pragma: export
