#pragma once
// The offer/answer state machine of a peer connection: which description may be applied in which
// signalling state, and the state it leads to. One table, read and tested as one.
#include "rtc/base/error.hpp"
#include "rtc/types.hpp"

namespace rtc {

enum class DescriptionSource { Local, Remote };

// The state after applying a description of `type` from `source` in state `from`, or
// InvalidSignalingTransition naming all three.
Result<SignalingState> next_signaling_state(SignalingState from, DescriptionSource source, SdpType type);

}  // namespace rtc
