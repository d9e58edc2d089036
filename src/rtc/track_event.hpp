#pragma once
// What the peer's incoming track gives its reader, one event at a time. Plain data: the router
// makes the media events without knowing where they are queued.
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

}  // namespace rtc
