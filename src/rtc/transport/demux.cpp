#include "rtc/transport/demux.hpp"

namespace rtc {

PacketKind classify(std::span<const uint8_t> datagram) {
  if (datagram.empty()) return PacketKind::Unknown;
  const uint8_t first = datagram[0];
  if (first <= 3) return PacketKind::Stun;
  if (first >= 20 && first <= 63) return PacketKind::Dtls;
  if (first >= 128 && first <= 191) {
    if (datagram.size() < 2) return PacketKind::Unknown;
    // RTCP packet types 192..223 sit where RTP's marker bit and payload types 64..95 would.
    const uint8_t second = datagram[1];
    return second >= 192 && second <= 223 ? PacketKind::Rtcp : PacketKind::Rtp;
  }
  return PacketKind::Unknown;  // ZRTP (16..19), TURN channels (64..79) and the rest
}

std::string_view to_string(PacketKind kind) {
  switch (kind) {
    case PacketKind::Stun:
      return "stun";
    case PacketKind::Dtls:
      return "dtls";
    case PacketKind::Rtp:
      return "rtp";
    case PacketKind::Rtcp:
      return "rtcp";
    case PacketKind::Unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace rtc
