#pragma once
// What the peer's incoming track gives its reader, one event at a time. Plain data: the router
// makes the media events without knowing where they are queued.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "rtc/media/rtcp_packet.hpp"
#include "rtc/media/rtp_packet.hpp"

namespace rtc {

struct TrackEvent {
  struct Rtp {
    RtpPacket packet;
  };
  struct Rtcp {
    std::vector<RtcpPacket> packets;
  };
  struct Open {};
  struct Error {
    std::string message;
  };
  struct Ending {};
  struct Ended {};
  struct Mute {};
  struct Unmute {};
  std::variant<Rtp, Rtcp, Open, Error, Ending, Ended, Mute, Unmute> value;
};

// What a track's queue dropped and holds.
struct TrackQueueStats {
  uint64_t dropped_rtp = 0;
  uint64_t dropped_rtcp = 0;
  uint64_t dropped_other = 0;  // the events that are neither RTP nor RTCP
  std::size_t queued_bytes = 0;
  std::size_t peak_bytes = 0;
};

}  // namespace rtc
