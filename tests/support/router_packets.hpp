#pragma once
// Packets and settings for tests that feed a media router by hand.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtc/media/rtcp_packet.hpp"
#include "rtc/media/rtp_packet.hpp"
#include "rtc/negotiation.hpp"

namespace rtc::test {

inline NegotiatedMedia media_with_payload_type(uint8_t payload_type) {
  NegotiatedMedia m;
  m.codecs.push_back({payload_type, payload_type, {}});
  return m;
}

inline std::vector<uint8_t> rtp(uint8_t payload_type, uint32_t ssrc, uint16_t sequence = 0, std::size_t payload = 3) {
  RtpPacket p;
  p.header.payload_type = payload_type;
  p.header.ssrc = ssrc;
  p.header.sequence_number = sequence;
  p.payload.assign(payload, 1);
  return p.serialize();
}

// About 3.8 kB: five receiver reports of 31 blocks each, as large as a compound gets in one datagram.
inline std::vector<uint8_t> big_rtcp_compound() {
  std::vector<RtcpPacket> packets;
  for (uint32_t r = 0; r < 5; ++r) packets.emplace_back(ReceiverReport{r, std::vector<ReceptionReport>(31), {}});
  std::vector<uint8_t> out;
  serialize_rtcp(packets, out);
  return out;
}

}  // namespace rtc::test
