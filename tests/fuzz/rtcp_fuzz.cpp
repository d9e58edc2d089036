// RTCP parsing on any bytes. A compound packet that parses serialises and parses back the same,
// and what the interceptors ask of each packet can be answered.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "rtc/media/rtcp_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto packets = rtc::parse_rtcp(std::span<const uint8_t>(data, size));
  if (!packets) return 0;
  std::vector<uint8_t> bytes;
  rtc::serialize_rtcp(*packets, bytes);
  const auto again = rtc::parse_rtcp(bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *packets);

  for (const auto& packet : *packets) {
    if (const auto* cc = std::get_if<rtc::TransportLayerCc>(&packet)) {
      FUZZ_CHECK(cc->statuses().size() == cc->packet_status_count);
    }
    if (const auto* nack = std::get_if<rtc::TransportLayerNack>(&packet)) (void)nack->lost_sequence_numbers();
  }
  return 0;
}
