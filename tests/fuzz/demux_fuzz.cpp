// The datagram demultiplexer on any bytes: only the first two bytes decide, and its RTP/RTCP split
// agrees with the one the RTP layer uses.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "rtc/media/rtp_packet.hpp"
#include "rtc/transport/demux.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> datagram(data, size);
  const auto kind = rtc::classify(datagram);
  FUZZ_CHECK(rtc::classify(datagram.first(std::min<std::size_t>(size, 2))) == kind);
  if (kind == rtc::PacketKind::Rtp || kind == rtc::PacketKind::Rtcp) {
    FUZZ_CHECK(rtc::looks_like_rtcp(datagram) == (kind == rtc::PacketKind::Rtcp));
  }
  return 0;
}
